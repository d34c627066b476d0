/*
 * Wraps dlopen, dlsym and dlclose around a single handle, which the destructor closes.
 */
#include "OrviCameraLib.h"

#include <dlfcn.h>

#include <utility>

OrviCameraLib::OrviCameraLib(std::string name, std::string directory)
    : m_name(std::move(name)), m_directory(std::move(directory)) {}

OrviCameraLib::~OrviCameraLib() { Load(nullptr); }

void* OrviCameraLib::Load(const char* file) {
  if (file == nullptr) {
    if (m_handle != nullptr) ::dlclose(m_handle);
    m_handle = nullptr;
    return nullptr;
  }
  // Once a library is open, the file name is ignored.
  if (m_handle != nullptr) return m_handle;
  std::string path = m_directory;
  // "/opt/app" and "libA.so" give "/opt/app/libA.so"; an empty directory leaves the bare name to
  // the loader's search path.
  if (!path.empty() && path.back() != '/') path += '/';
  path += file;
  m_handle = ::dlopen(path.c_str(), RTLD_LAZY);
  return m_handle;
}

void* OrviCameraLib::GetSymbol(const char* name) const {
  return m_handle != nullptr ? ::dlsym(m_handle, name) : nullptr;
}

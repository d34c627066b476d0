/*
 * Opens the engine library on first need and keeps the handle until Load(nullptr) or destruction.
 * Symbol goes through Load, so any lookup can open the library, and a failed open is tried again
 * at the next one.
 */
#include "HVOndraLib.h"

#include <dlfcn.h>

#include "ondra/api/ondra_exports.h"

namespace {
constexpr const char kHVOndraLibFileName[] = "libondra.so";
}  // namespace

HVOndraLib::~HVOndraLib() { Load(nullptr); }

void* HVOndraLib::Load(const char* name) {
  if (name == nullptr) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
    return nullptr;
  }
  if (handle_ != nullptr) return handle_;
  std::string path;
  if (directory_.empty()) {
    path = name;
  } else if (directory_.back() == '/') {
    path = directory_ + name;
  } else {
    path = directory_ + "/" + name;
  }
  // RTLD_NOW resolves undefined symbols at once, so an unresolved one fails here instead of at a
  // later call.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW);
  return handle_;
}

void* HVOndraLib::Symbol(const char* name) {
  void* handle = Load(kHVOndraLibFileName);
  return handle == nullptr ? nullptr : ::dlsym(handle, name);
}

int32_t HVOndraLib::OndraGetLastError() {
  auto get_last_error = reinterpret_cast<OndraGetLastErrorFn>(Symbol("OndraGetLastError"));
  return get_last_error == nullptr ? 0 : get_last_error();
}

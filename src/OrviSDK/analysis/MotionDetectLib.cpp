/*
 * Keeps at most one dlopen handle per object: the first successful Load stores it, Symbol looks
 * names up in it, and Load with null, which the destructor also calls, closes it.
 */
#include "MotionDetectLib.h"

#include <dlfcn.h>

#include "2das/PluginLibrary.h"
#include "LogMessage.h"

MotionDetectLib::~MotionDetectLib() { Load(nullptr); }

void* MotionDetectLib::Load(const char* name) {
  if (name == nullptr) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
    return nullptr;
  }
  if (handle_ != nullptr) return handle_;
  const std::string path = JoinPluginPath(folder_, name);
  handle_ = ::dlopen(path.c_str(), RTLD_NOW);
  if (handle_ == nullptr) {
    // dlerror may answer null, which must not reach the stream.
    const char* reason = ::dlerror();
    ORVI_LOG(VERBOSE) << "cannot load " << path << ": " << (reason != nullptr ? reason : "");
  }
  return handle_;
}

void* MotionDetectLib::Symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

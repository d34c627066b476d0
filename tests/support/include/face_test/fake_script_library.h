// A fake plug-in library opened by a test beside the code under test, so both reach the one
// script the fake exports through `symbol`.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace face_test {

template <class Script>
class FakeScriptLibrary {
 public:
  // `what` names the fake in the error for a library without the script export.
  FakeScriptLibrary(const std::string& path, const char* symbol, const std::string& what) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error("cannot open fake plug-in " + path);
    auto scriptOf = reinterpret_cast<Script* (*)()>(dlsym(handle_, symbol));
    if (scriptOf == nullptr) {
      dlclose(handle_);
      throw std::runtime_error(path + " is no " + what);
    }
    script_ = scriptOf();
  }
  ~FakeScriptLibrary() { dlclose(handle_); }
  FakeScriptLibrary(const FakeScriptLibrary&) = delete;
  FakeScriptLibrary& operator=(const FakeScriptLibrary&) = delete;

  Script& script() { return *script_; }

 private:
  void* handle_ = nullptr;
  Script* script_ = nullptr;
};

}  // namespace face_test

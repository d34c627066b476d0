/*
 * Opens a fake plug-in and fetches the script that lives inside it, so the test and the plug-in
 * share one object.
 */
#include <dlfcn.h>

#include <stdexcept>

#include "face_test/fake_2das_plugin.h"

namespace face_test {

FakePluginLibrary::FakePluginLibrary(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error("cannot open fake plug-in " + path);
  auto scriptOf = reinterpret_cast<FakePluginScript* (*)()>(dlsym(handle_, "FakePluginScriptOf"));
  if (scriptOf == nullptr) throw std::runtime_error(path + " is no fake plug-in");
  script_ = scriptOf();
}

FakePluginLibrary::~FakePluginLibrary() { Close(); }

// Clearing both pointers makes a second Close, such as the destructor's, do nothing.
void FakePluginLibrary::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
  script_ = nullptr;
}

std::string FakePluginBundle(const std::string& bundle) {
  return std::string(FACE_FAKE_PLUGIN_DIR) + "/" + bundle;
}

}  // namespace face_test

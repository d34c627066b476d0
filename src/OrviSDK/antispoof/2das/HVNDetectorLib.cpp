/*
 * Opens the plug-in library once and asks its factory for a new instance on each call.
 */
#include "HVNDetectorLib.h"

bool HVNDetectorLib::CreateInstance(std::shared_ptr<IHVIpCam2DASDetector>* out) {
  if (out == nullptr) return false;
  if (!library_ && PluginLibrary::Open(folder_.c_str(), "libHVNDetector.so",
                                       PluginLibrary::Binding::kLazy, &library_) != 0) {
    return false;
  }
  auto factory =
      reinterpret_cast<HVIpCam2DASFactory>(library_->Symbol("HVIpCam2DASCreateInstance"));
  if (factory == nullptr) return false;
  IHVIpCam2DASDetector* instance = nullptr;
  factory(&instance);
  // Any instance the caller already held is dropped only here, so the failures above leave *out
  // untouched.
  out->reset();
  if (instance != nullptr) *out = PluginLibrary::Adopt(instance, library_);
  return true;
}

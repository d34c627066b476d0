// The library holder of N's plug-in: opens "libHVNDetector.so" from its folder on the first
// instance asked of it and keeps it while this holder or an instance of it lives.
#pragma once

#include <memory>
#include <string>

#include "HVIpCam2DASDetector.h"
#include "PluginLibrary.h"

class HVNDetectorLib {
 public:
  explicit HVNDetectorLib(std::string folder) : folder_(std::move(folder)) {}

  // False when the library or its factory cannot be found; true once the factory ran, even when
  // it made no instance (then *out stays null).
  bool CreateInstance(std::shared_ptr<IHVIpCam2DASDetector>* out);

 private:
  std::string folder_;
  std::shared_ptr<PluginLibrary> library_;
};

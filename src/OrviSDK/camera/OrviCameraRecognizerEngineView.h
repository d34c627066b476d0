// What the caller's threads read of the camera recognizer's engine set-up. The recognizer thread
// builds a new view once its set-up has ended and again once it has released the engine, and
// swaps it in whole; a view is never changed in place. A reader keeps the copy it took for as
// long as it uses it and holds no lock meanwhile, so a result handler may read while Finalize or
// the thread's own release waits for that handler to return.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OrviCameraRecognizer.h"

struct OrviCameraRecognizer::EngineView {
  // One feature model: its schemes (empty without the model), type and subtype, and whether a
  // masked-face companion makes its features combined ones.
  struct FeatureModel {
    std::vector<FR_FaceFeatureScheme> schemes;
    int32_t type = 0;
    int32_t subType = 0;
    bool maskCompanion = false;
    bool present() const { return type != 0 || subType != 0; }
  };

  std::shared_ptr<HVOndra> engine;  // null: the engine is not set up
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> frameAllocator;
  int32_t frameMemoryKind = 0;
  std::string bundlePath;
  std::string modelDir;
  FeatureModel feature;
  FeatureModel advancedFeature;
  bool useFaceTracker = false;
  bool hasFaceDetector = false;
  bool fastDetection = false;
  bool gpuEnabled = false;
  std::array<bool, kHardwareFlagCount> hardwareFlags{};
  uint32_t vpuCount = 0;
  HVF::HVFDetectorConfig detectorConfig{};
  HVF::HVFTrackerConfig trackerConfig{};
  std::array<HVF::HVFFaceAttrConfig, 9> extractorConfigs{};
};

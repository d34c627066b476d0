// The eye-region feature detector (type id 43 of the object factory): for faces already found in
// a still image, whether the eyes are open, with a closed-eye score per eye region.
#pragma once

#include <cstdint>
#include <vector>

#include "OndraBlockingExtractors.h"
#include "OrviSDK/IOrviEyeRegionFeatureDetector.h"
#include "OrviStillImageDetector.h"

class OrviEyeRegionFeatureDetector
    : public OrviStillImageDetector<OrviEyeRegionFeatureDetector, IOrviEyeRegionFeatureDetector,
                                    FR_EyeRegionFeatureDetectorConfig,
                                    OndraHelper::HVFFaceEyeRegionFeatureExtractor> {
 public:
  int32_t Detect(const FR_EyeRegionFeatureDetectConfig* config, const FR_Image* image,
                 FR_EyeRegionFeatureDetectResult* results) override;

  // The public record of one engine eye-region answer.
  static FR_EyeRegionFeatureDetectResult MapFeatures(const HVF::FaceEyeRegionFeatures& features);

 private:
  friend OrviStillImageDetector;
  friend class OrviEyeRegionFeatureDetectorTestAccess;

  static const char* EngineOptionKey();
  static const OrviStillImageTexts& WorkerTexts();
  static HVF::HVFFaceAttrConfig WorkerConfig(const OrviStillImageSettings& settings);
  int32_t DetectEyeRegionFeature(const FR_Image* image,
                                 const FR_EyeRegionFeatureDetectConfig* config,
                                 std::vector<FR_EyeRegionFeatureDetectResult>* results);
};

// The eye-region feature detector (type id 43 of the object factory): for faces already found in
// a still image, whether the eyes are open, with a closed-eye score per eye region.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "OndraBlockingExtractors.h"
#include "OrviSDK/IOrviEyeRegionFeatureDetector.h"
#include "OrviStillImageEngine.h"
#include "PrimaryInterfaceObject.h"

class OrviEyeRegionFeatureDetector
    : public BaseObject::PrimaryInterfaceObject<OrviEyeRegionFeatureDetector, IOrviEyeRegionFeatureDetector> {
 public:
  int32_t Initialize(const FR_EyeRegionFeatureDetectorConfig* config) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* reserved) override;
  int32_t GetProperty(const char* key, void* value, void* reserved) override;
  int32_t Detect(const FR_EyeRegionFeatureDetectConfig* config, const FR_Image* image,
                 FR_EyeRegionFeatureDetectResult* results) override;

  // The public record of one engine eye-region answer.
  static FR_EyeRegionFeatureDetectResult MapFeatures(const HVF::FaceEyeRegionFeatures& features);

 protected:
  ~OrviEyeRegionFeatureDetector() override;

 private:
  friend class OrviEyeRegionFeatureDetectorTestAccess;

  int32_t InitializeInferenceEngine(const OrviStillImageSettings& settings);
  int32_t InitializeInferenceEngine(const OrviStillImageSettings& settings, int32_t target);
  int32_t DetectEyeRegionFeature(const FR_Image* image,
                                 const FR_EyeRegionFeatureDetectConfig* config,
                                 std::vector<FR_EyeRegionFeatureDetectResult>* results);

  OrviStillImageEngine m_engine;
  std::shared_ptr<OndraHelper::HVFFaceEyeRegionFeatureExtractor> m_spEyeRegionExtractor;
  std::recursive_mutex m_apiMutex;
};

// One engine set-up attempt of the camera recognizer for one target group of preference bits;
// what it made stays in the attempt until the commit, so a failure releases it all. Its steps
// are spread over the files of the set-up: the plan and the commit
// (OrviCameraRecognizerEngine.cpp), the target checks (OrviCameraRecognizerEngineTargets.cpp),
// the detector, tracker, attribute and quality workers (OrviCameraRecognizerEngineWorkers.cpp),
// the identity extractors (OrviCameraRecognizerEngineFeatures.cpp) and the frame pool
// (OrviCameraRecognizerFramePool.cpp).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "OrviCameraRecognizer.h"
#include "OrviEngineSetup.h"
#include "OrviEngineSupport.h"

class OrviCameraRecognizer::EngineAttempt {
 public:
  EngineAttempt(OrviCameraRecognizer* recognizer, const FR_CameraRecognizerConfig& config,
                int32_t target)
      : r_(*recognizer), config_(config), target_(target) {}

  int32_t Run();

  // The frame size used when the configuration leaves it 0.
  static constexpr uint32_t kDefaultWidth = 1920;
  static constexpr uint32_t kDefaultHeight = 1080;
  static uint32_t Side(uint32_t configured, uint32_t fallback) {
    return configured != 0 ? configured : fallback;
  }

 private:
  // The code of a creation that never ran because no candidate level had a model.
  static constexpr int32_t kNothingTried = 33;
  static constexpr uint32_t kFastMinFace = 18;
  static constexpr uint32_t kDefaultFrames = 32;
  static constexpr int32_t kHostMemory = 1;
  static constexpr int32_t kGpuMemory = 2;
  // Extractor bits of the engines that run only the identity models.
  static constexpr int32_t kIdentityOnlyBits = 0x2000 | 0x20000 | 0x1000;
  static constexpr int32_t kTrackingMode = 0x20;
  static constexpr int32_t kMaskedModels = 0x40;
  static constexpr int32_t kAsyncDetectorToo = 0x1000000;

  // Where each extractor configuration is kept.
  enum ExtractorSlot {
    kFeatureConfig,
    kAdvancedConfig,
    kPoseConfig,
    kMaskPoseConfig,
    kMaskOcclusionConfig,
    kAttrConfig,
    kMaskAttrConfig,
    kMaskFeatureConfig,
    kAdvancedMaskFeatureConfig,
  };

  // The plan and the commit.
  int32_t LoadEngine();
  int32_t PrepareDirectories();
  void BuildDetectorConfig();
  int32_t ComputeExtraction();
  void BuildExtractorConfigs();
  HVF::HVFFaceAttrConfig ExtractorConfig(int32_t engineType, int32_t threads, uint32_t batch);
  void Commit();
  void CommitDetectionOnly();
  void CommitCommon();
  // The target checks.
  int32_t CheckTarget();
  int32_t CheckGpu();
  int32_t CheckCpu();
  int32_t CheckVpu();
  int32_t QueryVpu(HVF::TargetDevice device, uint32_t* count);
  int32_t CheckEngines();
  int32_t BuildAccelerated();
  // The workers.
  int32_t CreateWorkers();
  int32_t CreateAttributeWorkers();
  int32_t CreateTracker();
  int32_t CreateDetector();
  int32_t CreateQualityWorkers();
  int32_t CreateQualityRenderers();
  int32_t CreateRenderer(std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>>* list);
  template <class Wrapper>
  int32_t CreateWorker(const HVF::HVFFaceAttrConfig& config,
                       const OrviEngineSetup::ObjectTexts& texts, std::shared_ptr<Wrapper>* out);
  // The failure rule of the detector and the extractors: a missing model file, the CPU text, a
  // memory failure, else the engine code.
  int32_t CreationFailure(int32_t code, int32_t lastError, const HVF::HVFConfig& config,
                          const char* missing, const char* cpu) {
    return OrviEngineSetup::CreationFailure(code, lastError, {missing, cpu}, target_ == 0, config,
                                            r_.m_modelDir);
  }
  // The identity extractors.
  int32_t CreateFeatureExtractor();
  int32_t AddFeatureScheme(const HVF::FaceAttrParameter* parameter,
                           const HVF::HVFFaceFeatureInfo* info, int32_t level);
  int32_t CreateMaskFeatureExtractor();
  // An identity extractor of the first of `levels` whose model the engine can make, logging each
  // level that failed; null after all failed. `candidate` keeps the last model tried, `*result`
  // the last engine code, and `*level` the level chosen.
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> CreateIdExtractor(
      const std::vector<int32_t>& levels, const char* modelKind, const char* engineLabel,
      HVF::HVFFaceAttrConfig* candidate, int32_t* level, int32_t* result);
  // A mask identity extractor of `config`; null after logging the failure, with `*failure` the
  // result code of the set-up.
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> CreateMaskIdExtractor(
      const HVF::HVFFaceAttrConfig& config, const char* modelKind, const char* failedText,
      const char* cpu, int32_t* failure);
  int32_t CreateAdvancedExtractors();
  // The advanced models (a non-empty model kind) answer through callbacks of their own, so that
  // their results find the advanced tasks.
  OndraHelper::HVFFaceIdAttrExtractorCallback* IdCallback(const char* modelKind) const {
    if (modelKind[0] != '\0') return &r_.m_advancedIdCallbacks;
    return &r_;
  }
  OndraHelper::HVFFaceMaskIdAttrExtractorCallback* MaskIdCallback(const char* modelKind) const {
    if (modelKind[0] != '\0') return &r_.m_advancedIdCallbacks;
    return &r_;
  }
  // The frame pool.
  int32_t CreateAllocator();
  int32_t CreateGpuAllocator();

  int32_t Probe(const HVF::HVFConfig& config, bool detector, OrviEngineSetup::Device device) {
    return OrviEngineSetup::Probe(*engine_, config, r_.m_modelDir, device, detector);
  }
  // Reading the engine's last error clears it: read it once per failure.
  int32_t LastError() { return lib_ != nullptr ? lib_->OndraGetLastError() : 0; }

  OrviCameraRecognizer& r_;
  const FR_CameraRecognizerConfig& config_;
  const int32_t target_;
  std::vector<int32_t> detectionLevels_;
  std::vector<int32_t> extractionLevels_;
  std::vector<int32_t> advancedLevels_;
  bool extraction_ = false;
  bool masked_ = false;
  int32_t chosenLevel_ = 0;
  int32_t chosenAdvancedLevel_ = 0;
  std::string cacheDir_;
  HVF::HVFDetectorConfig detector_{};
  HVF::HVFTrackerConfig tracker_{};
  std::array<HVF::HVFFaceAttrConfig, 9> extractors_{};
  HVF::HVFFaceAttrConfig qualityExtractor_{};
  HVF::HVFFaceQualityConfig qualityVerifier_{};
  int32_t memoryKind_ = kHostMemory;
  bool gpuAccepted_ = false;
  bool vpuAccepted_ = false;
  uint32_t vpuCount_ = 0;
  uint8_t vpuDevice_ = 2;
  std::array<bool, kHardwareFlagCount> hardware_{};
  uint32_t features_ = 0;
  std::shared_ptr<HVOndraLib> lib_;
  std::shared_ptr<HVOndra> engine_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceDetector> detectorObject_;
  std::shared_ptr<OndraHelper::HVFFaceTracker> trackerObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> featureObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> advancedObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> maskFeatureObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> advancedMaskObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFacePoseExtractor> poseObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskPoseExtractor> maskPoseObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskOcclusionExtractor> maskOcclusionObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceAttrExtractor> attrObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskAttrExtractor> maskAttrObject_;
  std::shared_ptr<OndraHelper::HVFAsyncQualityVerifier> verifierObject_;
  std::shared_ptr<OndraHelper::HVFAsyncQualityExtractor> qualityObject_;
  std::shared_ptr<OndraHelper::HVFAsyncMaskQualityExtractor> maskQualityObject_;
  std::vector<FR_FaceFeatureScheme> schemes_;
  int32_t featureType_ = 0;
  int32_t featureSubType_ = 0;
  std::vector<FR_FaceFeatureScheme> advancedSchemes_;
  int32_t advancedType_ = 0;
  int32_t advancedSubType_ = 0;
  std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>> imageRenderers_;
  std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>> faceImageRenderers_;
  std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>> qualityRenderers_;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator_;
  uint32_t frames_ = kDefaultFrames;
  // What the recognizer's pool bookkeeping becomes at commit; the GPU pool may leave the growth
  // limit as it was.
  uint32_t poolFrames_ = 0;
  uint32_t poolGrowthLimit_ = 0;
  bool setsGrowthLimit_ = true;
};

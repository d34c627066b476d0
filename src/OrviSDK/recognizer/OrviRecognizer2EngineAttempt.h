// One engine set-up attempt of the image face recognizer for one group of preference bits.
// Everything it makes and decides stays in the attempt until the commit; whatever fails, the
// object keeps its previous set-up whole. Its steps are spread over the files of the set-up:
// the plan and the commit (OrviRecognizer2EngineAttempt.cpp), the probes of the devices
// (OrviRecognizer2EngineProbes.cpp) and the engine objects (OrviRecognizer2EngineObjects.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OrviEngineSetup.h"
#include "OrviEngineSupport.h"
#include "OrviRecognizer2.h"

// The ERROR line of an engine object that could not be made, and the lines of the common
// failure rule after it.
struct OrviRecognizer2ObjectTexts {
  const char* failToCreate;
  OrviEngineSetup::ObjectTexts rule;
};

class OrviRecognizer2::EngineAttempt {
 public:
  EngineAttempt(OrviRecognizer2* owner, const FR_RecognizerConfig& config, int32_t group,
                int32_t initOption)
      : r_(*owner), config_(config), group_(group), initOption_(initOption) {}

  int32_t Run();

 private:
  static constexpr uint32_t kDefaultFrameSide = 1280;
  static constexpr uint32_t kMaxFrameSide = 4096;
  static constexpr uint32_t kFastMinFace = 12;
  static constexpr uint32_t kDefaultFrames = 8;
  static constexpr int32_t kHostMemory = 1;
  static constexpr int32_t kGpuMemory = 2;
  // The feature models that run on the accelerators of these extractor bits alone; the pose and
  // attribute models, and most feature levels, take the engine of the remaining bits.
  static constexpr int32_t kFeatureOnlyBits = 0x1000 | 0x2000 | 0x20000;

  // The plan.
  int32_t LoadEngine();
  int32_t PrepareDirectories();
  int32_t BuildDetectorConfig();
  int32_t ComputeExtraction();
  void BuildExtractorConfigs();
  int32_t Commit();
  // The devices.
  int32_t ProbeHardware();
  int32_t ProbeVpu();
  int32_t ProbeVpuSide(bool detector);
  int32_t ProbeNvGpu();
  int32_t ProbeOthers();
  int32_t BuildNvEngines();
  // The engine objects.
  using ObjectTexts = OrviRecognizer2ObjectTexts;
  int32_t CreateObjects();
  int32_t CreateDetector();
  int32_t CreateFeatureExtractors();
  int32_t CreateMaskFeatureExtractor(int32_t level);
  void CreateLandmarkDetector();
  // Makes one attribute-type engine object; the common failure rule on failure.
  template <class Wrapper>
  int32_t CreateAttrObject(const HVF::HVFFaceAttrConfig& config, const ObjectTexts& texts,
                           typename Wrapper::Callback* callback, std::shared_ptr<Wrapper>* out);
  int32_t CommonFailure(const ObjectTexts& texts, int32_t result, const HVF::HVFConfig& config);

  int32_t LastError() { return lib_ != nullptr ? lib_->OndraGetLastError() : 0; }
  std::string BundlePath() const;

  OrviRecognizer2& r_;
  const FR_RecognizerConfig& config_;
  const int32_t group_;
  const int32_t initOption_;

  int32_t featureMask_ = 0;
  std::string modelDir_;
  std::string cacheDataDir_;
  bool fastDetection_ = false;
  bool maskFeaturesEnabled_ = false;
  bool hardwareFlags_[kHardwareFlagCount] = {};
  std::shared_ptr<HVOndra> landmarkEngine_;
  std::shared_ptr<HVOndraLib> lib_;
  std::shared_ptr<HVOndra> engine_;
  std::vector<int32_t> detectionLevels_;
  std::vector<int32_t> extractionLevels_;
  bool featureWanted_ = false;
  bool maskFeatureWanted_ = false;
  bool poseWanted_ = false;
  bool maskPoseWanted_ = false;
  bool attrWanted_ = false;
  bool attrByInitOption_ = false;
  uint32_t framesInFlight_ = kDefaultFrames;
  int32_t memoryKind_ = kHostMemory;
  bool gpuProbed_ = false;

  HVF::HVFDetectorConfig detector_{};
  HVF::HVFFaceAttrConfig id_ = OrviEngineSupport::DefaultAttrConfig();
  HVF::HVFFaceAttrConfig maskId_ = OrviEngineSupport::DefaultAttrConfig();
  HVF::HVFFaceAttrConfig pose_ = OrviEngineSupport::DefaultAttrConfig();
  HVF::HVFFaceAttrConfig maskPose_ = OrviEngineSupport::DefaultAttrConfig();
  HVF::HVFFaceAttrConfig attr_ = OrviEngineSupport::DefaultAttrConfig();
  HVF::HVFFaceAttrConfig maskAttr_ = OrviEngineSupport::DefaultAttrConfig();
  HVF::HVFFaceAttrConfig maskOcclusion_ = OrviEngineSupport::DefaultAttrConfig();

  std::shared_ptr<OndraHelper::HVFAsyncFaceDetector> detectorObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskOcclusionExtractor> maskOcclusionObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFacePoseExtractor> poseObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskPoseExtractor> maskPoseObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceAttrExtractor> attrObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskAttrExtractor> maskAttrObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> idObject_;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> maskIdObject_;
  std::vector<FR_FaceFeatureScheme> schemes_;
  int32_t featureType_ = 0;
  int32_t featureSubType_ = 0;
  uint32_t features_ = 0;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator_;
};

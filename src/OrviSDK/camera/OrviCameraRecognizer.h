// The multi-camera recognizer (type id 28 of the object factory): one recognizer thread sets up
// the engine objects and then serves the frame queues of the cameras it hands out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AsyncCameraRecognizerEventDispatcher.h"
#include "AsyncCameraRecognizerEventHandler.h"
#include "CameraFrameScheduler.h"
#include "EngineCallbackGate.h"
#include "HVOndra.h"
#include "HandlerCalls.h"
#include "HVOndraLib.h"
#include "NVCUDALib.h"
#include "OndraHelper.h"
#include "OndraTrackers.h"
#include "OrviCameraCapturerAdapter.h"
#include "OrviSDK/FR_CameraResults.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviCameraManager.h"
#include "OrviSDK/IOrviCameraRecognizer.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "RefCountedObject.h"
#include "RetiredEngineObjects.h"
#include "ScopedCameraRecognizerHandler.h"
#include "hv_utility/thread/hv_event.h"
#include "hv_utility/thread/hv_thread.h"

class HVCudaMem;
class NVMemoryManager;
class OrviDetectTask;
class OrviExtractTask;
class OrviQualityCheckTask;
class OrviVideoSample;
struct FR_Image;
struct FR_QualityDetectResult;

class OrviCameraRecognizer : public BaseObject::RefCountedObject<IOrviCameraRecognizer>,
                             public hv_utility::thread::HVThread,
                             public HVF::FaceDetectorCallback,
                             public OndraHelper::HVFFaceTrackerCallback,
                             public OndraHelper::HVFFaceIdAttrExtractorCallback,
                             public OndraHelper::HVFFaceMaskIdAttrExtractorCallback,
                             public OndraHelper::HVFFaceAttrExtractorCallback,
                             public OndraHelper::HVFFaceMaskAttrExtractorCallback,
                             public OndraHelper::HVFFacePoseExtractorCallback,
                             public OndraHelper::HVFFaceMaskPoseExtractorCallback,
                             public OndraHelper::HVFFaceMaskOcclusionExtractorCallback,
                             public OndraHelper::HVFFaceQualityExtractorCallback,
                             public OndraHelper::HVFFaceMaskQualityExtractorCallback,
                             public OndraHelper::HVFQualityVerifierCallback,
                             public AsyncCameraRecognizerEventHandler {
 public:
  enum FeatureBits : uint32_t {
    kFeatureMaskOcclusion = 0x1,
    kFeatureDetection = 0x6,
    kFeatureIdentity = 0x8,
    kFeatureAttributes = 0x70,
    kFeaturePose = 0x80,
    kFeatureMaskIdentity = 0x100,
  };

  // Sizing of a GPU frame pool: the pool's maximum, the limit up to which the recognizer may grow
  // it, and the share of the device kept free.
  struct GpuPoolPlan {
    int32_t result = 0;  // -2 when the free memory cannot hold the pool's maximum
    uint32_t maxFrames = 0;
    uint32_t limitFrames = 0;
    uint32_t reservePercent = 40;
    uint64_t usableBytes = 0;
  };
  // totalKnown false: the device total could not be read (no sizing by memory).
  static GpuPoolPlan PlanGpuFramePool(uint64_t freeBytes, uint64_t totalBytes, bool totalKnown,
                                      uint32_t width, uint32_t height, uint32_t cameras);

  static bool CreateInstance(IOrviCameraRecognizer** out);
  bool QueryInterface(const uint32_t& id, void** out) override;
  using RefCountedObject::AddRef;
  using RefCountedObject::Release;

  int32_t Initialize(const FR_CameraRecognizerConfig* config, int32_t reserved,
                     IOrviCameraRecognizerHandler* handler) override;
  int32_t Finalize() override;
  int32_t GetFeatureScheme(int32_t which, FR_FaceFeatureScheme* scheme) override;
  int32_t CreateCameraCapturer(int32_t cameraIndex, const FR_CameraCapturerConfig* config,
                               IOrviCameraCapturer** capturer, uint64_t* cameraId) override;
  int32_t CreateCameraCapturer(const char* cameraName, const FR_CameraCapturerConfig* config,
                               IOrviCameraCapturer** capturer, uint64_t* cameraId) override;
  int32_t CreateCameraEnumerator(const FR_CameraEnumeratorConfig* config,
                                 IOrviCameraEnumerator** enumerator) override;
  int32_t CreateVideoFrameRenderer(IOrviVideoFrameRenderer** renderer) override;
  int32_t SetProperty(const char* key, void* value, void* value2) override;
  int32_t GetProperty(const char* key, void* value, void* value2) override;
  int32_t CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                             float* confidence) override;

  int32_t EnableSeiParseCamera(bool enable, uint64_t cameraId);
  int32_t ConvertConfidenceToSimilarity(float confidence, float* similarity);
  int32_t ConvertAdvConfidenceToSimilarity(float confidence, float* similarity);
  int32_t ReloadSimilaryInfo();
  int32_t ReloadAdvSimilaryInfo();
  uint32_t ToFeatureTaskOptions(uint32_t request, bool advanced) const;
  uint32_t ToQualityTaskOptions(uint32_t request) const;
  // Engine extraction results as public records, after the chosen model's schemes (advanced:
  // the advanced model). -4 for a null record (or, combined, fewer than two schemes), -7 for a
  // record too small; a null vector leaves the feature empty.
  int32_t ToFaceFeature(const HVF::HVFFeatureVector* vector, uint32_t options, bool advanced,
                        FR_FaceFeature* feature) const;
  int32_t ToFaceFeature(const HVF::HVFFeatureVector* vector,
                        const HVF::HVFFeatureVector* maskedVector, uint32_t options, bool advanced,
                        FR_FaceFeature* feature) const;
  int32_t ToFaceAttribute(const HVF::FaceAgeGenderEmotion* ageGenderEmotion,
                          const HVF::HVFPose* pose, uint32_t options,
                          FR_FaceAttribute* attribute) const;
  static uint32_t FilterDetectTaskOptions(uint32_t options) { return options & 0x7; }
  static uint32_t FilterExtractTaskOptions(uint32_t options) { return options & 0x1ff8; }

  static int32_t GetDetectorEngineSupport(int32_t bits);
  static int32_t GetExtractorEngineSupport(int32_t bits);
  static int32_t GetRendererEngineSupport(int32_t bits) { return (bits & 0x4) != 0 ? 1 : 0; }
  static int32_t GetDetectorDeviceSupport(int32_t bits);
  static int32_t GetExtractorDeviceSupport(int32_t bits);

  int32_t InitializeInferenceEngine(const FR_CameraRecognizerConfig& config);
  int32_t InitializeInferenceEngine(const FR_CameraRecognizerConfig& config, int32_t target);
  void FinalizeInferenceEngine();

  bool OnFaceDetectionFinish(HVF::Frame* frame, const HVF::FaceBox* boxes, uint32_t count) override;
  bool OnFaceDetectionError() override;
  // Engine workers' results.
  bool OnTrackFinish(HVF::Frame* frame, const HVF::FaceBox* boxes,
                     const HVF::HVFFaceAttr* attributes, uint32_t count) override;
  bool OnTrackError() override;
  bool OnFaceIdAttrExtractionError() override;
  bool OnFaceIdAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                    uint32_t count) override;
  bool OnFaceMaskIdAttrExtractionError() override;
  bool OnFaceMaskIdAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                        uint32_t count) override;
  bool OnFaceAttrExtractionError() override;
  bool OnFaceAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                  uint32_t count) override;
  bool OnFaceMaskAttrExtractionError() override;
  bool OnFaceMaskAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                      uint32_t count) override;
  bool OnFacePoseExtractionError() override;
  bool OnFacePoseExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                  uint32_t count) override;
  bool OnFaceMaskPoseExtractionError() override;
  bool OnFaceMaskPoseExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                      uint32_t count) override;
  bool OnFaceMaskOcclusionExtractionError() override;
  bool OnFaceMaskOcclusionExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                           uint32_t count) override;
  bool OnFaceQualityExtractionError() override;
  bool OnFaceQualityExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                     uint32_t count) override;
  bool OnFaceMaskQualityExtractionError() override;
  bool OnFaceMaskQualityExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                         uint32_t count) override;
  bool OnFaceQualityVerifierError() override;
  bool OnFaceQualityVerifierFinish(HVF::Frame* frame, const HVF::FR_QualityDetectResult* results,
                                   uint32_t count) override;

  // Dispatcher slots, in the order of their locks' table; the two image slots share one lock.
  enum DispatcherSlot {
    kDetectSlot,
    kExtractSlot,
    kIdExtractSlot,
    kPoseExtractSlot,
    kAttrExtractSlot,
    kMaskCheckSlot,
    kMaskExtractSlot,
    kMaskIdExtractSlot,
    kOcclusionExtractSlot,
    kImageExtractSlot,
    kFaceImageExtractSlot,
    kQualityCheckSlot,
    kQualityVerifierSlot,
    kMaskPoseExtractSlot,
    kMaskAttrExtractSlot,
    kDispatcherSlotCount
  };
  int32_t InitializeDispatcher();
  void FinalizeDispatcher();

  // Images of a frame region or of its faces for the caller's handler: queued on the image
  // dispatchers, or rendered at once when there are none. 0, or -2 when the dispatcher refuses.
  int32_t HandleImageExtraction(uint64_t cameraId, const std::shared_ptr<OrviVideoSample>& sample,
                                const HVF::CropRect& rect, float scalingFactor, int32_t imageType);
  int32_t HandleFaceImagesExtraction(uint64_t cameraId,
                                     const std::shared_ptr<OrviVideoSample>& sample,
                                     const std::vector<HVF::FaceBox>& faceBoxes,
                                     const std::vector<HVF::CropRect>& rects,
                                     const std::vector<float>& scalingFactors,
                                     const std::vector<int32_t>& imageTypes);
  // Pixel size of a region of width x height engine-frame pixels, scaled by ratio (camera image
  // to engine frame) and scalingFactor; false when no image of that size can be made.
  static bool ExtractImageSize(int32_t width, int32_t height, float ratio, float scalingFactor,
                               uint32_t* outWidth, uint32_t* outHeight);

  // Event handling; the result stages fill these in.
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<OrviDetectTask>& task) override;
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override;
  void OnEventExtractionFinish(uint64_t ctx_id,
                               const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventIdExtractionFinish(uint64_t ctx_id,
                                 const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventIdExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventPoseExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventPoseExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventAttrExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventAttrExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskIdExtractionFinish(uint64_t ctx_id,
                                     const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventMaskIdExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventTrackFinish(uint64_t ctx_id, const std::shared_ptr<OrviDetectTask>& detect_task,
                          const std::shared_ptr<OrviExtractTask>& extract_task) override;
  void OnEventTrackError(uint64_t ctx_id, int32_t code) override;
  void OnEventFaceImageExtraction(uint64_t ctx_id,
                                  const std::shared_ptr<OrviFaceImageExtractTask>& task) override;
  void OnEventImageExtraction(uint64_t ctx_id,
                              const std::shared_ptr<OrviImageExtractTask>& task) override;
  void OnEventFaceQualityCheck(uint64_t ctx_id,
                               const std::shared_ptr<OrviQualityCheckTask>& task) override;
  void OnEventFaceQualityVerifyFinish(uint64_t ctx_id,
                                      const std::shared_ptr<OrviQualityCheckTask>& task) override;
  void OnEventFaceQualityVerifyError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskPoseExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventMaskPoseExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskAttrExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<OrviExtractTask>& task) override;
  void OnEventMaskAttrExtractionError(uint64_t ctx_id, int32_t code) override;

  // ---- Detection and extraction stage: mask detection, extraction tasks and their parts, the
  // engine merges and the stage's events.
  int32_t HandleFaceMaskDetection(const std::shared_ptr<OrviDetectTask>& detectTask,
                                  const std::shared_ptr<OrviExtractTask>& extractTask);
  bool HandleExtractionTasks(uint64_t cameraId, const std::shared_ptr<OrviVideoSample>& sample,
                             const FR_VideoFrameAllocateInfo& info, int32_t requestOptions,
                             int32_t taskOptions, const uint8_t* faceSelection, bool advanced,
                             const std::vector<HVF::FaceBox>& boxes,
                             const std::vector<HVF::FaceMaskOcclusion>& occlusions,
                             const std::vector<HVF::HVFFeatureVector>& features,
                             bool extractImage, const FR_Rectangle& imageRect, float imageScale,
                             int32_t imageMemoryType, bool extractFaceImages,
                             const std::vector<FR_Rectangle>& faceImageRects,
                             const std::vector<float>& faceImageScales,
                             const std::vector<int32_t>& faceImageMemoryTypes);
  int32_t HandleFaceExtraction(int32_t requestOptions, int32_t taskOptions, uint64_t cameraId,
                               const std::shared_ptr<OrviVideoSample>& sample,
                               const std::vector<HVF::FaceBox>& boxes,
                               const std::vector<HVF::FaceMaskOcclusion>& occlusions,
                               const std::vector<HVF::HVFFeatureVector>& features, bool advanced);
  int32_t HandleFaceExtraction(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFaceIdExtraction(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFacePoseExtraction(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFaceAttrExtraction(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFaceMaskIdExtraction(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFaceMaskPoseExtraction(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFaceMaskAttrExtraction(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleDetectionFinish(const std::shared_ptr<OrviDetectTask>& task);
  int32_t HandleDetectionError(int32_t code);
  int32_t HandleTrackFinish(const std::shared_ptr<OrviDetectTask>& detectTask,
                            const std::shared_ptr<OrviExtractTask>& extractTask);
  int32_t HandleTrackError(int32_t code);
  int32_t HandleExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleExtractionError(int32_t code);
  int32_t HandleFaceIdExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFaceIdExtractionError(int32_t code);
  int32_t HandleFacePoseExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFacePoseExtractionError(int32_t code);
  int32_t HandleFaceAttrExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFaceAttrExtractionError(int32_t code);
  int32_t HandleFaceMaskIdExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFaceMaskIdExtractionError(int32_t code);
  int32_t HandleFaceMaskPoseExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFaceMaskPoseExtractionError(int32_t code);
  int32_t HandleFaceMaskAttrExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  int32_t HandleFaceMaskAttrExtractionError(int32_t code);
  // The advanced identity extractors answer here, so that a plain and an advanced extraction of
  // one frame each find the task they were started for.
  bool OnAdvancedFaceIdAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                            uint32_t count);
  bool OnAdvancedFaceMaskIdAttrExtractionFinish(HVF::Frame* frame,
                                                const HVF::HVFFaceAttr* attributes,
                                                uint32_t count);
  // Faces an extractor is told to wait for before it runs: the faces of this request and of the
  // pending frames (in key order) until more than `batchSize` are counted, capped at the batch
  // size (4 when 0), at least 1.
  static uint32_t AdaptiveTriggerSize(uint32_t batchSize, uint32_t requestFaces,
                                      const std::vector<uint32_t>& pendingFaces);

 private:
  enum ExtractPart {
    kIdPart,
    kPosePart,
    kAttrPart,
    kMaskIdPart,
    kMaskPosePart,
    kMaskAttrPart,
  };
  struct PendingExtractTable {
    std::recursive_mutex mutex;
    std::map<HVF::Frame*, std::shared_ptr<OrviExtractTask>> tasks;
  };
  // Forwards the advanced identity extractors' callbacks.
  class AdvancedIdCallbacks : public OndraHelper::HVFFaceIdAttrExtractorCallback,
                              public OndraHelper::HVFFaceMaskIdAttrExtractorCallback {
   public:
    explicit AdvancedIdCallbacks(OrviCameraRecognizer* owner) : owner_(owner) {}
    bool OnFaceIdAttrExtractionError() override { return owner_->OnFaceIdAttrExtractionError(); }
    bool OnFaceIdAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                      uint32_t count) override {
      return owner_->OnAdvancedFaceIdAttrExtractionFinish(frame, attributes, count);
    }
    bool OnFaceMaskIdAttrExtractionError() override {
      return owner_->OnFaceMaskIdAttrExtractionError();
    }
    bool OnFaceMaskIdAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                          uint32_t count) override {
      return owner_->OnAdvancedFaceMaskIdAttrExtractionFinish(frame, attributes, count);
    }

   private:
    OrviCameraRecognizer* const owner_;
  };
  template <class Dispatch, class Inline>
  int32_t RaiseEvent(int32_t slot, Dispatch dispatch, Inline handle);
  bool IdentityMaskMode(const OrviExtractTask& task) const;
  bool MaskAware(const OrviExtractTask& task) const;
  std::vector<uint32_t> ChooseFaces(ExtractPart part, const OrviExtractTask& task) const;
  std::shared_ptr<OndraHelper::HVFAsyncFaceAttrWorker> PartExtractor(
      ExtractPart part, const OrviExtractTask& task) const;
  PendingExtractTable& PartTable(ExtractPart part, const OrviExtractTask& task);
  void CompleteWithoutFaces(ExtractPart part, OrviExtractTask* task);
  int32_t StartExtractionPart(ExtractPart part, const std::shared_ptr<OrviExtractTask>& task);
  uint32_t PartTriggerSize(ExtractPart part, const PendingExtractTable& table,
                           uint32_t requestFaces) const;
  bool MergeExtractionPart(ExtractPart part, PendingExtractTable& table, HVF::Frame* frame,
                           const HVF::HVFFaceAttr* attributes, uint32_t count);
  std::vector<HVF::HVFFaceAttr> ArrangeRecords(ExtractPart part, const OrviExtractTask& task,
                                               HVF::Frame* frame,
                                               const HVF::HVFFaceAttr* attributes,
                                               uint32_t count) const;
  int32_t RaisePartFinish(ExtractPart part, const std::shared_ptr<OrviExtractTask>& task);
  int32_t RaisePartError(ExtractPart part, int32_t code);
  bool FinishDetection(const std::shared_ptr<OrviDetectTask>& detectTask,
                       const std::shared_ptr<OrviExtractTask>& extractTask);
  // Drops every waiting task once the engine workers are gone.
  void ClearPendingTasks();

  AdvancedIdCallbacks m_advancedIdCallbacks{this};
  std::recursive_mutex m_detectTasksMutex;
  std::map<HVF::Frame*, std::shared_ptr<OrviDetectTask>> m_detectTasks;
  std::recursive_mutex m_maskOcclusionTasksMutex;
  std::map<HVF::Frame*, std::shared_ptr<OrviDetectTask>> m_maskOcclusionTasks;
  std::map<HVF::Frame*, std::shared_ptr<OrviExtractTask>> m_maskOcclusionExtractTasks;
  std::recursive_mutex m_extractTaskMutex;
  PendingExtractTable m_idExtractTasks;
  PendingExtractTable m_advancedIdExtractTasks;
  PendingExtractTable m_poseExtractTasks;
  PendingExtractTable m_attrExtractTasks;
  PendingExtractTable m_maskIdExtractTasks;
  PendingExtractTable m_advancedMaskIdExtractTasks;
  PendingExtractTable m_maskPoseExtractTasks;
  PendingExtractTable m_maskAttrExtractTasks;
  friend class OrviCameraExtractionTestAccess;

 protected:
  OrviCameraRecognizer();
  ~OrviCameraRecognizer() override;
  void ThreadProc() override;

 private:
  template <class Object, class Interface, class... Args>
  friend bool BaseObject::CreateRefCounted(Interface** out, Args&&... args);
  friend class OrviCameraRecognizerTestAccess;
  friend class OrviCameraImageTestAccess;
  friend class OrviCameraConversionsTestAccess;
  friend class OrviCameraSchedulingTestAccess;
  friend class OrviCameraRecognizerBenchAccess;
  struct ExtractFrame;
  class EngineAttempt;
  friend class EngineAttempt;
  struct EngineView;

  enum HardwareFlag {
    kHardwareMovidius,
    kHardwareMtkNp3,
    kHardwareMtkNp6,
    kHardwareSnpe,
    kHardwareNxp,
    kHardwareSnpeDsp,
    kHardwareFlagCount
  };

  using RendererList = std::vector<std::shared_ptr<OndraHelper::HVFFrameRenderer>>;
  // An engine object as the callbacks, and what they run, read it: under
  // m_engineObjectsMutex, and held by the copy while it is used. Finalize takes the objects out
  // under that lock and destroys them only once no callback runs.
  template <class Object>
  std::shared_ptr<Object> EngineObject(const std::shared_ptr<Object>& slot) const {
    std::lock_guard<std::recursive_mutex> lock(m_engineObjectsMutex);
    return slot;
  }
  // The engine worker a wrapper read that way holds; null for no wrapper.
  template <class Wrapper>
  static auto WorkerOf(const std::shared_ptr<Wrapper>& wrapper) -> decltype(wrapper->get()) {
    return wrapper != nullptr ? wrapper->get() : nullptr;
  }
  // Entry `index` of a renderer list, read the same way; null beyond the list's end.
  std::shared_ptr<OndraHelper::HVFFrameRenderer> EngineRenderer(const RendererList& list,
                                                                uint64_t index) const;
  bool HasEngineRenderers(const RendererList& list) const;
  // Takes an engine object (or a renderer list) out under m_engineObjectsMutex, waits until no
  // callback runs (one may have read it just before), then destroys it, outside the lock: its
  // worker's callbacks take that lock.
  template <class Slot>
  void ReleaseEngineObject(Slot* slot) {
    RetiredEngineObjects retired;
    {
      std::lock_guard<std::recursive_mutex> lock(m_engineObjectsMutex);
      retired.Take(slot);
    }
    if (retired.empty()) return;
    m_callbackGate.WaitUntilIdle();
    retired.Destroy();
  }

  int32_t AddCapturer(IOrviCameraCapturer* moduleCapturer, int32_t cameraType,
                      IOrviCameraCapturer** capturer, uint64_t* cameraId);
  int32_t StartCameraManager();
  static int32_t FillEngineInfo(const EngineView& view, FR_CameraEngineInfo* info);
  static int32_t QueryVpuDevices(const EngineView& view, int32_t* count, const char* directory);
  std::atomic<int32_t>* DispatcherThreadCount(const std::string& key);
  // The view the caller's threads read (never null), and the swap of a new one made from the
  // members: by the recognizer thread when its set-up has ended and when it has released the
  // engine, and by Initialize and Finalize while no recognizer thread runs.
  std::shared_ptr<const EngineView> CurrentEngineView() const;
  void PublishEngineView();
  int32_t ConvertWithCurve(bool advanced, float confidence, float* similarity);
  // Reads the plain or advanced curve of the current view's model; m_similarityMutex held.
  int32_t LoadCurve(bool advanced);
  bool CopyFeatureScheme(int32_t which, FR_FaceFeatureScheme* scheme);
  void ReleaseEngineObjects();
  std::recursive_mutex& DispatcherMutex(int32_t slot);
  void StoreDispatcher(int32_t slot,
                       std::shared_ptr<AsyncCameraRecognizerEventDispatcher> dispatcher);
  using DispatcherMaker = std::shared_ptr<AsyncCameraRecognizerEventDispatcher> (*)(
      int32_t workers, AsyncCameraRecognizerEventHandler* handler, int32_t* result);
  static std::shared_ptr<AsyncCameraRecognizerEventDispatcher> MakeDispatcher(
      int32_t workers, AsyncCameraRecognizerEventHandler* handler, int32_t* result);
  void ResetConfig();
  // Finalize's work, also for the destructor.
  int32_t FinalizeAll();

  // Locks and the callbacks. A callback is an engine worker's callback, a dispatcher worker's
  // event, and the handler calls they make; the handler may call back into this object.
  // - Held while waiting for callbacks: m_apiMutex (Initialize waits for the thread's set-up,
  //   Finalize joins the thread, whose release waits for every callback) and a dispatcher slot's
  //   lock (FinalizeDispatcher joins that slot's workers, which never take their own slot's lock).
  //   So no callback waits for m_apiMutex: what a handler may call (CompareFaceFeature,
  //   GetFeatureScheme, GetProperty, SetProperty) reads the engine view or atomics; the factories
  //   take m_apiMutex through m_handlerCalls, which answers FR_NOT_INIT to a handler instead of
  //   waiting while Finalize holds it, or for more than a second (a factory's caller may wait for
  //   m_cameraMapMutex, which the handler's thread may hold); Initialize and Finalize answer
  //   FR_UNEXPECTED to a handler.
  // - Taken by callbacks, and never held while waiting for one: m_engineObjectsMutex (read and
  //   swap of engine objects and of the engine view), the task maps' locks, m_cameraMapMutex,
  //   m_retiredCamerasMutex, the other slots' locks, m_qualityMapMutex, m_qualityTaskMutex,
  //   m_extractTaskMutex, m_gpuImageMutex and m_similarityMutex.
  // - Held by the calling thread while a handler runs (all recursive, none of them held by a
  //   thread that waits for a callback): m_cameraMapMutex and m_detectTasksMutex when the
  //   recognizer thread reports a refused frame; m_cameraMapMutex while it delivers a frame that
  //   came with faces of its own, and what follows from it inline; m_extractTaskMutex while an
  //   extraction is delivered as its parts are started; m_gpuImageMutex while a GPU image is
  //   handed over. No lock on the other handler calls.
  std::recursive_mutex m_apiMutex;
  HandlerCalls m_handlerCalls;
  // The client's handler, called in handler scopes of m_handlerCalls: m_pResultHandler points
  // to it while a handler is set.
  ScopedCameraRecognizerHandler m_scopedHandler{m_handlerCalls};
  std::string m_appBundlePath;
  std::string m_appDataPath;
  std::string m_appCachePath;
  std::string m_modelDir;
  hv_utility::thread::HVEvent m_initDoneEvent{true, false};
  std::atomic<int32_t> m_initResult{-6};
  hv_utility::thread::HVEvent m_errorEvent{true, false};
  uint32_t m_initWaitMs = 600000;
  FR_CameraRecognizerConfig m_config{};
  HVF::HVFDetectorConfig m_detectorConfig{};
  std::array<HVF::HVFFaceAttrConfig, 9> m_extractorConfigs{};
  HVF::HVFTrackerConfig m_trackerConfig{};
  std::vector<FR_FaceFeatureScheme> m_featureSchemes;
  int32_t m_featureType = 0;
  int32_t m_featureSubType = 0;
  std::vector<FR_FaceFeatureScheme> m_advancedFeatureSchemes;
  int32_t m_advancedFeatureType = 0;
  int32_t m_advancedFeatureSubType = 0;
  float m_blurVarianceThreshold = 185.0f;
  int32_t m_frameMemoryKind = 0;
  uint32_t m_features = 0;
  bool m_useFaceTracker = false;
  bool m_hasMaskIdExtractor = false;
  bool m_hasAdvancedMaskIdExtractor = false;
  bool m_hasQualityExtractor = false;
  bool m_hasMaskQualityExtractor = false;
  bool m_fastDetection = false;
  bool m_gpuEnabled = false;
  // Every engine callback passes the gate. The set-up fills the engine objects and renderer
  // lists below before any frame reaches a worker; the callbacks read them under
  // m_engineObjectsMutex (EngineObject), under which ReleaseEngineObjects takes them out.
  EngineCallbackGate m_callbackGate;
  mutable std::recursive_mutex m_engineObjectsMutex;
  std::shared_ptr<const EngineView> m_engineView;  // under m_engineObjectsMutex
  std::shared_ptr<HVOndraLib> m_spEngineLib;
  std::shared_ptr<HVOndra> m_spEngine;
  std::shared_ptr<OndraHelper::HVFAsyncFaceDetector> m_spFaceDetector;
  std::shared_ptr<OndraHelper::HVFFaceTracker> m_spFaceTracker;
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> m_spFaceIdExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> m_spAdvancedFaceIdExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> m_spFaceMaskIdExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> m_spAdvancedFaceMaskIdExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFacePoseExtractor> m_spFacePoseExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskPoseExtractor> m_spFaceMaskPoseExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskOcclusionExtractor> m_spFaceMaskOcclusionExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceAttrExtractor> m_spFaceAttrExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskAttrExtractor> m_spFaceMaskAttrExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncQualityVerifier> m_spQualityVerifier;
  std::shared_ptr<OndraHelper::HVFAsyncQualityExtractor> m_spQualityExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncMaskQualityExtractor> m_spMaskQualityExtractor;
  std::array<bool, kHardwareFlagCount> m_hardwareFlags{};
  uint32_t m_vpuCount = 0;
  uint8_t m_vpuTargetDevice = 2;
  BaseObject::scoped_refptr<IOrviCameraManager> m_cameraManager;
  std::recursive_mutex m_cameraMapMutex;
  std::map<uint64_t, BaseObject::scoped_refptr<OrviCameraCapturerAdapter>> m_cameras;
  std::recursive_mutex m_retiredCamerasMutex;
  std::map<uint64_t, BaseObject::scoped_refptr<OrviCameraCapturerAdapter>> m_retiredCameras;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> m_frameAllocator;
  IOrviCameraRecognizerHandler* m_pResultHandler = nullptr;
  std::shared_ptr<hv_utility::thread::HVEvent> m_wakeEvent;
  // Written by SetProperty on the caller's thread, read by the recognizer thread.
  std::atomic<bool> m_newDropFrameEnabled{true};
  // The similarity curves, read from the model folder on first use and kept until destruction.
  std::mutex m_similarityMutex;
  std::vector<float> m_similarityValues;
  std::vector<float> m_distanceThresholds;
  std::vector<float> m_advSimilarityValues;
  std::vector<float> m_advDistanceThresholds;
  // Written by SetProperty on the caller's thread, read by the recognizer thread's set-up.
  std::atomic<bool> m_qualityVerifierEnabled{true};
  bool m_adaptiveTriggerSize = false;
  uint32_t m_gpuId = 0;
  uint32_t m_frameCount = 0;
  uint32_t m_maxFrameCount = 0;
  // Written by SetProperty on the caller's thread, read by the recognizer thread.
  std::atomic<int32_t> m_preferCameraMaxDelay{0};
  std::array<std::atomic<int32_t>, 11> m_dispatcherThreadCounts{};
  RendererList m_faceImageExtractRenderers;
  RendererList m_imageExtractRenderers;
  RendererList m_qualityCheckRenderers;
  std::array<std::shared_ptr<AsyncCameraRecognizerEventDispatcher>, kDispatcherSlotCount>
      m_dispatchers;
  std::array<std::recursive_mutex, kDispatcherSlotCount - 1> m_dispatcherMutexes;
  DispatcherMaker m_makeDispatcher = &MakeDispatcher;

  bool OpenExtractFrame(uint64_t cameraId, const std::shared_ptr<OrviVideoSample>& sample,
                        ExtractFrame* frame);
  int32_t RenderHostImage(HVF::FrameRenderer* renderer, const ExtractFrame& frame,
                          const HVF::CropRect& rect, FR_Image* image,
                          std::unique_ptr<uint8_t[]>* pixels);
  // Called with m_gpuImageMutex held.
  int32_t RenderGpuImage(HVF::FrameRenderer* renderer, const ExtractFrame& frame,
                         const HVF::CropRect& rect, FR_Image* image);
  // GPU images: made on the first one, used by the image workers under the lock.
  std::recursive_mutex m_gpuImageMutex;
  std::shared_ptr<NVMemoryManager> m_spGpuMemoryManager;
  std::shared_ptr<HVCudaMem> m_spGpuImageBuffer;

  // Face quality check of a frame's faces (verifier and quality extractors, or the own check).
 public:
  // 1: no check was started; 0: the check runs and its results reach handler slot 10 (or its
  // failure slot 7 or 11); negative: nothing was started and nothing will be delivered.
  int32_t HandleFaceQualityCheck(
      uint64_t cameraId, const std::shared_ptr<OrviVideoSample>& sample,
      const FR_VideoFrameAllocateInfo& info, bool advancedExtraction, bool extractFaceImages,
      const std::vector<FR_Rectangle>& faceImageRects, int32_t featureOptions,
      int32_t extractOptions, const std::vector<HVF::FaceBox>& faceBoxes,
      const std::vector<HVF::FaceMaskOcclusion>& maskOcclusions,
      const std::vector<HVF::HVFFeatureVector>& faceIdFeatures,
      const std::vector<HVF::HVFFeatureVector>& faceMaskIdFeatures,
      const std::vector<HVF::FaceAgeGenderEmotion>& faceAttributes,
      const std::vector<HVF::HVFPose>& facePoses, bool checkQuality, int32_t qualityChecks,
      const uint8_t* qualityCheckFaces, int32_t minQualityLevel, int32_t blurMode);
  int32_t HandleFaceQualityCheck(const std::shared_ptr<OrviQualityCheckTask>& task);
  int32_t HandleFaceQualityVerifierFinish(const std::shared_ptr<OrviQualityCheckTask>& task);
  int32_t HandleFaceQualityVerifierError(int32_t code);
  int32_t HandleFaceQualityExtract(const std::shared_ptr<OrviQualityCheckTask>& task);
  int32_t HandleFaceMaskQualityExtract(const std::shared_ptr<OrviQualityCheckTask>& task);
  int32_t HandleFaceQualityVerify(const std::shared_ptr<OrviQualityCheckTask>& task,
                                  uint32_t checks);
  using QualityTaskMap = std::map<HVF::Frame*, std::shared_ptr<OrviQualityCheckTask>>;
  // The batch a quality worker waits for: this task's faces plus those of the waiting tasks,
  // walked in key order until they pass the preferred batch, at most that batch (4 for 0).
  static uint32_t QualityTriggerSize(const QualityTaskMap& waiting, uint32_t faces,
                                     uint32_t preferred);

 private:
  struct QualityFaces;
  friend class OrviCameraQualityTestAccess;
  int32_t StartQualityParts(const std::shared_ptr<OrviQualityCheckTask>& task);
  int32_t SubmitQualityPart(const std::shared_ptr<OrviQualityCheckTask>& task, uint32_t part);
  bool FinishQualityPart(uint32_t part, HVF::Frame* frame, const HVF::HVFFaceAttr* results,
                         uint32_t count);
  void ApplyQualityTriggerSize(HVF::AsyncFaceQualityVerifier* verifier,
                               const QualityTaskMap& waiting, uint32_t faces);
  bool OpenQualityFrame(const OrviQualityCheckTask& task, HVF::Frame** native,
                        FR_VideoFrameAllocateInfo* info);
  bool QualityCameraKnown(uint64_t cameraId);
  bool MeasureQualityFace(HVF::FrameRenderer* renderer, const OrviQualityCheckTask& task,
                          size_t face, HVF::Frame* native, const FR_VideoFrameAllocateInfo& info,
                          FR_QualityDetectResult* result, FR_Image* image,
                          std::unique_ptr<uint8_t[]>* pixels);
  void ConvertQualityFaces(const OrviQualityCheckTask& task, const FR_VideoFrameAllocateInfo& info,
                           QualityFaces* faces);
  void DeliverQualityCheck(const std::shared_ptr<OrviQualityCheckTask>& task,
                           const FR_VideoFrameAllocateInfo& info, QualityFaces* faces);
  std::recursive_mutex m_qualityMapMutex;
  QualityTaskMap m_verifyTasks;
  QualityTaskMap m_qualityExtractTasks;
  QualityTaskMap m_maskQualityExtractTasks;
  std::recursive_mutex m_qualityTaskMutex;

  // Recognizer thread: frame scheduling, pool growth and the result deliveries.
 public:
  bool isNeedToDropThisFrame(uint64_t cameraId, const FR_VideoFrameInfo& info,
                             const FR_VideoFrameAllocatorStatus& status);
  void CalculateMaxProcessingFaces();
  void SetAvialableFacesPerCam();
  void SetDurationByAvailableFaces(uint64_t cameraId);
  void ResetDropCountHistory();
  bool IsMostDropCountCamera(uint64_t cameraId);
  // One tracked frame's faces: its camera's face-count ring and the throughput period. Takes
  // m_cameraMapMutex.
  void RecordFaceCount(uint64_t cameraId, uint32_t faces);
  int32_t GetMaxQueueSize() const { return 1000; }
  bool isOverHeavyEnqueueTime();
  static float GetFaceSize(const FR_Rectangle* box, const FR_FaceLandmark* landmarks);
  // The pass's total frame rate and the pool the cameras' accepted delay needs.
  void UpdateFramePool(uint32_t totalFps);
  // The handler's plain and advanced request bits on the detection (trackRoad false) or the
  // tracking road: with occlusion records, age, gender, pose or masked identity make the
  // extraction mask-aware (the advanced one only on the tracking road).
  static void ApplyMaskAwareRule(bool trackRoad, bool hasOcclusions, int32_t* options,
                                 int32_t* advancedOptions);

 private:
  struct PassState;
  void RunPass(PassState* pass);
  void RetireCameras(const std::vector<uint64_t>& released);
  bool HasPendingTasks(uint64_t cameraId);
  // false: the detector or tracker refused the frame (the pass's camera walk ends).
  bool FeedCamera(uint64_t cameraId, OrviCameraCapturerAdapter* adapter, PassState* pass);
  bool HandleSeiFrame(uint64_t cameraId, const std::shared_ptr<OrviVideoSample>& sample,
                      const std::shared_ptr<OrviDetectTask>& task);
  bool EnqueueDetectTask(uint64_t cameraId, int32_t cameraType, HVF::Frame* frame,
                         const std::shared_ptr<OrviDetectTask>& task, PassState* pass);
  void DeliverDetection(const std::shared_ptr<OrviDetectTask>& task,
                        const std::vector<HVF::HVFFeatureVector>& features, bool trackRoad);
  void DeliverExtraction(const std::shared_ptr<OrviExtractTask>& task);
  void RaiseEngineError(int32_t slot, int32_t code);

  CameraFrameScheduler m_scheduler;
  float m_lastTotalFps = 0;
  std::atomic<uint32_t> m_passCount{0};
};

// A slot with a dispatcher hands the event to its thread; without one the event runs here.
template <class Dispatch, class Inline>
int32_t OrviCameraRecognizer::RaiseEvent(int32_t slot, Dispatch dispatch, Inline handle) {
  return RouteEvent(DispatcherMutex(slot), m_dispatchers[slot], dispatch, handle);
}

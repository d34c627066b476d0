// The image face recognizer (type id 27 of the object factory): detects faces in still images
// and extracts their features, attributes and pose through libondra's workers, keeps the results
// per image and face, compares features and turns comparison confidences into similarities.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EngineCallbackGate.h"
#include "HVOndra.h"
#include "HVOndraLib.h"
#include "NVCUDALib.h"
#include "OndraHelper.h"
#include "OndraTrackers.h"
#include "OndraUtils.h"
#include "OrviFaceFeatureHelper.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/IOrviRecognizer.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "RecognizerEventHandler.h"
#include "RefCountedObject.h"
#include "hv_utility/thread/hv_event.h"

// Answers blocking recognition requests with the work of asynchronous engine workers. A request
// holds m_apiMutex, wraps its images as video frames and queues them; the tasks wait in maps keyed
// by the engine frame, so that a callback on a worker thread can find its task again. Results go
// through a dispatcher slot, or are handled inline when the slot is empty, and gather in pending
// lists while the request waits, separately for detection and for extraction. The getters then
// address faces by image index and face index, so a request has to come before them.
class RecognizerEventDispatcher;
// A forward declaration is enough because the trackers are held by shared_ptr, which takes its
// deleter when the object is created and so allows an incomplete type here.
class FaceMotionTracker2;

// Each worker reports to its own callback base, and this object is handed over as a raw pointer
// cast to that base. The workers therefore do not keep the recognizer alive: it must outlive them,
// which the order of the members below supports. Because results arrive on worker threads, state
// shared with the callbacks needs its own locks and cannot rely on m_apiMutex, which a waiting
// request holds.
class OrviRecognizer2
    : public BaseObject::RefCountedObject<IOrviRecognizer, IOrviRecognizerEx, IOrviStabilizer,
                                          IOrviRecognizerPrivate>,
      public HVF::FaceDetectorCallback,
      public OndraHelper::HVFFaceIdAttrExtractorCallback,
      public OndraHelper::HVFFacePoseExtractorCallback,
      public OndraHelper::HVFFaceAttrExtractorCallback,
      public OndraHelper::HVFFaceTrackerCallback,
      public OndraHelper::HVFFaceMaskOcclusionExtractorCallback,
      public OndraHelper::HVFFaceMaskIdAttrExtractorCallback,
      public OndraHelper::HVFFaceMaskPoseExtractorCallback,
      public OndraHelper::HVFFaceMaskAttrExtractorCallback,
      public RecognizerEventHandler {
 public:
  // One detected face. flags: 0x1 mask-occlusion bits valid, 0x2 face info valid, 0x4 landmarks
  // valid.
  struct FaceInfo {
    FaceInfo();
    uint32_t flags;
    FR_FaceInfo info;
    FR_FaceLandmark landmark;
  };
  // One face of an extraction. flags: 0x8 feature, 0x100 masked-face feature (in a combined
  // feature), 0x10 emotion, 0x20 age, 0x40 gender, 0x80 pose.
  struct FaceAttributeInfo {
    FaceAttributeInfo();
    uint32_t flags;
    FR_FaceFeature feature;
    FR_FaceAttribute attribute;
  };
  using FaceInfoList = std::shared_ptr<std::vector<FaceInfo>>;
  using FaceAttributeInfoList = std::shared_ptr<std::vector<FaceAttributeInfo>>;
  using VideoFrameList = std::vector<BaseObject::scoped_refptr<IOrviVideoFrame>>;

  // Bits of m_features: the engine objects in place.
  enum FeatureBits : uint32_t {
    // These values match the flag bits of the results where they overlap: 0x8 feature, 0x10 to
    // 0x40 attributes, 0x80 pose, 0x100 masked-face feature. They do not match EngineObjectBits,
    // where pose is 0x10, so the two sets must not be mixed.
    kFeatureMaskOcclusion = 0x1,
    kFeatureDetection = 0x6,
    kFeatureIdentity = 0x8,
    // A mask of three bits, 0x10, 0x20 and 0x40. Test it for any bit and not for equality: after
    // the anti-spoofing mode adds kFeatureAgeGenderEmotion alone, m_features & 0x70 is 0x10 and
    // not 0x70.
    kFeatureAttributes = 0x70,
    kFeatureAgeGenderEmotion = 0x10,
    kFeaturePose = 0x80,
    kFeatureMaskIdentity = 0x100,
  };
  // Bits of m_initOption.
  enum InitOptionBits : int32_t {
    kInitNoFeatures = 0x2,
    kInitLandmarkDetector = 0x4,
    kInitPose = 0x8,
    kInitAttributes = 0x10,
    // A bit of its own and not just the absence of kInitAttributes, so leaving both clear remains
    // a third, distinct state.
    kInitNoAttributes = 0x20,
    // The anti-spoofing mode passes 0x68, which is this bit, kInitNoAttributes and kInitPose: 0x40
    // + 0x20 + 0x8.
    kInitNoMaskedPoseAttributes = 0x40,
  };

  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviRecognizer** out);
  // Ids 0, 1, 2, 100 and 101.
  bool QueryInterface(const uint32_t& id, void** out) override;
  using RefCountedObject::AddRef;
  using RefCountedObject::Release;

  // IOrviRecognizer.
  int32_t Initialize(const FR_RecognizerConfig* config) override;
  int32_t Finalize() override;
  int32_t GetFeatureScheme(FR_FaceFeatureScheme* scheme) override;
  // The value is untyped, so the key alone decides how the pointer is read. The compiler cannot
  // catch a caller that passes the wrong type.
  int32_t SetProperty(const char* key, void* value, void* reserved) override;
  int32_t GetProperty(const char* key, void* value, void* input) override;
  int32_t GetExtractionOption(int32_t option, uint32_t* value) override;
  int32_t SetExtractionOption(int32_t option, uint32_t value) override;
  // faceCounts is an array that runs parallel to images, so the caller provides room for
  // imageCount entries.
  int32_t ExtractFace(const FR_ExtractConfig* config, const FR_Image* images, uint32_t imageCount,
                      uint32_t* faceCounts) override;
  // Takes no image: it reads what an earlier request left in the object, and both indices refer to
  // that request.
  int32_t GetFaceInfo(uint32_t imageIndex, uint32_t faceIndex, FR_FaceInfo* info) override;
  int32_t GetFaceLandmark(uint32_t imageIndex, uint32_t faceIndex,
                          FR_FaceLandmark* landmark) override;
  int32_t GetFaceAttribute(uint32_t imageIndex, uint32_t faceIndex,
                           FR_FaceAttribute* attribute) override;
  int32_t GetFaceFeature(uint32_t imageIndex, uint32_t faceIndex, FR_FaceFeature* feature) override;
  // Gives a raw confidence and not a similarity; ConvertConfidenceToSimilarity is the separate
  // step that maps it through the curve of the feature model.
  int32_t CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                             float* confidence) override;

  // IOrviStabilizer.
  int32_t GetStabilizedFaceAttribute(uint32_t imageIndex, uint32_t faceIndex, uint32_t option,
                                     FR_FaceAttribute* attribute) override;
  int32_t GetStabilizedFaceFeature(uint32_t imageIndex, uint32_t faceIndex,
                                   FR_FaceFeature* feature) override;
  int32_t GetMotionTrackId(uint32_t imageIndex, uint32_t faceIndex, uint32_t* trackId) override;

  // IOrviRecognizerEx.
  int32_t DetectFace(const FR_DetectConfig* config, const FR_Image* image,
                     uint32_t* faceCount) override;
  // The caller supplies the faces here, so this form has no face count to return. One faceCount
  // serves both arrays: infos[i] and landmarks[i] describe the same face.
  int32_t ExtractFace(const FR_ExtractConfig* config, const FR_Image* image,
                      const FR_FaceInfo* infos, const FR_FaceLandmark* landmarks,
                      uint32_t faceCount) override;

  // IOrviRecognizerPrivate.
  int32_t InitializeFor2DASMode(const FR_RecognizerConfig* config) override;
  // Takes away just the extractors that CheckCapabilitiesFor2DASMode recorded as added; the
  // engine, the detector and the id extractor stay, so it does not replace Finalize.
  int32_t FinalizeFor2DASMode() override;
  // More than a query: in anti-spoofing mode it creates the pose and attribute extractors that are
  // absent. It needs an initialized recognizer and returns FR_NOT_INIT without one.
  int32_t CheckCapabilitiesFor2DASMode() override;
  // The caller owns the pixel buffer and must know the needed size beforehand, since no size is
  // passed.
  int32_t GetAlignedFace(uint32_t imageIndex, uint32_t faceIndex, uint8_t* pixels) override;

  // Engine callbacks, on the engine's worker threads.
  bool OnFaceDetectionFinish(HVF::Frame* frame, const HVF::FaceBox* boxes, uint32_t count) override;
  // The error callbacks carry no frame, so they cannot look up a single entry in the task maps,
  // which are keyed by frame. An error therefore cannot be tied to one image from its arguments.
  bool OnFaceDetectionError() override;
  bool OnFaceIdAttrExtractionError() override;
  bool OnFaceIdAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                    uint32_t count) override;
  bool OnFacePoseExtractionError() override;
  bool OnFacePoseExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                  uint32_t count) override;
  bool OnFaceAttrExtractionError() override;
  bool OnFaceAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                  uint32_t count) override;
  // The tracker delivers boxes and attributes together, with one count for both arrays. That is
  // why OnEventTrackFinish takes a detect task and an extract task at once.
  bool OnTrackFinish(HVF::Frame* frame, const HVF::FaceBox* boxes,
                     const HVF::HVFFaceAttr* attributes, uint32_t count) override;
  bool OnTrackError() override;
  bool OnFaceMaskOcclusionExtractionError() override;
  bool OnFaceMaskOcclusionExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                           uint32_t count) override;
  bool OnFaceMaskIdAttrExtractionError() override;
  bool OnFaceMaskIdAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                        uint32_t count) override;
  bool OnFaceMaskPoseExtractionError() override;
  bool OnFaceMaskPoseExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                      uint32_t count) override;
  bool OnFaceMaskAttrExtractionError() override;
  bool OnFaceMaskAttrExtractionFinish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes,
                                      uint32_t count) override;

  // RecognizerEventHandler: engine results, handled inline with context id 0.
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<RecognizerDetectTask>& task) override;
  // Like the engine's error callbacks, the error events name no task; the code is all that they
  // pass on.
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override;
  void OnEventExtractionFinish(uint64_t ctx_id,
                               const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventTrackFinish(uint64_t ctx_id, const std::shared_ptr<RecognizerDetectTask>& detect_task,
                          const std::shared_ptr<RecognizerExtractTask>& extract_task) override;
  void OnEventTrackError(uint64_t ctx_id, int32_t code) override;
  void OnEventIdExtractionFinish(uint64_t ctx_id,
                                 const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventIdExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventPoseExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventPoseExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventAttrExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventAttrExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskIdExtractionFinish(uint64_t ctx_id,
                                     const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventMaskIdExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskPoseExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventMaskPoseExtractionError(uint64_t ctx_id, int32_t code) override;
  void OnEventMaskAttrExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<RecognizerExtractTask>& task) override;
  void OnEventMaskAttrExtractionError(uint64_t ctx_id, int32_t code) override;

  // Outside the interfaces.
  int32_t GetPerformanceStatus(FR_PerformanceStatus* status);
  void ResetTracking();
  // Static, so it depends on the pixel format alone and can be called before the engine exists.
  static int32_t ToFrameFormat(int32_t pixelFormat);
  int32_t ConvertConfidenceToSimilarity(float confidence, float* similarity);
  int32_t ReloadSimilaryInfo();

  // Engine set-up, with m_apiMutex held.
  int32_t InitializeInferenceEngine(const FR_RecognizerConfig* config, int32_t initOption);
  int32_t InitializeInferenceEngine(const FR_RecognizerConfig* config, int32_t preferenceGroup,
                                    int32_t initOption);
  int32_t UpdateInferenceEngineChanges(uint32_t frameCount);
  void FinalizeInferenceEngine();
  int32_t GetDetectorEngineSupport(int32_t group) const;
  int32_t GetExtractorEngineSupport(int32_t group) const;
  int32_t GetDetectorDeviceSupport(int32_t group, bool* hddl) const;
  int32_t GetExtractorDeviceSupport(int32_t group, bool* hddl) const;
  // The same question for callers that have no use for the hddl answer.
  int32_t GetExtractorDeviceSupport(int32_t group) const;

  // Event dispatch; the slots stay empty until a dispatcher is started.
  int32_t InitializeDispatcher();
  void FinalizeDispatcher();

 protected:
  // Constructor and destructor are protected, so outside code can neither put a recognizer on the
  // stack nor delete it. Its lifetime runs from CreateInstance to the last Release.
  OrviRecognizer2();
  ~OrviRecognizer2() override;

 private:
  // The factory template needs this friendship to reach the protected constructor.
  template <class Object, class Interface, class... Args>
  friend bool BaseObject::CreateRefCounted(Interface** out, Args&&... args);

  // Both Initialize forms share this; `initOption` is added to m_initOption for the attempt.
  int32_t InitializeLocked(const FR_RecognizerConfig* config, int32_t extraInitOption);
  int32_t FillEngineInfo(FR_RecognizerEngineInfo* info);
  int32_t SetFaceWidthRatio(void* value, bool minimum);
  int32_t GetHardwareFlag(const char* key, void* value);

  // Requests (with m_apiMutex held) and their cores.
  int32_t CreateVideoFrames(const FR_Image* images, uint32_t count,
                            std::vector<BaseObject::scoped_refptr<IOrviVideoFrame>>* frames);
  // Works on a list of frames even though DetectFace takes one image, so single and multiple
  // images can share the same core. Frames are held by reference count in the list, which keeps
  // them alive while the caller's list exists.
  int32_t DetectFaceCore(const FR_DetectConfig* config, const VideoFrameList& frames,
                         FR_PerformanceStatus* status, std::vector<FaceInfoList>* detections);
  int32_t DetectAndExtractFace(const FR_ExtractConfig* config, const VideoFrameList& frames,
                               FR_PerformanceStatus* status, std::vector<FaceInfoList>* detections,
                               std::vector<FaceAttributeInfoList>* extractions);
  // Here the detections are an input, unlike in DetectAndExtractFace, where they are filled along
  // with the extractions.
  int32_t ExtractFaceCore(const FR_ExtractConfig* config, const VideoFrameList& frames,
                          FR_PerformanceStatus* status, const std::vector<FaceInfoList>& detections,
                          std::vector<FaceAttributeInfoList>* extractions);
  int32_t TrackAndExtractFace(const FR_ExtractConfig* config, uint64_t channelBase,
                              const VideoFrameList& frames, FR_PerformanceStatus* status,
                              std::vector<FaceInfoList>* detections,
                              std::vector<FaceAttributeInfoList>* extractions);
  void ResetDetectionSide(size_t slots);
  void ResetExtractionSide(size_t slots);
  // withExtraction and the two option sets travel with the queued work, because the follow-up is
  // decided later by HandleFaceExtractionIfNeed, which sees just the detect task and not the
  // request.
  void QueueDetections(const VideoFrameList& frames, int32_t featureOptions, int32_t targetOptions,
                       bool withExtraction);
  // With the default m_requestWaitMs of 300000 a wait is bounded at five minutes. The limit counts
  // per side, so a request that waits for detections and then for extractions can take up to ten
  // minutes.
  int32_t WaitForDetections(FR_PerformanceStatus* status, std::vector<FaceInfoList>* detections);
  int32_t WaitForExtractions(FR_PerformanceStatus* status,
                             std::vector<FaceAttributeInfoList>* extractions);
  void UpdateMotionTrackIds(uint32_t imageCount);
  void StorePerformanceStatus(FR_PerformanceStatus* status, uint64_t elapsedMs);
  uint32_t ToFeatureTaskOptions(uint32_t requestBits) const;
  int32_t HandleFaceDetection(uint64_t channelId, uint32_t imageIndex, uint32_t frameCount,
                              int32_t featureOptions, int32_t targetOptions, bool withExtraction,
                              IOrviVideoFrame* frame);
  int32_t HandleFaceMaskDetection(const std::shared_ptr<RecognizerDetectTask>& task);
  int32_t HandleFaceExtractionIfNeed(const std::shared_ptr<RecognizerDetectTask>& task);
  int32_t HandleFaceExtraction(const std::shared_ptr<RecognizerExtractTask>& task);
  int32_t HandleExtraFeatureLandmarks(const FR_Image* images, uint32_t count,
                                      const std::vector<FaceInfoList>& detections);
  // Ends a request so that nothing of its images is handled once it returns: see the definition.
  void SettleRequest(uint32_t failedObjects);
  // Bits of the engine objects a request can release.
  enum EngineObjectBits : uint32_t {
    // Bits for releasing objects, separate from FeatureBits. For example 0x80 is the masked pose
    // extractor here but kFeaturePose there, so passing a feature mask to ReleaseEngineObjects
    // would pick the wrong objects.
    kObjectDetector = 0x1,
    kObjectTracker = 0x2,
    kObjectMaskOcclusion = 0x4,
    kObjectId = 0x8,
    kObjectPose = 0x10,
    kObjectAttr = 0x20,
    kObjectMaskId = 0x40,
    kObjectMaskPose = 0x80,
    kObjectMaskAttr = 0x100,
    // 0x1 | 0x4 = 0x5. The tracker's 0x2 is left out on purpose of the value: it belongs to
    // neither the detection nor the extraction group and has to be named separately.
    kDetectionObjects = kObjectDetector | kObjectMaskOcclusion,
    // The six extractor bits from 0x8 to 0x100, together 0x1F8.
    kExtractionObjects = kObjectId | kObjectPose | kObjectAttr | kObjectMaskId | kObjectMaskPose |
                         kObjectMaskAttr,
    // 0x5 | 0x2 | 0x1F8 = 0x1FF. A new engine object needs its bit in one of the groups or here,
    // or a release of everything would pass it by.
    kAllObjects = kDetectionObjects | kObjectTracker | kExtractionObjects,
  };
  // Takes the objects out under the lock the callbacks queue work under, then destroys them.
  void ReleaseEngineObjects(uint32_t objects);
  // Empties every task map; answers the objects whose map still held work.
  uint32_t DropPendingTasks();
  // One extractor step of a frame: queue the selected faces, or complete the part at once.
  struct PartStep;
  // Declared early because HandleDispatch below takes a reference to it before the full definition
  // further down.
  struct DispatcherSlot;
  // One routine serves the different extractors; what differs between them comes in through the
  // PartStep, so the steps need not be repeated for id, pose and attributes with their masked
  // forms.
  int32_t HandleFacePartExtraction(const PartStep& step,
                                   const std::shared_ptr<RecognizerExtractTask>& task);

  // Engine results: event operations (inline, context id 0) and what they build.
  int32_t HandleDetectionFinish(const std::shared_ptr<RecognizerDetectTask>& task);
  int32_t HandleExtractionFinish(const std::shared_ptr<RecognizerExtractTask>& task);
  int32_t HandleDetectionResult(const std::shared_ptr<RecognizerDetectTask>& task);
  // The order follows the extractor bits of EngineObjectBits: 0x8 shifted left by the enumerator's
  // value gives the matching bit, as kMaskId = 3 gives 0x40. Keep both lists in step when adding a
  // part.
  enum class Part { kId, kPose, kAttr, kMaskId, kMaskPose, kMaskAttr };
  static const PartStep& GetPartStep(Part part);
  // The extractor of a part; read with m_extractStateMutex held.
  OndraHelper::HVFAsyncFaceAttrWorker* PartWorker(Part part) const;
  // Returns indices and not faces, so a worker can be given a subset while its answers still map
  // back. If faces 0 and 2 of three are selected, the second answer belongs to face 2.
  std::vector<size_t> SelectPartFaces(Part part, const RecognizerExtractTask& task) const;
  void StorePartResult(const PartStep& step, RecognizerExtractTask* task,
                       const HVF::HVFFaceAttr* attrs, uint32_t count);
  // The common path of the finish callbacks: the part replaces the callback's type, and the frame
  // is the key under which the task was stored.
  bool OnPartExtractionFinish(Part part, HVF::Frame* frame, const HVF::HVFFaceAttr* attrs,
                              uint32_t count);
  // With a dispatcher in the slot the event is queued there (0, or -2 when it was refused);
  // otherwise it is handled at once on this thread.
  int32_t HandleDispatch(DispatcherSlot& slot,
                         const std::function<bool(RecognizerEventDispatcher&)>& dispatch,
                         const std::function<void()>& inlineEvent);
  // The image index says which slot of the pending list receives the faces, so images may finish
  // in a different order from that in which they were queued.
  int32_t UpdateDetectionResult(uint32_t imageIndex, uint64_t costMs, const FaceInfoList& faces);
  int32_t UpdateExtractionResult(uint32_t imageIndex, uint64_t costMs,
                                 const FaceAttributeInfoList& faces);
  // The form for callers that have no cost to report.
  int32_t UpdateExtractionResult(uint32_t imageIndex, const FaceAttributeInfoList& faces);
  // Receives the image size as well as the frame size because the engine sees the frame while
  // callers think in image pixels. The box is a reference and is required; contour and occlusion
  // are pointers and correspond to the optional flags 0x4 and 0x1 of FaceInfo.
  static int32_t ToDetectResult(const HVF::FaceBox& box, const HVF::HVFFace84pt* contour,
                                const HVF::FaceMaskOcclusion* occlusion, uint32_t imageWidth,
                                uint32_t imageHeight, uint32_t frameWidth, uint32_t frameHeight,
                                FaceInfo* out);
  // The overloads that build a feature are members with access to the recognizer's state, while
  // those for attributes and pose are static and depend on their arguments alone. The two pointers
  // allow a plain and a masked-face feature to go into one result.
  int32_t ToExtractResult(const HVF::HVFFeatureVector* feature,
                          const HVF::HVFFeatureVector* maskFeature, uint32_t options,
                          FaceAttributeInfo* out);
  static int32_t ToExtractResult(const HVF::FaceAgeGenderEmotion& attr, uint32_t options,
                                 FaceAttributeInfo* out);
  int32_t ToExtractResult(const HVF::HVFFeatureVector& feature, uint32_t options,
                          FaceAttributeInfo* out);
  static int32_t ToExtractResult(const HVF::HVFPose& pose, uint32_t options,
                                 FaceAttributeInfo* out);

  class EngineAttempt;
  friend class EngineAttempt;
  // Tests read and drop engine objects that no property shows.
  friend class OrviRecognizer2TestAccess;
  friend class OrviRecognizer2RequestsTestAccess;
  friend class OrviRecognizer2FailureTestAccess;
  friend class OrviRecognizer2BenchAccess;

  // Indices into m_hardwareFlags.
  enum HardwareFlag {
    kHardwareNvGpu,
    kHardwareVpu,
    kHardwareMtkNp3,
    kHardwareMtkNp6,
    kHardwareSnpe,
    kHardwareNxp,
    kHardwareSnpeDsp,
    // Not a flag but the length of m_hardwareFlags, currently 7. New flags go before it, so that
    // the array grows with them.
    kHardwareFlagCount
  };

  // The key is the frame's address, not its content, and it does not own the frame. An entry has
  // to be removed when its work ends, since a later frame at the same address would otherwise meet
  // the old task.
  template <class Task>
  using TaskMap = std::map<HVF::Frame*, std::shared_ptr<Task>>;
  // Keeps a map and its lock together, but nothing enforces the lock: whoever touches tasks must
  // hold mutex first. The mutex is recursive, so a thread that already holds it may enter again,
  // and it makes the struct impossible to copy.
  template <class Task>
  struct LockedTaskMap {
    std::recursive_mutex mutex;
    TaskMap<Task> tasks;
  };
  // Each slot has its own lock, so using or stopping one dispatcher does not block events of the
  // others.
  struct DispatcherSlot {
    std::recursive_mutex mutex;
    std::shared_ptr<RecognizerEventDispatcher> dispatcher;
  };

  std::recursive_mutex m_performanceMutex;
  // Recursive, so a public method that holds it can call another one that takes it too.
  // InitializeLocked relies on its caller for the lock, as InitializeFor2DASMode shows.
  std::recursive_mutex m_apiMutex;
  std::string m_appBundlePath;
  std::string m_appDataPath;
  std::string m_appCachePath;
  FR_RecognizerConfig m_config{};
  int32_t m_frameMemoryKind = 0;
  uint32_t m_maxFramesInFlight = 8;
  uint32_t m_extractionOption2 = 0;
  uint32_t m_extractionOption6 = 1000;
  std::string m_modelDir;
  std::string m_cacheDataDir;
  // Declared before m_spEngine because members are destroyed in reverse order: this object's hold
  // on the engine is dropped before its hold on the library.
  std::shared_ptr<HVOndraLib> m_spEngineLib;
  std::shared_ptr<HVOndra> m_spEngine;
  // Engine callbacks in progress; declared before the engine objects, which call through it.
  EngineCallbackGate m_callbackGate;
  // The task maps and the mutexes come before the worker objects, so on destruction they are still
  // there while the workers go down.
  LockedTaskMap<RecognizerDetectTask> m_detectTasks;
  std::recursive_mutex m_detectResultsMutex;
  // Kept apart from m_detectResults and under a mutex of its own, as the workers deliver while the
  // request holds m_apiMutex.
  std::vector<FaceInfoList> m_pendingDetectResults;
  hv_utility::thread::HVEvent m_detectionDoneEvent{true, false};
  uint64_t m_detectionCostMs = 0;
  // Atomic, so a status set on a worker thread can be read by the waiting request without taking
  // the results mutex.
  std::atomic<int32_t> m_detectionStatus{0};
  LockedTaskMap<RecognizerExtractTask> m_extractTasks;
  LockedTaskMap<RecognizerExtractTask> m_idExtractTasks;
  LockedTaskMap<RecognizerExtractTask> m_poseExtractTasks;
  LockedTaskMap<RecognizerExtractTask> m_attrExtractTasks;
  LockedTaskMap<RecognizerDetectTask> m_maskOcclusionTasks;
  LockedTaskMap<RecognizerExtractTask> m_maskIdExtractTasks;
  LockedTaskMap<RecognizerExtractTask> m_maskPoseExtractTasks;
  LockedTaskMap<RecognizerExtractTask> m_maskAttrExtractTasks;
  // Guards the progress of every extract task, and the engine objects the callbacks queue work
  // at: those are read and released only under it.
  std::recursive_mutex m_extractStateMutex;
  std::recursive_mutex m_extractResultsMutex;
  std::vector<FaceAttributeInfoList> m_pendingExtractResults;
  hv_utility::thread::HVEvent m_extractionDoneEvent{true, false};
  uint64_t m_extractionCostMs = 0;
  std::atomic<int32_t> m_extractionStatus{0};
  // A null pointer in this group means that the object was not created;
  // CheckCapabilitiesFor2DASMode relies on that to tell what is absent. As these are declared
  // after the engine, the callback gate and the maps, they are destroyed before them.
  std::shared_ptr<OndraHelper::HVFAsyncFaceDetector> m_spFaceDetector;
  std::shared_ptr<OndraHelper::HVFAsyncFaceIdAttrExtractor> m_spFaceIdExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFacePoseExtractor> m_spFacePoseExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskPoseExtractor> m_spFaceMaskPoseExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceAttrExtractor> m_spFaceAttrExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskAttrExtractor> m_spFaceMaskAttrExtractor;
  std::shared_ptr<OndraHelper::HVFFaceTracker> m_spFaceTracker;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskOcclusionExtractor> m_spFaceMaskOcclusionExtractor;
  std::shared_ptr<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor> m_spFaceMaskIdExtractor;
  std::vector<std::shared_ptr<FaceMotionTracker2>> m_motionTrackers;
  std::vector<std::vector<uint32_t>> m_motionTrackIds;
  // Taken from the steady clock, so time differences stay correct when the system time is changed.
  std::chrono::steady_clock::time_point m_trackTimeOrigin{};
  HVF::HVFDetectorConfig m_appliedDetectorConfig{};
  HVF::HVFDetectorConfig m_detectorConfig{};
  HVF::HVFFaceAttrConfig m_idExtractorConfig{};
  HVF::HVFFaceAttrConfig m_attrExtractorConfig{};
  // Must be filled in even when no pose extractor is created: the anti-spoofing mode copies its
  // HVFConfig part onto the masked pose and both attribute configs to choose where those run.
  HVF::HVFFaceAttrConfig m_poseExtractorConfig{};
  HVF::HVFFaceAttrConfig m_maskPoseExtractorConfig{};
  HVF::HVFFaceAttrConfig m_maskOcclusionExtractorConfig{};
  HVF::HVFFaceAttrConfig m_maskIdExtractorConfig{};
  HVF::HVFFaceAttrConfig m_maskAttrExtractorConfig{};
  std::vector<FR_FaceFeatureScheme> m_featureSchemes;
  int32_t m_featureType = 0;
  // With the value 2 the anti-spoofing mode also requires the masked id extractor and considers
  // the masked pose and attribute extractors.
  int32_t m_featureSubType = 0;
  int32_t m_recognizerMode = 0;
  uint32_t m_stabilizerOption = 0;
  uint32_t m_motionTrackingOption = 0;
  // Has to agree with the extractor pointers: code that adds or removes an extractor updates its
  // bit here too, as the anti-spoofing mode does for 0x80 and 0x10.
  uint32_t m_features = 0;
  int32_t m_detectionEngineOverride = -1;
  int32_t m_extractionEngineOverride = -1;
  int32_t m_initOption = 0;
  bool m_hasMaskIdExtractor = false;
  bool m_hasMaskPoseExtractor = false;
  bool m_hasMaskAttrExtractor = false;
  // When set, FinalizeFor2DASMode leaves the masked pose and attribute extractors in place.
  bool m_maskFeaturesEnabled = false;
  bool m_profiling = false;
  FR_PerformanceStatus* m_pPerformanceStatus = nullptr;
  // Has to be set before InitializeFor2DASMode, which reads it to choose the extra options;
  // CheckCapabilitiesFor2DASMode reads it again before adding extractors.
  bool m_antiSpoofingMode = false;
  bool m_antiSpoofingWithoutScreenMode = false;
  bool m_fastDetection = false;
  bool m_hardwareFlags[kHardwareFlagCount] = {};
  // The subset of m_features that the anti-spoofing mode added itself. It keeps
  // FinalizeFor2DASMode from removing extractors that normal initialization created.
  uint32_t m_antiSpoofingFeatures = 0;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> m_frameAllocator;
  DispatcherSlot m_spDetectDispatcher;
  DispatcherSlot m_spExtractDispatcher;
  DispatcherSlot m_spIdExtractDispatcher;
  DispatcherSlot m_spAttrExtractDispatcher;
  DispatcherSlot m_spPoseExtractDispatcher;
  DispatcherSlot m_spMaskIdExtractDispatcher;
  DispatcherSlot m_spMaskPoseExtractDispatcher;
  DispatcherSlot m_spMaskAttrExtractDispatcher;
  std::shared_ptr<HVOndra> m_spLandmarkEngine;
  std::vector<FaceInfoList> m_detectResults;
  std::vector<FaceAttributeInfoList> m_extractResults;
  // The confidence-to-similarity curve of the feature model, read on first use and kept.
  std::vector<float> m_similarityValues;
  std::vector<float> m_distanceThresholds;
  // How long a request waits for each side (detection, extraction) of the engine.
  int32_t m_requestWaitMs = 300000;
};

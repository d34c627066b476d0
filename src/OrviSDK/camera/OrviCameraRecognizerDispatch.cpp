// The camera recognizer's event dispatchers and the deliveries of their results to the
// caller's handler. The dispatchers: made on the recognizer thread after the engine
// set-up, one pool per kind of event, and released before the engine.
#include <algorithm>
#include <new>

#include "OndraUtils.h"
#include "OrviCameraRecognizer.h"
#include "OrviDetectTask.h"
#include "OrviExtractTask.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Where each property-driven slot reads its worker count (index into the counts).
struct CameraDispatchPlan {
  int32_t slot;
  int32_t countIndex;  // -1: sized by a renderer list
};

constexpr int32_t kCameraRendererSized = -1;

}  // namespace

// Failure has two forms, and the caller must test both: a null pointer when the dispatcher cannot
// be allocated, and a negative code that the constructor may leave in result.
std::shared_ptr<AsyncCameraRecognizerEventDispatcher> OrviCameraRecognizer::MakeDispatcher(
    int32_t workers, AsyncCameraRecognizerEventHandler* handler, int32_t* result) {
  return std::shared_ptr<AsyncCameraRecognizerEventDispatcher>(
      new (std::nothrow) AsyncCameraRecognizerEventDispatcher(workers, handler, result));
}

// Slots after the image slot move down by one, which makes the face-image slot share its lock as
// long as it directly follows the image slot. If the image slot were 9, slots 9 and 10 would both
// use lock 9, and slot 11 would use lock 10. Reordering the slots changes which ones share.
std::recursive_mutex& OrviCameraRecognizer::DispatcherMutex(int32_t slot) {
  // The image and face-image slots share one lock.
  return m_dispatcherMutexes[slot <= kImageExtractSlot ? slot : slot - 1];
}

void OrviCameraRecognizer::StoreDispatcher(
    int32_t slot, std::shared_ptr<AsyncCameraRecognizerEventDispatcher> dispatcher) {
  std::lock_guard<std::recursive_mutex> lock(DispatcherMutex(slot));
  m_dispatchers[slot] = std::move(dispatcher);
}

// Builds the pools into a local array and stores them after the whole plan has succeeded, so a
// failure halfway leaves m_dispatchers as it was.
int32_t OrviCameraRecognizer::InitializeDispatcher() {
  static constexpr CameraDispatchPlan kPlan[] = {
      {kDetectSlot, 0},
      {kExtractSlot, 1},
      {kIdExtractSlot, 2},
      {kPoseExtractSlot, 3},
      {kAttrExtractSlot, 4},
      {kMaskCheckSlot, 5},
      {kMaskExtractSlot, 6},
      {kMaskIdExtractSlot, 7},
      {kOcclusionExtractSlot, 8},
      {kImageExtractSlot, kCameraRendererSized},
      {kFaceImageExtractSlot, kCameraRendererSized},
      {kQualityCheckSlot, kCameraRendererSized},
      {kQualityVerifierSlot, 10},
      {kMaskPoseExtractSlot, 9},
      // The masked-face attribute pool is sized like the plain attribute pool.
      {kMaskAttrExtractSlot, 4},
  };
  std::array<std::shared_ptr<AsyncCameraRecognizerEventDispatcher>, kDispatcherSlotCount> made;
  for (const CameraDispatchPlan& plan : kPlan) {
    int32_t workers = 0;
    if (plan.countIndex != kCameraRendererSized) {
      workers = m_dispatcherThreadCounts[plan.countIndex];
      // A count of zero or less switches this kind of event off: its entry in made stays null. The
      // renderer-sized slots do not pass through this test.
      if (workers <= 0) continue;
    } else if (plan.slot == kImageExtractSlot) {
      workers = static_cast<int32_t>(m_imageExtractRenderers.size());
    } else if (plan.slot == kFaceImageExtractSlot) {
      workers = static_cast<int32_t>(m_faceImageExtractRenderers.size());
    } else {
      // Quality checks keep one worker even when the renderer list is empty: 0 renderers give 1
      // worker, 3 give 3.
      workers = std::max<int32_t>(static_cast<int32_t>(m_qualityCheckRenderers.size()), 1);
    }
    int32_t result = FR_OK;
    made[plan.slot] = m_makeDispatcher(workers, this, &result);
    // Returning releases what was made so far: their workers are stopped and joined.
    if (!made[plan.slot]) return FR_OUT_OF_MEMORY;
    if (result < 0) return result;
  }
  // Runs over the full slot range, not the plan, so a slot that was skipped above is set to null
  // and does not keep an earlier dispatcher.
  for (int32_t slot = 0; slot < kDispatcherSlotCount; ++slot) {
    StoreDispatcher(slot, std::move(made[slot]));
  }
  return FR_OK;
}

void OrviCameraRecognizer::FinalizeDispatcher() {
  // Fixed release order, kept separate from the creation order in InitializeDispatcher. A slot
  // added to the plan there needs an entry here too, or its dispatcher would outlive this call.
  // Resetting a slot that was left empty does nothing.
  static constexpr int32_t kOrder[] = {
      kQualityCheckSlot,     kQualityVerifierSlot, kImageExtractSlot,   kFaceImageExtractSlot,
      kOcclusionExtractSlot, kMaskIdExtractSlot,   kMaskExtractSlot,    kMaskCheckSlot,
      kAttrExtractSlot,      kPoseExtractSlot,     kIdExtractSlot,      kExtractSlot,
      kDetectSlot,           kMaskPoseExtractSlot, kMaskAttrExtractSlot};
  for (const int32_t slot : kOrder) {
    // The workers are joined under the slot's lock, so no event slips in meanwhile.
    std::lock_guard<std::recursive_mutex> lock(DispatcherMutex(slot));
    m_dispatchers[slot].reset();
  }
}

namespace {

// The frame's sizes, read once per delivery; the video frame is held until the delivery ends.
struct DeliveryFrame {
  BaseObject::scoped_refptr<IOrviVideoFrame> frame;
  FR_VideoFrameAllocateInfo info{};
  FR_VideoFrameInfo frameInfo{};
};

// Fills out so that the delivery can go on whatever is missing. Without a sample the allocation
// sizes stay zero and the caller's fallbackInfo stands; with one, the sample's own info replaces
// the fallback.
void OpenDeliveryFrame(const std::shared_ptr<OrviVideoSample>& sample,
                       const FR_VideoFrameInfo& fallbackInfo, DeliveryFrame* out) {
  out->info.size = sizeof(out->info);
  out->frameInfo = fallbackInfo;
  if (!sample) return;
  out->frameInfo = sample->GetInfo();
  out->frame = sample->GetFrame();
  // A failed read may have left part of the structure written. It is cleared and its size field
  // set again, so the delivery sees zero dimensions, not a mixture.
  if (out->frame && out->frame->GetInfo(&out->info) < 0) {
    out->info = FR_VideoFrameAllocateInfo{};
    out->info.size = sizeof(out->info);
  }
}

// Boxes of the engine frame as public face records in image coordinates.
void ConvertFaces(const DeliveryFrame& frame, const std::vector<HVF::FaceBox>& boxes,
                  const std::vector<HVF::FaceMaskOcclusion>& occlusions,
                  std::vector<FR_FaceInfo>* infos, std::vector<FR_FaceLandmark>* landmarks) {
  // Index i means the same face in boxes, infos and landmarks. The output size and the frame size
  // are both passed on because the boxes are measured on the engine frame while the records
  // describe the output image.
  const FR_VideoFrameAllocateInfo& info = frame.info;
  infos->assign(boxes.size(), FR_FaceInfo{});
  landmarks->assign(boxes.size(), FR_FaceLandmark{});
  for (size_t i = 0; i < boxes.size(); ++i) {
    (*infos)[i].size = sizeof(FR_FaceInfo);
    (*landmarks)[i].size = sizeof(FR_FaceLandmark);
    // The occlusion list may be shorter than the boxes, or empty when mask detection did not run.
    // With 3 boxes and 1 occlusion, face 0 gets its record and faces 1 and 2 get null.
    const HVF::FaceMaskOcclusion* occlusion = i < occlusions.size() ? &occlusions[i] : nullptr;
    OndraUtils::ToFaceInfo(boxes[i], occlusion, info.outputWidth, info.outputHeight,
                           info.frameWidth, info.frameHeight, &(*infos)[i]);
    OndraUtils::ToFaceLandmark(boxes[i], info.outputWidth, info.outputHeight, info.frameWidth,
                               info.frameHeight, &(*landmarks)[i]);
  }
}

// Gives the handler a definite null for an empty list, since data() on an empty vector may be null
// or not. The pointer holds while the vector lives and is not resized, so the vectors must outlast
// the handler's call.
template <class T>
T* DataOrNull(std::vector<T>& values) {
  return values.empty() ? nullptr : values.data();
}

// The image rectangle a request starts with, which the handler may replace. An output of 1920 by
// 1080 gives {0, 0, 1920, 1080}.
FR_Rectangle WholeImage(const FR_VideoFrameAllocateInfo& info) {
  return FR_Rectangle{0, 0, static_cast<int16_t>(info.outputWidth),
                      static_cast<int16_t>(info.outputHeight)};
}

// The per-face arrays a request hands to the handler to change in place.
struct RequestArrays {
  // One entry per face, in the order of the boxes. The flags start at 1 and the scales at 1.0, so
  // a handler that changes nothing leaves the faces selected; it clears a flag to leave a face
  // out. The rectangles start empty.
  explicit RequestArrays(size_t faces)
      : extractFaces(faces, 1),
        advancedFaces(faces, 1),
        qualityFaces(faces, 1),
        faceImageRects(faces, FR_Rectangle{}),
        faceImageScales(faces, 1.0f),
        faceImageMemoryTypes(faces, 0) {}
  std::vector<uint8_t> extractFaces;
  std::vector<uint8_t> advancedFaces;
  std::vector<uint8_t> qualityFaces;
  std::vector<FR_Rectangle> faceImageRects;
  std::vector<float> faceImageScales;
  std::vector<int32_t> faceImageMemoryTypes;
};

// Covers bits 5 to 8 and is tested against the request's options, before ToFeatureTaskOptions
// converts them.
constexpr int32_t kMaskAwareRequestBits = 0x1e0;
// Covers bits 3 to 12 and is applied after that conversion, so the low three bits of a task's
// options are dropped from the parts asked for.
constexpr uint32_t kTaskPartBits = 0x1ff8;

}  // namespace

// Adds the mask bit to a request that already asks for a mask-aware part. With occlusions present,
// options of 0x20 gain kFeatureMaskOcclusion, while 0x10 and 0 stay as they are. The advanced
// options are adjusted for tracker frames alone.
void OrviCameraRecognizer::ApplyMaskAwareRule(bool trackRoad, bool hasOcclusions,
                                              int32_t* options, int32_t* advancedOptions) {
  // Emotion and identity alone have no masked variant to choose.
  auto apply = [hasOcclusions](int32_t* bits) {
    if (hasOcclusions && (*bits & kMaskAwareRequestBits) != 0) *bits |= kFeatureMaskOcclusion;
  };
  apply(options);
  if (trackRoad) apply(advancedOptions);
}

// Shared end of the detector and tracker paths. It shows the faces to the handler, lets the
// handler fill in the request, then starts two extraction rounds from the answer: a regular one
// and an advanced one. Detector frames come with no features and trackRoad false.
void OrviCameraRecognizer::DeliverDetection(const std::shared_ptr<OrviDetectTask>& task,
                                            const std::vector<HVF::HVFFeatureVector>& features,
                                            bool trackRoad) {
  const uint64_t cameraId = task->GetCameraId();
  {
    // A frame whose camera has been removed is dropped before the handler hears of it. The lock
    // covers just the lookup, so it is not held during the handler's call.
    std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
    if (m_cameras.find(cameraId) == m_cameras.end()) return;
  }
  const std::shared_ptr<OrviVideoSample>& sample = task->GetSample();
  DeliveryFrame frame;
  OpenDeliveryFrame(sample, FR_VideoFrameInfo{}, &frame);
  const std::vector<HVF::FaceBox>& boxes = task->GetFaceBoxs();
  const std::vector<HVF::FaceMaskOcclusion>& occlusions = task->GetMaskOcclusions();
  std::vector<FR_FaceInfo> infos;
  std::vector<FR_FaceLandmark> landmarks;
  ConvertFaces(frame, boxes, occlusions, &infos, &landmarks);
  // The request below points into these arrays, and both extraction rounds read them after the
  // handler returns, so they must live to the end of the delivery.
  RequestArrays arrays(boxes.size());

  FR_DetectResults results{};
  results.size = sizeof(results);
  results.imageWidth = frame.info.outputWidth;
  results.imageHeight = frame.info.outputHeight;
  results.faceCount = static_cast<uint32_t>(boxes.size());
  results.faceInfos = DataOrNull(infos);
  results.faceLandmarks = DataOrNull(landmarks);
  // Starts zeroed, so without a handler, or with one that leaves the request alone, the option
  // bits stay 0 and no images are asked for.
  FR_DetectExtractRequest request{};
  request.size = sizeof(request);
  request.extractFaces = DataOrNull(arrays.extractFaces);
  request.advancedExtractFaces = DataOrNull(arrays.advancedFaces);
  request.imageRect = WholeImage(frame.info);
  request.imageScale = 1.0f;
  request.faceImageRects = DataOrNull(arrays.faceImageRects);
  request.faceImageScales = DataOrNull(arrays.faceImageScales);
  request.faceImageMemoryTypes = DataOrNull(arrays.faceImageMemoryTypes);
  if (m_pResultHandler != nullptr) {
    m_pResultHandler->OnFaceDetected(cameraId, &frame.frameInfo, &results, &request);
  }
  // Read after the handler has had its turn, and copied so that the mask rule changes these values
  // and not the request.
  int32_t options = request.extractOptions;
  int32_t advanced = request.advancedExtractOptions;
  ApplyMaskAwareRule(trackRoad, !occlusions.empty(), &options, &advanced);
  HandleExtractionTasks(cameraId, sample, frame.info, options,
                        ToFeatureTaskOptions(options, false) & kTaskPartBits,
                        arrays.extractFaces.data(), false, boxes, occlusions, features,
                        request.extractImage != 0, request.imageRect, request.imageScale,
                        request.imageMemoryType, request.extractFaceImages != 0,
                        arrays.faceImageRects, arrays.faceImageScales,
                        arrays.faceImageMemoryTypes);
  // Without an advanced extractor the second round is called with no parts to run, whatever the
  // handler asked for.
  const bool hasAdvanced = EngineObject(m_spAdvancedFaceIdExtractor) != nullptr;
  const int32_t advancedParts =
      hasAdvanced ? ToFeatureTaskOptions(advanced, true) & kTaskPartBits : 0;
  // Both image flags are false here because the first round already carries the image requests;
  // passing them again would ask for the same images twice.
  HandleExtractionTasks(cameraId, sample, frame.info, advanced, advancedParts,
                        arrays.advancedFaces.data(), true, boxes, occlusions, features, false,
                        request.imageRect, request.imageScale, request.imageMemoryType, false,
                        arrays.faceImageRects, arrays.faceImageScales,
                        arrays.faceImageMemoryTypes);
}

void OrviCameraRecognizer::OnEventDetectionFinish(uint64_t,
                                                  const std::shared_ptr<OrviDetectTask>& task) {
  // The event may arrive before the options are complete, or again after delivery, and both cases
  // end here. A task that skipped mask detection passes because FinishDetection marked that option
  // done.
  if (!task || !task->IsCompleted(task->GetTargetOptions()) || task->IsDone()) return;
  task->SetDone();
  DeliverDetection(task, {}, false);
}

void OrviCameraRecognizer::OnEventTrackFinish(uint64_t,
                                              const std::shared_ptr<OrviDetectTask>& detectTask,
                                              const std::shared_ptr<OrviExtractTask>& extractTask) {
  if (!detectTask || !extractTask) return;
  std::vector<HVF::HVFFeatureVector> features;
  {
    // The features are copied under the mutex that OnTrackFinish holds when it sets them. Delivery
    // then works on the copy, so the handler is not called with this lock held.
    std::lock_guard<std::recursive_mutex> lock(m_extractTaskMutex);
    features = extractTask->GetFaceIdAttributes();
  }
  DeliverDetection(detectTask, features, true);
}

// Turns a finished task into public records, calls the handler, then runs the quality check and a
// follow-up extraction as the handler asked. The result lists may be shorter than the face list,
// so they are read by index with null standing in for a missing entry.
void OrviCameraRecognizer::DeliverExtraction(const std::shared_ptr<OrviExtractTask>& task) {
  const uint64_t cameraId = task->GetCameraId();
  {
    std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
    if (m_cameras.find(cameraId) == m_cameras.end()) return;
  }
  const std::shared_ptr<OrviVideoSample>& sample = task->GetSample();
  DeliveryFrame frame;
  // The frame info saved in the task is used when the sample is missing, so the handler still gets
  // a description of the frame.
  OpenDeliveryFrame(sample, task->GetFrameInfo(), &frame);
  const std::vector<HVF::FaceBox>& boxes = task->GetFaceBoxs();
  const std::vector<HVF::FaceMaskOcclusion>& occlusions = task->GetMaskOcclusions();
  const std::vector<HVF::HVFFeatureVector>& ids = task->GetFaceIdAttributes();
  const std::vector<HVF::HVFFeatureVector>& maskIds = task->GetFaceMaskIdAttributes();
  const std::vector<HVF::FaceAgeGenderEmotion>& ages = task->GetFaceAttributes();
  const std::vector<HVF::HVFPose>& poses = task->GetFacePoses();
  const uint32_t done = task->GetCurrentOptions();
  const bool advancedTask = task->IsAdvancedExtraction();
  const size_t faces = boxes.size();
  std::vector<FR_FaceInfo> infos;
  std::vector<FR_FaceLandmark> landmarks;
  ConvertFaces(frame, boxes, occlusions, &infos, &landmarks);

  std::vector<FR_FaceFeature> features(faces, FR_FaceFeature{});
  for (FR_FaceFeature& feature : features) feature.size = sizeof(FR_FaceFeature);
  // Regular and advanced tasks have separate mask identity extractors, so the flag tested depends
  // on the kind of task.
  if (advancedTask ? m_hasAdvancedMaskIdExtractor : m_hasMaskIdExtractor) {
    // Takes the longer of the two lists, capped at the face count so that no write passes the end
    // of features. With 2 ids, 3 mask ids and 3 faces the count is 3, and the third face gets a
    // null id beside its mask id.
    const size_t count = std::min(std::max(ids.size(), maskIds.size()), faces);
    for (size_t i = 0; i < count; ++i) {
      ToFaceFeature(i < ids.size() ? &ids[i] : nullptr, i < maskIds.size() ? &maskIds[i] : nullptr,
                    done, advancedTask, &features[i]);
    }
  } else {
    // Faces beyond the end of ids keep the zeroed feature, with just its size set.
    for (size_t i = 0; i < std::min(ids.size(), faces); ++i) {
      ToFaceFeature(&ids[i], done, advancedTask, &features[i]);
    }
  }
  std::vector<FR_FaceAttribute> attributes(faces, FR_FaceAttribute{});
  // Runs over the faces and not the result lists, so a face without an age or pose entry still
  // gets a record with its size set.
  for (size_t i = 0; i < faces; ++i) {
    attributes[i].size = sizeof(FR_FaceAttribute);
    ToFaceAttribute(i < ages.size() ? &ages[i] : nullptr, i < poses.size() ? &poses[i] : nullptr,
                    done, &attributes[i]);
  }
  RequestArrays arrays(faces);

  FR_ExtractResults results{};
  results.size = sizeof(results);
  results.imageWidth = frame.info.outputWidth;
  results.imageHeight = frame.info.outputHeight;
  results.faceCount = static_cast<uint32_t>(faces);
  results.isAdvanced = advancedTask ? 1 : 0;
  results.faceInfos = DataOrNull(infos);
  results.faceLandmarks = DataOrNull(landmarks);
  results.faceFeatures = DataOrNull(features);
  results.faceAttributes = DataOrNull(attributes);
  FR_AdvancedExtractRequest request{};
  request.size = sizeof(request);
  request.extractFaces = DataOrNull(arrays.extractFaces);
  request.imageRect = WholeImage(frame.info);
  request.imageScale = 1.0f;
  request.faceImageRects = DataOrNull(arrays.faceImageRects);
  request.faceImageScales = DataOrNull(arrays.faceImageScales);
  request.faceImageMemoryTypes = DataOrNull(arrays.faceImageMemoryTypes);
  request.qualityCheckFaces = DataOrNull(arrays.qualityFaces);
  // Starting values that the handler may change. They are read back for the quality check after
  // its call, while checkQuality itself starts at 0, so the check has to be asked for.
  request.qualityChecks = 4;
  request.minQualityLevel = 1;
  request.blurMode = 3;
  if (m_pResultHandler != nullptr) {
    m_pResultHandler->OnFaceExtracted(cameraId, &frame.frameInfo, &results, &request);
  }
  // Called whether or not a check was requested; the request travels as a flag. A negative result
  // is reported to the handler and ends the delivery before the follow-up extraction. A result of
  // 0 may clear the face-image request, so this call must come before HandleExtractionTasks.
  const int32_t rc = HandleFaceQualityCheck(
      cameraId, sample, frame.info, advancedTask, request.extractFaceImages != 0,
      arrays.faceImageRects, task->GetFeatureOptions(), done, boxes, occlusions, ids, maskIds,
      ages, poses, request.checkQuality != 0, request.qualityChecks,
      arrays.qualityFaces.data(), request.minQualityLevel, request.blurMode);
  if (rc < 0 && m_pResultHandler != nullptr) {
    m_pResultHandler->OnFaceQualityCheckError(cameraId, &frame.frameInfo, rc);
    return;
  }
  // A started check renders the face images itself.
  if (rc == 0 && HasEngineRenderers(m_qualityCheckRenderers)) request.extractFaceImages = 0;
  // The follow-up round is passed as advanced and with an empty feature list, so the identities
  // found in this round are not handed on to it.
  HandleExtractionTasks(cameraId, sample, frame.info, request.extractOptions,
                        ToFeatureTaskOptions(request.extractOptions, true) & kTaskPartBits,
                        arrays.extractFaces.data(), true, boxes, occlusions, {},
                        request.extractImage != 0, request.imageRect, request.imageScale,
                        request.imageMemoryType, request.extractFaceImages != 0,
                        arrays.faceImageRects, arrays.faceImageScales,
                        arrays.faceImageMemoryTypes);
}

void OrviCameraRecognizer::OnEventExtractionFinish(uint64_t,
                                                   const std::shared_ptr<OrviExtractTask>& task) {
  if (!task) return;
  {
    // Parts finishing together each test completion here; only the first that finds nothing
    // pending delivers.
    std::lock_guard<std::recursive_mutex> lock(m_extractTaskMutex);
    if (!task->IsCompleted(task->GetTargetOptions()) || task->IsDone()) return;
    task->SetDone();
  }
  // Called after the lock is released, so the handler and the work it asks for do not hold up
  // other parts that need m_extractTaskMutex. SetDone has already shut out a second delivery.
  DeliverExtraction(task);
}

// The slot serves here just to choose the handler's method: the detect slot reports a detection
// error, other slots an extraction error. The error event is set even when there is no handler to
// tell.
void OrviCameraRecognizer::RaiseEngineError(int32_t slot, int32_t code) {
  if (m_pResultHandler != nullptr) {
    if (slot == kDetectSlot) {
      m_pResultHandler->OnDetectionError(code);
    } else {
      m_pResultHandler->OnExtractionError(code);
    }
  }
  // The engine cannot be trusted after an error: the recognizer thread ends at its next pass.
  m_errorEvent.Set();
}

void OrviCameraRecognizer::OnEventDetectionError(uint64_t, int32_t code) {
  RaiseEngineError(kDetectSlot, code);
}
// Tracker errors use the detect slot, so the handler receives them through OnDetectionError, the
// same as detector errors.
void OrviCameraRecognizer::OnEventTrackError(uint64_t, int32_t code) {
  RaiseEngineError(kDetectSlot, code);
}
void OrviCameraRecognizer::OnEventExtractionError(uint64_t, int32_t code) {
  RaiseEngineError(kExtractSlot, code);
}

// Every part's completion goes through the extraction finish event, whose completion test
// delivers the task after its last part; every part's error through the extraction error.
void OrviCameraRecognizer::OnEventIdExtractionFinish(uint64_t,
                                                     const std::shared_ptr<OrviExtractTask>& task) {
  HandleExtractionFinish(task);
}
// The code alone is passed on; the first argument is unused. An error in a single part therefore
// leads to RaiseEngineError, which ends the recognizer's work and not just the one task.
void OrviCameraRecognizer::OnEventIdExtractionError(uint64_t, int32_t code) {
  HandleExtractionError(code);
}
void OrviCameraRecognizer::OnEventPoseExtractionFinish(
    uint64_t, const std::shared_ptr<OrviExtractTask>& task) {
  HandleExtractionFinish(task);
}
void OrviCameraRecognizer::OnEventPoseExtractionError(uint64_t, int32_t code) {
  HandleExtractionError(code);
}
void OrviCameraRecognizer::OnEventAttrExtractionFinish(
    uint64_t, const std::shared_ptr<OrviExtractTask>& task) {
  HandleExtractionFinish(task);
}
void OrviCameraRecognizer::OnEventAttrExtractionError(uint64_t, int32_t code) {
  HandleExtractionError(code);
}
// The masked parts report into the same kind of task as the plain ones. A task whose target
// options include both is delivered once, after the last of them is in, in whatever order they
// finish.
void OrviCameraRecognizer::OnEventMaskIdExtractionFinish(
    uint64_t, const std::shared_ptr<OrviExtractTask>& task) {
  HandleExtractionFinish(task);
}
void OrviCameraRecognizer::OnEventMaskIdExtractionError(uint64_t, int32_t code) {
  HandleExtractionError(code);
}
void OrviCameraRecognizer::OnEventMaskPoseExtractionFinish(
    uint64_t, const std::shared_ptr<OrviExtractTask>& task) {
  HandleExtractionFinish(task);
}
void OrviCameraRecognizer::OnEventMaskPoseExtractionError(uint64_t, int32_t code) {
  HandleExtractionError(code);
}
void OrviCameraRecognizer::OnEventMaskAttrExtractionFinish(
    uint64_t, const std::shared_ptr<OrviExtractTask>& task) {
  HandleExtractionFinish(task);
}
void OrviCameraRecognizer::OnEventMaskAttrExtractionError(uint64_t, int32_t code) {
  HandleExtractionError(code);
}


// The image recognizer's requests: images become engine frames, frames are queued at the face
// detector, detected faces at the extractors, and the caller waits until the engine callbacks
// have filled one result slot per image.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "FaceMotionTracker2.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_Result.h"
#include "RecognizerDetectTask.h"
#include "RecognizerExtractTask.h"
#include "hv_utility/time/stop_watch.h"

namespace {

// Steps by the record's own size field instead of sizeof, so a caller whose records are larger is
// still walked correctly. The size must have been checked before stepping: a size of 0 would
// return the same record again.
const FR_Image* RecognizerRequestsNextImage(const FR_Image* image) {
  return reinterpret_cast<const FR_Image*>(reinterpret_cast<const uint8_t*>(image) + image->size);
}

// The same walk for face and landmark records. Each list advances by its own size, so the two may
// use different strides as long as they hold the same number of records.
template <class Record>
const Record* RecognizerRequestsNextRecord(const Record* record) {
  return reinterpret_cast<const Record*>(reinterpret_cast<const uint8_t*>(record) + record->size);
}

// Profiling of one request; the record is made only when profiling is on.
class RecognizerRequestProfile {
 public:
  // With profiling off no record is made and status() stays null. That null is what tells the
  // waits and StorePerformanceStatus to skip their bookkeeping, so it is not an error.
  int32_t Start(bool profiling) {
    if (!profiling) return FR_OK;
    m_status.reset(new (std::nothrow) FR_PerformanceStatus());
    if (!m_status) return FR_OUT_OF_MEMORY;
    m_status->size = sizeof(FR_PerformanceStatus);
    return FR_OK;
  }
  FR_PerformanceStatus* status() const { return m_status.get(); }
  uint64_t ElapsedMs() const { return static_cast<uint64_t>(m_watch.TimeInMilliseconds()); }
  // Passes ownership to the caller. A request that fails before this point leaves the record with
  // the unique_ptr, which frees it.
  FR_PerformanceStatus* Release() { return m_status.release(); }

 private:
  hv_utility::StopWatch m_watch;
  std::unique_ptr<FR_PerformanceStatus> m_status;
};

// Nothing may throw out of an SDK call; counts come from the caller and may be absurd.
template <class Request>
int32_t RecognizerRequestsAnswering(Request&& request) {
  try {
    return request();
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  } catch (const std::length_error&) {
    // A vector throws length_error instead of bad_alloc when the asked count exceeds max_size(),
    // so both have to be turned into the same result code.
    return FR_OUT_OF_MEMORY;
  }
}

}  // namespace

// Takes ownership of status and frees the record it replaces. A null status leaves the previous
// record in place. times[5] receives the time of the whole request, while the waits add the engine
// costs to times[1] and times[2].
void OrviRecognizer2::StorePerformanceStatus(FR_PerformanceStatus* status, uint64_t elapsedMs) {
  if (status == nullptr) return;
  status->times[5] = elapsedMs;
  std::lock_guard<std::recursive_mutex> lock(m_performanceMutex);
  delete m_pPerformanceStatus;
  m_pPerformanceStatus = status;
}

// Runs one image through the detector and blocks until its slot is answered. The result store and
// faceCount are written only after each step has succeeded, so a failed call leaves the previous
// results readable by the getters.
int32_t OrviRecognizer2::DetectFace(const FR_DetectConfig* config, const FR_Image* image,
                                    uint32_t* faceCount) {
  // The config is checked before the lock and the engine, so a bad config is reported as such even
  // when no engine exists.
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < 8) return FR_INCONSISTENT_VERSION;
  // The engine is read under the lock: a request that waited behind Finalize finds none.
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (m_spEngine == nullptr) return FR_NOT_INIT;
  if (image == nullptr) return FR_INVALID_ARGUMENT;
  // The size is checked before data is read, because the fields beyond it can be relied on only
  // when the record is large enough.
  if (image->size < sizeof(FR_Image)) return FR_INCONSISTENT_VERSION;
  if (image->data == nullptr || faceCount == nullptr) return FR_INVALID_ARGUMENT;
  return RecognizerRequestsAnswering([&]() -> int32_t {
    RecognizerRequestProfile profile;
    int32_t rc = profile.Start(m_profiling);
    if (rc < 0) return rc;
    if ((rc = UpdateInferenceEngineChanges(1)) < 0) return rc;
    VideoFrameList frames;
    if ((rc = CreateVideoFrames(image, 1, &frames)) < 0) return rc;
    std::vector<FaceInfoList> detections;
    if ((rc = DetectFaceCore(config, frames, profile.status(), &detections)) < 0) return rc;
    if ((rc = HandleExtraFeatureLandmarks(image, 1, detections)) < 0) return rc;
    // The move replaces the whole store at once. The vector has one entry, since one frame was
    // queued, so index 0 below exists.
    m_detectResults = std::move(detections);
    *faceCount = m_detectResults[0] ? static_cast<uint32_t>(m_detectResults[0]->size()) : 0;
    // The two arguments may be evaluated in either order. That is harmless, because ElapsedMs
    // reads only the stop watch and does not need the released record.
    StorePerformanceStatus(profile.Release(), profile.ElapsedMs());
    return FR_OK;
  });
}

// Cuts the images into batches no larger than the number of frames the allocator has free, runs
// detection and extraction on each, and gathers everything in local vectors. With 10 images and 4
// free frames each time, the batches are 4, 4 and 2. An error in any batch drops all gathered
// results and leaves the stores and faceCounts as they were.
int32_t OrviRecognizer2::ExtractFace(const FR_ExtractConfig* config, const FR_Image* images,
                                     uint32_t imageCount, uint32_t* faceCounts) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (m_spEngine == nullptr) return FR_NOT_INIT;
  if (imageCount == 0 || faceCounts == nullptr || images == nullptr) return FR_INVALID_ARGUMENT;
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < 8) return FR_INCONSISTENT_VERSION;
  return RecognizerRequestsAnswering([&]() -> int32_t {
    RecognizerRequestProfile profile;
    int32_t rc = profile.Start(m_profiling);
    if (rc < 0) return rc;
    if ((rc = UpdateInferenceEngineChanges(imageCount)) < 0) return rc;
    // Checked here as well as in CreateVideoFrames, because the loop asks the allocator for its
    // status before any frame is made.
    if (m_frameAllocator.get() == nullptr) return FR_NOT_INIT;
    std::vector<uint32_t> counts(imageCount, 0);
    std::vector<FaceInfoList> detections(imageCount);
    std::vector<FaceAttributeInfoList> extractions(imageCount);
    // Batches walk the records by their own size fields, as the frames of a batch do.
    const FR_Image* batchStart = images;
    // The header has no increment: k moves on by the batch size at the end of the body. A batch
    // has at least one image, so the loop ends.
    for (uint32_t k = 0; k < imageCount;) {
      FR_VideoFrameAllocatorStatus allocator{};
      allocator.size = sizeof(allocator);
      if ((rc = m_frameAllocator->GetStatus(&allocator)) < 0) return rc;
      // Without this return a batch would have 0 images, k would never advance and the loop would
      // not end.
      if (allocator.availableFrames == 0) return FR_OUT_OF_MEMORY;
      const uint32_t n = std::min(allocator.availableFrames, imageCount - k);
      // Declared inside the loop so that the list gives up its frame references before the next
      // pass asks how many frames are available.
      VideoFrameList frames;
      if ((rc = CreateVideoFrames(batchStart, n, &frames)) < 0) return rc;
      std::vector<FaceInfoList> batchDetections;
      std::vector<FaceAttributeInfoList> batchExtractions;
      rc = DetectAndExtractFace(config, frames, profile.status(), &batchDetections,
                                &batchExtractions);
      if (rc < 0) return rc;
      for (uint32_t i = 0; i < n; ++i) {
        detections[k + i] = batchDetections[i];
        extractions[k + i] = batchExtractions[i];
        counts[k + i] = batchDetections[i] ? static_cast<uint32_t>(batchDetections[i]->size()) : 0;
        // Stepping is sound here because CreateVideoFrames has already refused any record of this
        // batch that is smaller than FR_Image.
        batchStart = RecognizerRequestsNextImage(batchStart);
      }
      k += n;
    }
    // Only negative values are errors: the call answers 1 when there is no landmark engine. It
    // gets the start of the whole list, since batchStart has moved past the end by now.
    if ((rc = HandleExtraFeatureLandmarks(images, imageCount, detections)) < 0) return rc;
    m_detectResults = std::move(detections);
    m_extractResults = std::move(extractions);
    // Has to follow both moves, because it reads the faces and features out of m_detectResults and
    // m_extractResults.
    UpdateMotionTrackIds(imageCount);
    std::copy(counts.begin(), counts.end(), faceCounts);
    StorePerformanceStatus(profile.Release(), profile.ElapsedMs());
    return FR_OK;
  });
}

// Keeps one tracker per image position across requests, so image i of one call is followed on to
// image i of the next. The resize also shrinks: after a call with 3 images, a call with 2 destroys
// the third tracker, and a later third image starts with a new one.
void OrviRecognizer2::UpdateMotionTrackIds(uint32_t imageCount) {
  if (m_stabilizerOption != 1 || m_motionTrackingOption != 2) return;
  m_motionTrackIds.resize(imageCount);
  m_motionTrackers.resize(imageCount);
  const float threshold =
      m_featureSchemes.empty() ? 0.0f : m_featureSchemes[0].precisionThreshold[0];
  for (uint32_t i = 0; i < imageCount; ++i) {
    if (!m_motionTrackers[i]) {
      m_motionTrackers[i].reset(new (std::nothrow)
                                    FaceMotionTracker2(static_cast<int16_t>(i), m_featureSchemes));
      // A tracker that could not be allocated costs only this image its ids for now. The slot
      // stays null, so the next request tries again.
      if (!m_motionTrackers[i]) continue;
    }
    const FaceInfoList& faces = m_detectResults[i];
    const FaceAttributeInfoList& attributes = m_extractResults[i];
    const size_t count = faces ? faces->size() : 0;
    // Faces and attributes are paired by index below, so their counts must agree. An image without
    // faces is let through on purpose, so that its tracker is still updated with an empty list.
    if (count > 0 && (!attributes || attributes->size() != count)) continue;
    std::vector<FaceMotionTracker2::FaceInfo> infos(count);
    for (size_t f = 0; f < count; ++f) {
      // Detection sets bits 0x1, 0x2 and 0x4, while the identity features use 0x8 and 0x100, so
      // the OR merges both records without a clash.
      infos[f].faceFlags = static_cast<int32_t>((*faces)[f].flags | (*attributes)[f].flags);
      // Reads the four edges in place as a rectangle, which relies on them lying in FR_FaceInfo
      // just as FR_Rectangle lays them out. The box and feature pointers lead into the result
      // stores, so they hold only until those are replaced.
      infos[f].box = reinterpret_cast<const FR_Rectangle*>(&(*faces)[f].info.left);
      infos[f].feature = &(*attributes)[f].feature;
    }
    std::vector<uint32_t> trackIds, newIds, removedIds;
    // When the update does not return 0, the ids already stored for this image stay.
    if (m_motionTrackers[i]->Update(threshold, infos, &trackIds, &newIds, &removedIds) == 0) {
      m_motionTrackIds[i] = std::move(trackIds);
    }
  }
}

// Extracts from faces the caller already has, so the detector is not run. The face and landmark
// records are walked in step and copied into one internal list, which then takes the place of a
// detection result. A faceCount of 0 is accepted and gives an empty list.
int32_t OrviRecognizer2::ExtractFace(const FR_ExtractConfig* config, const FR_Image* image,
                                     const FR_FaceInfo* infos, const FR_FaceLandmark* landmarks,
                                     uint32_t faceCount) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < 8) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (m_spEngine == nullptr) return FR_NOT_INIT;
  if (image == nullptr) return FR_INVALID_ARGUMENT;
  if (image->size < sizeof(FR_Image)) return FR_INCONSISTENT_VERSION;
  if (infos == nullptr || landmarks == nullptr || image->data == nullptr) {
    return FR_INVALID_ARGUMENT;
  }
  return RecognizerRequestsAnswering([&]() -> int32_t {
    RecognizerRequestProfile profile;
    int32_t rc = profile.Start(m_profiling);
    if (rc < 0) return rc;
    if ((rc = UpdateInferenceEngineChanges(1)) < 0) return rc;
    auto faces = std::make_shared<std::vector<FaceInfo>>(faceCount);
    const FR_FaceInfo* info = infos;
    const FR_FaceLandmark* landmark = landmarks;
    for (uint32_t i = 0; i < faceCount; ++i) {
      // Must come before any other field is read and before the step to the next record, since
      // both depend on a plausible size.
      if (info->size < sizeof(FR_FaceInfo) || landmark->size < sizeof(FR_FaceLandmark)) {
        return FR_INCONSISTENT_VERSION;
      }
      // The extractors work from the box, so a record whose validFlags lack bit 0x2 is refused
      // instead of being passed on with meaningless edges.
      if (!(info->validFlags & 0x2)) return FR_INVALID_ARGUMENT;
      FaceInfo& face = (*faces)[i];
      // 0x6 is 0x2 for the box plus 0x4 for the landmarks. Bit 0x1 stays off, so GetFaceInfo does
      // not demand a mask occlusion extractor for these faces.
      face.flags = 0x6;
      face.info.confidence = info->confidence;
      face.info.validFlags = info->validFlags;
      face.info.left = info->left;
      face.info.top = info->top;
      face.info.right = info->right;
      face.info.bottom = info->bottom;
      face.info.maskOcclusion = info->maskOcclusion;
      // The clamp keeps the copy inside the fixed points array. The clamped count is what gets
      // stored, so later readers stay within it too.
      face.landmark.pointCount = std::min<uint32_t>(landmark->pointCount, FR_MAX_LANDMARK_POINTS);
      std::memcpy(face.landmark.points, landmark->points,
                  face.landmark.pointCount * sizeof(FR_FacePoint));
      info = RecognizerRequestsNextRecord(info);
      landmark = RecognizerRequestsNextRecord(landmark);
    }
    VideoFrameList frames;
    if ((rc = CreateVideoFrames(image, 1, &frames)) < 0) return rc;
    // One list for the one frame: ExtractFaceCore insists on as many detection entries as frames.
    std::vector<FaceInfoList> detections{faces};
    std::vector<FaceAttributeInfoList> extractions;
    if ((rc = ExtractFaceCore(config, frames, profile.status(), detections, &extractions)) < 0) {
      return rc;
    }
    // Both stores are replaced together, so a face index means the same face in the box getters
    // and in the feature getters.
    m_detectResults = std::move(detections);
    m_extractResults = std::move(extractions);
    StorePerformanceStatus(profile.Release(), profile.ElapsedMs());
    return FR_OK;
  });
}

// Makes one frame per image and hands the list over only when all succeeded; on an early return
// the frames made so far are released with the local list. An image without data keeps an empty
// slot, so positions still match: with no data in the second of 3 images, slots 0 and 2 are filled
// and slot 1 is empty.
int32_t OrviRecognizer2::CreateVideoFrames(const FR_Image* images, uint32_t count,
                                           VideoFrameList* frames) {
  if (m_frameAllocator.get() == nullptr) return FR_NOT_INIT;
  VideoFrameList made;
  try {
    made.resize(count);
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  const FR_Image* image = images;
  for (uint32_t i = 0; i < count; ++i) {
    if (image->size < sizeof(FR_Image)) return FR_INCONSISTENT_VERSION;
    if (image->data != nullptr) {
      FR_VideoFrameAllocateConfig allocate{};
      allocate.size = sizeof(allocate);
      allocate.width = image->width;
      allocate.height = image->height;
      allocate.stride = image->stride;
      allocate.frameType = 1;
      allocate.frameFormat = ToFrameFormat(static_cast<int32_t>(image->pixelFormat));
      // The output size is set to the image's own size. ExtractFaceCore later reads both output
      // and frame size back through GetInfo, as the two may differ.
      allocate.outputWidth = image->width;
      allocate.outputHeight = image->height;
      IOrviVideoFrame* frame = nullptr;
      int32_t rc = m_frameAllocator->AllocateFrame(&allocate, image->data, &frame);
      if (rc < 0) return rc;
      made[i] = frame;
      if (frame != nullptr) frame->Release();  // the list holds the allocator's reference
    }
    image = RecognizerRequestsNextImage(image);
  }
  *frames = std::move(made);
  return FR_OK;
}

// Turns the requested feature bits into the set of engine tasks, adding the tasks others depend
// on. Boxes and landmarks are always in. For example, 0x8 with a mask id extractor gives boxes,
// landmarks, mask occlusion, the id feature and the mask id feature; without that extractor and
// with anti-spoofing off, it gives just boxes, landmarks and the id feature.
uint32_t OrviRecognizer2::ToFeatureTaskOptions(uint32_t r) const {
  // m_maskFeaturesEnabled does not add mask occlusion by itself. It matters only further down,
  // when an attribute or the pose is asked for as well.
  const bool maskAware = (r & 0x1) || m_hasMaskIdExtractor || m_maskFeaturesEnabled;
  uint32_t bits = kTaskFaceBoxes | kTaskLandmarks;
  if ((r & 0x1) || m_hasMaskIdExtractor) bits |= kTaskMaskOcclusion;
  if (r & 0x8) bits |= kTaskIdFeature | (m_hasMaskIdExtractor ? uint32_t{kTaskMaskIdFeature} : 0u);
  // Without a mask id extractor a request for 0x100 is dropped silently and no error is raised.
  if ((r & 0x100) && m_hasMaskIdExtractor) bits |= kTaskMaskIdFeature;
  const uint32_t masked[][2] = {
      {kTaskEmotion, kTaskMaskEmotion}, {kTaskAge, kTaskMaskAge}, {kTaskGender, kTaskMaskGender}};
  for (const auto& pair : masked) {
    // The same constant tests the request and sets the task, so for emotion, age and gender the
    // request bit and the task bit must stay equal.
    if (!(r & pair[0])) continue;
    bits |= pair[0];
    if (maskAware) bits |= kTaskMaskOcclusion | (m_hasMaskAttrExtractor ? pair[1] : 0);
  }
  if (r & 0x80) {
    bits |= kTaskPose;
    if (maskAware) bits |= kTaskMaskOcclusion | (m_hasMaskPoseExtractor ? uint32_t{kTaskMaskPose} : 0u);
  }
  if (m_antiSpoofingMode) bits |= kTaskPose;
  return bits;
}

// A null slot means the image is not answered yet. This has to run before anything is queued: a
// later reset would wipe answers already stored, and the wait would then run into its timeout.
void OrviRecognizer2::ResetDetectionSide(size_t slots) {
  std::lock_guard<std::recursive_mutex> lock(m_detectResultsMutex);
  m_pendingDetectResults.assign(slots, nullptr);
  m_detectionCostMs = 0;
  m_detectionStatus.store(0);
  m_detectionDoneEvent.Reset();
}

// The extraction side has its own lock, status, cost and event, so it can be filled while the
// detection side is still being waited for.
void OrviRecognizer2::ResetExtractionSide(size_t slots) {
  std::lock_guard<std::recursive_mutex> lock(m_extractResultsMutex);
  m_pendingExtractResults.assign(slots, nullptr);
  m_extractionCostMs = 0;
  m_extractionStatus.store(0);
  m_extractionDoneEvent.Reset();
}

// Sees to it that each slot gets an answer. An image that cannot be queued will have no callback,
// so its slots are filled here, otherwise the request would wait for the full timeout. The caller
// must have checked that the detector exists.
void OrviRecognizer2::QueueDetections(const VideoFrameList& frames, int32_t featureOptions,
                                      int32_t targetOptions, bool withExtraction) {
  const uint32_t count = static_cast<uint32_t>(frames.size());
  // Keeps the trigger between 1 and the number of images. A batch size of 8 with 3 images gives 3,
  // and a batch size of 0 gives 1.
  m_spFaceDetector->get()->SetExecutionTriggerSize(
      std::max<uint32_t>(1, std::min<uint32_t>(m_detectorConfig.batchSize, count)));
  for (uint32_t i = 0; i < count; ++i) {
    int32_t rc = frames[i].get() == nullptr
                     ? FR_INVALID_ARGUMENT
                     : HandleFaceDetection(0, i, count, featureOptions, targetOptions,
                                           withExtraction, frames[i].get());
    if (rc >= 0) continue;
    // An image without a frame is an expected case and gets no log entry; only a real start
    // failure does.
    if (frames[i].get() != nullptr) {
      ORVI_LOG(ERROR) << "Face detection of image " << i << " could not start, hr = " << rc;
    }
    // The list is empty but not null, because a null slot would still count as unanswered.
    UpdateDetectionResult(i, 0, std::make_shared<std::vector<FaceInfo>>());
    // Extraction work follows from a detection callback. None will come for this image, so its
    // extraction slot is answered here too.
    if (withExtraction) {
      UpdateExtractionResult(i, std::make_shared<std::vector<FaceAttributeInfo>>());
    }
  }
}

// Blocks until all slots are filled, an error is signalled or the time runs out, then moves the
// slots to the caller. A timeout is turned into an error status, so both kinds of failure take the
// same path.
int32_t OrviRecognizer2::WaitForDetections(FR_PerformanceStatus* status,
                                           std::vector<FaceInfoList>* detections) {
  if (!m_detectionDoneEvent.Wait(m_requestWaitMs)) m_detectionStatus.store(FR_UNEXPECTED);
  const int32_t code = m_detectionStatus.load();
  if (code < 0) {
    // Done before the results lock is taken. Callbacks that are still running may need that lock
    // to store their results, and waiting for them while holding it would deadlock.
    SettleRequest(kDetectionObjects);
    ORVI_LOG(ERROR) << "Async Face Detection critical error!!, hr = " << code << " .";
    return code;
  }
  std::lock_guard<std::recursive_mutex> lock(m_detectResultsMutex);
  *detections = std::move(m_pendingDetectResults);
  // A moved-from vector has no guaranteed content. Clearing it ensures that a late answer finds no
  // slot and is rejected by its index.
  m_pendingDetectResults.clear();
  // Added instead of assigned, because one profile record can span several batches while the cost
  // is reset for each.
  if (status != nullptr) status->times[1] += m_detectionCostMs;
  return FR_OK;
}

int32_t OrviRecognizer2::WaitForExtractions(FR_PerformanceStatus* status,
                                            std::vector<FaceAttributeInfoList>* extractions) {
  // The full waiting time starts anew here, so a batch with detection and extraction can block for
  // up to twice m_requestWaitMs.
  if (!m_extractionDoneEvent.Wait(m_requestWaitMs)) m_extractionStatus.store(FR_UNEXPECTED);
  const int32_t code = m_extractionStatus.load();
  if (code < 0) {
    SettleRequest(kExtractionObjects);
    ORVI_LOG(ERROR) << "Async Face Extractor critical error!!, hr = " << code << " .";
    return code;
  }
  std::lock_guard<std::recursive_mutex> lock(m_extractResultsMutex);
  *extractions = std::move(m_pendingExtractResults);
  m_pendingExtractResults.clear();
  if (status != nullptr) status->times[2] += m_extractionCostMs;
  return FR_OK;
}

// A failed side's engine objects go (the next request makes them again), and with them every
// object that still holds work of the request's images: releasing it is the only way to be sure
// it never answers into a later request. Then the callbacks still running are waited for; work
// they queue meanwhile is found on the next pass. Afterwards nothing of the request is handled.
void OrviRecognizer2::SettleRequest(uint32_t failedObjects) {
  // The first pass runs even when nothing is to be released, as callbacks may still be running
  // after a success.
  uint32_t release = failedObjects | DropPendingTasks();
  while (true) {
    ReleaseEngineObjects(release);
    m_callbackGate.WaitUntilIdle();
    release = DropPendingTasks();
    if (release == 0) return;
  }
}

// Runs detection alone: clear the slots, queue the frames, wait, settle. The detector is checked
// up front because QueueDetections uses it without a test of its own.
int32_t OrviRecognizer2::DetectFaceCore(const FR_DetectConfig* config, const VideoFrameList& frames,
                                        FR_PerformanceStatus* status,
                                        std::vector<FaceInfoList>* detections) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < 8) return FR_INCONSISTENT_VERSION;
  if (m_spFaceDetector == nullptr) return FR_NOT_INIT;
  if (detections == nullptr) return FR_INVALID_ARGUMENT;
  ResetDetectionSide(frames.size());
  {
    // A late write of an earlier request finds no extraction slot to fill.
    std::lock_guard<std::recursive_mutex> lock(m_extractResultsMutex);
    m_pendingExtractResults.clear();
  }
  // Requested options that are not in m_features are dropped here without an error.
  const int32_t featureOptions = static_cast<int32_t>(config->detectOptions & m_features);
  const int32_t targetOptions = static_cast<int32_t>(ToFeatureTaskOptions(featureOptions));
  QueueDetections(frames, featureOptions, targetOptions, false);
  const int32_t rc = WaitForDetections(status, detections);
  // On failure the wait has already settled the request. After a success no engine object has
  // failed, so 0 is passed.
  if (rc >= 0) SettleRequest(0);
  return rc;
}

// Runs detection and extraction as one pass. Both sides are reset before the first frame is
// queued, since extraction of an early image can finish while detection of a later one is still
// going on.
int32_t OrviRecognizer2::DetectAndExtractFace(const FR_ExtractConfig* config,
                                              const VideoFrameList& frames,
                                              FR_PerformanceStatus* status,
                                              std::vector<FaceInfoList>* detections,
                                              std::vector<FaceAttributeInfoList>* extractions) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < 8) return FR_INCONSISTENT_VERSION;
  if (m_spFaceDetector == nullptr) return FR_NOT_INIT;
  if (detections == nullptr || extractions == nullptr) return FR_INVALID_ARGUMENT;
  ResetDetectionSide(frames.size());
  ResetExtractionSide(frames.size());
  const int32_t featureOptions = static_cast<int32_t>(config->extractOptions & m_features);
  const int32_t targetOptions = static_cast<int32_t>(ToFeatureTaskOptions(featureOptions));
  QueueDetections(frames, featureOptions, targetOptions, true);
  int32_t rc = WaitForDetections(status, detections);
  // After a failed detection the extraction side is not waited for, because some of its slots
  // might never be filled.
  if (rc >= 0) rc = WaitForExtractions(status, extractions);
  if (rc >= 0) SettleRequest(0);
  return rc;
}

// Converts the known faces of each image back into engine boxes and queues them at the extractors.
// Each image ends up either queued or answered with an empty list, so the wait can complete even
// if some images fail.
int32_t OrviRecognizer2::ExtractFaceCore(const FR_ExtractConfig* config,
                                         const VideoFrameList& frames, FR_PerformanceStatus* status,
                                         const std::vector<FaceInfoList>& detections,
                                         std::vector<FaceAttributeInfoList>* extractions) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < 8) return FR_INCONSISTENT_VERSION;
  if (extractions == nullptr || detections.size() != frames.size()) return FR_INVALID_ARGUMENT;
  ResetExtractionSide(frames.size());
  const int32_t featureOptions = static_cast<int32_t>(config->extractOptions & m_features);
  const int32_t targetOptions = static_cast<int32_t>(ToFeatureTaskOptions(featureOptions));
  auto empty = std::make_shared<std::vector<FaceAttributeInfo>>();
  for (uint32_t i = 0; i < frames.size(); ++i) {
    FR_VideoFrameAllocateInfo info{};
    info.size = sizeof(info);
    // GetInfo is needed for the sizes used in the conversion, so an image without it is answered
    // at once, like one without a frame or a face list.
    if (!detections[i] || frames[i].get() == nullptr || frames[i]->GetInfo(&info) < 0) {
      UpdateExtractionResult(i, empty);
      continue;
    }
    std::vector<HVF::FaceBox> boxes(detections[i]->size());
    std::vector<HVF::FaceMaskOcclusion> occlusions(detections[i]->size());
    for (size_t f = 0; f < boxes.size(); ++f) {
      const FaceInfo& face = (*detections[i])[f];
      OndraUtils::ToHVFFaceBox(face.info, info.outputWidth, info.outputHeight, info.frameWidth,
                               info.frameHeight, &boxes[f]);
      // Second call on the same box: the first one filled in the rectangle, this one the
      // landmarks.
      OndraUtils::ToHVFFaceBox(face.landmark, info.outputWidth, info.outputHeight, info.frameWidth,
                               info.frameHeight, &boxes[f]);
      OndraUtils::ToHVFMaskOcclusion(face.info, &occlusions[f]);
    }
    std::shared_ptr<RecognizerExtractTask> task;
    // A failed allocation is caught here so that it costs only this image. The task stays null and
    // the test below answers the slot.
    try {
      task = std::make_shared<RecognizerExtractTask>(
          0, i, featureOptions, targetOptions, std::move(boxes), std::vector<HVF::HVFFace84pt>(),
          std::move(occlusions), frames[i].get());
    } catch (const std::bad_alloc&) {
    }
    if (!task || HandleFaceExtraction(task) < 0) {
      UpdateExtractionResult(i, std::make_shared<std::vector<FaceAttributeInfo>>());
    }
  }
  const int32_t rc = WaitForExtractions(status, extractions);
  if (rc >= 0) SettleRequest(0);
  return rc;
}

int32_t OrviRecognizer2::TrackAndExtractFace(const FR_ExtractConfig* config, uint64_t,
                                             const VideoFrameList&, FR_PerformanceStatus*,
                                             std::vector<FaceInfoList>*,
                                             std::vector<FaceAttributeInfoList>*) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < 8) return FR_INCONSISTENT_VERSION;
  // The engine set-up never makes a face tracker.
  if (m_spFaceTracker == nullptr) return FR_NOT_INIT;
  // Even with a tracker present nothing is tracked, and the output lists are left untouched.
  return FR_NOT_SUPPORT;
}

// Hands one frame to the detector and files its task under the engine frame pointer, by which the
// callback can find it. An error means that no callback will follow, so the caller has to answer
// the slot itself.
int32_t OrviRecognizer2::HandleFaceDetection(uint64_t channelId, uint32_t imageIndex,
                                             uint32_t frameCount, int32_t featureOptions,
                                             int32_t targetOptions, bool withExtraction,
                                             IOrviVideoFrame* frame) {
  if (m_spFaceDetector == nullptr) return FR_NOT_INIT;
  if (frame == nullptr) return FR_INVALID_ARGUMENT;
  void* native = nullptr;
  int32_t rc = frame->GetNativeFrame(&native);
  if (rc < 0) return rc;
  std::shared_ptr<RecognizerDetectTask> task;
  try {
    task = std::make_shared<RecognizerDetectTask>(channelId, imageIndex, featureOptions,
                                                  targetOptions, frame);
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  // Has to be set before the task is filed and the frame queued, because the callback may read it
  // straight away.
  task->SetCollectsExtraction(withExtraction);
  auto* engineFrame = static_cast<HVF::Frame*>(native);
  std::lock_guard<std::recursive_mutex> lock(m_detectTasks.mutex);
  m_spFaceDetector->get()->SetExecutionTriggerSize(
      std::max<uint32_t>(1, std::min<uint32_t>(frameCount, m_detectorConfig.batchSize)));
  // Entered before the enqueue: the callback may run before EnqueueFrame returns, and it takes
  // this mutex, so it finds the entry.
  m_detectTasks.tasks[engineFrame] = task;
  if (!m_spFaceDetector->get()->EnqueueFrame(engineFrame)) {
    // A refused frame gets no callback to remove its entry, which would otherwise linger under a
    // pointer that a later frame may reuse.
    m_detectTasks.tasks.erase(engineFrame);
    return FR_OUT_OF_MEMORY;
  }
  return FR_OK;
}

int32_t OrviRecognizer2::HandleExtraFeatureLandmarks(const FR_Image* images, uint32_t count,
                                                     const std::vector<FaceInfoList>&) {
  // The 1 is not an error. It tells that there was nothing to refine with, and callers test only
  // for negative values.
  if (m_spLandmarkEngine == nullptr) return 1;
  const FR_Image* image = images;
  for (uint32_t i = 0; i < count; ++i) {
    if (image->size < sizeof(FR_Image)) return FR_INCONSISTENT_VERSION;
    image = RecognizerRequestsNextImage(image);
  }
  // libondra offers no call that refines a face into 84 points: the five points stay.
  return FR_OK;
}

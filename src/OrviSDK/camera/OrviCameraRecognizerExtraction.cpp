// The camera recognizer's extraction stage: what happens to a frame's faces between an extraction
// request and the moment its results are complete, with the events the stage raises. The
// detection stage before it lies in OrviCameraRecognizerDetection.cpp.
#include <algorithm>
#include <cstring>
#include <new>

#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviCameraRecognizer.h"
#include "OrviDetectTask.h"
#include "OrviExtractTask.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoSample.h"

namespace {

// Splits an extraction request into up to six parts: identity, pose, attributes and their
// masked-face forms. A part sends its chosen faces to its own engine extractor and files the task
// in a table under the frame pointer. The engine's answer brings back that pointer, by which the
// task is found, the records are spread over the task's faces and the part's event is raised. Each
// table's mutex guards its entries, while m_extractTaskMutex guards the results written into a
// task. Where both are held, m_extractTaskMutex is taken first.
constexpr uint32_t kExtractionMaskOcclusion = 0x1;
// Limits the trigger size when no batch size is configured.
constexpr uint32_t kExtractionTriggerCap = 4;

// The occlusion list may be shorter than the face list, so a face can lack an entry.
bool ExtractionFaceHasOcclusion(const std::vector<HVF::FaceMaskOcclusion>& occlusions,
                                uint32_t face) {
  return face < occlusions.size();
}

// Together with the next test this gives three cases, not two. With 3 faces and 2 entries, face 2
// is neither masked nor plain, so a part that filters by either test leaves it out.
bool ExtractionFaceMasked(const std::vector<HVF::FaceMaskOcclusion>& occlusions, uint32_t face) {
  return ExtractionFaceHasOcclusion(occlusions, face) &&
         occlusions[face].occluded[HVF::kFaceMaskEntry];
}

bool ExtractionFacePlain(const std::vector<HVF::FaceMaskOcclusion>& occlusions, uint32_t face) {
  return ExtractionFaceHasOcclusion(occlusions, face) &&
         !occlusions[face].occluded[HVF::kFaceMaskEntry];
}

// Overwrites the flag in a result record, so that the record tells which kind of part its values
// belong to.
void ExtractionMarkMasked(HVF::HVFFaceAttr* record, bool masked) {
  record->mask_occlusion.occluded[HVF::kFaceMaskEntry] = masked;
}

bool ExtractionHasFrame(const std::shared_ptr<OrviVideoSample>& sample) {
  return sample && sample->GetFrame();
}

// Logged once per short pose answer.
void ExtractionLogShortPose(bool masked, HVF::Frame* frame, uint32_t expected, uint32_t count) {
  const char* pattern =
      masked ? "Extrace face mask pose unexpected , frame %p, expectedFace(%d), faceCount(%d)"
             : "Extrace face pose unexpected , Frame %p, expectedFace(%d), faceCount(%d)";
  ORVI_LOG(ERROR) << Logger::LogMessage::format(pattern, static_cast<void*>(frame),
                                                static_cast<int>(expected),
                                                static_cast<int>(count));
}

}  // namespace

// ---- Trigger size.

uint32_t OrviCameraRecognizer::AdaptiveTriggerSize(uint32_t batchSize, uint32_t requestFaces,
                                                   const std::vector<uint32_t>& pendingFaces) {
  // Adds the faces of the request to those still pending and keeps the sum between 1 and the cap.
  // With batch size 8, 3 faces and pending 2, 2 and 4, the sum runs 5, 7, 11 and is cut to 8; with
  // only the first 2 pending the result is 5.
  const uint64_t cap = batchSize == 0 ? kExtractionTriggerCap : batchSize;
  // Summed in 64 bits, so that large counts cannot wrap before the cap is applied.
  uint64_t total = requestFaces;
  for (const uint32_t faces : pendingFaces) {
    total += faces;
    // The configured value itself is the limit of the walk, so 0 counts one pending frame.
    if (total > batchSize) break;
  }
  // With batch size 0, 1 face and pending 2 and 2, the walk stops at 3, which is below the cap of
  // 4 and is returned. A request without faces or pending frames still gives 1.
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(total, 1), cap));
}

// ---- Events.

// Every raiser follows the same slot steps; only the event differs.
#define ORVI_CAMERA_TASK_RAISER(Raiser, Task, Slot, Dispatch, Handle)                     \
  int32_t OrviCameraRecognizer::Raiser(const std::shared_ptr<Task>& task) {               \
    if (!task) return FR_OUT_OF_MEMORY;                                                   \
    return RaiseEvent(                                                                    \
        Slot, [&](AsyncCameraRecognizerEventDispatcher& d) { return d.Dispatch(task); }, \
        [&] { Handle(0, task); });                                                        \
  }
// The error form carries a code in place of a task, so it has no null check.
#define ORVI_CAMERA_ERROR_RAISER(Raiser, Slot, Dispatch, Handle)                          \
  int32_t OrviCameraRecognizer::Raiser(int32_t code) {                                    \
    return RaiseEvent(                                                                    \
        Slot, [&](AsyncCameraRecognizerEventDispatcher& d) { return d.Dispatch(code); },  \
        [&] { Handle(0, code); });                                                        \
  }

// Finish and error of the same stage share a slot. Tracking uses the slot of the overall
// extraction, while each of the six parts has one of its own. The task forms refuse a null task
// before the slot is touched.
ORVI_CAMERA_TASK_RAISER(HandleDetectionFinish, OrviDetectTask, kDetectSlot,
                        DispatchEventDetectionFinish, OnEventDetectionFinish)
ORVI_CAMERA_ERROR_RAISER(HandleDetectionError, kDetectSlot, DispatchEventDetectionError,
                         OnEventDetectionError)
ORVI_CAMERA_ERROR_RAISER(HandleTrackError, kExtractSlot, DispatchEventTrackError,
                         OnEventTrackError)
ORVI_CAMERA_TASK_RAISER(HandleExtractionFinish, OrviExtractTask, kExtractSlot,
                        DispatchEventExtractionFinish, OnEventExtractionFinish)
ORVI_CAMERA_ERROR_RAISER(HandleExtractionError, kExtractSlot, DispatchEventExtractionError,
                         OnEventExtractionError)
ORVI_CAMERA_TASK_RAISER(HandleFaceIdExtractionFinish, OrviExtractTask, kIdExtractSlot,
                        DispatchEventIdExtractionFinish, OnEventIdExtractionFinish)
ORVI_CAMERA_ERROR_RAISER(HandleFaceIdExtractionError, kIdExtractSlot,
                         DispatchEventIdExtractionError, OnEventIdExtractionError)
ORVI_CAMERA_TASK_RAISER(HandleFacePoseExtractionFinish, OrviExtractTask, kPoseExtractSlot,
                        DispatchEventPoseExtractionFinish, OnEventPoseExtractionFinish)
ORVI_CAMERA_ERROR_RAISER(HandleFacePoseExtractionError, kPoseExtractSlot,
                         DispatchEventPoseExtractionError, OnEventPoseExtractionError)
ORVI_CAMERA_TASK_RAISER(HandleFaceAttrExtractionFinish, OrviExtractTask, kAttrExtractSlot,
                        DispatchEventAttrExtractionFinish, OnEventAttrExtractionFinish)
ORVI_CAMERA_ERROR_RAISER(HandleFaceAttrExtractionError, kAttrExtractSlot,
                         DispatchEventAttrExtractionError, OnEventAttrExtractionError)
ORVI_CAMERA_TASK_RAISER(HandleFaceMaskIdExtractionFinish, OrviExtractTask, kMaskIdExtractSlot,
                        DispatchEventMaskIdExtractionFinish, OnEventMaskIdExtractionFinish)
ORVI_CAMERA_ERROR_RAISER(HandleFaceMaskIdExtractionError, kMaskIdExtractSlot,
                         DispatchEventMaskIdExtractionError, OnEventMaskIdExtractionError)
ORVI_CAMERA_TASK_RAISER(HandleFaceMaskPoseExtractionFinish, OrviExtractTask,
                        kMaskPoseExtractSlot, DispatchEventMaskPoseExtractionFinish,
                        OnEventMaskPoseExtractionFinish)
ORVI_CAMERA_ERROR_RAISER(HandleFaceMaskPoseExtractionError, kMaskPoseExtractSlot,
                         DispatchEventMaskPoseExtractionError, OnEventMaskPoseExtractionError)
ORVI_CAMERA_TASK_RAISER(HandleFaceMaskAttrExtractionFinish, OrviExtractTask,
                        kMaskAttrExtractSlot, DispatchEventMaskAttrExtractionFinish,
                        OnEventMaskAttrExtractionFinish)
ORVI_CAMERA_ERROR_RAISER(HandleFaceMaskAttrExtractionError, kMaskAttrExtractSlot,
                         DispatchEventMaskAttrExtractionError, OnEventMaskAttrExtractionError)
#undef ORVI_CAMERA_TASK_RAISER
#undef ORVI_CAMERA_ERROR_RAISER

int32_t OrviCameraRecognizer::HandleTrackFinish(
    const std::shared_ptr<OrviDetectTask>& detectTask,
    const std::shared_ptr<OrviExtractTask>& extractTask) {
  // Only the detection task is required. The extraction task is passed on as it came, even when it
  // is null.
  if (!detectTask) return FR_OUT_OF_MEMORY;
  return RaiseEvent(
      kExtractSlot,
      [&](AsyncCameraRecognizerEventDispatcher& d) {
        return d.DispatchEventTrackFinish(detectTask, extractTask);
      },
      [&] { OnEventTrackFinish(0, detectTask, extractTask); });
}

// Maps a part to its finish raiser, so that merging can be written once for all parts. A value
// outside the enumeration falls through to the error at the end; a new part needs a case here and
// in the other switches over parts.
int32_t OrviCameraRecognizer::RaisePartFinish(ExtractPart part,
                                              const std::shared_ptr<OrviExtractTask>& task) {
  switch (part) {
    case kIdPart:
      return HandleFaceIdExtractionFinish(task);
    case kPosePart:
      return HandleFacePoseExtractionFinish(task);
    case kAttrPart:
      return HandleFaceAttrExtractionFinish(task);
    case kMaskIdPart:
      return HandleFaceMaskIdExtractionFinish(task);
    case kMaskPosePart:
      return HandleFaceMaskPoseExtractionFinish(task);
    case kMaskAttrPart:
      return HandleFaceMaskAttrExtractionFinish(task);
  }
  return FR_OUT_OF_MEMORY;
}

// The counterpart for errors, which passes the code on unchanged to the part's own slot.
int32_t OrviCameraRecognizer::RaisePartError(ExtractPart part, int32_t code) {
  switch (part) {
    case kIdPart:
      return HandleFaceIdExtractionError(code);
    case kPosePart:
      return HandleFacePoseExtractionError(code);
    case kAttrPart:
      return HandleFaceAttrExtractionError(code);
    case kMaskIdPart:
      return HandleFaceMaskIdExtractionError(code);
    case kMaskPosePart:
      return HandleFaceMaskPoseExtractionError(code);
    case kMaskAttrPart:
      return HandleFaceMaskAttrExtractionError(code);
  }
  return FR_OUT_OF_MEMORY;
}

// ---- Extraction requests.

bool OrviCameraRecognizer::HandleExtractionTasks(
    uint64_t cameraId, const std::shared_ptr<OrviVideoSample>& sample,
    const FR_VideoFrameAllocateInfo& info, int32_t requestOptions, int32_t taskOptions,
    const uint8_t* faceSelection, bool advanced, const std::vector<HVF::FaceBox>& boxes,
    const std::vector<HVF::FaceMaskOcclusion>& occlusions,
    const std::vector<HVF::HVFFeatureVector>& features, bool extractImage,
    const FR_Rectangle& imageRect, float imageScale, int32_t imageMemoryType,
    bool extractFaceImages, const std::vector<FR_Rectangle>& faceImageRects,
    const std::vector<float>& faceImageScales, const std::vector<int32_t>& faceImageMemoryTypes) {
  const size_t n = boxes.size();
  // Only the face extraction step below changes the answer. Failed image requests are reported to
  // the result handler and leave it as it is.
  bool answer = false;
  std::vector<uint32_t> selected;
  // The selection must hold one byte per face box. A null selection picks no face at all, not
  // every face.
  if (taskOptions != 0 && n != 0 && faceSelection != nullptr) {
    for (uint32_t i = 0; i < n; ++i) {
      if (faceSelection[i] != 0) selected.push_back(i);
    }
  }
  if (!selected.empty()) {
    int32_t result = FR_OK;
    // If all faces are selected, the caller's lists are used directly and face numbers stay the
    // same.
    if (selected.size() == n) {
      result = HandleFaceExtraction(requestOptions, taskOptions, cameraId, sample, boxes,
                                    occlusions, features, advanced);
    } else {
      // A partial selection renumbers the faces: with selection 1, 0, 1 the task's face 1 is the
      // caller's face 2.
      std::vector<HVF::FaceBox> chosenBoxes;
      std::vector<HVF::FaceMaskOcclusion> chosenOcclusions;
      std::vector<HVF::HVFFeatureVector> chosenFeatures;
      for (const uint32_t i : selected) {
        chosenBoxes.push_back(boxes[i]);
        // Indices rise, so faces missing from a shorter list are at its end and the entries kept
        // still line up with the chosen boxes.
        if (i < occlusions.size()) chosenOcclusions.push_back(occlusions[i]);
        if (i < features.size()) chosenFeatures.push_back(features[i]);
      }
      result = HandleFaceExtraction(requestOptions, taskOptions, cameraId, sample, chosenBoxes,
                                    chosenOcclusions, chosenFeatures, advanced);
    }
    answer = true;
    if (result < 0 && m_pResultHandler != nullptr) {
      ORVI_LOG(ERROR) << "The native frame can not enqueue for extraction!!";
      m_pResultHandler->OnExtractionError(FR_FAIL);
      answer = false;
    }
  }
  // Runs whether or not features were requested, and covers all faces rather than the selected
  // ones.
  if (extractFaceImages) {
    // One rectangle per face; faces for which the caller gave none keep a zeroed rectangle, so the
    // list still matches the boxes.
    std::vector<HVF::CropRect> rects(n, HVF::CropRect{});
    for (size_t i = 0; i < n && i < faceImageRects.size(); ++i) {
      OndraUtils::ToBoundsHVCropRect(faceImageRects[i], info.outputWidth, info.outputHeight,
                                     info.frameWidth, info.frameHeight, &rects[i]);
    }
    const int32_t result = HandleFaceImagesExtraction(cameraId, sample, boxes, rects,
                                                      faceImageScales, faceImageMemoryTypes);
    if (result < 0 && m_pResultHandler != nullptr) {
      FR_VideoFrameInfo frameInfo{};
      if (sample) frameInfo = sample->GetInfo();
      m_pResultHandler->OnFaceImagesExtractionError(cameraId, &frameInfo, result);
    }
  }
  if (extractImage) {
    HVF::CropRect rect{};
    OndraUtils::ToBoundsHVCropRect(imageRect, info.outputWidth, info.outputHeight,
                                   info.frameWidth, info.frameHeight, &rect);
    const int32_t result =
        HandleImageExtraction(cameraId, sample, rect, imageScale, imageMemoryType);
    if (result < 0 && m_pResultHandler != nullptr) {
      ORVI_LOG(ERROR) << "The native frame can not enqueue for image extraction!!";
      FR_VideoFrameInfo frameInfo{};
      // Without a sample the handler gets a zeroed frame description rather than none.
      if (sample) frameInfo = sample->GetInfo();
      m_pResultHandler->OnImageExtractionError(cameraId, &frameInfo, result);
    }
  }
  return answer;
}

// Normal and advanced extraction have separate masked-face models. Where the matching one exists,
// the plain identity part leaves masked faces to it.
bool OrviCameraRecognizer::IdentityMaskMode(const OrviExtractTask& task) const {
  return task.IsAdvancedExtraction() ? m_hasAdvancedMaskIdExtractor : m_hasMaskIdExtractor;
}

// Needs both the option in the request and an engine with mask occlusion. It steers the pose and
// attribute parts; the identity parts go by IdentityMaskMode or the task's options instead.
bool OrviCameraRecognizer::MaskAware(const OrviExtractTask& task) const {
  return (task.GetFeatureOptions() & kExtractionMaskOcclusion) != 0 &&
         (m_features & kFeatureMaskOcclusion) != 0;
}

// Builds the task and, when features are already known, stores them as its identity result before
// any part starts, since the overload below looks at finished options before starting a part.
int32_t OrviCameraRecognizer::HandleFaceExtraction(
    int32_t requestOptions, int32_t taskOptions, uint64_t cameraId,
    const std::shared_ptr<OrviVideoSample>& sample, const std::vector<HVF::FaceBox>& boxes,
    const std::vector<HVF::FaceMaskOcclusion>& occlusions,
    const std::vector<HVF::HVFFeatureVector>& features, bool advanced) {
  if (!ExtractionHasFrame(sample)) return FR_OUT_OF_MEMORY;
  auto task = std::make_shared<OrviExtractTask>(static_cast<uint32_t>(requestOptions),
                                                static_cast<uint32_t>(taskOptions), cameraId,
                                                advanced, boxes, occlusions, sample);
  if (!features.empty()) {
    const bool maskMode = IdentityMaskMode(*task);
    // One record per known feature, at the same index, so a skipped masked face leaves a zeroed
    // record and shifts nothing.
    std::vector<HVF::HVFFaceAttr> records(features.size(), HVF::HVFFaceAttr{});
    for (uint32_t i = 0; i < features.size(); ++i) {
      // Masked faces keep an empty feature: theirs comes from the masked-face model.
      if (maskMode && ExtractionFaceMasked(occlusions, i)) continue;
      records[i].feature = features[i];
    }
    std::lock_guard<std::recursive_mutex> lock(m_extractTaskMutex);
    task->SetResult(OrviExtractTask::kIdentity, records);
  }
  return HandleFaceExtraction(task);
}

// Starts the parts that are still open and reports FR_OK even if some could not start, because
// such failures are recorded in the task. FR_OUT_OF_MEMORY is returned only for a null task.
int32_t OrviCameraRecognizer::HandleFaceExtraction(const std::shared_ptr<OrviExtractTask>& task) {
  if (!task) return FR_OUT_OF_MEMORY;
  struct PartStart {
    uint32_t bits;
    uint32_t failBits;
    int32_t (OrviCameraRecognizer::*start)(const std::shared_ptr<OrviExtractTask>&);
  };
  // Each row gives the option bits that call for a part, the bits to mark if it cannot start, and
  // the method that starts it.
  static constexpr PartStart kStarts[] = {
      {OrviExtractTask::kIdentity, OrviExtractTask::kIdentity,
       &OrviCameraRecognizer::HandleFaceIdExtraction},
      {OrviExtractTask::kPose, OrviExtractTask::kPose,
       &OrviCameraRecognizer::HandleFacePoseExtraction},
      {OrviExtractTask::kAttributes, OrviExtractTask::kAttributes,
       &OrviCameraRecognizer::HandleFaceAttrExtraction},
      {OrviExtractTask::kMaskIdentity, OrviExtractTask::kMaskIdentity,
       &OrviCameraRecognizer::HandleFaceMaskIdExtraction},
      {OrviExtractTask::kMaskPose, OrviExtractTask::kMaskPose,
       &OrviCameraRecognizer::HandleFaceMaskPoseExtraction},
      {OrviExtractTask::kMaskAttributes, OrviExtractTask::kMaskAttributes,
       &OrviCameraRecognizer::HandleFaceMaskAttrExtraction},
  };
  // Held until the finish event is raised, so that a fast engine answer cannot complete the task
  // before its other parts have been started.
  std::lock_guard<std::recursive_mutex> lock(m_extractTaskMutex);
  for (const PartStart& part : kStarts) {
    // Read again for each part, as starting one may finish it at once when it has no faces to
    // send. A part runs if at least one of its requested bits is neither done nor failed.
    const uint32_t finished = task->GetCurrentOptions() | task->GetErrorOptions();
    if ((task->GetTargetOptions() & part.bits & ~finished) == 0) continue;
    // A part that cannot start is marked as failed, and the loop goes on with the rest.
    if ((this->*part.start)(task) < 0) task->SetResultError(part.failBits);
  }
  // Raised in any case, so that a task whose parts all failed or finished at once, with no engine
  // answer to come, still reaches the finish handler.
  HandleExtractionFinish(task);
  return FR_OK;
}

// ---- Starting one part.

std::vector<uint32_t> OrviCameraRecognizer::ChooseFaces(ExtractPart part,
                                                        const OrviExtractTask& task) const {
  const std::vector<HVF::FaceMaskOcclusion>& occlusions = task.GetMaskOcclusions();
  const uint32_t faces = task.GetFaceCount();
  // Stays null when no filter applies, and then every face is chosen.
  bool (*keep)(const std::vector<HVF::FaceMaskOcclusion>&, uint32_t) = nullptr;
  switch (part) {
    case kIdPart:
      if (IdentityMaskMode(task)) keep = &ExtractionFacePlain;
      break;
    case kPosePart:
    case kAttrPart:
      if (MaskAware(task)) keep = &ExtractionFacePlain;
      break;
    case kMaskIdPart:
      // With the mask identity option every face that has an occlusion entry is sent, masked or
      // not; otherwise only masked ones. For a masked face, a plain one and one without an entry,
      // that is faces 0 and 1 or face 0 alone.
      keep = (task.GetFeatureOptions() & OrviExtractTask::kMaskIdentity) != 0
                 ? &ExtractionFaceHasOcclusion
                 : &ExtractionFaceMasked;
      break;
    case kMaskPosePart:
    case kMaskAttrPart:
      // Without mask awareness there are no faces for these parts, so they are completed without
      // an engine call.
      if (!MaskAware(task)) return {};
      keep = &ExtractionFaceMasked;
      break;
  }
  // Holds face indices in rising order. ArrangeRecords calls this method again to learn which face
  // an engine record belongs to, so the result must depend only on the part, the task and settings
  // that stay fixed while it is pending.
  std::vector<uint32_t> chosen;
  for (uint32_t i = 0; i < faces; ++i) {
    if (keep == nullptr || keep(occlusions, i)) chosen.push_back(i);
  }
  return chosen;
}

// Only the identity parts have advanced extractors; pose and attributes use the same worker for
// both kinds of task. The returned pointer shares ownership and keeps the worker alive while the
// caller uses it.
std::shared_ptr<OndraHelper::HVFAsyncFaceAttrWorker> OrviCameraRecognizer::PartExtractor(
    ExtractPart part, const OrviExtractTask& task) const {
  const bool advanced = task.IsAdvancedExtraction();
  switch (part) {
    case kIdPart:
      return EngineObject(advanced ? m_spAdvancedFaceIdExtractor : m_spFaceIdExtractor);
    case kPosePart:
      return EngineObject(m_spFacePoseExtractor);
    case kAttrPart:
      return EngineObject(m_spFaceAttrExtractor);
    case kMaskIdPart:
      return EngineObject(advanced ? m_spAdvancedFaceMaskIdExtractor : m_spFaceMaskIdExtractor);
    case kMaskPosePart:
      return EngineObject(m_spFaceMaskPoseExtractor);
    case kMaskAttrPart:
      return EngineObject(m_spFaceMaskAttrExtractor);
  }
  return nullptr;
}

// The table picked here must be the one the matching engine callback searches, or the answer would
// not find its task. That is why advanced identity tasks have tables of their own.
OrviCameraRecognizer::PendingExtractTable& OrviCameraRecognizer::PartTable(
    ExtractPart part, const OrviExtractTask& task) {
  switch (part) {
    case kIdPart:
      return task.IsAdvancedExtraction() ? m_advancedIdExtractTasks : m_idExtractTasks;
    case kPosePart:
      return m_poseExtractTasks;
    case kAttrPart:
      return m_attrExtractTasks;
    case kMaskIdPart:
      return task.IsAdvancedExtraction() ? m_advancedMaskIdExtractTasks : m_maskIdExtractTasks;
    case kMaskPosePart:
      return m_maskPoseExtractTasks;
    // Leaves the switch for the last return, so that the function yields a valid reference on
    // every path.
    case kMaskAttrPart:
      break;
  }
  return m_maskAttrExtractTasks;
}

// Completes a part that has no face to send. Identity parts store one zeroed record per face and
// the others are only flagged as done. No event is raised here; HandleFaceExtraction raises the
// finish event after its loop.
void OrviCameraRecognizer::CompleteWithoutFaces(ExtractPart part, OrviExtractTask* task) {
  // HandleFaceExtraction already holds this mutex on the same thread when it starts a part, which
  // works because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> lock(m_extractTaskMutex);
  const std::vector<HVF::HVFFaceAttr> empty(task->GetFaceCount(), HVF::HVFFaceAttr{});
  switch (part) {
    case kIdPart:
      task->SetResult(OrviExtractTask::kIdentity, empty);
      break;
    case kPosePart:
      task->SetResultDone(OrviExtractTask::kPose, true);
      break;
    case kAttrPart:
      task->SetResultDone(OrviExtractTask::kAttributes);
      break;
    case kMaskIdPart:
      task->SetResult(OrviExtractTask::kMaskIdentity, empty);
      break;
    case kMaskPosePart:
      task->SetResultDone(OrviExtractTask::kMaskPose);
      break;
    case kMaskAttrPart:
      task->SetResultDone(OrviExtractTask::kMaskAttributes);
      break;
  }
}

// Counts for each pending task only the faces this part sends, so a task with 5 faces, 2 of them
// masked, counts as 3 where only plain faces go. The caller must hold the table's mutex, because
// the entries are walked here.
uint32_t OrviCameraRecognizer::PartTriggerSize(ExtractPart part, const PendingExtractTable& table,
                                               uint32_t requestFaces) const {
  std::vector<uint32_t> pending;
  pending.reserve(table.tasks.size());
  for (const auto& entry : table.tasks) {
    pending.push_back(static_cast<uint32_t>(ChooseFaces(part, *entry.second).size()));
  }
  return AdaptiveTriggerSize(m_config.preferredExtractionBatchSize, requestFaces, pending);
}

// Returns FR_OK both when faces were queued and when there were none to send. Any other result
// means that the engine has nothing of this task for this part, and no table entry was made.
int32_t OrviCameraRecognizer::StartExtractionPart(ExtractPart part,
                                                  const std::shared_ptr<OrviExtractTask>& task) {
  if (!task || !ExtractionHasFrame(task->GetSample())) return FR_OUT_OF_MEMORY;
  // Held until the method returns, so that the raw extractor pointer taken from it stays valid
  // through the enqueue.
  const std::shared_ptr<OndraHelper::HVFAsyncFaceAttrWorker> worker = PartExtractor(part, *task);
  HVF::AsyncFaceAttrExtractor* extractor = WorkerOf(worker);
  if (extractor == nullptr) return FR_NOT_INIT;
  HVF::Frame* frame = nullptr;
  const int32_t result = task->GetSample()->GetNativeFrame(&frame);
  if (result < 0) return result;
  const std::vector<uint32_t> chosen = ChooseFaces(part, *task);
  // Handled before the table is touched, so no entry waits for an answer that would not come.
  if (chosen.empty()) {
    CompleteWithoutFaces(part, task.get());
    return FR_OK;
  }
  std::vector<HVF::FaceBox> boxes;
  boxes.reserve(chosen.size());
  for (const uint32_t i : chosen) boxes.push_back(task->GetFaceBoxs()[i]);
  PendingExtractTable& table = PartTable(part, *task);
  // Held across the enqueue and the insertion. The callback takes the same mutex to look up the
  // frame, so a quick answer on another thread waits until the entry exists.
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  // Set before the enqueue, so that the new size already applies to these faces. They are passed
  // separately because the task is not in the table yet.
  if (m_adaptiveTriggerSize) {
    extractor->SetExecutionTriggerSize(
        PartTriggerSize(part, table, static_cast<uint32_t>(boxes.size())));
  }
  if (!extractor->EnqueueFaces(frame, boxes.data(), static_cast<uint32_t>(boxes.size()))) {
    return FR_OUT_OF_MEMORY;
  }
  // Filed only after the engine has taken the faces, so a refused frame leaves no entry behind.
  table.tasks[frame] = task;
  return FR_OK;
}

// This and the five methods after it give each part the common signature that the start table in
// HandleFaceExtraction needs for its member pointers.
int32_t OrviCameraRecognizer::HandleFaceIdExtraction(const std::shared_ptr<OrviExtractTask>& task) {
  return StartExtractionPart(kIdPart, task);
}
int32_t OrviCameraRecognizer::HandleFacePoseExtraction(
    const std::shared_ptr<OrviExtractTask>& task) {
  return StartExtractionPart(kPosePart, task);
}
int32_t OrviCameraRecognizer::HandleFaceAttrExtraction(
    const std::shared_ptr<OrviExtractTask>& task) {
  return StartExtractionPart(kAttrPart, task);
}
int32_t OrviCameraRecognizer::HandleFaceMaskIdExtraction(
    const std::shared_ptr<OrviExtractTask>& task) {
  return StartExtractionPart(kMaskIdPart, task);
}
int32_t OrviCameraRecognizer::HandleFaceMaskPoseExtraction(
    const std::shared_ptr<OrviExtractTask>& task) {
  return StartExtractionPart(kMaskPosePart, task);
}
int32_t OrviCameraRecognizer::HandleFaceMaskAttrExtraction(
    const std::shared_ptr<OrviExtractTask>& task) {
  return StartExtractionPart(kMaskAttrPart, task);
}

// ---- Merging a part's result.

std::vector<HVF::HVFFaceAttr> OrviCameraRecognizer::ArrangeRecords(
    ExtractPart part, const OrviExtractTask& task, HVF::Frame* frame,
    const HVF::HVFFaceAttr* attributes, uint32_t count) const {
  const uint32_t faces = task.GetFaceCount();
  // A null answer is treated as zero records, which also keeps the copies below from reading
  // through the pointer.
  if (attributes == nullptr) count = 0;
  const bool identity = part == kIdPart || part == kMaskIdPart;
  // Here all faces were sent in their own order, so the records need no rearranging.
  if (part == kIdPart && !IdentityMaskMode(task)) {
    // Stored only when there is one record per face.
    return std::vector<HVF::HVFFaceAttr>(attributes, attributes + count);
  }
  // One zeroed record per face, so faces that were not sent, or got no record, keep defined
  // values.
  std::vector<HVF::HVFFaceAttr> arranged(faces, HVF::HVFFaceAttr{});
  const bool maskedPart = part == kMaskPosePart || part == kMaskAttrPart;
  const bool aware = MaskAware(task);
  if (!identity && !aware) {
    // Face k takes record k; every face counts as plain, so a masked part stores nothing.
    for (uint32_t k = 0; k < faces && k < count; ++k) arranged[k] = attributes[k];
    for (uint32_t k = 0; k < faces; ++k) ExtractionMarkMasked(&arranged[k], false);
    // The attribute part logs one warning for each missing record, so 5 faces and 3 records give
    // two. The pose parts log once, and the masked attribute part logs nothing in this branch.
    if (count < faces && part == kAttrPart) {
      for (uint32_t k = count; k < faces; ++k) {
        ORVI_LOG(WARNING) << "extract face count is not in expected: " << count;
      }
    } else if (count < faces && part != kMaskAttrPart) {
      ExtractionLogShortPose(part == kMaskPosePart, frame, faces, count);
    }
    return arranged;
  }
  // Engine records follow the order in which faces were sent. If faces 0 and 2 were sent, record 0
  // goes to face 0 and record 1 to face 2, while face 1 keeps its own entry.
  const std::vector<uint32_t> sent = ChooseFaces(part, task);
  if (!identity && !maskedPart) {
    // Masked faces are marked for the masked part, so this part's values leave theirs untouched.
    for (uint32_t k = 0; k < faces; ++k) {
      ExtractionMarkMasked(&arranged[k], ExtractionFaceMasked(task.GetMaskOcclusions(), k));
    }
  }
  for (size_t k = 0; k < sent.size(); ++k) {
    const uint32_t face = sent[k];
    if (k < count) {
      arranged[face] = attributes[k];
      // The copy above replaces the whole record, the mask flag included, so the flag has to be
      // set after it.
      ExtractionMarkMasked(&arranged[face], maskedPart);
    } else if (identity || part == kAttrPart || part == kMaskAttrPart) {
      ORVI_LOG(WARNING) << "extract face count is not in expected: " << count;
    }
  }
  // Pose parts report a short answer once with both counts, in place of a warning for each face.
  if (sent.size() > count && (part == kPosePart || part == kMaskPosePart)) {
    ExtractionLogShortPose(part == kMaskPosePart, frame, static_cast<uint32_t>(sent.size()), count);
  }
  return arranged;
}

// Takes the task out of the table, stores its records and raises the part's event. It returns
// false if the frame has no entry, for example when the answer arrives after ClearPendingTasks.
bool OrviCameraRecognizer::MergeExtractionPart(ExtractPart part, PendingExtractTable& table,
                                               HVF::Frame* frame,
                                               const HVF::HVFFaceAttr* attributes,
                                               uint32_t count) {
  std::shared_ptr<OrviExtractTask> task;
  {
    // Released before m_extractTaskMutex is taken below. HandleFaceExtraction takes the two in the
    // opposite order, so holding both here could deadlock.
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    auto it = table.tasks.find(frame);
    if (it == table.tasks.end()) return false;
    // Moved out first, so that the task outlives the erased entry.
    task = std::move(it->second);
    table.tasks.erase(it);
  }
  const std::vector<HVF::HVFFaceAttr> records =
      ArrangeRecords(part, *task, frame, attributes, count);
  uint32_t bits = 0;
  switch (part) {
    case kIdPart:
      bits = OrviExtractTask::kIdentity;
      break;
    case kPosePart:
      bits = OrviExtractTask::kPose;
      break;
    case kAttrPart:
      // Limited to the attributes that were requested, so that others are not recorded as
      // delivered.
      bits = task->GetTargetOptions() & OrviExtractTask::kAttributes;
      break;
    case kMaskIdPart:
      bits = OrviExtractTask::kMaskIdentity;
      break;
    case kMaskPosePart:
      bits = OrviExtractTask::kMaskPose;
      break;
    case kMaskAttrPart:
      bits = task->GetTargetOptions() & OrviExtractTask::kMaskAttributes;
      break;
  }
  {
    // Also makes an early answer wait until HandleFaceExtraction has started the remaining parts
    // and raised its own event.
    std::lock_guard<std::recursive_mutex> lock(m_extractTaskMutex);
    task->SetResult(bits, records);
  }
  // Raised after the results are stored and the lock is released, so the handler finds them in the
  // task.
  RaisePartFinish(part, task);
  return true;
}

// The pass object lives until the method returns and so spans the merge and the event. The other
// engine callbacks open with the same step.
bool OrviCameraRecognizer::OnFaceIdAttrExtractionFinish(HVF::Frame* frame,
                                                        const HVF::HVFFaceAttr* attributes,
                                                        uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  return MergeExtractionPart(kIdPart, m_idExtractTasks, frame, attributes, count);
}

// Merged as the same part as normal identity but from another table. The engine's answer names
// only a frame, so the callback itself has to tell the two apart.
bool OrviCameraRecognizer::OnAdvancedFaceIdAttrExtractionFinish(
    HVF::Frame* frame, const HVF::HVFFaceAttr* attributes, uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  return MergeExtractionPart(kIdPart, m_advancedIdExtractTasks, frame, attributes, count);
}

bool OrviCameraRecognizer::OnFacePoseExtractionFinish(HVF::Frame* frame,
                                                      const HVF::HVFFaceAttr* attributes,
                                                      uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  return MergeExtractionPart(kPosePart, m_poseExtractTasks, frame, attributes, count);
}

bool OrviCameraRecognizer::OnFaceAttrExtractionFinish(HVF::Frame* frame,
                                                      const HVF::HVFFaceAttr* attributes,
                                                      uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  return MergeExtractionPart(kAttrPart, m_attrExtractTasks, frame, attributes, count);
}

bool OrviCameraRecognizer::OnFaceMaskIdAttrExtractionFinish(HVF::Frame* frame,
                                                            const HVF::HVFFaceAttr* attributes,
                                                            uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  return MergeExtractionPart(kMaskIdPart, m_maskIdExtractTasks, frame, attributes, count);
}

// The masked counterpart of the advanced case, again with its own table, so one frame can be
// pending for the normal and the advanced model together.
bool OrviCameraRecognizer::OnAdvancedFaceMaskIdAttrExtractionFinish(
    HVF::Frame* frame, const HVF::HVFFaceAttr* attributes, uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  return MergeExtractionPart(kMaskIdPart, m_advancedMaskIdExtractTasks, frame, attributes, count);
}

bool OrviCameraRecognizer::OnFaceMaskPoseExtractionFinish(HVF::Frame* frame,
                                                          const HVF::HVFFaceAttr* attributes,
                                                          uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  return MergeExtractionPart(kMaskPosePart, m_maskPoseExtractTasks, frame, attributes, count);
}

bool OrviCameraRecognizer::OnFaceMaskAttrExtractionFinish(HVF::Frame* frame,
                                                          const HVF::HVFFaceAttr* attributes,
                                                          uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  return MergeExtractionPart(kMaskAttrPart, m_maskAttrExtractTasks, frame, attributes, count);
}

// ---- Engine errors: they carry no frame, so no task is marked; the events end the thread.

bool OrviCameraRecognizer::OnFaceDetectionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  HandleDetectionError(FR_FAIL);
  return true;
}
// Mask occlusion failures are raised as detection errors and take the same slot and handler as a
// failed detection.
bool OrviCameraRecognizer::OnFaceMaskOcclusionExtractionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  HandleDetectionError(FR_FAIL);
  return true;
}
bool OrviCameraRecognizer::OnTrackError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  HandleTrackError(FR_FAIL);
  return true;
}
// Goes to the slot of this part alone. Pending entries are left in their tables and can still be
// removed by an answer or by ClearPendingTasks.
bool OrviCameraRecognizer::OnFaceIdAttrExtractionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  RaisePartError(kIdPart, FR_FAIL);
  return true;
}
bool OrviCameraRecognizer::OnFacePoseExtractionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  RaisePartError(kPosePart, FR_FAIL);
  return true;
}
bool OrviCameraRecognizer::OnFaceAttrExtractionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  RaisePartError(kAttrPart, FR_FAIL);
  return true;
}
bool OrviCameraRecognizer::OnFaceMaskIdAttrExtractionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  RaisePartError(kMaskIdPart, FR_FAIL);
  return true;
}
bool OrviCameraRecognizer::OnFaceMaskPoseExtractionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  RaisePartError(kMaskPosePart, FR_FAIL);
  return true;
}
bool OrviCameraRecognizer::OnFaceMaskAttrExtractionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  RaisePartError(kMaskAttrPart, FR_FAIL);
  return true;
}

// Empties the pending tables one after another and holds one table mutex at a time, so it adds no
// lock order of its own. An engine answer for an extraction part that arrives later finds no entry
// and is dropped. Tasks that are also referenced elsewhere live on, since only the tables'
// references go.
void OrviCameraRecognizer::ClearPendingTasks() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_detectTasksMutex);
    m_detectTasks.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_maskOcclusionTasksMutex);
    // Two maps under one mutex, so they are cleared within the same lock.
    m_maskOcclusionTasks.clear();
    m_maskOcclusionExtractTasks.clear();
  }
  for (PendingExtractTable* table :
       {&m_idExtractTasks, &m_advancedIdExtractTasks, &m_poseExtractTasks, &m_attrExtractTasks,
        &m_maskIdExtractTasks, &m_advancedMaskIdExtractTasks, &m_maskPoseExtractTasks,
        &m_maskAttrExtractTasks}) {
    std::lock_guard<std::recursive_mutex> lock(table->mutex);
    table->tasks.clear();
  }
  // The verification map and both quality maps share this mutex, which is held to the end of the
  // method.
  std::lock_guard<std::recursive_mutex> lock(m_qualityMapMutex);
  m_verifyTasks.clear();
  m_qualityExtractTasks.clear();
  m_maskQualityExtractTasks.clear();
}

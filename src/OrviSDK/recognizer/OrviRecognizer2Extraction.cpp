// The image recognizer's engine side: what each engine callback stores in the task of its
// frame, when a frame's detection or extraction is complete, and how the per-face records of
// the request's result slots are built. Callbacks run on the engine's worker threads and never
// take the API mutex.
#include <algorithm>
#include <cstring>
#include <new>

#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_Result.h"
#include "RecognizerDetectTask.h"
#include "RecognizerEventDispatcher.h"
#include "RecognizerExtractTask.h"

// One extractor of the extraction road: the map its queued tasks wait in, the part bits it
// completes and its dispatcher slot, as members of the recognizer. Its engine object is
// PartWorker's.
struct OrviRecognizer2::PartStep {
  // Must equal the entry's index in the table of GetPartStep; the shared steps also compare it
  // where one part behaves differently.
  Part part;
  // HandleFaceExtraction skips the part when none of these bits is open in the task, and marks
  // them as failed when the part can't be queued.
  uint32_t bits;
  // Members are named by pointer rather than by address, so one static table serves every
  // recognizer object; the steps apply them with this->*.
  LockedTaskMap<RecognizerExtractTask> OrviRecognizer2::*tasks;
  DispatcherSlot OrviRecognizer2::*slot;
  // The two event members are the inline form of the part's events, and the two dispatch members
  // below are the queued form of the same events.
  void (OrviRecognizer2::*finishEvent)(uint64_t, const std::shared_ptr<RecognizerExtractTask>&);
  void (OrviRecognizer2::*errorEvent)(uint64_t, int32_t);
  bool (RecognizerEventDispatcher::*dispatchFinish)(const std::shared_ptr<RecognizerExtractTask>&);
  bool (RecognizerEventDispatcher::*dispatchError)(int32_t);
};

namespace {

// Shared by the part extractors and the mask occlusion extractor. The caller must have entered its
// task in the waiting map before calling, because the worker may answer as soon as the faces are
// queued. Any refusal by the engine is reported as FR_OUT_OF_MEMORY.
int32_t RecognizerExtractionEnqueue(OndraHelper::HVFAsyncFaceAttrWorker* worker, HVF::Frame* frame,
                                    const std::vector<HVF::FaceBox>& boxes) {
  // The engine refuses a trigger above its batch (with an error line); a frame of more faces
  // still wakes the worker, which takes the whole frame.
  const auto count = static_cast<uint32_t>(boxes.size());
  const uint32_t batch = worker->get()->GetBatchSize();
  // With a batch of 8, 3 faces set the trigger to 3 and 20 faces set it to 8, though all 20 are
  // queued. A batch size of 0 sets no cap.
  worker->get()->SetExecutionTriggerSize(batch == 0 ? count : std::min(count, batch));
  return worker->get()->EnqueueFaces(frame, boxes.data(), static_cast<uint32_t>(boxes.size()))
             ? FR_OK
             : FR_OUT_OF_MEMORY;
}

}  // namespace

// Returns a reference into a static table, so a step stays valid after the call and may be used
// from any thread.
const OrviRecognizer2::PartStep& OrviRecognizer2::GetPartStep(Part part) {
  using R = OrviRecognizer2;
  using D = RecognizerEventDispatcher;
  // In the order of Part.
  static constexpr PartStep kSteps[] = {
      {Part::kId, kTaskIdFeature, &R::m_idExtractTasks, &R::m_spIdExtractDispatcher,
       &R::OnEventIdExtractionFinish, &R::OnEventIdExtractionError,
       &D::DispatchEventIdExtractionFinish, &D::DispatchEventIdExtractionError},
      {Part::kPose, kTaskPose, &R::m_poseExtractTasks, &R::m_spPoseExtractDispatcher,
       &R::OnEventPoseExtractionFinish, &R::OnEventPoseExtractionError,
       &D::DispatchEventPoseExtractionFinish, &D::DispatchEventPoseExtractionError},
      {Part::kAttr, kTaskAttributes, &R::m_attrExtractTasks, &R::m_spAttrExtractDispatcher,
       &R::OnEventAttrExtractionFinish, &R::OnEventAttrExtractionError,
       &D::DispatchEventAttrExtractionFinish, &D::DispatchEventAttrExtractionError},
      {Part::kMaskId, kTaskMaskIdFeature, &R::m_maskIdExtractTasks,
       &R::m_spMaskIdExtractDispatcher, &R::OnEventMaskIdExtractionFinish,
       &R::OnEventMaskIdExtractionError, &D::DispatchEventMaskIdExtractionFinish,
       &D::DispatchEventMaskIdExtractionError},
      {Part::kMaskPose, kTaskMaskPose, &R::m_maskPoseExtractTasks,
       &R::m_spMaskPoseExtractDispatcher, &R::OnEventMaskPoseExtractionFinish,
       &R::OnEventMaskPoseExtractionError, &D::DispatchEventMaskPoseExtractionFinish,
       &D::DispatchEventMaskPoseExtractionError},
      {Part::kMaskAttr, kTaskMaskAttributes, &R::m_maskAttrExtractTasks,
       &R::m_spMaskAttrExtractDispatcher, &R::OnEventMaskAttrExtractionFinish,
       &R::OnEventMaskAttrExtractionError, &D::DispatchEventMaskAttrExtractionFinish,
       &D::DispatchEventMaskAttrExtractionError},
  };
  // The part's value is the index, with no range check, so a new part needs its entry at the
  // matching position.
  return kSteps[static_cast<size_t>(part)];
}

// Gives a borrowed pointer, null when that extractor does not exist. Hold m_extractStateMutex for
// as long as the pointer is used, since a failing request releases the extractors under it.
OndraHelper::HVFAsyncFaceAttrWorker* OrviRecognizer2::PartWorker(Part part) const {
  switch (part) {
    case Part::kId:
      return m_spFaceIdExtractor.get();
    case Part::kPose:
      return m_spFacePoseExtractor.get();
    case Part::kAttr:
      return m_spFaceAttrExtractor.get();
    case Part::kMaskId:
      return m_spFaceMaskIdExtractor.get();
    case Part::kMaskPose:
      return m_spFaceMaskPoseExtractor.get();
    case Part::kMaskAttr:
      break;
  }
  return m_spFaceMaskAttrExtractor.get();
}

// The faces a part step queues; its finish callback lays the results out over the same faces.
std::vector<size_t> OrviRecognizer2::SelectPartFaces(Part part,
                                                     const RecognizerExtractTask& task) const {
  // With both switches left false, the part takes every face.
  bool onlyUnmasked = false;
  bool onlyMasked = false;
  switch (part) {
    case Part::kId:
      // When a mask feature extractor exists, masked faces are left to the kMaskId step; without
      // one, this step takes them too.
      onlyUnmasked = m_hasMaskIdExtractor;
      break;
    case Part::kPose:
    case Part::kAttr:
      // Masked faces are left out only if the request has option 0x1 and the mask features are
      // enabled; otherwise pose and attributes cover all faces.
      onlyUnmasked = (task.GetFeatureOptions() & 0x1) && m_maskFeaturesEnabled;
      break;
    case Part::kMaskId:
      // Option 0x100 widens the mask feature step to unmasked faces, so a face may then get a
      // record from both feature steps.
      onlyMasked = !(task.GetFeatureOptions() & 0x100);
      break;
    case Part::kMaskPose:
    case Part::kMaskAttr:
      onlyMasked = true;
      break;
  }
  // Holds face indexes in ascending order. For faces masked, unmasked, masked, a step limited to
  // masked ones gets 0 and 2.
  std::vector<size_t> faces;
  for (size_t i = 0; i < task.GetFaceCount(); ++i) {
    const bool masked = task.IsMaskedFace(i);
    if ((onlyUnmasked && masked) || (onlyMasked && !masked)) continue;
    faces.push_back(i);
  }
  return faces;
}

// Returns 1 when no extraction is wanted; otherwise it builds the extraction task from the
// detection's boxes, contours and occlusions and starts it on the same frame.
int32_t OrviRecognizer2::HandleFaceExtractionIfNeed(
    const std::shared_ptr<RecognizerDetectTask>& detect) {
  // The task's own mark, not the extraction slots: a detection-only request has already returned
  // when this runs late, and the slots may be those of the caller's next request.
  if (!detect->CollectsExtraction()) return 1;
  {
    // The lock covers only the check and is released before HandleFaceExtraction takes
    // m_extractStateMutex, so the two are not nested here.
    std::lock_guard<std::recursive_mutex> lock(m_extractResultsMutex);
    if (m_pendingExtractResults.empty()) return 1;
  }
  std::shared_ptr<RecognizerExtractTask> task;
  try {
    task = std::make_shared<RecognizerExtractTask>(
        detect->GetChannelId(), detect->GetImageIndex(), detect->GetFeatureOptions(),
        detect->GetTargetOptions(), detect->GetFaceBoxs(), detect->GetFaceContours(),
        detect->GetMaskOcclusions(), detect->GetFrame());
  } catch (const std::bad_alloc&) {
    // On the engine's thread nothing may escape; the waiting request ends with the code.
    HandleDispatch(
        m_spExtractDispatcher,
        [](RecognizerEventDispatcher& d) {
          return d.DispatchEventExtractionError(FR_OUT_OF_MEMORY);
        },
        [&] { OnEventExtractionError(0, FR_OUT_OF_MEMORY); });
    return FR_OUT_OF_MEMORY;
  }
  return HandleFaceExtraction(task);
}

// Returns FR_OK even if single parts could not be queued; those failures are recorded in the task
// and don't stop the remaining parts.
int32_t OrviRecognizer2::HandleFaceExtraction(const std::shared_ptr<RecognizerExtractTask>& task) {
  if (!task) return FR_OUT_OF_MEMORY;
  // Held across every enqueue: a failing request releases the extractors under it.
  std::lock_guard<std::recursive_mutex> lock(m_extractStateMutex);
  const Part order[] = {Part::kId,     Part::kPose,     Part::kAttr,
                        Part::kMaskId, Part::kMaskPose, Part::kMaskAttr};
  for (Part part : order) {
    const PartStep& step = GetPartStep(part);
    if (task->OpenOptions(step.bits) == 0) continue;
    // No callback will come for a part that was not queued, so its error has to be recorded here.
    if (HandleFacePartExtraction(step, task) < 0) task->SetResultError(step.bits);
  }
  // Needed when every part was settled without the engine, as no callback would then finish the
  // task. If parts are still open, OnEventExtractionFinish returns early and a later callback
  // completes the request.
  HandleExtractionFinish(task);
  return FR_OK;
}

// On success the part is either queued, with its result coming through OnPartExtractionFinish, or
// already stored because it had no face to process. The caller turns a negative code into a part
// error.
int32_t OrviRecognizer2::HandleFacePartExtraction(
    const PartStep& step, const std::shared_ptr<RecognizerExtractTask>& task) {
  if (!task || task->GetFrame() == nullptr) return FR_OUT_OF_MEMORY;
  OndraHelper::HVFAsyncFaceAttrWorker* worker = PartWorker(step.part);
  if (worker == nullptr) return FR_NOT_INIT;
  const bool featureStep = step.part == Part::kId || step.part == Part::kMaskId;
  // For pose and attributes an empty frame is answered before the native frame is asked for. The
  // feature steps ask first, so a frame error takes precedence over the missing faces.
  if (!featureStep && task->GetFaceCount() == 0) return FR_NOT_FOUND;
  void* native = nullptr;
  int32_t rc = task->GetFrame()->GetNativeFrame(&native);
  if (rc < 0) return rc;
  if (task->GetFaceCount() == 0) return FR_NOT_FOUND;
  const std::vector<size_t> selected = SelectPartFaces(step.part, *task);
  // An empty selection is stored at once instead of being queued. HandleFaceExtraction already
  // holds this mutex, which works because it is recursive.
  if (selected.empty()) {
    std::lock_guard<std::recursive_mutex> lock(m_extractStateMutex);
    StorePartResult(step, task.get(), nullptr, 0);
    return FR_OK;
  }
  std::vector<HVF::FaceBox> boxes;
  // The boxes keep the order of the selection; StorePartResult relies on result n belonging to
  // selected face n.
  for (size_t face : selected) boxes.push_back(task->GetFaceBoxs()[face]);
  auto* frame = static_cast<HVF::Frame*>(native);
  LockedTaskMap<RecognizerExtractTask>& waiting = this->*step.tasks;
  std::lock_guard<std::recursive_mutex> lock(waiting.mutex);
  // The entry is made before the enqueue and under the map's lock. A callback on a worker thread
  // looks its task up by frame, so a quick answer waits for the lock instead of finding nothing.
  waiting.tasks[frame] = task;
  rc = RecognizerExtractionEnqueue(worker, frame, boxes);
  // Taking the entry back after a refusal keeps a task that was never queued from being found by a
  // later callback for the same frame.
  if (rc < 0) waiting.tasks.erase(frame);
  return rc;
}

// Lays the results of the selected faces out over every face (zero records elsewhere), each
// marked with the face's own mask flag, and stores the part. Called with m_extractStateMutex.
void OrviRecognizer2::StorePartResult(const PartStep& step, RecognizerExtractTask* task,
                                      const HVF::HVFFaceAttr* attrs, uint32_t count) {
  // The selection is computed again rather than carried along, so the mask settings it reads must
  // not change between the enqueue and the callback.
  const std::vector<size_t> selected = SelectPartFaces(step.part, *task);
  const uint32_t faces = task->GetFaceCount();
  uint32_t bits = step.bits;
  if (step.part == Part::kAttr || step.part == Part::kMaskAttr) {
    // Both attribute parts are narrowed to the targets the request asked for, so only those bits
    // are completed.
    bits &= static_cast<uint32_t>(task->GetTargetOptions());
  }
  if (count != selected.size() || (count > 0 && attrs == nullptr)) {
    task->MarkDone(bits);  // a short or long answer: the part stays without data
    return;
  }
  std::vector<HVF::HVFFaceAttr> laidOut(faces, HVF::HVFFaceAttr{});
  // With 4 faces and a selection of 1 and 3, result 0 goes to face 1 and result 1 to face 3, while
  // faces 0 and 2 keep zero records.
  for (size_t n = 0; n < selected.size(); ++n) laidOut[selected[n]] = attrs[n];
  for (uint32_t i = 0; i < faces; ++i) {
    // Written for every face, including those with a zero record, and replaces whatever the
    // extractor put in this entry.
    laidOut[i].mask_occlusion.occluded[HVF::kFaceMaskEntry] = task->IsMaskedFace(i);
  }
  if (step.part == Part::kMaskId) {
    // Mask features go to a list of their own, so they don't mix with those of the kId step;
    // OnEventExtractionFinish later reads both lists.
    task->SetMaskIdFeatures(laidOut.data(), faces);
  } else if (step.part == Part::kAttr && selected.empty()) {
    // The laid out list has a zero record for every face even when none was selected, so the part
    // is only marked done and that list is not stored.
    task->MarkDone(bits);
  } else if (step.part == Part::kMaskAttr && selected.empty()) {
    task->MarkDone(bits);
  } else {
    task->SetResult(bits, laidOut.data(), faces);
  }
}

// A non-negative return means that detection is not finished yet: the task waits in
// m_maskOcclusionTasks, and the occlusion callback carries it on. After a negative return the
// caller has to finish the detection itself.
int32_t OrviRecognizer2::HandleFaceMaskDetection(
    const std::shared_ptr<RecognizerDetectTask>& task) {
  if (!task) return FR_INVALID_ARGUMENT;
  if (task->GetFrame() == nullptr) return FR_OUT_OF_MEMORY;
  // A failing request releases the extractor under this lock.
  std::lock_guard<std::recursive_mutex> objects(m_extractStateMutex);
  if (m_spFaceMaskOcclusionExtractor == nullptr) return FR_NOT_INIT;
  void* native = nullptr;
  int32_t rc = task->GetFrame()->GetNativeFrame(&native);
  if (rc < 0) return rc;
  if (task->GetFaceCount() == 0) return FR_NOT_FOUND;
  auto* frame = static_cast<HVF::Frame*>(native);
  std::lock_guard<std::recursive_mutex> lock(m_maskOcclusionTasks.mutex);
  // As with the parts, the task is entered before the enqueue and under the map's lock, so that an
  // early callback finds it.
  m_maskOcclusionTasks.tasks[frame] = task;
  rc =
      RecognizerExtractionEnqueue(m_spFaceMaskOcclusionExtractor.get(), frame, task->GetFaceBoxs());
  if (rc < 0) m_maskOcclusionTasks.tasks.erase(frame);
  return rc;
}

// ---- Handling steps: a dispatcher in the slot would queue the event; the recognizer never
// installs one, so every event runs inline with context id 0.

int32_t OrviRecognizer2::HandleDispatch(
    DispatcherSlot& slot, const std::function<bool(RecognizerEventDispatcher&)>& dispatch,
    const std::function<void()>& inlineEvent) {
  // Each caller supplies the queued and the inline form of the same event, and both must lead to
  // the same event operation.
  return RouteEvent(slot.mutex, slot.dispatcher, dispatch, inlineEvent);
}

// Reached from the detection callback when no occlusion step was queued, and otherwise from the
// occlusion callback.
int32_t OrviRecognizer2::HandleDetectionFinish(const std::shared_ptr<RecognizerDetectTask>& task) {
  if (!task) return FR_OUT_OF_MEMORY;
  return HandleDispatch(
      m_spDetectDispatcher,
      [&](RecognizerEventDispatcher& d) { return d.DispatchEventDetectionFinish(task); },
      [&] { OnEventDetectionFinish(0, task); });
}

// May run several times for one task, once after queuing and again after finished parts;
// OnEventExtractionFinish lets only one of these calls publish.
int32_t OrviRecognizer2::HandleExtractionFinish(
    const std::shared_ptr<RecognizerExtractTask>& task) {
  if (!task) return FR_OUT_OF_MEMORY;
  return HandleDispatch(
      m_spExtractDispatcher,
      [&](RecognizerEventDispatcher& d) { return d.DispatchEventExtractionFinish(task); },
      [&] { OnEventExtractionFinish(0, task); });
}

// ---- Engine callbacks.

bool OrviRecognizer2::OnFaceDetectionFinish(HVF::Frame* frame, const HVF::FaceBox* boxes,
                                            uint32_t count) {
  // The pass lives until the function returns, so it also covers the events that run inline from
  // here.
  EngineCallbackGate::Pass pass(m_callbackGate);
  std::vector<HVF::FaceBox> copied(count, HVF::FaceBox{});
  // A null array with a nonzero count leaves that many zero boxes. The copy is made before the map
  // is locked, which keeps the lock short.
  if (boxes != nullptr) std::copy(boxes, boxes + count, copied.begin());
  std::shared_ptr<RecognizerDetectTask> task;
  {
    std::lock_guard<std::recursive_mutex> lock(m_detectTasks.mutex);
    auto found = m_detectTasks.tasks.find(frame);
    // A frame without an entry has no waiting task, so the result is dropped and false is
    // returned.
    if (found == m_detectTasks.tasks.end()) return false;
    task = found->second;
    // Removing the entry lets a frame's result be taken only once; the local pointer keeps the
    // task alive. The map's lock ends with this block, before HandleFaceMaskDetection takes
    // m_extractStateMutex.
    m_detectTasks.tasks.erase(found);
    task->SetResult(std::move(copied));
  }
  // If the occlusion step was queued, the detection must not be finished here, as the occlusion
  // callback does that once its result is stored.
  if (task->OpenOptions(kTaskMaskOcclusion) != 0 && HandleFaceMaskDetection(task) >= 0) {
    return true;
  }
  // The occlusion step could not be queued and no callback will follow, so its error is recorded
  // before the detection is finished.
  if (task->OpenOptions(kTaskMaskOcclusion) != 0) task->SetResultError(kTaskMaskOcclusion);
  return HandleDetectionFinish(task) >= 0;
}

// The engine names no frame with an error, so the code goes to the waiting request as a whole and
// not to one task.
bool OrviRecognizer2::OnFaceDetectionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  HandleDispatch(
      m_spDetectDispatcher,
      [](RecognizerEventDispatcher& d) { return d.DispatchEventDetectionError(FR_FAIL); },
      [&] { OnEventDetectionError(0, FR_FAIL); });
  return true;
}

bool OrviRecognizer2::OnFaceMaskOcclusionExtractionFinish(HVF::Frame* frame,
                                                          const HVF::HVFFaceAttr* attrs,
                                                          uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  std::vector<HVF::FaceMaskOcclusion> occlusions(count, HVF::FaceMaskOcclusion{});
  // Only the occlusion of each record is kept. A null array skips the loop and leaves zero
  // occlusions for the given count.
  for (uint32_t i = 0; attrs != nullptr && i < count; ++i) {
    occlusions[i] = attrs[i].mask_occlusion;
  }
  std::shared_ptr<RecognizerDetectTask> task;
  {
    // HandleFaceMaskDetection takes m_extractStateMutex first and this one second. The lock is
    // therefore released before HandleDetectionFinish, which can start extraction and take
    // m_extractStateMutex.
    std::lock_guard<std::recursive_mutex> lock(m_maskOcclusionTasks.mutex);
    auto found = m_maskOcclusionTasks.tasks.find(frame);
    if (found == m_maskOcclusionTasks.tasks.end()) return false;
    task = found->second;
    m_maskOcclusionTasks.tasks.erase(found);
    task->SetResult(std::move(occlusions));
  }
  return HandleDetectionFinish(task) >= 0;
}

// Mask occlusion is a step of detection, so its failure ends the detection with the same code.
bool OrviRecognizer2::OnFaceMaskOcclusionExtractionError() { return OnFaceDetectionError(); }

// Common body of the finish callbacks of all parts: it takes the waiting task out of the part's
// map, stores the result and raises the part's finish event.
bool OrviRecognizer2::OnPartExtractionFinish(Part part, HVF::Frame* frame,
                                             const HVF::HVFFaceAttr* attrs, uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  const PartStep& step = GetPartStep(part);
  LockedTaskMap<RecognizerExtractTask>& waiting = this->*step.tasks;
  std::shared_ptr<RecognizerExtractTask> task;
  {
    // This lock must end before m_extractStateMutex is taken below. HandleFacePartExtraction is
    // entered with m_extractStateMutex held and then locks the map, so nesting them the other way
    // round here could deadlock.
    std::lock_guard<std::recursive_mutex> lock(waiting.mutex);
    auto found = waiting.tasks.find(frame);
    if (found == waiting.tasks.end()) return false;
    task = found->second;
    waiting.tasks.erase(found);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_extractStateMutex);
    StorePartResult(step, task.get(), attrs, count);
  }
  // The finish event runs after the state lock is released; it leads to HandleExtractionFinish,
  // which checks whether this was the last open part.
  return HandleDispatch(
             this->*step.slot,
             [&](RecognizerEventDispatcher& d) { return (d.*step.dispatchFinish)(task); },
             [&] { (this->*step.finishEvent)(0, task); }) >= 0;
}

// The callbacks are separate members without a part argument, so the macro defines one finish and
// one error member for each part and fixes the part in them. The error member has no frame and
// raises only the part's error event.
#define ORVI_RECOGNIZER2_PART_CALLBACKS(PartName, Finish, Error)                                   \
  bool OrviRecognizer2::Finish(HVF::Frame* frame, const HVF::HVFFaceAttr* attrs, uint32_t count) { \
    return OnPartExtractionFinish(Part::PartName, frame, attrs, count);                            \
  }                                                                                                \
  bool OrviRecognizer2::Error() {                                                                  \
    EngineCallbackGate::Pass pass(m_callbackGate);                                                 \
    const PartStep& step = GetPartStep(Part::PartName);                                            \
    HandleDispatch(                                                                                \
        this->*step.slot,                                                                          \
        [&](RecognizerEventDispatcher& d) { return (d.*step.dispatchError)(FR_FAIL); },            \
        [&] { (this->*step.errorEvent)(0, FR_FAIL); });                                            \
    return true;                                                                                   \
  }
ORVI_RECOGNIZER2_PART_CALLBACKS(kId, OnFaceIdAttrExtractionFinish, OnFaceIdAttrExtractionError)
ORVI_RECOGNIZER2_PART_CALLBACKS(kPose, OnFacePoseExtractionFinish, OnFacePoseExtractionError)
ORVI_RECOGNIZER2_PART_CALLBACKS(kAttr, OnFaceAttrExtractionFinish, OnFaceAttrExtractionError)
ORVI_RECOGNIZER2_PART_CALLBACKS(kMaskId, OnFaceMaskIdAttrExtractionFinish,
                                OnFaceMaskIdAttrExtractionError)
ORVI_RECOGNIZER2_PART_CALLBACKS(kMaskPose, OnFaceMaskPoseExtractionFinish,
                                OnFaceMaskPoseExtractionError)
ORVI_RECOGNIZER2_PART_CALLBACKS(kMaskAttr, OnFaceMaskAttrExtractionFinish,
                                OnFaceMaskAttrExtractionError)
#undef ORVI_RECOGNIZER2_PART_CALLBACKS

// The engine set-up never makes a face tracker; a stray result has no task.
bool OrviRecognizer2::OnTrackFinish(HVF::Frame*, const HVF::FaceBox*, const HVF::HVFFaceAttr*,
                                    uint32_t) {
  return false;
}

// Tracking stands for both halves of a request; the event goes through the extraction slot but
// ends the detection wait as well.
bool OrviRecognizer2::OnTrackError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  HandleDispatch(
      m_spExtractDispatcher,
      [](RecognizerEventDispatcher& d) { return d.DispatchEventTrackError(FR_FAIL); },
      [&] { OnEventTrackError(0, FR_FAIL); });
  return true;
}

// ---- Event operations.

void OrviRecognizer2::OnEventDetectionFinish(uint64_t,
                                             const std::shared_ptr<RecognizerDetectTask>& task) {
  if (!task) return;
  // Only a negative result stops the chain here. In that case HandleDetectionResult has already
  // closed the image, including its extraction side if the task collects one.
  if (HandleDetectionResult(task) < 0) return;
  HandleFaceExtractionIfNeed(task);
}

void OrviRecognizer2::OnEventDetectionError(uint64_t, int32_t code) {
  // The code is stored before the event is set, so a waiter that wakes up finds the status already
  // in place. The extraction error below keeps the same order.
  m_detectionStatus.store(code);
  std::lock_guard<std::recursive_mutex> lock(m_detectResultsMutex);
  m_detectionDoneEvent.Set();
}

void OrviRecognizer2::OnEventExtractionError(uint64_t, int32_t code) {
  m_extractionStatus.store(code);
  std::lock_guard<std::recursive_mutex> lock(m_extractResultsMutex);
  m_extractionDoneEvent.Set();
}

// Receives the detection and extraction tasks together, so the extraction task is used as given
// and not built from the detection.
void OrviRecognizer2::OnEventTrackFinish(uint64_t,
                                         const std::shared_ptr<RecognizerDetectTask>& detect,
                                         const std::shared_ptr<RecognizerExtractTask>& extract) {
  if (!detect) return;
  HandleDetectionResult(detect);
  bool collects = false;
  {
    // The answer is copied out so that the results lock is free again before the extraction
    // starts.
    std::lock_guard<std::recursive_mutex> lock(m_extractResultsMutex);
    collects = !m_pendingExtractResults.empty();
  }
  if (collects && extract) HandleFaceExtraction(extract);
}

void OrviRecognizer2::OnEventTrackError(uint64_t ctx_id, int32_t code) {
  // Both events have to be set, since a request may be waiting for either one.
  OnEventDetectionError(ctx_id, code);
  OnEventExtractionError(ctx_id, code);
}

// A finished part only asks whether the whole task is complete. A part's error event, in contrast,
// ends the extraction of the whole request with its code, without waiting for the other parts.
#define ORVI_RECOGNIZER2_PART_EVENTS(FinishEvent, ErrorEvent)                               \
  void OrviRecognizer2::FinishEvent(uint64_t,                                               \
                                    const std::shared_ptr<RecognizerExtractTask>& task) {   \
    if (task) HandleExtractionFinish(task);                                                 \
  }                                                                                         \
  void OrviRecognizer2::ErrorEvent(uint64_t, int32_t code) {                                \
    HandleDispatch(                                                                         \
        m_spExtractDispatcher,                                                              \
        [&](RecognizerEventDispatcher& d) { return d.DispatchEventExtractionError(code); }, \
        [&] { OnEventExtractionError(0, code); });                                          \
  }
ORVI_RECOGNIZER2_PART_EVENTS(OnEventIdExtractionFinish, OnEventIdExtractionError)
ORVI_RECOGNIZER2_PART_EVENTS(OnEventPoseExtractionFinish, OnEventPoseExtractionError)
ORVI_RECOGNIZER2_PART_EVENTS(OnEventAttrExtractionFinish, OnEventAttrExtractionError)
ORVI_RECOGNIZER2_PART_EVENTS(OnEventMaskIdExtractionFinish, OnEventMaskIdExtractionError)
ORVI_RECOGNIZER2_PART_EVENTS(OnEventMaskPoseExtractionFinish, OnEventMaskPoseExtractionError)
ORVI_RECOGNIZER2_PART_EVENTS(OnEventMaskAttrExtractionFinish, OnEventMaskAttrExtractionError)
#undef ORVI_RECOGNIZER2_PART_EVENTS

int32_t OrviRecognizer2::HandleDetectionResult(const std::shared_ptr<RecognizerDetectTask>& task) {
  // Returns a negative code if the frame gives no information, 1 while detection parts are still
  // open, and FR_OK once the faces are published or had been before.
  const std::vector<HVF::FaceBox>& boxes = task->GetFaceBoxs();
  auto faces = std::make_shared<std::vector<FaceInfo>>(boxes.size());
  FR_VideoFrameAllocateInfo info{};
  info.size = sizeof(info);
  int32_t rc = task->GetFrame() == nullptr ? FR_INVALID_ARGUMENT : task->GetFrame()->GetInfo(&info);
  if (rc < 0) {
    // The image ends with no face at once rather than waiting out the extraction side.
    UpdateDetectionResult(task->GetImageIndex(), task->GetCostTime(),
                          std::make_shared<std::vector<FaceInfo>>());
    if (task->CollectsExtraction()) {
      UpdateExtractionResult(task->GetImageIndex(),
                             std::make_shared<std::vector<FaceAttributeInfo>>());
    }
    return rc;
  }
  // Occlusion is passed on only for requests with option 0x1, even if the task holds such data.
  const bool withOcclusion = (task->GetFeatureOptions() & 0x1) != 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    // The contour list may be shorter than the box list, or empty; a face without an entry gets a
    // null pointer, and occlusions are treated the same way.
    const HVF::HVFFace84pt* contour =
        i < task->GetFaceContours().size() ? &task->GetFaceContours()[i] : nullptr;
    const HVF::FaceMaskOcclusion* occlusion = withOcclusion && i < task->GetMaskOcclusions().size()
                                                  ? &task->GetMaskOcclusions()[i]
                                                  : nullptr;
    ToDetectResult(boxes[i], contour, occlusion, info.outputWidth, info.outputHeight,
                   info.frameWidth, info.frameHeight, &(*faces)[i]);
  }
  // Nothing is published while a part is open; the records built above are dropped and built again
  // when the task comes back.
  if (task->OpenOptions(kTaskDetectionParts) != 0) return 1;
  // Keeps a task that comes here twice from publishing its image a second time.
  if (task->IsDone()) return FR_OK;
  task->SetDone();
  rc = UpdateDetectionResult(task->GetImageIndex(), task->GetCostTime(), faces);
  return rc < 0 ? rc : FR_OK;
}

void OrviRecognizer2::OnEventExtractionFinish(uint64_t,
                                              const std::shared_ptr<RecognizerExtractTask>& task) {
  if (!task) return;
  {
    // Parts may finish on several worker threads at about the same time. Checking for open parts
    // and marking the task done under one lock lets exactly one of them go on to build the result.
    std::lock_guard<std::recursive_mutex> lock(m_extractStateMutex);
    if (task->OpenOptions(kTaskExtractionParts) != 0 || task->IsDone()) return;
    task->SetDone();
  }
  const uint32_t options = task->GetCurrentOptions();
  // One record per face is made up front, so a face for which no part delivered data still has its
  // place in the result.
  auto faces = std::make_shared<std::vector<FaceAttributeInfo>>(task->GetFaceCount());
  const auto& ids = task->GetFaceIdAttributes();
  const auto& maskIds = task->GetFaceMaskIdAttributes();
  if (m_hasMaskIdExtractor) {
    // The longer of the two lists counts, capped by the number of faces. With 3 faces, no plain
    // features and 3 mask features, all 3 are visited, each with a null first argument.
    const size_t count = std::min<size_t>(faces->size(), std::max(ids.size(), maskIds.size()));
    for (size_t n = 0; n < count; ++n) {
      ToExtractResult(n < ids.size() ? &ids[n] : nullptr,
                      n < maskIds.size() ? &maskIds[n] : nullptr, options, &(*faces)[n]);
    }
  } else {
    // Without a mask feature extractor there is only the plain list to read, limited by both its
    // own length and the face count.
    for (size_t n = 0; n < ids.size() && n < faces->size(); ++n) {
      ToExtractResult(ids[n], options, &(*faces)[n]);
    }
  }
  const auto& attributes = task->GetFaceAttributes();
  // Attributes and then poses are added to the same records by face index. An empty list, as after
  // a part without data, simply adds nothing.
  for (size_t n = 0; n < attributes.size() && n < faces->size(); ++n) {
    ToExtractResult(attributes[n], options, &(*faces)[n]);
  }
  const auto& poses = task->GetFacePoses();
  for (size_t n = 0; n < poses.size() && n < faces->size(); ++n) {
    ToExtractResult(poses[n], options, &(*faces)[n]);
  }
  // Publishing is the last step, since the records must be complete before the request can see
  // them.
  UpdateExtractionResult(task->GetImageIndex(), task->GetCostTime(), faces);
}

// The face quality check of camera frames: the engine's verifier and quality extractors, or,
// with the verifier switched off, the recognizer's own blur measure on its frame renderers. The
// verdicts reach the caller's handler with the frame's faces, and the handler's answer starts the
// frame's next extraction.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviCameraRecognizer.h"
#include "OrviQualityCheckTask.h"
#include "OrviSDK/FR_CameraQualityRecords.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoSample.h"

namespace {

// The two parts share one bit mask with the FR_QUALITY_CHECK_ flags, so a single word can tell
// what a task asked for and what it still waits for. Code that hands work to an extractor or to
// the verifier clears and tests these bits together with the checks.
constexpr uint32_t kQualityPart = OrviQualityCheckTask::kQualityPart;
constexpr uint32_t kMaskQualityPart = OrviQualityCheckTask::kMaskQualityPart;
// Whoever settles the checks starts from this mask and takes out the parts that are settled
// elsewhere, so it need not know which checks the task asked for.
constexpr uint32_t kQualityAllBits = 0x7fffffff;
constexpr uint32_t kQualityOcclusionDetails = 0x1fe;  // the engine's reason bits 0x2 to 0x100
// ToQualityResult masks the engine's issue word with these caller flags and copies the bits as
// they are. A flag belongs here only if both sides use the same bit for the same check; occlusion
// and glasses are translated by explicit tests instead.
constexpr uint32_t kQualityIssuesCopied =
    FR_QUALITY_CHECK_FACE_SIZE | FR_QUALITY_CHECK_LIGHTING | FR_QUALITY_CHECK_EYES_SHUT |
    FR_QUALITY_CHECK_FACE_ANGLE | FR_QUALITY_CHECK_GRAYSCALE;
constexpr int32_t kQualityGlassesFound = 2;
constexpr uint32_t kQualityDefaultBatch = 4;
// Twice the variance threshold: reserved1 falls from 1 for a flat face to 0 at this variance.
constexpr float kOwnCheckVarianceRange = 370.0f;
constexpr int32_t kOwnCheckSharp = 2;
constexpr float kOwnCheckYawLimit = 30.0f;
constexpr float kOwnCheckPitchRollLimit = 180.0f;
constexpr uint32_t kQualityImageChannels = 3;
constexpr uint32_t kQualityBgrPixelFormat = 3;
constexpr uint32_t kFacePoseFlag = 0x80;

// The entries of a per-face list that belong to the selected faces, in face order.
template <class Item>
std::vector<Item> QualityPick(const std::vector<Item>& items, const std::vector<size_t>& selected,
                              bool all) {
  // A full selection passes the list through whatever its length. Otherwise an index past the end
  // is skipped, so an empty list stays empty. As the selection ascends, skipped entries can only
  // be at the tail, and the picked ones still line up with the picked faces: three items with
  // selection {0, 2} give items 0 and 2 as entries 0 and 1.
  if (all) return items;
  std::vector<Item> picked;
  for (const size_t i : selected) {
    if (i < items.size()) picked.push_back(items[i]);
  }
  return picked;
}

// The record starts zeroed with its size set, so whatever the verdict does not fill reads as no
// failure.
FR_QualityDetectResult ToQualityResult(const HVF::FR_QualityDetectResult& verdict) {
  FR_QualityDetectResult out{};
  out.size = sizeof(out);
  const auto issues = static_cast<uint32_t>(verdict.issue_flags);
  out.failedChecks = issues & kQualityIssuesCopied;
  // Two engine issues fold into one caller flag here; occlusionDetails below carries the reasons
  // separately.
  if ((issues & (HVF::QUALITY_ISSUE_OCCLUSION | HVF::QUALITY_ISSUE_EYEBROWS_HIDDEN)) != 0) {
    out.failedChecks |= FR_QUALITY_CHECK_OCCLUSION;
  }
  if ((issues & HVF::QUALITY_ISSUE_GLASSES) != 0) {
    out.failedChecks |= FR_QUALITY_CHECK_GLASSES;
    out.glassesLevel = kQualityGlassesFound;
  }
  out.yaw = verdict.yaw;
  out.pitch = verdict.pitch;
  out.roll = verdict.roll;
  // Bits outside the mask are dropped, so reasons of 0x203 come out as 0x002.
  out.occlusionDetails =
      static_cast<uint32_t>(verdict.occlusion_reasons) & kQualityOcclusionDetails;
  out.qualityScore = out.qualityScore2 = verdict.quality_score;
  out.qualityLevel = out.qualityLevel2 = OndraUtils::ToFaceQualityLevel(verdict.quality_level);
  const int32_t blur = verdict.blur_level;
  // Only the levels 1 and 2 pass through. Any other value, such as 3 or -1, is reported as 0.
  out.blurLevel = out.blurLevel2 = blur == 1 || blur == 2 ? blur : 0;
  return out;
}

// The rectangle's sides are 16-bit signed. Without the limit a side of 40000 would wrap to -25536;
// with it the result is 32767.
int16_t QualityImageSide(uint32_t side) {
  return static_cast<int16_t>(std::min<uint32_t>(side, std::numeric_limits<int16_t>::max()));
}

}  // namespace

// The faces of a task as the caller's records, one entry per face in every list.
struct OrviCameraRecognizer::QualityFaces {
  // DeliverQualityCheck hands out raw pointers into these vectors, so the object must outlive the
  // handler call and the vectors must not be resized once the pointers are taken.
  std::vector<FR_FaceInfo> infos;
  std::vector<FR_FaceLandmark> landmarks;
  std::vector<FR_FaceFeature> features;
  std::vector<FR_FaceAttribute> attributes;
};

// Builds one task from the selected faces and starts it on the engine or on the own check. A
// return of 1 means there was nothing to check and no task was made, so the caller gets no verdict
// for this frame; a negative code is a failure to start.
int32_t OrviCameraRecognizer::HandleFaceQualityCheck(
    uint64_t cameraId, const std::shared_ptr<OrviVideoSample>& sample,
    const FR_VideoFrameAllocateInfo& info, bool advancedExtraction, bool extractFaceImages,
    const std::vector<FR_Rectangle>& faceImageRects, int32_t featureOptions,
    int32_t extractOptions, const std::vector<HVF::FaceBox>& faceBoxes,
    const std::vector<HVF::FaceMaskOcclusion>& maskOcclusions,
    const std::vector<HVF::HVFFeatureVector>& faceIdFeatures,
    const std::vector<HVF::HVFFeatureVector>& faceMaskIdFeatures,
    const std::vector<HVF::FaceAgeGenderEmotion>& faceAttributes,
    const std::vector<HVF::HVFPose>& facePoses, bool checkQuality, int32_t qualityChecks,
    const uint8_t* qualityCheckFaces, int32_t minQualityLevel, int32_t blurMode) {
  if (!sample || !sample->GetFrame()) return FR_OUT_OF_MEMORY;
  if (qualityChecks == 0 || faceBoxes.empty() || !checkQuality || qualityCheckFaces == nullptr) {
    return 1;
  }
  // qualityCheckFaces must hold one entry for each face box, as it is read up to the number of
  // boxes. The indexes are collected in ascending order, which QualityPick relies on to keep the
  // lists aligned.
  std::vector<size_t> selected;
  for (size_t i = 0; i < faceBoxes.size(); ++i) {
    if (qualityCheckFaces[i] != 0) selected.push_back(i);
  }
  if (selected.empty()) return 1;
  const bool all = selected.size() == faceBoxes.size();
  std::vector<HVF::CropRect> rects;
  // The caller's rectangles refer to the output size and are converted to the frame size here, so
  // MeasureQualityFace can use them on the native frame directly. One that comes out without width
  // or height keeps its place in the list, so that indexes still match the faces, and is passed
  // over when measured.
  for (const FR_Rectangle& rect : QualityPick(faceImageRects, selected, all)) {
    HVF::CropRect crop{};
    OndraUtils::ToBoundsHVCropRect(rect, info.outputWidth, info.outputHeight, info.frameWidth,
                                   info.frameHeight, &crop);
    rects.push_back(crop);
  }
  auto task = std::make_shared<OrviQualityCheckTask>(
      cameraId, advancedExtraction, extractFaceImages, std::move(rects), sample, featureOptions,
      extractOptions, QualityPick(faceBoxes, selected, all),
      QualityPick(maskOcclusions, selected, all), QualityPick(faceIdFeatures, selected, all),
      QualityPick(faceMaskIdFeatures, selected, all), QualityPick(faceAttributes, selected, all),
      QualityPick(facePoses, selected, all),
      ToQualityTaskOptions(static_cast<uint32_t>(qualityChecks)), qualityChecks, blurMode,
      minQualityLevel);
  // An existing verifier decides for the engine path; the renderers are needed only when there is
  // none.
  if (EngineObject(m_spQualityVerifier)) return StartQualityParts(task);
  if (!HasEngineRenderers(m_qualityCheckRenderers)) return FR_NOT_INIT;
  return HandleFaceQualityCheck(task);
}

// Submits each part to its worker and delivers at once if nothing is left to wait for. The task
// mutex is held over all submissions, so an answer arriving on another thread cannot record its
// result or test for completion halfway through. Submitting takes the map mutex inside the task
// mutex; code that needs both must keep that order.
int32_t OrviCameraRecognizer::StartQualityParts(const std::shared_ptr<OrviQualityCheckTask>& task) {
  std::unique_lock<std::recursive_mutex> lock(m_qualityTaskMutex);
  if (m_hasQualityExtractor && (task->PendingOptions() & kQualityPart) != 0) {
    const int32_t code = HandleFaceQualityExtract(task);
    if (code < 0) {
      ORVI_LOG(ERROR) << "Failed to extract quality " << code;
      // A part that cannot be submitted is recorded on the task instead of ending the call, so the
      // other parts still get their turn.
      task->SetResultError(kQualityPart);
    }
  }
  if (m_hasMaskQualityExtractor && (task->PendingOptions() & kMaskQualityPart) != 0) {
    const int32_t code = HandleFaceMaskQualityExtract(task);
    if (code < 0) {
      ORVI_LOG(ERROR) << "Failed to extract mask quality " << code;
      task->SetResultError(kMaskQualityPart);
    }
  }
  // What remains for the verifier is the asked checks without the parts an extractor serves. If
  // there is no extractor for a part, its bit stays in and the verifier measures the quality level
  // itself. OnFaceQualityVerifierFinish must take out the same bits.
  uint32_t checks = task->GetTargetOptions();
  if (m_hasQualityExtractor) checks &= ~kQualityPart;
  if (m_hasMaskQualityExtractor) checks &= ~kMaskQualityPart;
  if ((task->PendingOptions() & checks) != 0) {
    const int32_t code = HandleFaceQualityVerify(task, checks);
    if (code < 0) {
      ORVI_LOG(ERROR) << "Failed to do quality verify" << code;
      task->SetResultError(checks);
    }
  }
  // A part still waiting delivers the task from its callback; otherwise it is delivered here,
  // with what the parts gathered. Either way the caller has no failure to report.
  if (!task->IsCompleted(task->GetTargetOptions())) return FR_OK;
  // The finish event can run as a direct call that reaches the caller's handler, so the mutex is
  // released first.
  lock.unlock();
  return HandleFaceQualityVerifierFinish(task);
}

// The check is offered in two forms, through the event dispatcher or as a direct call with context
// 0. The context matters, because OnEventFaceQualityCheck picks its renderer by it.
int32_t OrviCameraRecognizer::HandleFaceQualityCheck(
    const std::shared_ptr<OrviQualityCheckTask>& task) {
  return RaiseEvent(
      kQualityCheckSlot,
      [&](AsyncCameraRecognizerEventDispatcher& d) {
        return d.DispatchEventFaceQualityCheck(task);
      },
      [&] { OnEventFaceQualityCheck(0, task); });
}

int32_t OrviCameraRecognizer::HandleFaceQualityVerifierFinish(
    const std::shared_ptr<OrviQualityCheckTask>& task) {
  return RaiseEvent(
      kQualityVerifierSlot,
      [&](AsyncCameraRecognizerEventDispatcher& d) {
        return d.DispatchEventFaceQualityVerifyFinish(task);
      },
      [&] { OnEventFaceQualityVerifyFinish(0, task); });
}

// Errors of all three engine workers come through here and use the same slot as the finished
// tasks.
int32_t OrviCameraRecognizer::HandleFaceQualityVerifierError(int32_t code) {
  return RaiseEvent(
      kQualityVerifierSlot,
      [&](AsyncCameraRecognizerEventDispatcher& d) {
        return d.DispatchEventFaceQualityVerifyError(code);
      },
      [&] { OnEventFaceQualityVerifyError(0, code); });
}

// Adds the new faces to those already waiting and keeps the sum between 1 and the limit. With a
// preferred size of 8, 3 new faces and waiting tasks of 4 and 4, the sum goes 3, 7, 11 and the
// result is 8. Without a preferred size only the first waiting task is added and the limit is 4: 1
// new face and a first task of 2 give 3.
uint32_t OrviCameraRecognizer::QualityTriggerSize(const QualityTaskMap& waiting, uint32_t faces,
                                                  uint32_t preferred) {
  const uint32_t limit = preferred != 0 ? preferred : kQualityDefaultBatch;
  uint64_t sum = faces;
  for (const auto& entry : waiting) {
    sum += entry.second->GetFaceCount();
    if (preferred == 0 || sum > preferred) break;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(sum, 1), limit));
}

void OrviCameraRecognizer::ApplyQualityTriggerSize(HVF::AsyncFaceQualityVerifier* verifier,
                                                   const QualityTaskMap& waiting, uint32_t faces) {
  // The caller must hold m_qualityMapMutex, since the waiting map is walked here. The new task is
  // not in that map yet, which is why its faces are passed separately.
  if (!m_adaptiveTriggerSize || verifier == nullptr) return;
  verifier->SetExecutionTriggerSize(
      QualityTriggerSize(waiting, faces, m_config.preferredExtractionBatchSize));
}

// Sends all faces of the task to the verifier in one request. A return of FR_OK means only that
// the request is queued; the verdicts arrive in OnFaceQualityVerifierFinish.
int32_t OrviCameraRecognizer::HandleFaceQualityVerify(
    const std::shared_ptr<OrviQualityCheckTask>& task, uint32_t checks) {
  if (!task) return FR_OUT_OF_MEMORY;
  const auto wrapper = EngineObject(m_spQualityVerifier);
  HVF::AsyncFaceQualityVerifier* verifier = WorkerOf(wrapper);
  if (verifier == nullptr) return FR_NOT_INIT;
  if (!task->GetSample()) return FR_OUT_OF_MEMORY;
  HVF::Frame* frame = nullptr;
  if (const int32_t code = task->GetSample()->GetNativeFrame(&frame); code < 0) return code;
  // Only checks the task asked for are switched on, even if the caller passes a wider mask.
  const uint32_t asked = checks & task->GetTargetOptions();
  HVF::HVFFaceQualityCheckingConfig checking{};
  // Glasses have no switch of their own in this configuration and are requested with occlusion;
  // ToQualityResult separates the two again.
  checking.check_occlusion = (asked & (FR_QUALITY_CHECK_OCCLUSION | FR_QUALITY_CHECK_GLASSES)) != 0;
  checking.check_eye = (asked & FR_QUALITY_CHECK_EYES_SHUT) != 0;
  checking.check_angle = (asked & FR_QUALITY_CHECK_FACE_ANGLE) != 0;
  // Either part bit turns the level on. It is still set here only when the extractor for that part
  // does not exist.
  checking.check_quality_level = (asked & (kQualityPart | kMaskQualityPart)) != 0;
  checking.check_blur = (asked & FR_QUALITY_CHECK_BLUR) != 0;
  checking.check_gray = (asked & FR_QUALITY_CHECK_GRAYSCALE) != 0;
  checking.check_face_size = (asked & FR_QUALITY_CHECK_FACE_SIZE) != 0;
  checking.check_exposure = (asked & FR_QUALITY_CHECK_LIGHTING) != 0;
  const std::vector<HVF::FaceBox>& boxes = task->GetFaceBoxs();
  // Held over the enqueue, so that the answer cannot look for the task before it is stored.
  std::lock_guard<std::recursive_mutex> lock(m_qualityMapMutex);
  ApplyQualityTriggerSize(verifier, m_verifyTasks, task->GetFaceCount());
  // A refused request returns before the task is stored, so no entry is left in the map waiting
  // for an answer that will not come.
  if (!verifier->EnqueueFacesInfo(frame, boxes.data(), &checking, task->GetFaceCount())) {
    return FR_OUT_OF_MEMORY;
  }
  // The answer carries the native frame and no task, so the frame pointer is the key to find the
  // task by.
  m_verifyTasks[frame] = task;
  return FR_OK;
}

int32_t OrviCameraRecognizer::HandleFaceQualityExtract(
    const std::shared_ptr<OrviQualityCheckTask>& task) {
  return SubmitQualityPart(task, kQualityPart);
}

int32_t OrviCameraRecognizer::HandleFaceMaskQualityExtract(
    const std::shared_ptr<OrviQualityCheckTask>& task) {
  return SubmitQualityPart(task, kMaskQualityPart);
}

// Sends only the faces of one part, packed without gaps. With faces plain, masked, plain, the
// plain part sends faces 0 and 2 and the mask part sends face 1. FinishQualityPart spreads the
// answers back by walking the faces in the same order, so the selection rule must be the same in
// both places.
int32_t OrviCameraRecognizer::SubmitQualityPart(const std::shared_ptr<OrviQualityCheckTask>& task,
                                                uint32_t part) {
  if (!task) return FR_OUT_OF_MEMORY;
  const bool masked = part == kMaskQualityPart;
  const std::shared_ptr<OndraHelper::HVFAsyncFaceAttrWorker> worker =
      masked ? std::shared_ptr<OndraHelper::HVFAsyncFaceAttrWorker>(
                   EngineObject(m_spMaskQualityExtractor))
             : EngineObject(m_spQualityExtractor);
  if (WorkerOf(worker) == nullptr) return FR_NOT_INIT;
  if (!task->GetSample()) return FR_OUT_OF_MEMORY;
  HVF::Frame* frame = nullptr;
  if (const int32_t code = task->GetSample()->GetNativeFrame(&frame); code < 0) return code;
  std::vector<HVF::FaceBox> boxes;
  for (size_t i = 0; i < task->GetFaceCount(); ++i) {
    const bool faceMasked = task->IsMasked(i);
    // Without a mask quality extractor the plain one takes masked faces too, otherwise they would
    // be in no part at all.
    const bool inPart = masked ? faceMasked : (!m_hasMaskQualityExtractor || !faceMasked);
    if (inPart) boxes.push_back(task->GetFaceBoxs()[i]);
  }
  if (boxes.empty()) {
    // Records whose mask flags keep every face out of the part: it is done, nothing changes.
    std::vector<HVF::HVFFaceAttr> records(task->GetFaceCount());
    for (HVF::HVFFaceAttr& record : records) {
      record.mask_occlusion.occluded[HVF::kFaceMaskEntry] = !masked;
    }
    // StartQualityParts already holds this mutex when it calls down to here; taking it again works
    // because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_qualityTaskMutex);
    task->SetResult(part, records);
    return FR_OK;
  }
  QualityTaskMap& waiting = masked ? m_maskQualityExtractTasks : m_qualityExtractTasks;
  // Held until the task is stored, for the same reason as in HandleFaceQualityVerify: an answer
  // must find its entry.
  std::lock_guard<std::recursive_mutex> lock(m_qualityMapMutex);
  const auto verifier = EngineObject(m_spQualityVerifier);
  ApplyQualityTriggerSize(WorkerOf(verifier), waiting, task->GetFaceCount());
  if (!worker->get()->EnqueueFaces(frame, boxes.data(), static_cast<uint32_t>(boxes.size()))) {
    return FR_OUT_OF_MEMORY;
  }
  waiting[frame] = task;
  return FR_OK;
}

// Turns the packed answers of one extractor into one record per face and settles that part of the
// task. It returns false, with no task changed, if there are no results or no task waits under
// this frame.
bool OrviCameraRecognizer::FinishQualityPart(uint32_t part, HVF::Frame* frame,
                                             const HVF::HVFFaceAttr* results, uint32_t count) {
  if (results == nullptr) return false;
  std::shared_ptr<OrviQualityCheckTask> task;
  {
    // The task is taken out of the map and this mutex released before the task mutex is taken
    // below. Holding both here would reverse the order used in StartQualityParts and could
    // deadlock.
    std::lock_guard<std::recursive_mutex> lock(m_qualityMapMutex);
    QualityTaskMap& waiting =
        part == kMaskQualityPart ? m_maskQualityExtractTasks : m_qualityExtractTasks;
    const auto found = waiting.find(frame);
    if (found == waiting.end()) return false;
    task = found->second;
    waiting.erase(found);
  }
  const uint32_t n = task->GetFaceCount();
  // Repeats the rule by which SubmitQualityPart chose the faces; if the two differed, answers
  // would land on the wrong faces.
  const bool allPlain = part == kQualityPart && !m_hasMaskQualityExtractor;
  std::vector<HVF::HVFFaceAttr> records(n);
  uint32_t served = 0;
  bool short_ = false;
  for (uint32_t i = 0; i < n; ++i) {
    const bool masked = task->IsMasked(i);
    // Written for every face, also those outside the part, because the flag is what tells the task
    // which records belong to the part.
    records[i].mask_occlusion.occluded[HVF::kFaceMaskEntry] = masked;
    const bool inPart = part == kMaskQualityPart ? masked : (allPlain || !masked);
    if (!inPart) continue;
    // served counts the answers used and i the faces. With faces plain, masked, plain, answer 0
    // goes to face 0 and answer 1 to face 2. If only one answer came, face 2 keeps a zero level
    // and score, and the loop still goes on so that later records get their mask flag.
    if (served >= count) {
      short_ = true;
      continue;
    }
    records[i].quality_level = results[served].quality_level;
    records[i].quality_score = results[served].quality_score;
    ++served;
  }
  if (short_) {
    char text[160];
    if (allPlain) {
      std::snprintf(text, sizeof(text),
                    "Extrace face mask quality unexpected , frame %p, expectedFace(%d), "
                    "faceCount(%d)",
                    static_cast<void*>(frame), static_cast<int>(n), static_cast<int>(count));
    } else {
      std::snprintf(text, sizeof(text),
                    "Extrace face quality unexpected , frame %p, expectedFace(%d), faceCount(%d)",
                    static_cast<void*>(frame), static_cast<int>(served), static_cast<int>(n));
    }
    ORVI_LOG(ERROR) << text;
  }
  // The result is stored and completion tested under one hold of the mutex. When two parts end at
  // nearly the same time, the later one sees the other's result and delivers the task.
  std::unique_lock<std::recursive_mutex> lock(m_qualityTaskMutex);
  task->SetResult(part, records);
  if (!task->IsCompleted(task->GetTargetOptions())) return true;
  lock.unlock();
  HandleFaceQualityVerifierFinish(task);
  return true;
}

bool OrviCameraRecognizer::OnFaceQualityExtractionFinish(HVF::Frame* frame,
                                                         const HVF::HVFFaceAttr* attributes,
                                                         uint32_t count) {
  // The pass lives until the callback returns, so it also spans the finish event raised inside
  // FinishQualityPart.
  EngineCallbackGate::Pass pass(m_callbackGate);
  return FinishQualityPart(kQualityPart, frame, attributes, count);
}

bool OrviCameraRecognizer::OnFaceMaskQualityExtractionFinish(HVF::Frame* frame,
                                                             const HVF::HVFFaceAttr* attributes,
                                                             uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  return FinishQualityPart(kMaskQualityPart, frame, attributes, count);
}

// Settles the verifier's share of a task. An answer for a frame that has no entry in the map is
// refused with false.
bool OrviCameraRecognizer::OnFaceQualityVerifierFinish(HVF::Frame* frame,
                                                       const HVF::FR_QualityDetectResult* results,
                                                       uint32_t count) {
  EngineCallbackGate::Pass pass(m_callbackGate);
  std::shared_ptr<OrviQualityCheckTask> task;
  {
    std::lock_guard<std::recursive_mutex> lock(m_qualityMapMutex);
    const auto found = m_verifyTasks.find(frame);
    if (found == m_verifyTasks.end()) return false;
    task = found->second;
    m_verifyTasks.erase(found);
  }
  // One record per face whatever the engine answered; faces it left out stay zero.
  FR_QualityDetectResult empty{};
  empty.size = sizeof(empty);
  std::vector<FR_QualityDetectResult> records(task->GetFaceCount(), empty);
  // Null results count as no answers rather than ending the call, so the task is still settled,
  // with empty records.
  const uint32_t answered = results != nullptr ? count : 0;
  // Both bounds are needed: a short answer must not be read past its end, and surplus answers must
  // not be written past the records.
  for (uint32_t i = 0; i < answered && i < records.size(); ++i) {
    records[i] = ToQualityResult(results[i]);
  }
  if (answered < records.size()) {
    char text[160];
    std::snprintf(text, sizeof(text),
                  "Verify face quality unexpected , frame %p, expectedFace(%d), faceCount(%d)",
                  static_cast<void*>(frame), static_cast<int>(records.size()),
                  static_cast<int>(answered));
    ORVI_LOG(ERROR) << text;
  }
  // The extractors settle their own parts, so those bits are left out here just as
  // StartQualityParts left them out of the request. Claiming them would mark a part as answered
  // while its extractor is still working.
  uint32_t bits = kQualityAllBits;
  if (m_hasQualityExtractor) bits &= ~kQualityPart;
  if (m_hasMaskQualityExtractor) bits &= ~kMaskQualityPart;
  std::unique_lock<std::recursive_mutex> lock(m_qualityTaskMutex);
  task->SetResult(bits, records);
  if (!task->IsCompleted(task->GetTargetOptions())) return true;
  lock.unlock();
  HandleFaceQualityVerifierFinish(task);
  return true;
}

// An engine worker that fails ends the recognizer thread; its pending tasks are not delivered.
bool OrviCameraRecognizer::OnFaceQualityVerifierError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  HandleFaceQualityVerifierError(FR_FAIL);
  return true;
}

bool OrviCameraRecognizer::OnFaceQualityExtractionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  HandleFaceQualityVerifierError(FR_FAIL);
  return true;
}

bool OrviCameraRecognizer::OnFaceMaskQualityExtractionError() {
  EngineCallbackGate::Pass pass(m_callbackGate);
  HandleFaceQualityVerifierError(FR_FAIL);
  return true;
}

void OrviCameraRecognizer::OnEventFaceQualityVerifyError(uint64_t /*ctx_id*/, int32_t code) {
  IOrviCameraRecognizerHandler* handler = m_pResultHandler;
  // The engine's error callback names no frame, so the handler gets camera 0 and a null frame info
  // and must cope with both.
  if (handler != nullptr) handler->OnFaceQualityCheckError(0, nullptr, code);
  m_errorEvent.Set();
}

// The answer holds only for the moment of the call, as the lock is released on return and the
// camera can be removed right after.
bool OrviCameraRecognizer::QualityCameraKnown(uint64_t cameraId) {
  std::lock_guard<std::recursive_mutex> cameras(m_cameraMapMutex);
  return m_cameras.find(cameraId) != m_cameras.end();
}

// Gives the native frame and the sizes needed for conversion. On failure the frame output is left
// unwritten, while the info may already have been reset, so neither is to be used after a false
// return.
bool OrviCameraRecognizer::OpenQualityFrame(const OrviQualityCheckTask& task, HVF::Frame** native,
                                            FR_VideoFrameAllocateInfo* info) {
  HVF::Frame* frame = nullptr;
  if (!task.GetSample() || task.GetSample()->GetNativeFrame(&frame) != 0) return false;
  *info = FR_VideoFrameAllocateInfo{};
  info->size = sizeof(*info);
  if (task.GetSample()->GetFrame()->GetInfo(info) < 0) return false;
  *native = frame;
  return true;
}

// Builds all four lists with one entry per face, so that a single index serves them all. The
// task's own lists may be shorter or empty; a missing entry is passed on as null, never read past
// the end.
void OrviCameraRecognizer::ConvertQualityFaces(const OrviQualityCheckTask& task,
                                               const FR_VideoFrameAllocateInfo& info,
                                               QualityFaces* faces) {
  const size_t n = task.GetFaceCount();
  // The conversions fill only records that state their size.
  FR_FaceInfo info0{};
  info0.size = sizeof(info0);
  FR_FaceLandmark landmark0{};
  landmark0.size = sizeof(landmark0);
  faces->infos.assign(n, info0);
  faces->landmarks.assign(n, landmark0);
  faces->features.resize(n);
  faces->attributes.resize(n);
  const auto& occlusions = task.GetMaskOcclusions();
  const auto& ids = task.GetFaceIdAttributes();
  const auto& maskIds = task.GetFaceMaskIdAttributes();
  const auto& attributes = task.GetFaceAttributes();
  const auto& poses = task.GetFacePoses();
  const bool advanced = task.IsAdvancedExtraction();
  // Whether the mask id vector goes into the feature depends on the extractor of the task's own
  // kind, advanced or plain.
  const bool combined = advanced ? m_hasAdvancedMaskIdExtractor : m_hasMaskIdExtractor;
  const auto options = static_cast<uint32_t>(task.GetExtractOptions());
  for (size_t i = 0; i < n; ++i) {
    const HVF::FaceBox& box = task.GetFaceBoxs()[i];
    OndraUtils::ToFaceInfo(box, i < occlusions.size() ? &occlusions[i] : nullptr,
                           info.outputWidth, info.outputHeight, info.frameWidth, info.frameHeight,
                           &faces->infos[i]);
    OndraUtils::ToFaceLandmark(box, info.outputWidth, info.outputHeight, info.frameWidth,
                               info.frameHeight, &faces->landmarks[i]);
    FR_FaceFeature& feature = faces->features[i];
    feature.size = sizeof(feature);
    const HVF::HVFFeatureVector* id = i < ids.size() ? &ids[i] : nullptr;
    if (combined) {
      ToFaceFeature(id, i < maskIds.size() ? &maskIds[i] : nullptr, options, advanced, &feature);
    } else {
      ToFaceFeature(id, options, advanced, &feature);
    }
    FR_FaceAttribute& attribute = faces->attributes[i];
    attribute.size = sizeof(attribute);
    ToFaceAttribute(i < attributes.size() ? &attributes[i] : nullptr,
                    i < poses.size() ? &poses[i] : nullptr, options, &attribute);
  }
}

// Measures the blur of one face and, if asked, copies its image. A face with no usable rectangle
// returns true with its record and image left as they were; false means that rendering or memory
// failed, which the caller treats as a failure of the whole frame.
bool OrviCameraRecognizer::MeasureQualityFace(HVF::FrameRenderer* renderer,
                                              const OrviQualityCheckTask& task, size_t face,
                                              HVF::Frame* native,
                                              const FR_VideoFrameAllocateInfo& info,
                                              FR_QualityDetectResult* result, FR_Image* image,
                                              std::unique_ptr<uint8_t[]>* pixels) {
  HVF::CropRect rect{};
  if (task.IsExtractFaceImages()) {
    if (face >= task.GetExtractFaceImageRects().size()) return true;
    rect = task.GetExtractFaceImageRects()[face];
  } else if (OndraUtils::ToBoundsHVCropRect(task.GetFaceBoxs()[face], info.frameWidth,
                                            info.frameHeight, info.frameWidth, info.frameHeight,
                                            &rect) < 0) {
    return true;
  }
  if (rect.w <= 0 || rect.h <= 0) return true;
  const auto w = static_cast<uint32_t>(rect.w);
  const auto h = static_cast<uint32_t>(rect.h);
  double deviation = 0.0;
  // The crop is rendered at its own width and height, so the measure is not affected by resizing.
  if (!renderer->RenderAndCalculateLaplacianParameters(native, w, h, &rect, &deviation,
                                                       HVF::PIXEL_FORMAT_BGR)) {
    return false;
  }
  // The renderer gives a deviation while the threshold is a variance, hence the square. A
  // deviation of 10 gives variance 100 and reserved1 of about 0.73; a deviation of 20 gives 400,
  // past the range, and reserved1 is 0.
  const auto variance = static_cast<float>(deviation * deviation);
  const bool sharp = variance >= m_blurVarianceThreshold;
  // Blur is judged by the variance rule only; a failure is reported only when it was asked for.
  result->blurLevel = result->blurLevel2 = sharp ? kOwnCheckSharp : 0;
  if (!sharp && (task.GetTargetOptions() & FR_QUALITY_CHECK_BLUR) != 0) {
    result->failedChecks |= FR_QUALITY_CHECK_BLUR;
  }
  result->reserved1 =
      variance < kOwnCheckVarianceRange ? 1.0f - variance / kOwnCheckVarianceRange : 0.0f;
  if (!task.IsExtractFaceImages()) return true;
  const uint8_t* rendered = renderer->GetRenderedFrameBuffer();
  if (rendered == nullptr) return false;
  // The first factor is size_t, so the product is not limited to 32 bits where size_t is wider. A
  // crop of 200 by 100 takes 60000 bytes with a stride of 600.
  const size_t bytes = size_t{kQualityImageChannels} * w * h;
  // The rendered buffer belongs to the renderer, which also serves the next face, so the pixels
  // need a copy of their own. With nothrow, lack of memory ends in the error path instead of an
  // exception.
  pixels->reset(new (std::nothrow) uint8_t[bytes]);
  if (!*pixels) return false;
  std::memcpy(pixels->get(), rendered, bytes);
  // Only borrowed: pixels owns the memory and must live as long as the image is in use.
  image->data = pixels->get();
  image->width = w;
  image->height = h;
  image->stride = kQualityImageChannels * w;
  image->channels = kQualityImageChannels;
  image->pixelFormat = kQualityBgrPixelFormat;
  return true;
}

// Runs the own check for a task: measures each face, reports the images if asked, judges the
// angles, then stores the records and delivers. A task whose camera is gone or whose frame cannot
// be opened is dropped without a call to the handler.
void OrviCameraRecognizer::OnEventFaceQualityCheck(
    uint64_t ctx_id, const std::shared_ptr<OrviQualityCheckTask>& task) {
  if (!task || !QualityCameraKnown(task->GetCameraId())) return;
  HVF::Frame* native = nullptr;
  FR_VideoFrameAllocateInfo info{};
  if (!OpenQualityFrame(*task, &native, &info)) return;
  const size_t n = task->GetFaceCount();
  FR_QualityDetectResult empty{};
  empty.size = sizeof(empty);
  std::vector<FR_QualityDetectResult> results(n, empty);
  FR_Image blank{};
  blank.size = sizeof(blank);
  std::vector<FR_Image> images(n, blank);
  // Owns the memory the images point to until this function returns, so a handler that wants to
  // keep an image must copy it.
  std::vector<std::unique_ptr<uint8_t[]>> pixels(n);
  // Each worker has a renderer of its own, so no two workers share one.
  const auto held = EngineRenderer(m_qualityCheckRenderers, ctx_id);
  HVF::FrameRenderer* renderer = WorkerOf(held);
  bool failed = false;
  // The loop stops at the first failure, since one failed face fails the frame.
  for (size_t j = 0; j < n && renderer != nullptr && !failed; ++j) {
    failed = !MeasureQualityFace(renderer, *task, j, native, info, &results[j], &images[j],
                                 &pixels[j]);
  }
  IOrviCameraRecognizerHandler* handler = m_pResultHandler;
  if (failed) {
    if (task->IsExtractFaceImages()) {
      ORVI_LOG(ERROR) << "The face image extraction error!!";
      if (handler != nullptr) {
        handler->OnFaceImagesExtractionError(task->GetCameraId(), &task->GetFrameInfo(), FR_FAIL);
      }
    } else {
      ORVI_LOG(ERROR) << "The face image quality check error!!";
      if (handler != nullptr) {
        handler->OnFaceQualityCheckError(task->GetCameraId(), &task->GetFrameInfo(), FR_FAIL);
      }
    }
    // With a handler the error call is the answer for this frame, and neither verdicts nor an
    // extraction follow. Without one the task goes on to DeliverQualityCheck.
    if (handler != nullptr) return;
  }
  if (task->IsExtractFaceImages() && handler != nullptr) {
    const FR_FaceImages faceImages{sizeof(FR_FaceImages), static_cast<uint32_t>(n),
                                   n != 0 ? images.data() : nullptr};
    // The images are handed over before the verdicts, so the handler sees them ahead of
    // OnFaceQualityChecked for the same frame.
    handler->OnFaceImagesExtracted(task->GetCameraId(), &task->GetFrameInfo(), &faceImages);
  }
  QualityFaces faces;
  ConvertQualityFaces(*task, info, &faces);
  for (size_t j = 0; j < n; ++j) {
    const FR_FaceAttribute& attribute = faces.attributes[j];
    // The angles count only if the conversion marked the pose as present; otherwise the face is
    // not judged by angle.
    if ((attribute.flags & kFacePoseFlag) == 0) continue;
    FR_QualityDetectResult& result = results[j];
    // The limit itself still passes, and an angle is copied only when it fails: a yaw of -35 sets
    // the flag and is reported, while a yaw of 30 leaves the record's yaw at 0.
    if (std::abs(attribute.yaw) > kOwnCheckYawLimit) {
      result.failedChecks |= FR_QUALITY_CHECK_FACE_ANGLE;
      result.yaw = attribute.yaw;
    }
    if (std::abs(attribute.pitch) > kOwnCheckPitchRollLimit) {
      result.failedChecks |= FR_QUALITY_CHECK_FACE_ANGLE;
      result.pitch = attribute.pitch;
    }
    if (std::abs(attribute.roll) > kOwnCheckPitchRollLimit) {
      result.failedChecks |= FR_QUALITY_CHECK_FACE_ANGLE;
      result.roll = attribute.roll;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_qualityTaskMutex);
    // The own check measures no quality level: it is reported as not measured, never failed.
    task->SetResult(kQualityAllBits & ~(kQualityPart | kMaskQualityPart), results);
    task->SetQualityNotMeasured(kQualityPart | kMaskQualityPart);
    // Testing and setting the done mark under one hold lets a task be delivered once only, even if
    // it is raised twice.
    if (!task->IsCompleted(task->GetTargetOptions()) || task->IsDone()) return;
    task->SetDone();
  }
  DeliverQualityCheck(task, info, &faces);
}

// Delivers a task whose parts have all been settled by the engine. The results are already on the
// task, so only the face records are converted here.
void OrviCameraRecognizer::OnEventFaceQualityVerifyFinish(
    uint64_t /*ctx_id*/, const std::shared_ptr<OrviQualityCheckTask>& task) {
  if (!task) return;
  {
    std::lock_guard<std::recursive_mutex> lock(m_qualityTaskMutex);
    if (!task->IsCompleted(task->GetTargetOptions()) || task->IsDone()) return;
    task->SetDone();
  }
  // This comes after the done mark, so a task dropped because its camera is gone cannot be
  // delivered by a later event either.
  if (!QualityCameraKnown(task->GetCameraId())) return;
  HVF::Frame* native = nullptr;
  FR_VideoFrameAllocateInfo info{};
  if (!OpenQualityFrame(*task, &native, &info)) return;
  QualityFaces faces;
  ConvertQualityFaces(*task, info, &faces);
  DeliverQualityCheck(task, info, &faces);
}

// Shows the verdicts to the handler and starts the extraction it asks for. Both callers have set
// the done mark and released the task mutex before this call, so the handler runs without that
// lock.
void OrviCameraRecognizer::DeliverQualityCheck(const std::shared_ptr<OrviQualityCheckTask>& task,
                                               const FR_VideoFrameAllocateInfo& info,
                                               QualityFaces* faces) {
  const size_t n = task->GetFaceCount();
  std::vector<FR_QualityDetectResult> verdicts;
  {
    std::lock_guard<std::recursive_mutex> lock(m_qualityTaskMutex);
    // A copy, so the handler gets pointers to records that no other thread can change.
    verdicts = task->GetQualityCheckResults();
  }
  FR_QualityCheckResults results{};
  results.size = sizeof(results);
  results.imageWidth = info.outputWidth;
  results.imageHeight = info.outputHeight;
  results.faceCount = static_cast<uint32_t>(n);
  // With no faces the pointers stay null instead of pointing to empty vectors.
  if (n != 0) {
    results.faceInfos = faces->infos.data();
    results.faceLandmarks = faces->landmarks.data();
    results.faceFeatures = faces->features.data();
    results.faceAttributes = faces->attributes.data();
    results.qualityResults = verdicts.data();
  }
  // The request starts with each face selected, empty rectangles and a scale of 1, so a handler
  // only has to change what it wants different.
  std::vector<uint8_t> extractFaces(n, 1);
  std::vector<FR_Rectangle> faceImageRects(n, FR_Rectangle{});
  std::vector<float> faceImageScales(n, 1.0f);
  std::vector<int32_t> faceImageMemoryTypes(n, 0);
  FR_ExtractRequest request{};
  request.size = sizeof(request);
  // The default image rectangle covers the whole output image, within the 16-bit limit of
  // QualityImageSide.
  request.imageRect = {0, 0, QualityImageSide(info.outputWidth),
                       QualityImageSide(info.outputHeight)};
  request.imageScale = 1.0f;
  if (n != 0) {
    request.extractFaces = extractFaces.data();
    request.faceImageRects = faceImageRects.data();
    request.faceImageScales = faceImageScales.data();
    request.faceImageMemoryTypes = faceImageMemoryTypes.data();
  }
  IOrviCameraRecognizerHandler* handler = m_pResultHandler;
  if (handler != nullptr) {
    handler->OnFaceQualityChecked(task->GetCameraId(), &task->GetFrameInfo(), &results, &request);
  }
  // The handler changes the arrays in place; only the scalars are read back from the record.
  const uint32_t taskOptions = EngineObject(m_spAdvancedFaceIdExtractor)
                                   ? FilterExtractTaskOptions(ToFeatureTaskOptions(
                                         static_cast<uint32_t>(request.extractOptions), true))
                                   : 0;
  // Reached without a handler too, then with the defaults above. The faces are those of the task,
  // so entry 0 of extractFaces means the first face selected for the check, not the first face of
  // the frame.
  HandleExtractionTasks(task->GetCameraId(), task->GetSample(), info, request.extractOptions,
                        static_cast<int32_t>(taskOptions), n != 0 ? extractFaces.data() : nullptr,
                        true, task->GetFaceBoxs(), task->GetMaskOcclusions(), {},
                        request.extractImage != 0, request.imageRect, request.imageScale,
                        request.imageMemoryType, request.extractFaceImages != 0, faceImageRects,
                        faceImageScales, faceImageMemoryTypes);
}

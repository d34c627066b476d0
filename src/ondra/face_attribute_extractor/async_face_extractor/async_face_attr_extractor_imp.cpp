/*
 * Runs one face attribute extractor on a worker thread and hands each frame's records to a
 * callback. Initialize builds the extractor, learns its model name and batch size, and only then
 * starts the worker and opens the queue. EnqueueFaces copies the boxes into the queue; the worker
 * passes batches to ExtractBatch, which extracts all frames together and delivers them one by one.
 * A failed step on that path stops the batch and is reported through the error callback. Finalize
 * undoes all this and also precedes each new initialisation, so an object can be reused.
 */
#include "ondra/face_attribute_extractor/async_face_extractor/async_face_attr_extractor_imp.h"

#include <cstring>
#include <utility>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_attribute_extractor/insight_face/face_age_gender_emotion_extractor.h"
#include "ondra/face_attribute_extractor/insight_face/face_id_feature_extractor.h"
#include "ondra/face_attribute_extractor/insight_face/face_mask_occlusion_extractor.h"
#include "ondra/face_attribute_extractor/insight_face/face_masked_age_gender_extractor.h"
#include "ondra/face_attribute_extractor/insight_face/face_nir_antispoofing.h"
#include "ondra/face_attribute_extractor/insight_face/face_quality_score_extractor.h"
#include "ondra/face_eye_region_feature_extractor/ERF_extractor.h"
#include "ondra/face_pose_estimator/fsa_net/fsa_face_pose_extractor.h"
#include "ondra/face_pose_estimator/fuse_face_pose_extractor.h"
#include "ondra/face_pose_estimator/svr/svr_face_pose_extractor.h"

namespace HVF {

namespace {

// Stage names for the frame statistics; the start and end calls of a stage share one constant so
// that they pair up.
constexpr char kAsyncAttrInferStage[] = "infer";
constexpr char kAsyncAttrCallbackStage[] = "callback";

// Null for a type outside the table.
std::unique_ptr<FaceAttrExtractor> NewFaceAttrExtractor(FaceAttrType type,
                                                        const HVFFaceAttrConfig& config) {
  // There is no default branch, so values outside the enumeration fall through to the null return.
  // FACE_ATTR_POSE with use_masked_pose makes the same class as FACE_ATTR_POSE_FSA; without it the
  // fused one is used.
  switch (type) {
    case FACE_ATTR_FEATURE:
      return std::make_unique<FaceIdFeatureExtractor>();
    case FACE_ATTR_AGE_GENDER_EMOTION:
      if (config.use_masked_models) return std::make_unique<FaceMaskedAgeGenderEmotionExtractor>();
      return std::make_unique<FaceAgeGenderEmotionExtractor>();
    case FACE_ATTR_POSE:
      if (config.use_masked_pose) return std::make_unique<FsaFacePoseExtractor>();
      return std::make_unique<FuseFacePoseExtractor>();
    case FACE_ATTR_MASK_OCCLUSION:
      return std::make_unique<FaceMaskOcclusionExtractor>();
    case FACE_ATTR_EYE_REGION:
      return std::make_unique<FaceEyeExtractor>();
    case FACE_ATTR_QUALITY_SCORE:
      return std::make_unique<FaceQualityScoreExtractor>();
    case FACE_ATTR_NIR_ANTISPOOFING:
      return std::make_unique<NirAntispoofing>();
    case FACE_ATTR_POSE_SVR:
      return std::make_unique<SvrFacePoseExtractor>();
    case FACE_ATTR_POSE_FSA:
      return std::make_unique<FsaFacePoseExtractor>();
  }
  return nullptr;
}

}  // namespace

AsyncFaceAttrExtractorImp::AsyncFaceAttrExtractorImp()
    : AsyncFaceAttrExtractorImp(hv_utility::SystemClockNowMs) {}

// The first function gives the worker an item's weight in faces, not frames: entries with 3 and 2
// boxes weigh 5. The other two capture `this`, so the object must stay at its address while the
// worker exists.
AsyncFaceAttrExtractorImp::AsyncFaceAttrExtractorImp(const std::function<int64_t()>& now_ms)
    : thread_stats_info_(now_ms),
      frame_stats_info_(now_ms),
      worker_([](const QueuedFaces& queued) { return static_cast<uint32_t>(queued.boxes.size()); },
              [this](std::vector<QueuedFaces>* batch) { return ExtractBatch(batch); },
              [this](Worker::Phase phase, bool starts) { return TimeCyclePhase(phase, starts); }) {}

// The worker is finished here, while the members its functions use are still alive.
AsyncFaceAttrExtractorImp::~AsyncFaceAttrExtractorImp() { Finalize(); }

// A failure at any step leaves the object uninitialised, so EnqueueFaces refuses work; what was
// built so far stays until the next Finalize or Initialize clears it.
bool AsyncFaceAttrExtractorImp::Initialize(FaceAttrType type, const HVFFaceAttrConfig* config,
                                           const char* model_dir,
                                           FaceAttrExtractorCallback* callback,
                                           FaceAttrParameter* parameter) {
  Finalize();
  if (config == nullptr || model_dir == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null config, model directory or parameter";
    return false;
  }
  // Set after Finalize, which clears it, and before the worker starts, since the worker reads it.
  // Null is accepted: faces are still extracted, but nobody is told.
  callback_ = callback;
  // Cleared so that a name left over in the caller's struct cannot pass for this model's name.
  std::memset(parameter->model_name, 0, sizeof(parameter->model_name));
  if (!CreateExtractor(type, config, model_dir, parameter)) {
    HV_LOG(ERROR) << "failed in CreateExtractor";
    return false;
  }
  // The bounded length covers a name that fills the whole array and has no terminator.
  model_name_.assign(parameter->model_name,
                     strnlen(parameter->model_name, sizeof(parameter->model_name)));
  batch_size_ = extractor_->GetBatchSize();
  HV_LOG(INFO) << "model name = " << model_name_ << ", batch_size_ = " << batch_size_;
  if (!thread_stats_info_.Initialize(model_name_)) {
    HV_LOG(ERROR) << "failed in thread_stats_info_.Initiailize";
    return false;
  }
  if (!frame_stats_info_.Initialize(model_name_)) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.Initiailize";
    return false;
  }
  Worker::Settings settings;
  settings.batch_size = batch_size_;
  // Starts at a full batch and can be lowered later by SetExecutionTriggerSize. With a batch size
  // of 8, fewer than 8 queued faces leave the worker waiting, for at most kWakeWaitMs at a time.
  settings.wake_level = batch_size_;
  settings.sleep_rule = Worker::SleepRule::kWhileBelowWakeLevel;
  settings.sleep_ms = kWakeWaitMs;
  if (!worker_.Start(settings)) {
    HV_LOG(ERROR) << "failed in thread_.Start";
    return false;
  }
  // Set last, so no frame is accepted before the worker is running.
  initialized_ = true;
  return true;
}

bool AsyncFaceAttrExtractorImp::CreateExtractor(FaceAttrType type, const HVFFaceAttrConfig* config,
                                                const char* model_dir,
                                                FaceAttrParameter* parameter) {
  // Built before the member is touched, so an unsupported type changes nothing in the object.
  std::unique_ptr<FaceAttrExtractor> extractor = NewFaceAttrExtractor(type, *config);
  if (extractor == nullptr) {
    HV_LOG(ERROR) << "unsupported type = " << static_cast<int32_t>(type);
    return false;
  }
  if (extractor_ != nullptr) extractor_->Finalize();
  // Stored before it is initialised, so that after a failure below Finalize still finds it and
  // shuts it down.
  extractor_ = std::move(extractor);
  // Lives only until this method returns, so the extractor must take what it needs from the
  // catalogue during its own Initialize.
  ModelDescHelper desc_helper;
  if (!desc_helper.Initialize(model_dir)) {
    HV_LOG(ERROR) << "failed in desc_helper.Initialize";
    return false;
  }
  if (!extractor_->Initialize(config, &desc_helper, parameter)) {
    HV_LOGF(ERROR, "failed in extractor_->Initialize for %d", static_cast<int32_t>(type));
    return false;
  }
  return true;
}

// The order matters: first new frames are refused, then the worker is finished, and only then do
// the extractor, the buffers and the callback it uses go away. It is fine on an object that was
// never initialised.
bool AsyncFaceAttrExtractorImp::Finalize() {
  initialized_ = false;
  worker_.Finish();
  if (extractor_ != nullptr) {
    extractor_->Finalize();
    extractor_.reset();
  }
  frames_.clear();
  boxes_.clear();
  results_.clear();
  callback_ = nullptr;
  model_name_.clear();
  // Back to 1, which is what GetBatchSize reports while the object is not initialised.
  batch_size_ = kInitialBatchSize;
  thread_stats_info_.Finalize();
  frame_stats_info_.Finalize();
  return true;
}

bool AsyncFaceAttrExtractorImp::EnqueueFaces(Frame* frame, const FaceBox* boxes, uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // Null boxes are allowed with a count of 0; the frame is then queued with an empty list and adds
  // nothing to the face count.
  if (frame == nullptr || (boxes == nullptr && count > 0)) {
    HV_LOGF(ERROR, "invalid argument, null %s with count = %u",
            frame == nullptr ? "frame" : "boxes", count);
    return false;
  }
  QueuedFaces queued{frame, std::vector<FaceBox>(boxes, boxes + count)};
  // Recorded before the frame is queued, because the worker could otherwise reach QueueTimeEnd for
  // it first.
  if (!frame_stats_info_.QueueTimeStart(frame)) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.QueueTimeStart";
    return false;
  }
  worker_.Enqueue(std::move(queued));
  return true;
}

bool AsyncFaceAttrExtractorImp::SetExecutionTriggerSize(uint32_t size) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // A trigger above the batch size is refused: with a batch size of 8, 4 is accepted and 9 is not.
  if (batch_size_ < size) {
    HV_LOGF(ERROR, "invalid trigger_size = %u for batch_size = %u", size, batch_size_);
    return false;
  }
  worker_.SetWakeLevel(size);
  return true;
}

uint32_t AsyncFaceAttrExtractorImp::GetBatchSize() { return batch_size_; }

bool AsyncFaceAttrExtractorImp::ExtractBatch(std::vector<QueuedFaces>* batch) {
  // Both lists are refilled in step, so index i means the same frame in each. Moving the boxes out
  // leaves the queued entries without them.
  frames_.clear();
  boxes_.clear();
  for (QueuedFaces& queued : *batch) {
    frames_.push_back(queued.frame);
    boxes_.push_back(std::move(queued.boxes));
  }
  if (!ExtractAndDeliver()) {
    HV_LOG(ERROR) << "failed in extractor_->ExtractFaceGenericAttr";
    ReportWorkerFailure();
    return false;
  }
  return true;
}

// Inference covers the whole batch and is timed once, under the first frame, so the batch must not
// be empty.
bool AsyncFaceAttrExtractorImp::ExtractAndDeliver() {
  Frame* const first = frames_.front();
  if (!frame_stats_info_.LogTimeStart(first, kAsyncAttrInferStage)) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.LogTimeStart";
    return false;
  }
  const bool extracted = extractor_->ExtractFaceAttr(frames_, boxes_, &results_);
  // The stage is closed before the outcome is tested, so a failed extraction does not leave its
  // timing open.
  if (!frame_stats_info_.LogTimeEnd(first, kAsyncAttrInferStage)) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.LogTimeEnd";
    return false;
  }
  if (!extracted) {
    HV_LOG(ERROR) << "failed in extractor_.ExtractFaceAttr";
    return false;
  }
  // Every extractor gives one list per frame; a shortfall would make the records unreadable.
  if (results_.size() != frames_.size()) {
    HV_LOGF(ERROR, "%zu result lists for %zu frames", results_.size(), frames_.size());
    return false;
  }
  // Delivery stops at the first failure. If the second of three frames fails, the first has
  // already been delivered, the third never is, and the error callback follows.
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (!DeliverFrame(i)) return false;
  }
  return true;
}

bool AsyncFaceAttrExtractorImp::DeliverFrame(size_t index) {
  Frame* const frame = frames_[index];
  const std::vector<HVFFaceAttr>& records = results_[index];
  if (!frame_stats_info_.QueueTimeEnd(frame, records.size())) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.QueueTimeEnd";
    return false;
  }
  if (!frame_stats_info_.LogTimeStart(frame, kAsyncAttrCallbackStage)) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.LogTimeStart";
    return false;
  }
  if (callback_ != nullptr) {
    // The records live in a buffer that the next cycle reuses, so the callback must copy what it
    // wants to keep. A frame without records is still reported, with a count of 0.
    callback_->OnFaceAttrExtractionFinish(model_name_.c_str(), frame, records.data(),
                                          static_cast<uint32_t>(records.size()));
  }
  // A failure here comes after the callback, so the receiver may get a frame's records and then
  // the error as well.
  if (!frame_stats_info_.LogTimeEnd(frame, kAsyncAttrCallbackStage)) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.LogTimeEnd";
    return false;
  }
  return true;
}

bool AsyncFaceAttrExtractorImp::TimeCyclePhase(Worker::Phase phase, bool starts) {
  // Stands for whichever phase is neither run nor sleep. Start and end derive the name the same
  // way, so each pair matches.
  const char* name = "lock";
  if (phase == Worker::Phase::kRun) name = "run";
  if (phase == Worker::Phase::kSleep) name = "sleep";
  const bool timed =
      starts ? thread_stats_info_.LogTimeStart(name) : thread_stats_info_.LogTimeEnd(name);
  if (timed) return true;
  HV_LOG(ERROR) << (starts ? "failed in thread_stats_info_.LogTimeStart"
                           : "failed in thread_stats_info_.LogTimeEnd");
  ReportWorkerFailure();
  return false;
}

// The error callback carries no frame, so the receiver cannot tell from it which queued frames
// were left undelivered.
void AsyncFaceAttrExtractorImp::ReportWorkerFailure() {
  if (callback_ != nullptr) callback_->OnFaceAttrExtractionError();
}

}  // namespace HVF

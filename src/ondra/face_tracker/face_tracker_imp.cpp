/*
 * Moves the frames of several cameras through detection or search, identity extraction and
 * delivery. EnqueueFrame notes the frame's camera in frame_info_map_ and queues the frame on that
 * camera's CameraWorker, whose thread hands it to the shared stages. Their answers come back to
 * FaceTrackerImp, which finds the worker by frame and pushes the result into its next queue; a
 * finished frame leaves through OnMatchingFinish. The worker's queues and the tracker's maps have
 * separate mutexes, and neither is held during a call to a stage or to the caller's callback.
 * Initialize comes first, then AddCamera, then EnqueueFrame for that camera.
 */
#include "ondra/face_tracker/face_tracker_imp.h"

#include <cinttypes>
#include <limits>
#include <utility>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/face_attribute_extractor/async_face_extractor/async_face_attr_extractor_imp.h"

namespace HVF {

namespace {

constexpr char kTrackerStatsTitle[] = "face_tracker";
constexpr char kTrackerCallbackStage[] = "callback";

// Minus the interval; an interval of INT64_MIN has no negative, the nearest value stands in.
int64_t TrackerFirstLastFullTime(int64_t interval) {
  if (interval == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
  return -interval;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CameraWorker

CameraWorker::CameraWorker() = default;

CameraWorker::~CameraWorker() { Finalize(); }

bool CameraWorker::IsFullDetectionTime(int64_t frame_time, int64_t last_full_time,
                                       int64_t interval) {
  // A frame at or before the last full detection, such as 550 after 600, starts afresh. Returning
  // here also leaves only positive differences for the subtraction below.
  if (frame_time <= last_full_time) return true;
  // Must come before the cast below, which would turn a negative interval such as -7 into a huge
  // one.
  if (interval <= 0) return true;
  // frame_time > last_full_time, so the difference fits an unsigned 64-bit value exactly.
  const uint64_t elapsed =
      static_cast<uint64_t>(frame_time) - static_cast<uint64_t>(last_full_time);
  // The bound is inclusive: with interval 500 and last time 0, a frame at 499 is not due and one
  // at 500 is.
  return elapsed >= static_cast<uint64_t>(interval);
}

// Keeps bare pointers to the stages and the callback, so they must outlive the worker's thread.
// After a false return initialized_ stays false and the Push methods refuse.
bool CameraWorker::Initialize(AsyncFaceDetector* detector, AsyncFaceSearcher* searcher,
                              AsyncFaceAttrExtractor* matcher, uint64_t camera_id,
                              CameraWorkerCallback* callback, int64_t interval) {
  Finalize();
  if (detector == nullptr || searcher == nullptr || matcher == nullptr || callback == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  camera_id_ = camera_id;
  // Acts as if a full detection took place one interval before time zero. With interval 500 the
  // start value is -500, so a first frame at 0 is 500 later and gets a full detection, while one
  // at -250 is only 250 later and does not.
  last_full_time_ = TrackerFirstLastFullTime(interval);
  interval_ = interval;
  detector_ = detector;
  searcher_ = searcher;
  matcher_ = matcher;
  callback_ = callback;
  // Run reads the fields above without a lock, so they are set before the thread starts.
  if (!thread_.Start(this)) {
    HV_LOG(ERROR) << "failed in thread_.Start";
    return false;
  }
  initialized_ = true;
  return true;
}

// Also called by Initialize, so it has to work on a worker that has not run. Frames still queued
// are dropped without a callback; the Frame objects themselves are not freed.
bool CameraWorker::Finalize() {
  initialized_ = false;
  thread_.Stop();
  // Cleared after the thread has been stopped: earlier, Run could miss the request, and left set,
  // the next Run would return at once.
  stop_requested_ = false;
  did_work_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  in_detection_ = false;
  detector_ = nullptr;
  searcher_ = nullptr;
  matcher_ = nullptr;
  callback_ = nullptr;
  last_full_time_ = 0;
  interval_ = 0;
  std::deque<FrameInfo>().swap(waiting_);
  std::vector<FaceBox>().swap(previous_boxes_);
  detecting_ = FrameInfo{};
  std::deque<StagedFrame>().swap(detected_);
  std::deque<StagedFrame>().swap(matching_);
  std::deque<StagedFrame>().swap(finished_);
  return true;
}

// The flag is raised before the wake-up, so a thread leaving its idle wait finds it set. A thread
// busy in a stage call sees it when that call returns.
void CameraWorker::Stop() {
  stop_requested_ = true;
  wake_.NotifyAll();
}

// Only queues the frame and wakes nobody: an idle thread finds it after its short wait. After a
// failed stage has ended the thread, frames are still accepted here but stay queued.
bool CameraWorker::PushFrame(Frame* frame, int64_t frame_time) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.push_back(FrameInfo{frame, camera_id_, frame_time});
  return true;
}

// Takes the answer of either the full detector or the searcher. It must be for the one frame in
// detection; otherwise the queues stay as they were.
bool CameraWorker::PushFaceBoxes(Frame* frame, const std::vector<FaceBox>& boxes) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!in_detection_) {
    HV_LOG(ERROR) << "no waiting frame";
    return false;
  }
  if (frame != detecting_.frame) {
    HV_LOG(ERROR) << "invalid frame";
    return false;
  }
  // Lets ProcessDetection take the next frame. The new boxes are stored under the same lock, so
  // that frame's search starts from these faces.
  in_detection_ = false;
  previous_boxes_ = boxes;
  detected_.push_back(StagedFrame{detecting_, boxes, {}});
  return true;
}

// Answers must come in the order ProcessMatching handed the frames over, because just the front of
// matching_ is compared. On success the records are moved out of the caller's vector; on refusal
// the frame stays at the front and can be answered again.
bool CameraWorker::PushMatchingAttr(Frame* frame, std::vector<HVFFaceAttr>* attributes) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (matching_.empty() || matching_.front().info.frame != frame) {
    HV_LOG(ERROR) << "invalid frame";
    return false;
  }
  // The caller reads one record per box.
  if (attributes->size() != matching_.front().boxes.size()) {
    HV_LOGF(ERROR, "attribute count = %zu for %zu faces", attributes->size(),
            matching_.front().boxes.size());
    return false;
  }
  StagedFrame staged = std::move(matching_.front());
  matching_.pop_front();
  staged.attributes = std::move(*attributes);
  finished_.push_back(std::move(staged));
  return true;
}

// Each pass lets every stage move at most one frame. The first failure is reported through
// OnMatchingError and ends this camera's thread; the other cameras have their own threads and go
// on.
void CameraWorker::Run() {
  while (!stop_requested_) {
    did_work_ = false;
    if (!ProcessDetection()) {
      HV_LOG(ERROR) << "failed in ProcessDetection";
      callback_->OnMatchingError();
      return;
    }
    if (stop_requested_) return;
    if (!ProcessMatching()) {
      HV_LOG(ERROR) << "failed in ProcessMatching";
      callback_->OnMatchingError();
      return;
    }
    if (stop_requested_) return;
    if (!ProcessFinished()) {
      HV_LOG(ERROR) << "failed in ProcessFinished";
      callback_->OnMatchingError();
      return;
    }
    if (!did_work_) wake_.Wait(kIdleWaitMs, nullptr);
  }
}

// Keeps a single frame of the camera in detection at a time, because a search needs the faces of
// the frame just before it.
bool CameraWorker::ProcessDetection() {
  FrameInfo info;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (in_detection_ || waiting_.empty()) return true;
    info = waiting_.front();
    waiting_.pop_front();
    // Recorded before the stage is called, as the answer may reach PushFaceBoxes before
    // EnqueueFrame returns.
    detecting_ = info;
    in_detection_ = true;
  }
  did_work_ = true;
  if (IsFullDetectionTime(info.frame_time, last_full_time_, interval_)) {
    if (!detector_->EnqueueFrame(info.frame)) {
      HV_LOG(ERROR) << "failed in detector_->EnqueueFrame";
      return false;
    }
    // Searches leave this time alone, so the interval runs between full detections. It can also
    // move back: a full detection at 550 after one at 600 makes 1050 the next due time.
    last_full_time_ = info.frame_time;
    return true;
  }
  std::vector<FaceBox> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous.swap(previous_boxes_);
    if (previous.empty()) {
      // Nothing to search around: new faces are found only at full detections.
      in_detection_ = false;
      // The frame skips the searcher but still passes the identity stage with zero boxes, which
      // keeps it in its place in the delivery order.
      detected_.push_back(StagedFrame{info, {}, {}});
      return true;
    }
  }
  if (!searcher_->EnqueueFrame(info.frame, &previous)) {
    HV_LOG(ERROR) << "failed in searcher_->EnqueueFrame";
    return false;
  }
  return true;
}

bool CameraWorker::ProcessMatching() {
  FrameInfo info;
  std::vector<FaceBox> boxes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (detected_.empty()) return true;
    // Queued before the matcher is called, and the lock is released for that call: a matcher
    // answering on this same thread enters PushMatchingAttr, which needs both the lock and the
    // queued frame.
    matching_.push_back(std::move(detected_.front()));
    detected_.pop_front();
    info = matching_.back().info;
    // A copy, since the answer may move the queue entry away while the matcher still reads the
    // boxes.
    boxes = matching_.back().boxes;
  }
  did_work_ = true;
  if (!matcher_->EnqueueFaces(info.frame, boxes.data(), static_cast<uint32_t>(boxes.size()))) {
    HV_LOG(ERROR) << "failed in matcher_->EnqueueFaces";
    return false;
  }
  return true;
}

bool CameraWorker::ProcessFinished() {
  StagedFrame staged;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_.empty()) return true;
    staged = std::move(finished_.front());
    finished_.pop_front();
  }
  did_work_ = true;
  // Called without the lock, so that the caller can enqueue on this same camera from inside its
  // delivery.
  if (!callback_->OnMatchingFinish(&staged.info, &staged.boxes, &staged.attributes)) {
    HV_LOG(ERROR) << "failed in callback_->OnFinishMatching";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// FaceTrackerImp

FaceTrackerImp::FaceTrackerImp() : FaceTrackerImp(std::make_unique<AsyncFaceAttrExtractorImp>()) {}

// The extractor must not be null: Initialize, Finalize and the destructor use it unchecked.
FaceTrackerImp::FaceTrackerImp(std::unique_ptr<AsyncFaceAttrExtractor> extractor)
    : extractor_(std::move(extractor)) {}

FaceTrackerImp::~FaceTrackerImp() { FaceTrackerImp::Finalize(); }

void FaceTrackerImp::SetBoxDetectorFactory(const GenericFaceDetector::BoxDetectorFactory& factory) {
  full_detector_.SetBoxDetectorFactory(factory);
  search_detector_.SetBoxDetectorFactory(factory);
}

// Brings up the statistics, the full detector, the searcher and the identity stage in turn. If one
// fails, initialized_ stays false and those already up remain so until the next Finalize, which
// Initialize also runs first.
bool FaceTrackerImp::Initialize(const HVFTrackerConfig* config, const char* model_dir,
                                FaceTrackerCallback* callback, FaceAttrParameter* parameter) {
  Finalize();
  if (config == nullptr || model_dir == nullptr || callback == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!frame_stats_info_.Initialize(kTrackerStatsTitle)) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.Initiailize";
    return false;
  }
  if (!full_detector_.Initialize(&config->detector, model_dir, this)) {
    HV_LOG(ERROR) << "failed in full_detector_.Initialize";
    return false;
  }
  HVFDetectorConfig search_config = config->detector;
  // Multiplied in 64 bits and then capped: a batch size of 8 gives 32, while 1073741824 would give
  // 4294967296 and becomes 4294967295.
  const uint64_t search_batch = static_cast<uint64_t>(search_config.batchSize) * kSearchBatchFactor;
  search_config.batchSize = search_batch > std::numeric_limits<uint32_t>::max()
                                ? std::numeric_limits<uint32_t>::max()
                                : static_cast<uint32_t>(search_batch);
  search_config.frameWidth = kSearchFrameSize;
  search_config.frameHeight = kSearchFrameSize;
  search_config.minFaceSize = kSearchMinFaceSize;
  if (!search_detector_.Initialize(&search_config, model_dir, this)) {
    HV_LOG(ERROR) << "failed in search_detector_.Initialize";
    return false;
  }
  if (!extractor_->Initialize(FACE_ATTR_FEATURE, &config->matcher, model_dir, this, parameter)) {
    HV_LOG(ERROR) << "failed in extractor_.Initialize";
    return false;
  }
  detection_interval_ = config->detection_interval;
  callback_ = callback;
  initialized_ = true;
  return true;
}

bool FaceTrackerImp::Finalize() {
  initialized_ = false;
  // Done without mutex_, because a worker being stopped may be inside OnMatchingFinish waiting for
  // that mutex.
  for (auto& [camera_id, worker] : camera_workers_) worker->Finalize();
  frame_stats_info_.Finalize();
  extractor_->Finalize();
  full_detector_.Finalize();
  search_detector_.Finalize();
  std::lock_guard<std::mutex> lock(mutex_);
  // The workers are destroyed after the stages are finalized, since a stage's answer may still be
  // using a pointer from WorkerOfFrame.
  camera_workers_.clear();
  frame_info_map_.clear();
  callback_ = nullptr;
  return true;
}

bool FaceTrackerImp::AddCamera(uint64_t camera_id) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (camera_workers_.count(camera_id) != 0) {
    HV_LOGF(ERROR, "the camera id = %" PRIu64 " is already used", camera_id);
    return false;
  }
  auto worker = std::make_unique<CameraWorker>();
  if (!worker->Initialize(&full_detector_, &search_detector_, extractor_.get(), camera_id, this,
                          detection_interval_)) {
    HV_LOG(ERROR) << "failed in camera_worker->Initialize";
    return false;
  }
  // Stored once its thread runs, so after a failed start the same id can be added again.
  camera_workers_.emplace(camera_id, std::move(worker));
  return true;
}

bool FaceTrackerImp::EnqueueFrame(Frame* frame, uint64_t camera_id, int64_t frame_time) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null frame";
    return false;
  }
  // Comes first and also guards against duplicates: a frame whose queue timer is still running is
  // refused here.
  if (!frame_stats_info_.QueueTimeStart(frame)) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.QueueTimeStart";
    return false;
  }
  CameraWorker* worker = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = camera_workers_.find(camera_id);
    if (found == camera_workers_.end()) {
      HV_LOGF(ERROR, "the camera id = %" PRIu64 " doesn't exist", camera_id);
    } else if (frame_info_map_.count(frame) != 0) {
      HV_LOG(ERROR) << "the frame is already in frame info map";
    } else {
      // The entry must exist before PushFrame, because the stage answers find their camera through
      // it.
      frame_info_map_[frame] = FrameInfo{frame, camera_id, frame_time};
      worker = found->second.get();
    }
  }
  if (worker == nullptr) {
    // The timer was started by this call only: the frame may be enqueued again.
    frame_stats_info_.QueueTimeCancel(frame);
    return false;
  }
  worker->PushFrame(frame, frame_time);
  return true;
}

// Goes from frame to camera id to worker. The pointer stays valid after the lock is released, as
// workers are held by unique_ptr and removed in Finalize alone.
CameraWorker* FaceTrackerImp::WorkerOfFrame(const char* function, Frame* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto info = frame_info_map_.find(frame);
  if (info == frame_info_map_.end()) {
    HV_LOG_IN(function, ERROR) << "no frame in frame_info_map_";
    return nullptr;
  }
  auto worker = camera_workers_.find(info->second.camera_id);
  if (worker == camera_workers_.end()) {
    HV_LOG_IN(function, ERROR) << ::hv_utility::FormatLogText(
        "the camera id = %" PRIu64 " doesn't exist", info->second.camera_id);
    return nullptr;
  }
  return worker->second.get();
}

bool FaceTrackerImp::OnFaceDetectionFinish(Frame* frame, const FaceBox* boxes, uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  std::vector<FaceBox> box_list;
  // A null array means no faces; the empty list is still pushed so that the frame moves on.
  if (boxes != nullptr) box_list.assign(boxes, boxes + count);
  CameraWorker* worker = WorkerOfFrame(__func__, frame);
  if (worker == nullptr) return false;
  if (!worker->PushFaceBoxes(frame, box_list)) {
    HV_LOG(ERROR) << "failed in camera_workers_[camera_id]->PushFaceBoxes";
    return false;
  }
  return true;
}

bool FaceTrackerImp::OnSearchFinish(Frame** frames, const std::vector<FaceBox>* boxes,
                                    uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // One batch may hold frames of several cameras, so the worker is looked up for each frame.
  for (uint32_t i = 0; i < count; ++i) {
    CameraWorker* worker = WorkerOfFrame(__func__, frames[i]);
    if (worker == nullptr) return false;
    if (!worker->PushFaceBoxes(frames[i], boxes[i])) {
      HV_LOG(ERROR) << "failed in PushFaceBoxes";
      return false;
    }
  }
  return true;
}

bool FaceTrackerImp::OnFaceAttrExtractionFinish(const char* /*model_name*/, Frame* frame,
                                                const HVFFaceAttr* attributes, uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  CameraWorker* worker = WorkerOfFrame(__func__, frame);
  if (worker == nullptr) return false;
  std::vector<HVFFaceAttr> attribute_list;
  if (attributes != nullptr) attribute_list.assign(attributes, attributes + count);
  if (!worker->PushMatchingAttr(frame, &attribute_list)) {
    // Needed for the log text alone; it stays 0 if the frame has already left the map.
    uint64_t camera_id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto info = frame_info_map_.find(frame);
      if (info != frame_info_map_.end()) camera_id = info->second.camera_id;
    }
    HV_LOGF(ERROR, "failed in PushMatchingAttr for %" PRIu64, camera_id);
    return false;
  }
  return true;
}

bool FaceTrackerImp::OnMatchingFinish(const FrameInfo* frame_info,
                                      const std::vector<FaceBox>* boxes,
                                      const std::vector<HVFFaceAttr>* attributes) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  Frame* frame = frame_info->frame;
  FaceTrackerCallback* callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto info = frame_info_map_.find(frame);
    if (info == frame_info_map_.end()) {
      HV_LOG(ERROR) << "no frame in frame_info_map_";
      return false;
    }
    // Removed before the callback, or a caller enqueueing the frame again from OnFrameFinish would
    // be refused as a duplicate. The lock is also released by then, since EnqueueFrame takes it.
    frame_info_map_.erase(info);
    callback = callback_;
  }
  // The queue timer stops before the caller hears of the frame, which may then enqueue it again
  // from inside OnFrameFinish.
  if (!frame_stats_info_.QueueTimeEnd(frame, boxes->size())) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.QueueTimeEnd";
    return false;
  }
  // From inside OnFrameFinish the caller may enqueue the frame on another camera, which can
  // deliver it before this callback returns. The statistics time one callback per frame, so that
  // delivery goes untimed rather than undelivered.
  const bool timed = frame_stats_info_.LogTimeStart(frame, kTrackerCallbackStage);
  if (!timed) {
    HV_LOGF(WARNING, "the frame of camera %" PRIu64 " is in another callback, not timed",
            frame_info->camera_id);
  }
  callback->OnFrameFinish(frame, boxes->data(), attributes->data(),
                          static_cast<uint32_t>(boxes->size()));
  if (timed && !frame_stats_info_.LogTimeEnd(frame, kTrackerCallbackStage)) {
    HV_LOG(ERROR) << "failed in frame_stats_info_.LogTimeEnd";
    return false;
  }
  return true;
}

// Passes the error on to the caller and returns the caller's answer to the stage. The tracker
// itself stops nothing and keeps the frame's map entry.
bool FaceTrackerImp::OnFaceDetectionError() {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  HV_LOG(ERROR) << "in OnDetectionError";
  return callback_->OnError();
}

bool FaceTrackerImp::OnSearchError() {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  HV_LOG(ERROR) << "in OnSearchError";
  return callback_->OnError();
}

bool FaceTrackerImp::OnFaceAttrExtractionError() {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  HV_LOG(ERROR) << "in OnExtractionError";
  return callback_->OnError();
}

// Logs nothing, because CameraWorker::Run has already logged the failed stage.
bool FaceTrackerImp::OnMatchingError() {
  if (!initialized_) return false;
  return callback_->OnError();
}

}  // namespace HVF

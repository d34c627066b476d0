/*
 * Runs the generic detector's TrackFace on a batch worker whose items are a frame plus its earlier
 * boxes, weighed by the number of boxes. EnqueueFrame moves the boxes into an entry, SearchBatch
 * lays a cycle's entries out as parallel arrays, and callback_ gets the whole cycle in one call.
 * Initialize and Finalize bracket this through initialized_, which gates EnqueueFrame.
 */
#include "ondra/face_detector/async_face_detector/async_face_searcher.h"

#include <utility>

#include "hv_utility/logging/log_message.h"
#include "ondra/face_detector/async_face_detector/async_face_worker_setup.h"

namespace HVF {

AsyncFaceSearcher::AsyncFaceSearcher()
    : worker_([](const Entry& entry) { return static_cast<uint32_t>(entry.boxes.size()); },
              [this](std::vector<Entry>* entries) { return SearchBatch(entries); }) {}

AsyncFaceSearcher::~AsyncFaceSearcher() { Finalize(); }

void AsyncFaceSearcher::SetBoxDetectorFactory(GenericFaceDetector::BoxDetectorFactory factory) {
  detector_.SetBoxDetectorFactory(std::move(factory));
}

bool AsyncFaceSearcher::Initialize(const HVFDetectorConfig* config, const char* model_dir,
                                   FaceSearcherCallback* callback) {
  Finalize();
  if (!InitializeAsyncFaceDetector(HV_HERE, config, model_dir, callback, &detector_,
                                   "failed in detector_new.Initialize")) {
    return false;
  }
  batch_size_ = detector_.GetBatchSize();
  callback_ = callback;
  AsyncBatchWorker<Entry>::Settings settings;
  settings.batch_size = batch_size_;
  // Any queued box starts a cycle; the worker looks again every millisecond while none is.
  settings.wake_level = 1;
  settings.sleep_rule = AsyncBatchWorker<Entry>::SleepRule::kWhileBelowWakeLevel;
  settings.sleep_ms = kIdleWaitMs;
  // An entry without boxes weighs 0 and starts no cycle by itself; it waits in the queue and goes
  // along with a later entry that has boxes.
  settings.hold_while_weightless = true;
  if (!worker_.Start(settings)) {
    HV_LOG(ERROR) << "failed in thread_.Start";
    detector_.Finalize();
    callback_ = nullptr;
    batch_size_ = kInitialBatchSize;
    return false;
  }
  initialized_ = true;
  return true;
}

bool AsyncFaceSearcher::Finalize() {
  // Refuse new frames first, then end the worker, and then reset the detector and callback_ that
  // its last cycle may still be using.
  initialized_ = false;
  worker_.Finish();
  detector_.Finalize();
  callback_ = nullptr;
  batch_size_ = kInitialBatchSize;
  return true;
}

bool AsyncFaceSearcher::EnqueueFrame(Frame* frame, std::vector<FaceBox>* boxes) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr || boxes == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  Entry entry;
  entry.frame = frame;
  entry.boxes = std::move(*boxes);
  // The standard does not promise that a vector is empty after a move assignment, so clear() makes
  // sure. The refusals above return before the move and leave the caller's boxes as they were.
  boxes->clear();
  worker_.Enqueue(std::move(entry));
  return true;
}

bool AsyncFaceSearcher::SearchBatch(std::vector<Entry>* entries) {
  frames_.clear();
  earlier_boxes_.resize(entries->size());
  for (size_t i = 0; i < entries->size(); ++i) {
    frames_.push_back((*entries)[i].frame);
    // Swapping avoids copying the boxes. Index i stands for the same frame in frames_,
    // earlier_boxes_ and results_.
    earlier_boxes_[i].swap((*entries)[i].boxes);
  }
  const uint32_t count = static_cast<uint32_t>(frames_.size());
  if (!detector_.TrackFace(frames_.data(), count, &earlier_boxes_, &results_)) {
    HV_LOG(ERROR) << "failed in detector_->TrackFace";
    callback_->OnSearchError();
    return false;
  }
  // Both arrays are reused by the next cycle, so the callback must copy what it keeps.
  callback_->OnSearchFinish(frames_.data(), results_.data(), count);
  return true;
}

}  // namespace HVF

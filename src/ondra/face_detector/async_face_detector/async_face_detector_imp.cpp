/*
 * Puts the generic face detector behind a batch worker whose items weigh 1 each, so a batch size
 * of 4 means at most four frames a cycle. Initialize sets up the detector, derives the worker's
 * settings from it and raises initialized_ last; EnqueueFrame and SetExecutionTriggerSize check
 * that flag before they touch the worker. The worker calls DetectBatch, which passes results or
 * one error to callback_.
 */
#include "ondra/face_detector/async_face_detector/async_face_detector_imp.h"

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/face_detector/async_face_detector/async_face_worker_setup.h"

namespace HVF {

AsyncFaceDetectorImp::AsyncFaceDetectorImp()
    : worker_([](Frame* const&) { return 1u; },
              [this](std::vector<Frame*>* frames) { return DetectBatch(frames); }) {}

AsyncFaceDetectorImp::~AsyncFaceDetectorImp() { AsyncFaceDetectorImp::Finalize(); }

void AsyncFaceDetectorImp::SetBoxDetectorFactory(GenericFaceDetector::BoxDetectorFactory factory) {
  detector_.SetBoxDetectorFactory(std::move(factory));
}

bool AsyncFaceDetectorImp::Initialize(const HVFDetectorConfig* config, const char* model_dir,
                                      FaceDetectorCallback* callback) {
  // A second Initialize must stop the running worker first, because that worker uses the detector_
  // about to be set up again. It also means that a failed call leaves the object finalized.
  Finalize();
  if (!InitializeAsyncFaceDetector(HV_HERE, config, model_dir, callback, &detector_,
                                   "failed in detector_->Initialize")) {
    return false;
  }
  batch_size_ = detector_.GetBatchSize();
  callback_ = callback;
  AsyncBatchWorker<Frame*>::Settings settings;
  settings.batch_size = batch_size_;
  // The worker starts out waiting for a full batch; SetExecutionTriggerSize can lower this
  // afterwards.
  settings.wake_level = batch_size_;
  settings.sleep_rule = AsyncBatchWorker<Frame*>::SleepRule::kWhileBelowWakeLevel;
  settings.sleep_ms = kIdleWaitMs;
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

bool AsyncFaceDetectorImp::Finalize() {
  // The flag drops first, so that later EnqueueFrame calls are refused. The worker must finish
  // before the detector and callback_ are reset, since a cycle in progress still uses both.
  initialized_ = false;
  worker_.Finish();
  detector_.Finalize();
  callback_ = nullptr;
  batch_size_ = kInitialBatchSize;
  return true;
}

bool AsyncFaceDetectorImp::EnqueueFrame(Frame* frame) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null frame";
    return false;
  }
  // Just the pointer is queued, so the frame must stay alive until it is reported or Finalize has
  // returned.
  worker_.Enqueue(frame);
  return true;
}

bool AsyncFaceDetectorImp::SetExecutionTriggerSize(uint32_t size) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // With a batch size of 4, sizes 0 to 4 pass and 5 is refused.
  if (batch_size_ < size) {
    HV_LOGF(ERROR, "invalid trigger_size = %u for batch_size = %u", size, batch_size_.load());
    return false;
  }
  worker_.SetWakeLevel(size);
  return true;
}

uint32_t AsyncFaceDetectorImp::GetBatchSize() { return batch_size_; }

bool AsyncFaceDetectorImp::DetectBatch(std::vector<Frame*>* frames) {
  HV_LOG(INFO) << "DetectFace, size = " << frames->size();
  const uint32_t count = static_cast<uint32_t>(frames->size());
  if (!detector_.DetectFace(frames->data(), count, &results_)) {
    HV_LOG(ERROR) << "failed in detector_.DetectFace";
    // One error stands for the whole batch and names no frame.
    callback_->OnFaceDetectionError();
    return false;
  }
  // A frame without faces is still reported, with count 0. The boxes lie in results_, which the
  // next cycle reuses, so a callback must copy what it wants to keep.
  for (uint32_t i = 0; i < count; ++i) {
    callback_->OnFaceDetectionFinish((*frames)[i], results_[i].data(),
                                     static_cast<uint32_t>(results_[i].size()));
  }
  return true;
}

}  // namespace HVF

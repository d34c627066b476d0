#include "LivenessDetectWorker.h"

#include <algorithm>
#include <limits>
#include <new>

LivenessDetectWorker::LivenessDetectWorker(IOrviLivenessDetector* detector)
    : HVThread("LivenessWorker"), detector_(detector) {
  if (detector_ != nullptr) detector_->AddRef();
}

LivenessDetectWorker::~LivenessDetectWorker() {
  // The base class would join too, but only after this object's members are gone.
  Finalize();
  if (detector_ != nullptr) detector_->Release();
}

int32_t LivenessDetectWorker::Start() {
  std::lock_guard<std::recursive_mutex> lock(requestMutex_);
  if (running_) return 0;
  // Signals left over from an earlier stop must not pass for a new request or answer.
  requestEvent_.Reset();
  doneEvent_.Reset();
  StartThread();
  running_ = true;
  return 0;
}

int32_t LivenessDetectWorker::AsyncDetect(const FR_LivenessDetectConfig* config,
                                          const FR_Image* image, const FR_DepthMap* depthMap,
                                          const FR_Rectangle* faces, uint32_t count) {
  if (config == nullptr) return -4;
  if (config->size < sizeof(FR_LivenessDetectConfig)) return -7;
  if (count == 0) return -4;
  if (detector_ == nullptr) return -8;
  std::lock_guard<std::recursive_mutex> lock(requestMutex_);
  if (!running_) return -8;
  if (state_ != RequestState::kIdle) return -2;
  try {
    results_.assign(count, FR_FaceLivenessResult{sizeof(FR_FaceLivenessResult), 0, 0.0f});
  } catch (const std::bad_alloc&) {
    results_.clear();
    return -2;
  }
  config_ = config;
  image_ = image;
  depthMap_ = depthMap;
  faces_ = faces;
  count_ = count;
  state_ = RequestState::kPending;
  requestEvent_.Set();
  return 0;
}

int32_t LivenessDetectWorker::Wait(std::vector<FR_FaceLivenessResult>* results) {
  if (results == nullptr) return -4;
  const int64_t limit = std::min<int64_t>(std::max<int64_t>(waitLimitMs_.load(), 0),
                                          std::numeric_limits<int32_t>::max());
  // Not under the request mutex: the thread holds it for as long as the detector runs, and the
  // limit starts now.
  if (state_.load() == RequestState::kIdle) return -8;  // nothing was asked: no answer will come
  const bool answered = doneEvent_.Wait(static_cast<int32_t>(limit));
  // Taking the mutex waits out a detector still at work on the caller's records.
  std::lock_guard<std::recursive_mutex> lock(requestMutex_);
  if (!answered || state_ != RequestState::kDone) {
    DropRequest();
    // An answer that came after the caller gave up must not be taken for the next request's.
    doneEvent_.Reset();
    return answered ? -8 : -6;
  }
  results->swap(results_);
  results_.clear();
  state_ = RequestState::kIdle;
  return resultCode_;
}

void LivenessDetectWorker::Finalize() {
  {
    std::lock_guard<std::recursive_mutex> lock(requestMutex_);
    running_ = false;
  }
  // The exit request goes first, so the thread sees it whichever event wakes it.
  InvokeExitThread();
  requestEvent_.Set();
  doneEvent_.Set();
  StopThread();
  std::lock_guard<std::recursive_mutex> lock(requestMutex_);
  DropRequest();
}

void LivenessDetectWorker::SetWaitLimit(std::chrono::milliseconds limit) {
  waitLimitMs_.store(limit.count());
}

void LivenessDetectWorker::ThreadProc() {
  while (!CheckExitThreadEvent()) {
    requestEvent_.Wait(-1);
    if (CheckExitThreadEvent()) break;
    RunPendingRequest();
  }
}

void LivenessDetectWorker::RunPendingRequest() {
  std::lock_guard<std::recursive_mutex> lock(requestMutex_);
  if (state_ != RequestState::kPending) return;
  resultCode_ = detector_->Detect(config_, image_, depthMap_, faces_, count_, results_.data());
  config_ = nullptr;
  image_ = nullptr;
  depthMap_ = nullptr;
  faces_ = nullptr;
  count_ = 0;
  state_ = RequestState::kDone;
  doneEvent_.Set();
}

void LivenessDetectWorker::DropRequest() {
  config_ = nullptr;
  image_ = nullptr;
  depthMap_ = nullptr;
  faces_ = nullptr;
  count_ = 0;
  results_.clear();
  state_ = RequestState::kIdle;
}

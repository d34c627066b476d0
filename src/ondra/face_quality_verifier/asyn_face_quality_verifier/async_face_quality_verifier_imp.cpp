/*
 * Judges face quality on a worker thread and answers through a callback. EnqueueFacesInfo copies
 * the boxes and checks into a request, the worker hands it to ProcessRequests, and GetFaceQuality
 * runs the verifier and reports. The callback, the verifier and results_ are used by the worker
 * without a lock, so they are changed only while it is stopped: Initialize sets them up before
 * Start, and Finalize clears them after Finish.
 */
#include "ondra/face_quality_verifier/asyn_face_quality_verifier/async_face_quality_verifier_imp.h"

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"

namespace HVF {

// Each request counts as 1 however many faces it has, so the batch size counts frames.
AsyncFaceQualityVerifierImp::AsyncFaceQualityVerifierImp()
    : worker_([](const Request& /*request*/) { return 1u; },
              [this](std::vector<Request>* batch) { return ProcessRequests(batch); }) {}

AsyncFaceQualityVerifierImp::~AsyncFaceQualityVerifierImp() { Finalize(); }

bool AsyncFaceQualityVerifierImp::Initialize(const HVFFaceQualityConfig* config,
                                             const char* model_dir,
                                             FaceQualityVerifierCallback* callback) {
  // Comes before the argument check, so even a refused call stops the old worker and leaves the
  // object uninitialised.
  Finalize();
  if (config == nullptr || model_dir == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  ModelDescHelper desc_helper;
  if (!desc_helper.Initialize(model_dir)) {
    HV_LOG(ERROR) << "failed in desc_helper_.Initialize";
    return false;
  }
  callback_ = callback;
  trigger_size_ = kBatchSize;
  if (!quality_verifier_.Initialize(config, &desc_helper)) {
    HV_LOG(ERROR) << "failed in quality_verifier_.Initialize";
    return false;
  }
  // With both levels at 1, a single queued frame is enough for a cycle.
  AsyncBatchWorker<Request>::Settings settings;
  settings.batch_size = kBatchSize;
  settings.wake_level = 1;
  settings.sleep_rule = AsyncBatchWorker<Request>::SleepRule::kWhenNothingTaken;
  settings.sleep_ms = kIdleSleepMs;
  if (!worker_.Start(settings)) {
    HV_LOG(ERROR) << "failed in thread_.Start";
    return false;
  }
  // Set last, so no request is accepted until the worker runs.
  initialized_ = true;
  return true;
}

bool AsyncFaceQualityVerifierImp::Finalize() {
  // The flag falls first to turn new requests away; the worker must end before the verifier and
  // callback it uses are reset.
  initialized_ = false;
  worker_.Finish();
  quality_verifier_.Finalize();
  callback_ = nullptr;
  trigger_size_ = kBatchSize;
  return true;
}

// True means queued, not judged: a later failure arrives through the callback. Null boxes are
// accepted with a count of 0 and make an empty request.
bool AsyncFaceQualityVerifierImp::EnqueueFacesInfo(Frame* frame, const FaceBox* boxes,
                                                   const HVFFaceQualityCheckingConfig* checking,
                                                   uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr || checking == nullptr || (boxes == nullptr && count > 0)) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  Request request{frame, std::vector<FaceBox>(boxes, boxes + count), *checking};
  worker_.Enqueue(std::move(request));
  return true;
}

bool AsyncFaceQualityVerifierImp::SetExecutionTriggerSize(uint32_t size) {
  HV_LOG(INFO) << "[AsyncFaceQualityVerifierImp::SetExecutionTriggerSize] trigger_size =  " << size
               << " and is_initialized_ = " << (initialized_ ? 1 : 0);
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // With a batch size of 1, sizes 0 and 1 pass and 2 is refused.
  if (size > kBatchSize) {
    HV_LOGF(ERROR, "invalid trigger_size = %u for batch_size = %u", size, kBatchSize);
    return false;
  }
  trigger_size_ = size;
  return true;
}

uint32_t AsyncFaceQualityVerifierImp::GetBatchSize() { return kBatchSize; }

// A false return ends the worker, and frames queued later stay unanswered until the next
// Initialize.
bool AsyncFaceQualityVerifierImp::ProcessRequests(std::vector<Request>* batch) {
  for (Request& request : *batch) {
    if (!GetFaceQuality(&request)) {
      HV_LOG(ERROR) << "failed in extractor_->ExtractFaceQuality";
      return false;
    }
  }
  return true;
}

bool AsyncFaceQualityVerifierImp::GetFaceQuality(Request* request) {
  // Fresh records: a record left by an earlier, larger request would otherwise carry another
  // face's angles and levels into fields this request does not check.
  results_.assign(request->boxes.size(), FR_QualityDetectResult{});
  if (!quality_verifier_.GetFaceQuality(request->frame, &request->boxes, &request->checking,
                                        results_.data())) {
    HV_LOG(ERROR) << "failed in face_quality_verifier_.GetFaceQuality";
    // The error report names no frame, and no finish report follows it.
    if (callback_ != nullptr) callback_->OnFaceQualityVerifierError();
    return false;
  }
  // The results point into results_, which the next request overwrites, so a callback must copy
  // what it keeps.
  if (callback_ != nullptr) {
    callback_->OnFaceQualityVerifierFinish(request->frame, results_.data(),
                                           static_cast<uint32_t>(results_.size()));
  }
  return true;
}

}  // namespace HVF

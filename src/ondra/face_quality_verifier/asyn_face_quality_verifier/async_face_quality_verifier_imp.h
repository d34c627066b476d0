// The asynchronous face quality verifier: judges the faces of queued frames, one frame per cycle,
// on a worker thread of its own and reports one verdict per face through the callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ondra/api/hvf_callbacks.h"
#include "ondra/api/hvf_workers.h"
#include "ondra/common/async_batch_worker.h"
#include "ondra/face_quality_verifier/face_quality_verifier.h"

namespace HVF {

class AsyncFaceQualityVerifierImp : public AsyncFaceQualityVerifier {
 public:
  static constexpr uint32_t kBatchSize = 1;
  // The longest sleep of an idle worker; every queued frame wakes it at once.
  static constexpr int32_t kIdleSleepMs = 100;

  AsyncFaceQualityVerifierImp();
  ~AsyncFaceQualityVerifierImp() override;
  AsyncFaceQualityVerifierImp(const AsyncFaceQualityVerifierImp&) = delete;
  AsyncFaceQualityVerifierImp& operator=(const AsyncFaceQualityVerifierImp&) = delete;

  bool Initialize(const HVFFaceQualityConfig* config, const char* model_dir,
                  FaceQualityVerifierCallback* callback) override;
  bool Finalize() override;
  // The frame must stay valid until its result or error is delivered, or Finalize returns.
  bool EnqueueFacesInfo(Frame* frame, const FaceBox* boxes,
                        const HVFFaceQualityCheckingConfig* checking, uint32_t count) override;
  // Kept for the interface: the worker always takes one frame per cycle.
  bool SetExecutionTriggerSize(uint32_t size) override;
  uint32_t GetBatchSize() override;

 private:
  struct Request {
    Frame* frame;
    std::vector<FaceBox> boxes;
    HVFFaceQualityCheckingConfig checking;
  };

  bool ProcessRequests(std::vector<Request>* batch);
  bool GetFaceQuality(Request* request);

  std::atomic<bool> initialized_{false};
  FaceQualityVerifierCallback* callback_ = nullptr;
  FaceQualityVerifier quality_verifier_;
  std::vector<FR_QualityDetectResult> results_;
  std::atomic<uint32_t> trigger_size_{kBatchSize};
  // Last member: its destructor joins the worker thread before the members it uses go.
  AsyncBatchWorker<Request> worker_;
};

}  // namespace HVF

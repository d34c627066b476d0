// The asynchronous face quality verifier: judges the faces of queued frames on a worker thread of
// its own.
// This library does not carry the face quality verification model yet, so the worker cannot be
// initialised: Initialize fails and every other operation reports it as not initialised
// ("non-inited").
#pragma once

#include <cstdint>

#include "ondra/api/hvf_workers.h"

namespace HVF {

class AsyncFaceQualityVerifierImp : public AsyncFaceQualityVerifier {
 public:
  // One frame per cycle until a model is loaded.
  static constexpr uint32_t kInitialBatchSize = 1;

  AsyncFaceQualityVerifierImp() = default;
  ~AsyncFaceQualityVerifierImp() override = default;
  AsyncFaceQualityVerifierImp(const AsyncFaceQualityVerifierImp&) = delete;
  AsyncFaceQualityVerifierImp& operator=(const AsyncFaceQualityVerifierImp&) = delete;

  bool Initialize(const HVFFaceQualityConfig* config, const char* model_dir,
                  FaceQualityVerifierCallback* callback) override;
  bool Finalize() override;
  bool EnqueueFacesInfo(Frame* frame, const FaceBox* boxes,
                        const HVFFaceQualityCheckingConfig* checking, uint32_t count) override;
  bool SetExecutionTriggerSize(uint32_t size) override;
  uint32_t GetBatchSize() override;
};

}  // namespace HVF

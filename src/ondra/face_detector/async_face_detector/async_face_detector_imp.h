// The asynchronous face detector: puts the generic face detector on a worker thread of its own.
// This library does not carry the face detection model yet, so the worker cannot be initialised:
// Initialize fails and every other operation reports it as not initialised ("non-inited").
#pragma once

#include <cstdint>

#include "ondra/api/hvf_workers.h"

namespace HVF {

class AsyncFaceDetectorImp : public AsyncFaceDetector {
 public:
  // One frame per cycle until a model is loaded.
  static constexpr uint32_t kInitialBatchSize = 1;

  AsyncFaceDetectorImp() = default;
  ~AsyncFaceDetectorImp() override = default;
  AsyncFaceDetectorImp(const AsyncFaceDetectorImp&) = delete;
  AsyncFaceDetectorImp& operator=(const AsyncFaceDetectorImp&) = delete;

  bool Initialize(const HVFDetectorConfig* config, const char* model_dir,
                  FaceDetectorCallback* callback) override;
  bool Finalize() override;
  bool EnqueueFrame(Frame* frame) override;
  bool SetExecutionTriggerSize(uint32_t size) override;
  uint32_t GetBatchSize() override;
};

}  // namespace HVF

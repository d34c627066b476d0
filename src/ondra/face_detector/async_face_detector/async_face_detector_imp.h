// The asynchronous face detector: the generic face detector on a worker thread of its own. Frames
// queued from any thread are detected in batches; each frame's faces go to the callback on the
// worker thread, in queue order.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ondra/api/hvf_workers.h"
#include "ondra/common/async_batch_worker.h"
#include "ondra/face_detector/generic_face_detector.h"

namespace HVF {

class AsyncFaceDetectorImp : public AsyncFaceDetector {
 public:
  static constexpr uint32_t kInitialBatchSize = 1;
  // A cycle starts at the latest this long after the previous one, with whatever is queued.
  static constexpr int32_t kIdleWaitMs = 100;

  AsyncFaceDetectorImp();
  ~AsyncFaceDetectorImp() override;
  AsyncFaceDetectorImp(const AsyncFaceDetectorImp&) = delete;
  AsyncFaceDetectorImp& operator=(const AsyncFaceDetectorImp&) = delete;

  bool Initialize(const HVFDetectorConfig* config, const char* model_dir,
                  FaceDetectorCallback* callback) override;
  bool Finalize() override;
  bool EnqueueFrame(Frame* frame) override;
  bool SetExecutionTriggerSize(uint32_t size) override;
  uint32_t GetBatchSize() override;

  // For tests: the box detectors that later Initialize calls create (GenericFaceDetector).
  void SetBoxDetectorFactory(GenericFaceDetector::BoxDetectorFactory factory);

 private:
  bool DetectBatch(std::vector<Frame*>* frames);

  std::atomic<bool> initialized_{false};
  GenericFaceDetector detector_;
  FaceDetectorCallback* callback_ = nullptr;
  std::atomic<uint32_t> batch_size_{kInitialBatchSize};
  std::vector<std::vector<FaceBox>> results_;  // reused from cycle to cycle
  AsyncBatchWorker<Frame*> worker_;
};

}  // namespace HVF

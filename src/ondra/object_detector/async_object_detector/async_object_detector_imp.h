// The asynchronous object detector: frames queued from any thread are detected in batches by the
// YOLOX object detector on a worker thread of its own, and each frame's labelled boxes go to the
// caller's callback on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ondra/api/hvf_workers.h"
#include "ondra/common/async_detector_worker.h"
#include "ondra/object_detector/object_detector.h"

namespace HVF {

class AsyncObjectDetectorImp : public AsyncObjectDetector {
 public:
  AsyncObjectDetectorImp();
  ~AsyncObjectDetectorImp() override;
  AsyncObjectDetectorImp(const AsyncObjectDetectorImp&) = delete;
  AsyncObjectDetectorImp& operator=(const AsyncObjectDetectorImp&) = delete;

  bool Initialize(const HVFObjectDetectorConfig* config, const char* model_dir,
                  ObjectDetectorCallback* callback) override;
  bool Finalize() override;
  // The frame must stay valid until its callback has run or Finalize has returned.
  bool EnqueueFrame(Frame* frame) override;

 private:
  bool CreateDetector();

  bool initialized_ = false;
  ObjectDetectorCallback* callback_ = nullptr;
  std::unique_ptr<ObjectDetector> detector_;
  uint32_t batch_size_ = 1;
  AsyncDetectorWorker<ObjectBox> worker_;
};

}  // namespace HVF

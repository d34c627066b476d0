// The asynchronous object detector: frames queued from any thread are detected in batches by the
// YOLOX object detector on a worker thread of its own, and each frame's labelled boxes go to the
// caller's callback on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ondra/api/hvf_workers.h"
#include "ondra/common/async_box_detector_core.h"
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
  std::unique_ptr<ObjectDetector> CreateDetector();

  ObjectDetectorCallback* callback_ = nullptr;
  AsyncBoxDetectorCore<ObjectDetector, ObjectBox> core_;
};

}  // namespace HVF

// The asynchronous person detector: frames queued from any thread are detected in batches on a
// worker thread of its own, by the box detector the configured model id names (1: CenterNet,
// 10: YOLOX), and each frame's person boxes go to the caller's callback on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ondra/api/hvf_workers.h"
#include "ondra/common/async_box_detector_core.h"
#include "ondra/person_detector/person_box_detector.h"

namespace HVF {

class AsyncPersonDetectorImp : public AsyncPersonDetector {
 public:
  AsyncPersonDetectorImp();
  ~AsyncPersonDetectorImp() override;
  AsyncPersonDetectorImp(const AsyncPersonDetectorImp&) = delete;
  AsyncPersonDetectorImp& operator=(const AsyncPersonDetectorImp&) = delete;

  bool Initialize(const HVFPersonDetectorConfig* config, const char* model_dir,
                  PersonDetectorCallback* callback) override;
  bool Finalize() override;
  // The frame must stay valid until its callback has run or Finalize has returned.
  bool EnqueueFrame(Frame* frame) override;

 private:
  std::unique_ptr<PersonBoxDetector> CreateDetector(const HVFPersonDetectorConfig* config);

  PersonDetectorCallback* callback_ = nullptr;
  AsyncBoxDetectorCore<PersonBoxDetector, PersonBox> core_;
};

}  // namespace HVF

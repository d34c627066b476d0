// The asynchronous object detector: finds labelled objects in queued frames on a worker thread of
// its own.
// This library does not carry the object detection model yet, so the worker cannot be initialised:
// Initialize fails and every other operation reports it as not initialised ("non-inited").
#pragma once

#include <cstdint>

#include "ondra/api/hvf_workers.h"

namespace HVF {

class AsyncObjectDetectorImp : public AsyncObjectDetector {
 public:
  AsyncObjectDetectorImp() = default;
  ~AsyncObjectDetectorImp() override = default;
  AsyncObjectDetectorImp(const AsyncObjectDetectorImp&) = delete;
  AsyncObjectDetectorImp& operator=(const AsyncObjectDetectorImp&) = delete;

  bool Initialize(const HVFObjectDetectorConfig* config, const char* model_dir,
                  ObjectDetectorCallback* callback) override;
  bool Finalize() override;
  bool EnqueueFrame(Frame* frame) override;
};

}  // namespace HVF

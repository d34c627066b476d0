// The asynchronous person detector: finds persons in queued frames on a worker thread of its own.
// This library does not carry the person detection model yet, so the worker cannot be initialised:
// Initialize fails and every other operation reports it as not initialised ("non-inited").
#pragma once

#include <cstdint>

#include "ondra/api/hvf_workers.h"

namespace HVF {

class AsyncPersonDetectorImp : public AsyncPersonDetector {
 public:
  AsyncPersonDetectorImp() = default;
  ~AsyncPersonDetectorImp() override = default;
  AsyncPersonDetectorImp(const AsyncPersonDetectorImp&) = delete;
  AsyncPersonDetectorImp& operator=(const AsyncPersonDetectorImp&) = delete;

  bool Initialize(const HVFPersonDetectorConfig* config, const char* model_dir,
                  PersonDetectorCallback* callback) override;
  bool Finalize() override;
  bool EnqueueFrame(Frame* frame) override;
};

}  // namespace HVF

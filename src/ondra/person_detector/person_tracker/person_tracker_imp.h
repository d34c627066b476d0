// The person tracker: detects persons in each camera's frames and follows them across frames.
// This library does not carry the person tracking model yet, so the worker cannot be initialised:
// Initialize fails and every other operation reports it as not initialised ("non-inited").
#pragma once

#include <cstdint>

#include "ondra/api/hvf_workers.h"

namespace HVF {

class PersonTrackerImp : public PersonTracker {
 public:
  PersonTrackerImp() = default;
  ~PersonTrackerImp() override = default;
  PersonTrackerImp(const PersonTrackerImp&) = delete;
  PersonTrackerImp& operator=(const PersonTrackerImp&) = delete;

  bool Initialize(const HVFPersonTrackerConfig* config, const char* model_dir,
                  PersonTrackerCallback* callback) override;
  bool Finalize() override;
  bool EnqueueFrame(Frame* frame, uint64_t camera_id, int64_t caller_value) override;
};

}  // namespace HVF

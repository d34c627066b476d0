// The object tracker: follows the object boxes of each stream across frames.
// This library does not carry the object tracking model yet, so the worker cannot be initialised:
// Initialize fails and every other operation reports it as not initialised ("non-inited").
#pragma once

#include <cstdint>

#include "ondra/api/hvf_workers.h"

namespace HVF {

class ObjectTrackerImp : public ObjectTracker {
 public:
  ObjectTrackerImp() = default;
  ~ObjectTrackerImp() override = default;
  ObjectTrackerImp(const ObjectTrackerImp&) = delete;
  ObjectTrackerImp& operator=(const ObjectTrackerImp&) = delete;

  bool Initialize(const HVFObjectTrackerConfig* config, const void* unused,
                  ObjectTrackerCallback* callback) override;
  bool Finalize() override;
  bool EnqueueFrame(Frame* frame, uint32_t stream_id, int64_t caller_value, const ObjectBox* boxes,
                    uint32_t count) override;
};

}  // namespace HVF

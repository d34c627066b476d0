// The per-camera face tracker: detects, searches and describes the faces of each camera's frames.
// This library does not carry the face tracking model yet, so the worker cannot be initialised:
// Initialize fails and every other operation reports it as not initialised ("non-inited").
#pragma once

#include <cstdint>

#include "ondra/api/hvf_workers.h"

namespace HVF {

class FaceTrackerImp : public FaceTracker {
 public:
  FaceTrackerImp() = default;
  ~FaceTrackerImp() override = default;
  FaceTrackerImp(const FaceTrackerImp&) = delete;
  FaceTrackerImp& operator=(const FaceTrackerImp&) = delete;

  bool Initialize(const HVFTrackerConfig* config, const char* model_dir,
                  FaceTrackerCallback* callback, FaceAttrParameter* parameter) override;
  bool Finalize() override;
  bool AddCamera(uint64_t camera_id) override;
  bool EnqueueFrame(Frame* frame, uint64_t camera_id, int64_t frame_time) override;
};

}  // namespace HVF

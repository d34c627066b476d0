// Stabilises depth verdicts per tracked face over frames.
#pragma once

#include "das_engine_imp.h"

class DasStabilizer {
 public:
  virtual ~DasStabilizer() = default;
  virtual bool Initialize(const char* modelFolder, const char* cameraId) = 0;
  virtual bool Finalize() = 0;
  virtual bool AddUser(unsigned id) = 0;
  virtual bool RemoveUser(unsigned id) = 0;
  // For face i with track ids[i] and this frame's statuses[i], the stabilised status and its
  // confidence.
  virtual bool UpdateUserInfo(const unsigned* ids, const DasLivenessStatus* statuses,
                              unsigned count, DasLivenessStatus* out, float* confidence) = 0;
};

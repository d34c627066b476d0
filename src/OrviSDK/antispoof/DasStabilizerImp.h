// Per-track vote counts (live, spoof, undetermined), each kept within 0..20: a verdict adds 2 to
// its own count and takes 1 from the others, and the largest count wins.
#pragma once

#include <cstdint>
#include <map>

#include "DasStabilizer.h"

class DasStabilizerImp : public DasStabilizer {
 public:
  struct StatusInfo {
    int32_t live;
    int32_t spoof;
    int32_t undetermined;
  };
  static constexpr int32_t kMaxCount = 20;

  bool Initialize(const char* modelFolder, const char* cameraId) override;
  bool Finalize() override;
  bool AddUser(unsigned id) override;
  bool RemoveUser(unsigned id) override;
  bool UpdateUserInfo(const unsigned* ids, const DasLivenessStatus* statuses, unsigned count,
                      DasLivenessStatus* out, float* confidence) override;

 private:
  static void Count(DasLivenessStatus status, StatusInfo* info);

  bool initialized_ = false;
  std::map<unsigned, StatusInfo> users_;
};

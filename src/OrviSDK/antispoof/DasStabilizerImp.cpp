/*
 * Smooths the status of each tracked face by voting over frames. A track must be added before its
 * statuses count; UpdateUserInfo then casts a vote and returns the leading status with its share
 * of the votes. Unknown tracks come back undetermined with confidence 0.
 */
#include "DasStabilizerImp.h"

#include <algorithm>

bool DasStabilizerImp::Initialize(const char* /*modelFolder*/, const char* /*cameraId*/) {
  users_.clear();
  initialized_ = true;
  return true;
}

bool DasStabilizerImp::Finalize() {
  users_.clear();
  initialized_ = false;
  return true;
}

bool DasStabilizerImp::AddUser(unsigned id) {
  if (!initialized_) return false;
  // A new track starts fully undetermined. After six live frames the counts are 12 to 14, after
  // seven 14 to 13, so live first wins on the seventh, with confidence 14/27.
  users_[id] = StatusInfo{0, 0, kMaxCount};
  return true;
}

bool DasStabilizerImp::RemoveUser(unsigned id) {
  if (!initialized_) return false;
  users_.erase(id);
  return true;
}

void DasStabilizerImp::Count(DasLivenessStatus status, StatusInfo* info) {
  int32_t* raised = &info->undetermined;
  if (status == DAS_LIVE) raised = &info->live;
  if (status == DAS_SPOOF) raised = &info->spoof;
  for (int32_t* count : {&info->live, &info->spoof, &info->undetermined}) {
    *count = std::clamp(*count + (count == raised ? 2 : -1), 0, kMaxCount);
  }
}

bool DasStabilizerImp::UpdateUserInfo(const unsigned* ids, const DasLivenessStatus* statuses,
                                      unsigned count, DasLivenessStatus* out, float* confidence) {
  if (!initialized_) return false;
  if (ids == nullptr || statuses == nullptr || out == nullptr || confidence == nullptr) {
    return false;
  }
  for (unsigned i = 0; i < count; ++i) {
    out[i] = DAS_UNDETERMINED;
    confidence[i] = 0;
    if (users_.empty()) continue;
    auto user = users_.find(ids[i]);
    if (user == users_.end()) continue;
    StatusInfo& info = user->second;
    Count(statuses[i], &info);
    int32_t winner = info.live;
    out[i] = DAS_LIVE;
    if (info.spoof >= info.live) {
      winner = info.spoof;
      out[i] = DAS_SPOOF;
    }
    // Ties go to the cautious side: spoof beats live, and undetermined beats both.
    if (info.undetermined >= std::max(info.live, info.spoof)) {
      winner = info.undetermined;
      out[i] = DAS_UNDETERMINED;
    }
    const int32_t sum = info.live + info.spoof + info.undetermined;
    confidence[i] = sum == 0 ? 0.0f : static_cast<float>(winner) / static_cast<float>(sum);
    // Pose, distance and border statuses vote as undetermined but are reported at once.
    if (statuses[i] >= DAS_POSE && statuses[i] <= 6) {
      out[i] = statuses[i];
      confidence[i] = 1.0f;
    }
  }
  return true;
}

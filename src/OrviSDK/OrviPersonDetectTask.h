// One camera frame the person camera recognizer handed to the detector, with what came back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrviPersonCameraCapturerAdapter.h"
#include "ondra/api/hvf_records.h"

// Shares ownership of the sample, so the frame stays alive while the detector works on it. The
// boxes stay empty until SetResult, and the done flag is set apart from them.
class OrviPersonDetectTask {
 public:
  OrviPersonDetectTask(uint64_t camera_id, std::shared_ptr<OrviPersonVideoSample> sample)
      : camera_id_(camera_id), sample_(std::move(sample)) {}

  uint64_t GetCameraId() const { return camera_id_; }
  const std::shared_ptr<OrviPersonVideoSample>& GetSample() const { return sample_; }
  // Replaces earlier boxes. The result is always true, and an empty list is accepted as well.
  bool SetResult(std::vector<HVF::PersonBox> boxes) {
    boxes_ = std::move(boxes);
    return true;
  }
  const std::vector<HVF::PersonBox>& GetPersonBoxs() const { return boxes_; }
  bool IsDone() const { return done_; }
  void SetDone() { done_ = true; }

 private:
  uint64_t camera_id_;
  std::shared_ptr<OrviPersonVideoSample> sample_;
  std::vector<HVF::PersonBox> boxes_;
  bool done_ = false;
};

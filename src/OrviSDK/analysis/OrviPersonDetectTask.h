// One camera frame the person camera recognizer handed to the detector, with what came back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "OrviPersonCameraCapturerAdapter.h"
#include "ondra/api/hvf_records.h"

class OrviPersonDetectTask {
 public:
  // `generation` tells this camera from a later one that is given the same id.
  OrviPersonDetectTask(uint64_t camera_id, uint64_t generation,
                       std::shared_ptr<OrviPersonVideoSample> sample)
      : camera_id_(camera_id), generation_(generation), sample_(std::move(sample)) {}

  uint64_t GetCameraId() const { return camera_id_; }
  uint64_t GetGeneration() const { return generation_; }
  const std::shared_ptr<OrviPersonVideoSample>& GetSample() const { return sample_; }
  bool SetResult(std::vector<HVF::PersonBox> boxes) {
    boxes_ = std::move(boxes);
    return true;
  }
  const std::vector<HVF::PersonBox>& GetPersonBoxs() const { return boxes_; }
  bool IsDone() const { return done_; }
  void SetDone() { done_ = true; }

 private:
  uint64_t camera_id_;
  uint64_t generation_;
  std::shared_ptr<OrviPersonVideoSample> sample_;
  std::vector<HVF::PersonBox> boxes_;
  bool done_ = false;
};

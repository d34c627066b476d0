// The person box detector of model 1: a CenterNet-style network whose engine decodes the boxes
// itself, in the pixels of the letter-boxed network input; this detector maps them back to the
// frame. It needs an inference engine from ScriptedIeFactory; without one Initialize fails.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ondra/person_detector/centernet/centernet_ie.h"
#include "ondra/person_detector/person_box_detector.h"

namespace HVF {

class CenternetDetector : public PersonBoxDetector {
 public:
  CenternetDetector() = default;
  ~CenternetDetector() override;
  CenternetDetector(const CenternetDetector&) = delete;
  CenternetDetector& operator=(const CenternetDetector&) = delete;

  bool Initialize(const HVFPersonDetectorConfig* config, ModelDescHelper* desc_helper) override;
  bool Finalize() override;
  uint32_t GetBatchSize() override { return batch_size_; }
  // All frames go to one engine run, whatever the batch size.
  bool DetectPersonBox(Frame** frames, std::vector<PersonBox>* boxes, uint32_t count) override;

  // Undoes the letter-box of a frame_w x frame_h frame in an input_w x input_h input.
  static void MapBoxesToFrame(std::vector<PersonBox>* boxes, uint32_t input_w, uint32_t input_h,
                              uint32_t frame_w, uint32_t frame_h);

 private:
  bool CreateIE(const HVFPersonDetectorConfig* config);
  bool RunCenternet(uint32_t index, std::vector<PersonBox>* boxes);

  bool initialized_ = false;
  uint32_t batch_size_ = 1;
  uint32_t input_width_ = 0;
  uint32_t input_height_ = 0;
  float threshold_ = 0.0f;
  std::unique_ptr<CenternetIe> ie_;
};

}  // namespace HVF

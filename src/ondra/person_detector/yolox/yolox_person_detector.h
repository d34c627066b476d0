// The person box detector of model 10: a YOLOX-style network with one confidence and one
// regression head per stride. Cells whose confidence reaches the threshold become boxes, which are
// suppressed and mapped back to the frame. It needs an inference engine from ScriptedIeFactory;
// without one Initialize fails.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ondra/person_detector/person_box_detector.h"
#include "ondra/person_detector/yolox/yolox_person_ie.h"

namespace HVF {

class YoloXPersonDetector : public PersonBoxDetector {
 public:
  // The smallest person the input size is chosen for spans this many input pixels.
  static constexpr uint32_t kMinAnchorSize = 32;
  static constexpr float kNmsThreshold = 0.65f;

  YoloXPersonDetector() = default;
  ~YoloXPersonDetector() override;
  YoloXPersonDetector(const YoloXPersonDetector&) = delete;
  YoloXPersonDetector& operator=(const YoloXPersonDetector&) = delete;

  bool Initialize(const HVFPersonDetectorConfig* config, ModelDescHelper* desc_helper) override;
  bool Finalize() override;
  // 0 until initialised.
  uint32_t GetBatchSize() override { return initialized_ ? batch_size_ : 0; }
  bool DetectPersonBox(Frame** frames, std::vector<PersonBox>* boxes, uint32_t count) override;

  uint32_t input_width() const { return input_width_; }
  uint32_t input_height() const { return input_height_; }
  uint32_t GridColumns(size_t stride_index) const { return grid_columns_.at(stride_index); }
  uint32_t GridRows(size_t stride_index) const { return grid_rows_.at(stride_index); }

 private:
  struct PositiveCell {
    uint32_t column;
    uint32_t row;
    uint32_t stride_index;
    float score;
    float regression[4];
  };

  bool CreateIE(const HVFPersonDetectorConfig* config, std::string* folder_name);
  bool BatchInference(Frame** frames, std::vector<PersonBox>* boxes, uint32_t count);
  bool GetAllPositiveAnchors(uint32_t image, uint32_t* positive_count);
  void DecodeBoxes(uint32_t positive_count, std::vector<PersonBox>* boxes) const;

  bool initialized_ = false;
  uint32_t batch_size_ = 0;
  float threshold_ = 0.0f;
  uint32_t input_width_ = 0;
  uint32_t input_height_ = 0;
  float resize_scale_ = 1.0f;
  std::vector<uint32_t> strides_;
  std::unique_ptr<YoloXPersonIe> ie_;
  std::vector<PositiveCell> positives_;
  std::vector<CropRect> crops_;
  std::vector<uint32_t> grid_columns_;
  std::vector<uint32_t> grid_rows_;
};

}  // namespace HVF

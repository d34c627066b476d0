// The object box detector: a YOLOX network over 80 classes with one output of 85 values per grid
// cell. Proposals above the threshold are sorted, suppressed over all classes together and mapped
// to the frame. It needs an inference engine from ScriptedIeFactory; without one Initialize fails.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ondra/object_detector/object_detector.h"
#include "ondra/object_detector/yolox_object/yolox_object_ie.h"

namespace HVF {

class YoloXObjectDetector : public ObjectDetector {
 public:
  static constexpr uint32_t kMinAnchorSize = 32;
  static constexpr uint32_t kClassCount = 80;
  static constexpr uint32_t kValuesPerCell = 5 + kClassCount;
  static constexpr float kNmsThreshold = 0.45f;

  struct GridCell {
    uint32_t column;
    uint32_t row;
    uint32_t stride;
  };
  struct Proposal {
    float x0;
    float y0;
    float w;
    float h;
    int32_t label;
    float score;
  };

  YoloXObjectDetector() = default;
  ~YoloXObjectDetector() override;
  YoloXObjectDetector(const YoloXObjectDetector&) = delete;
  YoloXObjectDetector& operator=(const YoloXObjectDetector&) = delete;

  bool Initialize(const HVFObjectDetectorConfig* config, ModelDescHelper* desc_helper) override;
  bool Finalize() override;
  uint32_t GetBatchSize() override { return initialized_ ? batch_size_ : 0; }
  bool DetectObjectBox(Frame** frames, std::vector<ObjectBox>* boxes, int32_t count) override;

  const std::vector<GridCell>& grids() const { return grids_; }

  // Every cell of every stride, row by row, strides in list order.
  static void GenerateGridsAndStride(const std::vector<uint32_t>& strides, uint32_t input_height,
                                     uint32_t input_width, std::vector<GridCell>* grids);
  // Highest score first; equal scores in no promised order.
  static void SortProposals(std::vector<Proposal>* proposals, int left, int right);
  // Indices of the sorted proposals kept: each is dropped when its intersection over union with
  // one kept before it is above kNmsThreshold, whatever the labels.
  static void SuppressProposals(const std::vector<Proposal>& proposals, std::vector<size_t>* kept);

 private:
  bool CreateIE(const HVFObjectDetectorConfig* config, std::string* folder_name);
  bool BatchInference(Frame** frames, std::vector<ObjectBox>* boxes, uint32_t count);
  void DecodeOutputs(const float* output, std::vector<ObjectBox>* boxes, float width, float height,
                     float scale) const;

  bool initialized_ = false;
  uint32_t batch_size_ = 0;
  float threshold_ = 0.0f;
  uint32_t input_width_ = 0;
  uint32_t input_height_ = 0;
  float resize_scale_ = 1.0f;
  std::vector<uint32_t> strides_;
  std::unique_ptr<YoloXObjectIe> ie_;
  std::vector<CropRect> crops_;
  std::vector<GridCell> grids_;
};

}  // namespace HVF

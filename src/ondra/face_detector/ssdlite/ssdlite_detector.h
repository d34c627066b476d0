// The face box detector on an SSDLite network: three strides whose anchors come from the model
// description; regressions are decoded against prior boxes with variances 0.1 and 0.2. Boxes
// carry no landmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ondra/face_detector/face_box_detector.h"
#include "ondra/face_detector/ssdlite/ssdlite_ie.h"

namespace HVF {

class SSDLiteDetector : public FaceBoxDetector {
 public:
  SSDLiteDetector() = default;
  ~SSDLiteDetector() override;
  SSDLiteDetector(const SSDLiteDetector&) = delete;
  SSDLiteDetector& operator=(const SSDLiteDetector&) = delete;

  bool Initialize(const HVFDetectorConfig* config, ModelDescHelper* models) override;
  bool Finalize() override;
  uint32_t GetBatchSize() override { return batch_size_; }
  bool DetectFaceBox(Frame** frames, const CropRect* rects, std::vector<FaceBox>* outputs,
                     uint32_t count) override;

 private:
  // Centre and size, normalised by the input size.
  struct PriorBox {
    float cx;
    float cy;
    float w;
    float h;
  };

  bool Init(const HVFDetectorConfig* config, ModelDescHelper* models);
  bool CreateIE(const HVFDetectorConfig* config, std::string* folder_name);
  bool GeneratePriorBoxesList(uint32_t width, uint32_t height);
  bool BatchRunSSDLite(Frame** frames, const CropRect* rects, std::vector<FaceBox>* outputs,
                       uint32_t count);
  bool RunSSDLitePerStride(uint32_t image, uint32_t stride_index, std::vector<FaceBox>* output);

  bool inited_ = false;
  float score_threshold_ = 0.0f;
  uint32_t input_width_ = 0;
  uint32_t input_height_ = 0;
  uint32_t batch_size_ = 1;
  std::unique_ptr<SSDLiteIe> ie_;
  std::vector<uint32_t> candidate_columns_;
  std::vector<uint32_t> candidate_rows_;
  std::vector<uint32_t> candidate_anchors_;
  std::vector<float> candidate_scores_;
  std::vector<std::vector<PriorBox>> priors_;
  std::vector<int32_t> anchor_counts_;
  std::vector<int32_t> anchor_strides_;
  std::vector<std::vector<int32_t>> anchor_sizes_;
};

}  // namespace HVF

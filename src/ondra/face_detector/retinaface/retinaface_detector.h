// The face box detector on a RetinaFace network: three strides (8, 16, 32) with two square
// anchors per cell, fixed in the code. Boxes carry no landmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ondra/face_detector/face_box_detector.h"
#include "ondra/face_detector/retinaface/retinaface_ie.h"

namespace HVF {

class RetinafaceDetector : public FaceBoxDetector {
 public:
  RetinafaceDetector() = default;
  ~RetinafaceDetector() override;
  // Copies are ruled out because ie_ has exactly one owner.
  RetinafaceDetector(const RetinafaceDetector&) = delete;
  RetinafaceDetector& operator=(const RetinafaceDetector&) = delete;

  bool Initialize(const HVFDetectorConfig* config, ModelDescHelper* models) override;
  bool Finalize() override;
  uint32_t GetBatchSize() override { return batch_size_; }
  bool DetectFaceBox(Frame** frames, const CropRect* rects, std::vector<FaceBox>* outputs,
                     uint32_t count) override;

 private:
  bool CreateIE(const HVFDetectorConfig* config, std::string* folder_name);
  bool BatchRunRetinaFace(Frame** frames, const CropRect* rects, std::vector<FaceBox>* outputs,
                          uint32_t count);
  bool RunRetinafacePerStride(uint32_t image, uint32_t stride_index, std::vector<FaceBox>* output);

  bool inited_ = false;
  float score_threshold_ = 0.0f;
  float resize_scale_ = 1.0f;
  uint32_t input_width_ = 0;
  uint32_t input_height_ = 0;
  // Starts at 1, so GetBatchSize answers 1 even on a detector that was not initialised.
  uint32_t batch_size_ = 1;
  // Null in a newly built detector, so it has to be filled before a prediction can go through it.
  // RetinafaceIe declares a virtual destructor, which makes deleting the concrete engine through
  // this base pointer well defined.
  std::unique_ptr<RetinafaceIe> ie_;
};

}  // namespace HVF

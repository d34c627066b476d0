// The inference class behind the RetinaFace detector: runs one frame crop and answers for the
// score and regression maps of strides 8, 16 and 32 (stride index 0, 1, 2).
#pragma once

#include <cstdint>
#include <string>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class RetinafaceModelDescriptor;

class RetinafaceIe {
 public:
  virtual ~RetinafaceIe() = default;
  // `folder` ends with '/'; the input size is the network input the detector chose.
  virtual bool Initialize(const std::string& folder, const HVFDetectorConfig* config,
                          uint32_t input_width, uint32_t input_height,
                          RetinafaceModelDescriptor* description) = 0;
  virtual bool Finalize() = 0;
  virtual bool Predict(Frame** frames, const CropRect* rects, uint32_t count) = 0;
  virtual bool GetFeatureSize(uint32_t stride_index, uint32_t* width, uint32_t* height) = 0;
  // Channel 0 and 1: background score of anchor 0 and 1; 2 and 3: their face score.
  virtual bool GetConfResult(uint32_t stride_index, uint32_t channel, uint32_t image_index,
                             uint32_t x, uint32_t y, float* score) = 0;
  // dx, dy, dw, dh of the anchor at cell (x, y).
  virtual bool GetRegResult(uint32_t stride_index, uint32_t anchor, uint32_t image_index,
                            uint32_t x, uint32_t y, float out[4]) = 0;
  virtual bool GetLandmarkResult(uint32_t stride_index, uint32_t anchor, uint32_t image_index,
                                 uint32_t x, uint32_t y, float out[10]) = 0;
  virtual const float* GetConfOutputPerStride(uint32_t stride_index) = 0;
  virtual const float* GetRegOutputPerStride(uint32_t stride_index) = 0;
  virtual std::string GetIeFolderName() = 0;
  virtual uint32_t GetBatchSize() = 0;
};

}  // namespace HVF

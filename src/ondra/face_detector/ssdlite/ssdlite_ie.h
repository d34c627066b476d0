// The inference class behind the SSDLite detector: runs one frame crop and answers for the
// classification and regression outputs of its three strides.
#pragma once

#include <cstdint>
#include <string>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class SSDLiteModelDescriptor;

class SSDLiteIe {
 public:
  virtual ~SSDLiteIe() = default;
  // `folder` ends with '/'; the input size is the network input the detector chose.
  virtual bool Initialize(const std::string& folder, const HVFDetectorConfig* config,
                          uint32_t input_width, uint32_t input_height,
                          SSDLiteModelDescriptor* description) = 0;
  virtual bool Finalize() = 0;
  virtual bool Predict(Frame** frames, const CropRect* rects, uint32_t count) = 0;
  virtual bool GetFeatureSize(uint32_t stride_index, uint32_t* width, uint32_t* height) = 0;
  virtual bool GetClsResult(uint32_t stride_index, uint32_t anchor, uint32_t image_index,
                            uint32_t column, uint32_t row, float* score) = 0;
  // Appends every (column, row, anchor) whose face score is strictly above `threshold`, in the
  // order row, column, anchor. The lists hold at least width x height x anchor count entries.
  virtual bool GetAllPositiveClsForResult(uint32_t image_index, uint32_t stride_index,
                                          uint32_t* columns, uint32_t* rows, uint32_t* anchors,
                                          float* scores, uint32_t* count, float threshold) = 0;
  virtual bool GetRegResult(uint32_t stride_index, uint32_t anchor, uint32_t image_index,
                            uint32_t column, uint32_t row, float out[4]) = 0;
  virtual uint32_t GetBatchSize() = 0;
};

}  // namespace HVF

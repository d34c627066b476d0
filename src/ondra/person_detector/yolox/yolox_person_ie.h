// What the YOLOX person detector needs of an inference engine. This library has none; see
// ScriptedIeFactory.
#pragma once

#include <cstdint>
#include <string>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class YoloXModelDescriptor;

class YoloXPersonIe {
 public:
  virtual ~YoloXPersonIe() = default;
  virtual bool Initialize(const YoloXModelDescriptor& descriptor,
                          const HVFPersonDetectorConfig& config, const std::string& model_path,
                          uint32_t input_width, uint32_t input_height) = 0;
  virtual void Finalize() = 0;
  virtual bool GetBatchSize(uint32_t* batch_size) = 0;
  virtual bool Inference(Frame** frames, const CropRect* crops, uint32_t count) = 0;
  // Confidences of stride `stride_index` for the whole batch: image b's plane of
  // columns x rows cells (row by row) starts at b * cells.
  virtual const float* GetConfidenceMap(uint32_t stride_index) = 0;
  // Regressions of the stride: image b's four planes (x offset, y offset, log width, log height)
  // of `cells` values each start at 4 * b * cells.
  virtual const float* GetRegressionMap(uint32_t stride_index) = 0;
};

}  // namespace HVF

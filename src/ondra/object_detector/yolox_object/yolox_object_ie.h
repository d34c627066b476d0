// What the YOLOX object detector needs of an inference engine. This library has none; see
// ScriptedIeFactory.
#pragma once

#include <cstdint>
#include <string>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class Frame;
class YoloXObjectModelDescriptor;

class YoloXObjectIe {
 public:
  virtual ~YoloXObjectIe() = default;
  virtual bool Initialize(const YoloXObjectModelDescriptor& descriptor,
                          const HVFObjectDetectorConfig& config, const std::string& model_path,
                          uint32_t input_width, uint32_t input_height) = 0;
  virtual void Finalize() = 0;
  virtual bool GetBatchSize(uint32_t* batch_size) = 0;
  // The frame scaled by 1 / max(W / input width, H / input height) at the input's top left.
  virtual bool Inference(Frame** frames, const CropRect* crops, uint32_t count) = 0;
  // Image b starts at b * cells * 85 floats; per cell, in grid order: x offset, y offset,
  // log width, log height, objectness, then the 80 class scores.
  virtual const float* GetOutput() = 0;
};

}  // namespace HVF

// What the CenterNet person detector needs of an inference engine, which also decodes the heat
// map into boxes. This library has none; see ScriptedIeFactory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

namespace HVF {

class CenternetModelDescriptor;
class Frame;

class CenternetIe {
 public:
  virtual ~CenternetIe() = default;
  virtual bool Initialize(const std::string& model_path, const HVFPersonDetectorConfig& config,
                          uint32_t input_width, uint32_t input_height,
                          const CenternetModelDescriptor& descriptor) = 0;
  virtual void Finalize() = 0;
  // `crops` may be null: whole frames.
  virtual bool Predict(Frame** frames, const CropRect* crops, uint32_t count) = 0;
  // Boxes of image `index` of the last Predict, in input pixels of the letter-boxed frame.
  virtual bool GetResults(uint32_t index, std::vector<PersonBox>* boxes) = 0;
  virtual std::string GetIeName() = 0;
  virtual uint32_t GetBatchSize() = 0;
};

}  // namespace HVF

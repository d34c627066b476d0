// Age in years and gender of a face, from the face aligned onto the model's
// 96 x 96 five-point template.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "face_attr_model.h"

namespace qoral {
namespace kovis {

class ZelFaceAgeGenderModel : public FaceAttrModel {
 public:
  ZelFaceAgeGenderModel();

  int Init(const std::string& modelPath, int option) override;
  // The network takes raw 0..255 RGB values.
  int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
              ZelObject& object) override;
  // The extractor's template scaled to the 96 x 96 input.
  const float* GetRefAnchor() const override;

 private:
  AgeGenderConfig config;
  std::array<float, 10> refAnchor;
};

}  // namespace kovis
}  // namespace qoral

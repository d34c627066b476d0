// The identity feature of a face: 512 floats of unit length computed from the
// face aligned onto the extractor's five-point template.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "face_attr_model.h"

namespace qoral {
namespace kovis {

class ZelFaceExtractor : public FaceAttrModel {
 public:
  ZelFaceExtractor();

  int Init(const std::string& modelPath, int option) override;
  int Finalize() override;
  // `pixels` is the face aligned with GetRefAnchor() to GetModelInputSize().
  // A feature without direction (zero or non-finite length) is refused: the
  // call throws and the face's previous embedding stays as it was.
  int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
              ZelObject& object) override;
  // Template for the 112 x 112 input.
  const float* GetRefAnchor() const override;

 private:
  FeatureExtractorConfig config;
  uint32_t featureDim = 0;
  std::array<float, 10> refAnchor;
};

}  // namespace kovis
}  // namespace qoral

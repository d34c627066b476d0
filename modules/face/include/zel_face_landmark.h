// Five facial landmarks for a detected face, predicted from the crop of its
// box and placed back into frame pixels.
#pragma once

#include <cstdint>
#include <string>

#include "face_attr_model.h"

namespace qoral {
namespace kovis {

class ZelFaceLandmark : public FaceAttrModel {
 public:
  ZelFaceLandmark();

  int Init(const std::string& modelPath, int option) override;
  int Finalize() override;
  // `pixels` is the crop of `object.box` (clipped to the frame); the points are
  // placed with the object's own, unclipped box.
  int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
              ZelObject& object) override;

 private:
  LandmarkConfig config;
  uint32_t numPoints = 0;
};

}  // namespace kovis
}  // namespace qoral

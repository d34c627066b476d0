// Head pose (yaw, pitch, roll) in degrees from a loosely cut face. Each angle
// comes from its own output of 66 three-degree bins, decoded as the expected
// bin under a softmax.
#pragma once

#include <cstdint>
#include <string>

#include "face_attr_model.h"

namespace qoral {
namespace kovis {

class ZelFacePoseEstimator : public FaceAttrModel {
 public:
  ZelFacePoseEstimator();

  int Init(const std::string& modelPath, int option) override;
  // `pixels` is the face box enlarged 1.5 times about its centre, clipped to
  // the frame.
  int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
              ZelObject& object) override;

 private:
  float DecodeAngle(const float* scores) const;

  PoseEstimatorConfig config;
  uint32_t numBins = 0;
  uint32_t binWidth = 0;
  uint32_t angleOffset = 180;
};

}  // namespace kovis
}  // namespace qoral

// Scores a face crop for defects. The model file decides the variant: the
// crop-quality verifier scores five defects (invalid crop, occlusion, motion
// blur, focus blur, bad pose); the non-face verifier, chosen by a path
// containing "Pexaro_nonface_verifier", scores whether the crop holds no face.
#pragma once

#include <cstdint>
#include <string>

#include "face_attr_model.h"

namespace qoral {
namespace kovis {

class ZelFaceCropQualityVerifier : public FaceAttrModel {
 public:
  ZelFaceCropQualityVerifier();

  int Init(const std::string& modelPath, int option) override;
  // Sets one ObjectIDs::verifyScores entry per output, keyed by its
  // FaceVerifyType; other entries are kept.
  int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
              ZelObject& object) override;

  const std::string& GetModelName() const { return modelName; }

 private:
  FaceCropQualityVerifierConfig config;
  std::string modelName;
};

}  // namespace kovis
}  // namespace qoral

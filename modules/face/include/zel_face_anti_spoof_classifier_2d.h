// Scores whether a face in a colour picture is live or a presentation attack.
// The context variant, chosen by a model path containing "context", looks at a
// wider crop and also names the most likely of six attack kinds.
#pragma once

#include <cstdint>
#include <string>

#include "face_attr_model.h"

namespace qoral {
namespace kovis {

class ZelFaceAntiSpoofClassifier2D : public FaceAttrModel {
 public:
  ZelFaceAntiSpoofClassifier2D();

  int Init(const std::string& modelPath, int option) override;
  // Writes spoofScore (plain) or spoofContextScore, attackClass and
  // attackScore (context); a higher score means a more likely attack.
  int Process(const uint8_t* pixels, int width, int height, ColorFormat format,
              ZelObject& object) override;

  bool IsContextModel() const { return isContextModel; }

 private:
  void DecodeAttack(const float* attackScores, ObjectIDs& face) const;

  FaceAntiSpoofClassifier2DConfig config;
  bool isContextModel = false;
  int32_t numAttackTypes = 6;
};

}  // namespace kovis
}  // namespace qoral

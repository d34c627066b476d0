/*
 * Scores a face picture for spoofing, with one class serving two kinds of model. Init picks the
 * kind from the model path, and that flag decides how many output values Process requires and
 * which face fields it fills. The two kinds write to different fields, so the results of both can
 * stand side by side on one face.
 */
#include "zel_face_anti_spoof_classifier_2d.h"

namespace qoral {
namespace kovis {

namespace {

// out[0] is the live score, out[1] the spoof score; the attack kinds follow.
constexpr size_t kSpoofScoreIndex = 1;
constexpr size_t kFirstAttackIndex = 2;

}  // namespace

ZelFaceAntiSpoofClassifier2D::ZelFaceAntiSpoofClassifier2D() : config(mobilefaceAntiSpoof2DConfig) {
  mean = {123.675f, 116.28f, 103.53f};
  norm = {1.f / 58.395f, 1.f / 57.12f, 1.f / 57.375f};
}

int ZelFaceAntiSpoofClassifier2D::Init(const std::string& modelPath, int /*option*/) {
  Finalize();
  config = mobilefaceAntiSpoof2DConfig;
  CreateModelEngine("AntiSpoof2D", modelPath, config.inputNames, config.outputNames,
                    config.inputWidth, config.inputHeight, InputChannelOrder::kRgb);
  // The search covers the whole path, directories included, and is case-sensitive.
  isContextModel = modelPath.find("context") != std::string::npos;
  return 0;
}

int ZelFaceAntiSpoofClassifier2D::Process(const uint8_t* pixels, int width, int height,
                                          ColorFormat format, ZelObject& object) {
  RunOnPicture(pixels, width, height, format, mean.data(), norm.data(),
               "ZelFaceAntiSpoofClassifier2D");
  ObjectIDs& face = FaceInfoOf(object);
  // A context model must supply 2 + numAttackTypes values, since DecodeAttack reads that many past
  // the first two.
  const size_t needed = isContextModel ? kFirstAttackIndex + static_cast<size_t>(numAttackTypes)
                                       : kSpoofScoreIndex + 1;
  for (const std::string& blob : GetOutputNames()) {
    const float* out = ModelOutput(blob, needed, "anti-spoof2d");
    if (!isContextModel) {
      face.spoofScore = out[kSpoofScoreIndex];
      continue;
    }
    face.spoofContextScore = out[kSpoofScoreIndex];
    DecodeAttack(out + kFirstAttackIndex, face);
  }
  return 0;
}

void ZelFaceAntiSpoofClassifier2D::DecodeAttack(const float* attackScores, ObjectIDs& face) const {
  // Only a positive score names an attack; the first of equal scores wins.
  float best = 0.f;
  // Scores 0.2, 0.7, 0.7 give class 1; with none above 0 the class stays -1 and the score 0.
  int32_t bestClass = -1;
  for (int32_t k = 0; k < numAttackTypes; ++k) {
    if (attackScores[k] > best) {
      best = attackScores[k];
      bestClass = k;
    }
  }
  face.attackClass = bestClass;
  face.attackScore = best;
}

}  // namespace kovis
}  // namespace qoral

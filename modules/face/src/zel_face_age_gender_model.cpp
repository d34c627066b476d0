/*
 * Estimates age and gender from a face picture: Init builds the engine, and Process runs it and
 * decodes the three output values into the object's face info.
 */
#include "zel_face_age_gender_model.h"

#include <cmath>

namespace qoral {
namespace kovis {

namespace {

// Gender scores (female, male), then age / 100.
constexpr size_t kAgeGenderValues = 3;

}  // namespace

ZelFaceAgeGenderModel::ZelFaceAgeGenderModel()
    : config(age_config), refAnchor{32.8239f, 44.3111f, 63.0268f, 44.1439f, 48.0216f,
                                    61.4884f, 35.6136f, 79.1703f, 60.6255f, 79.0320f} {}

int ZelFaceAgeGenderModel::Init(const std::string& modelPath, int /*option*/) {
  Finalize();
  config = age_config;
  CreateModelEngine("AgeGender", modelPath, config.inputNames, config.outputNames,
                    config.inputWidth, config.inputHeight, InputChannelOrder::kRgb);
  return 0;
}

int ZelFaceAgeGenderModel::Process(const uint8_t* pixels, int width, int height, ColorFormat format,
                                   ZelObject& object) {
  // The two null arguments stand where the other models pass their mean and norm arrays.
  RunOnPicture(pixels, width, height, format, nullptr, nullptr, "ZelFaceAgeGenderModel");
  ObjectIDs& face = FaceInfoOf(object);
  for (const std::string& blob : GetOutputNames()) {
    const float* out = ModelOutput(blob, kAgeGenderValues, "age gender");
    // The output is a fraction of 100 years, rounded to the nearest whole year: 0.254 becomes 25.
    face.age = static_cast<int32_t>(std::lround(out[2] * 100.f));
    // Equal scores give 1, because 0 needs a strictly larger first score.
    face.gender = out[0] > out[1] ? 0 : 1;
  }
  return 0;
}

const float* ZelFaceAgeGenderModel::GetRefAnchor() const { return refAnchor.data(); }

}  // namespace kovis
}  // namespace qoral

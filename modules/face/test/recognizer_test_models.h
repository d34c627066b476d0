// A model directory for the face recognizer holding any subset of its
// models, each a small network with constant outputs chosen by the test, so
// that every stage's result is known in advance.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "face_detector_test_models.h"
#include "face_test/model_writer.h"
#include "face_test/temp_dir.h"

namespace qoral {
namespace kovis {
namespace test {

using BlobValues = std::vector<std::pair<std::string, std::vector<float>>>;

// A network over the input `input` whose outputs are constant flat blobs.
inline void SaveFlatModel(const std::string& base, const std::string& input,
                          const BlobValues& outputs) {
  face_test::ModelWriter writer;
  writer.Input(input);
  for (const auto& [blob, values] : outputs) {
    writer.MemoryData(blob, static_cast<int>(values.size()), 0, 0, values);
  }
  writer.Save(base);
}

// A YOLOv5 face row: box (centre x, centre y, width, height) in network
// pixels, full objectness and the given class scores.
inline YoloRow YoloFace(float cx, float cy, float w, float h, std::vector<float> classScores) {
  return YoloRow{cx, cy, w, h, 1.0f, {}, std::move(classScores)};
}

class RecognizerModelDir {
 public:
  std::string path() const { return dir.path().string(); }
  std::string Base(const std::string& name) const { return dir / name; }

  // The face detector (640 x 384 input) finding the given faces.
  RecognizerModelDir& Detect(const std::vector<YoloRow>& rows = {YoloFace(320, 192, 96, 96, {1})}) {
    SaveYoloModel(Base("Pexaro_detect"), rows, 16);
    return *this;
  }
  // The face / face-mask classifier (96 x 96 input); class scores (face, mask).
  RecognizerModelDir& Mask(const std::vector<YoloRow>& rows = {
                               YoloFace(48, 48, 40, 40, {0.9f, 0.1f})}) {
    SaveYoloModel(Base("Pexaro_mask"), rows, 17);
    return *this;
  }
  // The enrollment detector finding one face.
  RecognizerModelDir& Enroll() {
    SsdliteOutputs().Face(0, 20, 20, 0, 0.95f).Save(Base("Pexaro_enroll"));
    return *this;
  }
  // Five points as fractions of the model input: x1, y1 ... x5, y5.
  RecognizerModelDir& Landmark(const std::vector<float>& points = {
                                   0.3f, 0.4f, 0.7f, 0.4f, 0.5f, 0.6f, 0.35f, 0.8f, 0.65f, 0.8f}) {
    SaveFlatModel(Base("Pexaro_lmk"), "input.1", {{"81", points}});
    return *this;
  }
  RecognizerModelDir& Extractor(float value = 1.0f) {
    SaveFlatModel(Base("Pexaro_extract"), "input", {{"embedding", std::vector<float>(512, value)}});
    return *this;
  }
  // Gender scores (female, male) and age / 100.
  RecognizerModelDir& AgeGender(const std::vector<float>& output = {0.7f, 0.3f, 0.254f}) {
    SaveFlatModel(Base("Pexaro_age"), "data", {{"fc1", output}});
    return *this;
  }
  // Equal scores in every bin: each angle is -1.5 degrees.
  RecognizerModelDir& Pose() {
    const std::vector<float> bins(66, 0.5f);
    SaveFlatModel(Base("Pexaro_pose"), "input",
                  {{"fc_yaw", bins}, {"fc_pitch", bins}, {"fc_roll", bins}});
    return *this;
  }
  RecognizerModelDir& Liveness(float spoofScore = 0.8f) {
    SaveFlatModel(Base("Pexaro_antispoof2d"), "actual_input_1",
                  {{"output1", {1.0f - spoofScore, spoofScore, 0, 0, 0, 0, 0, 0}}});
    return *this;
  }
  RecognizerModelDir& LivenessContext() {
    SaveFlatModel(Base("Pexaro_antispoof2d_context"), "actual_input_1",
                  {{"output1", {0.1f, 0.9f, -0.2f, 0.3f, 0.3f, 0.1f, 0, 0}}});
    return *this;
  }
  // Scores of is_invalid_cropped, occluded, blur_motion, blur_focus, bad_pose.
  RecognizerModelDir& Verifier() {
    SaveFlatModel(Base("Pexaro_verifier"), "input",
                  {{"is_invalid_cropped", {0.1f}},
                   {"occluded", {0.2f}},
                   {"blur_motion", {0.3f}},
                   {"blur_focus", {0.4f}},
                   {"bad_pose", {0.5f}}});
    return *this;
  }
  RecognizerModelDir& NonFaceVerifier(float score = 0.6f) {
    SaveFlatModel(Base("Pexaro_nonface_verifier"), "input", {{"non_face", {score}}});
    return *this;
  }
  RecognizerModelDir& All() {
    return Detect()
        .Mask()
        .Enroll()
        .Landmark()
        .Extractor()
        .AgeGender()
        .Pose()
        .Liveness()
        .LivenessContext()
        .Verifier()
        .NonFaceVerifier();
  }

 private:
  face_test::TempDir dir;
};

}  // namespace test
}  // namespace kovis
}  // namespace qoral

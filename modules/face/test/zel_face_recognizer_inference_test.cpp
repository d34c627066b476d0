/*
 * Takes a photo on disk through ZelFaceRecognizer to the list of faces found in it, and checks the
 * switches that turn single stages on and off. The tests write small synthetic models into a
 * directory before calling Init() on it, since the models present decide which stages can be used.
 * InferenceOnImage() is judged by its status, its log lines and its output vector. The enrollment
 * detector, run alone on the same photo, gives the reference for boxes and confidences.
 */
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_detector_test_models.h"
#include "face_test/build_dir.h"
#include "face_test/log_capture.h"
#include "face_test/temp_dir.h"
#include "identity_test_models.h"
#include "log_utils.h"
#include "photo_decoding/photo_decoder.h"
#include "recognizer_test_models.h"
#include "zel_face_recognizer.h"
#include "zel_face_tracker.h"

namespace qoral {
namespace kovis {
namespace {

using test::RecognizerModelDir;

class RecognizerInferenceTest : public ::testing::Test {
 protected:
  void Init() { recognizer.Init(models.path(), 0.5f, 1, AspectRatio::kNone); }
  // The photo's faces as the enrollment detector alone finds them.
  std::vector<ZelObject> DetectDirectly(const std::string& photo) {
    cv::Mat rgb;
    // imread delivers BGR, while the detector below is told kRgb, so the channels are swapped
    // first.
    cv::cvtColor(cv::imread(photo), rgb, cv::COLOR_BGR2RGB);
    recognizer.InitEnrollDetector("", 0.0f, 0);
    std::vector<ZelObject> faces;
    recognizer.DetectFaceEnroll(rgb.data, rgb.cols, rgb.rows, ColorFormat::kRgb, 0, faces);
    // The detector is dropped again, so the InferenceOnImage() under test does not start with one
    // left over from here.
    recognizer.enrollDetector.reset();
    return faces;
  }
  int CvCount(const std::string& text) const { return logs.Count(kCvLoggerName, text); }

  // Members are built in this order and destroyed in reverse, so the capture already listens while
  // the recognizer is built, and the model directory outlives the recognizer.
  face_test::LogCapture logs{kConsoleLoggerName, kCvLoggerName, kSystemLoggerName};
  face_test::TempDir dir;
  RecognizerModelDir models;
  ZelFaceRecognizer recognizer;
};

TEST_F(RecognizerInferenceTest, FacesComeBackGrownNormalisedAndNumbered) {
  FACE_SKIP_WITHOUT_BUILT_FILE(photo_decoding::PhotoDecoder::ProgramBesideThisCode());
  models.Enroll().Landmark().Extractor();
  Init();
  const std::string photo = dir / "photo.png";
  test::WritePhoto(photo, test::kRed, 1000, 500);
  const std::vector<ZelObject> detected = DetectDirectly(photo);
  ASSERT_EQ(detected.size(), 1u);

  // The vector starts with a stale entry; a size of 1 afterwards shows that the output is replaced
  // and not appended to.
  std::vector<ZelObject> first{ZelObject()};
  ASSERT_EQ(recognizer.InferenceOnImage(photo, first), 0);
  ASSERT_EQ(first.size(), 1u);
  // The detector used for the photo is released before the call returns.
  EXPECT_EQ(recognizer.enrollDetector, nullptr);
  EXPECT_EQ(CvCount("Number of extracted face embeddings after inference on image: 1"), 1);
  const cv::Rect2f box = detected[0].box;
  // Each side grows by 0.375 of the box, hence 1 + 2 x 0.375 = 1.75 times the size. The vertical
  // values are then doubled, 1000 / 500, to match the longer side. A detected box (400, 200, 100,
  // 100) would come back as (362.5, 325, 175, 350).
  const cv::Rect2f expected(box.x - 0.375f * box.width, (box.y - 0.375f * box.height) * 2.0f,
                            1.75f * box.width, 3.5f * box.height);
  EXPECT_NEAR(first[0].box.x, expected.x, 1e-3);
  EXPECT_NEAR(first[0].box.y, expected.y, 1e-3);
  EXPECT_NEAR(first[0].box.width, expected.width, 1e-3);
  EXPECT_NEAR(first[0].box.height, expected.height, 1e-3);
  ASSERT_NE(first[0].faceInfo, nullptr);
  EXPECT_EQ(first[0].faceInfo->embedding.size(), 512u);
  EXPECT_EQ(first[0].faceInfo->landmarks.size(), 5u);

  std::vector<ZelObject> second;
  ASSERT_EQ(recognizer.InferenceOnImage(photo, second), 0);
  // Photo faces draw their ids from the counter behind NextTrackerID(), so the numbers stay
  // consecutive only while nothing else takes an id between these calls.
  EXPECT_EQ(second[0].objectId, first[0].objectId + 1);
  EXPECT_EQ(NextTrackerID(), second[0].objectId + 1);
}

TEST_F(RecognizerInferenceTest, FailuresAnswerWithTheirStatus) {
  FACE_SKIP_WITHOUT_BUILT_FILE(photo_decoding::PhotoDecoder::ProgramBesideThisCode());
  const std::string photo = dir / "photo.png";
  test::WritePhoto(photo, test::kBlue);
  std::ofstream(dir / "text.png") << "not a photo";
  const struct {
    const char* name;
    std::string path;
    bool enroll;       // an enrollment model that finds a face
    bool emptyEnroll;  // an enrollment model that finds nothing
    float minConfidence;
    PoseLimits poseLimits;
    // The status tells how far the photo got: 100 it could not be read, 200 no face was found, 300
    // no face was confident enough, 400 no pose was within the limits.
    int32_t status;
    // An empty text means that the log is not checked for this case.
    std::string log;
  } cases[] = {
      {"missing file",
       dir / "missing.png",
       true,
       false,
       0.5f,
       {45, 45, 45},
       100,
       "Failed to open image: " + (dir / "missing.png")},
      {"not an image",
       dir / "text.png",
       true,
       false,
       0.5f,
       {45, 45, 45},
       100,
       "Failed to open image: " + (dir / "text.png")},
      {"no face", photo, false, true, 0.5f, {45, 45, 45}, 200, ""},
      {"no detector at all", photo, false, false, 0.5f, {45, 45, 45}, 200, ""},
      {"face not qualified",
       photo,
       true,
       false,
       0.99f,
       {45, 45, 45},
       300,
       "No face qualified to enroll"},
      {"pose out of limits",
       photo,
       true,
       false,
       0.5f,
       {1, 1, 1},
       400,
       "Skip all faces due to invalid poses"},
  };
  for (const auto& c : cases) {
    RecognizerModelDir caseModels;
    caseModels.Landmark().Extractor().Pose();  // every angle -1.5 degrees
    if (c.enroll) caseModels.Enroll();
    // Outputs saved without a single Face() give a model that loads and runs but detects nothing.
    // It has to end in the same status as having no enrollment model.
    if (c.emptyEnroll) test::SsdliteOutputs().Save(caseModels.Base("Pexaro_enroll"));
    ZelFaceRecognizer fresh;
    fresh.Init(caseModels.path(), 0.5f, 1, AspectRatio::kNone);
    fresh.minDetectConfidence = c.minConfidence;
    fresh.poseLimits = c.poseLimits;
    // Cleared after Init(), so that the count below covers the inference alone.
    logs.Clear();
    // A failed call must also empty the vector, so that a caller cannot take old faces for
    // results.
    std::vector<ZelObject> out{ZelObject()};
    EXPECT_EQ(fresh.InferenceOnImage(c.path, out), c.status) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
    if (!c.log.empty()) {
      EXPECT_EQ(CvCount(c.log), 1) << c.name;
    }
  }
}

TEST_F(RecognizerInferenceTest, PoseFilterCanBeSwitchedOff) {
  FACE_SKIP_WITHOUT_BUILT_FILE(photo_decoding::PhotoDecoder::ProgramBesideThisCode());
  models.Enroll().Landmark().Extractor().Pose();
  Init();
  recognizer.poseLimits = PoseLimits{1, 1, 1};
  const std::string photo = dir / "photo.png";
  test::WritePhoto(photo, test::kBlue);
  std::vector<ZelObject> out;
  // The pose of -1.5 degrees is beyond the limit of 1, yet with the filter off the face is
  // returned and its pose is still filled in.
  recognizer.stageFlags.imagePoseFilter = false;
  EXPECT_EQ(recognizer.InferenceOnImage(photo, out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(std::get<0>(out[0].faceInfo->pose), -1.5f);
  // Now the filter is on but no pose is estimated, and a face without an estimated pose must not
  // be rejected.
  recognizer.stageFlags.imagePoseEstimation = false;
  recognizer.stageFlags.imagePoseFilter = true;
  EXPECT_EQ(recognizer.InferenceOnImage(photo, out), 0);
}

TEST_F(RecognizerInferenceTest, AtMostFiveFacesTheBestFirst) {
  FACE_SKIP_WITHOUT_BUILT_FILE(photo_decoding::PhotoDecoder::ProgramBesideThisCode());
  test::SsdliteOutputs outputs;
  const float scores[] = {0.90f, 0.91f, 0.92f, 0.93f, 0.94f, 0.95f, 0.96f};
  // Seven faces on a grid four wide, spaced so that they stay separate: i = 5 lands at column 13,
  // row 16.
  for (int i = 0; i < 7; ++i) outputs.Face(0, 3 + 10 * (i % 4), 6 + 10 * (i / 4), 0, scores[i]);
  outputs.Save(models.Base("Pexaro_enroll"));
  models.Landmark().Extractor();
  Init();
  const std::string photo = dir / "photo.png";
  test::WritePhoto(photo, test::kRed, 640, 640);
  std::vector<ZelObject> detected = DetectDirectly(photo);
  // With fewer than five detections the resize() below would pad the list with zeros.
  ASSERT_GT(detected.size(), 5u);
  std::vector<float> confidences;
  for (const ZelObject& face : detected) confidences.push_back(face.conf);
  // Sorting through reverse iterators leaves the highest confidence in front.
  std::sort(confidences.rbegin(), confidences.rend());
  confidences.resize(5);  // boxes of one size: the most confident ones win

  std::vector<ZelObject> out;
  ASSERT_EQ(recognizer.InferenceOnImage(photo, out), 0);
  ASSERT_EQ(out.size(), 5u);
  std::vector<float> kept;
  for (const ZelObject& face : out) kept.push_back(face.conf);
  // Exact comparison works because both lists come from the same detector on the same photo; it
  // checks the order as well.
  EXPECT_EQ(kept, confidences);
}

TEST_F(RecognizerInferenceTest, SystemConfigSwitchesOnlyStagesWithModels) {
  models.Pose();
  Init();
  recognizer.stageFlags.ageGenderAnalysis = true;  // no age model, but left on
  // A request to switch a stage on is ignored when its model is missing: the mask flag stays off,
  // while the age flag keeps the value set above.
  recognizer.SetSystemConfig({1, 1, 1});
  EXPECT_TRUE(recognizer.stageFlags.poseEstimation);
  EXPECT_TRUE(recognizer.stageFlags.ageGenderAnalysis);
  EXPECT_FALSE(recognizer.stageFlags.maskDetection);
  EXPECT_EQ(CvCount("Face recognition pipeline configuration:"), 1);
  EXPECT_EQ(CvCount("  - Pose Estimation:      ENABLED"), 1);
  EXPECT_EQ(CvCount("  - Age/Gender Analysis:  ENABLED"), 1);
  EXPECT_EQ(CvCount("  - Mask Detection:       DISABLED"), 1);

  // Switching off needs no model, so the age flag is cleared as well.
  recognizer.SetSystemConfig({0, 0, 0});
  EXPECT_FALSE(recognizer.stageFlags.poseEstimation);
  EXPECT_FALSE(recognizer.stageFlags.ageGenderAnalysis);
  // The log still holds the first call's lines, but that call reported ENABLED, so one match is
  // right.
  EXPECT_EQ(CvCount("  - Pose Estimation:      DISABLED"), 1);
  recognizer.SetSystemConfig({0, 7, 0});  // any non-zero byte is on
  EXPECT_TRUE(recognizer.stageFlags.poseEstimation);
}

TEST_F(RecognizerInferenceTest, RecognitionCanBeEnabledOnlyWithItsModels) {
  Init();  // no landmark or extractor model
  EXPECT_FALSE(recognizer.stageFlags.faceRecognition);
  recognizer.EnableFaceRecognition();
  EXPECT_FALSE(recognizer.stageFlags.faceRecognition);
  EXPECT_EQ(CvCount("Landmark or extractor are not initialized, enable recognition failed."), 1);

  RecognizerModelDir full;
  full.Landmark().Extractor();
  // A second recognizer is needed because the fixture's one was initialised without these models.
  ZelFaceRecognizer ready;
  ready.Init(full.path(), 0.5f, 1, AspectRatio::kNone);
  ready.DisableFaceRecognition();
  EXPECT_FALSE(ready.stageFlags.faceRecognition);
  ready.EnableFaceRecognition();
  EXPECT_TRUE(ready.stageFlags.faceRecognition);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

/*
 * Calls the recognizer's stages one at a time on a small picture, without the tracker or the RoI
 * pipeline around them. Stages share one signature and pass results on through the faces: each
 * fills its part of a face's record or attributes, and later stages read what earlier ones left,
 * above all the landmarks. A stage whose model is missing does nothing, so a test loads just the
 * models it needs and then calls Init(). The last test chains detection, box selection and all
 * stages.
 */
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "face_test/log_capture.h"
#include "face_test/synthetic_faces.h"
#include "log_utils.h"
#include "recognizer_test_models.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {
namespace {

using test::RecognizerModelDir;
using test::YoloFace;

// The face starts without a record or attributes, so a test can tell from the null pointers that
// no stage touched it.
ZelObject StageFace(const cv::Rect2f& box, ZelObjectType type = ZelObjectType::kFace) {
  return ZelObject(box.tl(), box.width, box.height, type, 0.9f);
}

float Norm(const std::vector<float>& values) {
  return std::sqrt(std::inner_product(values.begin(), values.end(), values.begin(), 0.0f));
}

using Stage = void (ZelFaceRecognizer::*)(const uint8_t*, int, int, ColorFormat, uint64_t,
                                          std::vector<ZelObject>&);

// The tests for skipped faces and for unsupported formats loop over this table. A stage added here
// also changes the message counts of 1 and 7 expected in the format test.
const Stage kStages[] = {
    &ZelFaceRecognizer::PredictFaceLandmark, &ZelFaceRecognizer::ExtractFaceFeature,
    &ZelFaceRecognizer::EstimateFacePose,    &ZelFaceRecognizer::EstimateFaceAttribute,
    &ZelFaceRecognizer::EstimateFaceQuality, &ZelFaceRecognizer::EstimateFaceLiveness2D,
    &ZelFaceRecognizer::VerifyFaceQuality,   &ZelFaceRecognizer::VerifyNonFace};

class RecognizerStagesTest : public ::testing::Test {
 protected:
  void Init() { recognizer.Init(models.path(), -1.0f, 1, AspectRatio::kNone); }
  // The format is only a label here: the buffer stays the same three-channel frame whatever is
  // passed.
  void Run(Stage stage, std::vector<ZelObject>& faces, ColorFormat format = ColorFormat::kRgb) {
    (recognizer.*stage)(frame.data, frame.cols, frame.rows, format, 0, faces);
  }

  face_test::LogCapture logs{kConsoleLoggerName, kCvLoggerName, kSystemLoggerName};
  RecognizerModelDir models;
  ZelFaceRecognizer recognizer;
  cv::Mat frame = cv::Mat(200, 200, CV_8UC3, cv::Scalar(90, 120, 150));
};

TEST_F(RecognizerStagesTest, LandmarksArePlacedInTheFaceBox) {
  models.Landmark({0.5f, 0.5f, 0.5f, 0.25f, 0.3f, 0.4f, 0.35f, 0.8f, 0.65f, 0.8f});
  Init();
  // For the first face the point (0.5, 0.5) becomes 50 + 0.5 x 100 = 100 both ways. The second
  // crop is scaled by its longer side, 160, and starts at the top of the input, so (0.5, 0.25)
  // becomes x = 20 + 0.5 x 160 = 100 and y = 60 + 0.25 x 160 = 100.
  std::vector<ZelObject> faces = {StageFace({50, 50, 100, 100}), StageFace({20, 60, 160, 80})};
  Run(&ZelFaceRecognizer::PredictFaceLandmark, faces);

  ASSERT_EQ(faces[0].faceInfo->landmarks.size(), 5u);
  EXPECT_NEAR(faces[0].faceInfo->landmarks[0].x, 100.0f, 1e-3);
  EXPECT_NEAR(faces[0].faceInfo->landmarks[0].y, 100.0f, 1e-3);
  // The 2:1 crop fills half the input height, so 0.25 is the middle row.
  ASSERT_EQ(faces[1].faceInfo->landmarks.size(), 5u);
  EXPECT_NEAR(faces[1].faceInfo->landmarks[1].x, 100.0f, 1e-3);
  EXPECT_NEAR(faces[1].faceInfo->landmarks[1].y, 100.0f, 1e-3);
}

TEST_F(RecognizerStagesTest, FeatureIsExtractedFromTheAlignedFace) {
  models.Landmark().Extractor();
  Init();
  const std::vector<cv::Point2f> known = {{70, 80}, {130, 80}, {100, 110}, {75, 140}, {125, 140}};
  ZelObject marked = StageFace({50, 50, 100, 100});
  marked.faceInfo = std::make_shared<ObjectIDs>();
  marked.faceInfo->landmarks = known;
  // One face has no landmarks, so the stage has to predict them before it can align; the other
  // brings its own.
  std::vector<ZelObject> faces = {StageFace({50, 50, 100, 100}), marked};

  Run(&ZelFaceRecognizer::ExtractFaceFeature, faces);

  for (const ZelObject& face : faces) {
    ASSERT_TRUE(face.faceInfo);
    EXPECT_EQ(face.faceInfo->landmarks.size(), 5u);
    ASSERT_EQ(face.faceInfo->embedding.size(), 512u);
    // Embeddings are returned at unit length.
    EXPECT_NEAR(Norm(face.faceInfo->embedding), 1.0f, 1e-4);
    EXPECT_TRUE(face.faceInfo->image.empty());
  }
  EXPECT_EQ(faces[1].faceInfo->landmarks, known);  // not predicted again

  // The aligned picture is stored only on request. The second run works on the same faces and adds
  // it to their existing records.
  recognizer.stageFlags.keepAlignedFace = true;
  Run(&ZelFaceRecognizer::ExtractFaceFeature, faces);
  EXPECT_EQ(faces[0].faceInfo->image.size(), cv::Size(112, 112));
}

// A model whose outputs follow every pixel of its input: average pooling,
// then a fully connected layer with varied weights and the given bias.
void SavePixelModel(const std::string& base, const std::string& input, int pool,
                    const std::string& output, const std::vector<float>& bias,
                    int inputValues) {
  std::vector<float> weights =
      face_test::synthetic_detail::Sequence(bias.size() * static_cast<size_t>(inputValues), 5);
  // Smaller weights keep the outputs nearer to the bias, which for the landmark model holds the
  // five points.
  for (float& weight : weights) weight *= 0.0005f;
  face_test::ModelWriter writer;
  writer.Input(input)
      .Layer("Pooling", "pooled", {input}, {"pooled"},
             {{0, "1"}, {1, std::to_string(pool)}, {2, std::to_string(pool)}})
      .InnerProduct("pooled", output, static_cast<int>(bias.size()), weights, bias);
  writer.Save(base);
}

// The stages cut and align faces of a BGR frame before converting them;
// every result must be, bit for bit, that of the frame converted first.
TEST_F(RecognizerStagesTest, ABgrFrameGivesTheResultsOfItsRgbConversion) {
  // The last argument is the number of values left after pooling: a 96-pixel input in blocks of 32
  // gives 3 x 3 x 3 channels = 27, and a 112-pixel input in blocks of 8 gives 14 x 14 x 3 = 588.
  SavePixelModel(models.Base("Pexaro_lmk"), "input.1", 32, "81",
                 {0.3f, 0.4f, 0.7f, 0.4f, 0.5f, 0.6f, 0.35f, 0.8f, 0.65f, 0.8f}, 27);
  SavePixelModel(models.Base("Pexaro_extract"), "input", 8, "embedding",
                 std::vector<float>(512, 0.1f), 588);
  Init();
  cv::Mat bgr(240, 300, CV_8UC3);
  cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  // The second box sticks out on the left and, with 150 + 100 = 250 of 240 rows, at the bottom, so
  // the handling of cut-off crops is compared too.
  const std::vector<ZelObject> boxes = {StageFace({60, 40, 120, 130}),
                                        StageFace({-20, 150, 100, 100})};
  // The boxes have no record yet, so each list gets records of its own. Had they one, both copies
  // would share it and the comparison would hold trivially.
  std::vector<ZelObject> fromBgr = boxes;
  std::vector<ZelObject> fromRgb = boxes;
  // Landmarks come first because the extraction aligns on the ones already in the record.
  for (Stage stage : {&ZelFaceRecognizer::PredictFaceLandmark,
                      &ZelFaceRecognizer::ExtractFaceFeature}) {
    (recognizer.*stage)(bgr.data, bgr.cols, bgr.rows, ColorFormat::kBgr, 0, fromBgr);
    (recognizer.*stage)(rgb.data, rgb.cols, rgb.rows, ColorFormat::kRgb, 0, fromRgb);
  }
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(fromBgr[i].faceInfo);
    ASSERT_TRUE(fromRgb[i].faceInfo);
    EXPECT_EQ(fromBgr[i].faceInfo->landmarks, fromRgb[i].faceInfo->landmarks);
    EXPECT_EQ(fromBgr[i].faceInfo->embedding, fromRgb[i].faceInfo->embedding);
    EXPECT_EQ(fromBgr[i].faceInfo->embedding.size(), 512u);
  }
  // Guards the test itself: if the model ignored its input, the equalities above would prove
  // nothing.
  EXPECT_NE(fromBgr[0].faceInfo->embedding, fromBgr[1].faceInfo->embedding);
}

TEST_F(RecognizerStagesTest, FaceWithoutLandmarksNeedsTheLandmarkModel) {
  models.Extractor().AgeGender();
  Init();
  std::vector<ZelObject> faces = {StageFace({50, 50, 100, 100})};
  Run(&ZelFaceRecognizer::ExtractFaceFeature, faces);
  Run(&ZelFaceRecognizer::EstimateFaceAttribute, faces);
  // Both stages need landmarks to align the face. With none given and no model to predict them,
  // they leave the face without even an empty record.
  EXPECT_FALSE(faces[0].faceInfo);
}

TEST_F(RecognizerStagesTest, AgeGenderPoseVerdictsAndLiveness) {
  // The landmark model is needed here for the age stage, which aligns the face first.
  models.Landmark()
      .AgeGender()
      .Pose()
      .Verifier()
      .NonFaceVerifier(0.6f)
      .Liveness(0.8f)
      .LivenessContext();
  Init();
  std::vector<ZelObject> faces = {StageFace({50, 50, 100, 100}),
                                  StageFace({10, 10, 60, 60}, ZelObjectType::kFaceMask)};
  for (Stage stage :
       {&ZelFaceRecognizer::EstimateFaceAttribute, &ZelFaceRecognizer::EstimateFacePose,
        &ZelFaceRecognizer::VerifyFaceQuality, &ZelFaceRecognizer::VerifyNonFace,
        &ZelFaceRecognizer::EstimateFaceLiveness2D}) {
    Run(stage, faces);
  }

  const ObjectIDs& info = *faces[0].faceInfo;
  EXPECT_EQ(info.age, 25);
  EXPECT_EQ(info.gender, 0);
  EXPECT_NEAR(std::get<0>(info.pose), -1.5f, 1e-3);
  EXPECT_NEAR(std::get<1>(info.pose), -1.5f, 1e-3);
  EXPECT_NEAR(std::get<2>(info.pose), -1.5f, 1e-3);
  // Five verdicts come from the quality verifier and kNonFace from the other one. Both stages
  // write to the same map, so the full set shows that the second does not clear the first.
  const std::map<FaceVerifyType, float> verdicts = {
      {FaceVerifyType::kIsInvalidCropped, 0.1f}, {FaceVerifyType::kOccluded, 0.2f},
      {FaceVerifyType::kBlurMotion, 0.3f},       {FaceVerifyType::kBlurFocus, 0.4f},
      {FaceVerifyType::kBadPose, 0.5f},          {FaceVerifyType::kNonFace, 0.6f}};
  EXPECT_EQ(info.verifyScores, verdicts);
  EXPECT_FLOAT_EQ(info.spoofScore, 0.8f);
  // The 2D liveness stage looks at plain faces only.
  ASSERT_TRUE(faces[1].faceInfo);
  // A value of -1 means that no liveness score was set.
  EXPECT_EQ(faces[1].faceInfo->spoofScore, -1.0f);
  EXPECT_EQ(faces[1].faceInfo->verifyScores.size(), 6u);
}

TEST_F(RecognizerStagesTest, MaskStageTakesTheMostConfidentClass) {
  // The position of a score names its class: the first is a plain face, the second a masked one.
  // The best scores are 0.6 for the first class and 0.9 for the second, so the face becomes a
  // kFaceMask.
  models.Mask({YoloFace(34, 34, 20, 20, {0.6f, 0.1f}), YoloFace(72, 72, 20, 20, {0.05f, 0.9f})});
  Init();
  std::vector<ZelObject> faces = {StageFace({50, 50, 100, 100})};
  Run(&ZelFaceRecognizer::EstimateFaceQuality, faces);

  EXPECT_EQ(faces[0].type, ZelObjectType::kFaceMask);
  EXPECT_EQ((faces[0].GetAttrVal<ObjectAttrType::kFaceMask, std::string>()), "face_mask");
  EXPECT_FLOAT_EQ(*faces[0].GetAttrConf<ObjectAttrType::kFaceMask>(), 0.9f);
}

TEST_F(RecognizerStagesTest, MaskStageWithoutDetectionLeavesTheFace) {
  models.Mask({YoloFace(48, 48, 20, 20, {0.1f, 0.1f})});
  Init();
  std::vector<ZelObject> faces = {StageFace({50, 50, 100, 100})};
  Run(&ZelFaceRecognizer::EstimateFaceQuality, faces);
  EXPECT_EQ(faces[0].type, ZelObjectType::kFace);
  // No detection means no attribute at all here; the "face" label with confidence 0 is added by
  // ProcessFaceRoI().
  EXPECT_FALSE(faces[0].attributes);
}

TEST_F(RecognizerStagesTest, FacesOutsideTheFrameOrWithoutBoxAreSkipped) {
  models.All();
  Init();
  // One box lies beyond the top left corner, one starts at x = 300 of a 200-pixel frame, and one
  // has no area. With all models loaded, only the box can be the reason for skipping.
  std::vector<ZelObject> faces = {StageFace({-500, -500, 100, 100}), StageFace({300, 20, 50, 50}),
                                  StageFace({50, 50, 0, 0})};
  for (Stage stage : kStages) Run(stage, faces);
  for (const ZelObject& face : faces) {
    EXPECT_FALSE(face.faceInfo);
    EXPECT_FALSE(face.attributes);
    EXPECT_EQ(face.type, ZelObjectType::kFace);
  }
}

TEST_F(RecognizerStagesTest, UnsupportedFormatFailsOnlyWhenTheStageHasItsModel) {
  logs.Clear();
  std::vector<ZelObject> faces = {StageFace({50, 50, 100, 100})};
  // Nothing is loaded yet, and a stage without its model returns before it looks at the format.
  for (Stage stage : kStages) EXPECT_NO_THROW(Run(stage, faces, ColorFormat::kGray));
  EXPECT_TRUE(logs.Messages().empty());

  models.All();
  Init();
  logs.Clear();
  for (Stage stage : kStages) {
    try {
      Run(stage, faces, ColorFormat::kGray);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Assertion error.");
    }
  }
  EXPECT_EQ(logs.Count(kCvLoggerName, "Only support YUV / BGR / RGB input"), 1);
  // Together with the line above this makes eight messages, one for each stage in kStages.
  EXPECT_EQ(logs.Count(kCvLoggerName, "Only support YUV / BGR input"), 7);
  EXPECT_FALSE(faces[0].faceInfo);
}

TEST_F(RecognizerStagesTest, DetectionAndEveryStageOnOnePicture) {
  models.All();
  Init();
  for (ColorFormat format : {ColorFormat::kBgr, ColorFormat::kNv12}) {
    const cv::Mat picture = format == ColorFormat::kNv12
                                ? cv::Mat(384 * 3 / 2, 640, CV_8UC1, cv::Scalar::all(128))
                                : cv::Mat(384, 640, CV_8UC3, cv::Scalar(40, 80, 160));
    std::vector<ZelObject> objects;
    recognizer.DetectFace(picture.data, 640, 384, format, 0, true, objects);
    std::vector<ZelObject> faces;
    // Keeps at most five objects of type kFace; the stages below work on this selection, not on
    // the raw detections.
    recognizer.BoxSelection(5, objects, {ZelObjectType::kFace}, false, false, faces, 640, 384);
    ASSERT_EQ(faces.size(), 1u);
    // Landmarks go first so that the later stages can reuse them. The mask stage may turn a face
    // into a kFaceMask, which the liveness stage skips; here it answers "face", so a spoof score
    // is still expected.
    const Stage order[] = {
        &ZelFaceRecognizer::PredictFaceLandmark,   &ZelFaceRecognizer::EstimateFaceQuality,
        &ZelFaceRecognizer::ExtractFaceFeature,    &ZelFaceRecognizer::EstimateFacePose,
        &ZelFaceRecognizer::EstimateFaceAttribute, &ZelFaceRecognizer::EstimateFaceLiveness2D,
        &ZelFaceRecognizer::VerifyFaceQuality,     &ZelFaceRecognizer::VerifyNonFace};
    for (Stage stage : order) (recognizer.*stage)(picture.data, 640, 384, format, 0, faces);

    const ZelObject& face = faces[0];
    ASSERT_TRUE(face.faceInfo);
    EXPECT_EQ(face.faceInfo->landmarks.size(), 5u);
    EXPECT_EQ(face.faceInfo->embedding.size(), 512u);
    EXPECT_EQ(face.faceInfo->age, 25);
    EXPECT_NEAR(std::get<0>(face.faceInfo->pose), -1.5f, 1e-3);
    EXPECT_EQ(face.faceInfo->verifyScores.size(), 6u);
    EXPECT_FLOAT_EQ(face.faceInfo->spoofScore, 0.8f);
    EXPECT_EQ((face.GetAttrVal<ObjectAttrType::kFaceMask, std::string>()), "face");
  }
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

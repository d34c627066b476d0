/*
 * Runs the per-face models against small generated networks whose outputs are known in advance.
 * Most tests loop over the table from AllModels: they write a network under the row's file name,
 * create the model, call Init with the same path and then Process on one face, whose record
 * receives the decoded values. Constant networks exercise loading and decoding, while networks
 * that project the channel means of the input reveal how each model prepares its pixels. The
 * fixture supplies the log capture, the temporary directory and the picture that these steps
 * share.
 */
#include "face_attr_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "face_model_test_util.h"
#include "face_test/temp_dir.h"
#include "tracker_test_util.h"
#include "zel_face_age_gender_model.h"
#include "zel_face_anti_spoof_classifier_2d.h"
#include "zel_face_crop_quality_verifier.h"
#include "zel_face_extractor.h"
#include "zel_face_landmark.h"
#include "zel_face_pose_estimator.h"

namespace qoral {
namespace kovis {
namespace {

using face_model_test::ExpectThrowText;
using face_model_test::FaceAt;
using face_model_test::Plain;
using face_model_test::WriteConstantModel;
using Outputs = std::vector<std::pair<std::string, std::vector<float>>>;

// One per-face model with a network that decodes cleanly and the texts it
// gives up with.
struct ModelCase {
  std::string label;
  // Returns a fresh model on which Init has not been called, so no state passes from one test to
  // another.
  std::function<std::unique_ptr<FaceAttrModel>()> make;
  // Rows that share a class differ in this name and in the network stored under it, so the same
  // class is tested with different sets of outputs.
  std::string fileName;
  std::string inputBlob;
  Outputs outputs;
  cv::Size inputSize;
  std::string className;
};

// The lambda returns a pointer to the concrete model, which std::function converts to the base
// pointer; this lets one table hold unrelated model types.
template <typename Model>
std::function<std::unique_ptr<FaceAttrModel>()> Maker() {
  return [] { return std::make_unique<Model>(); };
}

// Row order matters: OutputShorterThanTheDecoderReadsIsRefused picks rows 0 to 5 by index, so a
// new row belongs at the end.
std::vector<ModelCase> AllModels() {
  // Equal scores give every bin the same weight, so the expected bin is 2145 / 66 = 32.5 and the
  // angle 3 * 32.5 - 99 = -1.5.
  const std::vector<float> bins(66, 0.f);
  return {
      {"landmark",
       Maker<ZelFaceLandmark>(),
       "Pexaro_lmk",
       "input.1",
       {{"81", std::vector<float>(10, 0.5f)}},
       {96, 96},
       "ZelFaceLandmark"},
      {"extractor",
       Maker<ZelFaceExtractor>(),
       "Pexaro_extract",
       "input",
       {{"embedding", std::vector<float>(512, 1.f)}},
       {112, 112},
       "ZelFaceExtractor"},
      {"age_gender",
       Maker<ZelFaceAgeGenderModel>(),
       "Pexaro_age",
       "data",
       {{"fc1", {0.7f, 0.3f, 0.25f}}},
       {96, 96},
       "ZelFaceAgeGenderModel"},
      {"pose",
       Maker<ZelFacePoseEstimator>(),
       "Pexaro_pose",
       "input",
       {{"fc_yaw", bins}, {"fc_pitch", bins}, {"fc_roll", bins}},
       {64, 64},
       "ZelFacePoseEstimator"},
      {"anti_spoof",
       Maker<ZelFaceAntiSpoofClassifier2D>(),
       "Pexaro_antispoof2d",
       "actual_input_1",
       {{"output1", {0.2f, 0.8f}}},
       {224, 224},
       "ZelFaceAntiSpoofClassifier2D"},
      {"anti_spoof_context",
       Maker<ZelFaceAntiSpoofClassifier2D>(),
       "Pexaro_antispoof2d_context",
       "actual_input_1",
       {{"output1", {0.2f, 0.8f, 0, 0, 0, 0, 0, 0}}},
       {224, 224},
       "ZelFaceAntiSpoofClassifier2D"},
      {"crop_quality",
       Maker<ZelFaceCropQualityVerifier>(),
       "Pexaro_verifier",
       "input",
       {{"is_invalid_cropped", {0.1f}},
        {"occluded", {0.2f}},
        {"blur_motion", {0.3f}},
        {"blur_focus", {0.4f}},
        {"bad_pose", {0.5f}}},
       {64, 64},
       "ZelFaceCropQualityVerifier"},
      {"non_face",
       Maker<ZelFaceCropQualityVerifier>(),
       "Pexaro_nonface_verifier",
       "input",
       {{"non_face", {0.6f}}},
       {64, 64},
       "ZelFaceCropQualityVerifier"},
  };
}

// GoogleTest builds a new fixture for each test, so files and log records do not carry over
// between tests, though they do between the loop rows of one test. Members are destroyed in
// reverse order, so the log capture outlives the directory and the picture.
class FaceAttrModelTest : public ::testing::Test {
 protected:
  // Registered before any model exists, so no model opens a log file.
  tracker_test::LogCapture log;
  face_test::TempDir dir;
  cv::Mat picture = Plain(80, 60);

  // Width goes before height, and no row step is passed, so the pixel rows of `picture` must
  // follow each other without gaps.
  int ProcessOn(FaceAttrModel& model, ZelObject& face) {
    return model.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face);
  }

  // True only if the message appears at this level under both the CONSOLE and the CV prefix. The
  // text is matched as the start of a message, so a longer message also counts.
  bool Logged(const std::string& level, const std::string& text) const {
    const std::string all = log.text();
    return all.find("CONSOLE " + level + " " + text) != std::string::npos &&
           all.find("CV " + level + " " + text) != std::string::npos;
  }
};

TEST_F(FaceAttrModelTest, InputSizeIsZeroUntilInitThenTheModelInput) {
  for (const ModelCase& c : AllModels()) {
    SCOPED_TRACE(c.label);
    WriteConstantModel(dir / c.fileName, c.inputBlob, c.outputs);
    std::unique_ptr<FaceAttrModel> model = c.make();
    EXPECT_EQ(model->GetModelInputSize(), cv::Size(0, 0));
    EXPECT_EQ(model->Init(dir / c.fileName, 1), 0);
    EXPECT_EQ(model->GetModelInputSize(), c.inputSize);
    // Finalize resets the model's counters but keeps its engine.
    EXPECT_EQ(model->Finalize(), 0);
    EXPECT_EQ(model->GetModelInputSize(), c.inputSize);
  }
}

TEST_F(FaceAttrModelTest, ProcessCreatesTheMissingFaceRecord) {
  for (const ModelCase& c : AllModels()) {
    SCOPED_TRACE(c.label);
    WriteConstantModel(dir / c.fileName, c.inputBlob, c.outputs);
    std::unique_ptr<FaceAttrModel> model = c.make();
    model->Init(dir / c.fileName, 0);
    ZelObject face = FaceAt({10, 10, 40, 40});
    // Without this precondition the last check could pass on a record that FaceAt had made.
    ASSERT_FALSE(face.faceInfo);
    EXPECT_EQ(ProcessOn(*model, face), 0);
    EXPECT_TRUE(face.faceInfo);
  }
}

TEST_F(FaceAttrModelTest, ModelsWithoutTemplateRefuseGetRefAnchor) {
  std::vector<std::unique_ptr<FaceAttrModel>> models;
  models.push_back(std::make_unique<ZelFaceLandmark>());
  models.push_back(std::make_unique<ZelFacePoseEstimator>());
  models.push_back(std::make_unique<ZelFaceAntiSpoofClassifier2D>());
  models.push_back(std::make_unique<ZelFaceCropQualityVerifier>());
  for (const auto& model : models) {
    // Init is not called on these models, so the refusal does not depend on a loaded network.
    ExpectThrowText<std::runtime_error>([&] { model->GetRefAnchor(); }, "Not implemented yet.");
  }
  EXPECT_TRUE(Logged("info", "GetRefAnchor: Not implemented yet."));
}

TEST_F(FaceAttrModelTest, ModelWithoutTheAskedOutputFailsToLoad) {
  for (const ModelCase& c : AllModels()) {
    SCOPED_TRACE(c.label);
    // The input blob keeps its proper name, so the missing output is what makes loading fail.
    WriteConstantModel(dir / c.fileName, c.inputBlob, {{"unrelated", {1.f, 2.f}}});
    std::unique_ptr<FaceAttrModel> model = c.make();
    ExpectThrowText<std::invalid_argument>([&] { model->Init(dir / c.fileName, 0); },
                                           "Engine Initialization Failed");
    // The exception text is general; the path and the missing blob are reported only in the log.
    // `/` binds tighter than `+`, so the full path is built before it is joined to the message.
    EXPECT_NE(log.text().find("SYSTEM error Model " + dir / c.fileName), std::string::npos);
    EXPECT_NE(log.text().find(" has no blob named "), std::string::npos);
  }
}

TEST_F(FaceAttrModelTest, OutputShorterThanTheDecoderReadsIsRefused) {
  const std::vector<float> shortBins(65, 0.f);
  const std::vector<float> bins(66, 0.f);
  const std::vector<ModelCase> models = AllModels();
  // Each model with one output a value short of what its decoder reads.
  const std::vector<std::pair<size_t, Outputs>> shortened{
      {0, {{"81", std::vector<float>(9, 0.5f)}}},
      {1, {{"embedding", std::vector<float>(511, 1.f)}}},
      {2, {{"fc1", {0.7f, 0.3f}}}},
      {3, {{"fc_yaw", bins}, {"fc_pitch", bins}, {"fc_roll", shortBins}}},
      {4, {{"output1", {0.2f}}}},
      {5, {{"output1", {0.2f, 0.8f, 0, 0, 0, 0, 0}}}},
  };
  for (const auto& [index, outputs] : shortened) {
    const ModelCase& c = models[index];
    SCOPED_TRACE(c.label);
    WriteConstantModel(dir / c.fileName, c.inputBlob, outputs);
    std::unique_ptr<FaceAttrModel> model = c.make();
    if (index == 1) {
      // The extractor knows its feature length up front and refuses the model.
      ExpectThrowText<std::runtime_error>([&] { model->Init(dir / c.fileName, 0); },
                                          "Model output is too small");
      EXPECT_TRUE(Logged("error", "Output embedding of the extractor model holds 511 values, "
                                  "512 are needed"));
      continue;
    }
    // Init stands outside the throw check because these models load despite the short output; the
    // shortage must surface when Process decodes it.
    model->Init(dir / c.fileName, 0);
    ZelObject face = FaceAt({10, 10, 40, 40});
    ExpectThrowText<std::runtime_error>([&] { ProcessOn(*model, face); }, "Assertion error.");
  }
}

TEST_F(FaceAttrModelTest, ProcessBeforeInitThrows) {
  for (const ModelCase& c : AllModels()) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<FaceAttrModel> model = c.make();
    ZelObject face = FaceAt({10, 10, 40, 40});
    // No network file is written here, and only the exception type is fixed, not its text.
    EXPECT_THROW(ProcessOn(*model, face), std::runtime_error);
  }
}

// Weights that pick channel `channel` of the three means into one output value.
std::vector<float> Pick(int channel, float scale = 1.f) {
  // `channel` must be 0, 1 or 2 and counts in the order the network receives, not in the order of
  // the picture. Pick(0, 5.f) gives {5, 0, 0}.
  std::vector<float> row(3, 0.f);
  row[channel] = scale;
  return row;
}

// Joins the rows into one weight array in which output o reads channel c through element 3 * o +
// c. Rows({Pick(0), Pick(1)}) gives {1, 0, 0, 0, 1, 0}.
std::vector<float> Rows(const std::vector<std::vector<float>>& rows) {
  std::vector<float> all;
  for (const auto& row : rows) all.insert(all.end(), row.begin(), row.end());
  return all;
}

TEST_F(FaceAttrModelTest, EachModelPreparesItsInputAsItsNetworkExpects) {
  // R 200, G 100, B 37; square, so it fills every model's input.
  const cv::Mat colour = Plain(100, 100, cv::Scalar(200, 100, 37));
  const float blue = 37.f, green = 100.f, red = 200.f;
  struct Case {
    std::string label;
    std::function<std::unique_ptr<FaceAttrModel>()> make;
    std::string fileName;
    std::string input;
    Outputs projections;
    std::function<void(const ObjectIDs&)> check;
  };
  // Ten landmark outputs with three channel weights each; a row left at zero yields 0 whatever the
  // picture holds.
  const std::vector<float> unused(10 * 3, 0.f);
  const std::vector<Case> cases{
      // Raw values in B, G, R order: the first point is (B, R) in a 100-pixel box.
      {"landmark",
       Maker<ZelFaceLandmark>(),
       "Pexaro_lmk",
       "input.1",
       {{"81",
         [&] {
           // Element 5 is output 1, channel 2. Blue gives 0.01 * 37 = 0.37, or 37 pixels in the
           // 100-pixel box. Red gives 2.0, or 200 pixels, so the test also requires that points
           // beyond the box are not clamped.
           std::vector<float> rows = unused;
           rows[0] = 0.01f;  // x1 from channel 0
           rows[5] = 0.01f;  // y1 from channel 2
           return rows;
         }()}},
       [&](const ObjectIDs& face) {
         EXPECT_NEAR(face.landmarks[0].x, blue, 0.5);
         EXPECT_NEAR(face.landmarks[0].y, red, 0.5);
       }},
      // (v - 127.5) / 127.5 in B, G, R order, then scaled to unit length.
      {"extractor",
       Maker<ZelFaceExtractor>(),
       "Pexaro_extract",
       "input",
       {{"embedding",
         [] {
           // Elements 0, 4 and 8 are the diagonal of the first three rows, so the first three
           // features are the three channel means and the other 509 are zero.
           std::vector<float> rows(512 * 3, 0.f);
           rows[0] = rows[4] = rows[8] = 1.f;
           return rows;
         }()}},
       [&](const ObjectIDs& face) {
         // The common divisor 127.5 is left out because it cancels when the vector is scaled to
         // unit length. (-90.5, -27.5, 72.5) becomes about (-0.759, -0.231, 0.608).
         const cv::Vec3f expected =
             cv::normalize(cv::Vec3f(blue - 127.5f, green - 127.5f, red - 127.5f));
         for (int i = 0; i < 3; ++i) EXPECT_NEAR(face.embedding[i], expected[i], 1e-3);
       }},
      // Per-channel mean and scale in R, G, B order; the spoof score is G.
      {"anti_spoof",
       Maker<ZelFaceAntiSpoofClassifier2D>(),
       "Pexaro_antispoof2d",
       "actual_input_1",
       {{"output1", Rows({Pick(0), Pick(1)})}},
       [&](const ObjectIDs& face) {
         // About -0.285. A negative score shows that the second output is stored as it is, without
         // a softmax.
         EXPECT_NEAR(face.spoofScore, (green - 116.28f) / 57.12f, 2e-3);
       }},
      {"non_face",
       Maker<ZelFaceCropQualityVerifier>(),
       "Pexaro_nonface_verifier",
       "input",
       {{"non_face", Pick(0)}},
       [&](const ObjectIDs& face) {
         // About 1.27 with red in channel 0; blue there would give about -1.58.
         EXPECT_NEAR(face.verifyScores.at(FaceVerifyType::kNonFace), (red - 127.5f) / 57.12f, 2e-3);
       }},
      // (v - 127.5) / 128 in B, G, R order: bin 0 scores 5 B', the other 65
      // bins 0, so the expected bin is 2145 / (exp(5 B') + 65).
      {"pose",
       Maker<ZelFacePoseEstimator>(),
       "Pexaro_pose",
       "input",
       {{"fc_yaw", Rows({Pick(0, 5.f), std::vector<float>(65 * 3, 0.f)})},
        {"fc_pitch", std::vector<float>(66 * 3, 0.f)},
        {"fc_roll", std::vector<float>(66 * 3, 0.f)}},
       [&](const ObjectIDs& face) {
         // 2145 is the sum of the bin numbers 0 to 65, each with weight exp(0) = 1. Here exp(5 B')
         // is about 0.029, so the bin is about 32.99 and the yaw about -0.04. Red in channel 0
         // would give about -20.5.
         const float expectedBin = 2145.f / (std::exp(5.f * (blue - 127.5f) / 128.f) + 65.f);
         EXPECT_NEAR(std::get<0>(face.pose), 3.f * expectedBin - 99.f, 1e-2);
         EXPECT_NEAR(std::get<1>(face.pose), -1.5f, 1e-3);
       }},
  };
  // The runtime computes in reduced precision, hence the tolerances: a wrong
  // channel order, mean or scale misses by far more.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    face_model_test::WriteChannelMeanModel(dir / c.fileName, c.input, c.projections);
    std::unique_ptr<FaceAttrModel> model = c.make();
    model->Init(dir / c.fileName, 0);
    // The box covers the whole picture, so landmark coordinates need no offset and the crop holds
    // one colour throughout.
    ZelObject face = FaceAt({0, 0, 100, 100});
    // A fatal check, because the next line dereferences the face record.
    ASSERT_EQ(model->Process(colour.data, colour.cols, colour.rows, ColorFormat::kRgb, face), 0);
    c.check(*face.faceInfo);
  }
}

TEST_F(FaceAttrModelTest, ModelFileOfAnotherRuntimeIsRefused) {
  for (const char* file : {"Pexaro_lmk.onnx", "Pexaro_lmk.engine", "Pexaro_lmk.mnn"}) {
    SCOPED_TRACE(file);
    // The temporary stream closes at the end of this statement, so the file exists with content
    // before Init sees it and the refusal cannot come from a missing file.
    std::ofstream(dir / file) << "weights";
    ZelFaceLandmark model;
    EXPECT_THROW(model.Init(dir / file, 0), std::invalid_argument);
    // A refused Init must leave the model reporting the same size as one that was never
    // initialised.
    EXPECT_EQ(model.GetModelInputSize(), cv::Size(0, 0));
  }
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

/*
 * Checks how the landmark extractor picks a model id, turns network outputs into five points in
 * frame coordinates and refuses models it cannot use. The fixture's Start writes a model with
 * chosen outputs, loads the catalogue from the same folder and then initialises the extractor, in
 * that order because the files must exist before they are read. The tests then run ExtractFaceAttr
 * on a uniform frame and compare the points, the log lines and the model name left in the
 * parameter.
 */
#include "ondra/face_attribute_extractor/insight_face/face_landmark_extractor.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/common/model_desc_helper.h"
#include "ondra/face_detector/test/face_pipeline_fixture.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"

namespace {

using HVF::FaceLandmarkExtractor;
using HVF::HVFFaceAttr;
using ondra_test::ErrorLines;
using ondra_test::LogCapture;

// Builds five (x, y) pairs in one flat list, with point 0 at the given place and the other four at
// (0, 0). The zero points map to the corner of the crop, so one run shows both the offset and the
// scale of the mapping.
std::vector<float> LandmarkOutput(float x, float y) {
  std::vector<float> values(10, 0.0f);
  values[0] = x;
  values[1] = y;
  return values;
}

class FaceLandmarkExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    // Must match the key 3 in the model list below, or the name lookup in Initialize fails.
    config_.landmark_model_id = 3;
    frame_ = ondra_test::FrameHolding(ondra_test::UniformPicture(320, 240, 90));
    folder_.WriteText("model.json", R"({"nn": {"face_attr": "fa"},
        "face_landmark_model_list": {"3": "LMK3"}})");
  }

  // Returns false when either the catalogue or the extractor fails, so a test of a refusal also
  // needs the log to tell the reason. It may be called again within a test, which initialises the
  // same extractor anew from the rewritten model.
  bool Start(const std::vector<std::vector<float>>& outputs) {
    ondra_test::WriteLandmarkModel(folder_, "LMK3", outputs);
    if (!models_.Initialize(folder_.model_dir())) return false;
    return extractor_.Initialize(&config_, &models_, &parameter_);
  }

  ondra_test::DetectorModelFolder folder_;
  HVF::ModelDescHelper models_;
  HVF::HVFFaceAttrConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  std::unique_ptr<HVF::CpuFrame> frame_;
  // Declared last and so destroyed first, while the configuration, catalogue and parameter whose
  // addresses Initialize was given still exist.
  FaceLandmarkExtractor extractor_;
};

TEST(FaceLandmarkModelIdTest, SeparateEnginesAskForIdsFrom100) {
  struct Case {
    int32_t engine;
    uint8_t device;
    int32_t id;
    int32_t asked;
  };
  // Columns are engine, device, given id and expected id. Engine 11 turns 3 into 103, while engine
  // 5 does so with device 9 but not with device 0, and engine 3 does not even with device 9. An id
  // of 100 or more stays as it is, so 150 does not become 250.
  const Case cases[] = {{0, 0, 3, 3},     {11, 0, 3, 103},   {5, 9, 3, 103},   {5, 0, 3, 3},
                        {3, 9, 3, 3},     {10, 0, 99, 199},  {13, 0, 0, 100},  {14, 0, 3, 3},
                        {9, 0, 3, 3},     {11, 0, 150, 150}, {5, 9, 150, 150}, {0, 0, 150, 150},
                        {12, 0, 100, 100}};
  for (const Case& c : cases) {
    HVF::HVFConfig config{};
    config.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(c.engine);
    config.targetDevice = static_cast<HVF::TargetDevice>(c.device);
    EXPECT_EQ(FaceLandmarkExtractor::LandmarkModelId(config, c.id), c.asked)
        << "engine " << c.engine << " device " << int{c.device} << " id " << c.id;
  }
}

TEST_F(FaceLandmarkExtractorTest, MapsPointsFromTheCropSquareToTheFrame) {
  ASSERT_TRUE(Start({LandmarkOutput(0.3f, 0.4f)}));
  EXPECT_STREQ(parameter_.model_name, "LMK3");
  // The crop square of (100, 100, 200, 150) is (100, 75, 100, 100).
  std::vector<std::vector<HVFFaceAttr>> results;
  // The same frame is passed twice, once with a box and once with none, to show that a frame
  // without faces still gets its own, empty, entry in the results.
  ASSERT_TRUE(extractor_.ExtractFaceAttr({frame_.get(), frame_.get()},
                                         {{ondra_test::PipelineBox(100, 100, 200, 150, 1)}, {}},
                                         &results));
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].size(), 1u);
  EXPECT_TRUE(results[1].empty());
  const HVF::FaceLandmarks& points = results[0][0].landmarks;
  // A point is the corner of the crop plus its fraction of the side: 100 + 0.3 * 100 = 130 and 75
  // + 0.4 * 100 = 115.
  EXPECT_FLOAT_EQ(points.eyeLeft.x, 130.0f);
  EXPECT_FLOAT_EQ(points.eyeLeft.y, 115.0f);
  EXPECT_FLOAT_EQ(points.eyeRight.x, 100.0f);  // (0, 0) of the crop
  EXPECT_FLOAT_EQ(points.mouthRight.y, 75.0f);
}

TEST_F(FaceLandmarkExtractorTest, TakesTheMeanOfEveryOutput) {
  ASSERT_TRUE(Start({LandmarkOutput(0.3f, 0.4f), LandmarkOutput(0.5f, 0.6f)}));
  std::vector<std::vector<HVFFaceAttr>> results;
  ASSERT_TRUE(extractor_.ExtractFaceAttr(
      {frame_.get()}, {{ondra_test::PipelineBox(100, 100, 200, 150, 1)}}, &results));
  // The outputs are averaged per coordinate before mapping: (0.3 + 0.5) / 2 = 0.4 gives 100 + 40,
  // and (0.4 + 0.6) / 2 = 0.5 gives 75 + 50.
  EXPECT_NEAR(results[0][0].landmarks.eyeLeft.x, 140.0f, 1e-4);
  EXPECT_NEAR(results[0][0].landmarks.eyeLeft.y, 125.0f, 1e-4);
}

TEST_F(FaceLandmarkExtractorTest, APointWithANonFiniteCoordinateIsTakenAsZero) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Point 0 has a NaN x, point 1 an infinite y, point 2 is finite in one output and infinite in
  // the other (so is its mean); points 3 and 4 are sound.
  std::vector<float> first = {kNan, 0.4f, 0.5f, kInf, 0.3f, 0.4f, 0.3f, 0.4f, 0.3f, 0.4f};
  // Copied before the next two changes, so the infinite y of point 1 is in both outputs, while
  // point 0 and point 2 are bad in the first output alone.
  std::vector<float> second = first;
  first[4] = -kInf;
  second[0] = 0.3f;
  LogCapture log;
  ASSERT_TRUE(Start({first, second}));
  std::vector<std::vector<HVFFaceAttr>> results;
  ASSERT_TRUE(extractor_.ExtractFaceAttr(
      {frame_.get()}, {{ondra_test::PipelineBox(100, 100, 200, 150, 1)}}, &results));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].size(), 1u);
  const HVF::FaceLandmarks& points = results[0][0].landmarks;
  // Zeroed points are (0, 0) of the frame, not the crop's corner at (100, 75), so the replacement
  // must not go through the mapping. One bad coordinate clears both of its point.
  const HVF::HVFPoint zeroed[] = {points.eyeLeft, points.eyeRight, points.nose};
  for (const HVF::HVFPoint& point : zeroed) {
    EXPECT_EQ(point.x, 0.0f);
    EXPECT_EQ(point.y, 0.0f);
  }
  for (const HVF::HVFPoint& point : {points.mouthLeft, points.mouthRight}) {
    EXPECT_FLOAT_EQ(point.x, 130.0f);
    EXPECT_FLOAT_EQ(point.y, 115.0f);
  }
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(log.Count("non-finite landmark " + std::to_string(j) + " of LMK3 taken as 0",
                        hv_utility::LS_WARNING),
              1)
        << j;
  }
  // Three warnings in total mean one per bad point, although point 1 is infinite in both outputs.
  EXPECT_EQ(log.Count("non-finite landmark"), 3);
}

TEST_F(FaceLandmarkExtractorTest, RefusesModelsThatDoNotGiveFivePoints) {
  LogCapture log;
  EXPECT_FALSE(Start({std::vector<float>(9, 0.0f)}));
  EXPECT_EQ(log.Count("output size = 9 of LMK3, expected 10", hv_utility::LS_ERROR), 1);
  EXPECT_FALSE(Start({}));
  EXPECT_EQ(ErrorLines(log, "failed in attr_extractor_.Initialize"), 1);
  // The first output has the right size here, so the refusal shows that later outputs are checked
  // too.
  EXPECT_FALSE(Start({LandmarkOutput(0, 0), std::vector<float>(12, 0.0f)}));
  std::vector<std::vector<HVFFaceAttr>> results;
  // A failed Initialize leaves the extractor unusable, and the call is refused even though there
  // is no face to process.
  EXPECT_FALSE(extractor_.ExtractFaceAttr({frame_.get()}, {{}}, &results));
  EXPECT_EQ(ErrorLines(log, "non-inited"), 1);
}

TEST_F(FaceLandmarkExtractorTest, RefusesAnUnknownIdAndANameWithoutRoomForItsEnd) {
  LogCapture log;
  config_.landmark_model_id = 4;
  EXPECT_FALSE(Start({LandmarkOutput(0, 0)}));
  EXPECT_EQ(ErrorLines(log, "failed in desc_helper.GetFaceLandmarkModelName"), 1);

  // The field must hold the name and its terminating zero, so kModelNameSize - 1 characters is the
  // longest name accepted.
  const std::string longest(HVF::kModelNameSize - 1, 'L');
  const std::string too_long(HVF::kModelNameSize, 'L');
  for (const std::string& name : {longest, too_long}) {
    folder_.WriteText("model.json", R"({"nn": {"face_attr": "fa"},
        "face_landmark_model_list": {"4": ")" +
                                        name + "\"}}");
    const bool fits = name.size() < HVF::kModelNameSize;
    // The longer name is refused before its files are looked for; no file system takes it.
    if (fits) ondra_test::WriteLandmarkModel(folder_, name, {LandmarkOutput(0, 0)});
    ASSERT_TRUE(models_.Initialize(folder_.model_dir()));
    // Fills the field with nonzero bytes, so that a missing terminator would show up as extra
    // characters when the name is read back.
    std::memset(&parameter_, 0x7f, sizeof(parameter_));
    EXPECT_EQ(extractor_.Initialize(&config_, &models_, &parameter_), fits) << name.size();
    if (fits) {
      EXPECT_EQ(std::string(parameter_.model_name), name);
    }
  }
}

}  // namespace

/*
 * Checks the eye, eyebrow and glasses decisions with a small network whose outputs are known in
 * advance. Initialize writes that network and its descriptions to a model folder, loads them
 * through the catalogue and starts the extractor; Extract then runs it on a picture holding two
 * patches of different gray. The network's outputs depend on a patch's mean alone, so the scores
 * of each pass can be worked out by hand. The tests cover how the two passes are combined, ties, a
 * failing first pass and a model with too few outputs.
 */
#include "ondra/face_eye_region_feature_extractor/ERF_extractor.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/attribute_engine/test/attr_model_folder.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::FaceEyeExtractor;
using HVF::HVFFaceAttr;

// Each output is (w0 * m + c0, w1 * m + c1) of the patch's gray mean m.
struct EyeOutput {
  // One weight per output value, as the mean is the single input.
  std::vector<float> weights;
  std::vector<float> bias;
};

// Eye (m / 250, 1 - m / 250): open where m > 125.
const EyeOutput kEyeByMean{{1 / 250.0f, -1 / 250.0f}, {0, 1}};
// Glasses (1 - m / 250, m / 250): seen where m < 125.
const EyeOutput kGlassesByMean{{-1 / 250.0f, 1 / 250.0f}, {1, 0}};
// Zero weights make the output the same for both patches, whatever their gray.
EyeOutput EyeConstant(float a, float b) { return {{0, 0}, {a, b}}; }

// The anchors of the 96 x 48 warp; a face whose landmarks are these is warped unchanged.
const std::vector<float> kEyeAnchors = {30, 16, 66, 16, 48, 26, 34, 36, 62, 36};

// Holds everything one extractor needs. Initialize must succeed before Extract can deliver
// results, and the tests read them from results_.
class FaceEyeExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    // The first patch is gray 225, the second gray 100.
    cv::Mat picture(48, 96, CV_8UC3, cv::Scalar::all(150));
    // The background of 150 shows up a misplaced crop: one column too far left gives a mean of 225
    // - 75 / 24 = 221.9, so the closed-eye score becomes 0.1125 instead of 0.1, well beyond the
    // tolerance of 1e-3.
    picture(cv::Rect(24, 24, 24, 24)).setTo(cv::Scalar::all(225));
    picture(cv::Rect(48, 24, 24, 24)).setTo(cv::Scalar::all(100));
    frame_ = ondra_test::FrameHolding(picture);
    // x and y stay 0 from the member's initialiser, so the box covers the whole picture.
    face_.xe = 96;
    face_.ye = 48;
    // The length is that of the landmarks, so the anchor list must hold at least as many floats.
    std::memcpy(&face_.landmarks, kEyeAnchors.data(), sizeof(face_.landmarks));
  }

  // Blobs: input 0, mean 1, its copies 2 to 4, the outputs 5 to 7.
  bool Initialize(const EyeOutput& eye, const EyeOutput& eyebrow, const EyeOutput& glasses,
                  const std::vector<uint32_t>& sizes = {2, 2, 2}) {
    face_test::ModelWriter model;
    model.Input("data").GlobalPooling("data", "mean", true).Split("mean", {"m0", "m1", "m2"});
    model.InnerProduct("m0", "eye", 2, eye.weights, eye.bias)
        .InnerProduct("m1", "eyebrow", 2, eyebrow.weights, eyebrow.bias)
        .InnerProduct("m2", "glasses", 2, glasses.weights, glasses.bias);
    folder_.WriteNetwork("ERF", model);
    Json::Value& ie = folder_.ie_desc()["ERF"];
    ie = Json::objectValue;
    ie["input_name"] = "0";
    Json::Value& general = folder_.general_desc()["ERF"];
    general = Json::objectValue;
    for (size_t o = 0; o < sizes.size(); ++o) {
      // Outputs are named by blob number. Two sizes give "5" and "6" and leave the glasses output
      // undeclared, though the network still has it.
      ie["output_name_list"].append(std::to_string(5 + o));
      general["output_size_list"].append(sizes[o]);
    }
    // The patch size equals the 24 x 24 squares painted in SetUp, so each pass sees one uniform
    // gray.
    general["face_size"].append(24);
    general["face_size"].append(24);
    general["use_warp"] = false;
    general["use_warp_and_crop"] = true;
    for (float v : kEyeAnchors) general["ref_anchors"].append(v);
    folder_.WriteDescriptions();
    catalogue_.Initialize(folder_.model_dir());
    return extractor_.Initialize(&config_, &catalogue_, &parameter_);
  }

  bool Extract(const std::vector<HVF::Frame*>& frames, size_t faces_per_frame) {
    // Each frame gets its own list with copies of the same face, a null frame included, so the
    // list count matches the frame count.
    return extractor_.ExtractFaceAttr(
        frames,
        std::vector<std::vector<HVF::FaceBox>>(frames.size(),
                                               std::vector<HVF::FaceBox>(faces_per_frame, face_)),
        &results_);
  }

  ondra_test::AttrModelFolder folder_;
  HVF::ModelDescHelper catalogue_;
  HVF::HVFFaceAttrConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  std::unique_ptr<HVF::CpuFrame> frame_;
  HVF::FaceBox face_{};
  // Members are destroyed in reverse order, so the extractor goes before the catalogue,
  // configuration and folder it was set up from.
  FaceEyeExtractor extractor_;
  std::vector<std::vector<HVFFaceAttr>> results_;
};

void ExpectEyeScores(const float* scores, std::vector<float> expected, const char* label) {
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(scores[i], expected[i], 1e-3f) << label;
}

TEST_F(FaceEyeExtractorTest, CombinesTheTwoPatches) {
  // The filler shows which bytes Initialize writes: eight for the name with its zero padding, and
  // none after them.
  std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
  parameter_.value = 77;
  ASSERT_TRUE(Initialize(kEyeByMean, EyeConstant(0.6f, 0.4f), kGlassesByMean));
  EXPECT_EQ(std::string(parameter_.model_name, 8), std::string("ERF\0\0\0\0\0", 8));
  EXPECT_EQ(parameter_.model_name[8], 'x');
  EXPECT_EQ(parameter_.value, 77u);

  ASSERT_TRUE(Extract({frame_.get(), frame_.get()}, 1));
  ASSERT_EQ(results_.size(), 2u);
  // The second frame's face is checked, which also shows that results reach the right item.
  const HVF::FaceEyeRegionFeatures& region = results_[1][0].eye_region;
  // Eye (0.9, 0.1) then (0.4, 0.6): closed in the second patch.
  EXPECT_FALSE(region.eyes_open);
  EXPECT_TRUE(region.eyebrows_visible);
  // Glasses (0.1, 0.9) then (0.6, 0.4): seen in the second patch only.
  EXPECT_TRUE(region.glasses);
  // Each score is the value against the attribute: closed 1 - 225 / 250 = 0.1, eyebrows hidden
  // 0.4, no glasses 0.1.
  ExpectEyeScores(region.first_patch_scores, {0.1f, 0.4f, 0.1f}, "first");
  ExpectEyeScores(region.second_patch_scores, {0.6f, 0.4f, 0.6f}, "second");
}

// A tie counts as no in all three decisions, so the favourable value must be strictly larger.
TEST_F(FaceEyeExtractorTest, EqualValuesDecideNothing) {
  ASSERT_TRUE(
      Initialize(EyeConstant(0.5f, 0.5f), EyeConstant(0.5f, 0.5f), EyeConstant(0.5f, 0.5f)));
  ASSERT_TRUE(Extract({frame_.get()}, 1));
  const HVF::FaceEyeRegionFeatures& region = results_[0][0].eye_region;
  EXPECT_FALSE(region.eyes_open);
  EXPECT_FALSE(region.eyebrows_visible);
  EXPECT_FALSE(region.glasses);
}

TEST_F(FaceEyeExtractorTest, AFailedFirstPassSkipsTheSecond) {
  ASSERT_TRUE(Initialize(kEyeByMean, EyeConstant(0.6f, 0.4f), kGlassesByMean));
  ondra_test::LogCapture log;
  // The second face has no frame: the first pass fails after delivering the first face.
  EXPECT_FALSE(Extract({frame_.get(), nullptr}, 1));
  EXPECT_EQ(log.Count("failed in generic_attr_extractor_.ExtractFaceAttrByWarpAndCrop",
                      hv_utility::LS_ERROR),
            1);
  // The results already have an entry for both frames, so what the first pass delivered can still
  // be read after the failure.
  ASSERT_EQ(results_.size(), 2u);
  ExpectEyeScores(results_[0][0].eye_region.first_patch_scores, {0.1f, 0.4f, 0.1f}, "first");
  ExpectEyeScores(results_[0][0].eye_region.second_patch_scores, {0, 0, 0}, "second");
  ExpectEyeScores(results_[1][0].eye_region.first_patch_scores, {0, 0, 0}, "never run");
}

TEST_F(FaceEyeExtractorTest, RefusesOtherOutputs) {
  ondra_test::LogCapture log;
  EXPECT_FALSE(Initialize(kEyeByMean, kEyeByMean, kEyeByMean, {2, 2}));
  EXPECT_TRUE(log.Contains("ERF needs 3 outputs of 2 values"));
  EXPECT_FALSE(Extract({frame_.get()}, 1));
  EXPECT_TRUE(log.Contains("non-inited"));
}

}  // namespace

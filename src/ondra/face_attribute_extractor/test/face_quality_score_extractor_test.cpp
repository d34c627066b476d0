/*
 * Checks how the quality extractor turns the first value of a network into a score and a level
 * from 0 to 2, with separate models and thresholds for masked and unmasked faces. WriteOutputs
 * creates a network together with its descriptions, and Rate chains writing, loading, initialising
 * and extracting for one face. The remaining tests cover the name field, non-finite scores and
 * models that must be refused.
 */
#include "ondra/face_attribute_extractor/insight_face/face_quality_score_extractor.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/attribute_engine/test/attr_model_folder.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::FaceQualityScoreExtractor;
using HVF::HVFFaceAttr;

class FaceQualityScoreExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    frame_ = ondra_test::FrameHolding(ondra_test::UniformPicture(64, 64, 80));
  }

  // A network whose one output is `score`; blobs: input 0, score 1.
  void WriteModel(const std::string& name, float score) { WriteOutputs(name, {{score}}); }

  // A network with one constant output per entry of `outputs`; blobs: input 0, outputs 1 on.
  void WriteOutputs(const std::string& name, const std::vector<std::vector<float>>& outputs) {
    face_test::ModelWriter model;
    model.Input("data");
    // Assigning a new object drops what an earlier call stored under this name. Tests write the
    // same model many times, and without the reset the appended lists would grow with each call.
    folder_.ie_desc()[name] = Json::objectValue;
    folder_.ie_desc()[name]["input_name"] = "0";
    folder_.ie_desc()[name]["output_name_list"] = Json::arrayValue;
    Json::Value& general = folder_.general_desc()[name];
    general = Json::objectValue;
    general["face_size"].append(16);
    general["face_size"].append(16);
    general["use_warp"] = false;
    // Set even when there are no outputs, so that the description then holds an empty list and not
    // a missing entry.
    general["output_size_list"] = Json::arrayValue;
    for (size_t i = 0; i < outputs.size(); ++i) {
      model.MemoryData("out" + std::to_string(i), static_cast<int>(outputs[i].size()), 0, 0,
                       outputs[i]);
      // Blob 0 is the input, so output i is blob i + 1. Names and sizes are appended in the same
      // pass, which keeps the two lists in step.
      folder_.ie_desc()[name]["output_name_list"].append(std::to_string(i + 1));
      general["output_size_list"].append(static_cast<uint32_t>(outputs[i].size()));
    }
    folder_.WriteNetwork(name, model);
    folder_.WriteDescriptions();
  }

  // The face's level and score from a model that gives `score`.
  HVFFaceAttr Rate(bool masked, float score) {
    // The model name has to agree with the mask flag set on the next line, since the extractor
    // chooses between FQE_M and FQE by that flag.
    WriteModel(masked ? "FQE_M" : "FQE", score);
    config_.use_masked_quality = masked;
    catalogue_.Initialize(folder_.model_dir());
    // The same extractor is initialised again on each call of Rate, so a new model, flag or score
    // must fully replace the earlier one.
    EXPECT_TRUE(extractor_.Initialize(&config_, &catalogue_, &parameter_));
    std::vector<std::vector<HVFFaceAttr>> results;
    HVF::FaceBox box{};
    box.x = box.y = 10;
    box.xe = box.ye = 40;
    EXPECT_TRUE(extractor_.ExtractFaceAttr({frame_.get()}, {{box}}, &results));
    // Uses at() so that a missing record throws and fails the test, where plain indexing would
    // read out of range.
    return results.at(0).at(0);
  }

  ondra_test::AttrModelFolder folder_;
  HVF::ModelDescHelper catalogue_;
  HVF::HVFFaceAttrConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  std::unique_ptr<HVF::CpuFrame> frame_;
  FaceQualityScoreExtractor extractor_;
};

TEST_F(FaceQualityScoreExtractorTest, LevelsNeedAScoreStrictlyAboveTheirThreshold) {
  struct Case {
    bool masked;
    float score;
    int32_t level;
  };
  // Scores equal to a threshold stay on the lower level: unmasked, 0.9105537 gives 1 and 0.641017
  // gives 0, and masked, 0.83362764 gives 1. The thresholds differ by flag, so 0.5 gives level 1
  // for a masked face but 0 for an unmasked one.
  const Case cases[] = {{false, 0.95f, 2},     {false, 0.9105537f, 1}, {false, 0.7f, 1},
                        {false, 0.641017f, 0}, {true, 0.5f, 1},        {true, 0.4f, 0},
                        {false, 0.5f, 0},      {false, 0.4f, 0},       {true, 0.83362764f, 1},
                        {true, 0.9f, 2},       {false, -3.5f, 0}};
  for (const Case& c : cases) {
    const HVFFaceAttr attr = Rate(c.masked, c.score);
    EXPECT_EQ(attr.quality_level, c.level) << c.masked << " " << c.score;
    EXPECT_EQ(attr.quality_score, c.score);
    // The static function must agree with the level that a full run stores, so both paths are
    // compared with the same table.
    EXPECT_EQ(FaceQualityScoreExtractor::QualityLevel(c.score, c.masked), c.level);
  }
}

TEST_F(FaceQualityScoreExtractorTest, WritesTheNamePaddedToEightBytes) {
  for (bool masked : {true, false}) {
    std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
    Rate(masked, 0.5f);
    const std::string name = masked ? "FQE_M" : "FQE";
    // FQE_M is followed by 3 zeros and FQE by 5. Byte 8 keeps its filler, so the write covers 8
    // bytes and not the whole field.
    EXPECT_EQ(std::string(parameter_.model_name, 8), name + std::string(8 - name.size(), '\0'));
    EXPECT_EQ(parameter_.model_name[8], 'x');
    EXPECT_EQ(parameter_.value, 1u);
  }
}

TEST_F(FaceQualityScoreExtractorTest, ANonFiniteScoreIsTakenAsZeroAtTheLowestLevel) {
  for (bool masked : {false, true}) {
    // Positive infinity is the telling value: compared as it is, it would exceed both thresholds
    // and give level 2. The score therefore has to be replaced by 0 before the level is chosen.
    for (float score : {std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()}) {
      // Opened inside the loop, so the count of one warning applies to this score alone.
      ondra_test::LogCapture log;
      const HVFFaceAttr attr = Rate(masked, score);
      EXPECT_EQ(attr.quality_score, 0.0f) << masked << " " << score;
      EXPECT_EQ(attr.quality_level, 0) << masked << " " << score;
      const std::string name = masked ? "FQE_M" : "FQE";
      EXPECT_EQ(log.Count("non-finite quality score of " + name + " taken as 0",
                          hv_utility::LS_WARNING),
                1)
          << masked << " " << score;
    }
  }
}

TEST_F(FaceQualityScoreExtractorTest, RefusesAModelWithoutAFirstValue) {
  // An engine gives no output of zero values (ncnn makes a blob of none a single value), so a
  // description of one is refused as not matching its network.
  struct Case {
    std::vector<std::vector<float>> outputs;
    std::string message;
  };
  // The cases are no output at all, a single empty output, and an empty output followed by a
  // usable one. The last shows that a later output does not stand in for the first.
  const Case cases[] = {
      {{}, "FQE needs a first output of at least 1 value"},
      {{{}}, "output 0 holds 1 values, the description says 0 for FQE"},
      {{{}, {0.5f}}, "output 0 holds 1 values, the description says 0 for FQE"},
  };
  for (const Case& c : cases) {
    WriteOutputs("FQE", c.outputs);
    catalogue_.Initialize(folder_.model_dir());
    ondra_test::LogCapture log;
    EXPECT_FALSE(extractor_.Initialize(&config_, &catalogue_, &parameter_)) << c.message;
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1) << c.message;
    std::vector<std::vector<HVFFaceAttr>> results;
    // After the refusal the extractor must not run, even for a frame without faces.
    EXPECT_FALSE(extractor_.ExtractFaceAttr({frame_.get()}, {{}}, &results));
  }
  // A first output of more than one value is enough.
  WriteOutputs("FQE", {{0.95f, 0.1f}});
  catalogue_.Initialize(folder_.model_dir());
  EXPECT_TRUE(extractor_.Initialize(&config_, &catalogue_, &parameter_));
}

TEST_F(FaceQualityScoreExtractorTest, FailsWithoutItsModel) {
  config_.use_masked_quality = true;
  // The masked model is asked for but was not written by this test, so the failure has to appear
  // in Initialize and not at the first face.
  catalogue_.Initialize(folder_.model_dir());
  ondra_test::LogCapture log;
  EXPECT_FALSE(extractor_.Initialize(&config_, &catalogue_, &parameter_));
  EXPECT_TRUE(log.Contains("failed in attr_extractor_.Initialize"));
  std::vector<std::vector<HVFFaceAttr>> results;
  EXPECT_FALSE(extractor_.ExtractFaceAttr({frame_.get()}, {{}}, &results));
  EXPECT_TRUE(log.Contains("non-inited"));
}

}  // namespace

/*
 * Checks the five mask and occlusion decisions that the extractor derives from five two-value
 * outputs. The fixture writes a network with constant outputs and initialises the extractor from
 * it. Some tests run whole frames, while others call OnGenericAttrFinish directly with hand-made
 * values. The direct calls need an earlier ExtractFaceAttr, because they write into the records
 * which that run set up in results_.
 */
#include "ondra/face_attribute_extractor/insight_face/face_mask_occlusion_extractor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/common/model_desc_helper.h"
#include "ondra/face_attribute_extractor/test/attr_member_models.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::AttrItemIndex;
using HVF::FaceMaskOcclusion;
using HVF::FaceMaskOcclusionExtractor;
using HVF::HVFFaceAttr;
using ondra_test::AttrModelFolder;
using ondra_test::GrayFaces;
using ondra_test::LogCapture;

class MaskOcclusionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    // Decision k reads (k, 2): entries 0 to 2 not set, 3 set; the mask entry (4, 2) not set.
    std::vector<std::vector<float>> outputs;
    // The pairs are (0, 2), (1, 2), (2, 2), (3, 2) and (4, 2). Entries 0 to 3 are set when the
    // first value is larger, entry 4 when the second is, so (2, 2) is a tie and 4 > 2 leaves the
    // mask entry unset.
    for (int k = 0; k < 5; ++k) outputs.push_back({float(k), 2.0f});
    ondra_test::AddAttrModel(&folder_, "FMD", ondra_test::ConstantOutputsModel(outputs),
                             {1, 2, 3, 4, 5}, {2, 2, 2, 2, 2});
  }

  // The catalogue is a local that ends with this call, so the extractor can rely on it during
  // Initialize but not in later runs. The configuration and parameter are members and live on.
  bool Initialize() {
    HVF::ModelDescHelper catalogue;
    if (!catalogue.Initialize(folder_.model_dir())) return false;
    return extractor_.Initialize(&config_, &catalogue, &parameter_);
  }

  HVF::HVFFaceAttrConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  AttrModelFolder folder_;
  FaceMaskOcclusionExtractor extractor_;
  std::vector<std::vector<HVFFaceAttr>> results_;
  GrayFaces faces_;
};

TEST_F(MaskOcclusionTest, RunsTheNetworkOverEveryFace) {
  std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
  ASSERT_TRUE(Initialize());
  // The name is padded with zeros to 8 bytes and byte 8 keeps its old x. The explicit length 9 is
  // needed because a string built from the literal alone would stop at the first zero.
  EXPECT_EQ(std::string(parameter_.model_name, 9), std::string("FMD\0\0\0\0\0x", 9));
  // With a batch size of 1, the two faces of the first frame need more than one batch, and the
  // results must still land in the right records.
  EXPECT_EQ(extractor_.GetBatchSize(), 1u);
  ASSERT_TRUE(extractor_.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_TRUE(results_[1].empty());
  ASSERT_EQ(results_[0].size(), 2u);
  for (const HVFFaceAttr& record : results_[0]) {
    const FaceMaskOcclusion& block = record.mask_occlusion;
    const bool occluded[] = {false, false, false, true, false};
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(block.occluded[k], occluded[k]) << k;
      const double a = k, b = 2;
      // The score is the softmax share of the value that means set: the first one for entries 0 to
      // 3, the second one for entry 4. For k = 3 that is e^3 / (e^3 + e^2), about 0.731.
      const double set = k == 4 ? std::exp(b) / (std::exp(a) + std::exp(b))
                                : std::exp(a) / (std::exp(a) + std::exp(b));
      EXPECT_NEAR(block.occlusion_scores[k], set, 1e-6) << k;
    }
    EXPECT_EQ(record.age_gender_emotion.gender, 0);
  }
}

TEST_F(MaskOcclusionTest, DecisionsAndScoresTable) {
  ASSERT_TRUE(Initialize());
  // Sets up two records for the first frame, which the direct calls below then overwrite case by
  // case.
  ASSERT_TRUE(extractor_.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  struct Case {
    int output;
    float a, b;
    bool set;
    float score;
  };
  // Columns are output, first value, second value, decision and score. A tie scores 0.5 and is not
  // set. The pair (2, 1) gives e / (e + 1) = 0.731059 for output 0 and the rest, 0.268941, for
  // output 4.
  const std::vector<Case> cases = {
      {0, 2, 1, true, 0.731059f},  {4, 2, 1, false, 0.268941f}, {4, 1, 2, true, 0.731059f},
      {2, 3, 3, false, 0.5f},      {4, 3, 3, false, 0.5f},      {1, 1000, 0, true, 1.0f},
      {4, 0, 1000, true, 1.0f},    {3, -1000, 1000, false, 0.0f},
  };
  for (const Case& c : cases) {
    // Two faces of one call; the case is the second, the first keeps zeros.
    std::vector<std::vector<float>> outputs(5, std::vector<float>(4, 0.0f));
    // Each output holds two values per face, one face after the other, so the second face starts
    // at index 2.
    outputs[c.output][2] = c.a;
    outputs[c.output][3] = c.b;
    std::vector<float*> pointers;
    for (auto& output : outputs) pointers.push_back(output.data());
    const AttrItemIndex items[] = {{0, 0}, {0, 1}};
    ASSERT_TRUE(extractor_.OnGenericAttrFinish("anything", items, pointers.data(), 2));
    const FaceMaskOcclusion& block = results_[0][1].mask_occlusion;
    EXPECT_EQ(block.occluded[c.output], c.set) << c.output << " " << c.a << " " << c.b;
    // A plain exp(1000) overflows to infinity and the quotient would be NaN, so the rows with 1000
    // need a softmax that works on the difference of the values or scales them first.
    EXPECT_TRUE(std::isfinite(block.occlusion_scores[c.output]));
    EXPECT_NEAR(block.occlusion_scores[c.output], c.score, 1e-6) << c.output << " " << c.a;
    // The first face has (0, 0) in each output and so scores 0.5, which shows that the values of
    // the second face do not spill into its record.
    EXPECT_EQ(results_[0][0].mask_occlusion.occlusion_scores[c.output], 0.5f);
  }
}

TEST_F(MaskOcclusionTest, RefusalsAndNonFiniteValues) {
  LogCapture log;
  const AttrItemIndex item{0, 0};
  std::vector<std::vector<float>> outputs(5, std::vector<float>(2, 0.0f));
  std::vector<float*> pointers;
  for (auto& output : outputs) pointers.push_back(output.data());
  EXPECT_FALSE(extractor_.OnGenericAttrFinish("FMD", &item, pointers.data(), 1));
  EXPECT_FALSE(extractor_.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 2);

  ASSERT_TRUE(Initialize());
  ASSERT_TRUE(extractor_.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  // Clears the scores that the run stored. The four sound outputs are (0, 0) and would score 0.5,
  // so zeros in all five entries mean that a single NaN leaves the whole block at zero, while the
  // call itself still succeeds.
  results_[0][0] = HVFFaceAttr{};
  outputs[2][1] = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(extractor_.OnGenericAttrFinish("FMD", &item, pointers.data(), 1));
  for (float score : results_[0][0].mask_occlusion.occlusion_scores) EXPECT_EQ(score, 0.0f);

  // The second frame has no face and hence no record 0, so the item must be refused and not
  // written out of range.
  const AttrItemIndex missing{1, 0};
  EXPECT_FALSE(extractor_.OnGenericAttrFinish("FMD", &missing, pointers.data(), 1));
  EXPECT_TRUE(log.Contains("no result record for item (1, 0)"));

  // A run that fails is reported as such.
  EXPECT_FALSE(extractor_.ExtractFaceAttr(faces_.frames(), {{ondra_test::SquareBox(5, 5, -1)}, {}},
                                          &results_));
  EXPECT_EQ(log.Count("failed in generic_attr_extractor_.ExtractFaceAttr", hv_utility::LS_ERROR),
            1);
}

TEST_F(MaskOcclusionTest, InitializeRefusals) {
  struct Case {
    std::vector<uint32_t> sizes;
    std::string message;
  };
  // Covers a list that is too short, one with a wrong last size and one that is too long: the list
  // has to match exactly, not just in its first five entries.
  const std::vector<Case> cases = {
      {{2, 2, 2, 2}, "output size list of FMD is [2, 2, 2, 2], expected [2, 2, 2, 2, 2]"},
      {{2, 2, 2, 2, 3}, "output size list of FMD is [2, 2, 2, 2, 3]"},
      {{2, 2, 2, 2, 2, 2}, "output size list of FMD is [2, 2, 2, 2, 2, 2]"},
  };
  for (const Case& c : cases) {
    ondra_test::AddZeroModel(&folder_, "FMD", c.sizes);
    // Opened anew for each case, so that a count of 1 refers to this case alone.
    LogCapture log;
    EXPECT_FALSE(Initialize());
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1) << c.message;
    EXPECT_EQ(log.Count("failed in attr_extractor_.Initialize", hv_utility::LS_ERROR), 1);
    EXPECT_FALSE(extractor_.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  }
  folder_.Remove("fa/FMD/feature.g");
  LogCapture log;
  EXPECT_FALSE(Initialize());
  EXPECT_EQ(log.Count("failed in attr_extractor_.Initialize", hv_utility::LS_ERROR), 1);
}

}  // namespace

/*
 * Checks the near-infrared antispoofing extractor: how it finds its model name by id, how it
 * stores a score and decision per face, and how it refuses bad models. The fixture lists two ids,
 * writes one model that scores a gray level and fills the name field with filler bytes before
 * Initialize. Full runs go through ExtractFaceAttr. The threshold table calls OnGenericAttrFinish
 * directly, after a run has set up the records it writes to.
 */
#include "ondra/face_attribute_extractor/insight_face/face_nir_antispoofing.h"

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
using HVF::HVFFaceAttr;
using HVF::NirAntispoofing;
using ondra_test::AttrModelFolder;
using ondra_test::GrayFaces;
using ondra_test::LogCapture;

// Longer than the 256 bytes of the name field, so the lookup by id succeeds but the copy has to be
// refused.
const std::string kNirLongModelName(300, 'n');

class NirAntispoofingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    // A negative id is valid as long as the model list has it as a key.
    config_.nir_antispoofing_model_id = -3;
    // Id -3 names the model; id 4 a name too long for the parameter's field.
    const std::string list = R"({"-3": "NIR_A", "4": ")" + kNirLongModelName + R"("})";
    folder_.WriteText(
        "model.json",
        R"({"nn": {"face_attr": "fa"}, "nir_antispoofing_model_list": )" + list + "}");
    // Score v / 255 of a gray face of level v: 0.196 and 0.784.
    ondra_test::AddAttrModel(&folder_, "NIR_A",
                             ondra_test::GrayProjectionModel({1.0f / 255, 0, 0, 0, 0, 0, 0, 0},
                                                             std::vector<float>(8, 0.0f)),
                             {2}, {8});
    // Filler that makes it visible whether Initialize wrote or cleared the whole field.
    std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
  }

  // Loads the catalogue afresh on every call, so a test can change the id or the model files and
  // simply call it again. The catalogue ends with the call and the extractor must not need it
  // later.
  bool Initialize() {
    HVF::ModelDescHelper catalogue;
    if (!catalogue.Initialize(folder_.model_dir())) return false;
    return extractor_.Initialize(&config_, &catalogue, &parameter_);
  }

  // Looks at the whole field and not just its first byte, so filler left behind an early zero
  // would be noticed.
  bool NameCleared() const {
    return std::all_of(std::begin(parameter_.model_name), std::end(parameter_.model_name),
                       [](char c) { return c == 0; });
  }

  HVF::HVFFaceAttrConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  AttrModelFolder folder_;
  NirAntispoofing extractor_;
  std::vector<std::vector<HVFFaceAttr>> results_;
  GrayFaces faces_;
};

TEST_F(NirAntispoofingTest, ScoresEveryFaceWithTheCataloguesModel) {
  ASSERT_TRUE(Initialize());
  // The name, terminated, whatever the field held before.
  EXPECT_STREQ(parameter_.model_name, "NIR_A");
  // Starts after the 5 characters of NIR_A: the rest of the field is zeroed to its end, not just
  // one terminator added.
  EXPECT_TRUE(std::all_of(parameter_.model_name + 5, std::end(parameter_.model_name),
                          [](char c) { return c == 0; }));
  ASSERT_TRUE(extractor_.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_TRUE(results_[1].empty());
  ASSERT_EQ(results_[0].size(), 2u);
  EXPECT_NEAR(results_[0][0].nir_score, 50.0f / 255, 1e-4);
  // The decision is 1 for a score up to 0.5 and 0 above it: 50 / 255 = 0.196 gives 1 and 200 / 255
  // = 0.784 gives 0.
  EXPECT_EQ(results_[0][0].nir_decision, 1);
  EXPECT_NEAR(results_[0][1].nir_score, 200.0f / 255, 1e-4);
  EXPECT_EQ(results_[0][1].nir_decision, 0);
}

TEST_F(NirAntispoofingTest, DecisionAgainstTheThresholdTable) {
  ASSERT_TRUE(Initialize());
  // One face in each of two frames, so that the items (0, 0) and (1, 0) below both have a record
  // to write to.
  ASSERT_TRUE(extractor_.ExtractFaceAttr({faces_.first.get(), faces_.second.get()},
                                         {{ondra_test::SquareBox(20, 20, 60)},
                                          {ondra_test::SquareBox(0, 0, 30)}},
                                         &results_));
  struct Case {
    float score;
    int decision;
    float stored;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Columns are score, decision and stored score. Exactly 0.5 still gives 1, and the next row,
  // just above it, gives 0. NaN and minus infinity are stored as 0, which also puts them on the
  // side of decision 1.
  const std::vector<Case> cases = {{0.5f, 1, 0.5f},           {0.5000001f, 0, 0.5000001f},
                                   {0.0f, 1, 0.0f},           {1.0f, 0, 1.0f},
                                   {nan, 1, 0.0f},            {-inf, 1, 0.0f}};
  for (const Case& c : cases) {
    // Two faces of two frames in one batch: values 0 and 8 of output 0, in item order.
    std::vector<float> output(16, 7.0f);
    output[0] = c.score;
    output[8] = 0.25f;
    float* outputs[] = {output.data()};
    const AttrItemIndex items[] = {{0, 0}, {1, 0}};
    // The model name passed in does not have to match the loaded one.
    ASSERT_TRUE(extractor_.OnGenericAttrFinish("ignored", items, outputs, 2));
    EXPECT_EQ(results_[0][0].nir_decision, c.decision) << c.score;
    EXPECT_EQ(results_[0][0].nir_score, c.stored) << c.score;
    EXPECT_EQ(results_[1][0].nir_score, 0.25f);
    EXPECT_EQ(results_[1][0].nir_decision, 1);
  }
}

TEST_F(NirAntispoofingTest, UnknownModelIdFailsWithTheNameCleared) {
  config_.nir_antispoofing_model_id = 9;
  LogCapture log;
  EXPECT_FALSE(Initialize());
  // The catalogue logs the unknown id and the extractor logs the failed lookup, so both lines are
  // expected once.
  EXPECT_EQ(log.Count("no model name for this model = 9", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log.Count("failed in desc_helper.GetNirAntispoofingModelName", hv_utility::LS_ERROR),
            1);
  EXPECT_TRUE(NameCleared());
  EXPECT_FALSE(extractor_.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  EXPECT_TRUE(log.Contains("non-inited"));
}

TEST_F(NirAntispoofingTest, NameTooLongForTheFieldIsRefused) {
  config_.nir_antispoofing_model_id = 4;
  LogCapture log;
  EXPECT_FALSE(Initialize());
  // The name is refused as a whole and the field cleared, so no cut-off name is left for a later
  // reader.
  EXPECT_EQ(log.Count("model name of 300 bytes does not fit in 256", hv_utility::LS_ERROR), 1);
  EXPECT_TRUE(NameCleared());
}

TEST_F(NirAntispoofingTest, OutputRefusals) {
  // Only the first output must hold 8 values; others are not read.
  ondra_test::AddAttrModel(
      &folder_, "NIR_A",
      ondra_test::ConstantOutputsModel({std::vector<float>(8, 0.75f), std::vector<float>(3, 0.0f)}),
      {1, 2}, {8, 3});
  ASSERT_TRUE(Initialize());
  ASSERT_TRUE(extractor_.ExtractFaceAttr(faces_.frames(), faces_.boxes(), &results_));
  // The score is taken from the first output, whose values are all 0.75, and 0.75 is above 0.5,
  // hence decision 0.
  EXPECT_EQ(results_[0][1].nir_score, 0.75f);
  EXPECT_EQ(results_[0][1].nir_decision, 0);

  // The name is found this time and the failure comes later, from the output size, yet the name
  // must still be cleared.
  ondra_test::AddZeroModel(&folder_, "NIR_A", {7});
  std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
  LogCapture log;
  EXPECT_FALSE(Initialize());
  EXPECT_EQ(log.Count("output size list of NIR_A is [7], expected [8]", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log.Count("failed in attr_extractor_.Initialize", hv_utility::LS_ERROR), 1);
  EXPECT_TRUE(NameCleared());

  folder_.Remove("fa/NIR_A/feature.w");
  log.Clear();
  EXPECT_FALSE(Initialize());
  EXPECT_EQ(log.Count("failed in attr_extractor_.Initialize", hv_utility::LS_ERROR), 1);

  const AttrItemIndex item{0, 0};
  std::vector<float> output(8, 0.0f);
  float* outputs[] = {output.data()};
  // The extractor was usable earlier in this test. The failed Initialize calls took that state
  // away, so the direct call is refused as well.
  EXPECT_FALSE(extractor_.OnGenericAttrFinish("NIR_A", &item, outputs, 1));
  EXPECT_TRUE(log.Contains("non-inited"));
}

}  // namespace

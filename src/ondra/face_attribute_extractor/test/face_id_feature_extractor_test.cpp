/*
 * Checks that the face ID extractor copies a network's output into the feature record, with
 * optional scaling to unit length. The fixture writes a model under a name, maps feature model id
 * 7 to that name in model.json, and paints a frame whose left half is gray 50 and right half gray
 * 200. Tests then set config_, call Initialize and run one face from each half, comparing with
 * values computed by the same formula as the network. A test that wants another model writes it
 * first and initialises again, because the catalogue is read in Initialize.
 */
#include "ondra/face_attribute_extractor/insight_face/face_id_feature_extractor.h"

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

using HVF::FaceBox;
using HVF::FaceIdFeatureExtractor;
using HVF::HVFFaceAttr;
using ondra_test::LogCapture;

// The length of the default model. The extractor accepts 1 to 1024 values, so a record has room
// beyond it.
constexpr uint32_t kIdFeatureLength = 512;

// Weights in eighths and whole biases: with whole channel means every output is exact in float.
float IdWeight(uint32_t row, uint32_t channel) {
  // The remainder 0 to 16 becomes -8 to 8 and then -1 to 1 in steps of 1/8. The cast to int comes
  // before the subtraction because an unsigned value would wrap below zero.
  return static_cast<float>(static_cast<int>((row * 3 + channel) % 17) - 8) / 8.0f;
}
// Gives -2 to 2, again cast before subtracting.
float IdBias(uint32_t row) { return static_cast<float>(static_cast<int>(row % 5) - 2); }

// The channel means through an InnerProduct; blobs: input 0, means 1, feature 2.
face_test::ModelWriter IdentityNetwork(uint32_t length, bool zero) {
  std::vector<float> weights;
  std::vector<float> bias;
  for (uint32_t i = 0; i < length; ++i) {
    // The weights are stored row by row, three channel weights for each output value.
    for (uint32_t c = 0; c < 3; ++c) weights.push_back(zero ? 0.0f : IdWeight(i, c));
    bias.push_back(zero ? 0.0f : IdBias(i));
  }
  face_test::ModelWriter model;
  model.Input("data")
      .GlobalPooling("data", "mean", true)
      .InnerProduct("mean", "feature", length, weights, bias);
  return model;
}

// What the network gives for a face painted gray `value` everywhere.
std::vector<float> ExpectedIdFeature(float value) {
  std::vector<float> feature;
  for (uint32_t i = 0; i < kIdFeatureLength; ++i) {
    // On a gray face all three channel means equal `value`, so it can be taken out of the sum. For
    // row 0 at gray 50 this is 50 * (-1 - 0.875 - 0.75) - 2 = -133.25.
    feature.push_back(value * (IdWeight(i, 0) + IdWeight(i, 1) + IdWeight(i, 2)) + IdBias(i));
  }
  return feature;
}

FaceBox IdFaceBox(float x, float y, float side) {
  FaceBox box{};
  box.x = x;
  box.y = y;
  box.xe = x + side;
  box.ye = y + side;
  return box;
}

// One extractor and one catalogue serve a whole test, so tests that call Initialize several times
// also cover initialising again after a success or a failure.
class FaceIdFeatureExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    // Has to match the key "7" that the write helpers put into model.json.
    config_.feature_model_id = 7;
    WriteModel("ID", kIdFeatureLength, false);
    cv::Mat picture(100, 200, CV_8UC3, cv::Scalar::all(50));
    // The boxes used by the tests span x = 20 to 80 and 120 to 180, so each lies wholly in one
    // gray half.
    picture(cv::Rect(100, 0, 100, 100)).setTo(cv::Scalar::all(200));
    frame_ = ondra_test::FrameHolding(picture);
  }

  // Makes id 7 point to `name`, replacing the model chosen before. The description lists are
  // appended to, so call this only once for each name in a test.
  void WriteModel(const std::string& name, uint32_t length, bool zero) {
    folder_.WriteText(
        "model.json",
        R"({"nn": {"face_attr": "fa"}, "face_extraction_model_list": {"7": ")" + name + R"("}})");
    folder_.WriteNetwork(name, IdentityNetwork(length, zero));
    folder_.ie_desc()[name]["input_name"] = "0";
    // Blob 2 is the feature; blob 1 holds the channel means.
    folder_.ie_desc()[name]["output_name_list"].append("2");
    Json::Value& general = folder_.general_desc()[name];
    general["face_size"].append(32);
    general["face_size"].append(32);
    general["use_warp"] = false;
    general["output_size_list"].append(length);
    folder_.WriteDescriptions();
  }

  // A network with one constant output per entry of `outputs`; blobs: input 0, outputs 1 on.
  void WriteConstantModel(const std::string& name, const std::vector<std::vector<float>>& outputs) {
    folder_.WriteText(
        "model.json",
        R"({"nn": {"face_attr": "fa"}, "face_extraction_model_list": {"7": ")" + name + R"("}})");
    face_test::ModelWriter model;
    model.Input("data");
    folder_.ie_desc()[name]["input_name"] = "0";
    // Set to an empty array so that a model without outputs still has the list in its description,
    // as the "EMPTY" case needs.
    folder_.ie_desc()[name]["output_name_list"] = Json::arrayValue;
    Json::Value& general = folder_.general_desc()[name];
    general["face_size"].append(32);
    general["face_size"].append(32);
    general["use_warp"] = false;
    general["output_size_list"] = Json::arrayValue;
    for (size_t i = 0; i < outputs.size(); ++i) {
      model.MemoryData("out" + std::to_string(i), static_cast<int>(outputs[i].size()), 0, 0,
                       outputs[i]);
      // Blob 0 is the input, so output i is blob i + 1.
      folder_.ie_desc()[name]["output_name_list"].append(std::to_string(i + 1));
      general["output_size_list"].append(static_cast<uint32_t>(outputs[i].size()));
    }
    folder_.WriteNetwork(name, model);
    folder_.WriteDescriptions();
  }

  bool Initialize() {
    // Reads model.json and the descriptions again, so models written since the last call are seen.
    catalogue_.Initialize(folder_.model_dir());
    return extractor_.Initialize(&config_, &catalogue_, &parameter_);
  }

  // One face in the gray-50 half and one in the gray-200 half of the first frame; none in the
  // second.
  std::vector<std::vector<HVFFaceAttr>> ExtractTwoFaces() {
    std::vector<std::vector<HVFFaceAttr>> results;
    // The same frame is passed twice, the second time without boxes, which must give an empty
    // list. EXPECT is used because an ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(extractor_.ExtractFaceAttr({frame_.get(), frame_.get()},
                                           {{IdFaceBox(20, 20, 60), IdFaceBox(120, 20, 60)}, {}},
                                           &results));
    return results;
  }

  ondra_test::AttrModelFolder folder_;
  HVF::ModelDescHelper catalogue_;
  HVF::HVFFaceAttrConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  std::unique_ptr<HVF::CpuFrame> frame_;
  FaceIdFeatureExtractor extractor_;
};

TEST_F(FaceIdFeatureExtractorTest, CopiesTheOutputExactlyWithoutNormalisation) {
  config_.normalize_feature = false;
  std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
  ASSERT_TRUE(Initialize());
  // Initialize reports the feature length to the caller through `value`.
  EXPECT_EQ(parameter_.value, kIdFeatureLength);
  EXPECT_STREQ(parameter_.model_name, "ID");
  // The name and its terminator take bytes 0 to 2, and the bytes after them are not padded.
  EXPECT_EQ(parameter_.model_name[3], 'x');
  const auto results = ExtractTwoFaces();
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].size(), 2u);
  EXPECT_TRUE(results[1].empty());
  for (size_t face = 0; face < 2; ++face) {
    const HVF::HVFFeatureVector& feature = results[0][face].feature;
    ASSERT_EQ(feature.length, kIdFeatureLength);
    const std::vector<float> expected = ExpectedIdFeature(face == 0 ? 50.0f : 200.0f);
    // Exact equality works because eighths times whole gray levels plus whole biases lose nothing
    // in a float.
    EXPECT_EQ(std::vector<float>(feature.values, feature.values + kIdFeatureLength), expected)
        << face;
    EXPECT_EQ(feature.values[kIdFeatureLength], 0.0f) << "nothing past the feature is written";
  }
}

TEST_F(FaceIdFeatureExtractorTest, NormalisesToUnitLength) {
  config_.normalize_feature = true;
  ASSERT_TRUE(Initialize());
  const auto results = ExtractTwoFaces();
  for (size_t face = 0; face < 2; ++face) {
    // Summed in double so that the rounding of 512 additions does not blur the check.
    double sum = 0;
    for (uint32_t i = 0; i < kIdFeatureLength; ++i)
      sum += double(results[0][face].feature.values[i]) * results[0][face].feature.values[i];
    EXPECT_NEAR(sum, 1.0, 1e-5) << face;
  }
  // The biases keep the two outputs from being multiples of each other. Without them, scaling to
  // unit length would make the faces of gray 50 and 200 equal.
  EXPECT_NE(results[0][0].feature.values[0], results[0][1].feature.values[0]);
}

// A zero vector has norm 0, and dividing by it would give NaN. The values stay 0 and the length is
// still reported.
TEST_F(FaceIdFeatureExtractorTest, AZeroOutputStaysZero) {
  WriteModel("ZERO", kIdFeatureLength, true);
  config_.normalize_feature = true;
  ASSERT_TRUE(Initialize());
  const auto results = ExtractTwoFaces();
  const HVF::HVFFeatureVector& feature = results[0][0].feature;
  EXPECT_EQ(feature.length, kIdFeatureLength);
  for (uint32_t i = 0; i < kIdFeatureLength; ++i) ASSERT_EQ(feature.values[i], 0.0f) << i;
}

// Three refusals in Initialize: an id that the catalogue does not list, a feature too long for the
// record, and a model name too long for the parameter.
TEST_F(FaceIdFeatureExtractorTest, RefusesModelsItCannotHold) {
  {
    config_.feature_model_id = 8;
    LogCapture log;
    EXPECT_FALSE(Initialize());
    EXPECT_EQ(log.Count("failed in desc_helper.GetFaceIdFeatureModelName", hv_utility::LS_ERROR),
              1);
    // Put back so that the next blocks fail for their own reason and not for the unknown id.
    config_.feature_model_id = 7;
  }
  {
    // One value more than the 1024 that a record can hold.
    WriteModel("LONG", 1025, false);
    LogCapture log;
    EXPECT_FALSE(Initialize());
    EXPECT_TRUE(log.Contains("feature length = 1025 for LONG, expected 1 to 1024"));
    std::vector<std::vector<HVFFaceAttr>> results;
    // After a failed Initialize the extractor counts as not initialised and refuses to run.
    EXPECT_FALSE(extractor_.ExtractFaceAttr({frame_.get()}, {{IdFaceBox(20, 20, 60)}}, &results));
    EXPECT_TRUE(log.Contains("non-inited"));
  }
  {
    // 256 characters need 257 bytes with the terminator, one more than the field has.
    const std::string long_name(256, 'N');
    folder_.WriteText("model.json",
                      R"({"nn": {"face_attr": "fa"}, "face_extraction_model_list": {"7": ")" +
                          long_name + R"("}})");
    LogCapture log;
    EXPECT_FALSE(Initialize());
    EXPECT_TRUE(log.Contains("model name of 256 bytes does not fit 256 bytes with its terminator"));
  }
}

TEST_F(FaceIdFeatureExtractorTest, RefusesAnEmptyOrZeroLengthOutputList) {
  // An engine gives no output of zero values (ncnn makes a blob of none a single value), so a
  // description of one is refused as not matching its network.
  struct Case {
    std::string name;
    std::vector<std::vector<float>> outputs;
    std::string message;
  };
  // "EMPTY" fails the length rule with a sum of 0. "ZERO1" has a sum of 1, which is in range, so
  // it is the check of each output against the network that refuses it.
  const Case cases[] = {
      {"EMPTY", {}, "feature length = 0 for EMPTY, expected 1 to 1024"},
      {"ZERO0", {{}}, "output 0 holds 1 values, the description says 0 for ZERO0"},
      {"ZERO1", {{}, {1.0f}}, "output 0 holds 1 values, the description says 0 for ZERO1"},
  };
  for (const Case& c : cases) {
    WriteConstantModel(c.name, c.outputs);
    LogCapture log;
    EXPECT_FALSE(Initialize()) << c.name;
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1) << c.name;
    std::vector<std::vector<HVFFaceAttr>> results;
    EXPECT_FALSE(extractor_.ExtractFaceAttr({frame_.get()}, {{IdFaceBox(20, 20, 60)}}, &results));
  }
}

// A single NaN in the norm would spread to each value of the feature, so bad values become 0 first
// and the rest is still usable.
TEST_F(FaceIdFeatureExtractorTest, NonFiniteValuesAreSetToZeroBeforeNormalisation) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  WriteConstantModel("NONFINITE", {{kNan, 3.0f, kInf, 4.0f, -kInf}});
  struct Case {
    bool normalize;
    std::vector<float> feature;
  };
  // With the three bad values at 0 the norm is sqrt(9 + 16) = 5, which turns 3 and 4 into 0.6 and
  // 0.8.
  const Case cases[] = {{false, {0.0f, 3.0f, 0.0f, 4.0f, 0.0f}},
                        {true, {0.0f, 0.6f, 0.0f, 0.8f, 0.0f}}};
  for (const Case& c : cases) {
    config_.normalize_feature = c.normalize;
    ASSERT_TRUE(Initialize());
    // Opened after Initialize, so only messages of the extraction are counted.
    LogCapture log;
    const auto results = ExtractTwoFaces();
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(results[0].size(), 2u);
    for (const HVFFaceAttr& face : results[0]) {
      ASSERT_EQ(face.feature.length, 5u);
      for (size_t i = 0; i < c.feature.size(); ++i) {
        EXPECT_FLOAT_EQ(face.feature.values[i], c.feature[i]) << c.normalize << " " << i;
      }
    }
    // One warning for each of the two faces, each naming the three values replaced.
    EXPECT_EQ(log.Count("3 non-finite feature values set to 0", hv_utility::LS_WARNING), 2)
        << c.normalize;
  }
}

// Calls the static function directly, without a model or fixture; it scales the array in place.
TEST(FaceIdFeatureNormalisationTest, UsesTheNormInDouble) {
  float values[] = {3.0f, 4.0f, 0.0f};
  FaceIdFeatureExtractor::NormalizeFeature(values, 3);
  EXPECT_FLOAT_EQ(values[0], 0.6f);
  EXPECT_FLOAT_EQ(values[1], 0.8f);
  // Squares that overflow a float still normalise.
  float large[] = {3e30f, 4e30f};
  // 3e30 squared is 9e60, far above the float limit of about 3.4e38. In double the norm is 5e30,
  // and 3e30 / 5e30 = 0.6.
  FaceIdFeatureExtractor::NormalizeFeature(large, 2);
  EXPECT_FLOAT_EQ(large[0], 0.6f);
}

}  // namespace

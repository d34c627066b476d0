/*
 * Checks how an SSDLite description is parsed from Detect.json and how its getters answer or
 * refuse. The fixture builds a valid description before each test; a test edits that JSON or
 * writes raw text, loads it through the model folder and then queries the same descriptor. Missing
 * or mistyped keys do not fail the load in these cases; they surface in the getter that needs
 * them, each with its own message. Error lines are counted by a LogCapture that must exist before
 * the failing call.
 */
#include "ondra/face_detector/ssdlite/ssdlite_model_descriptor.h"

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hv_utility/logging/last_error.h"
#include "ondra/face_detector/test/detector_model_folder.h"

namespace {

using HVF::SSDLiteModelDescriptor;
using ondra_test::ErrorLines;
using ondra_test::LogCapture;

class SsdliteModelDescriptorTest : public ::testing::Test {
 protected:
  // The last error is kept outside the fixture, so it is cleared here to keep a value left by an
  // earlier test out of this one's checks. The blob indices are all different, so a lookup that
  // picks the wrong name returns a wrong number.
  void SetUp() override {
    hv_utility::LastError::GetAndClear();
    desc_json_ = ondra_test::SsdDetectJson({{"data", 0},
                                            {"cls16", 1},
                                            {"reg16", 2},
                                            {"cls32", 3},
                                            {"reg32", 4},
                                            {"cls64", 5},
                                            {"reg64", 6}});
  }

  bool Load(const Json::Value& json) { return LoadText(json.toStyledString()); }
  // Takes raw text because malformed documents and exact number spellings cannot be expressed
  // through a Json::Value. Repeated calls overwrite the same path and initialize the same
  // descriptor again, which the looping tests depend on.
  bool LoadText(const std::string& text) {
    folder_.WriteText("fd/ssd/Detect.json", text);
    return desc_.Initialize(folder_.ssd_folder());
  }

  // Asks for three strides, the length the anchor arrays must have. The results stay in fixture
  // members so that a test can also look at what a failed read left behind.
  bool ReadAnchors() { return desc_.GetAnchorSettings(3, &counts_, &strides_, &sizes_); }

  ondra_test::DetectorModelFolder folder_;
  Json::Value desc_json_;
  SSDLiteModelDescriptor desc_;
  std::vector<int32_t> counts_;
  std::vector<int32_t> strides_;
  std::vector<std::vector<int32_t>> sizes_;
};

TEST_F(SsdliteModelDescriptorTest, ReadsWhatTheDetectorAndEngineNeed) {
  // The count and the size list of a stride have to change together: two anchors on stride 32 need
  // two sizes, or the anchor read fails.
  desc_json_["SDL"]["anchor_num"][1] = 2;
  desc_json_["SDL"]["anchor_sizes"][1].append(48);
  ASSERT_TRUE(Load(desc_json_));
  std::string n[7];
  // The getter's order is input, the three regressions, then the three classifications, which
  // differs from the order of the blob indices in the fixture.
  ASSERT_TRUE(desc_.GetNetInOutName(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6]));
  EXPECT_EQ(
      std::vector<std::string>(n, n + 7),
      (std::vector<std::string>{"data", "reg16", "reg32", "reg64", "cls16", "cls32", "cls64"}));
  uint32_t c[6];
  // The regression channel of stride 32 is still 4 although that stride now has two anchors: the
  // getter reports the field as written and does not compare it with anchor_num.
  ASSERT_TRUE(desc_.GetNetOutChannel(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]));
  EXPECT_EQ(std::vector<uint32_t>(c, c + 6), (std::vector<uint32_t>{4, 4, 4, 2, 2, 2}));
  float threshold = 0.0f;
  ASSERT_TRUE(desc_.GetThreshold(&threshold));
  EXPECT_FLOAT_EQ(threshold, 0.5f);
  int32_t min_size = 0, max_size = 0, stride = 0;
  ASSERT_TRUE(desc_.GetInputSizeParameters(&min_size, &max_size, &stride));
  EXPECT_EQ(max_size, 2048);
  ASSERT_TRUE(ReadAnchors());
  EXPECT_EQ(counts_, (std::vector<int32_t>{1, 2, 1}));
  EXPECT_EQ(strides_, (std::vector<int32_t>{16, 32, 64}));
  EXPECT_EQ(sizes_, (std::vector<std::vector<int32_t>>{{32}, {64, 48}, {128}}));
  uint32_t index = 0;
  ASSERT_TRUE(desc_.GetNameToID("reg32", &index));
  EXPECT_EQ(index, 4u);
  uint32_t batch = 0;
  ASSERT_TRUE(desc_.GetBatchSize(&batch));
  EXPECT_EQ(batch, 1u);
  // Starts as true so that the expected false can only come from the call.
  bool flag = true;
  ASSERT_TRUE(desc_.GetIsDoSoftmax(&flag));
  EXPECT_FALSE(flag);
}

TEST_F(SsdliteModelDescriptorTest, MissingAndUnparsableFilesStoreLastError19) {
  {
    LogCapture log;
    EXPECT_FALSE(desc_.Initialize(folder_.ssd_folder()));
    EXPECT_EQ(
        ErrorLines(log, "model desc doesn't exist, path = " + folder_.ssd_folder() + "Detect.json"),
        1);
    // Reading the last error also resets it, so the parse cases below each see only their own
    // failure.
    EXPECT_EQ(hv_utility::LastError::GetAndClear(), 19u);
    // A failed Initialize leaves the descriptor unusable, and the getters refuse with an error
    // line; the wording differs between these two.
    float threshold = 0.0f;
    EXPECT_FALSE(desc_.GetThreshold(&threshold));
    EXPECT_EQ(ErrorLines(log, "non-initialized"), 1);
    int32_t a = 0, b = 0, c = 0;
    EXPECT_FALSE(desc_.GetInputSizeParameters(&a, &b, &c));
    EXPECT_EQ(ErrorLines(log, "non-inited"), 1);
  }
  // RapidJSON's codes: 1 empty document, 2 more than one root value, 4 missing a name.
  const std::string deep(200000, '[');
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {"", 1}, {"  ", 1}, {"{} {}", 2}, {"{1: 2}", 4}, {deep, 0}};
  for (const auto& [text, code] : cases) {
    LogCapture log;
    EXPECT_FALSE(LoadText(text));
    const std::string prefix =
        "failed to parse " + folder_.ssd_folder() + "Detect.json, error code = ";
    // Code 0 in the table means that the number is not checked: the 200000 unclosed brackets only
    // have to end in a parse error rather than exhaust the stack.
    if (code != 0) {
      EXPECT_EQ(ErrorLines(log, prefix + std::to_string(code)), 1) << text;
    } else {
      EXPECT_EQ(log.Count(prefix), 1) << "deep nesting is parsed without recursion";
    }
    EXPECT_EQ(hv_utility::LastError::GetAndClear(), 19u);
  }
}

TEST_F(SsdliteModelDescriptorTest, EachMissingOrMistypedKeyHasItsMessage) {
  // One broken key: change edits a copy of the valid JSON, call runs the getter that reads the
  // key, and message is the text its single error line must contain.
  struct Case {
    std::function<void(Json::Value&)> change;
    std::function<bool()> call;
    std::string message;
  };
  // The getters are wrapped with throwaway outputs. Capturing this makes them query the descriptor
  // as it is loaded when the case runs, not when the table is built.
  auto names = [this] {
    std::string n[7];
    return desc_.GetNetInOutName(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6]);
  };
  auto channels = [this] {
    uint32_t c[6];
    return desc_.GetNetOutChannel(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
  };
  auto threshold = [this] {
    float value = 0.0f;
    return desc_.GetThreshold(&value);
  };
  auto sizes = [this] {
    int32_t a = 0, b = 0, c = 0;
    return desc_.GetInputSizeParameters(&a, &b, &c);
  };
  auto anchors = [this] { return ReadAnchors(); };
  auto id = [this] {
    uint32_t index = 0;
    return desc_.GetNameToID("cls32", &index);
  };
  // Types are strict: an integer 1 is no threshold, 1.0 is no integer size, and 1e300 is refused
  // because it does not fit a float. An anchor_num of 2 or 2147483647 for stride 16 disagrees with
  // its single size, so both give the same message.
  const std::vector<Case> cases = {
      {[](Json::Value& j) { j.removeMember("SDL"); }, names, "no SDL object"},
      {[](Json::Value& j) { j["SDL"] = 1; }, threshold, "no SDL object"},
      {[](Json::Value& j) { j["SDL"]["input"] = 1; }, names, "no input"},
      {[](Json::Value& j) { j["SDL"].removeMember("reg_64"); }, names, "no reg_64"},
      {[](Json::Value& j) { j["SDL"]["cls_32"] = Json::nullValue; }, names, "no cls_32"},
      {[](Json::Value& j) { j["SDL"]["reg_nc_16"] = -4; }, channels, "no reg_nc_16"},
      {[](Json::Value& j) { j["SDL"].removeMember("cls_nc_64"); }, channels, "no cls_nc_64"},
      {[](Json::Value& j) { j["SDL"]["threshold"] = 1; }, threshold, "no threshold"},
      {[](Json::Value& j) { j["SDL"]["threshold"] = "0.5"; }, threshold, "no threshold"},
      {[](Json::Value& j) { j["SDL"]["threshold"] = 1e300; }, threshold, "no threshold"},
      {[](Json::Value& j) { j.removeMember("min_input_size"); }, sizes, "no min input size"},
      {[](Json::Value& j) { j["max_input_size"] = 1.0; }, sizes, "no max input size"},
      {[](Json::Value& j) { j["input_size_stride"] = true; }, sizes, "no input size stride"},
      {[](Json::Value& j) { j["SDL"]["anchor_num"].resize(2); }, anchors,
       "no anchor_num or missmatch stride_num"},
      {[](Json::Value& j) { j["SDL"]["anchor_strides"] = 16; }, anchors,
       "no anchor_strides or missmatch stride_num"},
      {[](Json::Value& j) { j["SDL"]["anchor_sizes"].append(Json::arrayValue); }, anchors,
       "no anchor_sizes or missmatch stride_num"},
      {[](Json::Value& j) { j["SDL"]["anchor_strides"][2] = -64; }, anchors,
       "anchor_stride invalid value"},
      {[](Json::Value& j) { j["SDL"]["anchor_num"][1] = 1.5; }, anchors,
       "anchor_num invalid value"},
      {[](Json::Value& j) { j["SDL"]["anchor_num"][0] = 2; }, anchors,
       "anchors_sizes invalid value"},
      {[](Json::Value& j) { j["SDL"]["anchor_num"][0] = 2147483647; }, anchors,
       "anchors_sizes invalid value"},
      {[](Json::Value& j) { j["SDL"]["anchor_sizes"][2][0] = "128"; }, anchors,
       "anchors_sizes invalid value"},
      {[](Json::Value& j) { j["SDL"]["anchor_sizes"][2] = 128; }, anchors,
       "anchors_sizes invalid value"},
      {[](Json::Value& j) { j.removeMember("name_to_id"); }, id, "invalid desc, no name to id"},
      {[](Json::Value& j) { j["name_to_id"].removeMember("cls32"); }, id,
       "invalid desc, name not existed"},
      {[](Json::Value& j) { j["name_to_id"]["cls32"] = "3"; }, id,
       "invalid desc, name not existed"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one broken key from hiding the next.
    Json::Value json = desc_json_;
    c.change(json);
    ASSERT_TRUE(Load(json));
    // Opened after the load, so that only lines from the getter are counted.
    LogCapture log;
    EXPECT_FALSE(c.call()) << c.message;
    EXPECT_EQ(ErrorLines(log, c.message), 1) << c.message;
  }
}

TEST_F(SsdliteModelDescriptorTest, OnlyARealThresholdIsAccepted) {
  for (const char* text : {"1.0", "0.8", "5e-1"}) {
    Json::Value json = desc_json_;
    json["SDL"]["threshold"] = 0.25;
    std::string doc = json.toStyledString();
    // The spelling is put into the text directly, since a serializer would choose its own form for
    // the number. 0.25 serves as a placeholder of four characters. A decimal point or an exponent
    // makes the value real, so 1.0 passes where a plain 1 is refused.
    doc.replace(doc.find("0.25"), 4, text);
    ASSERT_TRUE(LoadText(doc)) << doc;
    float threshold = 0.0f;
    EXPECT_TRUE(desc_.GetThreshold(&threshold)) << text;
    EXPECT_FLOAT_EQ(threshold, std::stof(text));
  }
}

TEST_F(SsdliteModelDescriptorTest, AFailedAnchorReadKeepsWhatWasFilled) {
  // A string in place of the last count stops the read at entry 2. Its stride 64 is already stored
  // by then, while its count stays 0 and its size list empty; entries 0 and 1 are complete. After
  // a false return the vectors may therefore be partly filled.
  desc_json_["SDL"]["anchor_num"][2] = "1";
  ASSERT_TRUE(Load(desc_json_));
  EXPECT_FALSE(ReadAnchors());
  EXPECT_EQ(counts_, (std::vector<int32_t>{1, 1, 0}));
  EXPECT_EQ(strides_, (std::vector<int32_t>{16, 32, 64}));
  EXPECT_EQ(sizes_, (std::vector<std::vector<int32_t>>{{32}, {64}, {}}));
}

TEST_F(SsdliteModelDescriptorTest, NamesAreLookedUpByExactBytes) {
  // The first key is three bytes long with a zero byte in the middle. A lookup that stopped at
  // that byte would find "a" and return 1 instead of 3, and the explicit length 3 below keeps the
  // whole name for the same reason.
  ASSERT_TRUE(LoadText(R"({"name_to_id": {"a\u0000b": 3, "a": 1}})"));
  uint32_t index = 0;
  ASSERT_TRUE(desc_.GetNameToID(std::string("a\0b", 3), &index));
  EXPECT_EQ(index, 3u);
  ASSERT_TRUE(desc_.GetNameToID("a", &index));
  EXPECT_EQ(index, 1u);
  LogCapture log;
  EXPECT_FALSE(desc_.GetNameToID("A", &index));
  EXPECT_EQ(ErrorLines(log, "invalid desc, name not existed"), 1);
}

}  // namespace

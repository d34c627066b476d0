/*
 * Checks how the RetinaFace description is read from Detect.json. The fixture builds a valid JSON
 * value, a test alters a copy, and Load writes it to the model folder and initialises the
 * descriptor from it. Initialize fails for a file that is absent or cannot be parsed, while a
 * missing or mistyped key shows up later, in the getter that needs it, as a false return and one
 * error line of its own.
 */
#include "ondra/face_detector/retinaface/retinaface_model_descriptor.h"

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hv_utility/logging/last_error.h"
#include "ondra/face_detector/test/detector_model_folder.h"

namespace {

using HVF::RetinafaceModelDescriptor;
using ondra_test::ErrorLines;
using ondra_test::LogCapture;

class RetinafaceModelDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hv_utility::LastError::GetAndClear();
    // Starts from a complete description. The file itself is not written here, so a test that
    // skips Load finds no Detect.json.
    desc_json_ = ondra_test::RetinaDetectJson({{"data", 0},
                                               {"conf8", 1},
                                               {"reg8", 2},
                                               {"conf16", 3},
                                               {"reg16", 4},
                                               {"conf32", 5},
                                               {"reg32", 6}});
  }

  // May be called repeatedly on the same descriptor: each call overwrites the file, and the
  // getters must then answer from the new content.
  bool Load(const Json::Value& json) {
    folder_.WriteText("fd/retina/Detect.json", json.toStyledString());
    return desc_.Initialize(folder_.retina_folder());
  }

  bool ReadNames() {
    // The names are thrown away; this helper serves tests that need just the success or failure of
    // the call.
    std::string names[10];
    return desc_.GetNetInOutName(&names[0], &names[1], &names[2], &names[3], &names[4], &names[5],
                                 &names[6], &names[7], &names[8], &names[9]);
  }

  ondra_test::DetectorModelFolder folder_;
  Json::Value desc_json_;
  RetinafaceModelDescriptor desc_;
};

TEST_F(RetinafaceModelDescriptorTest, ReadsWhatTheDetectorAndEngineNeed) {
  ASSERT_TRUE(Load(desc_json_));
  float threshold = 0.0f;
  ASSERT_TRUE(desc_.GetThreshold(&threshold));
  EXPECT_FLOAT_EQ(threshold, 0.5f);
  uint32_t min_size = 0, max_size = 0, stride = 0;
  ASSERT_TRUE(desc_.GetInputSizeParameters(&min_size, &max_size, &stride));
  EXPECT_EQ(min_size, 16u);
  EXPECT_EQ(max_size, 2048u);
  EXPECT_EQ(stride, 16u);
  std::string n[10];
  ASSERT_TRUE(
      desc_.GetNetInOutName(&n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &n[9]));
  // The order is the input, then regression, score and landmark for strides 32, 16 and 8. All ten
  // arguments have the same type, so the compiler would not notice two of them swapped.
  EXPECT_EQ(std::vector<std::string>(n, n + 10),
            (std::vector<std::string>{"data", "reg32", "conf32", "landmark32", "reg16", "conf16",
                                      "landmark16", "reg8", "conf8", "landmark8"}));
  // Starts at -1, which is no valid index, so a getter that returned true without writing would be
  // noticed.
  int32_t index = -1;
  ASSERT_TRUE(desc_.GetNameToID("reg16", &index));
  EXPECT_EQ(index, 4);
  uint32_t batch = 0;
  ASSERT_TRUE(desc_.GetBatchSize(&batch));
  EXPECT_EQ(batch, 1u) << "a missing batch size reads as 1";
  bool flag = false;
  ASSERT_TRUE(desc_.GetSupportLandmark(&flag));
  EXPECT_TRUE(flag);
  // The flag is still true from the call before, so reading false proves that this getter wrote
  // it.
  ASSERT_TRUE(desc_.GetNeedDebugMode(&flag));
  EXPECT_FALSE(flag);
}

TEST_F(RetinafaceModelDescriptorTest, AMissingFileStoresLastError19) {
  LogCapture log;
  EXPECT_FALSE(desc_.Initialize(folder_.retina_folder()));
  // The file name is appended directly, so retina_folder() has to end with a path separator.
  EXPECT_EQ(ErrorLines(
                log, "model desc doesn't exist, path = " + folder_.retina_folder() + "Detect.json"),
            1);
  EXPECT_EQ(hv_utility::LastError::GetAndClear(), 19u);
  float threshold = 0.0f;
  // After a failed Initialize the getters must refuse to answer, not return defaults.
  EXPECT_FALSE(desc_.GetThreshold(&threshold));
  EXPECT_EQ(ErrorLines(log, "non-inited"), 1);
}

TEST_F(RetinafaceModelDescriptorTest, UnparsableFilesFailWithoutThrowing) {
  // JsonCpp throws an exception when nesting passes its stack limit, instead of reporting a parse
  // error. 100000 open brackets reach that path, and Initialize must turn it into a plain false.
  const std::string deep(100000, '[');
  for (const std::string& text : {std::string("{\"RF\": "), std::string(""), deep}) {
    folder_.WriteText("fd/retina/Detect.json", text);
    LogCapture log;
    EXPECT_FALSE(desc_.Initialize(folder_.retina_folder())) << text.substr(0, 20);
    EXPECT_EQ(ErrorLines(log, "failed in ParseJsonFile, path = " + folder_.retina_folder()), 1);
    float threshold = 0.0f;
    EXPECT_FALSE(desc_.GetThreshold(&threshold));
  }
}

// Each required key missing, and each of the wrong type, gives the key's own message.
TEST_F(RetinafaceModelDescriptorTest, EachMissingOrMistypedKeyHasItsMessage) {
  struct Case {
    std::function<void(Json::Value&)> change;
    std::function<bool(const RetinafaceModelDescriptor&)> call;
    std::string message;
  };
  auto threshold = [](const RetinafaceModelDescriptor& d) {
    float value = 0.0f;
    return d.GetThreshold(&value);
  };
  auto sizes = [](const RetinafaceModelDescriptor& d) {
    // The 7s mark untouched outputs. With max_input_size = -1 the minimum is readable, yet it must
    // not be handed out: the three values are written together or not at all.
    uint32_t a = 7, b = 7, c = 7;
    const bool ok = d.GetInputSizeParameters(&a, &b, &c);
    EXPECT_TRUE(ok || (a == 7 && b == 7 && c == 7)) << "outputs written on failure";
    return ok;
  };
  // Ignores its argument because ReadNames uses desc_, the same object that the loop passes in.
  auto names = [this](const RetinafaceModelDescriptor&) { return ReadNames(); };
  auto id = [](const RetinafaceModelDescriptor& d) {
    int32_t index = 0;
    return d.GetNameToID("conf16", &index);
  };
  // The values are picked to get past a loose check. JsonCpp would convert true to 1.0, 1e300 is a
  // valid double but too large for a float, 1.5 is a number but no whole one, and 2147483648 is
  // one more than an int32_t can hold.
  const std::vector<Case> cases = {
      {[](Json::Value& j) { j.removeMember("RF"); }, threshold, "no RF object"},
      {[](Json::Value& j) { j["RF"] = Json::arrayValue; }, threshold, "no RF object"},
      {[](Json::Value& j) { j["RF"].removeMember("threshold"); }, threshold, "no threshold"},
      {[](Json::Value& j) { j["RF"]["threshold"] = "0.5"; }, threshold, "no threshold"},
      {[](Json::Value& j) { j["RF"]["threshold"] = true; }, threshold, "no threshold"},
      {[](Json::Value& j) { j["RF"]["threshold"] = 1e300; }, threshold, "no threshold"},
      {[](Json::Value& j) { j.removeMember("min_input_size"); }, sizes, "no min input size"},
      {[](Json::Value& j) { j["max_input_size"] = -1; }, sizes, "no max input size"},
      {[](Json::Value& j) { j["input_size_stride"] = 1.5; }, sizes, "no input size stride"},
      {[](Json::Value& j) { j.removeMember("RF"); }, names, "no pnet object"},
      {[](Json::Value& j) { j["RF"]["input"] = 3; }, names, "no input"},
      {[](Json::Value& j) { j["RF"].removeMember("reg_32"); }, names, "no reg for stride 32"},
      {[](Json::Value& j) { j["RF"].removeMember("conf_16"); }, names, "no conf for stride 16"},
      {[](Json::Value& j) { j["RF"].removeMember("landmark_8"); }, names,
       "no landmark for stride 8"},
      {[](Json::Value& j) { j.removeMember("name_to_id"); }, id, "invalid desc, no name to id"},
      {[](Json::Value& j) { j["name_to_id"] = Json::arrayValue; }, id,
       "invalid desc, no name to id"},
      {[](Json::Value& j) { j["name_to_id"].removeMember("conf16"); }, id,
       "invalid desc, name not existed"},
      {[](Json::Value& j) { j["name_to_id"]["conf16"] = -1; }, id,
       "invalid desc, name not existed"},
      {[](Json::Value& j) { j["name_to_id"]["conf16"] = "3"; }, id,
       "invalid desc, name not existed"},
      {[](Json::Value& j) { j["name_to_id"]["conf16"] = 2147483648u; }, id,
       "invalid desc, name not existed"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps one change from leaking into the next.
    Json::Value json = desc_json_;
    c.change(json);
    // Loading has to succeed even with the bad key, since the fault is to be reported by the
    // getter. The log capture starts after it and so counts the getter's lines alone.
    ASSERT_TRUE(Load(json));
    LogCapture log;
    EXPECT_FALSE(c.call(desc_)) << c.message;
    EXPECT_EQ(ErrorLines(log, c.message), 1) << c.message;
  }
  // The root need not be an object: every key then reads as missing.
  folder_.WriteText("fd/retina/Detect.json", "[1, 2]");
  // JsonCpp does not allow looking up a string key in an array, so the getters must test for an
  // object before they ask for "RF".
  ASSERT_TRUE(desc_.Initialize(folder_.retina_folder()));
  LogCapture log;
  EXPECT_FALSE(threshold(desc_));
  EXPECT_EQ(ErrorLines(log, "no RF object"), 1);
}

TEST_F(RetinafaceModelDescriptorTest, ThresholdsMayBeIntegersOrReals) {
  for (double value : {0.8, 1.0}) {
    Json::Value json = desc_json_;
    json["RF"]["threshold"] = value;
    ASSERT_TRUE(Load(json));
    float threshold = 0.0f;
    ASSERT_TRUE(desc_.GetThreshold(&threshold));
    EXPECT_FLOAT_EQ(threshold, static_cast<float>(value));
  }
  Json::Value json = desc_json_;
  // An int is written as 1 with no decimal point and is parsed back as an integer, so a type check
  // that took only reals would reject it.
  json["RF"]["threshold"] = 1;
  ASSERT_TRUE(Load(json));
  float threshold = 0.0f;
  ASSERT_TRUE(desc_.GetThreshold(&threshold));
  EXPECT_FLOAT_EQ(threshold, 1.0f);
}

TEST_F(RetinafaceModelDescriptorTest, ListGettersNeverWritePastTheirLists) {
  Json::Value json = desc_json_;
  // Appending to a key that does not exist yet creates the array. No stride count is set, so the
  // getter has to take the length from the list itself.
  for (uint32_t v : {8u, 16u, 32u, 64u}) json["stride_list"].append(v);
  // The count decides how much is read: of the three positions the first two are returned and the
  // third is ignored. The ratio list has one entry for a count of 2, so the call fails there.
  json["tflite_resize_item_count"] = 2;
  json["tflite_resize_item_position_list"] = Json::arrayValue;
  for (uint32_t v : {1u, 2u, 3u}) json["tflite_resize_item_position_list"].append(v);
  json["tflite_resize_item_ratio_list"].append(5);
  json["tflite_resize_item_padding_list"].append(7);
  json["tflite_resize_item_padding_list"].append(8);
  ASSERT_TRUE(Load(json));
  std::vector<uint32_t> strides;
  ASSERT_TRUE(desc_.GetStrideList(&strides));
  EXPECT_EQ(strides, (std::vector<uint32_t>{8, 16, 32, 64}));
  std::vector<uint32_t> positions, ratios, paddings;
  LogCapture log;
  EXPECT_FALSE(desc_.GetTfLiteResizeItemArgs(&positions, &ratios, &paddings));
  EXPECT_EQ(ErrorLines(log, "no tflite resize item ratio list"), 1);
  // Positions are read before ratios and stay filled after the failure, so a caller must not use
  // these lists when the result is false. GetInputSizeParameters differs: it leaves its outputs
  // alone.
  EXPECT_EQ(positions, (std::vector<uint32_t>{1, 2}));
  json["tflite_resize_item_ratio_list"].append(6);
  ASSERT_TRUE(Load(json));
  ASSERT_TRUE(desc_.GetTfLiteResizeItemArgs(&positions, &ratios, &paddings));
  EXPECT_EQ(ratios, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(paddings, (std::vector<uint32_t>{7, 8}));
  // One entry of the wrong type makes the whole list fail, with the same message as a missing
  // list, even though the four before it are valid.
  json["stride_list"].append("x");
  ASSERT_TRUE(Load(json));
  log.Clear();
  EXPECT_FALSE(desc_.GetStrideList(&strides));
  EXPECT_EQ(ErrorLines(log, "no stride list"), 1);
}

TEST_F(RetinafaceModelDescriptorTest, OfferedGettersReportTheirOwnMissingKeys) {
  // The standard description has none of the keys asked for below, so one Load serves the whole
  // table.
  ASSERT_TRUE(Load(desc_json_));
  std::string text;
  uint32_t number = 0, other = 0;
  int32_t color = 0;
  bool flag = false;
  // Unlike the batch size, which reads as 1 when absent, these have no default and must fail. The
  // lambdas share their output variables, as the values are not looked at.
  const std::vector<std::pair<std::function<bool()>, std::string>> cases = {
      {[&] { return desc_.GetModelName(&text); }, "invalid desc, no model name"},
      {[&] { return desc_.GetImageInputName(&text); }, "invalid desc, no image input name"},
      {[&] { return desc_.GetLocOutputName(&text); }, "invalid desc, no loc output name"},
      {[&] { return desc_.GetConfOutputName(&text); }, "invalid desc, no conf output name"},
      {[&] { return desc_.GetInputSize(&number); }, "no image size"},
      {[&] { return desc_.GetDynamicBatch(&number, &other); }, "no min batch size"},
      {[&] { return desc_.GetCacheSize(&number); }, "no cache size"},
      {[&] { return desc_.GetColorType(&color); }, "no color type"},
      {[&] { return desc_.GetStrideNum(&number); }, "no stride num"},
      {[&] { return desc_.GetTfLiteResizeItemCount(&number); }, "no tflite resize item count"},
      {[&] { return desc_.GetPreferRawInput(&flag); }, "no prefer raw input"},
      {[&] { return desc_.GetModelVersion(&number); }, "no model version"},
  };
  for (const auto& [call, message] : cases) {
    LogCapture log;
    EXPECT_FALSE(call()) << message;
    EXPECT_EQ(ErrorLines(log, message), 1) << message;
  }
}

}  // namespace

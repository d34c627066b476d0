/*
 * Tests the attribute model description, which merges an engine JSON file and a general one,
 * together with the softmax helpers and the null check. The fixture keeps both JSON roots in
 * memory; a test edits them, then Initialize writes them to a temporary folder and loads them, and
 * the getters are compared with what was written. Edits made after that call have no effect until
 * the next one. Failures are checked through the return value, the captured log and, where it
 * matters, the last error code.
 */
#include "ondra/attribute_engine/face_attr_model_desc.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hv_utility/logging/last_error.h"
#include "ondra/attribute_engine/test/attr_model_folder.h"
#include "ondra/test/log_capture.h"

namespace {

using hv_utility::LastError;
using HVF::FaceAttrModelDesc;
using ondra_test::AttrModelFolder;
using ondra_test::LogCapture;

// The parse result is not looked at, so a typo in a test's JSON would show up as a puzzling getter
// failure rather than here.
Json::Value ParseAttrDesc(const std::string& text) {
  Json::Value value;
  Json::Reader().parse(text, value);
  return value;
}

// GoogleTest builds a new fixture for each test, but table tests share one folder_ and desc_
// across their cases and have to undo their own changes.
class FaceAttrModelDescTest : public ::testing::Test {
 protected:
  // CheckModelEntriesNamesTheFileWithoutTheModel also calls this directly to restore the "FE"
  // entries between cases, so it must work on a folder already in use. The last error is cleared
  // because it outlives the fixture.
  void SetUp() override {
    LastError::GetAndClear();
    // The second output name is deliberately a number; it has to come back as the text "5".
    folder_.ie_desc()["FE"] = ParseAttrDesc(R"({"input_name": "0", "output_name_list": ["3", 5]})");
    folder_.general_desc()["FE"] = ParseAttrDesc(R"({
      "face_size": [112, 96], "use_warp": true, "use_old_warp_method": true,
      "ref_anchors": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10.5], "output_size_list": [512, 2]})");
  }

  // Rewrites both files from memory first. Tests that damage a file on disk must therefore call
  // desc_.Initialize themselves, or the damage would be overwritten.
  bool Initialize(const std::string& model_name = "FE") {
    folder_.WriteDescriptions();
    return desc_.Initialize(folder_.ie_folder(), folder_.general_folder(), model_name);
  }

  AttrModelFolder folder_;
  FaceAttrModelDesc desc_;
};

TEST_F(FaceAttrModelDescTest, ReadsBothDescriptions) {
  ASSERT_TRUE(Initialize());
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(desc_.GetFaceSize(&width, &height));
  // The JSON lists height before width: [112, 96] is 96 wide and 112 high. Unequal sides make a
  // swap visible.
  EXPECT_EQ(width, 96u);
  EXPECT_EQ(height, 112u);

  bool flag = false;
  ASSERT_TRUE(desc_.GetUseWarp(&flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(desc_.GetUseOldWarpMethod(&flag));
  EXPECT_TRUE(flag);
  // Preset to the opposite of the expected value, so a getter that returns true without writing is
  // caught.
  flag = true;
  ASSERT_TRUE(desc_.GetUseWarpAndCrop(&flag));
  EXPECT_FALSE(flag);
  ASSERT_TRUE(desc_.GetPreferRGB(&flag));
  EXPECT_TRUE(flag) << "absent prefer_rgb reads as true";

  float anchors[FaceAttrModelDesc::kMaxAnchorCount] = {};
  uint32_t count = 0;
  ASSERT_TRUE(desc_.GetAnchors(anchors, &count));
  EXPECT_EQ(count, 10u);
  EXPECT_FLOAT_EQ(anchors[9], 10.5f);

  std::string text;
  ASSERT_TRUE(desc_.GetInputName(&text));
  EXPECT_EQ(text, "0");
  // The stale entry proves that the getter replaces the list instead of appending to it; the sizes
  // below are tested the same way.
  std::vector<std::string> names = {"stale"};
  ASSERT_TRUE(desc_.GetOutputNameList(&names));
  EXPECT_EQ(names, (std::vector<std::string>{"3", "5"}));
  std::vector<uint32_t> sizes = {99};
  ASSERT_TRUE(desc_.GetOutputSizeList(&sizes));
  EXPECT_EQ(sizes, (std::vector<uint32_t>{512, 2}));
  ASSERT_TRUE(desc_.GetModelName(&text));
  EXPECT_EQ(text, "FE");
  ASSERT_TRUE(desc_.GetModelFolder(&text));
  // The model's folder lies under the engine folder and ends with a slash, so file names can be
  // appended directly.
  EXPECT_EQ(text, folder_.ie_folder() + "FE/");
}

// Uses the SetUp entries, which leave out the keys asked for here.
TEST_F(FaceAttrModelDescTest, OptionalKeysHaveDefaults) {
  ASSERT_TRUE(Initialize());
  uint32_t value = 0;
  ASSERT_TRUE(desc_.GetBatchSize(&value));
  EXPECT_EQ(value, 1u);
  ASSERT_TRUE(desc_.GetInputChannelDim(&value));
  EXPECT_EQ(value, 3u);
  bool flag = true;
  // The getters share one signature, so a single loop over member pointers covers them. The flag
  // is set to true again on each pass because the previous getter left it false.
  for (auto getter :
       {&FaceAttrModelDesc::GetNeedInputNormalization, &FaceAttrModelDesc::GetNeedDebugMode,
        &FaceAttrModelDesc::GetSupportDsp, &FaceAttrModelDesc::GetUseWarpAndEclipseNormalize}) {
    flag = true;
    ASSERT_TRUE((desc_.*getter)(&flag));
    EXPECT_FALSE(flag);
  }
  float number = 0;
  ASSERT_TRUE(desc_.GetMtkNpOutputScale(&number));
  EXPECT_EQ(number, 1.0f);
  ASSERT_TRUE(desc_.GetMtkNpOutputZeroPoint(&number));
  EXPECT_EQ(number, 0.0f);
  uint32_t min_batch = 0, max_batch = 0;
  // The batch range is the exception among these keys: it has no default, so its absence is an
  // error.
  LogCapture log;
  EXPECT_FALSE(desc_.GetDynamicBatch(&min_batch, &max_batch));
  EXPECT_TRUE(log.Contains("no min batch size"));
}

TEST_F(FaceAttrModelDescTest, EngineKeysThatAreSet) {
  // Replaces the engine entry as a whole, while the general entry from SetUp stays. The scale is
  // written as the integer 2 to show that whole numbers are accepted for a float.
  folder_.ie_desc()["FE"] =
      ParseAttrDesc(R"({"input_name": "7", "output_name_list": [], "prefer_rgb":
      false, "batch_size": 4, "min_batch_size": 1, "max_batch_size": 8, "support_dsp": true,
      "input_channel_dim": 1, "mtknp_output_scale": 2, "mtknp_output_zero_point": 0.5})");
  ASSERT_TRUE(Initialize());
  bool flag = true;
  ASSERT_TRUE(desc_.GetPreferRGB(&flag));
  EXPECT_FALSE(flag);
  ASSERT_TRUE(desc_.GetSupportDsp(&flag));
  EXPECT_TRUE(flag);
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(desc_.GetBatchSize(&a));
  EXPECT_EQ(a, 4u);
  ASSERT_TRUE(desc_.GetDynamicBatch(&a, &b));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 8u);
  ASSERT_TRUE(desc_.GetInputChannelDim(&a));
  EXPECT_EQ(a, 1u);
  float number = 0;
  ASSERT_TRUE(desc_.GetMtkNpOutputScale(&number));
  EXPECT_EQ(number, 2.0f);
  ASSERT_TRUE(desc_.GetMtkNpOutputZeroPoint(&number));
  EXPECT_EQ(number, 0.5f);
  std::vector<std::string> names = {"stale"};
  ASSERT_TRUE(desc_.GetOutputNameList(&names));
  // An empty output list is valid and still clears what the vector held, unlike a list of the
  // wrong type.
  EXPECT_TRUE(names.empty());
}

// Keys present with a wrong type count as absent: required ones fail with their own message.
TEST_F(FaceAttrModelDescTest, WrongTypesTable) {
  using Getter = std::function<bool(const FaceAttrModelDesc&)>;
  // These wrappers bring getters with different output arguments to one shape, so that the table
  // can hold them. The values read are dropped, as only the refusal matters.
  const Getter use_warp = [](const FaceAttrModelDesc& d) {
    bool flag = false;
    return d.GetUseWarp(&flag);
  };
  const Getter face_size = [](const FaceAttrModelDesc& d) {
    uint32_t w = 0, h = 0;
    return d.GetFaceSize(&w, &h);
  };
  const Getter anchors = [](const FaceAttrModelDesc& d) {
    float values[FaceAttrModelDesc::kMaxAnchorCount];
    uint32_t count = 0;
    return d.GetAnchors(values, &count);
  };
  const Getter output_sizes = [](const FaceAttrModelDesc& d) {
    std::vector<uint32_t> sizes;
    return d.GetOutputSizeList(&sizes);
  };
  const Getter input_name = [](const FaceAttrModelDesc& d) {
    std::string text;
    return d.GetInputName(&text);
  };
  const Getter output_names = [](const FaceAttrModelDesc& d) {
    std::vector<std::string> names;
    return d.GetOutputNameList(&names);
  };
  struct Case {
    std::string general;  // the model's general member
    std::string ie;       // the model's engine member
    Getter getter;
    std::string message;
  };
  // Besides plain type errors the rows cover wrong counts and ranges: a face size with one number,
  // a negative side, and 11 anchors where 10 are accepted. input_name must be text, so 0 is
  // refused there, although the output list takes numbers; true is refused even in the list.
  const std::vector<Case> cases = {
      {R"({"use_warp": 1})", "{}", use_warp, "no use warp"},
      {R"({"face_size": "112,96"})", "{}", face_size, "no face size"},
      {R"({"face_size": [112]})", "{}", face_size, "no face size"},
      {R"({"face_size": [112, -96]})", "{}", face_size, "no face size"},
      {R"({"ref_anchors": [1,2,3,4,5,6,7,8,9,10,11]})", "{}", anchors, "invalid desc, no anchors"},
      {R"({"ref_anchors": [1, "2"]})", "{}", anchors, "invalid desc, no anchors"},
      {R"({"ref_anchors": 5})", "{}", anchors, "invalid desc, no anchors"},
      {R"({"output_size_list": 512})", "{}", output_sizes, "invalid desc, no output size list"},
      {R"({"output_size_list": [512, -1]})", "{}", output_sizes,
       "invalid desc, no output size list"},
      {"{}", R"({"input_name": 0})", input_name, "invalid desc, no input name"},
      {"{}", R"({"output_name_list": "3"})", output_names, "invalid desc, no output name list"},
      {"{}", R"({"output_name_list": ["3", true]})", output_names,
       "invalid desc, no output name list"},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same "M" entry in both roots, so nothing carries over from the case
    // before.
    folder_.general_desc()["M"] = ParseAttrDesc(c.general);
    folder_.ie_desc()["M"] = ParseAttrDesc(c.ie);
    // Loading succeeds in spite of the bad value: types are judged when a getter asks for the key.
    ASSERT_TRUE(Initialize("M")) << c.general << c.ie;
    LogCapture log;
    EXPECT_FALSE(c.getter(desc_)) << c.general << c.ie;
    // Exactly one error is expected, so a getter that logs the same failure twice would fail here
    // too.
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1) << c.general << c.ie;
  }
}

TEST_F(FaceAttrModelDescTest, OptionalBooleansOfTheWrongTypeReadAsDefaults) {
  // Text, a number and null each stand in for a boolean. None is converted: "true" reads as the
  // default false, and below "false" reads as the default true of prefer_rgb.
  folder_.general_desc()["M"] = ParseAttrDesc(R"({"use_warp_and_crop": "true",
      "use_warp_and_eclipse_normalize": 1, "use_old_warp_method": null, "ref_anchors": []})");
  folder_.ie_desc()["M"] = ParseAttrDesc(R"({"prefer_rgb": "false", "batch_size": -2})");
  ASSERT_TRUE(Initialize("M"));
  bool flag = true;
  ASSERT_TRUE(desc_.GetUseWarpAndCrop(&flag));
  EXPECT_FALSE(flag);
  flag = true;
  ASSERT_TRUE(desc_.GetUseWarpAndEclipseNormalize(&flag));
  EXPECT_FALSE(flag);
  flag = true;
  ASSERT_TRUE(desc_.GetUseOldWarpMethod(&flag));
  EXPECT_FALSE(flag);
  flag = false;
  ASSERT_TRUE(desc_.GetPreferRGB(&flag));
  EXPECT_TRUE(flag);
  uint32_t value = 0;
  ASSERT_TRUE(desc_.GetBatchSize(&value));
  // The batch size of -2 counts as absent and gives the default 1 instead of wrapping to a huge
  // unsigned value.
  EXPECT_EQ(value, 1u);
  float anchors[FaceAttrModelDesc::kMaxAnchorCount];
  uint32_t count = 99;
  // An empty anchor list is valid and yields a count of 0; the preset 99 shows that the count was
  // written.
  ASSERT_TRUE(desc_.GetAnchors(anchors, &count));
  EXPECT_EQ(count, 0u);
}

TEST_F(FaceAttrModelDescTest, MissingModelOrOddShapesFailLaterNotAtInitialize) {
  // Absent from both files; then present but an array, then the whole file an array.
  for (const std::string& member : {std::string(), std::string("[1, 2]")}) {
    // The first pass leaves "X" out of both files, the second stores an array where an object
    // belongs.
    if (!member.empty()) {
      folder_.general_desc()["X"] = ParseAttrDesc(member);
      folder_.ie_desc()["X"] = ParseAttrDesc(member);
    }
    ASSERT_TRUE(Initialize("X"));
    LogCapture log;
    bool flag = false;
    EXPECT_FALSE(desc_.GetUseWarp(&flag));
    std::string text;
    EXPECT_FALSE(desc_.GetInputName(&text));
    EXPECT_TRUE(log.Contains("no use warp"));
  }
  folder_.WriteText("common/FaceAttr.json", "[1, 2, 3]");
  // Called on desc_ directly, because the fixture's Initialize would write a proper general file
  // over the array. The engine file is still the one from the last pass.
  ASSERT_TRUE(desc_.Initialize(folder_.ie_folder(), folder_.general_folder(), "FE"));
  bool flag = false;
  EXPECT_FALSE(desc_.GetUseWarp(&flag));
}

// Initialize accepts files without the model; a user that needs the model asks whether both have
// it, and a file without it is then reported like a missing one.
TEST_F(FaceAttrModelDescTest, CheckModelEntriesNamesTheFileWithoutTheModel) {
  struct Case {
    const char* name;
    std::function<void(AttrModelFolder*)> spoil;
    std::string file;  // the file named; empty: the check passes
  };
  // The row where neither file has the model fixes the order of the check: the engine file is
  // named first. The last row shows that an entry which is no object, here 7, counts as missing.
  const std::vector<Case> cases = {
      {"both have it", [](AttrModelFolder*) {}, ""},
      {"engine file without it", [](AttrModelFolder* f) { f->ie_desc().removeMember("FE"); },
       "fa/FaceAttr.json"},
      {"general file without it", [](AttrModelFolder* f) { f->general_desc().removeMember("FE"); },
       "common/FaceAttr.json"},
      {"neither has it, the engine file is named",
       [](AttrModelFolder* f) {
         f->ie_desc().removeMember("FE");
         f->general_desc().removeMember("FE");
       },
       "fa/FaceAttr.json"},
      {"not an object", [](AttrModelFolder* f) { f->general_desc()["FE"] = 7; },
       "common/FaceAttr.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the entries that the previous case removed or replaced, and clears the last error
    // it may have left.
    SetUp();
    c.spoil(&folder_);
    ASSERT_TRUE(Initialize());
    LogCapture log;
    EXPECT_EQ(desc_.CheckModelEntries(), c.file.empty());
    if (c.file.empty()) {
      EXPECT_EQ(log.Count(""), 0);
      EXPECT_EQ(LastError::GetAndClear(), 0u);
    } else {
      EXPECT_EQ(log.Count("no entry for model FE in " + folder_.Path(c.file), hv_utility::LS_ERROR),
                1);
      // The same code that InitializeFailuresTable expects for a file that does not exist.
      EXPECT_EQ(LastError::GetAndClear(), 19u);
    }
  }
  // Before Initialize there is nothing to check and nothing missing.
  FaceAttrModelDesc fresh;
  LogCapture log;
  EXPECT_FALSE(fresh.CheckModelEntries());
  EXPECT_TRUE(log.Contains("non-inited"));
  // Asking too early is logged but must not set the last error, which would pass for a missing
  // file.
  EXPECT_EQ(LastError::GetAndClear(), 0u);
}

TEST_F(FaceAttrModelDescTest, InitializeFailuresTable) {
  struct Case {
    std::string name;
    std::string remove;  // file removed
    std::string garble;  // file overwritten with text that is no JSON
    std::string message;
    uint32_t last_error;
  };
  // The last column separates the two kinds of failure: a missing file sets the last error, a file
  // that does not parse leaves it at 0.
  const std::vector<Case> cases = {
      {"engine file missing", "fa/FaceAttr.json", "", "ie model desc doesn't exist, path = ", 19},
      {"engine file broken", "", "fa/FaceAttr.json", "failed to parse ie desc", 0},
      {"general file missing", "common/FaceAttr.json", "",
       "general model desc doesn't exist, path = ", 19},
      {"general file broken", "", "common/FaceAttr.json", "failed to parse general desc", 0},
  };
  for (const Case& c : cases) {
    // Restores both files after the previous case removed or garbled one of them.
    folder_.WriteDescriptions();
    if (!c.remove.empty()) folder_.Remove(c.remove);
    // The text breaks off after the key, so it cannot parse as a complete document.
    if (!c.garble.empty()) folder_.WriteText(c.garble, "{\"FE\": ");
    LastError::GetAndClear();
    LogCapture log;
    EXPECT_FALSE(desc_.Initialize(folder_.ie_folder(), folder_.general_folder(), "FE")) << c.name;
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1) << c.name;
    // The path is required in the log for a missing file only; for a broken one the message alone
    // is checked.
    if (!c.remove.empty()) {
      EXPECT_TRUE(log.Contains(folder_.Path(c.remove))) << c.name;
    }
    EXPECT_EQ(LastError::GetAndClear(), c.last_error) << c.name;
    // A failed Initialize leaves the description unusable.
    bool flag = false;
    // This optional getter returns true even for a null value, as the test of wrong types shows,
    // so false here points to the failed Initialize and not to the key.
    EXPECT_FALSE(desc_.GetUseOldWarpMethod(&flag)) << c.name;
  }
}

// Covers the state before Initialize and, at the end, the one after Finalize. The presets 7, true
// and "kept" show that a refused getter does not touch its output.
TEST_F(FaceAttrModelDescTest, GettersBeforeInitializeSayNonInited) {
  LogCapture log;
  uint32_t w = 7, h = 7;
  EXPECT_FALSE(desc_.GetFaceSize(&w, &h));
  EXPECT_EQ(w, 7u);
  bool flag = true;
  EXPECT_FALSE(desc_.GetUseWarpAndCrop(&flag));
  EXPECT_TRUE(flag) << "outputs are left alone";
  std::string text = "kept";
  EXPECT_FALSE(desc_.GetModelFolder(&text));
  EXPECT_EQ(text, "kept");
  // One message for each of the three refused calls above.
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 3);

  // These four answer their defaults without being initialised.
  EXPECT_TRUE(desc_.GetNeedDebugMode(&flag));
  EXPECT_FALSE(flag);
  uint32_t dim = 0;
  EXPECT_TRUE(desc_.GetInputChannelDim(&dim));
  EXPECT_EQ(dim, 3u);

  ASSERT_TRUE(Initialize());
  ASSERT_TRUE(desc_.Finalize());
  // "FE" does hold use_warp, so only Finalize can be the cause of this refusal.
  EXPECT_FALSE(desc_.GetUseWarp(&flag));
}

TEST(SoftmaxTest, SoftmaxInPlaceTable) {
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  // For {1, 2, 3} the maximum 3 is subtracted first: exp gives 0.1353, 0.3679 and 1, with the sum
  // 1.5032, hence 0.0900, 0.2447 and 0.6652. In {-1000, 0} the first term underflows to 0, which
  // is the wanted result. The empty row checks that a length of 0 is accepted.
  const std::vector<Case> cases = {
      {{0, 0}, {0.5f, 0.5f}},
      {{1, 2, 3}, {0.09003057f, 0.24472847f, 0.66524096f}},
      // Large values would overflow exp() without the shift by the maximum.
      {{1000, 1000}, {0.5f, 0.5f}},
      {{-1000, 0}, {0.0f, 1.0f}},
      {{}, {}},
  };
  // Taken by value because the softmax writes into its input and the table is const.
  for (Case c : cases) {
    HVF::SoftmaxInPlace(c.in.data(), static_cast<uint32_t>(c.in.size()));
    ASSERT_EQ(c.in.size(), c.out.size());
    for (size_t i = 0; i < c.in.size(); ++i) EXPECT_NEAR(c.in[i], c.out[i], 1e-6f) << i;
  }
}

TEST(SoftmaxTest, PairsSoftmaxPairsTheTwoHalves) {
  // The first four values form the pairs (0, 2) and (1, 3), each with equal members, so all become
  // 0.5. Pairing neighbours 0 and 1 would give about 0.27 and 0.73 instead. The last two values
  // make no full group and must stay as they are.
  std::vector<float> values = {0, 1, 0, 1, 42, 43};
  HVF::SoftmaxPairsInPlace(values.data(), 6);
  EXPECT_FLOAT_EQ(values[0], 0.5f);
  EXPECT_FLOAT_EQ(values[2], 0.5f);
  EXPECT_FLOAT_EQ(values[1], 0.5f);
  EXPECT_FLOAT_EQ(values[3], 0.5f);
  EXPECT_EQ(values[4], 42.0f);
  EXPECT_EQ(values[5], 43.0f);

  // Large values would overflow exp() without the shift.
  std::vector<float> large = {900, 1000, 901, 999};
  HVF::SoftmaxPairsInPlace(large.data(), 4);
  EXPECT_NEAR(large[0], 0.26894142f, 1e-6f);
  EXPECT_NEAR(large[2], 0.73105858f, 1e-6f);
  EXPECT_NEAR(large[1], 0.73105858f, 1e-6f);
  EXPECT_NEAR(large[3], 0.26894142f, 1e-6f);
}

TEST(SoftmaxTest, AllNonNull) {
  int a = 0, b = 0;
  EXPECT_TRUE(HVF::AllNonNull(2, &a, &b));
  EXPECT_FALSE(HVF::AllNonNull(2, &a, static_cast<int*>(nullptr)));
  // The first argument is the number of pointers that follow. With none to check the answer is
  // false, not the true one might expect of an empty set.
  EXPECT_FALSE(HVF::AllNonNull(0));
}

}  // namespace

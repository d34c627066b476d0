/*
 * Checks how the three model descriptors read their JSON files: the two YOLOX ones and the
 * CenterNet one. A test builds a complete description, often damages one key, writes it into a
 * temporary model folder and loads it with Initialize before calling a getter. Failures are judged
 * by the return value, by exactly one matching log line and, in several tests, by outputs that
 * keep their earlier value. LogCapture objects are created just before the calls they judge, so
 * earlier messages don't count.
 */
#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/object_detector/yolox_object/yolox_object_model_descriptor.h"
#include "ondra/person_detector/centernet/centernet_model_descriptor.h"
#include "ondra/person_detector/yolox/yolox_model_descriptor.h"
#include "ondra/test/log_capture.h"
#include "ondra/test/scripted_detector_engines.h"

namespace {

using ondra_test::PersonObjectModelFolder;
using ondra_test::LogCapture;

// Serves both YOLOX descriptors, so it holds the person model's name lists as well as the object
// model's "output_name". The three batch numbers 4, 1 and 8 differ, which exposes a getter that
// reads the wrong one.
Json::Value FullYoloXDescription() {
  Json::Value d(Json::objectValue);
  d["model_name"] = "ylx_s";
  d["batch_size"] = 4;
  d["min_batch_size"] = 1;
  d["max_batch_size"] = 8;
  d["threshold"] = 0.25;
  d["min_input_size"] = 320;
  d["max_input_size"] = 640;
  d["input_size_stride"] = 32;
  d["input_name"] = "in0";
  d["output_name"] = "out0";
  for (const char* name : {"c8", "c16", "c32"}) d["conf_name_list"].append(name);
  for (const char* name : {"r8", "r16", "r32"}) d["reg_name_list"].append(name);
  for (int stride : {8, 16, 32}) d["stride_list"].append(stride);
  return d;
}

// Height 512 and width 384 differ so that swapped getters would be noticed. "model_version",
// "batch_size" and "model_name" sit at the top level, everything else inside "ctdet";
// CenternetKeys relies on this split when it damages a key.
Json::Value FullCenternetDescription() {
  Json::Value d(Json::objectValue);
  d["model_version"] = 3;
  d["batch_size"] = 2;
  d["model_name"] = "ctdet_person";
  Json::Value& ctdet = d["ctdet"];
  ctdet["input"] = "data";
  ctdet["threshold"] = 0.4;
  ctdet["stride"] = 4;
  ctdet["kernel_size"] = 3;
  ctdet["image_height"] = 512;
  ctdet["image_width"] = 384;
  return d;
}

// One getter call of a descriptor that reads the folder's description.
struct GetterCase {
  const char* key;            // removed, or given a wrong type
  const char* message;        // logged when it is missing
  std::function<bool()> get;  // the getter that reads the key
};

// Gives each test its own model folder. The write helpers turn a JSON value into the file of one
// model, and the folder helpers return the path to pass to Initialize.
class ModelDescriptorsTest : public ::testing::Test {
 protected:
  void WritePerson(const Json::Value& d) { folder_.WriteYoloXPerson(d.toStyledString()); }
  void WriteObject(const Json::Value& d) { folder_.WriteYoloXObject(d.toStyledString()); }
  void WriteCenternet(const Json::Value& d) { folder_.WriteCenternet(d.toStyledString()); }
  std::string PersonFolder() const { return folder_.Path("pd/ylx"); }
  // The final slash is kept on purpose in the expected log text: a failed load must report the
  // folder just as it was passed.
  std::string ObjectFolder() const { return folder_.Path("od/ylxo/"); }
  std::string CenternetFolder() const { return folder_.Path("pd/ctn"); }

  PersonObjectModelFolder folder_;
};

TEST_F(ModelDescriptorsTest, YoloXPersonReadsEveryKey) {
  WritePerson(FullYoloXDescription());
  HVF::YoloXModelDescriptor d;
  ASSERT_TRUE(d.Initialize(PersonFolder()));
  std::string name;
  uint32_t a = 0, b = 0, c = 0;
  float threshold = 0;
  EXPECT_TRUE(d.GetModelName(&name));
  EXPECT_EQ(name, "ylx_s");
  EXPECT_TRUE(d.GetBatchSize(&a));
  EXPECT_EQ(a, 4u);
  // Reuses `a`, which still holds 4 from GetBatchSize, so the 1 below proves that the getter wrote
  // it.
  EXPECT_TRUE(d.GetDynamicBatch(&a, &b));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 8u);
  EXPECT_TRUE(d.GetThreshold(&threshold));
  EXPECT_EQ(threshold, 0.25f);
  EXPECT_TRUE(d.GetInputSizeParameters(&a, &b, &c));
  EXPECT_EQ(a, 320u);
  EXPECT_EQ(b, 640u);
  EXPECT_EQ(c, 32u);
  std::vector<std::string> conf, reg;
  EXPECT_TRUE(d.GetNetInOutName(&name, &conf, &reg));
  EXPECT_EQ(name, "in0");
  EXPECT_EQ(conf, (std::vector<std::string>{"c8", "c16", "c32"}));
  EXPECT_EQ(reg, (std::vector<std::string>{"r8", "r16", "r32"}));
  std::vector<uint32_t> strides;
  EXPECT_TRUE(d.GetStrideList(&strides));
  EXPECT_EQ(strides, (std::vector<uint32_t>{8, 16, 32}));
}

// Runs each key through five wrong values and one removal, and expects the getter to fail with the
// same message in each variant that is not skipped as valid.
TEST_F(ModelDescriptorsTest, YoloXPersonMissingOrMistypedKeys) {
  HVF::YoloXModelDescriptor d;
  std::string text;
  std::vector<std::string> conf, reg;
  std::vector<uint32_t> strides;
  // The 7s are markers: no description here contains a 7, so a changed value would show that a
  // failing getter wrote its output.
  uint32_t a = 7, b = 7, c = 7;
  float threshold = 7;
  // "conf_name_list" is tried through GetStrideList, which needs all three lists because it
  // compares their lengths.
  const std::vector<GetterCase> cases = {
      {"model_name", "invalid desc, no model name", [&] { return d.GetModelName(&text); }},
      {"min_batch_size", "no min batch size", [&] { return d.GetDynamicBatch(&a, &b); }},
      {"max_batch_size", "no max batch size", [&] { return d.GetDynamicBatch(&a, &b); }},
      {"threshold", "no ctdet object", [&] { return d.GetThreshold(&threshold); }},
      {"min_input_size", "no min size", [&] { return d.GetInputSizeParameters(&a, &b, &c); }},
      {"max_input_size", "no max size", [&] { return d.GetInputSizeParameters(&a, &b, &c); }},
      {"input_size_stride", "no input stride",
       [&] { return d.GetInputSizeParameters(&a, &b, &c); }},
      {"input_name", "invalid desc, no input name",
       [&] { return d.GetNetInOutName(&text, &conf, &reg); }},
      {"conf_name_list", "invalid desc, no conf name list",
       [&] { return d.GetStrideList(&strides); }},
      {"reg_name_list", "invalid desc, no reg name list",
       [&] { return d.GetNetInOutName(&text, &conf, &reg); }},
      {"stride_list", "invalid desc, no stride list", [&] { return d.GetStrideList(&strides); }},
  };
  // A wrong type counts as absent: a text for a number, a negative or fractional number, a
  // number for a text, a list holding a wrong element.
  const std::vector<Json::Value> wrong = {Json::Value(), Json::Value("8"), Json::Value(-1),
                                          Json::Value(2.5), Json::Value(true)};
  for (const GetterCase& gc : cases) {
    // The index one past the end of `wrong` stands for removing the key, so w runs from 0 to 5.
    for (size_t w = 0; w <= wrong.size(); ++w) {
      SCOPED_TRACE(std::string(gc.key) + " variant " + std::to_string(w));
      Json::Value desc = FullYoloXDescription();
      if (w == wrong.size()) {
        desc.removeMember(gc.key);
      } else if (desc[gc.key].isArray()) {
        // Appends a value only if it differs from the list's elements in being text or not. The
        // name lists thus get null, -1, 2.5 and true but not "8", while "stride_list" gets only
        // "8". The good elements stay in front, so the getter has to check the whole list and not
        // just its start.
        if (desc[gc.key][0].isString() == wrong[w].isString()) continue;
        desc[gc.key].append(wrong[w]);
      } else {
        const Json::Value& good = desc[gc.key];
        // Tells whether the value would be legal for this key, in which case the variant is
        // skipped. For a text key "8" is legal. For "threshold" -1 and 2.5 are, as JsonCpp's
        // isDouble also accepts integers. For the unsigned keys none of the five is; the isBool
        // test keeps true out even where isUInt would accept it.
        const bool valid = good.isString() ? wrong[w].isString()
                           : std::string(gc.key) == "threshold"
                               ? wrong[w].isDouble()
                               : wrong[w].isUInt() && !wrong[w].isBool();
        if (valid) continue;
        desc[gc.key] = wrong[w];
      }
      WritePerson(desc);
      // Loading must succeed even with a damaged key, since values are checked only by the
      // getters. The same descriptor is loaded again and again, so each round also needs the
      // previous description to be replaced.
      ASSERT_TRUE(d.Initialize(PersonFolder()));
      LogCapture log;
      EXPECT_FALSE(gc.get());
      // Exactly one line: a getter that reads several keys must stop at the first bad one and not
      // report twice.
      EXPECT_EQ(log.Count(gc.message, hv_utility::LS_ERROR), 1) << gc.message;
    }
  }
  // `a` is the first output of both GetDynamicBatch and GetInputSizeParameters. With
  // "max_batch_size" missing the minimum 1 is still readable, yet `a` must stay 7: outputs are
  // written only once all keys have been read.
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(threshold, 7.0f);
}

TEST_F(ModelDescriptorsTest, YoloXPersonListsOfDifferentLengthsAndDefaults) {
  Json::Value desc = FullYoloXDescription();
  // Cuts both name lists to two entries and leaves three strides. The lists are well-typed, so
  // only the comparison of their lengths can fail; the message gives the sizes in the order conf,
  // reg, stride.
  desc["conf_name_list"].resize(2);
  desc["reg_name_list"].resize(2);
  desc.removeMember("batch_size");
  WritePerson(desc);
  HVF::YoloXModelDescriptor d;
  ASSERT_TRUE(d.Initialize(PersonFolder()));
  std::vector<uint32_t> strides = {99};
  LogCapture log;
  EXPECT_FALSE(d.GetStrideList(&strides));
  EXPECT_EQ(log.Count("invalid conf / reg / stride list size  2, 2, 3", hv_utility::LS_ERROR), 1);
  // The three strides were readable, but the marker 99 must survive because the lengths disagree.
  EXPECT_EQ(strides, std::vector<uint32_t>{99});
  uint32_t batch = 0;
  EXPECT_TRUE(d.GetBatchSize(&batch));
  EXPECT_EQ(batch, 1u);
}

// Covers descriptors that hold no description: first before any Initialize, then after loads that
// fail for different reasons.
TEST_F(ModelDescriptorsTest, UnreadableDescriptionsAndGettersBeforeInitialize) {
  HVF::YoloXModelDescriptor person;
  HVF::YoloXObjectModelDescriptor object;
  HVF::CenternetModelDescriptor centernet;
  uint32_t value = 5;
  {
    LogCapture log;
    EXPECT_FALSE(person.GetBatchSize(&value));
    EXPECT_FALSE(object.GetBatchSize(&value));
    EXPECT_FALSE(centernet.GetBatchSize(&value));
    // One line from each of the three descriptors.
    EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 3);
    EXPECT_EQ(value, 5u);
  }
  // Missing, not JSON, nested past the parser's limit, not an object.
  const std::vector<std::string> texts = {"", "{\"batch_size\": ", std::string(5000, '['),
                                          "[1, 2]"};
  // For the deeply nested text JsonCpp's reader throws instead of returning false, so that round
  // also requires the loader to turn the exception into a plain failure.
  for (size_t t = 0; t < texts.size(); ++t) {
    SCOPED_TRACE(t);
    if (t == 0) {
      // Only the person file is deleted in round 0; the other two files are written with the
      // round's text.
      std::filesystem::remove(folder_.Path("pd/ylx/ylx.json"));
    } else {
      folder_.WriteYoloXPerson(texts[t]);
    }
    folder_.WriteYoloXObject(texts[t]);
    folder_.WriteCenternet(texts[t]);
    LogCapture log;
    EXPECT_FALSE(person.Initialize(PersonFolder()));
    EXPECT_FALSE(object.Initialize(ObjectFolder()));
    EXPECT_FALSE(centernet.Initialize(CenternetFolder()));
    // The three folders have different paths, so each count of 1 belongs to one descriptor.
    EXPECT_EQ(log.Count("failed in ParseJsonFile, path = " + PersonFolder()), 1);
    EXPECT_EQ(log.Count("failed in ParseJsonFile, path = " + ObjectFolder()), 1);
    EXPECT_EQ(log.Count("failed in ParseJsonFile, path = " + CenternetFolder()), 1);
    // A failed Initialize must leave the descriptor unusable, not half loaded.
    EXPECT_FALSE(person.GetBatchSize(&value));
  }
}

// The object model has a single output name where the person model has two lists. Its required
// keys are then removed one at a time.
TEST_F(ModelDescriptorsTest, YoloXObjectKeys) {
  Json::Value desc = FullYoloXDescription();
  WriteObject(desc);
  HVF::YoloXObjectModelDescriptor d;
  ASSERT_TRUE(d.Initialize(ObjectFolder()));
  std::string in, out;
  EXPECT_TRUE(d.GetNetInOutName(&in, &out));
  EXPECT_EQ(in, "in0");
  EXPECT_EQ(out, "out0");
  std::vector<uint32_t> strides;
  EXPECT_TRUE(d.GetStrideList(&strides));
  EXPECT_EQ(strides, (std::vector<uint32_t>{8, 16, 32}));

  const std::vector<std::pair<const char*, const char*>> missing = {
      {"output_name", "invalid desc, no output name"},
      {"threshold", "no ctdet object"},
      {"stride_list", "invalid desc, no stride list"}};
  for (const auto& m : missing) {
    Json::Value partial = desc;
    partial.removeMember(m.first);
    // Removed in each round as well, to show that a missing batch size gives 1 even when another
    // key is missing.
    partial.removeMember("batch_size");
    WriteObject(partial);
    ASSERT_TRUE(d.Initialize(ObjectFolder()));
    LogCapture log;
    float threshold = 0;
    // Picks the getter that reads the removed key; "output_name" is what remains for
    // GetNetInOutName.
    const bool ok = std::string(m.first) == "threshold"     ? d.GetThreshold(&threshold)
                    : std::string(m.first) == "stride_list" ? d.GetStrideList(&strides)
                                                            : d.GetNetInOutName(&in, &out);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.Count(m.second, hv_utility::LS_ERROR), 1) << m.second;
    uint32_t batch = 0;
    EXPECT_TRUE(d.GetBatchSize(&batch));
    EXPECT_EQ(batch, 1u);
  }
}

TEST_F(ModelDescriptorsTest, CenternetKeys) {
  WriteCenternet(FullCenternetDescription());
  HVF::CenternetModelDescriptor d;
  ASSERT_TRUE(d.Initialize(CenternetFolder()));
  uint32_t value = 0;
  std::string text;
  float threshold = 0;
  EXPECT_TRUE(d.GetModelVersion(&value));
  EXPECT_EQ(value, 3u);
  EXPECT_TRUE(d.GetBatchSize(&value));
  EXPECT_EQ(value, 2u);
  EXPECT_TRUE(d.GetModelName(&text));
  EXPECT_EQ(text, "ctdet_person");
  EXPECT_TRUE(d.GetInputName(&text));
  EXPECT_EQ(text, "data");
  EXPECT_TRUE(d.GetThreshold(&threshold));
  // 0.4 has no exact binary form, so exact equality holds only if the JSON double is rounded to
  // the nearest float, as the literal 0.4f is.
  EXPECT_EQ(threshold, 0.4f);
  EXPECT_TRUE(d.GetStride(&value));
  EXPECT_EQ(value, 4u);
  EXPECT_TRUE(d.GetKernelSize(&value));
  EXPECT_EQ(value, 3u);
  EXPECT_TRUE(d.GetInputImageHeight(&value));
  EXPECT_EQ(value, 512u);
  EXPECT_TRUE(d.GetInputImageWidth(&value));
  EXPECT_EQ(value, 384u);

  const std::vector<GetterCase> cases = {
      {"model_version", "no model version", [&] { return d.GetModelVersion(&value); }},
      {"model_name", "invalid desc, no model name", [&] { return d.GetModelName(&text); }},
      {"input", "no input name", [&] { return d.GetInputName(&text); }},
      {"threshold", "no threshold", [&] { return d.GetThreshold(&threshold); }},
      {"stride", "no stride", [&] { return d.GetStride(&value); }},
      {"kernel_size", "no stride", [&] { return d.GetKernelSize(&value); }},
      {"image_height", "no image_height", [&] { return d.GetInputImageHeight(&value); }},
      {"image_width", "no image_width", [&] { return d.GetInputImageWidth(&value); }},
      {"ctdet", "no ctdet object", [&] { return d.GetThreshold(&threshold); }},
      {"ctdet", "no ctdet object", [&] { return d.GetKernelSize(&value); }},
  };
  for (const GetterCase& gc : cases) {
    SCOPED_TRACE(gc.key);
    Json::Value desc = FullCenternetDescription();
    // Top-level keys, "ctdet" itself among them, are removed. The others live inside "ctdet" and
    // get a wrong type instead: "input" becomes the number 5, "stride" the text "5". Both kinds of
    // damage must give the message of a missing key.
    if (desc.isMember(gc.key)) {
      desc.removeMember(gc.key);
    } else {
      desc["ctdet"][gc.key] = desc["ctdet"][gc.key].isString() ? Json::Value(5) : Json::Value("5");
    }
    desc.removeMember("batch_size");
    WriteCenternet(desc);
    ASSERT_TRUE(d.Initialize(CenternetFolder()));
    LogCapture log;
    EXPECT_FALSE(gc.get());
    EXPECT_EQ(log.Count(gc.message, hv_utility::LS_ERROR), 1);
    // The batch size sits outside "ctdet", so it must be answered even in the rounds where that
    // object is gone.
    EXPECT_TRUE(d.GetBatchSize(&value));
    EXPECT_EQ(value, 1u);
  }
}

}  // namespace

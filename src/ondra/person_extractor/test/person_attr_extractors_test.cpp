/*
 * Runs the person and object attribute workers end to end on small constant-output networks
 * written to a model folder. The fixture writes the catalogue and the models, a test initialises a
 * worker and queues a frame with boxes, and AttrResults collects what the worker thread delivers.
 * Tests wait on AttrResults before they read its lists, since delivery happens on another thread.
 * Refusals are checked through the return value and the captured log lines.
 */
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ondra/common/model_desc_helper.h"
#include "ondra/face_attribute_extractor/test/attr_member_models.h"
#include "ondra/object_extractor/async_object_attr_extractor_imp.h"
#include "ondra/person_extractor/async_person_attr_extractor_imp.h"
#include "ondra/person_extractor/person_par_extractor.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::HVFObjectAttr;
using HVF::HVFPersonAttr;
using HVF::ObjectBox;
using HVF::PersonBox;
using ondra_test::AttrModelFolder;
using ondra_test::LogCapture;

// Every callback of the person and object attribute workers, in order.
class AttrResults : public HVF::PersonAttrExtractorCallback,
                    public HVF::ObjectAttrExtractorCallback {
 public:
  bool OnPersonAttrExtractionError() override { return AddError(); }
  bool OnPersonAttrExtractionFinish(const char* model_name, HVF::Frame* frame,
                                    const HVFPersonAttr* attrs, uint32_t count) override {
    // Runs on the worker's thread while the test thread may be inside WaitFor, so the lists change
    // only under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    names.push_back(model_name);
    frames.push_back(frame);
    // Copies the records, so that the test can read them after the callback has returned. A count
    // of 0 adds an empty list, which keeps persons in step with the person callbacks.
    persons.emplace_back(attrs, attrs + count);
    changed_.notify_all();
    return true;
  }
  bool OnObjectAttrExtractionError() override { return AddError(); }
  bool OnObjectAttrExtractionFinish(const char* model_name, HVF::Frame* frame,
                                    const HVFObjectAttr* attrs, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    names.push_back(model_name);
    frames.push_back(frame);
    objects.emplace_back(attrs, attrs + count);
    changed_.notify_all();
    return true;
  }
  // Waits until n callbacks have arrived and returns false if that takes longer than ms
  // milliseconds. Errors count as well, so a failing worker ends the wait at once instead of
  // running into the timeout.
  bool WaitFor(size_t n, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return frames.size() + errors >= n; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names;
  std::vector<HVF::Frame*> frames;
  std::vector<std::vector<HVFPersonAttr>> persons;
  std::vector<std::vector<HVFObjectAttr>> objects;
  size_t errors = 0;

 private:
  bool AddError() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors;
    changed_.notify_all();
    return true;
  }
};

// Takes a corner and a size, while PersonBox holds two corners: Person(10, 10, 40, 100) spans x 10
// to 50 and y 10 to 110.
PersonBox Person(float x, float y, float w, float h) { return {x, y, x + w, y + h, 0.9f, 0}; }

class PersonAttrExtractorsTest : public ::testing::Test {
 protected:
  // InitializeRefusals also calls this between its cases, so it has to restore everything a case
  // may change: the re-id model id and the three models.
  void SetUp() override {
    // Id 2 maps to a name of 300 characters, which is too long for the parameter's name field. The
    // raw string is split to insert it.
    folder_.WriteText("model.json", R"({"nn": {"face_attr": "fa"},
        "person_reid_model_list": {"1": "REID", "2": ")" +
                                        std::string(300, 'r') + R"("}})");
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    config_.reid_model = 1;
    frame_ = ondra_test::FrameHolding(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(90)));
    std::vector<float> par(40);
    // Entry i holds i + 1, so a value found in the wrong place shows where it came from.
    for (size_t i = 0; i < par.size(); ++i) par[i] = static_cast<float>(i + 1);
    // 3 and 4 have the norm 5, which gives exact expected values of 0.6 and 0.8.
    ondra_test::AddAttrModel(&folder_, "REID", ondra_test::ConstantOutputsModel({{3, 4}}), {1},
                             {2});
    ondra_test::AddAttrModel(&folder_, "PAR", ondra_test::ConstantOutputsModel({par}), {1}, {40});
    // Without this network entries 4 and 33 would hold 5 and 34 from "PAR"; -7 and 9 occur nowhere
    // in that output.
    ondra_test::AddAttrModel(&folder_, "PAR_ATT", ondra_test::ConstantOutputsModel({{-7, 9}}), {1},
                             {2});
  }

  HVF::HVFPersonAttrConfig config_{};
  AttrModelFolder folder_;
  std::unique_ptr<HVF::CpuFrame> frame_;
  AttrResults results_;
};

TEST_F(PersonAttrExtractorsTest, ReshapesPersonsToHalfTheirHeight) {
  // 200 / 40 is 5, above 2, so the width grows to 100 about the centre x = 120, giving 70 to 170;
  // y is unchanged.
  const PersonBox tall = HVF::PersonPARExtractor::ReshapeToHalfWidth(Person(100, 50, 40, 200));
  EXPECT_FLOAT_EQ(tall.x, 70);
  EXPECT_FLOAT_EQ(tall.xe, 170);
  EXPECT_FLOAT_EQ(tall.y, 50);
  EXPECT_FLOAT_EQ(tall.ye, 250);
  // 60 / 40 is 1.5, so the height grows to 80 about the centre y = 80, giving 40 to 120; x is
  // unchanged.
  const PersonBox wide = HVF::PersonPARExtractor::ReshapeToHalfWidth(Person(100, 50, 40, 60));
  EXPECT_FLOAT_EQ(wide.y, 40);
  EXPECT_FLOAT_EQ(wide.ye, 120);
  EXPECT_FLOAT_EQ(wide.x, 100);
  EXPECT_FLOAT_EQ(wide.xe, 140);
}

TEST_F(PersonAttrExtractorsTest, ReIdFeaturesAreUnitLengthAndLeaveTheAttributesZero) {
  HVF::AsyncPersonAttrExtractorImp worker;
  HVF::PersonAttrParameter parameter{};
  // Filled with non-zero bytes, so that a name written without its terminator would fail the
  // comparison below.
  std::memset(parameter.model_name, 'x', sizeof(parameter.model_name));
  ASSERT_TRUE(worker.Initialize(HVF::PERSON_ATTR_REID_FEATURE, &config_,
                                folder_.model_dir().c_str(), &results_, &parameter));
  EXPECT_STREQ(parameter.model_name, "REID");
  EXPECT_EQ(parameter.value, 2u);
  EXPECT_EQ(worker.GetBatchSize(), 1u);
  // Three persons against a batch size of 1: they do not fit in one batch, yet must arrive in a
  // single callback.
  const PersonBox boxes[] = {Person(10, 10, 40, 100), Person(200, 20, 50, 120),
                             Person(60, 30, 30, 90)};
  ASSERT_TRUE(worker.EnqueuePersons(frame_.get(), boxes, 3));
  // A frame without persons may come with a null box pointer and still gets its own callback, with
  // an empty list.
  ASSERT_TRUE(worker.EnqueuePersons(frame_.get(), nullptr, 0));
  ASSERT_TRUE(results_.WaitFor(2, 5000));
  ASSERT_EQ(results_.persons[0].size(), 3u);
  EXPECT_TRUE(results_.persons[1].empty());
  EXPECT_EQ(results_.names[0], "REID");
  for (const HVFPersonAttr& attr : results_.persons[0]) {
    EXPECT_EQ(attr.length, 2u);
    EXPECT_NEAR(attr.values[0], 0.6f, 1e-6);
    EXPECT_NEAR(attr.values[1], 0.8f, 1e-6);
    EXPECT_EQ(attr.values[2], 0.0f);
    for (float a : attr.attributes) EXPECT_EQ(a, 0.0f);
  }
  // A trigger size above the batch size of 1 is refused, while 0 is accepted.
  EXPECT_FALSE(worker.SetExecutionTriggerSize(2));
  EXPECT_TRUE(worker.SetExecutionTriggerSize(0));
  // A null pointer is accepted only with a count of 0.
  EXPECT_FALSE(worker.EnqueuePersons(frame_.get(), nullptr, 1));
}

TEST_F(PersonAttrExtractorsTest, AZeroFeatureStaysZero) {
  // Replaces the two-value "REID" model by one that gives four zeros. Dividing by a zero norm
  // would give NaN, which compares unequal to 0 in the checks below.
  ondra_test::AddZeroModel(&folder_, "REID", {4});
  HVF::AsyncPersonAttrExtractorImp worker;
  HVF::PersonAttrParameter parameter{};
  ASSERT_TRUE(worker.Initialize(1, &config_, folder_.model_dir().c_str(), &results_, &parameter));
  const PersonBox box = Person(10, 10, 40, 100);
  ASSERT_TRUE(worker.EnqueuePersons(frame_.get(), &box, 1));
  ASSERT_TRUE(results_.WaitFor(1, 5000));
  EXPECT_EQ(results_.persons[0][0].length, 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(results_.persons[0][0].values[k], 0.0f);
}

TEST_F(PersonAttrExtractorsTest, AttributeRecognitionFillsTheBlockAndLeavesTheFeatureZero) {
  HVF::AsyncPersonAttrExtractorImp worker;
  HVF::PersonAttrParameter parameter{};
  // A marker value: attribute recognition must leave this field as the caller set it.
  parameter.value = 77;
  ASSERT_TRUE(worker.Initialize(HVF::PERSON_ATTR_RECOGNITION, &config_, folder_.model_dir().c_str(),
                                &results_, &parameter));
  EXPECT_STREQ(parameter.model_name, "PAR");
  EXPECT_EQ(parameter.value, 77u);
  // The height-to-width ratios are 2.5 and 1.2, so one box is widened and the other heightened
  // before the networks run.
  const PersonBox boxes[] = {Person(10, 10, 40, 100), Person(200, 20, 50, 60)};
  ASSERT_TRUE(worker.EnqueuePersons(frame_.get(), boxes, 2));
  ASSERT_TRUE(results_.WaitFor(1, 5000));
  ASSERT_EQ(results_.persons[0].size(), 2u);
  EXPECT_EQ(results_.names[0], "PAR");
  for (const HVFPersonAttr& attr : results_.persons[0]) {
    EXPECT_EQ(attr.length, 0u);
    for (float v : attr.values) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(attr.attributes[0], 1.0f);
    EXPECT_EQ(attr.attributes[3], 4.0f);
    // Entries 4 and 33 come from "PAR_ATT", their neighbours from "PAR"; entry 40 is the first one
    // past the 40 outputs and stays zero.
    EXPECT_EQ(attr.attributes[4], -7.0f);
    EXPECT_EQ(attr.attributes[33], 9.0f);
    EXPECT_EQ(attr.attributes[39], 40.0f);
    EXPECT_EQ(attr.attributes[40], 0.0f);
  }
}

TEST_F(PersonAttrExtractorsTest, InitializeRefusals) {
  HVF::AsyncPersonAttrExtractorImp worker;
  HVF::PersonAttrParameter parameter{};
  const std::string dir = folder_.model_dir();
  struct Case {
    // Runs after SetUp and changes the one thing that makes this case fail.
    std::function<void()> prepare;
    int type;
    const char* line;
  };
  // The size cases sit just outside their limits: 2049 against 2048, 65 against 64 and 1 against
  // 2. Re-id model 9 is absent from the catalogue, and model 2 has the overlong name.
  const std::vector<Case> cases = {
      {[] {}, 3, "unsupported type = 3"},
      {[&] { config_.reid_model = 9; }, 1, "failed in extractor_->Initialize for 1"},
      {[&] { config_.reid_model = 2; }, 1, "model name of 300 bytes does not fit in 256"},
      {[&] { ondra_test::AddZeroModel(&folder_, "REID", {2049}); }, 1,
       "feature length 2049 of REID is outside 1 to 2048"},
      {[&] { ondra_test::AddZeroModel(&folder_, "PAR", {65}); }, 2,
       "output size 65 of PAR is outside 1 to 64"},
      {[&] { ondra_test::AddZeroModel(&folder_, "PAR_ATT", {1}); }, 2,
       "output size 1 of PAR_ATT is below 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Undoes the change of the previous case; otherwise a re-id model id of 2, for example, would
    // still be set in the next one.
    SetUp();
    c.prepare();
    // Created after the preparation, so that only lines from the worker calls below are counted.
    LogCapture log;
    EXPECT_FALSE(worker.Initialize(c.type, &config_, dir.c_str(), &results_, &parameter));
    EXPECT_EQ(log.Count(c.line, hv_utility::LS_ERROR), 1);
    EXPECT_EQ(log.Count("failed in CreateExtractor", hv_utility::LS_ERROR), 1);
    // After a refused Initialize the worker must not take frames, not even an empty one.
    EXPECT_FALSE(worker.EnqueuePersons(frame_.get(), nullptr, 0));
    EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);
  }
  EXPECT_FALSE(worker.Initialize(1, &config_, nullptr, &results_, &parameter));
  EXPECT_FALSE(worker.Initialize(1, nullptr, dir.c_str(), &results_, &parameter));
}

TEST_F(PersonAttrExtractorsTest, CarColourCopiesRawValuesFrameByFrame) {
  ondra_test::AddAttrModel(&folder_, "CC", ondra_test::ConstantOutputsModel({{0.25f, -3, 8}}), {1},
                           {3});
  HVF::HVFObjectAttrConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.threadCount = 1;
  HVF::AsyncObjectAttrExtractorImp worker;
  char name[HVF::kModelNameSize];
  std::memset(name, 'x', sizeof(name));
  {
    // Limited to this block, so that the previous log sink is back before the successful
    // Initialize.
    LogCapture log;
    EXPECT_FALSE(worker.Initialize(2, &config, folder_.model_dir().c_str(), &results_, name));
    EXPECT_EQ(log.Count("unsupported type = 2", hv_utility::LS_ERROR), 1);
    EXPECT_EQ(log.Count("failed in CreateExtractor", hv_utility::LS_ERROR), 1);
  }
  ASSERT_TRUE(worker.Initialize(HVF::OBJECT_ATTR_CAR_COLOR, &config, folder_.model_dir().c_str(),
                                &results_, name));
  EXPECT_STREQ(name, "CC");
  EXPECT_EQ(worker.GetBatchSize(), 1u);
  EXPECT_FALSE(worker.SetExecutionTriggerSize(2));
  // Frames of 0, 2 and 1 boxes: each gets its callback, in order, the first with count 0.
  const ObjectBox boxes[] = {{10, 10, 60, 40, 0.9f, 2}, {100, 100, 150, 160, 0.8f, 2}};
  // Three distinct frames let the pointer comparison below detect results delivered out of order
  // or for the wrong frame.
  auto second = ondra_test::FrameHolding(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(20)));
  auto third = ondra_test::FrameHolding(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(30)));
  ASSERT_TRUE(worker.EnqueueObjects(frame_.get(), nullptr, 0));
  ASSERT_TRUE(worker.EnqueueObjects(second.get(), boxes, 2));
  ASSERT_TRUE(worker.EnqueueObjects(third.get(), boxes, 1));
  ASSERT_TRUE(results_.WaitFor(3, 5000));
  EXPECT_EQ(results_.frames, (std::vector<HVF::Frame*>{frame_.get(), second.get(), third.get()}));
  EXPECT_TRUE(results_.objects[0].empty());
  ASSERT_EQ(results_.objects[1].size(), 2u);
  ASSERT_EQ(results_.objects[2].size(), 1u);
  // The three outputs are stored unchanged, negative value and value above 1 included, and the
  // other six of the nine entries are zero.
  const std::vector<float> expected = {0.25f, -3, 8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<float>(std::begin(results_.objects[1][1].values),
                               std::end(results_.objects[1][1].values)),
            expected);
  EXPECT_EQ(results_.names[2], "CC");

  // Ten outputs are one more than the record holds, so initialising the same worker again must
  // fail.
  ondra_test::AddZeroModel(&folder_, "CC", {10});
  LogCapture log;
  EXPECT_FALSE(worker.Initialize(1, &config, folder_.model_dir().c_str(), &results_, name));
  EXPECT_EQ(log.Count("output size 10 of CC is outside 1 to 9", hv_utility::LS_ERROR), 1);
}

}  // namespace

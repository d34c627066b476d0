/*
 * Runs the asynchronous person detector and the person tracker against scripted engines, so that
 * boxes, batch sizes and failures are chosen by the test and no real network is needed. The
 * fixture writes a model description and prepares frames; a test then initialises a worker, queues
 * frames and waits until the callbacks have stored what arrived. The recorder is shared between
 * the test and the code that calls back, so a mutex guards its contents. Tests wait on its running
 * total of results and errors before they look at single entries.
 */
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/person_detector/async_person_detector/async_person_detector_imp.h"
#include "ondra/person_detector/person_tracker/person_tracker_imp.h"
#include "ondra/test/log_capture.h"
#include "ondra/test/scripted_detector_engines.h"

namespace {

using HVF::PersonBox;
using ondra_test::LogCapture;

// What the callbacks of a person worker received, in order.
class PersonResults : public HVF::PersonDetectorCallback, public HVF::PersonTrackerCallback {
 public:
  // The frame pointer is kept only for identity checks, while boxes and ids are copied so that
  // they can be read after the callback has returned. null_arrays is needed because a copied empty
  // vector no longer shows whether the callback got null pointers.
  struct Result {
    HVF::Frame* frame;
    std::vector<PersonBox> boxes;
    std::vector<uint64_t> ids;
    bool null_arrays;
  };

  bool OnPersonDetectionFinish(HVF::Frame* frame, const PersonBox* boxes, uint32_t count) override {
    Add({frame, std::vector<PersonBox>(boxes, boxes + count), {}, false});
    return true;
  }
  bool OnPersonDetectionError() override { return AddError(); }
  bool OnPersonTrackerFrameFinished(HVF::Frame* frame, const PersonBox* boxes, uint64_t* ids,
                                    uint32_t count) override {
    // With null pointers and count 0 both ranges are empty, so the copies are well defined.
    Add({frame, std::vector<PersonBox>(boxes, boxes + count),
         std::vector<uint64_t>(ids, ids + count), boxes == nullptr && ids == nullptr});
    return true;
  }
  bool OnPersonTrackerError() override { return AddError(); }

  // Waits for a running total, not for new arrivals: after six results, a test asks for 7 to await
  // one more. Errors count too, so a failing worker ends the wait early. The return value is the
  // condition itself, so false means the time ran out, which some tests expect.
  bool WaitFor(size_t results, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return results_.size() + errors_ >= results; });
  }
  // Returns a copy taken under the lock, so a test can index it while further callbacks append to
  // the original.
  std::vector<Result> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  int errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  // Stores and notifies under the mutex that WaitFor uses for its check, so a result can't slip in
  // unnoticed between that check and the sleep.
  void Add(Result result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(result));
    changed_.notify_all();
  }
  bool AddError() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors_;
    changed_.notify_all();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result> results_;
  int errors_ = 0;
};

std::unique_ptr<HVF::CpuFrame> SmallFrame() {
  return ondra_test::FrameHolding(cv::Mat(512, 512, CV_8UC3, cv::Scalar::all(0)));
}

// The recorder and the frames are fixture members, so they outlive the workers, which are locals
// of the test bodies and may still hold pointers to both.
class PersonWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(1);
    Json::Value d;
    // The input size equals the 512 x 512 frames, so scripted boxes are expected back with their
    // coordinates unchanged. The scripted score 0.9 lies above the threshold 0.3.
    d["ctdet"]["threshold"] = 0.3;
    d["ctdet"]["image_width"] = 512;
    d["ctdet"]["image_height"] = 512;
    folder_.WriteCenternet(d.toStyledString());
    for (int i = 0; i < 8; ++i) frames_.push_back(SmallFrame());
  }

  HVF::HVFPersonDetectorConfig config_{};
  ondra_test::PersonObjectModelFolder folder_;
  std::vector<std::unique_ptr<HVF::CpuFrame>> frames_;
  PersonResults results_;
};

// No ScriptedEngines object exists here, so Initialize has to fail. Each case checks the chain of
// messages from the innermost failure outwards, and that a worker which failed to initialise
// refuses frames.
TEST_F(PersonWorkersTest, WithoutEnginesTheDetectorAndTrackerFailWithTheirTexts) {
  HVF::AsyncPersonDetectorImp detector;
  struct Case {
    int model;
    std::vector<const char*> lines;
  };
  // The texts differ in capitals between models 10 and 1, and the match depends on them. Model 5
  // is refused before an engine is tried, so its chain is shorter.
  const std::vector<Case> cases = {
      {10, {"unsupported config for 0", "failed in CreateIE", "failed in detector_->Initialize"}},
      {1, {"Unsupported IE for 0", "Failed in CreateIE", "failed in detector_->Initialize"}},
      {5, {"unsupported model = 5", "failed in CreateDetector"}}};
  config_.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    config_.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(c.model);
    // A new capture for each case keeps the counts at 1, although the same detector object is
    // initialised again and again.
    LogCapture log;
    EXPECT_FALSE(detector.Initialize(&config_, folder_.model_dir().c_str(), &results_));
    for (const char* line : c.lines) EXPECT_EQ(log.Count(line, hv_utility::LS_ERROR), 1) << line;
    EXPECT_FALSE(detector.EnqueueFrame(frames_[0].get()));
    EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);
  }
  {
    LogCapture log;
    EXPECT_FALSE(detector.Initialize(&config_, nullptr, &results_));
    EXPECT_FALSE(detector.Initialize(nullptr, folder_.model_dir().c_str(), &results_));
    EXPECT_FALSE(detector.Initialize(&config_, "/nonexistent/", &results_));
    // Of the three calls above, just one may log this text: the null arguments must be refused
    // without adding to the count.
    EXPECT_EQ(log.Count("failed in desc_helper_.Initialize", hv_utility::LS_ERROR), 1);
  }

  HVF::PersonTrackerImp tracker;
  HVF::HVFPersonTrackerConfig tracker_config{};
  tracker_config.detector = config_;
  tracker_config.detector.personDetectionModel = static_cast<HVF::HVF_PERSON_DETECTION_MODEL>(10);
  LogCapture log;
  EXPECT_FALSE(tracker.Initialize(&tracker_config, folder_.model_dir().c_str(), &results_));
  // The two texts differ only in "->" and ".": the first is the detector's own failure, the second
  // the tracker's report that its inner detector failed. Both must appear once.
  EXPECT_EQ(log.Count("failed in detector_->Initialize", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log.Count("failed in detector_.Initialize", hv_utility::LS_ERROR), 1);
  EXPECT_FALSE(tracker.EnqueueFrame(frames_[0].get(), 1, 0));
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);
}

TEST_F(PersonWorkersTest, DetectorDeliversEveryFrameInQueueOrder) {
  // Declared before the detector and therefore destroyed after it, so the script outlives the
  // worker that uses it.
  ondra_test::ScriptedEngines engines;
  engines.script->batch_size = 2;
  engines.script->person_boxes = {{10, 20, 110, 220, 0.9f, 0}};
  HVF::AsyncPersonDetectorImp detector;
  ASSERT_TRUE(detector.Initialize(&config_, folder_.model_dir().c_str(), &results_));
  // The refused null frame must leave no result behind, otherwise results[0] below would not
  // belong to frames_[0].
  EXPECT_FALSE(detector.EnqueueFrame(nullptr));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(detector.EnqueueFrame(frames_[i].get()));
  ASSERT_TRUE(results_.WaitFor(6, 5000));
  const auto results = results_.results();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(results[i].frame, frames_[i].get());
    ASSERT_EQ(results[i].boxes.size(), 1u);
    EXPECT_FLOAT_EQ(results[i].boxes[0].ye, 220);
  }
  // Only the upper bound is checked, because the grouping depends on how fast frames are queued:
  // six frames may run as 2, 2, 2 or as 1, 2, 2, 1.
  for (uint32_t count : engines.script->inference_counts) EXPECT_LE(count, 2u);

  // No boxes: still one callback, with count 0.
  engines.script->person_boxes.clear();
  // The first six frames have been reported by now, so the emptied script applies to this frame
  // alone. The wait asks for 7 because the total keeps counting from the start.
  ASSERT_TRUE(detector.EnqueueFrame(frames_[6].get()));
  ASSERT_TRUE(results_.WaitFor(7, 5000));
  EXPECT_TRUE(results_.results()[6].boxes.empty());
  EXPECT_TRUE(detector.Finalize());
}

// After a failed batch the worker still accepts frames but reports nothing more for them: the
// second frame brings neither a result nor another error.
TEST_F(PersonWorkersTest, AFailedBatchReportsOnceAndStallsTheWorker) {
  ondra_test::ScriptedEngines engines;
  engines.script->fail_inference = true;
  HVF::AsyncPersonDetectorImp detector;
  ASSERT_TRUE(detector.Initialize(&config_, folder_.model_dir().c_str(), &results_));
  LogCapture log;
  ASSERT_TRUE(detector.EnqueueFrame(frames_[0].get()));
  ASSERT_TRUE(results_.WaitFor(1, 5000));
  ASSERT_TRUE(detector.EnqueueFrame(frames_[1].get()));
  // Here the timeout is the expected outcome. The total stays at the single error, so the wait for
  // 2 returns false after 100 ms.
  EXPECT_FALSE(results_.WaitFor(2, 100));
  EXPECT_EQ(results_.errors(), 1);
  EXPECT_TRUE(results_.results().empty());
  EXPECT_EQ(log.Count("failed in detector_.Detect", hv_utility::LS_ERROR), 1);
}

// With batch size 0 queueing succeeds but inference never runs. Finalize must still return true,
// and it drops the three waiting frames without a callback.
TEST_F(PersonWorkersTest, BatchSizeZeroKeepsFramesQueuedUntilFinalize) {
  ondra_test::ScriptedEngines engines;
  engines.script->batch_size = 0;
  HVF::AsyncPersonDetectorImp detector;
  ASSERT_TRUE(detector.Initialize(&config_, folder_.model_dir().c_str(), &results_));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(detector.EnqueueFrame(frames_[i].get()));
  EXPECT_FALSE(results_.WaitFor(1, 100));
  EXPECT_TRUE(detector.Finalize());
  EXPECT_TRUE(results_.results().empty());
  EXPECT_TRUE(engines.script->inference_counts.empty());
}

TEST_F(PersonWorkersTest, TrackerFollowsEachCameraByItsLow32Bits) {
  ondra_test::ScriptedEngines engines;
  engines.script->person_boxes = {{100, 100, 200, 300, 0.9f, 3}};
  HVF::HVFPersonTrackerConfig tracker_config{};
  tracker_config.detector = config_;
  HVF::PersonTrackerImp tracker;
  ASSERT_TRUE(tracker.Initialize(&tracker_config, folder_.model_dir().c_str(), &results_));
  EXPECT_FALSE(tracker.EnqueueFrame(nullptr, 1, 0));

  // Camera 7, then 7 + 2^32 (the same camera key), then camera 8.
  const uint64_t cameras[] = {7, 7 + (uint64_t{1} << 32), 8};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(tracker.EnqueueFrame(frames_[i].get(), cameras[i], 0));
    // Waiting after each frame makes sure the track of camera 7 exists before its next frame is
    // queued, and ties results[i] to cameras[i].
    ASSERT_TRUE(results_.WaitFor(i + 1, 5000));
  }
  auto results = results_.results();
  ASSERT_EQ(results[0].ids.size(), 1u);
  ASSERT_EQ(results[1].ids.size(), 1u);
  ASSERT_EQ(results[2].ids.size(), 1u);
  EXPECT_EQ(results[0].ids[0], results[1].ids[0]);
  EXPECT_NE(results[2].ids[0], results[0].ids[0]);
  // The scripted box ends in 3, yet the tracked box must carry type 0. The tolerance of one pixel
  // leaves room for a tracker that doesn't return the detected coordinates exactly.
  EXPECT_EQ(results[1].boxes[0].type, 0);
  EXPECT_NEAR(results[1].boxes[0].x, 100, 1.0);
  EXPECT_NEAR(results[1].boxes[0].ye, 300, 1.0);

  // A frame without detections: count 0 and null arrays.
  engines.script->person_boxes.clear();
  ASSERT_TRUE(tracker.EnqueueFrame(frames_[3].get(), 7, 0));
  ASSERT_TRUE(results_.WaitFor(4, 5000));
  results = results_.results();
  EXPECT_TRUE(results[3].boxes.empty());
  EXPECT_TRUE(results[3].null_arrays);
  EXPECT_TRUE(tracker.Finalize());
}

}  // namespace

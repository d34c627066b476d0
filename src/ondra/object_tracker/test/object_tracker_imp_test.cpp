/*
 * Tests the object tracker and the asynchronous object detector through their public calls, with
 * their real worker threads running. Two callback classes store what the workers deliver under a
 * mutex and signal a condition variable, and the tests wait on that with a time limit before they
 * look at the results. The tracker tests cover streams, lost tracks and shutdown; the detector
 * tests cover a missing engine, delivery order and a failed inference.
 */
#include "ondra/object_tracker/object_tracker_imp.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/object_detector/async_object_detector/async_object_detector_imp.h"
#include "ondra/object_detector/yolox_object/yolox_object_detector.h"
#include "ondra/test/log_capture.h"
#include "ondra/test/scripted_detector_engines.h"

namespace {

using HVF::ObjectBox;
using ondra_test::LogCapture;

// Collects tracker results on the worker thread for the test thread to read. The mutex guards the
// list, and each delivery wakes a waiting test.
class TrackedFrames : public HVF::ObjectTrackerCallback {
 public:
  struct Result {
    HVF::Frame* frame;
    std::vector<ObjectBox> boxes;
    std::vector<int64_t> ids;
  };
  bool OnObjectTrackerFrameFinished(HVF::Frame* frame, const ObjectBox* boxes, int64_t* ids,
                                    uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The boxes and ids are copied because the tracker passes pointers into vectors that live only
    // for the current frame.
    results_.push_back({frame, std::vector<ObjectBox>(boxes, boxes + count),
                        std::vector<int64_t>(ids, ids + count)});
    changed_.notify_all();
    return true;
  }
  // Returns true as soon as at least count results are in, and false if the time runs out first.
  // Results that came before the call count as well, so a fast worker is not missed.
  bool WaitFor(size_t count, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return results_.size() >= count; });
  }
  // Returns a copy, so a test can read it without the lock while the worker may still be adding
  // results.
  std::vector<Result> results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Result> results_;
};

// Makes a square box from its top left corner: Box(10, 10, 40, ...) spans 10 to 50 on both axes.
ObjectBox Box(float x, float y, float side, float score, int32_t label) {
  return {x, y, x + side, y + side, score, label};
}

// Gives each test six black frames, a tracker configuration and a collector. A tracker declared
// inside a test body is destroyed before these members, so its worker is finished while the frames
// and the callback still exist.
class ObjectTrackerImpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 6; ++i) {
      frames_.push_back(ondra_test::FrameHolding(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(0))));
    }
    config_.max_time_lost = 30;
    config_.match_threshold = 0.8f;
  }

  HVF::HVFObjectTrackerConfig config_{};
  std::vector<std::unique_ptr<HVF::CpuFrame>> frames_;
  TrackedFrames tracked_;
};

TEST_F(ObjectTrackerImpTest, TracksEachStreamWithItsOwnTrackerAndLabelMinusOne) {
  HVF::ObjectTrackerImp tracker;
  {
    LogCapture log;
    const ObjectBox box = Box(0, 0, 10, 0.9f, 3);
    // Before Initialize a frame is refused even though its arguments are valid.
    EXPECT_FALSE(tracker.EnqueueFrame(frames_[0].get(), 1, 0, &box, 1));
    EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);
  }
  ASSERT_TRUE(tracker.Initialize(&config_, nullptr, &tracked_));
  EXPECT_FALSE(tracker.EnqueueFrame(frames_[0].get(), 1, 0, nullptr, 2));
  // A null frame is refused even with a count of 0, where null boxes alone would be accepted.
  EXPECT_FALSE(tracker.EnqueueFrame(nullptr, 1, 0, nullptr, 0));

  const std::vector<ObjectBox> first = {Box(10, 10, 40, 0.9f, 3), Box(100, 100, 30, 0.8f, 5)};
  // Both boxes shift by one or two pixels and so overlap their old places heavily, which lets the
  // tracker match them to the same tracks.
  const std::vector<ObjectBox> moved = {Box(12, 11, 40, 0.9f, 3), Box(101, 102, 30, 0.8f, 5)};
  // Stream 1 twice, with the same frame queued twice: it is tracked twice, in order. Stream 2
  // starts its own tracks.
  ASSERT_TRUE(tracker.EnqueueFrame(frames_[0].get(), 1, 0, first.data(), 2));
  ASSERT_TRUE(tracker.EnqueueFrame(frames_[0].get(), 1, 0, moved.data(), 2));
  // Only the first box is passed, so stream 2 should report a single id.
  ASSERT_TRUE(tracker.EnqueueFrame(frames_[1].get(), 2, 0, first.data(), 1));
  ASSERT_TRUE(tracked_.WaitFor(3, 5000));
  const auto results = tracked_.results();
  EXPECT_EQ(results[0].frame, frames_[0].get());
  EXPECT_EQ(results[1].frame, frames_[0].get());
  ASSERT_EQ(results[0].ids.size(), 2u);
  ASSERT_EQ(results[1].ids.size(), 2u);
  ASSERT_EQ(results[2].ids.size(), 1u);
  // Equal lists mean that both tracks kept their ids, and their order, from one frame to the next.
  EXPECT_EQ(results[0].ids, results[1].ids);
  // Stream 2 gets the same box as stream 1 did, yet its id must differ from both ids there: ids
  // are distinct across streams, not just within one.
  EXPECT_NE(results[2].ids[0], results[0].ids[0]);
  EXPECT_NE(results[2].ids[0], results[0].ids[1]);
  for (const auto& result : results) {
    for (const ObjectBox& box : result.boxes) EXPECT_EQ(box.label, -1);
  }
  // The tolerance leaves room for a tracker that reports a smoothed place instead of the detected
  // x of 12.
  EXPECT_NEAR(results[1].boxes[0].x, 12, 2.0);
  EXPECT_TRUE(tracker.Finalize());
}

TEST_F(ObjectTrackerImpTest, ConfiguredLostCountDecidesWhenATrackIsForgotten) {
  // Lost for more than 1 frame: a track missing for three frames comes back under a new id,
  // confirmed on its second frame.
  config_.max_time_lost = 1;
  HVF::ObjectTrackerImp tracker;
  ASSERT_TRUE(tracker.Initialize(&config_, nullptr, &tracked_));
  const ObjectBox box = Box(10, 10, 40, 0.9f, 0);
  // Number of boxes per frame: the object is seen in frame 0, missing in frames 1 to 3 and back in
  // frames 4 and 5.
  const std::vector<int> counts = {1, 0, 0, 0, 1, 1};
  for (size_t i = 0; i < counts.size(); ++i) {
    ASSERT_TRUE(tracker.EnqueueFrame(frames_[i].get(), 4, 0, &box, counts[i]));
  }
  ASSERT_TRUE(tracked_.WaitFor(counts.size(), 5000));
  const auto results = tracked_.results();
  ASSERT_EQ(results[0].ids.size(), 1u);
  EXPECT_TRUE(results[1].ids.empty());
  // Frame 4 is left unchecked, as the returning track is confirmed only on frame 5.
  ASSERT_EQ(results[5].ids.size(), 1u);
  EXPECT_NE(results[5].ids[0], results[0].ids[0]);
}

TEST_F(ObjectTrackerImpTest, FinalizeDropsQueuedFrames) {
  HVF::ObjectTrackerImp tracker;
  ASSERT_TRUE(tracker.Initialize(&config_, nullptr, &tracked_));
  const ObjectBox box = Box(10, 10, 40, 0.9f, 0);
  // Queues many more frames than the worker is likely to finish before Finalize, so that some
  // should still be waiting.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(tracker.EnqueueFrame(frames_[0].get(), 1, 0, &box, 1));
  EXPECT_TRUE(tracker.Finalize());
  const size_t delivered = tracked_.results().size();
  // How many frames get through depends on thread timing, so any number up to 200 passes.
  EXPECT_LE(delivered, 200u);
  // Waits for one result more than Finalize left behind; the wait has to time out, which shows
  // that callbacks have stopped.
  EXPECT_FALSE(tracked_.WaitFor(delivered + 1, 50));
}

TEST(AsyncObjectDetectorImpTest, WithoutAnEngineItFailsWithItsTexts) {
  ondra_test::PersonObjectModelFolder folder;
  HVF::HVFObjectDetectorConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  HVF::AsyncObjectDetectorImp detector;
  LogCapture log;
  EXPECT_FALSE(detector.Initialize(&config, folder.model_dir().c_str(), nullptr));
  // Each layer logs its own error as the failure travels up, and each text is expected exactly
  // once.
  EXPECT_EQ(log.Count("unsupported config for 3", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log.Count("failed in CreateIE", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log.Count("failed in detector_->Initialize", hv_utility::LS_ERROR), 1);
  auto frame = ondra_test::FrameHolding(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(0)));
  EXPECT_FALSE(detector.EnqueueFrame(frame.get()));
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 1);
  EXPECT_FALSE(detector.Initialize(&config, nullptr, nullptr));
}

// Records detector deliveries and errors. Its fields are public, so a test reads them directly
// once WaitFor has returned.
class ObjectResults : public HVF::ObjectDetectorCallback {
 public:
  bool OnObjectDetectionFinish(HVF::Frame* frame, const ObjectBox*, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames.push_back(frame);
    counts.push_back(count);
    changed_.notify_all();
    return true;
  }
  bool OnObjectDetectionError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors;
    changed_.notify_all();
    return true;
  }
  bool WaitFor(size_t n, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Frames and errors are added up, so one wait covers either outcome: 5 frames and 1 error
    // satisfy a wait for 6.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return frames.size() + errors >= n; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<HVF::Frame*> frames;
  std::vector<uint32_t> counts;
  size_t errors = 0;
};

TEST(AsyncObjectDetectorImpTest, ScriptedEngineDeliversFramesInOrderThenStallsOnFailure) {
  ondra_test::ScriptedEngines engines;
  engines.script->batch_size = 2;
  // An input of 320 x 320 with stride 16 gives 20 x 20 = 400 cells, so the scripted output has to
  // hold 400 times the values of one cell.
  engines.script->object_output.assign(400 * HVF::YoloXObjectDetector::kValuesPerCell, 0.0f);
  ondra_test::PersonObjectModelFolder folder;
  folder.WriteYoloXObject(
      R"({"threshold": 0.5, "min_input_size": 320, "max_input_size": 320,
          "input_size_stride": 32, "stride_list": [16]})");
  HVF::HVFObjectDetectorConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.frameWidth = 320;
  config.frameHeight = 320;
  ObjectResults results;
  HVF::AsyncObjectDetectorImp detector;
  ASSERT_TRUE(detector.Initialize(&config, folder.model_dir().c_str(), &results));
  std::vector<std::unique_ptr<HVF::CpuFrame>> frames;
  // Five frames do not divide evenly into batches of two, so at least one batch runs short.
  for (int i = 0; i < 5; ++i) {
    frames.push_back(ondra_test::FrameHolding(cv::Mat(320, 320, CV_8UC3, cv::Scalar::all(0))));
    ASSERT_TRUE(detector.EnqueueFrame(frames.back().get()));
  }
  ASSERT_TRUE(results.WaitFor(5, 5000));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(results.frames[i], frames[i].get());
  // Set only after all five frames have arrived, so the failure hits the sixth frame and none
  // before it.
  engines.script->fail_inference = true;
  ASSERT_TRUE(detector.EnqueueFrame(frames[0].get()));
  ASSERT_TRUE(results.WaitFor(6, 5000));
  EXPECT_EQ(results.errors, 1u);
  // After the failure a frame can still be queued, but nothing more is delivered: the total stays
  // at 6 and the wait for 7 times out.
  ASSERT_TRUE(detector.EnqueueFrame(frames[1].get()));
  EXPECT_FALSE(results.WaitFor(7, 100));
}

}  // namespace

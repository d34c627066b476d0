/*
 * Drives the asynchronous detector and searcher with a scripted box detector in place of a real
 * network, and checks how queued frames are grouped into cycles, reported, refused and dropped.
 * Where the grouping matters, a gate called from the script holds the worker inside a detection
 * while the test queues more frames, so the next cycles do not depend on thread timing. Recorders
 * collect the callbacks and let the test thread wait for them, and the script's call_counts shows
 * how many crops each detection call received.
 */
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/face_detector/async_face_detector/async_face_detector_imp.h"
#include "ondra/face_detector/async_face_detector/async_face_searcher.h"
#include "ondra/face_detector/test/face_pipeline_fixture.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"

namespace {

using HVF::AsyncFaceDetectorImp;
using HVF::AsyncFaceSearcher;
using HVF::CropRect;
using HVF::FaceBox;
using HVF::Frame;
using ondra_test::BoxScript;
using ondra_test::DetectionGate;
using ondra_test::DetectionRecorder;
using ondra_test::ErrorLines;
using ondra_test::LogCapture;
using ondra_test::PipelineBox;

// The returned vector owns the frames, while the workers queue raw pointers to them; a test must
// keep it until its frames are reported or dropped.
std::vector<std::unique_ptr<HVF::CpuFrame>> WorkerFrames(size_t count) {
  std::vector<std::unique_ptr<HVF::CpuFrame>> frames;
  for (size_t i = 0; i < count; ++i) {
    frames.push_back(ondra_test::FrameHolding(ondra_test::UniformPicture(64, 48, 30)));
  }
  return frames;
}

class AsyncFaceDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = ondra_test::DetectorConfig(ondra_test::kRetinafaceModelId, 64, 48, 0);
    config_.maxFaceSize = 1000;
    // The factory applies to later Initialize calls, so it has to be in place before Start.
    detector_.SetBoxDetectorFactory(ondra_test::ScriptedFactory(script_));
    // One face per frame, in the frame's centre.
    script_->faces = [](Frame*, const CropRect&) {
      return std::vector<FaceBox>{PipelineBox(16, 8, 48, 40, 0.9f)};
    };
  }

  // The batch size goes into the script first, because Initialize takes it over from the detector
  // it sets up; setting it afterwards would leave the worker on the old value.
  bool Start(uint32_t batch) {
    script_->batch_size = batch;
    return detector_.Initialize(&config_, folder_.model_dir().c_str(), &recorder_);
  }

  ondra_test::PipelineModelFolder folder_;
  HVF::HVFDetectorConfig config_{};
  std::shared_ptr<BoxScript> script_ = std::make_shared<BoxScript>();
  DetectionRecorder recorder_;
  // Declared last and so destroyed first: its destructor stops the worker while the recorder and
  // the script still exist.
  AsyncFaceDetectorImp detector_;
};

TEST_F(AsyncFaceDetectorTest, RefusesWorkBeforeInitializeAndTriggersAboveTheBatch) {
  LogCapture log;
  auto frames = WorkerFrames(1);
  EXPECT_FALSE(detector_.EnqueueFrame(frames[0].get()));
  EXPECT_FALSE(detector_.SetExecutionTriggerSize(1));
  EXPECT_EQ(ErrorLines(log, "non-inited"), 2);
  EXPECT_EQ(detector_.GetBatchSize(), 1u);
  // The null callback is refused before the model folder is looked at, so just the call with the
  // bad path logs the desc_helper_ line counted below.
  EXPECT_FALSE(detector_.Initialize(&config_, folder_.model_dir().c_str(), nullptr));
  EXPECT_FALSE(detector_.Initialize(&config_, "/nonexistent/", &recorder_));
  EXPECT_EQ(ErrorLines(log, "failed in desc_helper_.Initialize"), 1);

  ASSERT_TRUE(Start(1));
  EXPECT_FALSE(detector_.SetExecutionTriggerSize(2));
  EXPECT_EQ(ErrorLines(log, "invalid trigger_size = 2 for batch_size = 1"), 1);
  EXPECT_TRUE(detector_.SetExecutionTriggerSize(1));
  // A trigger of 0 is valid, as the check refuses only sizes above the batch size.
  EXPECT_TRUE(detector_.SetExecutionTriggerSize(0));
  EXPECT_FALSE(detector_.EnqueueFrame(nullptr));
}

TEST_F(AsyncFaceDetectorTest, TakesAtMostABatchPerCycleAndReportsInQueueOrder) {
  ASSERT_TRUE(Start(4));
  EXPECT_EQ(detector_.GetBatchSize(), 4u);
  // Hold the worker in its first cycle while the rest is queued.
  auto gate = std::make_shared<DetectionGate>();
  // Set before the first frame is queued, so that no detection is running while on_call changes.
  script_->on_call = [gate] { gate->Enter(); };
  auto frames = WorkerFrames(10);
  // Start(4) leaves the trigger at 4, with which frame 0 would sit out the idle wait. At 1 it
  // starts a cycle by itself.
  ASSERT_TRUE(detector_.SetExecutionTriggerSize(1));
  ASSERT_TRUE(detector_.EnqueueFrame(frames[0].get()));
  ASSERT_TRUE(gate->WaitEntered(1));
  for (size_t i = 1; i < frames.size(); ++i) ASSERT_TRUE(detector_.EnqueueFrame(frames[i].get()));
  gate->Open();
  ASSERT_TRUE(recorder_.WaitForResults(frames.size()));
  const auto results = recorder_.results();
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(results[i].frame, frames[i].get()) << i;
    ASSERT_EQ(results[i].boxes.size(), 1u);
    EXPECT_EQ(results[i].boxes[0].xe, 48.0f);
    // The centre of the scripted box is (16 + 48) / 2 = 32.
    EXPECT_NEAR(results[i].boxes[0].landmarks.eyeLeft.x, 32.0f, 1.0f);
  }
  std::lock_guard<std::mutex> lock(script_->mutex);
  // Frame 0 went alone. The nine frames queued behind the gate then split into 4, 4 and 1, and the
  // last one needs no wait because the trigger is 1.
  EXPECT_EQ(script_->call_counts, (std::vector<uint32_t>{1, 4, 4, 1}));
}

TEST_F(AsyncFaceDetectorTest, FewerFramesThanTheTriggerWaitOutTheIdleWait) {
  ASSERT_TRUE(Start(4));
  ASSERT_TRUE(detector_.SetExecutionTriggerSize(3));
  auto gate = std::make_shared<DetectionGate>();
  script_->on_call = [gate] { gate->Enter(); };
  auto frames = WorkerFrames(3);
  ASSERT_TRUE(detector_.EnqueueFrame(frames[0].get()));
  // Frame 0 is taken at the end of an idle wait at the latest; two more stay below the trigger.
  ASSERT_TRUE(gate->WaitEntered(1));
  ASSERT_TRUE(detector_.EnqueueFrame(frames[1].get()));
  ASSERT_TRUE(detector_.EnqueueFrame(frames[2].get()));
  // Both frames are queued before the gate opens, so the next cycle finds them together.
  gate->Open();
  ASSERT_TRUE(recorder_.WaitForResults(3));
  const auto results = recorder_.results();
  // After frame 0's cycle the worker waits the full 100 ms, then takes both frames together.
  EXPECT_GE(results[1].at - results[0].at, std::chrono::milliseconds(90));
  std::lock_guard<std::mutex> lock(script_->mutex);
  EXPECT_EQ(script_->call_counts, (std::vector<uint32_t>{1, 2}));
}

TEST_F(AsyncFaceDetectorTest, AFrameWithoutFacesIsReportedWithCountZero) {
  script_->faces = [](Frame*, const CropRect&) { return std::vector<FaceBox>{}; };
  ASSERT_TRUE(Start(1));
  auto frames = WorkerFrames(1);
  ASSERT_TRUE(detector_.EnqueueFrame(frames[0].get()));
  // Were a frame without faces skipped, this wait would fail, so it checks the delivery as well as
  // the empty list below.
  ASSERT_TRUE(recorder_.WaitForResults(1));
  EXPECT_TRUE(recorder_.results()[0].boxes.empty());
}

TEST_F(AsyncFaceDetectorTest, AFaceOutsideTheFrameIsDroppedAndTheWorkerGoesOn) {
  auto frames = WorkerFrames(2);
  Frame* const padded = frames[0].get();
  // The first frame's detection also reports a face beyond its right edge, as a network input
  // padded past the frame may.
  script_->faces = [padded](Frame* frame, const CropRect&) {
    std::vector<FaceBox> faces{PipelineBox(16, 8, 48, 40, 0.9f)};
    // The frame is 64 wide, so a box from x = 64 to 96 begins right at its edge. Its score is
    // higher than that of the other face, which shows that it is dropped for its position and not
    // for a low score.
    if (frame == padded) faces.push_back(PipelineBox(64, 8, 96, 40, 0.95f));
    return faces;
  };
  // A batch of 1 gives each frame its own cycle, so the second result proves that the worker
  // survived the first.
  ASSERT_TRUE(Start(1));
  for (auto& frame : frames) ASSERT_TRUE(detector_.EnqueueFrame(frame.get()));
  ASSERT_TRUE(recorder_.WaitForResults(2));
  const auto results = recorder_.results();
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(results[i].frame, frames[i].get()) << i;
    ASSERT_EQ(results[i].boxes.size(), 1u) << i;
    EXPECT_EQ(results[i].boxes[0].x, 16.0f) << i;
  }
  EXPECT_EQ(recorder_.errors(), 0);
}

TEST_F(AsyncFaceDetectorTest, ReachingTheTriggerSizeStartsTheCycleAtOnce) {
  // The worker would otherwise wait up to 100 ms per cycle; a trigger of 0 never waits, and a
  // full trigger wakes it. Both must deliver well inside the generous limit.
  ASSERT_TRUE(Start(4));
  ASSERT_TRUE(detector_.SetExecutionTriggerSize(3));
  auto frames = WorkerFrames(3);
  for (auto& frame : frames) ASSERT_TRUE(detector_.EnqueueFrame(frame.get()));
  // Just the number of results is checked, because an idle wait that ends between two EnqueueFrame
  // calls may spread the frames over several cycles.
  ASSERT_TRUE(recorder_.WaitForResults(3));
  ASSERT_TRUE(detector_.SetExecutionTriggerSize(0));
  auto more = WorkerFrames(2);
  for (auto& frame : more) ASSERT_TRUE(detector_.EnqueueFrame(frame.get()));
  // The recorder keeps earlier results, so this waits for 3 + 2 = 5 in all.
  ASSERT_TRUE(recorder_.WaitForResults(5));
}

TEST_F(AsyncFaceDetectorTest, AFailedCycleReportsOneErrorAndEndsTheWorker) {
  ASSERT_TRUE(Start(1));
  LogCapture log;
  // A frame that was never given a picture makes the detection fail.
  auto empty = std::make_unique<HVF::CpuFrame>();
  auto frames = WorkerFrames(1);
  ASSERT_TRUE(detector_.EnqueueFrame(empty.get()));
  ASSERT_TRUE(recorder_.WaitForError());
  // The failed cycle ends the worker but leaves initialized_ set, so the frame is still accepted;
  // it then stays in the queue and is never detected.
  EXPECT_TRUE(detector_.EnqueueFrame(frames[0].get()));
  // Longer than the 100 ms idle wait, so a worker that was still running would have taken the
  // frame by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(recorder_.results().empty());
  EXPECT_EQ(recorder_.errors(), 1);
  EXPECT_EQ(ErrorLines(log, "failed in face_box_detector_->DetectFaceBox"), 1);
}

TEST_F(AsyncFaceDetectorTest, FinalizeEndsTheCycleInProgressAndDropsTheQueue) {
  ASSERT_TRUE(Start(1));
  auto gate = std::make_shared<DetectionGate>();
  script_->on_call = [gate] { gate->Enter(); };
  auto frames = WorkerFrames(3);
  for (auto& frame : frames) ASSERT_TRUE(detector_.EnqueueFrame(frame.get()));
  ASSERT_TRUE(gate->WaitEntered(1));
  // Finalize blocks until the cycle in progress ends, and that cycle is held by the gate, so
  // another thread has to open it. The 50 ms give Finalize time to begin first; if the gate opened
  // earlier, the worker could go on to frame 1.
  std::thread opener([gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate->Open();
  });
  EXPECT_TRUE(detector_.Finalize());
  opener.join();
  // With a batch of 1 the held cycle had taken frame 0 alone, and its result is still delivered.
  // Frames 1 and 2 were queued and are dropped.
  ASSERT_EQ(recorder_.results().size(), 1u);
  EXPECT_EQ(recorder_.results()[0].frame, frames[0].get());
  EXPECT_EQ(detector_.GetBatchSize(), 1u);
  LogCapture log;
  EXPECT_FALSE(detector_.EnqueueFrame(frames[0].get()));
  EXPECT_EQ(ErrorLines(log, "non-inited"), 1);

  // A second Initialize starts from a clean state.
  script_->on_call = [] {};
  ASSERT_TRUE(Start(2));
  // Initializing again without a Finalize between must work too, since Initialize finalizes first.
  ASSERT_TRUE(Start(2));
  ASSERT_TRUE(detector_.EnqueueFrame(frames[1].get()));
  // The first of the two results is frame 0's from before Finalize. Frame 1 is below the trigger
  // of 2 here, so it is taken after an idle wait.
  ASSERT_TRUE(recorder_.WaitForResults(2));
  EXPECT_EQ(recorder_.results()[1].frame, frames[1].get());
}

// Records what the searcher reports.
class SearchRecorder : public HVF::FaceSearcherCallback {
 public:
  // One OnSearchFinish call. It holds copies, because the searcher reuses its arrays in the next
  // cycle; boxes[i] belongs to frames[i].
  struct Cycle {
    std::vector<Frame*> frames;
    std::vector<std::vector<FaceBox>> boxes;
  };
  bool OnSearchFinish(Frame** frames, const std::vector<FaceBox>* boxes, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    cycles_.push_back({std::vector<Frame*>(frames, frames + count),
                       std::vector<std::vector<FaceBox>>(boxes, boxes + count)});
    changed_.notify_all();
    return true;
  }
  bool OnSearchError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors_;
    changed_.notify_all();
    return true;
  }
  // Counts the cycles since the recorder was made, so those that ended before this call count too.
  bool WaitForCycles(size_t count) {
    return ondra_test::WaitFor(mutex_, changed_, [&] { return cycles_.size() >= count; });
  }
  bool WaitForError() {
    return ondra_test::WaitFor(mutex_, changed_, [&] { return errors_ > 0; });
  }
  std::vector<Cycle> cycles() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cycles_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Cycle> cycles_;
  int errors_ = 0;
};

class AsyncFaceSearcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = ondra_test::DetectorConfig(ondra_test::kRetinafaceModelId, 96, 96, 0);
    config_.maxFaceSize = 1000;
    searcher_.SetBoxDetectorFactory(ondra_test::ScriptedFactory(script_));
    // Puts one face in the middle half of the crop it is asked about. For a crop at x = 10 with
    // width 80, q is 20 and the face runs from 30 to 70. The width sets the vertical offsets as
    // well.
    script_->faces = [](Frame*, const CropRect& rect) {
      const float q = static_cast<float>(rect.w) / 4.0f;
      return std::vector<FaceBox>{
          PipelineBox(rect.x + q, rect.y + q, rect.x + 3 * q, rect.y + 3 * q, 0.9f)};
    };
  }
  bool Start(uint32_t batch) {
    script_->batch_size = batch;
    return searcher_.Initialize(&config_, folder_.model_dir().c_str(), &recorder_);
  }
  // Boxes of 8 x 8 pixels in a row with gaps of 2, so that none overlap: for a count of 3 they
  // start at x = 0, 10 and 20.
  std::vector<FaceBox> Boxes(size_t count) {
    std::vector<FaceBox> boxes;
    for (size_t i = 0; i < count; ++i) {
      boxes.push_back(PipelineBox(10.0f * i, 10, 10.0f * i + 8, 18, 1));
    }
    return boxes;
  }

  ondra_test::PipelineModelFolder folder_;
  HVF::HVFDetectorConfig config_{};
  std::shared_ptr<BoxScript> script_ = std::make_shared<BoxScript>();
  SearchRecorder recorder_;
  // Last member, so that its worker is stopped before the recorder and the script are destroyed.
  AsyncFaceSearcher searcher_;
};

TEST_F(AsyncFaceSearcherTest, CountsCropsNotFramesAndTakesWholeFrames) {
  LogCapture log;
  auto frames = WorkerFrames(4);
  std::vector<FaceBox> boxes = Boxes(1);
  EXPECT_FALSE(searcher_.EnqueueFrame(frames[0].get(), &boxes));
  EXPECT_EQ(ErrorLines(log, "non-inited"), 1);
  ASSERT_TRUE(Start(2));
  EXPECT_EQ(searcher_.GetBatchSize(), 2u);
  auto gate = std::make_shared<DetectionGate>();
  script_->on_call = [gate] { gate->Enter(); };

  // Hold the worker in a cycle on frame 0 while the others queue up.
  ASSERT_TRUE(searcher_.EnqueueFrame(frames[0].get(), &boxes));
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(gate->WaitEntered(1));
  std::vector<FaceBox> three = Boxes(3), one = Boxes(1), other = Boxes(1);
  ASSERT_TRUE(searcher_.EnqueueFrame(frames[1].get(), &three));
  ASSERT_TRUE(searcher_.EnqueueFrame(frames[2].get(), &one));
  ASSERT_TRUE(searcher_.EnqueueFrame(frames[3].get(), &other));
  gate->Open();
  ASSERT_TRUE(recorder_.WaitForCycles(3));
  const auto cycles = recorder_.cycles();
  // Frame 1 alone holds 3 crops, above the batch of 2; frames 2 and 3 share the next cycle.
  EXPECT_EQ(cycles[1].frames, (std::vector<Frame*>{frames[1].get()}));
  EXPECT_EQ(cycles[1].boxes[0].size(), 3u);
  EXPECT_EQ(cycles[2].frames, (std::vector<Frame*>{frames[2].get(), frames[3].get()}));
  std::lock_guard<std::mutex> lock(script_->mutex);
  // The numbers are crops, not frames: frame 1 goes to the detector in one call of 3 although the
  // batch size is 2, since a frame is not split. Frames 2 and 3 then add up to 1 + 1 = 2.
  EXPECT_EQ(script_->call_counts, (std::vector<uint32_t>{1, 3, 2}));
}

TEST_F(AsyncFaceSearcherTest, AFrameWithoutBoxesWaitsForOneWithBoxes) {
  ASSERT_TRUE(Start(4));
  auto frames = WorkerFrames(2);
  std::vector<FaceBox> none;
  ASSERT_TRUE(searcher_.EnqueueFrame(frames[0].get(), &none));
  // The searcher's worker looks at its queue every millisecond, so 30 ms cover many looks, none of
  // which may start a cycle.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(recorder_.cycles().empty());
  std::vector<FaceBox> boxes = Boxes(1);
  ASSERT_TRUE(searcher_.EnqueueFrame(frames[1].get(), &boxes));
  ASSERT_TRUE(recorder_.WaitForCycles(1));
  const auto cycle = recorder_.cycles()[0];
  // The frame without boxes keeps its place ahead of the other and gets an empty result, so the
  // indexes still match the frames.
  ASSERT_EQ(cycle.frames.size(), 2u);
  EXPECT_TRUE(cycle.boxes[0].empty());
  EXPECT_EQ(cycle.boxes[1].size(), 1u);
}

TEST_F(AsyncFaceSearcherTest, AFailedSearchReportsOneErrorAndFinalizeDropsTheQueue) {
  ASSERT_TRUE(Start(1));
  LogCapture log;
  auto empty = std::make_unique<HVF::CpuFrame>();
  std::vector<FaceBox> boxes = Boxes(1);
  ASSERT_TRUE(searcher_.EnqueueFrame(empty.get(), &boxes));
  ASSERT_TRUE(recorder_.WaitForError());
  EXPECT_EQ(ErrorLines(log, "failed in detector_->TrackFace"), 1);
  auto frames = WorkerFrames(1);
  boxes = Boxes(2);
  // As with the detector, the failed cycle ended the worker but not the initialized state. The
  // frame is accepted, stays queued, and Finalize drops it without a report.
  EXPECT_TRUE(searcher_.EnqueueFrame(frames[0].get(), &boxes));
  EXPECT_TRUE(searcher_.Finalize());
  EXPECT_TRUE(recorder_.cycles().empty());
  EXPECT_EQ(searcher_.GetBatchSize(), 1u);
}

}  // namespace

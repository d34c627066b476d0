/*
 * Runs FaceTrackerImp with scripted box detectors and a scripted identity stage, and checks which
 * stage each frame takes, the delivery order, refusals, errors and shutdown. The fixture's script_
 * decides the faces found and notes the frames seen, identity_ steers the identity stage, and
 * recorder_ collects what the tracker delivers. Work happens on other threads, so the tests wait
 * on condition variables and take the matching mutex before changing or reading shared state. Two
 * special recorders call EnqueueFrame from inside a delivery to check that the tracker holds no
 * lock there.
 */
#include "ondra/face_tracker/face_tracker_imp.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "face_test/refused_threads.h"
#include "ondra/face_detector/test/face_pipeline_fixture.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"

namespace {

using HVF::CameraWorker;
using HVF::CropRect;
using HVF::FaceBox;
using HVF::FaceTrackerImp;
using HVF::Frame;
using HVF::HVFFaceAttr;
using ondra_test::BoxScript;
using ondra_test::ErrorLines;
using ondra_test::LogCapture;
using ondra_test::PipelineBox;

// The identity stage of the tests: answers every frame at once, on the caller's thread, with one
// record per face whose quality score is the face's position.
class ScriptedIdentityStage : public HVF::AsyncFaceAttrExtractor {
 public:
  // Shared with the test through a shared_ptr, because the stage itself is moved into the tracker
  // and can't be reached afterwards. The three switches for the next frame work once and are then
  // cleared.
  struct Script {
    std::mutex mutex;
    bool fail_initialize = false;
    bool report_error = false;  // answer the next frame with the error callback instead
    bool refuse = false;        // refuse the next frame
    int record_delta = 0;       // answer the next frame with this many records more than faces
    int frames = 0;
    std::condition_variable answered;
    std::vector<bool> accepted;  // what the tracker returned for each answer
  };

  explicit ScriptedIdentityStage(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  bool Initialize(HVF::FaceAttrType type, const HVF::HVFFaceAttrConfig*, const char*,
                  HVF::FaceAttrExtractorCallback* callback,
                  HVF::FaceAttrParameter* parameter) override {
    // Refusing other types also checks that the tracker asks for the feature extractor.
    if (script_->fail_initialize || type != HVF::FACE_ATTR_FEATURE) return false;
    // Lets a test see that the caller's own parameter struct reached the identity stage.
    std::strcpy(parameter->model_name, "scripted");
    callback_ = callback;
    return true;
  }
  bool Finalize() override {
    callback_ = nullptr;
    return true;
  }
  bool EnqueueFaces(Frame* frame, const FaceBox*, uint32_t count) override {
    bool report_error = false;
    bool refuse = false;
    int record_delta = 0;
    {
      std::lock_guard<std::mutex> lock(script_->mutex);
      ++script_->frames;
      // Swapping with a local default reads and clears each switch in one step, so the following
      // frame is answered normally.
      std::swap(report_error, script_->report_error);
      std::swap(refuse, script_->refuse);
      std::swap(record_delta, script_->record_delta);
    }
    // Makes CameraWorker::ProcessMatching fail, which ends that camera's thread.
    if (refuse) return false;
    // The recorder's OnError returns true, so the camera's worker sees a successful call and goes
    // on, though this frame gets no records.
    if (report_error) return callback_->OnFaceAttrExtractionError();
    // Computed as signed so that a negative delta works: 1 face and -1 give 0 records. The sum
    // must not fall below zero.
    const auto records = static_cast<uint32_t>(static_cast<int>(count) + record_delta);
    std::vector<HVFFaceAttr> attributes(records);
    for (uint32_t i = 0; i < records; ++i) attributes[i].quality_score = static_cast<float>(i);
    // The script's mutex is free during this call; it is taken again below, and a std::mutex can't
    // be locked twice by one thread.
    const bool accepted = callback_->OnFaceAttrExtractionFinish(
        "scripted", frame, records == 0 ? nullptr : attributes.data(), records);
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->accepted.push_back(accepted);
    script_->answered.notify_all();
    // Returns true even if the tracker refused the answer, so that a wrong record count does not
    // end the camera's thread.
    return true;
  }
  bool SetExecutionTriggerSize(uint32_t) override { return true; }
  uint32_t GetBatchSize() override { return 1; }

 private:
  std::shared_ptr<Script> script_;
  HVF::FaceAttrExtractorCallback* callback_ = nullptr;
};

// Keeps a copy of every delivery and counts the errors. Callbacks arrive on camera or stage
// threads while the test thread waits, so all state is read and written under mutex_.
class TrackerRecorder : public HVF::FaceTrackerCallback {
 public:
  struct Delivery {
    Frame* frame;
    std::vector<FaceBox> boxes;
    std::vector<HVFFaceAttr> attributes;
  };
  bool OnFrameFinish(Frame* frame, const FaceBox* boxes, const HVFFaceAttr* attributes,
                     uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied, because the arrays belong to the worker's staged frame, which is gone once the
    // delivery is over.
    deliveries_.push_back({frame, std::vector<FaceBox>(boxes, boxes + count),
                           std::vector<HVFFaceAttr>(attributes, attributes + count)});
    changed_.notify_all();
    return true;
  }
  bool OnError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors_;
    changed_.notify_all();
    return true;
  }
  bool WaitForDeliveries(size_t count) {
    // At least this many, since further deliveries may arrive before the waiting thread looks.
    return ondra_test::WaitFor(mutex_, changed_, [&] { return deliveries_.size() >= count; });
  }
  bool WaitForErrors(int count) {
    return ondra_test::WaitFor(mutex_, changed_, [&] { return errors_ >= count; });
  }
  // Returns a copy, so a test can walk through it while camera threads may still be adding to the
  // original.
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }
  int errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  int errors_ = 0;
};

TEST(CameraWorkerTest, FullDetectionAtTheFirstFrameAtIntervalsAndWhenTimeGoesBack) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t time, last, interval;
    bool full;
  };
  // The pairs around the limits check the unsigned subtraction. From kMin to kMax the difference
  // is 2^64 - 1, which no signed 64-bit value holds. From -1 to kMax - 2 it is kMax - 1, one short
  // of the interval, so no full detection is due; from 0 to kMax it is exactly the interval, so
  // one is.
  const Case cases[] = {
      {0, -500, 500, true},       {-250, -500, 500, false},
      {-500, -500, 500, true},    {499, 0, 500, false},
      {500, 0, 500, true},        {100, 600, 500, true},
      {600, 600, 500, true},      {kMax, kMin, 500, true},
      {kMax, kMin, kMax, true},   {kMax - 2, -1, kMax, false},
      {kMax, 0, kMax, true},      {5, 0, 0, true},
      {5, 0, -7, true},           {kMin, kMax, 500, true},
      {-kMax, kMin, kMax, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraWorker::IsFullDetectionTime(c.time, c.last, c.interval), c.full)
        << c.time << " after " << c.last << " every " << c.interval;
  }
}

class FaceTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.detector = ondra_test::DetectorConfig(ondra_test::kRetinafaceModelId, 64, 48, 0);
    config_.detector.maxFaceSize = 1000;
    // The tests' frame times are chosen around this interval: 499 after a full detection is too
    // early, 500 is due.
    config_.detection_interval = 500;
    tracker_.SetBoxDetectorFactory(ondra_test::ScriptedFactory(script_));
    // A full detection (a crop at the origin) finds a face unless the frame is marked empty; a
    // search finds the face again in the middle of its square.
    script_->faces = [this](Frame* frame, const CropRect& rect) {
      std::lock_guard<std::mutex> lock(marks_mutex_);
      std::vector<FaceBox> faces;
      // A search square starting at the origin would be taken for a full detection, so the
      // scripted face lies where its square starts elsewhere.
      const bool full = rect.x == 0 && rect.y == 0;
      if (full) {
        full_frames_.push_back(frame);
        if (empty_frames_.count(frame) == 0) faces.push_back(PipelineBox(16, 8, 48, 40, 0.9f));
      } else {
        searched_frames_.push_back(frame);
        // A quarter of the square's width. A square 64 wide at x = 10 gives a face from 26 to 58:
        // half the width and centred, so that the next search finds it again.
        const float q = static_cast<float>(rect.w) / 4.0f;
        faces.push_back(PipelineBox(rect.x + q, rect.y + q, rect.x + 3 * q, rect.y + 3 * q, 0.8f));
      }
      return faces;
    };
  }

  bool Start() {
    return tracker_.Initialize(&config_, folder_.model_dir().c_str(), &recorder_, &parameter_);
  }

  std::vector<std::unique_ptr<HVF::CpuFrame>> Frames(size_t count) {
    std::vector<std::unique_ptr<HVF::CpuFrame>> frames;
    for (size_t i = 0; i < count; ++i) {
      // The same 64 by 48 size as the detector configuration in SetUp.
      frames.push_back(ondra_test::FrameHolding(ondra_test::UniformPicture(64, 48, 30)));
    }
    return frames;
  }

  // Call it before the frame is enqueued, as the detector may look at the frame right away. It
  // affects full detections alone; a search still reports a face.
  void MarkEmpty(Frame* frame) {
    std::lock_guard<std::mutex> lock(marks_mutex_);
    empty_frames_.insert(frame);
  }

  ondra_test::PipelineModelFolder folder_;
  HVF::HVFTrackerConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  std::shared_ptr<BoxScript> script_ = std::make_shared<BoxScript>();
  std::shared_ptr<ScriptedIdentityStage::Script> identity_ =
      std::make_shared<ScriptedIdentityStage::Script>();
  TrackerRecorder recorder_;
  std::mutex marks_mutex_;
  std::set<Frame*> empty_frames_;
  std::vector<Frame*> full_frames_;
  std::vector<Frame*> searched_frames_;
  // Declared last and so destroyed first: its threads end before the recorder, the script's lists
  // and the mutex they use. It also needs identity_ to exist already.
  FaceTrackerImp tracker_{std::make_unique<ScriptedIdentityStage>(identity_)};
};

// Follows one camera through every branch of ProcessDetection. At 700 just 100 has passed since
// the full detection at 600, which found nothing, so there is neither a full detection nor a
// search.
TEST_F(FaceTrackerTest, FramesGoToFullDetectionSearchOrNothingByTheirTime) {
  ASSERT_TRUE(Start());
  EXPECT_STREQ(parameter_.model_name, "scripted");
  ASSERT_TRUE(tracker_.AddCamera(7));
  auto frames = Frames(8);
  // 0: full; 100: search; 600: full, finds no face; 700: nothing to search around; 550: back in
  // time, full; 1000: search; 1050: an interval after 550, full; 1100: search.
  const int64_t times[] = {0, 100, 600, 700, 550, 1000, 1050, 1100};
  MarkEmpty(frames[2].get());
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(tracker_.EnqueueFrame(frames[i].get(), 7, times[i]));
  }
  // With a single camera the deliveries must come in enqueue order, so they can be compared by
  // index below.
  ASSERT_TRUE(recorder_.WaitForDeliveries(frames.size()));
  const auto deliveries = recorder_.deliveries();
  const size_t faces[] = {1, 1, 0, 0, 1, 1, 1, 1};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(deliveries[i].frame, frames[i].get()) << i;
    EXPECT_EQ(deliveries[i].boxes.size(), faces[i]) << i;
    ASSERT_EQ(deliveries[i].attributes.size(), faces[i]) << i;
  }
  // The script fills these lists on the detectors' threads.
  std::lock_guard<std::mutex> lock(marks_mutex_);
  EXPECT_EQ(full_frames_, (std::vector<Frame*>{frames[0].get(), frames[2].get(), frames[4].get(),
                                               frames[6].get()}));
  EXPECT_EQ(searched_frames_,
            (std::vector<Frame*>{frames[1].get(), frames[5].get(), frames[7].get()}));
  // Frame 3 went through no detecting stage, yet through the identity stage.
  EXPECT_EQ(identity_->frames, 8);
}

// The last full time starts at -500. The frame at -250 is 250 later, so it would be searched, but
// there are no earlier faces to search around. That leaves the start value unchanged, and the
// frame at 0 is 500 later and gets a full detection.
TEST_F(FaceTrackerTest, AFirstFrameJustBeforeZeroIsDeliveredWithoutFaces) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(tracker_.AddCamera(1));
  auto frames = Frames(2);
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[0].get(), 1, -250));
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[1].get(), 1, 0));
  ASSERT_TRUE(recorder_.WaitForDeliveries(2));
  EXPECT_TRUE(recorder_.deliveries()[0].boxes.empty());
  EXPECT_EQ(recorder_.deliveries()[1].boxes.size(), 1u);
}

// The times run from 0 to 440, so each camera has one full detection and then eleven searches,
// each around the face found just before. The order between the two cameras is left open.
TEST_F(FaceTrackerTest, CamerasInterleaveAndEachKeepsItsOrder) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(tracker_.AddCamera(1));
  ASSERT_TRUE(tracker_.AddCamera(2));
  auto first = Frames(12);
  auto second = Frames(12);
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_TRUE(tracker_.EnqueueFrame(first[i].get(), 1, static_cast<int64_t>(i) * 40));
    ASSERT_TRUE(tracker_.EnqueueFrame(second[i].get(), 2, static_cast<int64_t>(i) * 40));
  }
  ASSERT_TRUE(recorder_.WaitForDeliveries(24));
  std::vector<Frame*> of_first, of_second;
  for (const auto& delivery : recorder_.deliveries()) {
    EXPECT_EQ(delivery.boxes.size(), 1u);
    bool in_first = false;
    for (auto& frame : first) in_first = in_first || frame.get() == delivery.frame;
    (in_first ? of_first : of_second).push_back(delivery.frame);
  }
  ASSERT_EQ(of_first.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(of_first[i], first[i].get());
    EXPECT_EQ(of_second[i], second[i].get());
  }
}

TEST_F(FaceTrackerTest, RefusesUnknownAndDuplicateCamerasAndFramesInFlight) {
  LogCapture log;
  auto frames = Frames(2);
  EXPECT_FALSE(tracker_.AddCamera(1));
  EXPECT_FALSE(tracker_.EnqueueFrame(frames[0].get(), 1, 0));
  // One line from AddCamera and one from EnqueueFrame, both before any Initialize.
  EXPECT_EQ(ErrorLines(log, "non-inited"), 2);
  EXPECT_FALSE(tracker_.Initialize(&config_, folder_.model_dir().c_str(), nullptr, &parameter_));
  EXPECT_FALSE(tracker_.Initialize(&config_, folder_.model_dir().c_str(), &recorder_, nullptr));

  ASSERT_TRUE(Start());
  ASSERT_TRUE(tracker_.AddCamera(1));
  EXPECT_FALSE(tracker_.AddCamera(1));
  EXPECT_EQ(ErrorLines(log, "the camera id = 1 is already used"), 1);
  // This call starts the frame's queue timer before it finds the camera missing. Without the
  // cancel that follows, the same frame would be refused when it is enqueued on camera 1 below.
  EXPECT_FALSE(tracker_.EnqueueFrame(frames[0].get(), 9, 0));
  EXPECT_EQ(ErrorLines(log, "the camera id = 9 doesn't exist"), 1);
  // The refused frame is accepted later.
  auto gate = std::make_shared<ondra_test::DetectionGate>();
  // The gate holds the detector inside its call, which keeps the frame in flight for as long as
  // the duplicate check needs.
  script_->on_call = [gate] { gate->Enter(); };
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[0].get(), 1, 0));
  // In flight: refused.
  EXPECT_FALSE(tracker_.EnqueueFrame(frames[0].get(), 1, 40));
  // The running queue timer catches the duplicate before frame_info_map_ is looked at.
  EXPECT_EQ(ErrorLines(log, "failed in frame_stats_info_.QueueTimeStart"), 1);
  gate->Open();
  ASSERT_TRUE(recorder_.WaitForDeliveries(1));
  // Delivered: the frame object may come again once its queue timer has stopped, right after
  // OnFrameFinish returns.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool accepted = false;
  // Tries again until a time limit, so that a frame that is never accepted fails the test instead
  // of hanging it.
  while (!accepted && std::chrono::steady_clock::now() < limit) {
    accepted = tracker_.EnqueueFrame(frames[0].get(), 1, 80);
    if (!accepted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(recorder_.WaitForDeliveries(2));
}

// Enqueues every frame once more from its first OnFrameFinish, as a caller that pools its frames
// may, and keeps what EnqueueFrame answered.
class RequeueingRecorder : public TrackerRecorder {
 public:
  explicit RequeueingRecorder(FaceTrackerImp* tracker) : tracker_(tracker) {}
  bool OnFrameFinish(Frame* frame, const FaceBox* boxes, const HVFFaceAttr* attributes,
                     uint32_t count) override {
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // insert reports true for a frame's first delivery alone, which stops the second one from
      // enqueueing it again without end.
      first = requeued_.insert(frame).second;
    }
    if (first) {
      // Called without holding mutex_. Time 1000 is more than one interval after the test's first
      // time 0, so the repeated frame gets a full detection and a face.
      const bool accepted = tracker_->EnqueueFrame(frame, 1, 1000);
      std::lock_guard<std::mutex> lock(mutex_);
      accepted_.push_back(accepted);
    }
    // Recorded after the enqueue, so once WaitForDeliveries(1) returns, the answer is already in
    // accepted_.
    return TrackerRecorder::OnFrameFinish(frame, boxes, attributes, count);
  }
  std::vector<bool> accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
  }

 private:
  FaceTrackerImp* tracker_;
  std::mutex mutex_;
  std::set<Frame*> requeued_;
  std::vector<bool> accepted_;
};

TEST_F(FaceTrackerTest, AFrameEnqueuedAgainFromItsOwnDeliveryIsAccepted) {
  RequeueingRecorder requeueing(&tracker_);
  ASSERT_TRUE(tracker_.Initialize(&config_, folder_.model_dir().c_str(), &requeueing, &parameter_));
  ASSERT_TRUE(tracker_.AddCamera(1));
  auto frames = Frames(1);
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[0].get(), 1, 0));
  ASSERT_TRUE(requeueing.WaitForDeliveries(1));
  ASSERT_EQ(requeueing.accepted(), std::vector<bool>{true});
  ASSERT_TRUE(requeueing.WaitForDeliveries(2));
  EXPECT_EQ(requeueing.deliveries()[1].frame, frames[0].get());
  EXPECT_EQ(requeueing.deliveries()[1].boxes.size(), 1u);
  // The recorder and the frames are locals and go before the fixture's tracker, so the tracker has
  // to be stopped here.
  EXPECT_TRUE(tracker_.Finalize());
}

// From inside the first delivery it is given, enqueues that frame on another camera and holds
// the delivery until the other camera has delivered the frame too.
class BouncingRecorder : public TrackerRecorder {
 public:
  BouncingRecorder(FaceTrackerImp* tracker, uint64_t other_camera)
      : tracker_(tracker), other_camera_(other_camera) {}
  bool OnFrameFinish(Frame* frame, const FaceBox* boxes, const HVFFaceAttr* attributes,
                     uint32_t count) override {
    // Two camera threads may come here at the same time; the atomic exchange lets exactly one of
    // them be first.
    const bool first = !bounced_.exchange(true);
    // Recorded before the wait below, which counts this delivery and the other camera's to reach
    // two.
    TrackerRecorder::OnFrameFinish(frame, boxes, attributes, count);
    if (first) {
      accepted_ = tracker_->EnqueueFrame(frame, other_camera_, 0);
      // Blocks the first camera's thread until the other has delivered. If the enqueue was
      // refused, the wait is skipped and false is reported at once.
      released_.set_value(accepted_ && WaitForDeliveries(2));
    }
    return true;
  }
  bool accepted() const { return accepted_; }
  // Whether the other camera delivered the frame while the first delivery held it; false when
  // that delivery has not returned in time.
  bool DeliveredWhileHeld() {
    // Call this once per recorder, because a promise hands out its future a single time.
    auto released = released_.get_future();
    return released.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
           released.get();
  }

 private:
  FaceTrackerImp* tracker_;
  uint64_t other_camera_;
  std::atomic<bool> bounced_{false};
  std::atomic<bool> accepted_{false};
  std::promise<bool> released_;
};

// The frame is delivered by camera 2 while camera 1 is still inside OnFrameFinish for it.
// OnMatchingFinish can't time two callbacks for one frame, so this checks that the untimed
// delivery still arrives and ends neither worker.
TEST_F(FaceTrackerTest, AFrameBouncedToAnotherCameraFromItsDeliveryReachesBothAndBothGoOn) {
  BouncingRecorder bouncing(&tracker_, 2);
  auto frames = Frames(3);
  // The camera threads stop before the recorder and the frames go, whatever fails below.
  struct FinalizeFirst {
    // Declared after the recorder and the frames, so its destructor runs before theirs even when
    // an ASSERT leaves the test early.
    FaceTrackerImp& tracker;
    ~FinalizeFirst() { tracker.Finalize(); }
  } finalize_first{tracker_};
  ASSERT_TRUE(tracker_.Initialize(&config_, folder_.model_dir().c_str(), &bouncing, &parameter_));
  ASSERT_TRUE(tracker_.AddCamera(1));
  ASSERT_TRUE(tracker_.AddCamera(2));
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[0].get(), 1, 0));
  EXPECT_TRUE(bouncing.DeliveredWhileHeld());
  EXPECT_TRUE(bouncing.accepted());
  ASSERT_TRUE(bouncing.WaitForDeliveries(2));
  for (const auto& delivery : bouncing.deliveries()) {
    EXPECT_EQ(delivery.frame, frames[0].get());
    EXPECT_EQ(delivery.boxes.size(), 1u);
  }
  // Neither camera's worker ended: each delivers its next frame.
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[1].get(), 1, 1000));
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[2].get(), 2, 1000));
  ASSERT_TRUE(bouncing.WaitForDeliveries(4));
  const auto deliveries = bouncing.deliveries();
  // Compared as sets, since the two cameras may deliver in either order.
  EXPECT_EQ(std::set<Frame*>({deliveries[2].frame, deliveries[3].frame}),
            std::set<Frame*>({frames[1].get(), frames[2].get()}));
  EXPECT_TRUE(tracker_.Finalize());
}

TEST_F(FaceTrackerTest, ThreadsThatCannotStartFailInitializeAndAddCamera) {
  // Runs in a child process, because squeezing the address space affects the whole process. An
  // empty string means success, other text names the step that failed.
  face_test::ExpectInChildProcess([this]() -> std::string {
    LogCapture log;
    {
      // The squeeze lasts until the end of this block, so the Start after it has room again.
      face_test::AddressSpaceSqueeze squeeze;
      if (!squeeze.active()) return "the address space could not be squeezed";
      if (Start()) return "initialised without room for its workers";
    }
    // Makes sure Initialize failed on a thread start and not for another reason.
    if (ErrorLines(log, "failed in thread_.Start") == 0) return "no thread start failed";
    if (!Start()) return "not initialised with room";
    {
      face_test::AddressSpaceSqueeze squeeze;
      if (tracker_.AddCamera(1)) return "camera added without room for its worker";
    }
    // The same id must work now, as the failed attempt left no entry in camera_workers_.
    if (!tracker_.AddCamera(1)) return "camera not added with room";
    auto frames = Frames(1);
    if (!tracker_.EnqueueFrame(frames[0].get(), 1, 0)) return "frame refused";
    if (!recorder_.WaitForDeliveries(1)) return "frame not delivered";
    return tracker_.Finalize() ? "" : "Finalize failed";
  });
}

// One frame is held in the detector by the gate and the other three wait in the camera's queue
// when Finalize is called.
TEST_F(FaceTrackerTest, FinalizeWithFramesInFlightJoinsAndDeliversNoMore) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(tracker_.AddCamera(1));
  auto gate = std::make_shared<ondra_test::DetectionGate>();
  script_->on_call = [gate] { gate->Enter(); };
  auto frames = Frames(4);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(tracker_.EnqueueFrame(frames[i].get(), 1, static_cast<int64_t>(i) * 40));
  }
  ASSERT_TRUE(gate->WaitEntered(1));
  // Finalize waits for the detector, which is held at the gate, so a second thread has to open it
  // while this one is blocked.
  std::thread opener([gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate->Open();
  });
  EXPECT_TRUE(tracker_.Finalize());
  opener.join();
  EXPECT_TRUE(recorder_.deliveries().empty());
  LogCapture log;
  EXPECT_FALSE(tracker_.EnqueueFrame(frames[0].get(), 1, 0));
  EXPECT_EQ(ErrorLines(log, "non-inited"), 1);
  // The tracker starts again from a clean state.
  script_->on_call = [] {};
  ASSERT_TRUE(Start());
  ASSERT_TRUE(tracker_.AddCamera(1));
  // The same frame as before: it is accepted because Finalize has dropped its map entry and its
  // queue timer.
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[0].get(), 1, 0));
  ASSERT_TRUE(recorder_.WaitForDeliveries(1));
}

// Covers errors that a stage reports through its error callback, in contrast to a stage that
// refuses a frame when called. The tracker passes each on as one OnError.
TEST_F(FaceTrackerTest, StageErrorsReachOnError) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(tracker_.AddCamera(1));
  ASSERT_TRUE(tracker_.AddCamera(2));
  LogCapture log;
  // The identity stage reports an error: OnError, the frame is not delivered.
  {
    std::lock_guard<std::mutex> lock(identity_->mutex);
    identity_->report_error = true;
  }
  auto frames = Frames(3);
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[0].get(), 1, 0));
  ASSERT_TRUE(recorder_.WaitForErrors(1));
  EXPECT_EQ(ErrorLines(log, "in OnExtractionError"), 1);
  // A 0 x 0 frame fails the full detector: OnError again, and the detector's worker ends.
  auto empty = std::make_unique<HVF::CpuFrame>();
  ASSERT_TRUE(tracker_.EnqueueFrame(empty.get(), 2, 0));
  // The count runs on from the first error, so two means exactly one more.
  ASSERT_TRUE(recorder_.WaitForErrors(2));
  EXPECT_EQ(ErrorLines(log, "in OnDetectionError"), 1);
  EXPECT_TRUE(recorder_.deliveries().empty());
  EXPECT_TRUE(tracker_.Finalize());
}

// The refused call makes ProcessMatching return false, Run reports it once and the thread ends.
// The refusal is used up by then, so camera 2's frame passes the same identity stage.
TEST_F(FaceTrackerTest, AFailedCameraStageEndsThatCameraOnlyAndReachesOnErrorOnce) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(tracker_.AddCamera(1));
  ASSERT_TRUE(tracker_.AddCamera(2));
  LogCapture log;
  {
    std::lock_guard<std::mutex> lock(identity_->mutex);
    identity_->refuse = true;
  }
  auto frames = Frames(3);
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[0].get(), 1, 0));
  ASSERT_TRUE(recorder_.WaitForErrors(1));
  EXPECT_EQ(ErrorLines(log, "failed in matcher_->EnqueueFaces"), 1);
  EXPECT_EQ(ErrorLines(log, "failed in ProcessMatching"), 1);
  // Camera 1 still accepts frames but delivers none; camera 2 goes on.
  EXPECT_TRUE(tracker_.EnqueueFrame(frames[1].get(), 1, 40));
  ASSERT_TRUE(tracker_.EnqueueFrame(frames[2].get(), 2, 0));
  ASSERT_TRUE(recorder_.WaitForDeliveries(1));
  // Gives a wrong delivery from camera 1 time to show up before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(recorder_.deliveries().size(), 1u);
  EXPECT_EQ(recorder_.deliveries()[0].frame, frames[2].get());
  EXPECT_EQ(recorder_.errors(), 1);
}

// A record count that differs from the face count must not lose the frame. PushMatchingAttr
// compares the sizes before it takes the frame out of matching_, so a later answer with one record
// for the one face still completes it.
TEST_F(FaceTrackerTest, AnAnswerWithoutOneRecordPerFaceIsRefusedAndTheFrameWaitsForAnother) {
  ASSERT_TRUE(Start());
  struct Case {
    int record_delta;
    const char* message;
  };
  const Case cases[] = {{1, "attribute count = 2 for 1 faces"},
                        {-1, "attribute count = 0 for 1 faces"}};
  auto frames = Frames(std::size(cases));
  LogCapture log;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each case gets a camera of its own, because the refused frame stays at the front of its
    // camera's queue and would block the next one.
    const uint64_t camera = i + 1;
    ASSERT_TRUE(tracker_.AddCamera(camera));
    {
      std::lock_guard<std::mutex> lock(identity_->mutex);
      identity_->record_delta = cases[i].record_delta;
    }
    ASSERT_TRUE(tracker_.EnqueueFrame(frames[i].get(), camera, 0));
    // The answer is noted after the tracker has returned from it, so both log lines are already
    // written when this wait ends.
    ASSERT_TRUE(ondra_test::WaitFor(identity_->mutex, identity_->answered,
                                    [&] { return identity_->accepted.size() > i; }));
    EXPECT_FALSE(identity_->accepted[i]) << cases[i].message;
    EXPECT_EQ(ErrorLines(log, cases[i].message), 1);
    EXPECT_EQ(ErrorLines(log, "failed in PushMatchingAttr for " + std::to_string(camera)), 1);
  }
  // Neither camera has stopped: each frame still waits for its records, and takes a list of the
  // right length.
  EXPECT_EQ(recorder_.errors(), 0);
  EXPECT_TRUE(recorder_.deliveries().empty());
  for (size_t i = 0; i < std::size(cases); ++i) {
    HVFFaceAttr record{};
    // The scores are 0.25 and 1.25, while the scripted stage would give the first face 0. This
    // shows that the delivered records come from this second answer.
    record.quality_score = 0.25f + static_cast<float>(i);
    ASSERT_TRUE(tracker_.OnFaceAttrExtractionFinish("scripted", frames[i].get(), &record, 1));
  }
  ASSERT_TRUE(recorder_.WaitForDeliveries(std::size(cases)));
  for (const auto& delivery : recorder_.deliveries()) {
    ASSERT_EQ(delivery.attributes.size(), 1u);
    // The two cameras may deliver in either order, so the case is found by its frame.
    const size_t i = delivery.frame == frames[0].get() ? 0 : 1;
    EXPECT_EQ(delivery.frame, frames[i].get());
    EXPECT_FLOAT_EQ(delivery.attributes[0].quality_score, 0.25f + static_cast<float>(i));
  }
  // A refused answer is logged and returned as false to the stage, but it is not reported through
  // OnError.
  EXPECT_EQ(recorder_.errors(), 0);
}

TEST_F(FaceTrackerTest, WithoutItsIdentityStageTheTrackerDoesNotStart) {
  LogCapture log;
  identity_->fail_initialize = true;
  EXPECT_FALSE(Start());
  // The search and full detectors are initialised before the identity stage, so this line also
  // shows that both came up.
  EXPECT_EQ(ErrorLines(log, "failed in extractor_.Initialize"), 1);
  EXPECT_FALSE(tracker_.AddCamera(1));

  // The engine's own tracker, on a real RetinaFace network: the folder names no identity model.
  std::vector<ondra_test::ConstantMap> conf, reg;
  for (int s = 0; s < 3; ++s) {
    conf.emplace_back(4, 3, 4);
    reg.emplace_back(4, 3, 8);
  }
  // A network the real detectors can load, so that Initialize gets past them and fails at the
  // identity stage.
  const face_test::ModelWriter model = ondra_test::RetinaConstantNetwork(conf, reg);
  folder_.WriteNetwork("fd/retina/mnet", model);
  folder_.WriteText("fd/retina/Detect.json",
                    ondra_test::RetinaDetectJson(ondra_test::BlobIndices(model)).toStyledString());
  FaceTrackerImp real;
  EXPECT_FALSE(real.Initialize(&config_, folder_.model_dir().c_str(), &recorder_, &parameter_));
  // The log capture covers the whole test, so this counts the scripted failure and the real one
  // together.
  EXPECT_EQ(ErrorLines(log, "failed in extractor_.Initialize"), 2);
}

}  // namespace

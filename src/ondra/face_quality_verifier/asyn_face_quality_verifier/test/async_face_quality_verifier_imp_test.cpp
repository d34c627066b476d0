/*
 * Tests of the asynchronous quality verifier with a real worker thread. Tests enqueue frames from
 * their own thread, the worker reports to a recorder, and WaitFor blocks until enough reports or
 * errors have come before anything is checked. They cover refused calls, the order and
 * independence of requests, the end of the worker after a failure, and shutdown with work still
 * queued. Models come from a folder of small test networks, so expected angles are known
 * constants.
 */
#include "ondra/face_quality_verifier/asyn_face_quality_verifier/async_face_quality_verifier_imp.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/face_quality_verifier/test/quality_model_folder.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::AsyncFaceQualityVerifierImp;
using HVF::FR_QualityDetectResult;
using ondra_test::LogCapture;

// Keeps every report; the test thread waits for a number of them.
class QualityRecorder : public HVF::FaceQualityVerifierCallback {
 public:
  // Owns a copy of the results, since the verifier reuses its buffer for the next frame.
  struct Report {
    HVF::Frame* frame;
    std::vector<FR_QualityDetectResult> results;
  };

  // Runs on the worker thread, hence the lock shared with the getters the test thread calls.
  bool OnFaceQualityVerifierFinish(HVF::Frame* frame, const FR_QualityDetectResult* results,
                                   uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({frame, std::vector<FR_QualityDetectResult>(results, results + count)});
    changed_.notify_all();
    return true;
  }
  // Errors carry no frame, so they can only be counted.
  bool OnFaceQualityVerifierError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors_;
    changed_.notify_all();
    return true;
  }

  // True once `reports` finished frames and `errors` errors have come, within five seconds.
  bool WaitFor(size_t reports, int errors) {
    // The counts run from the recorder's creation, not from this call, and the condition is tested
    // before sleeping, so reports that came earlier are not missed. On a timeout it returns false.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return reports_.size() >= reports && errors_ >= errors; });
  }
  // Returns a copy, so the test can read it while the worker may still add reports.
  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  int errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Report> reports_;
  int errors_ = 0;
};

// The verifier is declared last and so destroyed first: its destructor stops the worker while the
// recorder and the frames it uses still exist.
class AsyncFaceQualityVerifierTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 160;

  // The two pictures are opposites for the blur check: a checkerboard full of edges and an even
  // gray with none.
  void SetUp() override {
    config_ = ondra_test::AllQualitySwitches(kWidth, kHeight);
    sharp_ = ondra_test::FrameHolding(ondra_test::FineCheckerboard(kWidth, kHeight));
    flat_ = ondra_test::FrameHolding(ondra_test::UniformPicture(kWidth, kHeight, 128));
  }

  bool Initialize() {
    return verifier_.Initialize(&config_, models_.model_dir().c_str(), &recorder_);
  }

  ondra_test::QualityModelFolder models_;
  HVF::HVFFaceQualityConfig config_{};
  QualityRecorder recorder_;
  std::unique_ptr<HVF::CpuFrame> sharp_;
  std::unique_ptr<HVF::CpuFrame> flat_;
  AsyncFaceQualityVerifierImp verifier_;
};

TEST_F(AsyncFaceQualityVerifierTest, RefusesWorkBeforeInitialize) {
  const auto checks = ondra_test::AllQualityChecks();
  LogCapture log;
  // Null boxes with a count of 0 are valid input, so the refusal can only come from the missing
  // Initialize.
  EXPECT_FALSE(verifier_.EnqueueFacesInfo(sharp_.get(), nullptr, &checks, 0));
  EXPECT_FALSE(verifier_.SetExecutionTriggerSize(1));
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 2);
  EXPECT_TRUE(
      log.Contains("[AsyncFaceQualityVerifierImp::SetExecutionTriggerSize] trigger_size =  1 and "
                   "is_initialized_ = 0"));
  EXPECT_EQ(verifier_.GetBatchSize(), 1u);
  EXPECT_FALSE(verifier_.Initialize(&config_, nullptr, &recorder_));
  EXPECT_FALSE(verifier_.Initialize(&config_, "/nonexistent/", &recorder_));
  EXPECT_TRUE(log.Contains("failed in desc_helper_.Initialize"));
  // The catalogue still loads without this file, which moves the failure on to the verifier's own
  // Initialize.
  models_.folder().Remove("fa/FQE/feature.w");
  EXPECT_FALSE(Initialize());
  EXPECT_TRUE(log.Contains("failed in quality_verifier_.Initialize"));
  // A failed Initialize must leave the object refusing work, just like one never tried.
  EXPECT_FALSE(verifier_.EnqueueFacesInfo(sharp_.get(), nullptr, &checks, 0));
}

TEST_F(AsyncFaceQualityVerifierTest, TriggerSizeIsKeptButNeverAboveOne) {
  ASSERT_TRUE(Initialize());
  EXPECT_EQ(verifier_.GetBatchSize(), 1u);
  LogCapture log;
  EXPECT_FALSE(verifier_.SetExecutionTriggerSize(2));
  EXPECT_TRUE(log.Contains("invalid trigger_size = 2 for batch_size = 1"));
  EXPECT_TRUE(verifier_.SetExecutionTriggerSize(1));
  // Zero is accepted as well; only sizes above the batch size are refused.
  EXPECT_TRUE(verifier_.SetExecutionTriggerSize(0));
  EXPECT_TRUE(log.Contains("trigger_size =  0 and is_initialized_ = 1"));
}

TEST_F(AsyncFaceQualityVerifierTest, RefusesMissingInputs) {
  ASSERT_TRUE(Initialize());
  const auto checks = ondra_test::AllQualityChecks();
  const HVF::FaceBox face = ondra_test::QualityFace(40, 30, 100, 40);
  LogCapture log;
  // Each of the three calls lacks exactly one input, so each null check is tried alone.
  EXPECT_FALSE(verifier_.EnqueueFacesInfo(nullptr, &face, &checks, 1));
  EXPECT_FALSE(verifier_.EnqueueFacesInfo(sharp_.get(), &face, nullptr, 1));
  EXPECT_FALSE(verifier_.EnqueueFacesInfo(sharp_.get(), nullptr, &checks, 1));
  EXPECT_EQ(log.Count("invalid argument", hv_utility::LS_ERROR), 3);

  // No boxes at all is a request with no faces.
  ASSERT_TRUE(verifier_.EnqueueFacesInfo(sharp_.get(), nullptr, &checks, 0));
  // The refused calls queued nothing, so the first report must belong to the empty request.
  ASSERT_TRUE(recorder_.WaitFor(1, 0));
  const auto reports = recorder_.reports();
  EXPECT_EQ(reports[0].frame, sharp_.get());
  EXPECT_TRUE(reports[0].results.empty());
}

// Two requests with different frames, checks and face counts are queued back to back; neither may
// affect the other's answer.
TEST_F(AsyncFaceQualityVerifierTest, AnswersFramesInOrderWithTheirOwnChecks) {
  ASSERT_TRUE(Initialize());
  HVF::HVFFaceQualityCheckingConfig angle{};
  angle.check_angle = true;
  HVF::HVFFaceQualityCheckingConfig pictures{};
  pictures.check_blur = pictures.check_gray = pictures.check_face_size = true;
  const std::vector<HVF::FaceBox> two{ondra_test::QualityFace(10, 10, 80, 40),
                                      ondra_test::QualityFace(100, 40, 90, 30)};

  ASSERT_TRUE(verifier_.EnqueueFacesInfo(sharp_.get(), two.data(), &angle, 2));
  // The count of 1 takes only the first of the two boxes, which makes this request smaller than
  // the one before.
  ASSERT_TRUE(verifier_.EnqueueFacesInfo(flat_.get(), two.data(), &pictures, 1));
  ASSERT_TRUE(recorder_.WaitFor(2, 0));
  const auto reports = recorder_.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].frame, sharp_.get());
  ASSERT_EQ(reports[0].results.size(), 2u);
  for (const FR_QualityDetectResult& result : reports[0].results) {
    // The constant pose networks give every face a roll of about -97.5, enough to raise the angle
    // issue, and no other check is on.
    EXPECT_EQ(result.issue_flags, HVF::QUALITY_ISSUE_HEAD_ANGLE);
    EXPECT_NEAR(result.roll, ondra_test::kFsaSampleRoll, 1e-3);
  }
  // The smaller request's record starts afresh: no angles of the face judged before it.
  EXPECT_EQ(reports[1].frame, flat_.get());
  ASSERT_EQ(reports[1].results.size(), 1u);
  const FR_QualityDetectResult& flat = reports[1].results[0];
  // The even gray picture fails the blur and gray checks, while the face size check, also on,
  // raises nothing.
  EXPECT_EQ(flat.issue_flags, HVF::QUALITY_ISSUE_BLUR | HVF::QUALITY_ISSUE_GRAY);
  EXPECT_EQ(flat.blur_level, 0);
  // The first request left a roll of about -97.5 in the same slot, so 0 shows that the record was
  // reset.
  EXPECT_EQ(flat.roll, 0.0f);
  EXPECT_EQ(flat.yaw, 0.0f);
  EXPECT_EQ(recorder_.errors(), 0);
}

TEST_F(AsyncFaceQualityVerifierTest, WorkerEndsAfterAFailedFrame) {
  ASSERT_TRUE(Initialize());
  const auto checks = ondra_test::AllQualityChecks();
  HVF::FaceBox empty_box = ondra_test::QualityFace(40, 30, 100, 40);
  // A right edge equal to the left one gives the box no width, which makes the verifier fail on
  // this frame.
  empty_box.xe = empty_box.x;
  const HVF::FaceBox face = ondra_test::QualityFace(40, 30, 100, 40);
  {
    LogCapture log;
    ASSERT_TRUE(verifier_.EnqueueFacesInfo(sharp_.get(), &empty_box, &checks, 1));
    // Waiting for the error first makes sure that the next frame is queued after the failure.
    ASSERT_TRUE(recorder_.WaitFor(0, 1));
    // Still returns true, because the failure ends the worker but does not clear the initialised
    // flag.
    ASSERT_TRUE(verifier_.EnqueueFacesInfo(sharp_.get(), &face, &checks, 1));
    // Twice the worker's idle sleep of 100 ms, so a worker that was still alive would have had
    // time to answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(verifier_.Finalize());
    EXPECT_TRUE(log.Contains("failed in face_quality_verifier_.GetFaceQuality"));
    EXPECT_TRUE(log.Contains("failed in extractor_->ExtractFaceQuality"));
  }
  // The good frame got neither a result nor an error, which shows that nothing took it from the
  // queue.
  EXPECT_TRUE(recorder_.reports().empty());
  EXPECT_EQ(recorder_.errors(), 1);

  // A new Initialize starts a new worker.
  ASSERT_TRUE(Initialize());
  ASSERT_TRUE(verifier_.EnqueueFacesInfo(sharp_.get(), &face, &checks, 1));
  // The one error is the earlier one, still counted by the recorder; only the report is new.
  ASSERT_TRUE(recorder_.WaitFor(1, 1));
  EXPECT_EQ(recorder_.reports()[0].results.size(), 1u);
}

TEST_F(AsyncFaceQualityVerifierTest, FinalizeDropsQueuedFramesAndANullCallbackIsNeverCalled) {
  ASSERT_TRUE(verifier_.Initialize(&config_, models_.model_dir().c_str(), nullptr));
  const auto checks = ondra_test::AllQualityChecks();
  const HVF::FaceBox face = ondra_test::QualityFace(40, 30, 100, 40);
  // How many of the three frames are judged before Finalize depends on timing. The test holds for
  // any number, as it only needs the worker to get through them without a callback and Finalize to
  // return.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(verifier_.EnqueueFacesInfo(sharp_.get(), &face, &checks, 1));
  }
  EXPECT_TRUE(verifier_.Finalize());
  // The same call that succeeded in the loop is refused once Finalize has cleared the flag.
  EXPECT_FALSE(verifier_.EnqueueFacesInfo(sharp_.get(), &face, &checks, 1));
}

}  // namespace

// What the asynchronous face workers add per frame, on a RetinaFace-shaped synthetic network
// (outputs are strided convolutions of the input) with a constant landmark model, on 640 x 360
// frames holding one face:
// - direct: GenericFaceDetector::DetectFace, one frame per call;
// - async one by one: AsyncFaceDetectorImp, each frame queued after the previous one came back
//   (trigger size 1), enqueue-to-callback latency; a frame that waits out the worker's 100 ms
//   wait shows as a latency above 90 ms;
// - async stream: every frame queued at once, frames per second;
// - tracker: FaceTrackerImp with an identity stage that answers at once, 1 and 4 cameras,
//   detection interval 500, frame times 40 apart, each round of one frame per camera queued
//   after the previous round came back.
//
// Usage: ondra_face_pipeline_bench [frames per figure, default 200]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "ondra/common/model_desc_helper.h"
#include "ondra/face_detector/async_face_detector/async_face_detector_imp.h"
#include "ondra/face_detector/generic_face_detector.h"
#include "ondra/face_detector/test/face_pipeline_fixture.h"
#include "ondra/face_tracker/face_tracker_imp.h"
#include "ondra/frame_pool/cpu/cpu_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBenchFrameW = 640;
constexpr int kBenchFrameH = 360;
constexpr uint32_t kBenchMinFace = 32;

// The recorder's error callbacks end here as well, so a failing worker stops the benchmark at once
// instead of leaving WaitFor to run into its time limit.
void Fail(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

double Ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

struct Spread {
  double median = 0;
  double p99 = 0;
  int over_90ms = 0;
};

// Takes the list by value because it sorts it; the caller's list keeps its order. The list must
// not be empty. For 200 values the median is index 100 and p99 is index 198, the second largest;
// for 10 values p99 is index 9, the maximum.
Spread SpreadOf(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Spread spread;
  spread.median = ms[ms.size() / 2];
  spread.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  spread.over_90ms =
      static_cast<int>(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 90.0; }));
  return spread;
}

void PrintSpread(const char* what, const Spread& spread, size_t frames) {
  std::printf("%-44s median %8.3f ms  p99 %8.3f ms  over 90 ms: %d of %zu\n", what, spread.median,
              spread.p99, spread.over_90ms, frames);
}

std::unique_ptr<HVF::CpuFrame> BenchFrame() {
  cv::Mat picture(kBenchFrameH, kBenchFrameW, CV_8UC3, cv::Scalar(40, 40, 40));
  // The face is a pure red square in BGR order on dark grey, covering x 200 to 231 and y 96 to
  // 127. Its side of 32 equals kBenchMinFace. BenchDetector checks that the network finds exactly
  // one face in it.
  picture(cv::Rect(200, 96, 32, 32)).setTo(cv::Scalar(0, 0, 255));
  auto frame = std::make_unique<HVF::CpuFrame>();
  if (!frame->Initialize(picture.cols, picture.rows, HVF::PIXEL_FORMAT_BGR) ||
      !frame->SetFrame(picture.data, static_cast<uint32_t>(picture.step), picture.cols,
                       picture.rows, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR)) {
    Fail("frame");
  }
  return frame;
}

void WriteBenchModels(const ondra_test::PipelineModelFolder& folder) {
  const face_test::ModelWriter model = ondra_test::ConvNetwork({
      {"conf8", 8, 4},
      {"reg8", 8, 8},
      {"conf16", 16, 4, 2, 0},
      {"reg16", 16, 8},
      {"conf32", 32, 4},
      {"reg32", 32, 8},
  });
  // The description takes its blob indices from this very model, so both files have to be written
  // from the same writer.
  folder.WriteNetwork("fd/retina/mnet", model);
  folder.WriteText("fd/retina/Detect.json",
                   ondra_test::RetinaDetectJson(ondra_test::BlobIndices(model)).toStyledString());
}

HVF::HVFDetectorConfig BenchConfig() {
  HVF::HVFDetectorConfig config = ondra_test::DetectorConfig(
      ondra_test::kRetinafaceModelId, kBenchFrameW, kBenchFrameH, kBenchMinFace);
  // Far above the frame's longer side of 640, so the upper size limit plays no part in the result.
  config.maxFaceSize = 10000;
  return config;
}

// Enqueue times by frame, completion times in order.
class BenchClockRecorder : public HVF::FaceDetectorCallback, public HVF::FaceTrackerCallback {
 public:
  // Detector and tracker callbacks both end in Done, so one recorder serves both benchmarks and a
  // frame counts once whichever worker returns it.
  bool OnFaceDetectionFinish(HVF::Frame* frame, const HVF::FaceBox*, uint32_t count) override {
    return Done(frame, count);
  }
  bool OnFaceDetectionError() override {
    Fail("detection");
    return false;
  }
  bool OnFrameFinish(HVF::Frame* frame, const HVF::FaceBox*, const HVF::HVFFaceAttr*,
                     uint32_t count) override {
    return Done(frame, count);
  }
  bool OnError() override {
    Fail("tracker");
    return false;
  }

  // Has to run before the frames of a round are queued. A reset after queueing could wipe out a
  // completion that has already arrived, and WaitFor would then wait for one that never comes.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = 0;
    faces_ = 0;
  }
  // The condition is tested under the lock before any waiting, so a frame that finished before
  // this call is not missed. A worker that stays silent for 60 seconds ends the benchmark.
  void WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done_ >= count; })) {
      Fail("timeout");
    }
  }
  size_t faces() {
    std::lock_guard<std::mutex> lock(mutex_);
    return faces_;
  }

 private:
  // Counts under the same lock that WaitFor tests under, so a completion cannot slip in between
  // its test and its sleep.
  bool Done(HVF::Frame*, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    faces_ += count;
    changed_.notify_all();
    return true;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t done_ = 0;
  size_t faces_ = 0;
};

// Removes the cost of attribute extraction from the tracker's figures: the result callback runs
// inside EnqueueFaces, on the caller's thread, before EnqueueFaces returns.
class InstantIdentityStage : public HVF::AsyncFaceAttrExtractor {
 public:
  bool Initialize(HVF::FaceAttrType, const HVF::HVFFaceAttrConfig*, const char*,
                  HVF::FaceAttrExtractorCallback* callback, HVF::FaceAttrParameter*) override {
    callback_ = callback;
    return true;
  }
  bool Finalize() override { return true; }
  bool EnqueueFaces(HVF::Frame* frame, const HVF::FaceBox*, uint32_t count) override {
    // The attributes are value-initialized, one per face, and live until this function returns, so
    // the pointer handed to the callback is valid only during the call.
    std::vector<HVF::HVFFaceAttr> attributes(count);
    return callback_->OnFaceAttrExtractionFinish("instant", frame, attributes.data(), count);
  }
  bool SetExecutionTriggerSize(uint32_t) override { return true; }
  uint32_t GetBatchSize() override { return 1; }

 private:
  // Set by Initialize, which must come before the first EnqueueFaces; not owned.
  HVF::FaceAttrExtractorCallback* callback_ = nullptr;
};

void BenchDetector(const ondra_test::PipelineModelFolder& folder, int count) {
  const HVF::HVFDetectorConfig config = BenchConfig();
  auto frame = BenchFrame();
  HVF::Frame* frames[] = {frame.get()};

  HVF::ModelDescHelper models;
  HVF::GenericFaceDetector direct;
  if (!models.Initialize(folder.model_dir()) || !direct.Initialize(&config, &models)) {
    Fail("generic detector");
  }
  std::vector<std::vector<HVF::FaceBox>> results;
  // Ten untimed calls warm the detector up, and their last result feeds the check below.
  for (int i = 0; i < 10; ++i) direct.DetectFace(frames, 1, &results);
  // With no face the landmark model would have nothing to do, and with several it would do more,
  // so the figures would no longer be those of a one-face frame.
  if (results.at(0).size() != 1) Fail("one face expected");
  std::vector<double> direct_ms;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    direct.DetectFace(frames, 1, &results);
    direct_ms.push_back(Ms(Clock::now() - start));
  }
  // The direct detector is shut down before the worker starts, so the two do not compete for
  // threads or memory while the worker is timed.
  direct.Finalize();
  PrintSpread("direct DetectFace", SpreadOf(direct_ms), direct_ms.size());

  BenchClockRecorder recorder;
  HVF::AsyncFaceDetectorImp worker;
  if (!worker.Initialize(&config, folder.model_dir().c_str(), &recorder)) Fail("async detector");
  for (int i = 0; i < 10; ++i) {
    recorder.Reset();
    worker.EnqueueFrame(frame.get());
    recorder.WaitFor(1);
  }
  std::vector<double> latency_ms;
  for (int i = 0; i < count; ++i) {
    // Resetting before the clock starts keeps the lock out of the latency, which runs from just
    // before the enqueue until this thread has woken up.
    recorder.Reset();
    const auto start = Clock::now();
    worker.EnqueueFrame(frame.get());
    recorder.WaitFor(1);
    latency_ms.push_back(Ms(Clock::now() - start));
  }
  PrintSpread("async detector, one by one (latency)", SpreadOf(latency_ms), latency_ms.size());

  recorder.Reset();
  const auto start = Clock::now();
  // One frame object is queued `count` times, so the wait is for completions and not for different
  // frames.
  for (int i = 0; i < count; ++i) worker.EnqueueFrame(frame.get());
  recorder.WaitFor(static_cast<size_t>(count));
  const double stream_ms = Ms(Clock::now() - start);
  // The direct rate comes from the median call, the stream rate from the total time. With 200
  // frames in 500 ms the stream reaches 400 frames/s, while a direct median of 4 ms gives 250.
  const double direct_median = SpreadOf(direct_ms).median;
  std::printf("%-44s %8.1f frames/s (direct: %8.1f frames/s)\n", "async detector, stream",
              1000.0 * count / stream_ms, 1000.0 / direct_median);
  worker.Finalize();
}

void BenchTracker(const ondra_test::PipelineModelFolder& folder, int count, int cameras) {
  HVF::HVFTrackerConfig config{};
  config.detector = BenchConfig();
  config.detection_interval = 500;
  // Declared before the tracker and so destroyed after it, which keeps the callback pointer valid
  // for the tracker's whole life.
  BenchClockRecorder recorder;
  HVF::FaceTrackerImp tracker(std::make_unique<InstantIdentityStage>());
  HVF::FaceAttrParameter parameter{};
  if (!tracker.Initialize(&config, folder.model_dir().c_str(), &recorder, &parameter)) {
    Fail("tracker");
  }
  std::vector<std::unique_ptr<HVF::CpuFrame>> frames;
  // Camera ids run from 0 to cameras - 1 and double as indices into `frames`, so each camera has a
  // frame object of its own.
  for (int c = 0; c < cameras; ++c) {
    if (!tracker.AddCamera(static_cast<uint64_t>(c))) Fail("camera");
    frames.push_back(BenchFrame());
  }
  std::vector<double> round_ms;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    recorder.Reset();
    const auto round_start = Clock::now();
    for (int c = 0; c < cameras; ++c) {
      // The queue timer of a delivered frame stops right after OnFrameFinish returns.
      int refused = 0;
      // The cameras of one round share one frame time. With times 40 apart, the detection interval
      // of 500 spans 12.5 rounds, so most rounds fall between two detections.
      while (!tracker.EnqueueFrame(frames[c].get(), static_cast<uint64_t>(c), int64_t{40} * i)) {
        // A refusal is retried after 50 microseconds; the 1001st in a row is fatal, after at least
        // 50 ms of sleeping.
        if (++refused > 1000) Fail("enqueue");
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    // The round ends when the slowest camera's frame is back, so a round's time is that of all its
    // frames together and not of one frame.
    recorder.WaitFor(static_cast<size_t>(cameras));
    round_ms.push_back(Ms(Clock::now() - round_start));
  }
  const double total_ms = Ms(Clock::now() - start);
  const std::string what = "tracker, " + std::to_string(cameras) + " camera(s), per round";
  PrintSpread(what.c_str(), SpreadOf(round_ms), round_ms.size());
  // `count` is in rounds: 200 rounds with 4 cameras are 800 frames.
  std::printf("%-44s %8.1f frames/s\n", "", 1000.0 * count * cameras / total_ms);
  tracker.Finalize();
}

}  // namespace

int main(int argc, char** argv) {
  // At least 10 frames per figure; text that is no number is read as 0 and raised to that.
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  ondra_test::PipelineModelFolder folder;
  // The models must be on disk before a detector or tracker is initialized, since each of them
  // reads this folder.
  WriteBenchModels(folder);
  BenchDetector(folder, count);
  BenchTracker(folder, count, 1);
  BenchTracker(folder, count, 4);
  return 0;
}

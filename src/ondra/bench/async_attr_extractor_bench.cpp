// The asynchronous face attribute worker against calling its extractor directly, for identity
// features on a synthetic 112 x 112 model (four strided convolutions, 512 values) with 1, 4 and
// 16 faces per 640 x 480 frame, one ncnn thread:
// - latency: one frame queued with the trigger size at the faces queued (no 100 ms wait), from
//   EnqueueFaces to the start of its callback, against one direct ExtractFaceAttr of that frame;
// - throughput: faces per second with eight frames kept in flight, against direct calls.
//
// Usage: ondra_async_attr_bench [frames per figure, default 100]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ondra/attribute_engine/test/attr_model_folder.h"
#include "ondra/bench/bench_attr_networks.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/face_attribute_extractor/async_face_extractor/async_face_attr_extractor_imp.h"
#include "ondra/face_attribute_extractor/insight_face/face_id_feature_extractor.h"
#include "ondra/frame_pool/cpu/cpu_frame.h"

namespace {

using AsyncBenchClock = std::chrono::steady_clock;

// Also the number of frame objects the throughput phase cycles through, so main makes exactly this
// many.
constexpr int kAsyncBenchFramesInFlight = 8;

double Milliseconds(AsyncBenchClock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

// Takes the list by value, so sorting leaves the caller's samples in run order. An even count
// gives the upper of the two middle values: 100 samples give index 50, the 51st smallest. The list
// must not be empty, which holds because main keeps runs at 1 or more.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Counts deliveries and notes when the latest began.
class AsyncBenchCallback : public HVF::FaceAttrExtractorCallback {
 public:
  // The failure flag is never cleared. It wakes a waiting WaitFor, which would otherwise block for
  // a delivery that may not come, and makes later waits return at once.
  bool OnFaceAttrExtractionError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    changed_.notify_all();
    return true;
  }
  bool OnFaceAttrExtractionFinish(const char*, HVF::Frame*, const HVF::HVFFaceAttr*,
                                  uint32_t) override {
    // Read before taking the lock, so time spent waiting for the mutex does not count as latency.
    const AsyncBenchClock::time_point now = AsyncBenchClock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Callers of WaitFor reckon with one delivery per EnqueueFaces call.
    ++delivered_;
    last_delivery_ = now;
    changed_.notify_all();
    return true;
  }
  // False when the worker failed.
  bool WaitFor(int delivered, AsyncBenchClock::time_point* last) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so a delivery that came before this call is not
    // missed. There is no time limit. The time handed back is that of the latest delivery, which
    // is the awaited one only when nothing else is in flight.
    changed_.wait(lock, [&] { return failed_ || delivered_ >= delivered; });
    *last = last_delivery_;
    return !failed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int delivered_ = 0;
  bool failed_ = false;
  AsyncBenchClock::time_point last_delivery_;
};

// `count` faces of 100 x 100 on a grid of 160 x 120 cells, landmarks where a face's would be.
std::vector<HVF::FaceBox> GridFaces(int count) {
  std::vector<HVF::FaceBox> faces;
  for (int i = 0; i < count; ++i) {
    // Four columns, then the next row. The last of 16 faces, i = 15, starts at (510, 370) and ends
    // at (610, 470), just inside 640 x 480; a 17th would fall below the frame.
    const float x = 30.0f + 160.0f * static_cast<float>(i % 4);
    const float y = 10.0f + 120.0f * static_cast<float>(i / 4);
    HVF::FaceBox face{};
    face.x = x;
    face.y = y;
    face.xe = x + 100;
    face.ye = y + 100;
    face.landmarks = {
        {x + 30, y + 40}, {x + 70, y + 40}, {x + 50, y + 60}, {x + 34, y + 80}, {x + 66, y + 80}};
    faces.push_back(face);
  }
  return faces;
}

// Returns null when the frame cannot be set up. Successive calls draw on from OpenCV's random
// generator, so the frames differ from each other.
std::unique_ptr<HVF::CpuFrame> RandomFrame() {
  cv::Mat picture(480, 640, CV_8UC3);
  cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
  auto frame = std::make_unique<HVF::CpuFrame>();
  if (!frame->Initialize(640, 480, HVF::PIXEL_FORMAT_BGR) ||
      !frame->SetFrame(picture.data, static_cast<uint32_t>(picture.step), 640, 480,
                       HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR)) {
    return nullptr;
  }
  return frame;
}

struct AsyncBenchRow {
  double direct_ms = 0;
  double latency_ms = 0;
  double direct_faces_per_s = 0;
  double worker_faces_per_s = 0;
};

// Fills the row in three phases: direct calls, the worker with one frame at a time, then the
// worker with several frames in flight. Needs kAsyncBenchFramesInFlight frames. After false the
// row may be only partly filled and must not be used.
bool MeasureFacesPerFrame(int faces_per_frame, int runs, const std::string& model_dir,
                          const HVF::HVFFaceAttrConfig& config,
                          const std::vector<std::unique_ptr<HVF::CpuFrame>>& frames,
                          AsyncBenchRow* row) {
  const std::vector<HVF::FaceBox> faces = GridFaces(faces_per_frame);
  const uint32_t count = static_cast<uint32_t>(faces.size());

  HVF::ModelDescHelper catalogue;
  HVF::FaceIdFeatureExtractor direct;
  HVF::FaceAttrParameter parameter{};
  if (!catalogue.Initialize(model_dir) || !direct.Initialize(&config, &catalogue, &parameter)) {
    return false;
  }
  std::vector<std::vector<HVF::HVFFaceAttr>> results;
  std::vector<double> direct_ms;
  for (int i = 0; i <= runs; ++i) {  // the first run warms up
    const auto start = AsyncBenchClock::now();
    // The braces build the one-frame lists, with a copy of the faces, inside the timed span, so
    // that small cost counts towards the direct call.
    if (!direct.ExtractFaceAttr({frames[0].get()}, {faces}, &results)) return false;
    if (i > 0) direct_ms.push_back(Milliseconds(AsyncBenchClock::now() - start));
  }
  row->direct_ms = Median(direct_ms);
  double direct_total_ms = 0;
  for (double ms : direct_ms) direct_total_ms += ms;
  // Uses the summed time rather than the median, to compare with the worker's figure, which also
  // covers a whole series. 4 faces in 100 runs taking 2000 ms in all give 200 faces per second.
  row->direct_faces_per_s = 1000.0 * faces_per_frame * runs / direct_total_ms;

  // Declared before the worker so that it is destroyed after it: the worker holds a pointer to the
  // callback on every early return too.
  AsyncBenchCallback callback;
  HVF::AsyncFaceAttrExtractorImp worker;
  // The trigger is capped at the worker's batch size. With a batch size of 8, for example, 16
  // faces would give a trigger of 8, while 4 faces give 4.
  if (!worker.Initialize(HVF::FACE_ATTR_FEATURE, &config, model_dir.c_str(), &callback,
                         &parameter) ||
      !worker.SetExecutionTriggerSize(std::min(count, worker.GetBatchSize()))) {
    return false;
  }
  // Deliveries expected since the callback was made. The callback's count is never reset, so the
  // throughput phase adds its own targets to this one.
  int delivered = 0;
  std::vector<double> latency_ms;
  for (int i = 0; i <= runs; ++i) {
    const auto start = AsyncBenchClock::now();
    // One frame is outstanding at a time here, so the time WaitFor returns belongs to this frame.
    if (!worker.EnqueueFaces(frames[0].get(), faces.data(), count)) return false;
    AsyncBenchClock::time_point delivered_at;
    if (!callback.WaitFor(++delivered, &delivered_at)) return false;
    if (i > 0) latency_ms.push_back(Milliseconds(delivered_at - start));
  }
  row->latency_ms = Median(latency_ms);

  // All earlier frames have been delivered by now, so the clock starts on an idle worker that is
  // already warmed up.
  const auto start = AsyncBenchClock::now();
  AsyncBenchClock::time_point last;
  // With 100 runs, delivered is 101 here. Step i = 8 waits for 102 deliveries, that is for the
  // first frame of this phase, provided deliveries come in queue order. Seven frames then remain
  // in flight and this one makes eight.
  for (int i = 0; i < runs; ++i) {
    // A frame is queued again only after its previous delivery.
    if (i >= kAsyncBenchFramesInFlight &&
        !callback.WaitFor(delivered + i - kAsyncBenchFramesInFlight + 1, &last)) {
      return false;
    }
    HVF::Frame* frame = frames[static_cast<size_t>(i % kAsyncBenchFramesInFlight)].get();
    if (!worker.EnqueueFaces(frame, faces.data(), count)) return false;
  }
  // Waits for the whole series, so that the time in last is that of the final delivery.
  if (!callback.WaitFor(delivered + runs, &last)) return false;
  row->worker_faces_per_s =
      faces_per_frame * runs / std::chrono::duration<double>(last - start).count();
  // A failed shutdown also discards the figures.
  return worker.Finalize();
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and becomes 1 run, which keeps the medians defined.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  ondra_test::AttrModelFolder folder;
  const std::vector<float> id_anchors = {38.29f, 51.69f, 73.53f, 51.5f,  56.02f,
                                         71.74f, 41.55f, 92.37f, 70.73f, 92.2f};
  folder.WriteNetwork("ID", ondra_bench::HeadNetwork(3, {16, 32, 64, 128}, 2, {512}));
  Json::Value& ie = folder.ie_desc()["ID"];
  ie["input_name"] = "0";
  // FirstHeadBlob(4, 1) is 1 + 4 + 1 + 0 = 6: blob 0 is the input, 1 to 4 the convolutions, 5 the
  // mean and 6 the head. The size below must equal that head's 512 values.
  ie["output_name_list"].append(std::to_string(ondra_bench::FirstHeadBlob(4, 1)));
  Json::Value& general = folder.general_desc()["ID"];
  general["output_size_list"].append(512);
  general["face_size"].append(112);
  general["face_size"].append(112);
  general["use_warp"] = true;
  for (float a : id_anchors) general["ref_anchors"].append(a);
  // Writes out the descriptions filled in above, so it has to follow them and precede the first
  // Initialize.
  folder.WriteDescriptions();
  folder.WriteText("model.json",
                   R"({"nn": {"face_attr": "fa"}, "face_extraction_model_list": {"1": "ID"}})");

  std::vector<std::unique_ptr<HVF::CpuFrame>> frames;
  for (int i = 0; i < kAsyncBenchFramesInFlight; ++i) {
    frames.push_back(RandomFrame());
    if (frames.back() == nullptr) {
      std::fprintf(stderr, "cannot make the frames\n");
      return 1;
    }
  }
  HVF::HVFFaceAttrConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.threadCount = 1;
  // Selects the entry "1" of the model list in model.json, which names the ID network.
  config.feature_model_id = 1;
  config.normalize_feature = true;

  std::printf("%-6s %12s %12s %12s %14s %14s\n", "faces", "direct ms", "worker ms", "overhead ms",
              "direct face/s", "worker face/s");
  for (int faces : {1, 4, 16}) {
    AsyncBenchRow row;
    if (!MeasureFacesPerFrame(faces, runs, folder.model_dir(), config, frames, &row)) {
      std::fprintf(stderr, "%d faces per frame: the extraction failed\n", faces);
      return 1;
    }
    // The overhead is a difference of two medians from separate runs, so noise can make it
    // negative.
    std::printf("%-6d %12.2f %12.2f %12.2f %14.1f %14.1f\n", faces, row.direct_ms, row.latency_ms,
                row.latency_ms - row.direct_ms, row.direct_faces_per_s, row.worker_faces_per_s);
  }
  return 0;
}

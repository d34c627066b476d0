// The person camera recognizer over the stand-in engine and the camera manager with the fake
// camera module, which pushes engine frames of 64 x 48 at the pace its script asks for.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ErrorMessage.h"
#include "LogMessage.h"
#include "OrviPersonCameraRecognizer.h"
#include "face_test/build_dir.h"
#include "face_test/temp_dir.h"
#include "ondra_bridge_util.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

// Reaches into the recognizer to stage what the engine's threads and the allocator bring about
// only by chance: a result held back between the detector's answer and its report, and a new
// camera given the address, and so the id, of a released one.
class OrviPersonCameraRecognizerTestAccess {
 public:
  // The camera's task that the detector has, taken out as its answer would take it.
  static std::shared_ptr<OrviPersonDetectTask> TakePendingTask(IOrviPersonCameraRecognizer* r,
                                                               uint64_t camera_id) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->task_mutex_);
    auto& pending = Of(r)->pending_;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->second->GetCameraId() != camera_id) continue;
      std::shared_ptr<OrviPersonDetectTask> task = it->second;
      pending.erase(it);
      return task;
    }
    return nullptr;
  }
  static bool IsGone(IOrviPersonCameraRecognizer* r, uint64_t camera_id) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->capturer_mutex_);
    std::lock_guard<std::recursive_mutex> retire_lock(Of(r)->retire_mutex_);
    return Of(r)->active_.count(camera_id) == 0 && Of(r)->retired_.count(camera_id) == 0;
  }
  // The camera `from` goes on under the id `to`, as if its adapter had been made at that address.
  static void MoveCamera(IOrviPersonCameraRecognizer* r, uint64_t from, uint64_t to) {
    if (from == to) return;  // the allocator did it already
    std::lock_guard<std::recursive_mutex> lock(Of(r)->capturer_mutex_);
    auto& active = Of(r)->active_;
    auto camera = active.find(from);
    ASSERT_NE(camera, active.end());
    active[to] = std::move(camera->second);
    active.erase(camera);
    Of(r)->in_flight_.erase(from);
  }
  static int32_t InFlight(IOrviPersonCameraRecognizer* r, uint64_t camera_id) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->capturer_mutex_);
    auto count = Of(r)->in_flight_.find(camera_id);
    return count == Of(r)->in_flight_.end() ? 0 : count->second;
  }
  static void ReportResult(IOrviPersonCameraRecognizer* r,
                           const std::shared_ptr<OrviPersonDetectTask>& task) {
    Of(r)->OnEventDetectionFinish(0, task);
  }

 private:
  static OrviPersonCameraRecognizer* Of(IOrviPersonCameraRecognizer* r) {
    return static_cast<OrviPersonCameraRecognizer*>(r);
  }
};

namespace {

bool PersonCameraHasText(const std::vector<std::string>& texts, const std::string& text) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class PersonCameraCallback : public IOrviPersonCameraRecognizerCallback {
 public:
  void OnPersonDetected(uint64_t camera_id, const FR_VideoFrameInfo* info,
                        const FR_PersonDetectionResult* result) override {
    Act();
    std::lock_guard<std::mutex> lock(mutex_);
    ++results_[camera_id];
    last_ = *result;
    last_frame_ = info->frameNumber;
    persons_.assign(result->persons, result->persons + result->personCount);
  }
  void OnDetectionError(int32_t code) override {
    Act();
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(code);
  }
  int Results(uint64_t camera_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_[camera_id];
  }
  int AllResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    for (const auto& entry : results_) total += entry.second;
    return total;
  }
  std::vector<int32_t> Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  FR_PersonDetectionResult Last(std::vector<FR_PersonInfo>* persons) {
    std::lock_guard<std::mutex> lock(mutex_);
    *persons = persons_;
    return last_;
  }

 protected:
  // What a handler does from each of its callbacks, before it counts what it heard.
  virtual void Act() {}

 private:
  std::mutex mutex_;
  std::map<uint64_t, int> results_;
  std::vector<int32_t> errors_;
  FR_PersonDetectionResult last_{};
  uint64_t last_frame_ = 0;
  std::vector<FR_PersonInfo> persons_;
};

// Reads every property of the recognizer from each of its callbacks, as a client that looks at
// the recognizer's state on every result may, after a pause long enough for Finalize to come
// while a handler runs. Counts what it hears as PersonCameraCallback does, and the reads that
// failed or answered what no recognizer, with its engine or without, would.
class PropertyReadingCallback : public PersonCameraCallback {
 public:
  explicit PropertyReadingCallback(IOrviPersonCameraRecognizer* recognizer)
      : recognizer_(recognizer) {}
  int FailedReads() const { return failed_reads_; }

 private:
  void Act() override { ReadProperties(); }
  void ReadProperties() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int32_t devices = -1;
    uint8_t hardware = 9;
    uint8_t movidius = 9;
    const bool read = recognizer_->GetProperty("NumOfGPUDevice", &devices, nullptr) == 0 &&
                      recognizer_->GetProperty("HardwareEnabled", &hardware, nullptr) == 0 &&
                      recognizer_->GetProperty("MovidiusEnabled", &movidius, nullptr) == 0;
    if (!read || devices < 0 || hardware > 1 || movidius != 0) ++failed_reads_;
  }

  IOrviPersonCameraRecognizer* const recognizer_;
  std::atomic<int> failed_reads_{0};
};

// Finalize is not expected to take a second; the bound only keeps a deadlock from hanging the run.
constexpr auto kPersonFinalizeLimit = std::chrono::seconds(30);

// Four cameras with a frame every 2 ms: the detector always has answers on their way.
constexpr char kFourBusyCameras[] =
    "camera 0|Cam0|/dev/video0\ncamera 1|Cam1|/dev/video1\ncamera 2|Cam2|/dev/video2\n"
    "camera 3|Cam3|/dev/video3\nframes\nframe_interval 2\n";

// A bundle folder with the stand-in engine and the fake camera module as the basic camera module.
class OrviPersonCameraRecognizerTest : public orvi_test::FakeOndraTest {
 protected:
  void SetUpWithEngine() override {
    Logger::LogMessage::SetLogSink(&sink_);
    std::filesystem::create_symlink(orvi_test::FakeOndraDir() + "libondra.so",
                                    bundle_.path() / "libondra.so");
    std::filesystem::copy_file(face_test::BuildDir() / "tests/fake_camera/libfake_camera.so",
                               bundle_.path() / "libHVCVCamera.so");
    Script("camera 0|Cam|/dev/video0\nframes\nframe_interval 33\n");
    bundle_path_ = bundle_.path().string();
    data_path_ = data_.path().string();
    ASSERT_TRUE(OrviPersonCameraRecognizer::CreateInstance(&recognizer_));
  }
  void TearDownWithEngine() override {
    ReleaseCameras();
    if (recognizer_ != nullptr) recognizer_->Release();
    OrviPersonCameraRecognizer::SetInitTimeoutForTesting(600000);
    Logger::LogMessage::SetLogSink(nullptr);
  }
  void Script(const std::string& text) {
    orvi_test::WriteText((bundle_.path() / "libHVCVCamera.script").string(), text);
  }
  FR_PersonCameraRecognizerConfig Config(int32_t preference = 0) const {
    FR_PersonCameraRecognizerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = bundle_path_.c_str();
    config.appDataPath = data_path_.c_str();
    config.appCachePath = data_path_.c_str();
    config.preference = preference;
    config.maxNumOfCameras = 4;
    return config;
  }
  int32_t Initialize(int32_t preference = 0) { return InitializeWith(&callback_, preference); }
  int32_t InitializeWith(IOrviPersonCameraRecognizerCallback* callback, int32_t preference = 0) {
    const FR_PersonCameraRecognizerConfig config = Config(preference);
    return recognizer_->Initialize(&config, 0, callback);
  }
  // Opens and starts camera `index`; its id, or 0.
  uint64_t OpenCamera(int32_t index = 0) {
    const FR_CameraCapturerConfig config{8, 1};
    IOrviCameraCapturer* capturer = nullptr;
    uint64_t id = 0;
    EXPECT_EQ(recognizer_->CreateCameraCapturer(index, &config, &capturer, &id), 0);
    if (capturer == nullptr) return 0;
    FR_CaptureConfig capture{};
    capture.size = sizeof(capture);
    EXPECT_EQ(capturer->Start(&capture, nullptr), 0);
    capturers_.push_back(capturer);
    return id;
  }
  void ReleaseCameras() {
    for (IOrviCameraCapturer* capturer : capturers_) capturer->Release();
    capturers_.clear();
  }
  void SetBoxes(std::vector<HVF::PersonBox> boxes) {
    std::lock_guard<std::mutex> lock(script_->mutex);
    script_->person_boxes = std::move(boxes);
  }
  uint8_t Flag(const char* key) {
    uint8_t value = 9;
    EXPECT_EQ(recognizer_->GetProperty(key, &value, nullptr), 0);
    return value;
  }
  // Initializes with `handler`, opens four busy cameras and finalizes once they are heard from,
  // `rounds` times on each road by which a handler is called.
  void FinalizeOnEachRoad(PersonCameraCallback& handler, int rounds) {
    struct Road {
      const char* name;
      bool refuse_enqueue;
      bool engine_error;
    };
    const Road roads[] = {
        {"detection results", false, false},
        {"refused frames", true, false},
        {"engine error", false, true},
    };
    constexpr int32_t kCameras = 4;
    Script(kFourBusyCameras);
    script_->answer_delay_ms = 2;
    for (const Road& road : roads) {
      for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(std::string(road.name) + ", round " + std::to_string(round));
        script_->refuse_enqueue = road.refuse_enqueue;
        script_->answer_with_error = false;
        const int results = handler.AllResults();
        const size_t errors = handler.Errors().size();
        ASSERT_EQ(InitializeWith(&handler), 0);
        for (int32_t index = 0; index < kCameras; ++index) ASSERT_NE(OpenCamera(index), 0u);
        ASSERT_TRUE(orvi_test::EventuallyTrue([&] {
          return road.refuse_enqueue ? handler.Errors().size() >= errors + kCameras
                                     : handler.AllResults() >= results + kCameras;
        }));
        if (road.engine_error) {
          script_->answer_with_error = true;
          ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return handler.Errors().size() > errors; }));
        }
        EXPECT_EQ(orvi_test::ReturnsWithinLimit("Finalize", kPersonFinalizeLimit,
                                                [this] { return recognizer_->Finalize(); }),
                  0);
        ReleaseCameras();
      }
    }
  }

  orvi_test::RecordingSink sink_;
  face_test::TempDir bundle_;
  face_test::TempDir data_;
  std::string bundle_path_;
  std::string data_path_;
  IOrviPersonCameraRecognizer* recognizer_ = nullptr;
  PersonCameraCallback callback_;
  std::vector<IOrviCameraCapturer*> capturers_;
};

TEST_F(OrviPersonCameraRecognizerTest, RefusesBadArgumentsWithoutAThread) {
  FR_PersonCameraRecognizerConfig config = Config();
  EXPECT_EQ(recognizer_->Initialize(nullptr, 0, &callback_), -4);
  EXPECT_EQ(recognizer_->Initialize(&config, 1, &callback_), -4);
  EXPECT_EQ(recognizer_->Initialize(&config, 0, nullptr), -4);
  config.size = 71;
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &callback_), -7);
  config = Config();
  config.appCachePath = "";
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &callback_), -9);
  EXPECT_EQ(script_->probe_calls, 0);
  const FR_CameraCapturerConfig capturer_config{8, 1};
  IOrviCameraCapturer* capturer = nullptr;
  uint64_t id = 0;
  EXPECT_EQ(recognizer_->CreateCameraCapturer(0, &capturer_config, &capturer, &id), -8);
  const FR_CameraCapturerConfig small{7, 1};
  EXPECT_EQ(recognizer_->CreateCameraCapturer("Cam", &small, &capturer, &id), -7);
  EXPECT_EQ(recognizer_->CreateCameraCapturer(0, &capturer_config, nullptr, &id), -4);
  const FR_CameraEnumeratorConfig enumerator_config{8, 0};
  IOrviCameraEnumerator* enumerator = nullptr;
  EXPECT_EQ(recognizer_->CreateCameraEnumerator(&enumerator_config, &enumerator), -6);
  IOrviVideoFrameRenderer* renderer = nullptr;
  EXPECT_EQ(recognizer_->CreateVideoFrameRenderer(&renderer), -8);
  EXPECT_EQ(Flag("HardwareEnabled"), 0);
  EXPECT_EQ(Flag("MovidiusEnabled"), 0);
  EXPECT_EQ(recognizer_->GetProperty("Other", &id, nullptr), -4);
  EXPECT_EQ(recognizer_->GetProperty("HardwareEnabled", nullptr, nullptr), -4);
  EXPECT_EQ(recognizer_->SetProperty("HardwareEnabled", &id, nullptr), -4);
}

TEST_F(OrviPersonCameraRecognizerTest, SetUpFailuresEndThePump) {
  struct Row {
    const char* name;
    int32_t probe_code;
    int32_t last_error;
    bool refuse_renderer;
    bool refuse_detector;
    int32_t expected;
    std::string text;
  };
  const Row rows[] = {
      {"probe rejects the cpu", 17, 0, false, false, -51, LOG::generateLogMessage(-51, true, "")},
      {"renderer refused", 0, 0, true, false, -1,
       "Initialize Inference Engine is failed. hr = -1."},
      {"detector refused", 0, 0, false, true, -2,
       "Inference engine of pose extractor for CPU device is not supported!!"},
      {"network missing", 0, 20, false, true, -50,
       "Create Person detector with detection model(10) is failed. ret = 1 ."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    script_->Reset();
    script_->probe_code = row.probe_code;
    script_->last_error = row.last_error;
    script_->refuse_renderer = row.refuse_renderer;
    script_->refuse_worker_creation = row.refuse_detector;
    EXPECT_EQ(Initialize(), row.expected);
    EXPECT_TRUE(PersonCameraHasText(sink_.Texts(), row.text)) << row.text;
    const FR_CameraCapturerConfig config{8, 1};
    IOrviCameraCapturer* capturer = nullptr;
    uint64_t id = 0;
    EXPECT_EQ(recognizer_->CreateCameraCapturer(0, &config, &capturer, &id), -8);
    EXPECT_EQ(recognizer_->Finalize(), 0);
    EXPECT_EQ(script_->renderers_alive, 0);
    EXPECT_EQ(script_->workers_alive, 0);
  }
}

TEST_F(OrviPersonCameraRecognizerTest, OneFrameInFlightPerCamera) {
  script_->answer_delay_ms = 100;
  SetBoxes({HVF::PersonBox{0, 0, 1440, 1080, 0.75f, 1}});
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(Flag("HardwareEnabled"), 0);
  EXPECT_GE(script_->renderers_alive, 1);
  const uint64_t camera = OpenCamera();
  ASSERT_NE(camera, 0u);
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return callback_.Results(camera) >= 5; }));
  // Every submission but the running one has been answered, however fast the camera is.
  for (int i = 0; i < 20; ++i) {
    const int submitted = script_->enqueue_calls;
    const int answered = callback_.Results(camera);
    EXPECT_LE(submitted - answered, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
  }
  std::vector<FR_PersonInfo> persons;
  const FR_PersonDetectionResult result = callback_.Last(&persons);
  EXPECT_EQ(result.size, sizeof(FR_PersonDetectionResult));
  EXPECT_EQ(result.outputWidth, 64u);
  EXPECT_EQ(result.outputHeight, 48u);
  ASSERT_EQ(persons.size(), 1u);
  EXPECT_EQ(persons[0].size, sizeof(FR_PersonInfo));
  EXPECT_FLOAT_EQ(persons[0].confidence, 0.75f);
  EXPECT_EQ(persons[0].boxType, 1);
  EXPECT_EQ(persons[0].rect.right, 63);
  EXPECT_EQ(persons[0].rect.bottom, 47);
  // Without persons the client still hears of the frame.
  SetBoxes({});
  const int before = callback_.Results(camera);
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] {
    std::vector<FR_PersonInfo> none;
    return callback_.Results(camera) > before + 1 && callback_.Last(&none).personCount == 0;
  }));
  std::vector<FR_PersonInfo> none;
  EXPECT_EQ(callback_.Last(&none).persons, nullptr);
  EXPECT_TRUE(callback_.Errors().empty());
}

TEST_F(OrviPersonCameraRecognizerTest, ACapturerReleasedDuringAnalysisIsRetired) {
  script_->answer_delay_ms = 300;
  ASSERT_EQ(Initialize(), 0);
  const uint64_t camera = OpenCamera();
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return script_->enqueue_calls >= 1; }));
  capturers_.back()->Release();
  capturers_.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(callback_.Results(camera), 0);
  EXPECT_EQ(script_->enqueue_calls, 1);
  // A new camera is analysed from its first frame, whatever id it got.
  script_->answer_delay_ms = 0;
  const uint64_t next = OpenCamera();
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return callback_.Results(next) >= 2; }));
}

// A late result of a released camera whose id a new camera got: it belongs to no camera now,
// so it is not reported, and the new camera's frame in flight stays counted.
TEST_F(OrviPersonCameraRecognizerTest, ALateResultDoesNotReachANewCameraWithTheSameId) {
  using Access = OrviPersonCameraRecognizerTestAccess;
  script_->person_silent = true;
  ASSERT_EQ(Initialize(), 0);
  const uint64_t released = OpenCamera();
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return script_->enqueue_calls >= 1; }));
  const std::shared_ptr<OrviPersonDetectTask> late = Access::TakePendingTask(recognizer_, released);
  ASSERT_NE(late, nullptr);
  capturers_.back()->Release();
  capturers_.clear();
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return Access::IsGone(recognizer_, released); }));

  // The new camera takes the id before its first frame.
  const FR_CameraCapturerConfig config{8, 1};
  IOrviCameraCapturer* capturer = nullptr;
  uint64_t next = 0;
  ASSERT_EQ(recognizer_->CreateCameraCapturer(0, &config, &capturer, &next), 0);
  capturers_.push_back(capturer);
  Access::MoveCamera(recognizer_, next, released);
  FR_CaptureConfig capture{};
  capture.size = sizeof(capture);
  ASSERT_EQ(capturer->Start(&capture, nullptr), 0);
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return script_->enqueue_calls >= 2; }));
  ASSERT_EQ(Access::InFlight(recognizer_, released), 1);
  Access::ReportResult(recognizer_, late);
  EXPECT_EQ(callback_.Results(released), 0);
  EXPECT_EQ(Access::InFlight(recognizer_, released), 1);
}

TEST_F(OrviPersonCameraRecognizerTest, ARefusedSubmissionRecovers) {
  ASSERT_EQ(Initialize(), 0);
  script_->refuse_enqueue = true;
  const uint64_t camera = OpenCamera();
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return callback_.Errors().size() >= 2; }));
  for (int32_t code : callback_.Errors()) EXPECT_EQ(code, -1);
  script_->refuse_enqueue = false;
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return callback_.Results(camera) >= 3; }));
}

TEST_F(OrviPersonCameraRecognizerTest, TheErrorCallbackHaltsUntilANewInitialize) {
  ASSERT_EQ(Initialize(), 0);
  script_->answer_with_error = true;
  OpenCamera();
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return !callback_.Errors().empty(); }));
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return script_->workers_alive == 0; }));
  const int submitted = script_->enqueue_calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(script_->enqueue_calls, submitted);
  EXPECT_EQ(callback_.Errors(), std::vector<int32_t>{-1});
  // Halted: capturers still open, their frames are never analysed.
  const FR_CameraCapturerConfig config{8, 1};
  IOrviCameraCapturer* capturer = nullptr;
  uint64_t id = 0;
  ASSERT_EQ(recognizer_->CreateCameraCapturer(0, &config, &capturer, &id), 0);
  capturers_.push_back(capturer);
  ReleaseCameras();
  EXPECT_EQ(recognizer_->Finalize(), 0);
  script_->answer_with_error = false;
  ASSERT_EQ(Initialize(), 0);
  const uint64_t camera = OpenCamera();
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return callback_.Results(camera) >= 2; }));
}

// A handler reads the properties from its callbacks while another thread finalizes, on each road
// by which it is called: detection results on the engine's threads, frames the detector refuses
// (reported by the pump itself), and an engine error, after which the pump releases the engine
// while answers for the other cameras are still on their way.
TEST_F(OrviPersonCameraRecognizerTest, FinalizeReturnsWhileTheHandlerReadsProperties) {
  PropertyReadingCallback handler(recognizer_);
  ASSERT_NO_FATAL_FAILURE(FinalizeOnEachRoad(handler, 10));
  EXPECT_EQ(handler.FailedReads(), 0);
}

// Makes, from each of its callbacks, the calls that wait for the recognizer's threads: the
// factories, which work unless the recognizer is finalized or releases its engine meanwhile
// (then they answer -8 at once instead of waiting for what waits for the callback), and
// Initialize and Finalize, which answer -6 and do nothing.
class FactoryCallingCallback : public PersonCameraCallback {
 public:
  FactoryCallingCallback(IOrviPersonCameraRecognizer* recognizer,
                         const FR_PersonCameraRecognizerConfig& config)
      : recognizer_(recognizer), config_(config) {}
  std::set<std::string> Unexpected() {
    std::lock_guard<std::mutex> lock(unexpected_mutex_);
    return unexpected_;
  }

 private:
  void Act() override { CallTheFactories(); }
  void CallTheFactories() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    IOrviVideoFrameRenderer* renderer = nullptr;
    Note("CreateVideoFrameRenderer", recognizer_->CreateVideoFrameRenderer(&renderer), {0, -8});
    if (renderer != nullptr) renderer->Release();
    const FR_CameraEnumeratorConfig enumerator_config{8, 0};
    IOrviCameraEnumerator* enumerator = nullptr;
    Note("CreateCameraEnumerator",
         recognizer_->CreateCameraEnumerator(&enumerator_config, &enumerator), {0, -8});
    if (enumerator != nullptr) enumerator->Release();
    Note("Initialize", recognizer_->Initialize(&config_, 0, this), {-6});
    Note("Finalize", recognizer_->Finalize(), {-6});
  }
  void Note(const char* call, int32_t code, std::set<int32_t> expected) {
    if (expected.count(code) != 0) return;
    std::lock_guard<std::mutex> lock(unexpected_mutex_);
    unexpected_.insert(std::string(call) + " " + std::to_string(code));
  }

  IOrviPersonCameraRecognizer* const recognizer_;
  const FR_PersonCameraRecognizerConfig config_;
  std::mutex unexpected_mutex_;
  std::set<std::string> unexpected_;
};

// The callback makes those calls while another thread finalizes, on each road by which it is
// called, and while the pump releases the engine after an engine error.
TEST_F(OrviPersonCameraRecognizerTest, FinalizeReturnsWhileTheHandlerCallsTheFactories) {
  FactoryCallingCallback handler(recognizer_, Config());
  ASSERT_NO_FATAL_FAILURE(FinalizeOnEachRoad(handler, 4));
  EXPECT_TRUE(handler.Unexpected().empty()) << testing::PrintToString(handler.Unexpected());
}

TEST_F(OrviPersonCameraRecognizerTest, InitializeTwiceRestartsOnePump) {
  ASSERT_EQ(Initialize(), 0);
  const uint64_t first = OpenCamera();
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return callback_.Results(first) >= 1; }));
  ASSERT_EQ(Initialize(), 0);
  EXPECT_EQ(script_->person_detector_inits, 2);
  EXPECT_EQ(script_->workers_alive, 1);
  const uint64_t second = OpenCamera();
  ASSERT_TRUE(orvi_test::EventuallyTrue([&] { return callback_.Results(second) >= 2; }));
  const FR_CameraEnumeratorConfig enumerator_config{8, 0};
  IOrviCameraEnumerator* enumerator = nullptr;
  ASSERT_EQ(recognizer_->CreateCameraEnumerator(&enumerator_config, &enumerator), 0);
  enumerator->Release();
  IOrviVideoFrameRenderer* renderer = nullptr;
  ASSERT_EQ(recognizer_->CreateVideoFrameRenderer(&renderer), 0);
  renderer->Release();
}

TEST_F(OrviPersonCameraRecognizerTest, GpuFallsBackToTheCpu) {
  void* driver = ::dlopen((face_test::BuildDir() / "tests/fake_cuda/libcuda.so").c_str(), RTLD_NOW);
  ASSERT_NE(driver, nullptr);
  orvi_test::ScopedEnv version("FAKE_CUDA_VERSION", std::string("12000"));
  orvi_test::ScopedEnv capabilities("FAKE_CUDA_CAPABILITIES", std::string("7.5"));
  int32_t devices = 0;
  EXPECT_EQ(recognizer_->GetProperty("NumOfGPUDevice", &devices, nullptr), 0);
  EXPECT_EQ(devices, 1);
  // The GPU detector cannot be made (-2): the CPU attempt follows.
  script_->trt_builder = true;
  script_->refuse_gpu_person_detector = true;
  script_->last_error = 0;
  ASSERT_EQ(Initialize(4), 0);
  EXPECT_TRUE(PersonCameraHasText(sink_.Texts(), "Insufficient memory on NVIDIA GPU device."));
  EXPECT_EQ(Flag("HardwareEnabled"), 0);
  EXPECT_EQ(recognizer_->Finalize(), 0);
  // The GPU detector is made: the engine runs on the GPU.
  script_->refuse_gpu_person_detector = false;
  ASSERT_EQ(Initialize(4), 0);
  EXPECT_EQ(Flag("HardwareEnabled"), 1);
  EXPECT_TRUE(PersonCameraHasText(sink_.Texts(), "options=5"));
  EXPECT_EQ(recognizer_->Finalize(), 0);
  // No builder: the GPU path ends with the builder's code and no CPU attempt.
  script_->trt_builder = false;
  EXPECT_EQ(Initialize(4), -1);
  EXPECT_EQ(recognizer_->Finalize(), 0);
  ::dlclose(driver);
}

TEST_F(OrviPersonCameraRecognizerTest, WithoutAUsableGpuTheCpuServes) {
  EXPECT_EQ(Initialize(4), 0);
  EXPECT_EQ(Flag("HardwareEnabled"), 0);
  EXPECT_TRUE(PersonCameraHasText(sink_.Texts(), "options=8"));
  EXPECT_FALSE(PersonCameraHasText(sink_.Texts(), "options=5"));
  int32_t devices = 5;
  EXPECT_EQ(recognizer_->GetProperty("NumOfGPUDevice", &devices, nullptr), 0);
  EXPECT_EQ(devices, 0);
}

}  // namespace

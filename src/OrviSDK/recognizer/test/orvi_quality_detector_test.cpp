// The photo quality and eye-region detectors over the scripted stand-in engine: set-up, argument
// checks, and the translation of scripted engine answers into the public records.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ErrorMessage.h"
#include "LogMessage.h"
#include "OrviEngineSupport.h"
#include "OrviFactory.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviEyeRegionFeatureDetector.h"
#include "OrviSDK/IOrviQualityDetector.h"
#include "face_test/build_dir.h"
#include "face_test/temp_dir.h"
#include "ondra_bridge_util.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

namespace {

using BaseObject::scoped_refptr;

// The nine request bits 0x1 to 0x100 combined. The switch table in CheckBitsTurnOnEngineSwitches
// takes them one at a time and then all together.
constexpr uint32_t kAllChecks = 0x1FF;

// The faces of a request as the image recognizer reports them: box and five landmarks.
struct StillFaces {
  // Boxes are 16 wide and start 20 apart: face 0 spans x 4 to 20, face 1 spans 24 to 40, and both
  // span y 4 to 20. Three faces fit the fixture's 64 pixel wide image; a fourth would start at x
  // 64, outside it.
  explicit StillFaces(uint32_t count) : infos(count), landmarks(count) {
    for (uint32_t i = 0; i < count; ++i) {
      FR_FaceInfo& info = infos[i];
      // The detectors compare the size field of these records with what they expect, so it must be
      // set. A short one makes Detect answer FR_INCONSISTENT_VERSION.
      info.size = sizeof(FR_FaceInfo);
      info.confidence = 0.9f;
      info.validFlags = 0x6;
      info.left = static_cast<int16_t>(4 + 20 * i);
      info.top = 4;
      info.right = static_cast<int16_t>(info.left + 16);
      info.bottom = 20;
      FR_FaceLandmark& points = landmarks[i];
      points.size = sizeof(FR_FaceLandmark);
      points.pointCount = 5;
      for (int p = 0; p < 5; ++p) {
        // The points lie on one line at y 10, from the left edge to 12 pixels right of it, so they
        // stay inside the 16 pixel box.
        points.points[p] = {static_cast<int16_t>(info.left + 3 * p), static_cast<int16_t>(10)};
      }
    }
  }
  // The request builders store raw pointers into these two vectors, so a StillFaces must outlive
  // the Detect calls that use it, and the vectors must not grow in between.
  std::vector<FR_FaceInfo> infos;
  std::vector<FR_FaceLandmark> landmarks;
};

// Each test drives the detectors through their public interfaces and steers the engine behind them
// through script_. The usual path is to initialize a detector, put answers into the script, call
// Detect on the shared image, then compare the public records, the settings the engine received
// and the captured log lines.
class StillImageFakeEngineTest : public orvi_test::FakeOndraTest {
 protected:
  // Creates both detectors but initializes neither, so a test can examine Initialize itself or set
  // up just the detector it needs.
  void SetUpWithEngine() override {
    // Initialize needs a working frame allocator as well as an engine worker. With this switch off
    // it fails, as MissingWorkerModelAndAllocatorFailure shows.
    script_->make_frame_pools = true;
    void* out = nullptr;
    ASSERT_EQ(OrviFactory::CreateInstance(9, &out), FR_OK);
    quality_ = static_cast<IOrviQualityDetector*>(out);
    // The smart pointer holds a reference of its own by now, so this gives back the one that came
    // with CreateInstance. Without it the detector would outlive the fixture; releasing before the
    // assignment could destroy the object too early.
    quality_->Release();
    ASSERT_EQ(OrviFactory::CreateInstance(43, &out), FR_OK);
    eyes_ = static_cast<IOrviEyeRegionFeatureDetector*>(out);
    eyes_->Release();
    Logger::LogMessage::SetLogSink(&sink_);
    // A uniform grey image of 64 by 48 pixels with three bytes each, 9216 bytes in all. image_
    // points into this vector, so it must not be resized during a test.
    pixels_.assign(64 * 48 * 3, 128);
    image_.size = sizeof(image_);
    image_.data = pixels_.data();
    image_.width = 64;
    image_.height = 48;
    // Rows are packed without padding: 64 pixels of 3 bytes make 192 bytes.
    image_.stride = 64 * 3;
    image_.channels = 3;
    image_.pixelFormat = 3;
  }
  // The detectors are dropped while the sink is still installed, and the sink is uninstalled
  // before the fixture destroys it. Leaving it installed would let later log calls reach a dead
  // object.
  void TearDownWithEngine() override {
    quality_ = nullptr;
    eyes_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }

  // Serves both detectors because their config records share these field names. The path pointers
  // refer to strings owned by the fixture, so the returned record is valid as long as the test
  // runs. Fields not set here stay zero.
  template <class Config>
  Config Settings(int32_t preference = 0, uint32_t width = 640, uint32_t height = 480) {
    Config config{};
    config.size = sizeof(config);
    config.appBundlePath = bundle_.c_str();
    config.appDataPath = data_path_.c_str();
    config.appCachePath = data_path_.c_str();
    config.preference = preference;
    config.maxFrameWidth = width;
    config.maxFrameHeight = height;
    return config;
  }
  // Hands the result code back unchecked, so the same helper serves tests that expect success and
  // tests that expect a failure.
  int32_t InitializeQuality(int32_t preference = 0) {
    const auto config = Settings<FR_QualityDetectorConfig>(preference);
    return quality_->Initialize(&config);
  }
  int32_t InitializeEyes(int32_t preference = 0) {
    const auto config = Settings<FR_EyeRegionFeatureDetectorConfig>(preference);
    return eyes_->Initialize(&config);
  }

  // The request borrows the arrays in faces and copies nothing. The default minLevel of -1 is not
  // "no threshold": a negative value makes the detector require level 2, as
  // QualityLevelAgainstTheThreshold shows.
  static FR_QualityDetectConfig QualityRequest(const StillFaces& faces, uint32_t checks,
                                               int32_t minLevel = -1) {
    FR_QualityDetectConfig request{};
    request.size = sizeof(request);
    request.qualityChecks = checks;
    request.faceCount = static_cast<uint32_t>(faces.infos.size());
    request.faceInfos = faces.infos.data();
    request.faceLandmarks = faces.landmarks.data();
    request.minQualityLevel = minLevel;
    return request;
  }
  // The eye request carries no check bits and no minimum level, so its outcome depends on the
  // faces and the image alone.
  static FR_EyeRegionFeatureDetectConfig EyeRequest(const StillFaces& faces) {
    FR_EyeRegionFeatureDetectConfig request{};
    request.size = sizeof(request);
    request.faceCount = static_cast<uint32_t>(faces.infos.size());
    request.faceInfos = faces.infos.data();
    request.faceLandmarks = faces.landmarks.data();
    return request;
  }
  static std::vector<FR_QualityDetectResult> QualityResults(size_t count) {
    std::vector<FR_QualityDetectResult> results(count);
    for (auto& result : results) {
      // Every byte gets a recognisable non-zero value, so a record that Detect never touched
      // cannot pass for one it reset. The size is written back afterwards because Detect checks
      // it.
      std::memset(&result, 0x5A, sizeof(result));
      result.size = sizeof(result);
    }
    return results;
  }
  static std::vector<FR_EyeRegionFeatureDetectResult> EyeResults(size_t count) {
    std::vector<FR_EyeRegionFeatureDetectResult> results(count);
    for (auto& result : results) {
      // The fill matters even more here: a zeroed record with its size set would already satisfy
      // the eye version of IsReset, and the reset checks would prove nothing.
      std::memset(&result, 0x5A, sizeof(result));
      result.size = sizeof(result);
    }
    return results;
  }
  // One face judged with a scripted verdict.
  FR_QualityDetectResult JudgeOne(const HVF::FR_QualityDetectResult& verdict, uint32_t checks,
                                  int32_t minLevel = -1) {
    {
      // Replaces the whole list, so no verdict from an earlier call remains. The lock ends with
      // this block and is not held while Detect runs.
      std::lock_guard<std::mutex> lock(script_->mutex);
      script_->quality_verdicts = {verdict};
    }
    StillFaces faces(1);
    const FR_QualityDetectConfig request = QualityRequest(faces, checks, minLevel);
    auto results = QualityResults(1);
    // EXPECT rather than ASSERT, because the fatal gtest macros can be used only in functions that
    // return void.
    EXPECT_EQ(quality_->Detect(&request, &image_, results.data()), FR_OK);
    return results[0];
  }
  // Counts captured entries that contain the text, so an entry with two occurrences counts once.
  // Nothing clears the sink during a test: counts add up over all calls made so far, for both
  // detectors.
  size_t Logged(const std::string& text) {
    size_t count = 0;
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }
  // Joined log text, streamed into assertions so that a failing set-up shows what the detector
  // reported.
  std::string AllLines() {
    std::string all;
    for (const auto& line : sink_.Texts()) all += line + "\n";
    return all;
  }

  // Declaration order matters: env_ and data_path_ read data_ while they are being initialized, so
  // data_ must come first. Destruction runs in reverse, which ends the environment override before
  // the directory object goes.
  face_test::TempDir data_;
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  const std::string bundle_ = orvi_test::FakeOndraDir();
  const std::string data_path_ = data_.path().string();
  orvi_test::RecordingSink sink_;
  std::vector<uint8_t> pixels_;
  FR_Image image_{};
  scoped_refptr<IOrviQualityDetector> quality_;
  scoped_refptr<IOrviEyeRegionFeatureDetector> eyes_;
};

// A reset quality record is not all zero: its first two reserved floats are NaN, while a finished
// detection leaves 0 there. That separates "cleared" from "judged with nothing found". NaN is
// unequal to itself, hence isnan instead of a comparison.
bool IsReset(const FR_QualityDetectResult& r) {
  return r.size == 64 && r.failedChecks == 0 && std::isnan(r.reserved1) &&
         std::isnan(r.reserved2) && r.reserved3 == 0 && r.yaw == 0 && r.pitch == 0 && r.roll == 0 &&
         r.qualityScore == 0 && r.qualityLevel == 0 && r.blurLevel == 0 &&
         r.occlusionDetails == 0 && r.glassesLevel == 0 && r.qualityScore2 == 0 &&
         r.qualityLevel2 == 0 && r.blurLevel2 == 0;
}

// This record has no NaN fields when reset, so a bytewise comparison with a zeroed record of size
// 20 works and covers the reserved bytes too.
bool IsReset(const FR_EyeRegionFeatureDetectResult& r) {
  FR_EyeRegionFeatureDetectResult zero{};
  zero.size = 20;
  return std::memcmp(&r, &zero, sizeof(r)) == 0;
}

TEST_F(StillImageFakeEngineTest, QualitySetUpSizesEngineAndPool) {
  // One dimension is absent and the other too large, so a single call shows both corrections:
  // width 0 becomes the default 1280, and height 5000 is cut to 4096.
  const auto config = Settings<FR_QualityDetectorConfig>(0, 0, 5000);
  ASSERT_EQ(quality_->Initialize(&config), FR_OK) << AllLines();
  std::lock_guard<std::mutex> lock(script_->mutex);
  const HVF::HVFFaceQualityConfig& engine = script_->quality_config;
  EXPECT_EQ(engine.frame_width, 1280u);
  EXPECT_EQ(engine.frame_height, 4096u);
  // The frame pool must get the same corrected size as the engine, not the raw numbers from the
  // caller.
  EXPECT_EQ(script_->pool_width, 1280u);
  EXPECT_EQ(script_->pool_height, 4096u);
  EXPECT_EQ(engine.inferenceEngine, 0);
  EXPECT_EQ(engine.targetDevice, HVF::TARGET_DEVICE_CPU);
  EXPECT_EQ(engine.batchSize, 0u);
  EXPECT_EQ(engine.precisionMode, 0u);
  EXPECT_FALSE(engine.fast_blur_mode);
  EXPECT_TRUE(engine.enable_occlusion && engine.enable_eye && engine.enable_angle &&
              engine.enable_quality_level && engine.enable_blur && engine.enable_gray &&
              engine.enable_face_size && engine.enable_exposure);
  // The cache directory reaches the engine as zero-terminated text inside the config's reserved
  // bytes, with a trailing slash.
  const std::string cache = reinterpret_cast<const char*>(engine.reserved);
  EXPECT_EQ(cache, data_path_ + "/Halvex/OrviSDK/CacheData/");
  // The log shows the caller's numbers before correction; "0x5000" means width 0 by height 5000,
  // not a hexadecimal value. The next line is the entry for the single attempt, which adds the
  // preference that attempt aims for.
  EXPECT_EQ(Logged("config's preference=0,gpuId=0,maxFrameWH=0x5000"), 1u);
  EXPECT_EQ(Logged("config's preference=0,target preference=0,gpuId=0,maxFrameWH=0x5000"), 1u);
  EXPECT_EQ(Logged("Create Face Quality Verifier success."), 1u);
  EXPECT_EQ(Logged("Create Frame allocator success."), 1u);
  EXPECT_EQ(Logged("Preference = 0, Return code = 0"), 1u);
}

// Shows the order of the checks in Initialize: null record first, then its size, then its
// contents. Each stage has its own result code.
TEST_F(StillImageFakeEngineTest, InitializeRecordChecks) {
  EXPECT_EQ(quality_->Initialize(nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(eyes_->Initialize(nullptr), FR_INVALID_ARGUMENT);
  auto quality = Settings<FR_QualityDetectorConfig>();
  auto eyes = Settings<FR_EyeRegionFeatureDetectorConfig>();
  // One byte below the accepted size of 48. The record is refused before any field is read, which
  // the absent log line confirms.
  quality.size = eyes.size = 47;
  EXPECT_EQ(quality_->Initialize(&quality), FR_INCONSISTENT_VERSION);
  EXPECT_EQ(eyes_->Initialize(&eyes), FR_INCONSISTENT_VERSION);
  EXPECT_EQ(Logged("config's preference="), 0u) << "nothing read or logged";
  quality.size = eyes.size = 48;
  quality.appCachePath = eyes.appCachePath = nullptr;
  EXPECT_EQ(quality_->Initialize(&quality), FR_CONFIG_ERROR);
  EXPECT_EQ(eyes_->Initialize(&eyes), FR_CONFIG_ERROR);
  // One entry from each detector, since both were given a null cache path.
  EXPECT_EQ(Logged("appCachePath="), 2u);
  // Every call above failed before an engine worker was created, so a refused config leaves
  // nothing to clean up.
  EXPECT_EQ(script_->workers_created, 0);
}

TEST_F(StillImageFakeEngineTest, OverrideGoesToBothAttempts) {
  orvi_test::ScopedEnv capabilities("FAKE_CUDA_CAPABILITIES", "7.5");
  // Loads a fake driver library into the process so the GPU attempt gets as far as the probe. It
  // stays loaded until the dlclose at the end because both detectors are initialized against it.
  void* driver = ::dlopen((face_test::BuildDir() / "tests/fake_cuda/libcuda.so").c_str(), RTLD_NOW);
  ASSERT_NE(driver, nullptr) << ::dlerror();
  int32_t three = 3;
  // The call answers FR_INVALID_ARGUMENT, yet the value 3 is kept: it appears below as the probed
  // engine and in the engine config. The result code does not tell whether an override was stored.
  EXPECT_EQ(quality_->SetProperty("FaceQualityDetector::SetInferenceEnginOption", &three, nullptr),
            FR_INVALID_ARGUMENT);
  // Makes the probe fail. The attempt with preference 2 then ends with -51, Initialize falls back
  // to preference 0, and the caller still sees FR_OK.
  script_->probe_code = 1;
  EXPECT_EQ(InitializeQuality(0x2), FR_OK) << AllLines();
  EXPECT_EQ(Logged(LOG::generateLogMessage(FR_INFERENCE_ENGINE_NOT_SUPPORT, true, "NV_GPU")), 1u);
  EXPECT_EQ(Logged("Preference = 2, Return code = -51"), 1u);
  EXPECT_EQ(Logged("Preference = 0, Return code = 0"), 1u);
  {
    std::lock_guard<std::mutex> lock(script_->mutex);
    // One entry although there were two attempts: the CPU attempt does not probe. It still takes
    // the override, so the engine config holds 3 as well.
    EXPECT_EQ(script_->probed_engines, std::vector<int32_t>{3});
    EXPECT_EQ(script_->quality_config.inferenceEngine, 3);
  }
  // Without an override the GPU attempt asks for the GPU engine; a probe that passes keeps it.
  int32_t zero = 0;
  EXPECT_EQ(
      eyes_->SetProperty("FaceEyeRegionFeatureExtractor::SetInferenceEnginOption", &zero, nullptr),
      FR_INVALID_ARGUMENT);
  script_->probe_code = 0;
  EXPECT_EQ(InitializeEyes(0x2), FR_OK) << AllLines();
  // With a passing probe the first attempt succeeds, so this time preference 2 itself returns 0.
  EXPECT_EQ(Logged("Preference = 2, Return code = 0"), 1u);
  {
    std::lock_guard<std::mutex> lock(script_->mutex);
    // The list has grown across both detectors: 3 from the quality detector's probe, then 0 from
    // the eye detector's.
    EXPECT_EQ(script_->probed_engines, (std::vector<int32_t>{3, 0}));
    EXPECT_EQ(script_->attr_config.inferenceEngine, 0);
  }
  ::dlclose(driver);
}

// A missing driver gives the same -51 as a failed probe, and Initialize again succeeds on the CPU.
// The difference is that no engine is probed and no message about the GPU is logged.
TEST_F(StillImageFakeEngineTest, GpuAttemptWithoutADriverIsSilent) {
  EXPECT_FALSE(OrviEngineSupport::IsSupportGpu());
  EXPECT_EQ(InitializeQuality(0x2), FR_OK);
  EXPECT_EQ(Logged("Preference = 2, Return code = -51"), 1u);
  EXPECT_EQ(Logged("NV_GPU"), 0u);
  std::lock_guard<std::mutex> lock(script_->mutex);
  EXPECT_TRUE(script_->probed_engines.empty());
}

TEST_F(StillImageFakeEngineTest, MissingWorkerModelAndAllocatorFailure) {
  // The stand-in's last error is always 20: a missing network.
  script_->refuse_worker_creation = true;
  // The engine's generic return code 1 is not enough to choose this result; the detector also
  // looks at the last error, where 20 selects the missing model message and code.
  EXPECT_EQ(InitializeQuality(), FR_RUNTIME_FILE_NOT_COMPLETE);
  EXPECT_EQ(Logged("Fail to create quality detector ret = 1 lastError = 20"), 1u) << AllLines();
  EXPECT_EQ(Logged("Model of quality detector engine is missing!!"), 1u);
  EXPECT_EQ(InitializeEyes(), FR_RUNTIME_FILE_NOT_COMPLETE);
  EXPECT_EQ(Logged("Fail to create eye region feature detector ret = 1 lastError = 20"), 1u);
  EXPECT_EQ(Logged("Model of eye region feature detector engine is missing!!"), 1u);
  script_->refuse_worker_creation = false;
  // Now the worker can be created but the allocator cannot, which exercises the later of the two
  // set-up steps.
  script_->make_frame_pools = false;
  EXPECT_LT(InitializeQuality(), 0);
  EXPECT_EQ(
      Logged("Intialize Frame Allocator Failed. :\nspFrameAllocator->Initialize(&allocatorConfig, "
             "nullptr, 0):"),
      1u)
      << AllLines();
  // Nothing was kept: the detector is not ready.
  StillFaces faces(1);
  const FR_QualityDetectConfig request = QualityRequest(faces, kAllChecks);
  auto results = QualityResults(1);
  EXPECT_EQ(quality_->Detect(&request, &image_, results.data()), FR_NOT_INIT);
  EXPECT_TRUE(IsReset(results[0]));
}

// Null key, null value, negative value and unknown key are the inputs that must not change any
// state. A known key with the value 3 gives the same result code but is stored, as
// OverrideGoesToBothAttempts shows.
TEST_F(StillImageFakeEngineTest, PropertiesAnswerInvalidArgument) {
  int32_t value = 5;
  int32_t negative = -3;
  struct Case {
    const char* key;
    void* value;
  };
  for (const Case& c :
       {Case{nullptr, &value}, Case{"FaceQualityDetector::SetInferenceEnginOption", nullptr},
        Case{"FaceQualityDetector::SetInferenceEnginOption", &negative}, Case{"Other", &value}}) {
    EXPECT_EQ(quality_->SetProperty(c.key, c.value, nullptr), FR_INVALID_ARGUMENT);
    EXPECT_EQ(quality_->GetProperty(c.key, c.value, nullptr), FR_INVALID_ARGUMENT);
    EXPECT_EQ(eyes_->SetProperty(c.key, c.value, nullptr), FR_INVALID_ARGUMENT);
    EXPECT_EQ(eyes_->GetProperty(c.key, c.value, nullptr), FR_INVALID_ARGUMENT);
  }
  EXPECT_FALSE(quality_->GetHasQualityCheck());
  // None of them stored an override: the CPU attempt asks for engine 0.
  ASSERT_EQ(InitializeQuality(), FR_OK);
  std::lock_guard<std::mutex> lock(script_->mutex);
  // Had one of the refused values been kept, this would read 5 or -3.
  EXPECT_EQ(script_->quality_config.inferenceEngine, 0);
}

// Each case spoils one thing in an otherwise valid call. The expected code shows which check
// caught it, and resetRecords shows how far Detect had come by then.
TEST_F(StillImageFakeEngineTest, QualityArgumentChecks) {
  ASSERT_EQ(InitializeQuality(), FR_OK);
  StillFaces faces(2);
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(FR_QualityDetectConfig*, FR_Image*, std::vector<FR_QualityDetectResult>*);
    int32_t expected;
    int resetRecords;  // how many records read as reset afterwards
  };
  // A count of 0 means the call was refused before any record was touched, and 2 means all were
  // cleared first. With no faces the first record is still cleared. A bad size in the second
  // record stops the clearing after the first, which shows that sizes are checked one record at a
  // time.
  const Case cases[] = {
      {"short request", [](auto* q, auto*, auto*) { q->size = 63; }, FR_INCONSISTENT_VERSION, 0},
      {"short image", [](auto*, auto* i, auto*) { i->size = 39; }, FR_INCONSISTENT_VERSION, 0},
      {"zero width", [](auto*, auto* i, auto*) { i->width = 0; }, FR_INVALID_ARGUMENT, 0},
      {"zero height", [](auto*, auto* i, auto*) { i->height = 0; }, FR_INVALID_ARGUMENT, 0},
      {"zero format", [](auto*, auto* i, auto*) { i->pixelFormat = 0; }, FR_INVALID_ARGUMENT, 0},
      {"null infos", [](auto* q, auto*, auto*) { q->faceInfos = nullptr; }, FR_INVALID_ARGUMENT, 0},
      {"null landmarks", [](auto* q, auto*, auto*) { q->faceLandmarks = nullptr; },
       FR_INVALID_ARGUMENT, 0},
      {"no faces", [](auto* q, auto*, auto*) { q->faceCount = 0; }, FR_INVALID_ARGUMENT, 1},
      {"second record of 32", [](auto*, auto*, auto* r) { (*r)[1].size = 32; },
       FR_INCONSISTENT_VERSION, 1},
      {"null pixels", [](auto*, auto* i, auto*) { i->data = nullptr; }, FR_INVALID_ARGUMENT, 2},
      {"short info record",
       [](auto* q, auto*, auto*) {
         // Static because the request keeps a pointer to this array after the lambda has returned.
         static FR_FaceInfo info[2] = {{20, 0, 0, 0, 0, 0, 0, 0}, {20, 0, 0, 0, 0, 0, 0, 0}};
         q->faceInfos = info;
       },
       FR_INCONSISTENT_VERSION, 2},
  };
  for (const Case& c : cases) {
    // Request, image and records are rebuilt for every case, so one case's damage cannot reach the
    // next.
    FR_QualityDetectConfig request = QualityRequest(faces, kAllChecks);
    FR_Image image = image_;
    auto results = QualityResults(2);
    c.change(&request, &image, &results);
    EXPECT_EQ(quality_->Detect(&request, &image, results.data()), c.expected) << c.name;
    // Checks both directions: records below the count must be cleared, and those from the count on
    // must still hold their fill or their spoiled size.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(IsReset(results[i]), i < c.resetRecords) << c.name;
  }
  FR_QualityDetectConfig request = QualityRequest(faces, kAllChecks);
  auto results = QualityResults(2);
  EXPECT_EQ(quality_->Detect(nullptr, &image_, results.data()), FR_INVALID_ARGUMENT);
  EXPECT_EQ(quality_->Detect(&request, nullptr, results.data()), FR_INVALID_ARGUMENT);
  EXPECT_EQ(quality_->Detect(&request, &image_, nullptr), FR_INVALID_ARGUMENT);
  // A frame object's pixel format passes the checks; the allocator decides (frame format 0).
  FR_Image frameObject = image_;
  frameObject.pixelFormat = 1000;
  const int32_t result = quality_->Detect(&request, &frameObject, results.data());
  EXPECT_NE(result, FR_INVALID_ARGUMENT);
  // Not ready: the records are reset, then -8, also for a zero face count.
  ASSERT_EQ(quality_->Finalize(), FR_OK);
  results = QualityResults(2);
  EXPECT_EQ(quality_->Detect(&request, &image_, results.data()), FR_NOT_INIT);
  EXPECT_TRUE(IsReset(results[0]) && IsReset(results[1]));
  // With an initialized detector a zero count gave FR_INVALID_ARGUMENT in the table above. Here
  // readiness is judged first, so the same request gives FR_NOT_INIT, and one record is still
  // cleared.
  request.faceCount = 0;
  results = QualityResults(2);
  EXPECT_EQ(quality_->Detect(&request, &image_, results.data()), FR_NOT_INIT);
  EXPECT_TRUE(IsReset(results[0]));
  EXPECT_FALSE(IsReset(results[1]));
}

TEST_F(StillImageFakeEngineTest, CheckBitsTurnOnEngineSwitches) {
  ASSERT_EQ(InitializeQuality(), FR_OK);
  struct Case {
    uint32_t checks;
    HVF::HVFFaceQualityCheckingConfig expected;
  };
  // Nine request bits drive eight engine switches: 0x2 and 0x80 both turn on the first one. The
  // expected values are positional, so reordering the engine's struct would silently change what a
  // row means.
  const Case cases[] = {
      {0x0, {}},
      {0x1, {false, false, false, false, false, false, true, false}},
      {0x2, {true, false, false, false, false, false, false, false}},
      {0x4, {false, false, false, false, true, false, false, false}},
      {0x8, {false, false, false, false, false, false, false, true}},
      {0x10, {false, true, false, false, false, false, false, false}},
      {0x20, {false, false, true, false, false, false, false, false}},
      {0x40, {false, false, false, false, false, true, false, false}},
      {0x80, {true, false, false, false, false, false, false, false}},
      {0x100, {false, false, false, true, false, false, false, false}},
      {kAllChecks, {true, true, true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    JudgeOne(HVF::FR_QualityDetectResult{}, c.checks);
    // Taken after JudgeOne has returned, because JudgeOne locks the same mutex itself and a
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(script_->mutex);
    EXPECT_EQ(std::memcmp(&script_->checking, &c.expected, sizeof(c.expected)), 0) << c.checks;
  }
}

TEST_F(StillImageFakeEngineTest, IssueBitsWithAndWithoutTheirRequest) {
  ASSERT_EQ(InitializeQuality(), FR_OK);
  struct Case {
    int32_t issue;
    uint32_t checks;
    uint32_t failed;
  };
  // No row asks for 0x4 or 0x100, because those two failures are derived from the blur and quality
  // levels and not from the issue bits.
  const Case cases[] = {
      // Copied whatever was asked.
      {0x1, 0x1, 0x1},
      {0x1, 0x0, 0x1},
      {0x8, 0x8, 0x8},
      {0x8, 0x0, 0x8},
      {0x10, 0x10, 0x10},
      {0x10, 0x0, 0x10},
      {0x20, 0x20, 0x20},
      {0x20, 0x0, 0x20},
      {0x40, 0x40, 0x40},
      {0x40, 0x0, 0x40},
      // Only when asked.
      {0x2, 0x2, 0x2},
      {0x2, 0x0, 0x0},
      {0x80, 0x80, 0x80},
      {0x80, 0x0, 0x0},
      {0x80, 0x90, 0x80},
      // The engine's own blur bit never passes; invisible eyebrows always read as occlusion.
      {0x4, 0x0, 0x0},
      {0x100, 0x0, 0x2},
      {0x100, 0x2, 0x2},
  };
  for (const Case& c : cases) {
    HVF::FR_QualityDetectResult verdict;
    verdict.issue_flags = c.issue;
    const FR_QualityDetectResult result = JudgeOne(verdict, c.checks);
    EXPECT_EQ(result.failedChecks, c.failed) << c.issue << " " << c.checks;
    // Glasses have no level of their own in these verdicts: the field reads 2 when the 0x80
    // failure is reported and 0 otherwise, even if the engine raised the bit unasked.
    EXPECT_EQ(result.glassesLevel, c.failed == 0x80 ? 2 : 0) << c.issue << " " << c.checks;
  }
}

TEST_F(StillImageFakeEngineTest, VerdictFieldsAfterADetection) {
  ASSERT_EQ(InitializeQuality(), FR_OK);
  HVF::FR_QualityDetectResult verdict;
  // The numbers are exactly representable as floats, so they can be compared for equality after
  // passing through the detector.
  verdict.yaw = 31.5f;
  verdict.pitch = -4.0f;
  verdict.roll = 2.25f;
  verdict.occlusion_reasons = 0x1FF;
  verdict.quality_level = 1;
  verdict.quality_score = 0.625f;
  verdict.blur_level = 1;
  // Level 1 against a minimum of 1 passes, since only a lower level fails. With the default
  // minimum this verdict would report 0x100.
  FR_QualityDetectResult result = JudgeOne(verdict, kAllChecks, 1);
  EXPECT_EQ(result.size, 64u);
  EXPECT_EQ(result.reserved1, 0.0f);
  EXPECT_EQ(result.reserved2, 0.0f);
  EXPECT_EQ(result.yaw, 31.5f);
  EXPECT_EQ(result.pitch, -4.0f);
  EXPECT_EQ(result.roll, 2.25f);
  // The lowest reason bit is dropped: 0x1FF comes out as 0x1FE. The reasons alone do not fail the
  // face either; failedChecks stays 0 because no issue bit is set.
  EXPECT_EQ(result.occlusionDetails, 0x1FEu);
  EXPECT_EQ(result.qualityScore, 0.625f);
  EXPECT_EQ(result.qualityScore2, 0.625f);
  EXPECT_EQ(result.qualityLevel, 1);
  EXPECT_EQ(result.qualityLevel2, 1);
  EXPECT_EQ(result.blurLevel, 1);
  EXPECT_EQ(result.blurLevel2, 1);
  EXPECT_EQ(result.failedChecks, 0u);
  // Nothing asked: the level fields read -1, the rest 0; the pose still passes.
  result = JudgeOne(verdict, 0);
  EXPECT_EQ(result.occlusionDetails, 0u);
  EXPECT_EQ(result.qualityScore, 0.0f);
  EXPECT_EQ(result.qualityScore2, 0.0f);
  EXPECT_EQ(result.qualityLevel, -1);
  EXPECT_EQ(result.qualityLevel2, -1);
  EXPECT_EQ(result.blurLevel, -1);
  EXPECT_EQ(result.blurLevel2, -1);
  EXPECT_EQ(result.yaw, 31.5f);
  // Invisible eyebrows without 0x2: the failure shows, the details do not.
  verdict.issue_flags = 0x100;
  result = JudgeOne(verdict, 0);
  EXPECT_EQ(result.failedChecks, 0x2u);
  EXPECT_EQ(result.occlusionDetails, 0u);
  // Values the engine could not compute read as 0.
  verdict.yaw = NAN;
  verdict.quality_score = INFINITY;
  // The request must include 0x100. Without it the score would read 0 anyway, and the infinite
  // value would not be tested.
  result = JudgeOne(verdict, 0x100);
  EXPECT_EQ(result.yaw, 0.0f);
  EXPECT_EQ(result.qualityScore, 0.0f);
}

// Runs every pairing of minimum and engine level. The expected values are computed here by the
// same rule the detector must follow.
TEST_F(StillImageFakeEngineTest, QualityLevelAgainstTheThreshold) {
  ASSERT_EQ(InitializeQuality(), FR_OK);
  for (int32_t minLevel : {-1, 0, 1, 2}) {
    for (int32_t level : {0, 1, 2, 5}) {
      HVF::FR_QualityDetectResult verdict;
      verdict.quality_level = level;
      const FR_QualityDetectResult result = JudgeOne(verdict, 0x100, minLevel);
      // Levels 0 to 2 pass through and anything higher becomes -1. Level 5 therefore fails even
      // against a minimum of 0, because -1 is below it.
      const int32_t mapped = level <= 2 ? level : -1;
      // A negative minimum stands for 2. With -1 requested, level 1 fails and level 2 passes.
      const int32_t threshold = minLevel < 0 ? 2 : minLevel;
      EXPECT_EQ(result.qualityLevel, mapped) << minLevel << " " << level;
      EXPECT_EQ(result.qualityLevel2, mapped) << minLevel << " " << level;
      EXPECT_EQ(result.failedChecks, mapped < threshold ? 0x100u : 0u) << minLevel << " " << level;
    }
  }
}

TEST_F(StillImageFakeEngineTest, BlurLevels) {
  ASSERT_EQ(InitializeQuality(), FR_OK);
  struct Case {
    int32_t engine;
    int32_t level;
  };
  // A blur level above 2 is capped at 2, so 7 reads as 2. This differs from the quality level,
  // where an unknown value becomes -1 and fails.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{7, 2}}) {
    HVF::FR_QualityDetectResult verdict;
    verdict.blur_level = c.engine;
    FR_QualityDetectResult result = JudgeOne(verdict, 0x4);
    EXPECT_EQ(result.blurLevel, c.level) << c.engine;
    EXPECT_EQ(result.blurLevel2, c.level) << c.engine;
    // Level 0 is the one that fails; 1 and 2 pass.
    EXPECT_EQ(result.failedChecks, c.level == 0 ? 0x4u : 0u) << c.engine;
    // Without the request bit the level is hidden as -1, and even level 0 raises no failure.
    result = JudgeOne(verdict, 0);
    EXPECT_EQ(result.blurLevel, -1) << c.engine;
    EXPECT_EQ(result.failedChecks, 0u) << c.engine;
  }
}

TEST_F(StillImageFakeEngineTest, TwoFacesAreJudgedApart) {
  ASSERT_EQ(InitializeQuality(), FR_OK);
  HVF::FR_QualityDetectResult turned;
  turned.issue_flags = 0x20;
  turned.yaw = 50.0f;
  // All checks are requested with the default minimum, so both verdicts need level 2. Otherwise
  // 0x100 would appear next to the failure under test.
  turned.quality_level = 2;
  HVF::FR_QualityDetectResult frontal;
  frontal.quality_level = 2;
  {
    std::lock_guard<std::mutex> lock(script_->mutex);
    // Verdicts belong to faces by position: the first goes to the box at x 4, the second to the
    // box at x 24.
    script_->quality_verdicts = {turned, frontal};
  }
  StillFaces faces(2);
  const FR_QualityDetectConfig request = QualityRequest(faces, kAllChecks);
  auto results = QualityResults(2);
  ASSERT_EQ(quality_->Detect(&request, &image_, results.data()), FR_OK);
  EXPECT_EQ(results[0].failedChecks, 0x20u);
  EXPECT_EQ(results[0].yaw, 50.0f);
  EXPECT_EQ(results[1].failedChecks, 0u);
  EXPECT_EQ(results[1].yaw, 0.0f);
}

TEST_F(StillImageFakeEngineTest, ShortOrFailedAnswersOnlyFailTheCall) {
  ASSERT_EQ(InitializeQuality(), FR_OK);
  ASSERT_EQ(InitializeEyes(), FR_OK);
  StillFaces faces(2);
  // The engine now returns one answer fewer than there are faces. Answers are matched by position,
  // so the detector refuses the whole set.
  script_->answer_shortfall = 1;
  const FR_QualityDetectConfig request = QualityRequest(faces, kAllChecks);
  auto results = QualityResults(2);
  EXPECT_EQ(quality_->Detect(&request, &image_, results.data()), FR_FAIL);
  // The face that did get an answer is cleared too, so the caller never sees a partly filled
  // result.
  EXPECT_TRUE(IsReset(results[0]) && IsReset(results[1]));
  EXPECT_EQ(Logged("1 verdicts for 2 faces"), 1u) << AllLines();
  const FR_EyeRegionFeatureDetectConfig eyeRequest = EyeRequest(faces);
  auto eyeResults = EyeResults(2);
  EXPECT_EQ(eyes_->Detect(&eyeRequest, &image_, eyeResults.data()), FR_FAIL);
  EXPECT_TRUE(IsReset(eyeResults[0]) && IsReset(eyeResults[1]));
  EXPECT_EQ(Logged("1 answers for 2 faces"), 1u);
  script_->answer_shortfall = 0;
  script_->answer_with_error = true;
  // The same records can be passed again, because clearing them keeps the size that Detect checks.
  EXPECT_EQ(quality_->Detect(&request, &image_, results.data()), FR_FAIL);
  EXPECT_EQ(eyes_->Detect(&eyeRequest, &image_, eyeResults.data()), FR_FAIL);
  // One entry per detector. The two short answers before did not log this text, so they took a
  // different failure path.
  EXPECT_EQ(Logged("hvf_result:1"), 2u);
  script_->answer_with_error = false;
  // A failed call leaves the detector usable; no new Initialize is needed.
  EXPECT_EQ(quality_->Detect(&request, &image_, results.data()), FR_OK);
}

TEST_F(StillImageFakeEngineTest, ConcurrentDetectsAreSerialisedAndRight) {
  ASSERT_EQ(InitializeQuality(), FR_OK);
  // Without a scripted verdict the stand-in answers each face with its box's x as the yaw.
  auto yawOf = [&](int16_t left, float* yaw) {
    StillFaces faces(1);
    faces.infos[0].left = left;
    faces.infos[0].right = static_cast<int16_t>(left + 10);
    const FR_QualityDetectConfig request = QualityRequest(faces, 0x20);
    auto results = QualityResults(1);
    const int32_t result = quality_->Detect(&request, &image_, results.data());
    *yaw = results[0].yaw;
    return result;
  };
  float expectedA = 0;
  float expectedB = 0;
  // The expected yaws are taken one call at a time before any threads start, to give a reference
  // free of overlap.
  ASSERT_EQ(yawOf(2, &expectedA), FR_OK);
  ASSERT_EQ(yawOf(40, &expectedB), FR_OK);
  // If both boxes gave the same yaw, an answer delivered to the wrong thread would go unnoticed.
  ASSERT_NE(expectedA, expectedB);
  // Slows the answers so that calls from the two threads overlap. It is set after the reference
  // calls and before the threads start.
  script_->answer_delay_ms = 2;
  // Each thread counts its correct answers in its own variable, which is read only after both
  // joins, so the counters need no lock.
  auto run = [&](int16_t left, float expected, int* right) {
    for (int i = 0; i < 20; ++i) {
      float yaw = -1;
      if (yawOf(left, &yaw) == FR_OK && yaw == expected) ++*right;
    }
  };
  int first = 0;
  int second = 0;
  std::thread a([&] { run(2, expectedA, &first); });
  std::thread b([&] { run(40, expectedB, &second); });
  a.join();
  b.join();
  EXPECT_EQ(first, 20);
  EXPECT_EQ(second, 20);
}

TEST_F(StillImageFakeEngineTest, EyeRegionSetUpAndMapping) {
  ASSERT_EQ(InitializeEyes(), FR_OK) << AllLines();
  EXPECT_EQ(Logged("Create Orvi Eye Region Feature extractor success."), 1u);
  {
    // The block reads the config and writes the script under one lock, then releases it before
    // Detect runs.
    std::lock_guard<std::mutex> lock(script_->mutex);
    const HVF::HVFFaceAttrConfig& config = script_->attr_config;
    EXPECT_EQ(config.feature_model_id, 14);
    EXPECT_TRUE(config.normalize_feature);
    EXPECT_FALSE(config.enable_emotion || config.enable_age || config.enable_gender);
    EXPECT_TRUE(config.enable_three_class && config.use_masked_models && config.use_masked_pose);
    EXPECT_EQ(config.landmark_model_id, 3);
    EXPECT_EQ(config.targetDevice, HVF::TARGET_DEVICE_CPU);
    HVF::FaceEyeRegionFeatures open{};
    open.eyes_open = true;
    // The scores sit on either side of the limit: 0.5 counts as closed and 0.4999 does not, so the
    // limit itself is included.
    open.first_patch_scores[0] = 0.5f;
    open.second_patch_scores[0] = 0.4999f;
    HVF::FaceEyeRegionFeatures closed{};
    closed.first_patch_scores[0] = 0.4999f;
    // A score that is not a number must read as 0 in the public record.
    closed.second_patch_scores[0] = NAN;
    script_->eye_regions = {open, closed};
  }
  StillFaces faces(2);
  const FR_EyeRegionFeatureDetectConfig request = EyeRequest(faces);
  auto results = EyeResults(2);
  ASSERT_EQ(eyes_->Detect(&request, &image_, results.data()), FR_OK);
  EXPECT_EQ(results[0].size, 20u);
  EXPECT_EQ(results[0].eyesOpen, 1);
  // This flag follows its own score and not eyes_open: the same face reads eyesOpen 1 and
  // eyeClosed1 1.
  EXPECT_EQ(results[0].eyeClosed1, 1);
  EXPECT_EQ(results[0].eyeClosedScore1, 0.5f);
  EXPECT_EQ(results[0].eyeClosed2, 0);
  EXPECT_EQ(results[0].eyeClosedScore2, 0.4999f);
  // Combining the bytes with OR checks them together. The records were filled with 0x5A, so a zero
  // shows that Detect wrote them.
  EXPECT_EQ(results[0].reserved0[0] | results[0].reserved0[1] | results[0].reserved1[0], 0);
  EXPECT_EQ(results[1].eyesOpen, 0);
  EXPECT_EQ(results[1].eyeClosed1, 0);
  EXPECT_EQ(results[1].eyeClosedScore2, 0.0f);
}

TEST_F(StillImageFakeEngineTest, EyeRegionArgumentChecks) {
  ASSERT_EQ(InitializeEyes(), FR_OK);
  StillFaces faces(2);
  struct Case {
    const char* name;
    void (*change)(FR_EyeRegionFeatureDetectConfig*, FR_Image*,
                   std::vector<FR_EyeRegionFeatureDetectResult>*);
    int32_t expected;
    int resetRecords;
  };
  // Mostly the same order as for the quality detector, but null landmarks are noticed after both
  // records are cleared, not before. A wrong size in the first record leaves both untouched.
  const Case cases[] = {
      {"short request", [](auto* q, auto*, auto*) { q->size = 23; }, FR_INCONSISTENT_VERSION, 0},
      {"short image", [](auto*, auto* i, auto*) { i->size = 39; }, FR_INCONSISTENT_VERSION, 0},
      {"zero format", [](auto*, auto* i, auto*) { i->pixelFormat = 0; }, FR_INVALID_ARGUMENT, 0},
      {"null infos", [](auto* q, auto*, auto*) { q->faceInfos = nullptr; }, FR_INVALID_ARGUMENT, 0},
      {"null landmarks", [](auto* q, auto*, auto*) { q->faceLandmarks = nullptr; },
       FR_INVALID_ARGUMENT, 2},
      {"no faces", [](auto* q, auto*, auto*) { q->faceCount = 0; }, FR_INVALID_ARGUMENT, 1},
      {"first record of 16", [](auto*, auto*, auto* r) { (*r)[0].size = 16; },
       FR_INCONSISTENT_VERSION, 0},
      {"short landmark record",
       [](auto* q, auto*, auto*) {
         // Static for the same reason as in the quality table: the request still points here when
         // Detect runs. Both sizes are set, and the short landmark record is found after the
         // result records have been cleared.
         static FR_FaceLandmark points[2] = {};
         points[0].size = points[1].size = 400;
         q->faceLandmarks = points;
       },
       FR_INCONSISTENT_VERSION, 2},
  };
  for (const Case& c : cases) {
    FR_EyeRegionFeatureDetectConfig request = EyeRequest(faces);
    FR_Image image = image_;
    auto results = EyeResults(2);
    c.change(&request, &image, &results);
    EXPECT_EQ(eyes_->Detect(&request, &image, results.data()), c.expected) << c.name;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(IsReset(results[i]), i < c.resetRecords) << c.name;
  }
  const FR_EyeRegionFeatureDetectConfig request = EyeRequest(faces);
  auto results = EyeResults(2);
  EXPECT_EQ(eyes_->Detect(nullptr, &image_, results.data()), FR_INVALID_ARGUMENT);
  EXPECT_EQ(eyes_->Detect(&request, nullptr, results.data()), FR_INVALID_ARGUMENT);
  EXPECT_EQ(eyes_->Detect(&request, &image_, nullptr), FR_INVALID_ARGUMENT);
  // After Finalize a valid request is refused as not ready, with the records cleared, just as for
  // the quality detector.
  ASSERT_EQ(eyes_->Finalize(), FR_OK);
  EXPECT_EQ(eyes_->Detect(&request, &image_, results.data()), FR_NOT_INIT);
  EXPECT_TRUE(IsReset(results[0]) && IsReset(results[1]));
}

}  // namespace

/*
 * Drives a camera recognizer through its public interface and checks return codes, log lines and
 * internal state. An accessor class reads the private members, can run the engine set-up alone,
 * and can swap in a dispatcher maker that fails after a chosen number of starts. The first fixture
 * builds a bundle folder that a test may damage, initializes the recognizer over it, and counts
 * the log lines recorded since a mark. The second fixture replaces the real engine with a scripted
 * one, to reach devices and refusals the real one does not give. A running recognizer must be
 * finalized before it is initialized again, and a failed Initialize can leave an engine or workers
 * behind until Finalize, so tests that go round in a loop finalize in each round.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ErrorMessage.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviCameraRecognizer.h"
#include "OrviEngineSupport.h"
#include "OrviSDK/FR_Result.h"
#include "camera_test_setup.h"
#include "face_test/build_tree_test.h"
#include "face_test/refused_threads.h"
#include "face_test/build_dir.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "ondra_bridge_util.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

// Reaches the state that no operation shows.
class OrviCameraRecognizerTestAccess {
 public:
  // The cast is unchecked, so the pointer must come from a factory that makes this concrete class.
  // The other accessors that take the interface go through here to reach private members.
  static OrviCameraRecognizer* Of(IOrviCameraRecognizer* recognizer) {
    return static_cast<OrviCameraRecognizer*>(recognizer);
  }
  // Writes the model flags straight into the object, so the task option functions can be tried
  // without an engine. The values stay until the next call, so a test has to set all four for each
  // case.
  static void SetMaskModels(IOrviCameraRecognizer* r, uint32_t features, bool maskId,
                            bool advancedMaskId, bool maskQuality) {
    Of(r)->m_features = features;
    Of(r)->m_hasMaskIdExtractor = maskId;
    Of(r)->m_hasAdvancedMaskIdExtractor = advancedMaskId;
    Of(r)->m_hasMaskQualityExtractor = maskQuality;
  }
  // Hands out a reference into the recognizer, not a copy. What it shows changes with the next
  // set-up, so tests read it between Initialize and Finalize.
  static const HVF::HVFDetectorConfig& Detector(IOrviCameraRecognizer* r) {
    return Of(r)->m_detectorConfig;
  }
  // Ownership stays with the recognizer. The tests compare this address before and after a
  // Finalize to show that the loaded library is kept.
  static HVOndraLib* EngineLib(IOrviCameraRecognizer* r) { return Of(r)->m_spEngineLib.get(); }
  static bool HasDetector(IOrviCameraRecognizer* r) { return Of(r)->m_spFaceDetector != nullptr; }
  static uint32_t Features(IOrviCameraRecognizer* r) { return Of(r)->m_features; }
  static size_t Schemes(IOrviCameraRecognizer* r) { return Of(r)->m_featureSchemes.size(); }
  static int32_t MemoryKind(IOrviCameraRecognizer* r) { return Of(r)->m_frameMemoryKind; }
  // The workers that exist, in a fixed order of letters:
  // t tracker, d detector, f feature, m masked feature, a advanced, p pose, q masked pose,
  // o mask occlusion, g attributes, h masked attributes, v verifier, x quality, y masked quality.
  static std::string Workers(IOrviCameraRecognizer* r) {
    const OrviCameraRecognizer* o = Of(r);
    std::string made;
    const std::pair<char, bool> workers[] = {
        {'t', o->m_spFaceTracker != nullptr},
        {'d', o->m_spFaceDetector != nullptr},
        {'f', o->m_spFaceIdExtractor != nullptr},
        {'m', o->m_spFaceMaskIdExtractor != nullptr},
        {'a', o->m_spAdvancedFaceIdExtractor != nullptr},
        {'p', o->m_spFacePoseExtractor != nullptr},
        {'q', o->m_spFaceMaskPoseExtractor != nullptr},
        {'o', o->m_spFaceMaskOcclusionExtractor != nullptr},
        {'g', o->m_spFaceAttrExtractor != nullptr},
        {'h', o->m_spFaceMaskAttrExtractor != nullptr},
        {'v', o->m_spQualityVerifier != nullptr},
        {'x', o->m_spQualityExtractor != nullptr},
        {'y', o->m_spMaskQualityExtractor != nullptr},
    };
    for (const auto& worker : workers) {
      // Letters are appended in table order, so a whole set of workers can be compared with one
      // literal, such as "dfpgvx". A new row changes those literals wherever its worker exists.
      if (worker.second) made += worker.first;
    }
    return made;
  }
  static bool UsesTracker(IOrviCameraRecognizer* r) { return Of(r)->m_useFaceTracker; }
  // The engine set-up alone, as the recognizer thread runs it, over the given folders.
  static int32_t SetUpEngine(IOrviCameraRecognizer* r, const FR_CameraRecognizerConfig& config) {
    // The two paths are stored here because this route skips Initialize. The set-up then runs on
    // the calling thread and its result comes straight back, and the caller has to end it with
    // FinalizeEngine.
    Of(r)->m_appBundlePath = config.appBundlePath;
    Of(r)->m_appDataPath = config.appDataPath;
    return Of(r)->InitializeInferenceEngine(config);
  }
  static void FinalizeEngine(IOrviCameraRecognizer* r) { Of(r)->FinalizeInferenceEngine(); }
  static const HVF::HVFFaceAttrConfig& Feature(IOrviCameraRecognizer* r) {
    return Of(r)->m_extractorConfigs[0];
  }
  static bool HasAllocator(IOrviCameraRecognizer* r) { return bool(Of(r)->m_frameAllocator); }
  // This is the requested count as stored by SetProperty, readable before any start. The number of
  // workers that really run comes from the slot overload of Workers.
  static int32_t DispatcherCount(IOrviCameraRecognizer* r, size_t i) {
    return Of(r)->m_dispatcherThreadCounts[i];
  }
  // Workers of a slot's dispatcher, -1 for an empty slot.
  static int32_t Workers(IOrviCameraRecognizer* r, int32_t slot) {
    // An empty slot gives -1 rather than 0, so a test that adds up the workers must clamp the
    // value first.
    const auto& dispatcher = Of(r)->m_dispatchers[slot];
    return dispatcher ? static_cast<int32_t>(dispatcher->WorkerCount()) : -1;
  }
  static size_t QualityRenderers(IOrviCameraRecognizer* r) {
    return Of(r)->m_qualityCheckRenderers.size();
  }
  static size_t ImageRenderers(IOrviCameraRecognizer* r) {
    // Two lists are added together, so a result of 2 does not say how they are split.
    return Of(r)->m_imageExtractRenderers.size() + Of(r)->m_faceImageExtractRenderers.size();
  }
  // Dispatchers after the first `good` fail to start.
  static void FailDispatchersAfter(IOrviCameraRecognizer* r, int32_t good) {
    // The counters are static and outlive a test, so they start afresh here. The maker must be
    // installed before Initialize, which is what builds the dispatchers.
    made_ = 0;
    good_ = good;
    Of(r)->m_makeDispatcher = &FailingMaker;
  }
  // Counts the calls of the failing maker. A test reads it to see that the start-up stopped at the
  // first failure.
  static int32_t made_;

 private:
  // Builds a real dispatcher and then overwrites the result once the allowed number is passed.
  // With 4 allowed, calls one to four keep their own result and the fifth reports -1. The
  // dispatcher is still returned on failure, so the recognizer has a live object to clean up along
  // with the earlier ones.
  static std::shared_ptr<AsyncCameraRecognizerEventDispatcher> FailingMaker(
      int32_t workers, AsyncCameraRecognizerEventHandler* handler, int32_t* result) {
    auto dispatcher = OrviCameraRecognizer::MakeDispatcher(workers, handler, result);
    if (++made_ > good_) *result = -1;
    return dispatcher;
  }
  static int32_t good_;
};

int32_t OrviCameraRecognizerTestAccess::made_ = 0;
int32_t OrviCameraRecognizerTestAccess::good_ = 0;

namespace {

using Access = OrviCameraRecognizerTestAccess;
using BaseObject::scoped_refptr;

// Threads of this process, the test's own included.
int CameraTestThreads() {
  // On Linux this folder holds one entry per thread, named by its id. The test on the first
  // character drops "." and "..". If the folder cannot be opened the count is 0.
  int threads = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) threads += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return threads;
}

// Threads that end on their own (the pooled helpers of an engine thread that was joined) leave the
// task list a moment after the join; a leaked thread never does.
int CameraTestThreadsSettledAt(int expected) {
  int threads = CameraTestThreads();
  // Waits at most 500 times 10 ms, about five seconds, and stops as soon as the count is no higher
  // than expected. A real leak therefore costs the full wait and then shows in the returned
  // number.
  for (int i = 0; i < 500 && threads > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    threads = CameraTestThreads();
  }
  return threads;
}

// The count once such helpers of earlier work have gone: unchanged over twenty looks in a row.
int CameraTestSettledThreads() {
  int threads = CameraTestThreads();
  // Twenty equal looks 10 ms apart make about 200 ms of quiet. After 500 looks the last count is
  // returned even if it never settled, so the loop cannot hang.
  for (int i = 0, same = 0; i < 500 && same < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = CameraTestThreads();
    // One change sets the run back to zero, so twenty equal looks scattered between changes do not
    // count as settled.
    same = now == threads ? same + 1 : 0;
    threads = now;
  }
  return threads;
}

// Gives each test its own bundle, data folder, recognizer and log sink, so a test may delete or
// rewrite bundle files without touching another. The recognizer is declared last and released
// first, while the handler, paths and sink it was given still exist.
class OrviCameraRecognizerTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    ASSERT_TRUE(camera_test::KeepOndraLoaded());
    recognizer_ = camera_test::NewRecognizer();
    ASSERT_TRUE(recognizer_);
    AddCameraModule();
    // The sink is attached after the recognizer is created, so the record starts empty. One test
    // relies on that when it checks that an early refusal logs nothing.
    Logger::LogMessage::SetLogSink(&sink_);
  }
  void TearDownWithBuildTree() override {
    // The recognizer goes before the sink is detached. Its destruction may still log, and those
    // lines must find a living sink; the detaching then keeps the logger from holding a pointer to
    // a member about to be destroyed.
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }

  FR_CameraRecognizerConfig Config() {
    // The paths are kept in members so that they outlive the returned config, whose path fields
    // are plain C strings. A later call assigns the same members again, so tests take a fresh
    // config rather than keep an old one beside it.
    bundlePath_ = bundle_.path();
    dataPath_ = data_.path().string();
    // The last argument is the extraction level. With -1 no feature extraction is asked for, and
    // tests that need it overwrite the field.
    return camera_test::RecognizerConfig(bundlePath_, dataPath_, -1);
  }

  // A camera module of the fake build under the name the manager loads first.
  void AddCameraModule() {
    // Two cameras are enough to open one by index and one by path, while index 7 stays free for
    // the failing case.
    camera_test::InstallFakeCamera(bundle_.path(),
                                   "camera 0|Front|/dev/front|-|-\ncamera 1|Back|/dev/back|-|-\n");
  }

  bool Logged(const std::string& text) { return Count(text) != 0; }
  // Lines since the last Mark() that hold `text`.
  size_t Count(const std::string& text) {
    // Works on a copy of the recorded lines and starts at the mark, so lines of earlier rounds are
    // left out. A line that holds the text twice still counts once.
    const std::vector<std::string> lines = sink_.Texts();
    size_t count = 0;
    for (size_t i = mark_; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) ++count;
    }
    return count;
  }
  // Moves the start of counting to the present end of the record without erasing anything. A test
  // that runs several set-ups calls it before each one whose lines it counts.
  void Mark() { mark_ = sink_.Texts().size(); }

  orvi_test::RecordingSink sink_;
  size_t mark_ = 0;
  face_test::OrviBundleWriter bundle_{camera_test::OndraLibrary()};
  face_test::TempDir data_;
  std::string bundlePath_;
  std::string dataPath_;
  camera_test::QuietHandler handler_;
  scoped_refptr<IOrviCameraRecognizer> recognizer_;
};

// Feeds Initialize one bad argument at a time. The log record shows where each check sits: the
// size is tested before the config is printed, and the handler after.
TEST_F(OrviCameraRecognizerTest, RefusesBadInitializeArguments) {
  FR_CameraRecognizerConfig config = Config();
  EXPECT_EQ(recognizer_->Initialize(nullptr, 0, &handler_), FR_INVALID_ARGUMENT);
  // One byte short of the accepted 104. The fields cannot be relied on with a wrong size, so
  // nothing is printed, as the empty record below shows.
  config.size = 103;
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_INCONSISTENT_VERSION);
  EXPECT_TRUE(sink_.Texts().empty());
  config.size = 104;
  EXPECT_EQ(recognizer_->Initialize(&config, 0, nullptr), FR_INVALID_ARGUMENT);
  // The call with a null handler was refused, yet its config line is in the log, so printing comes
  // between the size check and the handler check.
  EXPECT_TRUE(Logged("preference=0,detectionModelSpeedLevel=1,"));
  EXPECT_EQ(recognizer_->Initialize(&config, 1, &handler_), FR_INVALID_ARGUMENT);
  struct Case {
    int32_t extraction;
    int32_t advanced;
    const char* cache;
    int32_t expected;
  };
  // Each row holds a single fault: a retired extraction level, a retired advanced level, an empty
  // cache path and a null one. The last two must give the same error.
  const Case cases[] = {
      {5, 0, "/c", FR_NOT_SUPPORT_DEPRECATED},
      {-1, 9, "/c", FR_NOT_SUPPORT_DEPRECATED},
      {-1, 0, "", FR_CONFIG_ERROR},
      {-1, 0, nullptr, FR_CONFIG_ERROR},
  };
  for (const Case& c : cases) {
    config.extractionModelSpeedLevel = c.extraction;
    config.advancedExtractionModelSpeedLevel = c.advanced;
    config.appCachePath = c.cache;
    EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), c.expected) << c.extraction;
  }
  EXPECT_TRUE(Logged(",appCachePath="));
}

// Records what an object answers before any Initialize. Calls with a bad argument or size are told
// so even here, and only well-formed calls get as far as the not-initialized answer.
TEST_F(OrviCameraRecognizerTest, FreshObjectAnswers) {
  // The first field is the record's own size. 8 is accepted and 7 is refused as another version.
  const FR_CameraCapturerConfig capturerConfig{8, 0};
  const FR_CameraCapturerConfig shortConfig{7, 0};
  IOrviCameraCapturer* capturer = nullptr;
  uint64_t id = 0;
  // The literal 0 picks the camera index overload, because int matches it exactly; a null pointer
  // for the string overload would need a conversion.
  EXPECT_EQ(recognizer_->CreateCameraCapturer(0, &capturerConfig, &capturer, &id), FR_NOT_INIT);
  EXPECT_EQ(recognizer_->CreateCameraCapturer("Front", &shortConfig, &capturer, &id),
            FR_INCONSISTENT_VERSION);
  EXPECT_EQ(recognizer_->CreateCameraCapturer(0, &capturerConfig, nullptr, &id),
            FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->CreateCameraCapturer(0, nullptr, &capturer, &id), FR_INVALID_ARGUMENT);
  const FR_CameraEnumeratorConfig enumeratorConfig{8, 0};
  IOrviCameraEnumerator* enumerator = nullptr;
  // The enumerator answers with a different code from the capturer and the renderer in the same
  // state, so callers cannot test for one code alone.
  EXPECT_EQ(recognizer_->CreateCameraEnumerator(&enumeratorConfig, &enumerator), FR_UNEXPECTED);
  IOrviVideoFrameRenderer* renderer = nullptr;
  EXPECT_EQ(recognizer_->CreateVideoFrameRenderer(&renderer), FR_NOT_INIT);
  EXPECT_EQ(recognizer_->CreateVideoFrameRenderer(nullptr), FR_INVALID_ARGUMENT);
  FR_FaceFeature a{};
  float confidence = 0;
  EXPECT_EQ(recognizer_->CompareFaceFeature(&a, &a, &confidence), FR_NOT_INIT);

  // The record is filled with a marker so that writes can be seen. At size 295 byte 8 still holds
  // 0xAB, so the refusal touched nothing there; at size 296 it reads 0, although the call still
  // fails for lack of a set-up.
  std::vector<uint8_t> bytes(sizeof(FR_FaceFeatureScheme), 0xAB);
  auto* scheme = reinterpret_cast<FR_FaceFeatureScheme*>(bytes.data());
  scheme->size = 295;
  EXPECT_EQ(recognizer_->GetFeatureScheme(0, scheme), FR_INCONSISTENT_VERSION);
  EXPECT_EQ(bytes[8], 0xAB);
  scheme->size = 296;
  EXPECT_EQ(recognizer_->GetFeatureScheme(0, scheme), FR_NOT_INIT);
  EXPECT_EQ(bytes[8], 0);

  FR_CameraEngineInfo info{};
  info.size = 47;
  EXPECT_EQ(recognizer_->GetProperty("CameraRecognizer::EngineInfo", &info, nullptr),
            FR_INCONSISTENT_VERSION);
  info.size = 48;
  ASSERT_EQ(recognizer_->GetProperty("CameraRecognizer::EngineInfo", &info, nullptr), FR_OK);
  // These are the values before a set-up. After one on the CPU with the default config the same
  // query gives 1920 by 1080.
  EXPECT_EQ(info.frameWidth, 640u);
  EXPECT_EQ(info.frameHeight, 640u);
  EXPECT_EQ(info.detectionBatchSize, 0u);
  EXPECT_EQ(info.extractionModelSpeedLevel, -1);
  EXPECT_EQ(info.advancedExtractionModelSpeedLevel, -1);
  EXPECT_FLOAT_EQ(info.minFaceWidthRatio, 0.05f);

  int32_t gpus = -1;
  EXPECT_EQ(recognizer_->GetProperty("NumOfGPUDevice", &gpus, nullptr), FR_OK);
  EXPECT_EQ(gpus, 0);
  bool flag = true;
  for (const char* key : {"HardwareEnabled", "MovidiusEnabled", "SNPEDSPHardwareEnabled"}) {
    // Set to true before each query, so a call that returned success without writing its answer
    // would be caught.
    flag = true;
    EXPECT_EQ(recognizer_->GetProperty(key, &flag, nullptr), FR_OK) << key;
    EXPECT_FALSE(flag) << key;
  }
  EXPECT_EQ(recognizer_->GetProperty("Unknown", &flag, nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->GetProperty(nullptr, &flag, nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->GetProperty("HardwareEnabled", nullptr, nullptr), FR_INVALID_ARGUMENT);
  // The conversion takes its input confidence through the third argument, so a null there is a bad
  // argument and the engine state does not matter.
  float similarity = 0;
  EXPECT_EQ(recognizer_->GetProperty("CameraRecognizer::ConvertConfidenceToSimilarity", &similarity,
                                     nullptr),
            FR_INVALID_ARGUMENT);
  // Finalize succeeds on an object that was never initialized, and again right after, so clean-up
  // code may call it without knowing the state.
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
}

TEST_F(OrviCameraRecognizerTest, StoresProperties) {
  int32_t count = 4;
  EXPECT_EQ(recognizer_->SetProperty("DetectDispatcherThreadCount", &count, nullptr), FR_OK);
  // A negative count is stored as given, neither refused nor clamped. It takes effect at the next
  // start, where the slot stays empty.
  count = -2;
  EXPECT_EQ(recognizer_->SetProperty("QualityVerifierDispatcherThreadCount", &count, nullptr),
            FR_OK);
  EXPECT_EQ(Access::DispatcherCount(recognizer_.get(), 0), 4);
  EXPECT_EQ(Access::DispatcherCount(recognizer_.get(), 10), -2);
  bool on = false;
  EXPECT_EQ(recognizer_->SetProperty("NewDropFrameEnabled", &on, nullptr), FR_OK);
  EXPECT_EQ(recognizer_->SetProperty("QualityVerifierEnabled", &on, nullptr), FR_OK);
  int32_t delay = 200;
  EXPECT_EQ(recognizer_->SetProperty("PreferCameraMaxDelay", &delay, nullptr), FR_OK);
  // No capturer was created, so 1234 cannot name one. Both a null id and an unknown id are
  // refused; a test below shows the same property accepted with the id of a real capturer.
  uint64_t camera = 1234;
  EXPECT_EQ(recognizer_->SetProperty("EnableSeiFaceParseCamera", &on, nullptr),
            FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->SetProperty("EnableSeiFaceParseCamera", &on, &camera),
            FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->SetProperty("Unknown", &on, nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->SetProperty("NewDropFrameEnabled", nullptr, nullptr), FR_INVALID_ARGUMENT);
}

// Works through the pure bit arithmetic that turns a request into engine task options. It depends
// only on the four model members, so no Initialize is needed.
TEST_F(OrviCameraRecognizerTest, TaskOptions) {
  auto* object = Access::Of(recognizer_.get());
  struct Case {
    uint32_t request;
    uint32_t features;
    bool maskId;
    bool advancedMaskId;
    bool advanced;
    uint32_t expected;
  };
  // Bits 0x6 are present in every result. Request 0x8 becomes 0xE, and with a masked-face model
  // 0x10F, which adds 0x101. Request 0x80 without that feature leaves just 0x6. Request 0x100
  // gives 0x107 when the advanced flag matches the advanced masked model, and 0x7 when the flag is
  // off. Request 0xF9 fills the low byte to 0xFF and brings in 0x1E00.
  const Case cases[] = {
      {0x8, 0x8, false, false, false, 0xE},      {0x8, 0x8, true, false, false, 0x10F},
      {0xF9, 0xF9, false, false, false, 0x1EFF}, {0x100, 0x0, false, true, true, 0x107},
      {0x100, 0x0, false, true, false, 0x7},     {0x80, 0x0, false, false, false, 0x6},
  };
  for (const Case& c : cases) {
    Access::SetMaskModels(recognizer_.get(), c.features, c.maskId, c.advancedMaskId, false);
    EXPECT_EQ(object->ToFeatureTaskOptions(c.request, c.advanced), c.expected) << c.request;
  }
  Access::SetMaskModels(recognizer_.get(), 0, false, false, true);
  // With a masked quality model, 0x100 in the request brings 0x200 with it: 0x1FF becomes 0x3FF.
  // Asking for 0x200 without 0x100 loses it, so 0x2FF ends as 0xFF.
  EXPECT_EQ(object->ToQualityTaskOptions(0x1FF), 0x3FFu);
  EXPECT_EQ(object->ToQualityTaskOptions(0x2FF), 0xFFu);
  Access::SetMaskModels(recognizer_.get(), 0, false, false, false);
  EXPECT_EQ(object->ToQualityTaskOptions(0x1FF), 0x1FFu);
  // The two filters share no bit. Together they cover 0x1FFF, so a task goes either to detection
  // or to extraction, and the top three bits of the input are dropped by both.
  EXPECT_EQ(OrviCameraRecognizer::FilterDetectTaskOptions(0xFFFF), 0x7u);
  EXPECT_EQ(OrviCameraRecognizer::FilterExtractTaskOptions(0xFFFF), 0x1FF8u);
}

// Checks the static lookups from preference bits to engine and device numbers. They need no
// set-up, and the fixture serves only for its name.
TEST_F(OrviCameraRecognizerTest, DeviceTables) {
  struct Case {
    int32_t bits;
    int32_t detectorEngine;
    int32_t extractorEngine;
    int32_t detectorDevice;
    int32_t extractorDevice;
  };
  // Bit 0x8 changes the detector alone and 0x10 the extractor alone; adding 0x80 to either moves
  // its device from 5 to 6. The other non-zero rows treat both alike, as 0x4 does with engine 1
  // for each. In 0xc600 the two added high bits keep engine 9 but move the device from 3 to 10.
  const Case cases[] = {
      {0x0, 0, 0, 2, 2},      {0x8, 5, 0, 5, 2},   {0x88, 5, 0, 6, 2},     {0x10, 0, 5, 2, 5},
      {0x90, 0, 5, 2, 6},     {0x4, 1, 1, 2, 2},   {0x2100, 10, 10, 2, 2}, {0x30000, 13, 13, 2, 2},
      {0xc600, 9, 9, 10, 10}, {0x600, 9, 9, 3, 3}, {0x1800, 11, 11, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrviCameraRecognizer::GetDetectorEngineSupport(c.bits), c.detectorEngine) << c.bits;
    EXPECT_EQ(OrviCameraRecognizer::GetExtractorEngineSupport(c.bits), c.extractorEngine) << c.bits;
    EXPECT_EQ(OrviCameraRecognizer::GetDetectorDeviceSupport(c.bits), c.detectorDevice) << c.bits;
    EXPECT_EQ(OrviCameraRecognizer::GetExtractorDeviceSupport(c.bits), c.extractorDevice) << c.bits;
  }
  EXPECT_EQ(OrviCameraRecognizer::GetRendererEngineSupport(0x4), 1);
  EXPECT_EQ(OrviCameraRecognizer::GetRendererEngineSupport(0x8), 0);
}

// Checks the planning of the GPU frame pool from plain numbers, so no GPU is needed.
TEST(OrviCameraRecognizerPool, GpuPoolSizing) {
  constexpr uint64_t kMiB = 1024ull * 1024ull;
  // 1920 x 1080 x 6 is 12,441,600 bytes for one frame. The first two rows sit one byte below and
  // exactly at eight such frames, which pins this size down.
  constexpr uint64_t kFrame = 1920ull * 1080ull * 6ull;
  struct Case {
    uint64_t freeBytes;
    uint64_t totalBytes;
    bool totalKnown;
    uint32_t cameras;
    int32_t result;
    uint32_t maxFrames;
    uint32_t limit;
    uint32_t reserve;
  };
  // At exactly eight frames free the 40 percent reserve leaves nothing usable, yet the limit stays
  // at the 8 frames needed. With 90000 MiB free of 98304, 5 percent is kept, 85084.8 MiB remain,
  // about 7170 frames, and the limit is capped at 3072. With an unknown total the free figure of 0
  // does not fail the plan, and the limit is the 32 frames wanted.
  const Case cases[] = {
      // 4 cameras: 8 frames of 12,441,600 bytes must fit in the free memory.
      {8 * kFrame - 1, 4096 * kMiB, true, 4, FR_OUT_OF_MEMORY, 8, 8, 40},
      {8 * kFrame, 4096 * kMiB, true, 4, FR_OK, 8, 8, 40},
      // 4000 MiB free of 4096: 40 % kept, 2361.6 MiB usable, 199 frames, capped at 32.
      {4000 * kMiB, 4096 * kMiB, true, 4, FR_OK, 8, 32, 40},
      {10000 * kMiB, 12288 * kMiB, true, 4, FR_OK, 8, 32, 10},
      {90000 * kMiB, 98304 * kMiB, true, 0, FR_OK, 32, 3072, 5},
      {0, 0, false, 20, FR_OK, 32, 32, 40},
  };
  for (const Case& c : cases) {
    const auto plan = OrviCameraRecognizer::PlanGpuFramePool(c.freeBytes, c.totalBytes,
                                                             c.totalKnown, 0, 0, c.cameras);
    EXPECT_EQ(plan.result, c.result) << c.freeBytes;
    EXPECT_EQ(plan.maxFrames, c.maxFrames) << c.freeBytes;
    // A refused plan has no limit worth comparing, so the limit in the first row is not checked.
    if (c.result == FR_OK) {
      EXPECT_EQ(plan.limitFrames, c.limit) << c.freeBytes;
    }
    EXPECT_EQ(plan.reservePercent, c.reserve) << c.freeBytes;
  }
}

// Follows one recognizer through a whole life on the CPU: set-up, queries, capturers, a refused
// second Initialize, Finalize and a fresh start.
TEST_F(OrviCameraRecognizerTest, SetsUpOnTheCpu) {
  FR_CameraRecognizerConfig config = Config();
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  EXPECT_TRUE(Access::HasDetector(recognizer_.get()));
  EXPECT_TRUE(Access::HasAllocator(recognizer_.get()));
  EXPECT_TRUE(Logged("Async Face Detector with detection model(10) is created."));
  EXPECT_TRUE(Logged("Preference = 0, Return code = 0"));
  FR_CameraEngineInfo info{};
  info.size = sizeof(info);
  ASSERT_EQ(recognizer_->GetProperty("CameraRecognizer::EngineInfo", &info, nullptr), FR_OK);
  EXPECT_EQ(info.frameWidth, 1920u);
  EXPECT_EQ(info.frameHeight, 1080u);
  EXPECT_EQ(info.detectionModelSpeedLevel, 1);
  EXPECT_EQ(info.extractionModelSpeedLevel, -1);

  FR_FaceFeatureScheme scheme{};
  scheme.size = sizeof(scheme);
  // Index 2 is out of range and gets an argument error. Indexes 0 and 1 are valid but have no
  // model behind them at extraction level -1, so they answer -45 instead.
  EXPECT_EQ(recognizer_->GetFeatureScheme(2, &scheme), FR_INVALID_ARGUMENT);
  EXPECT_EQ(scheme.size, 296u);
  EXPECT_EQ(recognizer_->GetFeatureScheme(0, &scheme), -45);
  EXPECT_EQ(recognizer_->GetFeatureScheme(1, &scheme), -45);
  // Without a feature model there is no calibration to convert by.
  float similarity = 0.5f;
  float confidenceIn = 0.9f;
  EXPECT_EQ(recognizer_->GetProperty("CameraRecognizer::ConvertConfidenceToSimilarity", &similarity,
                                     &confidenceIn),
            FR_NOT_SUPPORT);
  EXPECT_EQ(recognizer_->GetProperty("CameraRecognizer::ConvertAdvConfidenceToSimilarity",
                                     &similarity, &confidenceIn),
            FR_NOT_SUPPORT);
  // A refused conversion leaves the caller's output as it was.
  EXPECT_EQ(similarity, 0.5f);

  // Capturers: stable ids, the address of the interface each caller holds.
  const FR_CameraCapturerConfig capturerConfig{8, 0};
  IOrviCameraCapturer* first = nullptr;
  IOrviCameraCapturer* second = nullptr;
  uint64_t firstId = 0;
  uint64_t secondId = 0;
  ASSERT_EQ(recognizer_->CreateCameraCapturer(0, &capturerConfig, &first, &firstId), FR_OK);
  ASSERT_EQ(recognizer_->CreateCameraCapturer("/dev/back", &capturerConfig, &second, &secondId),
            FR_OK);
  EXPECT_NE(firstId, secondId);
  // The id is the capturer's interface pointer as a number. It is therefore unique among living
  // capturers and can be passed back as the key of a property.
  EXPECT_EQ(firstId, reinterpret_cast<uint64_t>(first));
  EXPECT_EQ(secondId, reinterpret_cast<uint64_t>(second));
  bool on = true;
  EXPECT_EQ(recognizer_->SetProperty("EnableSeiFaceParseCamera", &on, &firstId), FR_OK);
  IOrviCameraCapturer* missing = nullptr;
  uint64_t missingId = 0;
  // There is no camera with index 7. The result is only required to be negative, and the output
  // pointer must stay null so that nobody releases it.
  EXPECT_LT(recognizer_->CreateCameraCapturer(7, &capturerConfig, &missing, &missingId), 0);
  EXPECT_EQ(missing, nullptr);

  const FR_CameraEnumeratorConfig enumeratorConfig{8, 0};
  IOrviCameraEnumerator* enumerator = nullptr;
  ASSERT_EQ(recognizer_->CreateCameraEnumerator(&enumeratorConfig, &enumerator), FR_OK);
  // The caller receives its own reference and has to release it, here and for the renderer below.
  enumerator->Release();
  IOrviVideoFrameRenderer* renderer = nullptr;
  ASSERT_EQ(recognizer_->CreateVideoFrameRenderer(&renderer), FR_OK);
  renderer->Release();

  FR_FaceFeature feature{};
  float confidence = 0;
  // The record is empty, so the comparison itself is left open. Only the not-initialized answer
  // has to be gone.
  EXPECT_NE(recognizer_->CompareFaceFeature(&feature, &feature, &confidence), FR_NOT_INIT);

  // A second Initialize needs Finalize first; the running one is left as it was.
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_NOT_INIT);
  EXPECT_TRUE(Access::HasDetector(recognizer_.get()));
  // A second set-up after Finalize keeps the loaded engine library.
  HVOndraLib* lib = Access::EngineLib(recognizer_.get());
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  EXPECT_FALSE(Access::HasDetector(recognizer_.get()));
  EXPECT_EQ(recognizer_->CreateCameraCapturer(0, &capturerConfig, &missing, &missingId),
            FR_NOT_INIT);
  // Both capturers are still held when the recognizer is finalized and are released only
  // afterwards, so their lifetime belongs to the caller and not to the engine.
  first->Release();
  second->Release();
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  EXPECT_EQ(Access::EngineLib(recognizer_.get()), lib);
}

// Checks how the requested frame width and minimum face size turn into the detector's settings,
// then that a detection level outside the range fails.
TEST_F(OrviCameraRecognizerTest, DetectorSizes) {
  struct Case {
    int32_t speed;
    uint32_t width;
    uint32_t minFaceWidth;
    float ratio;
    uint32_t frameWidth;
    uint32_t frameHeight;
    uint32_t minFace;
  };
  // A ratio of 0.01 of 1920 would be 19.2, but 48 comes out, a lower bound. A ratio of 2.0 would
  // be 3840 and ends at the frame width, 1920. A width of 800 is kept at level 0 with the height
  // still 1080, and the explicit minimum of 40 wins there. At level 3 the requested 640 becomes
  // 1920.
  const Case cases[] = {
      {3, 640, 0, 0.0f, 1920, 1080, 18}, {1, 0, 0, 0.01f, 1920, 1080, 48},
      {1, 0, 0, 2.0f, 1920, 1080, 1920}, {1, 0, 0, 0.0f, 1920, 1080, 112},
      {0, 800, 40, 0.0f, 800, 1080, 40},
  };
  for (const Case& c : cases) {
    FR_CameraRecognizerConfig config = Config();
    config.detectionModelSpeedLevel = c.speed;
    config.maxFrameWidth = c.width;
    config.minFaceWidth = c.minFaceWidth;
    config.minFaceWidthRatio = c.ratio;
    ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK) << c.speed;
    const HVF::HVFDetectorConfig& detector = Access::Detector(recognizer_.get());
    EXPECT_EQ(detector.frameWidth, c.frameWidth) << c.ratio;
    EXPECT_EQ(detector.frameHeight, c.frameHeight) << c.ratio;
    EXPECT_EQ(detector.minFaceSize, c.minFace) << c.ratio;
    // Needed in each round, since Initialize refuses to run over an engine that is already set up.
    EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  }
  FR_CameraRecognizerConfig config = Config();
  config.detectionModelSpeedLevel = 4;
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_INVALID_ARGUMENT);
  EXPECT_TRUE(Logged("Initialize Inference Engine is failed. hr = -4."));
  // Finalize also follows a failed Initialize, and it must succeed there.
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
}

TEST_F(OrviCameraRecognizerTest, AcceleratorPreferenceFallsBackToTheCpu) {
  FR_CameraRecognizerConfig config = Config();
  // 0x2100 is 8448 in the log text below. The first attempt ends with -51 and a second one with
  // preference 0 follows, so Initialize still succeeds.
  config.preference = 0x2100;
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  EXPECT_TRUE(Logged("Preference = 8448, Return code = -51"));
  EXPECT_TRUE(Logged("Preference = 0, Return code = 0"));
  bool enabled = true;
  EXPECT_EQ(recognizer_->GetProperty("HardwareEnabled", &enabled, nullptr), FR_OK);
  EXPECT_FALSE(enabled);
}

TEST_F(OrviCameraRecognizerTest, MissingEngineFailsInitialize) {
  // The engine library is taken out of the bundle before the first load. There is no other library
  // to fall back on, so this ends in a plain failure instead of a second attempt.
  std::filesystem::remove(bundle_.path() + "/libondra.so");
  FR_CameraRecognizerConfig config = Config();
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_FAIL);
  EXPECT_TRUE(Logged("create Ondra library is failed!!"));
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
}

TEST_F(OrviCameraRecognizerTest, CameraManagerFailureIsReturned) {
  // Without the camera module the engine set-up still goes through and only the camera manager
  // fails. The caller gets the manager's error while the engine stays up.
  std::filesystem::remove(bundle_.path() + "/libHVCVCamera.so");
  FR_CameraRecognizerConfig config = Config();
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_NOT_SUPPORT);
  // The set-up itself succeeded; its thread stays until Finalize.
  EXPECT_TRUE(Access::HasDetector(recognizer_.get()));
  const FR_CameraEnumeratorConfig enumeratorConfig{8, 0};
  IOrviCameraEnumerator* enumerator = nullptr;
  EXPECT_EQ(recognizer_->CreateCameraEnumerator(&enumeratorConfig, &enumerator), FR_UNEXPECTED);
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  EXPECT_FALSE(Access::HasDetector(recognizer_.get()));
}

// The query can take a bundle folder from the caller. After Finalize only the folder of the
// earlier Initialize is accepted; null, a relative path and another folder are refused.
TEST_F(OrviCameraRecognizerTest, VpuCountLoadsOnlyTheConfiguredBundle) {
  FR_CameraRecognizerConfig config = Config();
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  ASSERT_EQ(recognizer_->Finalize(), FR_OK);
  face_test::TempDir other;
  // An unlikely value, so that the check after the three refusals shows that none of them wrote to
  // it.
  int32_t count = -7;
  const std::string relative = std::filesystem::relative(bundle_.path()).string();
  EXPECT_EQ(recognizer_->GetProperty("NumOfVPUDevice", &count, nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(recognizer_->GetProperty("NumOfVPUDevice", &count, const_cast<char*>(relative.c_str())),
            FR_INVALID_ARGUMENT);
  const std::string otherPath = other.path().string();
  EXPECT_EQ(
      recognizer_->GetProperty("NumOfVPUDevice", &count, const_cast<char*>(otherPath.c_str())),
      FR_INVALID_ARGUMENT);
  EXPECT_EQ(count, -7);
  // This spells the configured folder in another way, by going into a subfolder and back. Paths
  // must be compared after they are resolved, not as text.
  const std::string configured = bundle_.path() + "/model/..";
  const int32_t result =
      recognizer_->GetProperty("NumOfVPUDevice", &count, const_cast<char*>(configured.c_str()));
  EXPECT_NE(result, FR_INVALID_ARGUMENT);
  // A machine may be unable to count such devices, so another error is allowed. The count is
  // looked at only when the call succeeds.
  if (result == FR_OK) {
    EXPECT_GE(count, 0);
  }
}

// With no thread counts set, only the three slots bound to a renderer get a dispatcher, with one
// worker each, and Finalize empties them again.
TEST_F(OrviCameraRecognizerTest, DefaultDispatchersAreTheRendererBoundOnes) {
  FR_CameraRecognizerConfig config = Config();
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  EXPECT_EQ(Access::ImageRenderers(recognizer_.get()), 2u);
  // The quality check slot has its worker although this list is empty, because the quality
  // verifier is on by default and the recognizer's own check is not used.
  EXPECT_EQ(Access::QualityRenderers(recognizer_.get()), 0u);
  for (int32_t slot = 0; slot < OrviCameraRecognizer::kDispatcherSlotCount; ++slot) {
    const bool rendererBound = slot == OrviCameraRecognizer::kImageExtractSlot ||
                               slot == OrviCameraRecognizer::kFaceImageExtractSlot ||
                               slot == OrviCameraRecognizer::kQualityCheckSlot;
    EXPECT_EQ(Access::Workers(recognizer_.get(), slot), rendererBound ? 1 : -1) << slot;
  }
  ASSERT_EQ(recognizer_->Finalize(), FR_OK);
  for (int32_t slot = 0; slot < OrviCameraRecognizer::kDispatcherSlotCount; ++slot) {
    EXPECT_EQ(Access::Workers(recognizer_.get(), slot), -1) << slot;
  }
}

TEST_F(OrviCameraRecognizerTest, DispatcherCountsComeFromProperties) {
  // SetProperty takes a pointer to the value, so each count needs a variable of its own.
  int32_t two = 2;
  int32_t four = 4;
  int32_t negative = -3;
  ASSERT_EQ(recognizer_->SetProperty("AttrExtractDispatcherThreadCount", &two, nullptr), FR_OK);
  ASSERT_EQ(recognizer_->SetProperty("MaskCheckDispatcherThreadCount", &four, nullptr), FR_OK);
  ASSERT_EQ(recognizer_->SetProperty("DetectDispatcherThreadCount", &negative, nullptr), FR_OK);
  FR_CameraRecognizerConfig config = Config();
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  EXPECT_EQ(Access::Workers(recognizer_.get(), OrviCameraRecognizer::kAttrExtractSlot), 2);
  // No separate count was set for this slot: the attribute count serves both the plain and the
  // masked attribute dispatcher, so one setting of 2 starts four workers.
  EXPECT_EQ(Access::Workers(recognizer_.get(), OrviCameraRecognizer::kMaskAttrExtractSlot), 2);
  EXPECT_EQ(Access::Workers(recognizer_.get(), OrviCameraRecognizer::kMaskCheckSlot), 4);
  // The stored -3 means no dispatcher at all, just like a count that was never set.
  EXPECT_EQ(Access::Workers(recognizer_.get(), OrviCameraRecognizer::kDetectSlot), -1);
  // A count set now waits for the next start.
  ASSERT_EQ(recognizer_->SetProperty("DetectDispatcherThreadCount", &two, nullptr), FR_OK);
  EXPECT_EQ(Access::Workers(recognizer_.get(), OrviCameraRecognizer::kDetectSlot), -1);
  ASSERT_EQ(recognizer_->Finalize(), FR_OK);
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  EXPECT_EQ(Access::Workers(recognizer_.get(), OrviCameraRecognizer::kDetectSlot), 2);
}

TEST_F(OrviCameraRecognizerTest, FailedDispatcherStartLeavesEverySlotEmpty) {
  // One worker in each of these slots gives the start-up more than four dispatchers to make, so
  // the fifth call, the failing one, is reached.
  int32_t one = 1;
  for (const char* key : {"DetectDispatcherThreadCount", "ExtractDispatcherThreadCount",
                          "IdExtractDispatcherThreadCount", "PoseExtractDispatcherThreadCount",
                          "AttrExtractDispatcherThreadCount"}) {
    ASSERT_EQ(recognizer_->SetProperty(key, &one, nullptr), FR_OK);
  }
  Access::FailDispatchersAfter(recognizer_.get(), 4);
  FR_CameraRecognizerConfig config = Config();
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_FAIL);
  // Exactly five calls: four good ones and the failing one. A higher number would mean that the
  // start-up went on after the failure.
  EXPECT_EQ(Access::made_, 5);
  EXPECT_TRUE(Logged("Initialize Dispatcher is failed. hr = -1."));
  for (int32_t slot = 0; slot < OrviCameraRecognizer::kDispatcherSlotCount; ++slot) {
    // The four dispatchers that did start must be gone too. Otherwise their threads would go on
    // running behind an Initialize that reported failure.
    EXPECT_EQ(Access::Workers(recognizer_.get(), slot), -1) << slot;
  }
  // The engine set up before the failure stays until Finalize.
  EXPECT_TRUE(Access::HasDetector(recognizer_.get()));
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  EXPECT_FALSE(Access::HasDetector(recognizer_.get()));
}

TEST_F(OrviCameraRecognizerTest, OwnQualityCheckGetsOneRendererPerWorker) {
  // Turning the verifier off makes the recognizer check quality itself, and for that each
  // dispatcher worker needs its own renderer.
  bool off = false;
  ASSERT_EQ(recognizer_->SetProperty("QualityVerifierEnabled", &off, nullptr), FR_OK);
  FR_CameraRecognizerConfig config = Config();
  config.extractionModelSpeedLevel = 10;
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  const size_t renderers = Access::QualityRenderers(recognizer_.get());
  // The number may differ between machines, so only the range from 1 to 4 is fixed. The equality
  // with the worker count below is the rule that matters.
  EXPECT_GE(renderers, 1u);
  EXPECT_LE(renderers, 4u);
  EXPECT_EQ(Access::Workers(recognizer_.get(), OrviCameraRecognizer::kQualityCheckSlot),
            static_cast<int32_t>(renderers));
}

// Runs through the extraction levels on one object and checks the workers, feature bits and scheme
// count that each leaves, and that Finalize takes them back to nothing.
TEST_F(OrviCameraRecognizerTest, ExtractionLevels) {
  struct Case {
    int32_t extraction;
    int32_t result;
    const char* workers;
    uint32_t features;
    size_t schemes;
  };
  // Level 0 takes the first model present, level 24's, whose masked-face model turns on every
  // masked worker; level 10 has none.
  const Case cases[] = {
      {-1, FR_OK, "dpg", 0xf6, 0},
      {0, FR_OK, "dfmpqoghvxy", 0x1ff, 2},
      {10, FR_OK, "dfpgvx", 0xfe, 1},
      {5, FR_NOT_SUPPORT_DEPRECATED, "", 0, 0},
      {25, FR_INVALID_ARGUMENT, "", 0, 0},
  };
  for (const Case& c : cases) {
    // The record keeps growing over the loop. Without the mark the success lines of an earlier
    // level would be counted for this one.
    Mark();
    FR_CameraRecognizerConfig config = Config();
    config.extractionModelSpeedLevel = c.extraction;
    EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), c.result) << c.extraction;
    EXPECT_EQ(Access::Workers(recognizer_.get()), c.workers) << c.extraction;
    // Level -1 gives 0xf6. The feature model of level 10 adds 0x8, which makes 0xfe, and the
    // masked model reached through level 0 adds 0x101, which makes 0x1ff.
    EXPECT_EQ(Access::Features(recognizer_.get()), c.features) << c.extraction;
    EXPECT_EQ(Access::Schemes(recognizer_.get()), c.schemes) << c.extraction;
    EXPECT_EQ(Access::QualityRenderers(recognizer_.get()), 0u) << c.extraction;
    FR_FaceFeatureScheme scheme{};
    scheme.size = sizeof(scheme);
    // A scheme can be read exactly when a feature model was loaded, so the two facts are tied
    // together instead of adding another column to the table.
    EXPECT_EQ(recognizer_->GetFeatureScheme(0, &scheme) == FR_OK, c.schemes != 0) << c.extraction;
    if (c.result == FR_OK) {
      EXPECT_EQ(Count("Preference = 0, Return code = 0"), 1u) << c.extraction;
    } else {
      // The retired and the unknown level are turned away before the engine is announced as
      // usable, so they cost no half-built workers.
      EXPECT_FALSE(Logged("Inference engine for CPU device is supported!!")) << c.extraction;
    }
    EXPECT_EQ(recognizer_->Finalize(), FR_OK);
    EXPECT_EQ(Access::Workers(recognizer_.get()), "") << c.extraction;
    EXPECT_EQ(Access::Features(recognizer_.get()), 0u) << c.extraction;
  }
}

// Level 0 asks the recognizer to choose a model itself. The log names the chosen models by other
// numbers than the level.
TEST_F(OrviCameraRecognizerTest, FirstExtractionModelPresentIsTaken) {
  FR_CameraRecognizerConfig config = Config();
  config.extractionModelSpeedLevel = 0;
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  EXPECT_EQ(Count("Async Face Id Feature Extractor with extraction model(22), precision mode(0) "
                  "is created."),
            1u);
  EXPECT_EQ(Count("Async Face Mask Id Feature Extractor with extraction model(25) is created."),
            1u);
  EXPECT_EQ(Count("Create Async Face Id Feature Extractor with extraction model("), 0u);
  EXPECT_TRUE(Logged("Inference engine for CPU device is supported!!"));
  EXPECT_EQ(Access::MemoryKind(recognizer_.get()), 1);
  FR_CameraEngineInfo info{};
  info.size = sizeof(info);
  ASSERT_EQ(recognizer_->GetProperty("CameraRecognizer::EngineInfo", &info, nullptr), FR_OK);
  // The query reports the level that was found, 24, and not the 0 that was asked for, so a caller
  // can learn the choice.
  EXPECT_EQ(info.extractionModelSpeedLevel, 24);
  EXPECT_EQ(info.advancedExtractionModelSpeedLevel, -1);
}

// Adds a second, advanced feature model beside the normal one.
TEST_F(OrviCameraRecognizerTest, AdvancedExtractor) {
  FR_CameraRecognizerConfig config = Config();
  config.extractionModelSpeedLevel = 10;
  config.advancedExtractionModelSpeedLevel = 24;
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  // There is an "a" but no "m": the masked feature model goes with the advanced extractor here and
  // is not made as the plain masked worker. Its presence still brings the other masked workers q,
  // o, h and y.
  EXPECT_EQ(Access::Workers(recognizer_.get()), "dfapqoghvxy");
  EXPECT_EQ(Count("Async Face Id Feature Extractor with advanced extraction model(22) is "
                  "created."),
            1u);
  EXPECT_EQ(Count("Async Face Mask Id Feature Extractor with advanced extraction model(25) is "
                  "created."),
            1u);
  FR_FaceFeatureScheme scheme{};
  scheme.size = sizeof(scheme);
  // Index 1 reads the scheme of the advanced model, which answers -45 when none is loaded.
  EXPECT_EQ(recognizer_->GetFeatureScheme(1, &scheme), FR_OK);
  ASSERT_EQ(recognizer_->Finalize(), FR_OK);

  config.advancedExtractionModelSpeedLevel = 7;
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_NOT_SUPPORT_DEPRECATED);
  EXPECT_EQ(Access::Workers(recognizer_.get()), "");
}

// Covers the preference bit 0x20, under which a face tracker takes over detection, alone and
// together with the bit for a separate detector.
TEST_F(OrviCameraRecognizerTest, TrackingMode) {
  FR_CameraRecognizerConfig config = Config();
  config.preference = 0x20;
  config.extractionModelSpeedLevel = 10;
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  EXPECT_TRUE(Access::UsesTracker(recognizer_.get()));
  // Without the asynchronous-detector bit the tracker detects alone.
  EXPECT_EQ(Access::Workers(recognizer_.get()), "tpgvx");
  EXPECT_EQ(Count("FaceTracker with detection model(10) and extraction model("), 1u);
  // The feature bits and the scheme are the same as for level 10 without a tracker, although there
  // is no separate feature worker: the tracker holds that model.
  EXPECT_EQ(Access::Features(recognizer_.get()), 0xfeu);
  EXPECT_EQ(Access::Schemes(recognizer_.get()), 1u);
  ASSERT_EQ(recognizer_->Finalize(), FR_OK);

  config.preference = 0x20 | 0x1000000;
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  // With the extra bit the separate detector and feature workers return beside the tracker.
  EXPECT_EQ(Access::Workers(recognizer_.get()), "tdfpgvx");
  ASSERT_EQ(recognizer_->Finalize(), FR_OK);

  // A tracker matches faces by their features: without extraction there is no pair to try.
  Mark();
  config.preference = 0x20;
  config.extractionModelSpeedLevel = -1;
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), OndraUtils::ToFRResult(33));
  EXPECT_TRUE(Logged("hrEngine:33"));
  // The attribute extractors are the recognizer's as soon as both exist; Finalize ends them.
  EXPECT_EQ(Access::Workers(recognizer_.get()), "g");
  EXPECT_FALSE(Access::UsesTracker(recognizer_.get()));
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  EXPECT_EQ(Access::Workers(recognizer_.get()), "");
}

// Compares the two ways to judge quality. The verifier adds the workers v and x; the recognizer's
// own check has neither and makes one to four renderers instead.
TEST_F(OrviCameraRecognizerTest, QualityVerifierOrOwnCheck) {
  struct Case {
    bool verifier;
    const char* workers;
  };
  const Case cases[] = {{true, "dfpgvx"}, {false, "dfpg"}};
  for (const Case& c : cases) {
    bool enabled = c.verifier;
    // The setting outlives Finalize and is read at the next start, so each round sets it itself
    // and does so before Initialize.
    ASSERT_EQ(recognizer_->SetProperty("QualityVerifierEnabled", &enabled, nullptr), FR_OK);
    FR_CameraRecognizerConfig config = Config();
    config.extractionModelSpeedLevel = 10;
    ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK) << c.verifier;
    EXPECT_EQ(Access::Workers(recognizer_.get()), c.workers) << c.verifier;
    const size_t renderers = Access::QualityRenderers(recognizer_.get());
    if (c.verifier) {
      EXPECT_EQ(renderers, 0u);
    } else {
      EXPECT_GE(renderers, 1u);
      EXPECT_LE(renderers, 4u);
    }
    EXPECT_EQ(Access::ImageRenderers(recognizer_.get()), 2u);
    ASSERT_EQ(recognizer_->Finalize(), FR_OK);
    // Finalize must drop the renderers too. Otherwise the next round would start with those of the
    // previous one and its count would be wrong.
    EXPECT_EQ(Access::QualityRenderers(recognizer_.get()), 0u);
    EXPECT_EQ(Access::ImageRenderers(recognizer_.get()), 0u);
  }
}

TEST_F(OrviCameraRecognizerTest, GpuPreferenceWithoutADriverFallsBackSilently) {
  FR_CameraRecognizerConfig config = Config();
  // 0x4 asks for the GPU. Without a driver the attempt ends with -51 and the CPU follows.
  config.preference = 0x4;
  config.extractionModelSpeedLevel = 10;
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  EXPECT_EQ(Count("Preference = 4, Return code = -51"), 1u);
  EXPECT_EQ(Count("Preference = 0, Return code = 0"), 1u);
  // The message about the unsupported GPU must not appear here. The test below, where a driver is
  // present, expects it once, which tells a skipped probe from a refused one.
  EXPECT_FALSE(Logged(LOG::generateLogMessage(FR_INFERENCE_ENGINE_NOT_SUPPORT, true, "NV_GPU")));
  EXPECT_EQ(Access::MemoryKind(recognizer_.get()), 1);
}

TEST_F(OrviCameraRecognizerTest, GpuPreferenceWithADriverProbesTheEngine) {
  // Loaded first, the stand-in answers for the driver's name until it is closed.
  orvi_test::ScopedEnv capabilities("FAKE_CUDA_CAPABILITIES", "7.5");
  void* driver = ::dlopen((face_test::BuildDir() / "tests/fake_cuda/libcuda.so").c_str(), RTLD_NOW);
  ASSERT_NE(driver, nullptr) << ::dlerror();
  // Without this the rest would quietly repeat the test without a driver and prove nothing about
  // the probe.
  ASSERT_TRUE(OrviEngineSupport::IsSupportGpu());
  FR_CameraRecognizerConfig config = Config();
  config.preference = 0x4;
  config.extractionModelSpeedLevel = 10;
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  // This engine runs nothing on a GPU: its probe refuses, and the CPU takes over.
  EXPECT_EQ(Count(LOG::generateLogMessage(FR_INFERENCE_ENGINE_NOT_SUPPORT, true, "NV_GPU")), 1u);
  EXPECT_EQ(Count("Preference = 4, Return code = -51"), 1u);
  EXPECT_EQ(Count("Preference = 0, Return code = 0"), 1u);
  bool enabled = true;
  EXPECT_EQ(recognizer_->GetProperty("HardwareEnabled", &enabled, nullptr), FR_OK);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(Access::MemoryKind(recognizer_.get()), 1);
  // Finalize comes before the driver is closed, so the engine is down by the time the driver's
  // code may be unmapped.
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  ::dlclose(driver);
}

TEST_F(OrviCameraRecognizerTest, MissingModelFiles) {
  FR_CameraRecognizerConfig config = Config();
  config.extractionModelSpeedLevel = 10;
  // The feature model file is removed but its description stays, so the set-up gets as far as
  // loading the model before it fails.
  bundle_.Remove("fa/H5/feature.g");
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_RUNTIME_FILE_NOT_COMPLETE);
  EXPECT_EQ(Count("Model of feature extractor inference engine is missing!!"), 1u);
  EXPECT_EQ(Access::Schemes(recognizer_.get()), 0u);
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);

  Mark();
  // The feature model is still absent in this second round. The description is removed as well,
  // and the message counted is now the detector's.
  bundle_.Remove("model.json");
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_RUNTIME_FILE_NOT_COMPLETE);
  EXPECT_EQ(
      Count("Model description file of detector inference engine for CPU device is missing!!"),
      1u);
  EXPECT_EQ(Access::Workers(recognizer_.get()), "");
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
}

// A pose or attribute model file that is missing makes its worker fail as memory running out
// does (the wrapper's code 1), with the engine's last error 20: the set-up answers -50, the
// missing runtime file, not -2.
TEST_F(OrviCameraRecognizerTest, MissingPoseOrAttributeModelIsAMissingFile) {
  FR_CameraRecognizerConfig config = Config();
  config.extractionModelSpeedLevel = 10;
  for (const char* file : {"fa/FSA/feature.g", "fa/FA/feature.g"}) {
    SCOPED_TRACE(file);
    // The content is read first and written back at the end of the round, so the second file is
    // tried with the first one whole again.
    const std::string original = bundle_.ReadText(file);
    bundle_.Remove(file);
    Mark();
    // These are EXPECT checks and not ASSERT, so the round goes on to restore the file even when
    // one fails.
    EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_RUNTIME_FILE_NOT_COMPLETE);
    EXPECT_EQ(Count("Model of extractor inference engine is missing!!"), 1u);
    // The worker's own code would suggest a lack of memory. A caller told that would look in the
    // wrong place, so this message must be absent.
    EXPECT_EQ(Count(LOG::generateLogMessage(FR_OUT_OF_MEMORY, true, "")), 0u);
    EXPECT_EQ(Access::Workers(recognizer_.get()), "");
    EXPECT_EQ(recognizer_->Finalize(), FR_OK);
    bundle_.WriteText(file, original);
  }
}

// A description file that is missing, or lacks the entry of a model the recognizer asks for, is
// an incomplete runtime file, whichever engine object reads it first.
TEST_F(OrviCameraRecognizerTest, MissingOrIncompleteDescriptions) {
  struct Case {
    const char* file;
    std::vector<std::string> member;  // removed from the file; empty: the whole file
  };
  // The member column is a path from the outermost key inwards: {"face_extraction_model_list",
  // "12"} removes only the entry "12" of that list. The same file name in two folders is tried
  // separately.
  const Case cases[] = {
      {"fa/FaceAttr.json", {}},
      {"fa/FaceAttr.json", {"H5"}},
      {"common/FaceAttr.json", {"FA"}},
      {"model.json", {"face_extraction_model_list", "12"}},
      {"model.json", {"face_pose"}},
  };
  FR_CameraRecognizerConfig config = Config();
  config.extractionModelSpeedLevel = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.member.empty() ? "" : " " + c.member.back()));
    const std::string original = bundle_.ReadText(c.file);
    if (c.member.empty()) {
      bundle_.Remove(c.file);
    } else {
      bundle_.RemoveJsonMember(c.file, c.member);
    }
    Mark();
    EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_RUNTIME_FILE_NOT_COMPLETE);
    // The five kinds of damage share one message that names the model folder, and it must appear
    // once, however many engine objects would have read the file.
    EXPECT_EQ(Count("Model description file is missing!! a FaceAttr.json or Detect.json below " +
                    bundle_.model_dir()),
              1u);
    EXPECT_EQ(Count("Out of memory"), 0u);
    EXPECT_EQ(recognizer_->Finalize(), FR_OK);
    bundle_.WriteText(c.file, original);
  }
  Mark();
  // Shows that the restored files are whole, and so that the failures above came from the damage
  // and not from the bundle or the restoring.
  EXPECT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK) << "a whole bundle works";
}

TEST_F(OrviCameraRecognizerTest, FeatureSchemeRecordIsZeroedBeforeTheModelCheck) {
  std::vector<uint8_t> bytes(sizeof(FR_FaceFeatureScheme), 0xAB);
  auto* scheme = reinterpret_cast<FR_FaceFeatureScheme*>(bytes.data());
  // The first four bytes are the size that the caller filled in. It must survive the clearing, so
  // the scan starts after it.
  const auto zeroedPastTheSize = [&bytes] {
    for (size_t i = sizeof(uint32_t); i < bytes.size(); ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  };
  // Before the set-up the record is still cleared: a caller never reads stale bytes back.
  scheme->size = 296;
  // Index 2 would be out of range, yet the answer is the not-initialized one, so the engine state
  // is checked before the index.
  EXPECT_EQ(recognizer_->GetFeatureScheme(2, scheme), FR_NOT_INIT);
  EXPECT_EQ(scheme->size, 296u);
  EXPECT_TRUE(zeroedPastTheSize());

  FR_CameraRecognizerConfig config = Config();
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  struct Case {
    int32_t which;
    uint32_t size;
    int32_t expected;
    bool zeroed;
  };
  // With size 295 even the bad index 2 is reported as a version error, so the size is checked
  // first and the record is left alone. With size 296 the record is cleared whatever comes of the
  // index.
  const Case cases[] = {
      {2, 296, FR_INVALID_ARGUMENT, true},      {-1, 296, FR_INVALID_ARGUMENT, true},
      {2, 295, FR_INCONSISTENT_VERSION, false}, {0, 295, FR_INCONSISTENT_VERSION, false},
      {1, 296, -45, true},
  };
  for (const Case& c : cases) {
    // The previous case may have cleared the buffer, so the marker is laid down again; otherwise
    // the check for a cleared record could pass on old zeros.
    std::fill(bytes.begin(), bytes.end(), 0xAB);
    scheme->size = c.size;
    EXPECT_EQ(recognizer_->GetFeatureScheme(c.which, scheme), c.expected) << c.which;
    if (c.zeroed) {
      EXPECT_EQ(scheme->size, 296u) << c.which;
      EXPECT_TRUE(zeroedPastTheSize()) << c.which;
    } else {
      EXPECT_EQ(scheme->size, c.size) << c.which;
      // All bytes past the size must still hold the marker, 292 of them for a record of 296.
      EXPECT_EQ(std::count(bytes.begin() + 4, bytes.end(), 0xAB),
                static_cast<std::ptrdiff_t>(bytes.size() - 4))
          << c.which;
    }
  }
  EXPECT_EQ(recognizer_->GetFeatureScheme(0, nullptr), FR_INVALID_ARGUMENT);
}

// Runs the engine set-up and its end twice on the test's own thread, without dispatchers or
// cameras, to see which state is rebuilt and which is kept.
TEST_F(OrviCameraRecognizerTest, EngineSetUpAfterItsFinalizeReusesTheBinding) {
  FR_CameraRecognizerConfig config = Config();
  config.extractionModelSpeedLevel = 10;
  ASSERT_EQ(Access::SetUpEngine(recognizer_.get(), config), FR_OK);
  HVOndraLib* lib = Access::EngineLib(recognizer_.get());
  ASSERT_NE(lib, nullptr);
  const std::string workers = Access::Workers(recognizer_.get());
  EXPECT_EQ(workers, "dfpgvx");
  EXPECT_EQ(Count("Preference = 0, Return code = 0"), 1u);

  Access::FinalizeEngine(recognizer_.get());
  EXPECT_EQ(Access::Workers(recognizer_.get()), "");
  EXPECT_FALSE(Access::HasAllocator(recognizer_.get()));
  EXPECT_EQ(Access::Schemes(recognizer_.get()), 0u);
  EXPECT_EQ(Access::ImageRenderers(recognizer_.get()), 0u);
  // The workers, the allocator, the schemes and the renderers are gone, but the library stays
  // loaded. The second set-up has to find it and use the same object.
  EXPECT_EQ(Access::EngineLib(recognizer_.get()), lib);

  Mark();
  ASSERT_EQ(Access::SetUpEngine(recognizer_.get(), config), FR_OK);
  EXPECT_EQ(Access::EngineLib(recognizer_.get()), lib);
  EXPECT_EQ(Access::Workers(recognizer_.get()), workers);
  EXPECT_TRUE(Access::HasAllocator(recognizer_.get()));
  EXPECT_EQ(Access::Schemes(recognizer_.get()), 1u);
  EXPECT_EQ(Access::ImageRenderers(recognizer_.get()), 2u);
  EXPECT_EQ(Count("Preference = 0, Return code = 0"), 1u);
  // Initialize was not used here, so the test ends the engine itself through the same accessor.
  Access::FinalizeEngine(recognizer_.get());
}

// Starts many workers and compares the number of threads in the process before and after, which
// catches a leaked thread whichever part started it.
TEST_F(OrviCameraRecognizerTest, FinalizeLeavesNoThreadRunning) {
  int32_t two = 2;
  int32_t four = 4;
  for (const char* key :
       {"DetectDispatcherThreadCount", "ExtractDispatcherThreadCount",
        "AttrExtractDispatcherThreadCount", "QualityVerifierDispatcherThreadCount"}) {
    ASSERT_EQ(recognizer_->SetProperty(key, &two, nullptr), FR_OK) << key;
  }
  ASSERT_EQ(recognizer_->SetProperty("MaskCheckDispatcherThreadCount", &four, nullptr), FR_OK);
  // With the verifier off the recognizer's own quality check runs as well, which adds workers to
  // the count.
  bool off = false;
  ASSERT_EQ(recognizer_->SetProperty("QualityVerifierEnabled", &off, nullptr), FR_OK);
  FR_CameraRecognizerConfig config = Config();
  config.extractionModelSpeedLevel = 10;
  // A first round lets the engine's thread pool reach the size it keeps for the process.
  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  ASSERT_EQ(recognizer_->Finalize(), FR_OK);
  // The baseline is taken after a whole round and once the count has come to rest. Helpers still
  // ending would raise it and could hide a leak.
  const int before = CameraTestSettledThreads();

  ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
  int dispatcherWorkers = 0;
  for (int32_t slot = 0; slot < OrviCameraRecognizer::kDispatcherSlotCount; ++slot) {
    // Empty slots report -1, and without the clamp each of them would take one away from the sum.
    // The known slots add up to 17 with one quality worker; there may be up to four, hence the
    // lower bound below.
    dispatcherWorkers += std::max(Access::Workers(recognizer_.get(), slot), 0);
  }
  // Detect, extract, attributes twice, verifier, mask check, two image workers, own quality check.
  EXPECT_GE(dispatcherWorkers, 2 + 2 + 2 + 2 + 2 + 4 + 2 + 1);
  // The recognizer thread and every dispatcher worker run.
  EXPECT_GE(CameraTestThreads(), before + 1 + dispatcherWorkers);
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  // Helpers of the engine may leave the task list a moment after Finalize returns, so this waits
  // for the count to fall before it judges.
  EXPECT_LE(CameraTestThreadsSettledAt(before), before);
  for (int32_t slot = 0; slot < OrviCameraRecognizer::kDispatcherSlotCount; ++slot) {
    EXPECT_EQ(Access::Workers(recognizer_.get(), slot), -1) << slot;
  }
  EXPECT_EQ(Access::Workers(recognizer_.get()), "");
  EXPECT_FALSE(Access::HasAllocator(recognizer_.get()));
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  // No waiting this time: the count has already settled, and a Finalize on an ended object must
  // not start anything.
  EXPECT_LE(CameraTestThreads(), before);
}

TEST_F(OrviCameraRecognizerTest, AThreadThatCannotStartFailsInitialize) {
  // The squeeze affects a whole process, so it is done in a child and the test runner keeps its
  // memory. The lambda returns the reason for a failure, and an empty string means success.
  face_test::ExpectInChildProcess([this]() -> std::string {
    FR_CameraRecognizerConfig config = Config();
    {
      face_test::AddressSpaceSqueeze squeeze;
      // If the limit could not be applied, a successful Initialize would say nothing, so this is
      // reported as a failure of its own.
      if (!squeeze.active()) return "the address space could not be squeezed";
      const int32_t result = recognizer_->Initialize(&config, 0, &handler_);
      if (result != FR_NOT_INIT) return "Initialize without room answered " + std::to_string(result);
    }
    // The squeeze ended with the block above. The same object must start normally now, which shows
    // that the failed start left nothing behind that blocks a retry.
    if (recognizer_->Initialize(&config, 0, &handler_) != FR_OK) return "no start with room";
    return recognizer_->Finalize() == FR_OK ? "" : "Finalize failed";
  });
}

// Devices this machine lacks, answered by the scripted stand-in engine.
class OrviCameraRecognizerFakeEngineTest : public orvi_test::FakeOndraTest {
 protected:
  void SetUpWithEngine() override {
    recognizer_ = camera_test::NewRecognizer();
    ASSERT_TRUE(recognizer_);
    Logger::LogMessage::SetLogSink(&sink_);
  }
  void TearDownWithEngine() override {
    // These tests set the engine up directly, so it is ended directly, also after a failed
    // attempt. The pointer is null when the fixture's own set-up failed.
    if (recognizer_) Access::FinalizeEngine(recognizer_.get());
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }
  int32_t SetUpEngine(int32_t preference, int32_t extraction) {
    // The bundle is the folder of the scripted engine. Both paths are kept in members so that they
    // outlive the config, which exists only during this call.
    bundle_ = orvi_test::FakeOndraDir();
    dataPath_ = data_.path().string();
    FR_CameraRecognizerConfig config =
        camera_test::RecognizerConfig(bundle_, dataPath_, extraction);
    config.preference = preference;
    return Access::SetUpEngine(recognizer_.get(), config);
  }
  size_t Logged(const std::string& text) {
    size_t count = 0;
    // Counts over the whole test, since this fixture has no mark. Tests that set up more than once
    // need texts that differ between rounds.
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }

  face_test::TempDir data_;
  std::string bundle_;
  std::string dataPath_;
  orvi_test::RecordingSink sink_;
  scoped_refptr<IOrviCameraRecognizer> recognizer_;
};

TEST_F(OrviCameraRecognizerFakeEngineTest, VpuDevicesSizeTheWorkersAndThePool) {
  // The stand-in reports two VPUs, so the VPU attempt is the one kept.
  EXPECT_EQ(SetUpEngine(0x8 | 0x10, 10), FR_OK);
  EXPECT_EQ(Logged("Inference engine of detector for Intel Movidius device is supported!! "
                   "targetDevice 5"),
            1u);
  EXPECT_EQ(Logged("Intel Movidius device count: 2"), 1u);
  EXPECT_EQ(Logged("Allocate Frame: CPU, Frame Pool Alloc Frames: 16 frames."), 1u);
  EXPECT_EQ(Logged("Preference = 0,"), 0u) << "not a reason to try the CPU";
  EXPECT_EQ(Access::Detector(recognizer_.get()).batchSize, 8u);
  // The thread count follows the two devices reported, while the batch size of 8 is the same for
  // the detector and the feature extractor.
  EXPECT_EQ(Access::Detector(recognizer_.get()).threadCount, 2u);
  EXPECT_EQ(Access::Feature(recognizer_.get()).batchSize, 8u);
  EXPECT_EQ(Access::Feature(recognizer_.get()).targetDevice, HVF::TARGET_DEVICE_VPU);
  int32_t count = 0;
  // A null folder is accepted here because the engine is set up. After Finalize the same call is
  // refused.
  EXPECT_EQ(recognizer_->GetProperty("NumOfVPUDevice", &count, nullptr), FR_OK);
  EXPECT_EQ(count, 2);
}

// A worker the engine does not make (the wrapper's code 1) is a lack of memory unless the
// engine's last error says a model file is missing.
TEST_F(OrviCameraRecognizerFakeEngineTest, RefusedWorkerIsAMissingFileOnlyByTheLastError) {
  struct Case {
    int32_t lastError;
    int32_t expected;
    const char* text;
  };
  const Case cases[] = {
      {20, FR_RUNTIME_FILE_NOT_COMPLETE, "Model of extractor inference engine is missing!!"},
      {0, FR_OUT_OF_MEMORY, "Inference engine of pose extractor for CPU device is not supported!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastError);
    // The script outlives each round, so both values are written in every one. The worker refusal
    // is the same in both, and only the last error differs.
    script_->refuse_worker_creation = true;
    script_->last_error = c.lastError;
    EXPECT_EQ(SetUpEngine(0, 10), c.expected);
    EXPECT_EQ(Logged(c.text), 1u);
    // Nothing may remain from the refused attempt, since the next round sets up the same
    // recognizer again without ending the engine in between.
    EXPECT_EQ(Access::Workers(recognizer_.get()), "");
  }
}

TEST_F(OrviCameraRecognizerFakeEngineTest, GpuProbeSuccessNeedsTheEngineBuilder) {
  orvi_test::ScopedEnv capabilities("FAKE_CUDA_CAPABILITIES", "7.5");
  void* driver = ::dlopen((face_test::BuildDir() / "tests/fake_cuda/libcuda.so").c_str(), RTLD_NOW);
  ASSERT_NE(driver, nullptr) << ::dlerror();
  // The GPU probe passes with this engine, but a later step answers 1 and the attempt ends with
  // -1. Unlike -51, that code is returned to the caller.
  EXPECT_EQ(SetUpEngine(0x4, 10), FR_FAIL);
  EXPECT_EQ(Logged("Inference engine for GPU device is supported!!"), 1u);
  EXPECT_EQ(Logged("hrEngine:1"), 1u);
  EXPECT_EQ(Logged("Preference = 4, Return code = -1"), 1u);
  // No second attempt on the CPU: a GPU that was found usable and then failed is reported, not
  // hidden behind a slower engine.
  EXPECT_EQ(Logged("Preference = 0,"), 0u);
  EXPECT_EQ(Access::Workers(recognizer_.get()), "");
  ::dlclose(driver);
}

}  // namespace

// The infrared liveness detector: the recognizer set-up of each infrared camera model (through a
// recording recognizer put in front of the embedded one), one set-up end to end over a bundle of
// the real engine library, the embedded FNN detector on its fake plug-in, options, goals, keys and
// the box and confidence helpers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "InfraredLivenessDetector.h"
#include "LogMessage.h"
#include "RefCountedObject.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

namespace {

using face_test::FakePluginCall;

// What the detector asked of its recognizer, kept beyond the recognizer's life.
struct InfraredRecognizerLog {
  // These are copies of the struct alone, so the path pointers inside may dangle once Initialize
  // has returned. Read the bundle path from bundles, which owns its text.
  std::vector<FR_RecognizerConfig> configs;
  std::vector<std::string> bundles;
  std::vector<std::string> events;  // "property <key>=<int>", "initialize", "finalize"
  int32_t initializeResult = 0;
  // When false, a query for id 2 falls through to the base class. SetUpFailures expects the
  // detector's Initialize to end in -1 then.
  bool answersExtended = true;
  // Raised in the recognizer's constructor and lowered in its destructor. Because the log outlives
  // the recognizer, a test can read 0 here after the detector is gone and know that no reference
  // was leaked.
  int alive = 0;
};

// Stands in front of the embedded recognizer and records its set-up.
class RecordingRecognizer
    : public BaseObject::RefCountedObject<IOrviRecognizer, IOrviRecognizerEx> {
 public:
  // The recognizer holds a share of the log, so its destructor can still write the count whatever
  // order the test, the detector and the recognizer go in.
  explicit RecordingRecognizer(std::shared_ptr<InfraredRecognizerLog> log) : log_(std::move(log)) {
    ++log_->alive;
  }

  // Id 2 is answered here so that a test can switch it off, and other ids go to the base class.
  // The cast picks the IOrviRecognizerEx base explicitly: the class has two interface bases, and
  // an untyped pointer has to lead to the one that was asked for.
  bool QueryInterface(const uint32_t& id, void** out) override {
    if (id == 2 && log_->answersExtended) {
      return HandOut(static_cast<IOrviRecognizerEx*>(this), out);
    }
    return RefCountedObject::QueryInterface(id, out);
  }
  int32_t Initialize(const FR_RecognizerConfig* config) override {
    log_->events.push_back("initialize");
    log_->configs.push_back(*config);
    // The path is copied into a string because the struct copy above keeps just the caller's
    // pointer.
    log_->bundles.push_back(config->appBundlePath);
    // The call is recorded before the scripted result goes back, so a refused set-up still leaves
    // its event and its config in the log.
    return log_->initializeResult;
  }
  int32_t Finalize() override {
    log_->events.push_back("finalize");
    return 0;
  }
  int32_t SetProperty(const char* key, void* value, void*) override {
    // The value arrives untyped and is read as four bytes of int32_t without a null check, so a
    // key sent here must point at a value of at least that size. Copying the bytes avoids relying
    // on the pointer's type or alignment.
    int32_t number = 0;
    std::memcpy(&number, value, sizeof(number));
    log_->events.push_back(std::string("property ") + key + "=" + std::to_string(number));
    return 0;
  }
  // The overrides from here on make the class instantiable. They answer -11 and record nothing, so
  // a call to one of them does not show up in events.
  int32_t GetFeatureScheme(FR_FaceFeatureScheme*) override { return -11; }
  int32_t GetProperty(const char*, void*, void*) override { return -11; }
  int32_t GetExtractionOption(int32_t, uint32_t*) override { return -11; }
  int32_t SetExtractionOption(int32_t, uint32_t) override { return -11; }
  int32_t ExtractFace(const FR_ExtractConfig*, const FR_Image*, uint32_t, uint32_t*) override {
    return -11;
  }
  int32_t GetFaceInfo(uint32_t, uint32_t, FR_FaceInfo*) override { return -11; }
  int32_t GetFaceLandmark(uint32_t, uint32_t, FR_FaceLandmark*) override { return -11; }
  int32_t GetFaceAttribute(uint32_t, uint32_t, FR_FaceAttribute*) override { return -11; }
  int32_t GetFaceFeature(uint32_t, uint32_t, FR_FaceFeature*) override { return -11; }
  int32_t CompareFaceFeature(const FR_FaceFeature*, const FR_FaceFeature*, float*) override {
    return -11;
  }
  int32_t DetectFace(const FR_DetectConfig*, const FR_Image*, uint32_t*) override { return -11; }
  int32_t ExtractFace(const FR_ExtractConfig*, const FR_Image*, const FR_FaceInfo*,
                      const FR_FaceLandmark*, uint32_t) override {
    return -11;
  }

 private:
  // Private, so a recognizer cannot live on the stack or be deleted directly. Its life ends
  // through the reference count, which is what the alive counter is there to check.
  ~RecordingRecognizer() override { --log_->alive; }
  std::shared_ptr<InfraredRecognizerLog> log_;
};

// The detector is reference counted, so the smart pointer gives back the one reference that
// CreateInstance handed out instead of deleting the object.
struct InfraredRelease {
  void operator()(IOrviLivenessDetector* detector) const { detector->Release(); }
};
using InfraredPtr = std::unique_ptr<IOrviLivenessDetector, InfraredRelease>;

// Joins the three observation points of a test: the recognizer's log, the script of the fake FNN
// plug-in and the captured log lines. Each test gets a fresh fixture, so it may change config_
// freely.
class InfraredLivenessDetectorTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    // Opened from the same folder that config_ names as the bundle, so what the detector asks of
    // the plug-in can be read from this script.
    fnn_ = std::make_unique<face_test::FakePluginLibrary>(face_test::FakePluginBundle() +
                                                          "/libHVFNNDetector.so");
    // Calls left over from an earlier test in the same process would otherwise spoil the counts.
    fnn_->script().Clear();
    bundle_ = face_test::FakePluginBundle();
    data_ = data_dir_.path().string();
    config_.size = sizeof(FR_LivenessDetectorConfig);
    // The config stores raw pointers into bundle_ and data_. Both strings must be filled before
    // this point and must not be reassigned while config_ is in use.
    config_.appBundlePath = bundle_.c_str();
    config_.appDataPath = data_.c_str();
    config_.appCachePath = data_.c_str();
    config_.maxFrameWidth = 640;
    config_.maxFrameHeight = 480;
    config_.minFaceWidthRatio = 0.15f;
    Logger::LogMessage::SetLogSink(&sink_);
  }
  // The sink is a member of the fixture, so it is unhooked before the members are destroyed.
  // Otherwise the logger would keep a pointer to a dead object.
  void TearDownWithBuildTree() override { Logger::LogMessage::SetLogSink(nullptr); }

  // Starts from the default parts and swaps the recognizer factory alone, so the rest of the
  // detector runs as it normally would.
  InfraredPtr Create() {
    InfraredLivenessDetector::Parts parts = InfraredLivenessDetector::Parts::Default();
    // A local copy lets the lambda capture the shared pointer instead of the fixture.
    auto log = log_;
    parts.makeRecognizer = [log](IOrviRecognizer** out) {
      return BaseObject::CreateRefCounted<RecordingRecognizer>(out, log);
    };
    IOrviLivenessDetector* made = nullptr;
    // An ASSERT macro cannot be used here, since it returns without a value and this function
    // returns one.
    EXPECT_TRUE(InfraredLivenessDetector::CreateInstance(parts, &made));
    return InfraredPtr(made);
  }
  // Gives access to methods that the interface lacks, such as goalWindow and CropNirFaceImage. The
  // downcast is valid because Create makes this very class.
  InfraredLivenessDetector* object(const InfraredPtr& detector) {
    return static_cast<InfraredLivenessDetector*>(detector.get());
  }
  // Counts records whose severity matches exactly and whose text contains the given part; each
  // comparison adds 0 or 1. The sink is not cleared between calls, so the count covers the whole
  // test so far.
  size_t Logged(const std::string& text, hv_utility::LoggingSeverity severity) {
    size_t found = 0;
    for (const auto& record : sink_.Records()) {
      found += record.second == severity && record.first.find(text) != std::string::npos;
    }
    return found;
  }

  std::shared_ptr<InfraredRecognizerLog> log_ = std::make_shared<InfraredRecognizerLog>();
  std::unique_ptr<face_test::FakePluginLibrary> fnn_;
  face_test::TempDir data_dir_;
  std::string bundle_, data_;
  // Zeroed at the start, so a field that the set-up does not fill, such as preference,
  // infraredCamId or featureScheme, is 0 or null unless a test sets it.
  FR_LivenessDetectorConfig config_{};
  orvi_test::RecordingSink sink_;
};

// Each row sets up a new detector and compares the whole recognizer config, the order of the calls
// and the use of the FNN plug-in with the expected values.
TEST_F(InfraredLivenessDetectorTest, RecognizerSetUpPerCameraModel) {
  struct Case {
    const char* camera;
    uint32_t preference;
    // From here on the fields are expected results, apart from the two inputs above. The
    // preference that reaches the recognizer differs from the caller's: another_camera turns 3
    // into 2 and 1 into 0, while union_v2_infrared turns 0 into 2048.
    int32_t recognizerPreference;
    int32_t detectionLevel;
    // Either the caller's limits, 640 by 480 with ratio 0.15 as in config_, or fixed ones of the
    // camera model, such as 160 by 160 with 0.1 or 0.2.
    uint32_t frameWidth, frameHeight;
    float ratio;
    int32_t featurePreference;
    bool engineOption;  // the detection inference engine is set to 3 first
    // Whether setting up this camera model also creates one instance of the FNN plug-in.
    bool fnn;
  };
  // The last two rows use an id with no settings of its own and so show the fallback. Cameras that
  // appear twice show whether the caller's preference matters: for msk_infrared 0 gives 0 and 3
  // gives 2, for himax_infrared both 2 and 0 give 0.
  const Case cases[] = {
      {"union_infrared", 2, 2048, 0, 640, 480, 0.15f, 0, false, false},
      {"union_v2_infrared", 0, 2048, 0, 640, 480, 0.15f, 0, false, true},
      {"union_v3_infrared", 0, 2048, 999, 160, 160, 0.1f, 16, true, true},
      {"msk_infrared", 0, 0, 999, 160, 160, 0.1f, 16, true, false},
      {"msk_infrared", 3, 2, 999, 160, 160, 0.1f, 16, true, false},
      {"himax_infrared", 2, 0, 999, 640, 480, 0.15f, 16, false, false},
      {"himax_infrared", 0, 0, 999, 640, 480, 0.15f, 16, false, false},
      {"chance_infrared", 2, 256, 999, 160, 160, 0.2f, 16, false, false},
      {"via_infrared", 0, 256, 999, 160, 160, 0.2f, 16, false, false},
      {"gis_infrared", 0, 256, 999, 160, 160, 0.2f, 16, false, false},
      {"another_camera", 3, 2, 0, 640, 480, 0.15f, 0, false, false},
      {"another_camera", 1, 0, 0, 640, 480, 0.15f, 0, false, false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(std::string(one.camera) + " preference " + std::to_string(one.preference));
    *log_ = InfraredRecognizerLog();
    // Both records start empty in each round. The recognizer's log is overwritten in place, after
    // the previous detector has gone out of scope, so log_ and the factory go on sharing one
    // object.
    fnn_->script().Clear();
    // The sink keeps lines from earlier rows, so the check below compares with this count. The
    // first himax row adds one line and the second adds none.
    const size_t himaxLines =
        Logged("Cannot use GPU to anti-spoofing in Himax camera", hv_utility::LS_INFO);
    InfraredPtr detector = Create();
    // A copy per row keeps one camera's settings from leaking into the next.
    FR_LivenessDetectorConfig config = config_;
    config.infraredCamId = one.camera;
    config.preference = one.preference;
    ASSERT_EQ(0, detector->Initialize(&config));
    // Fatal on purpose, because the next line reads the first element. It also shows that one
    // set-up initializes the recognizer once.
    ASSERT_EQ(1u, log_->configs.size());
    const FR_RecognizerConfig& made = log_->configs[0];
    // The literal instead of sizeof makes the test fail if the layout of the config changes size.
    EXPECT_EQ(96u, made.size);
    EXPECT_EQ(bundle_, log_->bundles[0]);
    EXPECT_EQ(one.recognizerPreference, made.preference);
    EXPECT_EQ(one.detectionLevel, made.detectionModelSpeedLevel);
    // The thread limits, the extraction speed level and the output order below do not depend on
    // the camera, so they are not in the table.
    EXPECT_EQ(2, made.maxDetectionThreads);
    EXPECT_EQ(0, made.extractionModelSpeedLevel);
    EXPECT_EQ(0, made.maxExtractionThreads);
    EXPECT_EQ(one.frameWidth, made.maxFrameWidth);
    EXPECT_EQ(one.frameHeight, made.maxFrameHeight);
    EXPECT_FLOAT_EQ(one.ratio, made.minFaceWidthRatio);
    EXPECT_EQ(2, made.detectOutputOrder);
    EXPECT_EQ(one.featurePreference, made.featurePreference);
    std::vector<std::string> expected{"initialize"};
    if (one.engineOption) {
      // The engine option has to come before initialize. The comparison is on the whole list, so a
      // swapped order, a repeated call or an early finalize fails as well.
      expected.insert(expected.begin(),
                      "property FaceRecognizer::SetDetectionInferenceEnginOption=3");
    }
    EXPECT_EQ(expected, log_->events);
    // The FNN detector makes its plug-in instance when it is set up.
    EXPECT_EQ(one.fnn ? 1u : 0u, fnn_->script().CallsOf(FakePluginCall::kCreate).size());
    // Preference 2 on this camera is not refused: the recognizer gets preference 0 and an info
    // line explains it.
    const bool himaxGpu = std::string(one.camera) == "himax_infrared" && one.preference == 2;
    EXPECT_EQ(himaxLines + (himaxGpu ? 1u : 0u),
              Logged("Cannot use GPU to anti-spoofing in Himax camera", hv_utility::LS_INFO));
  }
  EXPECT_EQ(0, log_->alive);
}

// One detector goes through all the refusals and must still set up at the end, so a failed
// Initialize may not leave it unusable.
TEST_F(InfraredLivenessDetectorTest, SetUpFailures) {
  InfraredPtr detector = Create();
  EXPECT_EQ(-4, detector->Initialize(nullptr));
  FR_LivenessDetectorConfig config = config_;
  config.size = 95;
  EXPECT_EQ(-7, detector->Initialize(&config));
  // Spoils the bundle, data and cache paths in turn, each with both values, which makes six
  // refusals. The config is restored every time so that one path alone is wrong.
  for (int which = 0; which < 3; ++which) {
    // The cast gives both list elements the same type; a bare nullptr next to a string literal
    // would not deduce one.
    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
      config = config_;
      (which == 0 ? config.appBundlePath : which == 1 ? config.appDataPath : config.appCachePath) =
          empty;
      EXPECT_EQ(-9, detector->Initialize(&config)) << which;
    }
  }
  config = config_;
  FR_FaceFeatureScheme old{};
  old.size = sizeof(old);
  old.featureType = 2;  // an older model: speed level 2
  config.featureScheme = &old;
  // The paths are good again, so the feature scheme alone causes this refusal. A null scheme, as
  // in config_, is accepted.
  EXPECT_EQ(-12, detector->Initialize(&config));
  EXPECT_TRUE(log_->configs.empty()) << "refused before the recognizer";

  log_->initializeResult = -8;
  // The recognizer's own code is passed on unchanged.
  EXPECT_EQ(-8, detector->Initialize(&config_));
  log_->initializeResult = 0;
  log_->answersExtended = false;
  // The recognizer initializes well this time, but its extended interface is missing, and that
  // alone fails the set-up.
  EXPECT_EQ(-1, detector->Initialize(&config_));
  log_->answersExtended = true;
  EXPECT_EQ(0, detector->Initialize(&config_));
  EXPECT_EQ(0, detector->Initialize(&config_)) << "a second set-up keeps the extended view";
  // Dropping the last reference has to finalize the recognizer and then free it. The log is still
  // readable because the fixture holds a share of it.
  detector.reset();
  EXPECT_EQ(0, log_->alive);
  EXPECT_EQ("finalize", log_->events.back());
}

TEST_F(InfraredLivenessDetectorTest, DetectAlwaysAnswersNotSupported) {
  InfraredPtr detector = Create();
  config_.infraredCamId = "union_v2_infrared";
  ASSERT_EQ(0, detector->Initialize(&config_));
  uint8_t on = 1;
  // Measuring is switched on so that the Performance reads at the end show that even then there is
  // nothing to return.
  ASSERT_EQ(0, detector->SetProperty("Profiling", &on, nullptr));

  FR_LivenessDetectConfig config{};
  config.size = sizeof(config);
  config.resetTracking = 1;
  const FR_Rectangle faces[2] = {{10, 10, 110, 110}, {200, 10, 300, 110}};
  // The first field is the record size, 12. The odd status and confidence values are markers that
  // must still be there afterwards, proving that Detect writes no result.
  FR_FaceLivenessResult results[2] = {{12, 77, 0.25f}, {12, 78, 0.5f}};
  // The null image arguments do not lead to -4, so valid faces and results are enough to reach the
  // -11 answer, with or without a tracking reset.
  EXPECT_EQ(-11, detector->Detect(&config, nullptr, nullptr, faces, 2, results));
  config.resetTracking = 0;
  EXPECT_EQ(-11, detector->Detect(&config, nullptr, nullptr, faces, 2, results));
  EXPECT_EQ(77u, results[0].status);
  EXPECT_EQ(0.25f, results[0].confidence);
  EXPECT_EQ(78u, results[1].status);

  EXPECT_EQ(-4, detector->Detect(nullptr, nullptr, nullptr, faces, 2, results));
  // A size of 55 is refused with -7, while 56 passes the size check, so the two calls after it
  // fail with -4 on the face count and on the missing results.
  config.size = 55;
  EXPECT_EQ(-7, detector->Detect(&config, nullptr, nullptr, faces, 2, results));
  config.size = 56;
  EXPECT_EQ(-4, detector->Detect(&config, nullptr, nullptr, faces, 0, results));
  EXPECT_EQ(-4, detector->Detect(&config, nullptr, nullptr, faces, 2, nullptr));

  // Nothing is measured, so there is never a measurement to read.
  FR_PerformanceStatus status{};
  status.size = sizeof(status);
  EXPECT_EQ(-6, detector->GetProperty("Performance", &status, nullptr));
  status.size = 40;
  // The size is checked before the lack of a measurement, hence -7 here and not -6.
  EXPECT_EQ(-7, detector->GetProperty("Performance", &status, nullptr));
}

TEST_F(InfraredLivenessDetectorTest, OptionsGoalsAndKeys) {
  InfraredPtr detector = Create();
  InfraredLivenessDetector* infrared = object(detector);
  // Starts at a value no option has, so reading 0 shows that the getter wrote it.
  uint32_t value = 9;
  for (int32_t option : {0, 1, 2}) {
    EXPECT_EQ(0, detector->GetDetectionOption(option, &value));
    EXPECT_EQ(0u, value);
  }
  // Valid options are 0 to 2. Both the getter and the setter refuse 3, and the setter refuses -1.
  EXPECT_EQ(-4, detector->GetDetectionOption(3, &value));
  EXPECT_EQ(-4, detector->GetDetectionOption(0, nullptr));
  EXPECT_EQ(-4, detector->SetDetectionOption(3, 1));
  EXPECT_EQ(-4, detector->SetDetectionOption(-1, 1));

  // Option 1 also drives the tracking goals: level 1 gives 6 and 14, level 0 gives 3 and 7. The
  // window follows the spoofing goal, 14 and then 7.
  ASSERT_EQ(0, detector->SetDetectionOption(1, 1));
  EXPECT_EQ(1u, Logged("singleFaceMotionTrackingLivenessGoal: 6", hv_utility::LS_VERBOSE));
  EXPECT_EQ(1u, Logged("singleFaceMotionTrackingSpoofingGoal: 14", hv_utility::LS_VERBOSE));
  EXPECT_EQ(14, infrared->goalWindow());
  // The level is accepted with 0 although no goals belong to it, so the liveness goal stays at 6
  // from the call before.
  ASSERT_EQ(0, detector->SetDetectionOption(1, 5));
  EXPECT_EQ(6, infrared->livenessGoal()) << "other levels leave the goals";
  ASSERT_EQ(0, detector->SetDetectionOption(1, 0));
  EXPECT_EQ(3, infrared->livenessGoal());
  EXPECT_EQ(7, infrared->spoofingGoal());
  EXPECT_EQ(7, infrared->goalWindow());
  // The three options are stored separately: after these two calls they read back as 2, 0 and 4.
  ASSERT_EQ(0, detector->SetDetectionOption(0, 2));
  ASSERT_EQ(0, detector->SetDetectionOption(2, 4));
  EXPECT_EQ(0, detector->GetDetectionOption(0, &value));
  EXPECT_EQ(2u, value);
  EXPECT_EQ(0, detector->GetDetectionOption(1, &value));
  EXPECT_EQ(0u, value);
  EXPECT_EQ(0, detector->GetDetectionOption(2, &value));
  EXPECT_EQ(4u, value);

  uint8_t off = 0, on = 1;
  // Lite mode lowers all three rates from 30 to 20, and switching it off brings them back to 30.
  EXPECT_EQ(30.0f, infrared->rateSettings()[0]);
  EXPECT_EQ(0, detector->SetProperty("FR::LivenessDetect::EnableInfraredLiteMode", &on, nullptr));
  EXPECT_TRUE(infrared->liteMode());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(20.0f, infrared->rateSettings()[i]);
  EXPECT_EQ(0, detector->SetProperty("FR::LivenessDetect::EnableInfraredLiteMode", &off, nullptr));
  EXPECT_FALSE(infrared->liteMode());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(30.0f, infrared->rateSettings()[i]);
  EXPECT_EQ(0, detector->SetProperty("Profiling", &on, nullptr));
  // A null value, an unknown key and a null key are each refused with -4.
  EXPECT_EQ(-4, detector->SetProperty("Profiling", nullptr, nullptr));
  EXPECT_EQ(-4, detector->SetProperty("Unknown", &on, nullptr));
  EXPECT_EQ(-4, detector->SetProperty(nullptr, &on, nullptr));
  EXPECT_EQ(-4, detector->GetProperty("Unknown", &on, nullptr));
  EXPECT_EQ(-4, detector->GetProperty(nullptr, &on, nullptr));

  void* view = nullptr;
  ASSERT_TRUE(detector->QueryInterface(1, &view));
  // The successful query added a reference. Giving it back leaves a count of 1, the one that the
  // smart pointer owns; a missing Release here would leak the detector.
  EXPECT_EQ(1u, detector->Release());
  EXPECT_FALSE(detector->QueryInterface(2, &view));
  EXPECT_EQ(-4, infrared->InitializeNirAntiSpoofing(nullptr));
  EXPECT_EQ(0, infrared->InitializeNirAntiSpoofing(&config_));
  EXPECT_EQ(0, infrared->FinalizeNirAntiSpoofing());
  // Finalize answers 0 even though Initialize was not called on this detector.
  EXPECT_EQ(0, detector->Finalize());
}

TEST_F(InfraredLivenessDetectorTest, SingleFaceResetReachesTheFnnDetector) {
  InfraredPtr detector = Create();
  // One of the two camera models in the table above that set up the FNN detector, which the reset
  // has to reach.
  config_.infraredCamId = "union_v3_infrared";
  ASSERT_EQ(0, detector->Initialize(&config_));
  ASSERT_EQ(0, detector->SetDetectionOption(0, 2));
  // The FNN detector is reset with the tracking state and its lists are left empty.
  object(detector)->ResetTracking();
  // These are the answers for empty lists, the same ones that the static helpers give in the next
  // test.
  EXPECT_EQ(0, object(detector)->getFnnFinalResult());
  EXPECT_EQ(-1.0f, object(detector)->getFnnFinalConfidence());
  EXPECT_EQ(0.5f, object(detector)->getAverageConfidence());
}

// The helpers are static and need neither a detector nor a plug-in, so this runs without the
// fixture.
TEST(InfraredLivenessHelpers, BoxesAndConfidences) {
  using D = InfraredLivenessDetector;
  struct IouCase {
    FR_Rectangle a, b;
    float iou;
  };
  // In the second row the overlap is 5 * 10 = 50 and the union 100 + 100 - 50 = 150. Boxes that
  // merely touch give 0, and two empty boxes give 0 instead of dividing by zero. The last row
  // spans the full 16-bit range: its side of 65535 does not fit in int16_t and its area does not
  // fit in a signed 32-bit integer.
  const IouCase ious[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0f},
      {{0, 0, 10, 10}, {5, 0, 15, 10}, 50.0f / 150.0f},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, 0.0f},
      {{0, 0, 10, 10}, {20, 20, 30, 30}, 0.0f},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 0.0f},
      {{-32768, -32768, 32767, 32767}, {0, 0, 10, 10}, 100.0f / (65535.0f * 65535.0f)},
  };
  for (const IouCase& one : ious) EXPECT_FLOAT_EQ(one.iou, D::calculateFrRectIou(one.a, one.b));
  // A shift of 2 leaves 80 / 120, about 0.67, and counts as the same face. A shift of 7 leaves 30
  // / 170, about 0.18, and does not.
  EXPECT_TRUE(D::checkConsistencyOfColorBbAndNirBb({0, 0, 10, 10}, {2, 0, 12, 10}));
  EXPECT_FALSE(D::checkConsistencyOfColorBbAndNirBb({0, 0, 10, 10}, {7, 0, 17, 10}));

  // The second box has 3600 of the first one's 10000 pixels, exactly the limit of 0.36. The box of
  // 61 by 60 below has 3660 and passes it. With a count of 1 there is no second face to compare.
  const FR_Rectangle boxes[2] = {{0, 0, 100, 100}, {0, 0, 60, 60}};
  EXPECT_FALSE(D::checkSecondaryFaceLargeEnough(boxes, 1));
  EXPECT_FALSE(D::checkSecondaryFaceLargeEnough(boxes, 2)) << "0.36 exactly is not above";
  const FR_Rectangle larger[2] = {{0, 0, 100, 100}, {0, 0, 61, 60}};
  EXPECT_TRUE(D::checkSecondaryFaceLargeEnough(larger, 2));
  // The second box is the largest by area, 209 * 50 = 10450 against 10000, and its width of 209 is
  // over the limit. With a count of 1 just the box 100 wide is seen, and a width of exactly 208 is
  // still allowed.
  const FR_Rectangle wide[2] = {{0, 0, 100, 100}, {0, 0, 209, 50}};
  EXPECT_TRUE(D::checkLargestFaceTooClose(wide, 0, 0, 2));
  EXPECT_FALSE(D::checkLargestFaceTooClose(wide, 0, 0, 1));
  const FR_Rectangle exactly[1] = {{0, 0, 208, 50}};
  EXPECT_FALSE(D::checkLargestFaceTooClose(exactly, 0, 0, 1));
  // The width is 0 - 10 = -10, which turns into a huge number without its sign and so exceeds the
  // limit.
  const FR_Rectangle inverted[1] = {{10, 0, 0, 50}};
  EXPECT_TRUE(D::checkLargestFaceTooClose(inverted, 0, 0, 1)) << "compared unsigned";

  // No counts at all give 0, not the 0.5 of a tie such as 2 to 2. Among four counts, a lead of 2
  // gives tanh(1.25), about 0.92 in the end, and a deficit of 4 gives tanh(-2.5), about 0.007.
  EXPECT_EQ(0.0f, D::calculateConfidence(0, 0));
  EXPECT_FLOAT_EQ(static_cast<float>(0.5 + 0.5 * std::tanh(1.25)), D::calculateConfidence(3, 1));
  EXPECT_FLOAT_EQ(0.5f, D::calculateConfidence(2, 2));
  EXPECT_FLOAT_EQ(static_cast<float>(0.5 + 0.5 * std::tanh(-2.5)), D::calculateConfidence(0, 4));
  // An empty list gives a neutral 0.5 here, while getFnnFinalConfidence answers -1 for one. Both
  // otherwise return the mean, as in (0.2 + 0.6) / 2 = 0.4.
  EXPECT_EQ(0.5f, D::getAverageConfidence(std::vector<float>{}));
  EXPECT_FLOAT_EQ(0.4f, D::getAverageConfidence(std::vector<float>{0.2f, 0.6f}));
  EXPECT_EQ(0, D::getFnnFinalResult(std::vector<int32_t>{}));
  // A 2 in the list does not change the answer from 0, whereas the 1 in the next list does.
  EXPECT_EQ(0, D::getFnnFinalResult(std::vector<int32_t>{0, 2, 0}));
  EXPECT_EQ(1, D::getFnnFinalResult(std::vector<int32_t>{0, 1}));
  EXPECT_EQ(-1.0f, D::getFnnFinalConfidence(std::vector<float>{}));
  EXPECT_FLOAT_EQ(0.75f, D::getFnnFinalConfidence(std::vector<float>{0.5f, 1.0f}));
}

TEST_F(InfraredLivenessDetectorTest, CropAroundTheFace) {
  InfraredPtr detector = Create();
  InfraredLivenessDetector* infrared = object(detector);
  // Taller and wider by different amounts, 100 rows by 120 columns, so mixing up the two axes
  // shows in the clipped cases.
  cv::Mat frame(100, 120, CV_8UC1);
  for (int y = 0; y < frame.rows; ++y) {
    // The gradient makes a crop that is off by a pixel along one axis differ from the expected
    // one. The largest value, 119 + 99 = 218, still fits in a byte.
    for (int x = 0; x < frame.cols; ++x) frame.at<uint8_t>(y, x) = static_cast<uint8_t>(x + y);
  }
  struct Case {
    FR_Rectangle face;
    cv::Rect crop;
  };
  // The crop adds one box width left and right and one box height above and below, then clips to
  // the frame. The second box, 40 by 30, would span -35 to 85 and -25 to 65, leaving 85 by 65 from
  // the corner. The third, 25 by 25, would end at 140 and 120 and is cut to 120 and 100.
  const Case cases[] = {
      {{40, 30, 60, 50}, {20, 10, 60, 60}},  // three times the box, centred on it
      {{5, 5, 45, 35}, {0, 0, 85, 65}},      // clipped at the top left
      {{90, 70, 115, 95}, {65, 45, 55, 55}},  // clipped at the bottom right
  };
  for (const Case& one : cases) {
    cv::Mat out;
    ASSERT_EQ(0, infrared->CropNirFaceImage(frame, one.face, &out));
    EXPECT_EQ(one.crop.size(), out.size());
    // The origin is the top left corner after clipping, so it matches the pixels actually
    // returned.
    EXPECT_EQ(one.crop.tl(), infrared->cropOrigin());
    // The largest difference of any pixel is 0, which means the crop is identical to that part of
    // the frame.
    EXPECT_EQ(0, cv::norm(out, frame(one.crop), cv::NORM_INF));
  }
  // Pixels the frame does not own are copied all the same.
  std::vector<uint8_t> pixels(frame.total());
  // One copy of the whole buffer is enough because a freshly allocated Mat has no gaps between its
  // rows.
  std::memcpy(pixels.data(), frame.data, pixels.size());
  // A Mat built over outside memory neither owns nor counts it, so a crop that merely referred to
  // it would depend on the vector.
  const cv::Mat borrowed(frame.rows, frame.cols, CV_8UC1, pixels.data());
  cv::Mat out;
  ASSERT_EQ(0, infrared->CropNirFaceImage(borrowed, {40, 30, 60, 50}, &out));
  // Wiping the source after the crop proves the copy: a shared view would now read zeros.
  pixels.assign(pixels.size(), 0);
  EXPECT_EQ(0, cv::norm(out, frame(cv::Rect(20, 10, 60, 60)), cv::NORM_INF));
  // A box off the frame, one turned inside out, and an empty frame leave nothing to crop.
  EXPECT_EQ(-4, infrared->CropNirFaceImage(frame, {300, 300, 400, 400}, &out));
  EXPECT_EQ(-4, infrared->CropNirFaceImage(frame, {60, 50, 40, 30}, &out));
  EXPECT_EQ(-4, infrared->CropNirFaceImage(cv::Mat(), {40, 30, 60, 50}, &out));
}

// The real recognizer over a bundle of the real engine library.
TEST(InfraredLivenessEndToEnd, InitializesTheEmbeddedRecognizer) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  const std::filesystem::path ondra = face_test::BuildDir() / "lib" / "libondra.so";
  // The engine's OpenMP runtime stays for the process's life, as in the other engine tests.
  static void* resident = ::dlopen(ondra.c_str(), RTLD_NOW | RTLD_NODELETE);
  // Stops here if the engine cannot be loaded, so that this does not appear later as an unclear
  // set-up failure.
  ASSERT_NE(resident, nullptr);
  face_test::TempDir data;
  // Points the user data folder at the temporary directory while the engine runs.
  orvi_test::ScopedEnv env{"XDG_DATA_HOME", data.path().string()};
  // Declared before the detector and therefore destroyed after it, so the bundle folder is still
  // there while the detector shuts down.
  face_test::OrviBundleWriter bundle(ondra);
  const std::string bundlePath = bundle.path();
  const std::string dataPath = data.path().string();
  IOrviLivenessDetector* made = nullptr;
  // This overload takes no parts, so nothing stands in front of the embedded recognizer.
  ASSERT_TRUE(InfraredLivenessDetector::CreateInstance(&made));
  InfraredPtr detector(made);
  orvi_test::RecordingSink sink;
  Logger::LogMessage::SetLogSink(&sink);
  FR_LivenessDetectorConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = bundlePath.c_str();
  config.appDataPath = dataPath.c_str();
  config.appCachePath = dataPath.c_str();
  config.infraredCamId = "another_camera";
  config.maxFrameWidth = 640;
  config.maxFrameHeight = 480;
  config.minFaceWidthRatio = 0.1f;
  config.enableMaskDetection = 1;
  config.preference = 1;
  const int32_t code = detector->Initialize(&config);
  // The log is gathered before the checks so that a failed set-up prints what the engine said.
  std::string lines;
  for (const auto& line : sink.Texts()) lines += line + "\n";
  // The sink is a local declared after the detector, so it dies first. It has to be unhooked
  // before that, as the detector may still log while it shuts down.
  Logger::LogMessage::SetLogSink(nullptr);
  EXPECT_EQ(0, code) << lines;
  // The line reports the caller's values, such as preference 1, and not the translated ones that
  // go to the recognizer.
  EXPECT_NE(std::string::npos,
            lines.find("preference=1,infraredCamId=another_camera,enableMaskDetection=1,"
                       "maxFrameWH=640x480,minFaceWidthRatio=0.1"))
      << lines;
  FR_LivenessDetectConfig detect{};
  detect.size = sizeof(detect);
  const FR_Rectangle face{10, 10, 110, 110};
  FR_FaceLivenessResult result{12, 0, 0};
  EXPECT_EQ(-11, detector->Detect(&detect, nullptr, nullptr, &face, 1, &result));
  EXPECT_EQ(0, detector->Finalize());
}

}  // namespace

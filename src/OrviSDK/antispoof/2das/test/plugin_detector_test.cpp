// The plug-in voting detectors FNN, N and RN against fake plug-ins built by the test kit.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "2das/Orvi2DASDetectorFNN.h"
#include "2das/Orvi2DASDetectorN.h"
#include "2das/Orvi2DASDetectorRN.h"
#include "detect_argument_checks.h"
#include "face_test/build_tree_test.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/temp_dir.h"
#include "orvi_2das_log_capture.h"

namespace {

using face_test::FakePluginAnswer;
using face_test::FakePluginCall;

// One row per detector under test. The number of roles is the number of plug-in instances that
// detector makes, and their order matters: Score feeds roles[0] the first score and roles[1] the
// liveness score, and RecordsHandedToThePlugin expects the instances to be initialised in the same
// order.
struct PluginMember {
  const char* name;
  const char* file;
  bool (*create)(IOrvi2DASDetector**);
  std::vector<std::string> roles;
};

const PluginMember kFnn{"FNN", "libHVFNNDetector.so", &Orvi2DASDetectorFNN::CreateInstance, {""}};
const PluginMember kN{
    "N", "libHVNDetector.so", &Orvi2DASDetectorN::CreateInstance, {"Spoofing", "Liveness"}};
const PluginMember kRn{"RN", "libHVRNDetector.so", &Orvi2DASDetectorRN::CreateInstance, {""}};
const PluginMember* const kMembers[] = {&kFnn, &kN, &kRn};

// The detectors are reference counted, so the owning pointer gives back its reference through
// Release instead of deleting the object. unique_ptr skips the deleter for a null pointer, so a
// failed creation needs no check here.
struct PluginDetectorRelease {
  void operator()(IOrvi2DASDetector* detector) const { detector->Release(); }
};
using DetectorPtr = std::unique_ptr<IOrvi2DASDetector, PluginDetectorRelease>;

// Takes over the one reference that create hands out. The check is EXPECT rather than ASSERT
// because ASSERT cannot be used in a function that returns a value; after a failure the result may
// be empty.
DetectorPtr CreateMember(const PluginMember& member) {
  IOrvi2DASDetector* made = nullptr;
  EXPECT_TRUE(member.create(&made));
  return DetectorPtr(made);
}

// One face of 200 x 200 pixels in a 320 x 240 colour frame.
struct PluginFrame {
  // The box runs from 40 to 240 and from 20 to 220, so both sides are 200 pixels, which no member
  // skips as too small. RecordsHandedToThePlugin looks for the 0.9, the 240 and the 7 again on the
  // plug-in's side.
  FR_FaceInfo face{sizeof(FR_FaceInfo), 0.9f, 0x2, 40, 20, 240, 220, 7};
  FR_FaceLandmark landmark{};
  FR_FaceAttribute attribute{};
  // config points at the three records above it in this same object, and image points at the
  // pixels. A copied PluginFrame would still point into its source, so the tests build each frame
  // in place and pass it by reference.
  FR_2DASDetectConfig config{};
  cv::Mat pixels;
  FR_Image image{};

  explicit PluginFrame(uint32_t format = FR_PIXEL_FORMAT_BGR) {
    landmark.size = sizeof(FR_FaceLandmark);
    landmark.pointCount = 5;
    // The five points have x = 60, 70, 80, 90 and 100, all at y = 90. Distinct x values let a test
    // recognise a single point: points[1].x is the 70 checked later.
    for (int i = 0; i < 5; ++i) landmark.points[i] = {static_cast<int16_t>(60 + 10 * i), 90};
    attribute.size = sizeof(FR_FaceAttribute);
    config.size = sizeof(FR_2DASDetectConfig);
    config.faceInfo = &face;
    config.faceLandmark = &landmark;
    config.faceAttribute = &attribute;
    // Three channels is also what an unknown format such as 5 gets, so such a frame has a readable
    // image and is refused for its format alone.
    const int channels = format == FR_PIXEL_FORMAT_BGRA || format == FR_PIXEL_FORMAT_RGBA ? 4 : 3;
    pixels = cv::Mat(240, 320, CV_8UC(channels));
    // Random pixels make a missing or wrong channel swap visible, which a uniform grey frame would
    // hide.
    cv::randu(pixels, 0, 255);
    // step[0] is the length of a row in bytes, 320 * 3 = 960 for three channels and 1280 for four.
    // The image borrows the matrix's memory, so pixels must not be reallocated while the frame is
    // in use.
    image = {sizeof(FR_Image),
             pixels.data,
             320,
             240,
             static_cast<uint32_t>(pixels.step[0]),
             static_cast<uint32_t>(channels),
             format};
  }
  void Box(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    face.left = left, face.top = top, face.right = right, face.bottom = bottom;
  }
};

// Runs a test once per member against the fake plug-in that stands in for that member's library.
// Tests steer the plug-in and read its recorded calls through script(), while the detector sees it
// just as a file in the bundle folder.
class PluginDetectorTest : public face_test::BuildTreeTestWithParam<const PluginMember*> {
 protected:
  // The test holds the plug-in library itself, so its script can be filled before a detector loads
  // the same file and read after that detector is gone. Clear drops whatever the script still
  // holds.
  void SetUpWithBuildTree() override {
    plugin_ = std::make_unique<face_test::FakePluginLibrary>(PluginPath(*GetParam()));
    script().Clear();
    config_ = {};
    config_.size = sizeof(FR_2DASDetectorConfig);
    bundle_ = face_test::FakePluginBundle();
    data_ = data_dir_.path().string();
    // The config keeps plain pointers into bundle_ and data_. Both strings are members so that
    // they outlive the detectors a test makes; assigning to them after this point would leave the
    // pointers stale.
    config_.appBundlePath = bundle_.c_str();
    config_.appDataPath = data_.c_str();
    config_.appCachePath = "/cache";
  }

  static std::string PluginPath(const PluginMember& member,
                                const std::string& bundle = "fake_bundle") {
    return face_test::FakePluginBundle(bundle) + "/" + member.file;
  }
  face_test::FakePluginScript& script() { return plugin_->script(); }
  const PluginMember& member() const { return *GetParam(); }
  // The suffix brings its own colons because the keys differ: for RN, ":VoteCounts" gives
  // "FR:2DAS:RN:VoteCounts", while the status key takes two, "::Status".
  std::string Key(const std::string& suffix) const {
    return std::string("FR:2DAS:") + member().name + suffix;
  }

  // Initialize loads the library and makes the instances, but the plug-in's own Initialize waits
  // for the first frame. A test can therefore still change how that call behaves after this
  // returns.
  DetectorPtr Initialized() {
    DetectorPtr detector = CreateMember(member());
    EXPECT_EQ(0, detector->Initialize(&config_));
    return detector;
  }
  // Scripts one score per role for the next frame.
  void Score(float score, float liveness = 0.5f) {
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    script().answers[member().roles[0]].push_back({0, 1, score});
    if (member().roles.size() > 1) script().answers[member().roles[1]].push_back({0, 1, liveness});
  }
  // Returns the verdict and hands the code out through result when asked. The verdict starts at
  // -100, which is no real verdict, so a Detect that leaves it unwritten shows up in a comparison.
  int32_t Run(IOrvi2DASDetector* detector, PluginFrame& frame, int32_t* result = nullptr) {
    int32_t verdict = -100;
    const int32_t code = detector->Detect(&frame.config, &frame.image, &verdict);
    if (result != nullptr) *result = code;
    return verdict;
  }
  // Reads what became of the last frame. The values met in these tests are 0 for a frame that was
  // not skipped, 1 for a face too small, 4 for a pose out of range and 8 for a window that was
  // already decided.
  int32_t State(IOrvi2DASDetector* detector) {
    int32_t state = -1;
    EXPECT_EQ(0, detector->GetProperty(Key("::Status").c_str(), &state, nullptr));
    return state;
  }
  // The first number is how many frames have been collected, the second how many scores count as
  // spoof. The property writes two integers, so the buffer must have room for both; the -1 values
  // reveal a slot left unwritten.
  std::vector<int32_t> VoteCounts(IOrvi2DASDetector* detector) {
    int32_t counts[2] = {-1, -1};
    EXPECT_EQ(0, detector->GetProperty(Key(":VoteCounts").c_str(), counts, nullptr));
    return {counts[0], counts[1]};
  }

  std::unique_ptr<face_test::FakePluginLibrary> plugin_;
  face_test::TempDir data_dir_;
  std::string bundle_, data_;
  FR_2DASDetectorConfig config_{};
};

// Walks the calls in the order a client could get them wrong: before Initialize, during
// Initialize, then in Detect and the properties. The codes keep apart a null or unknown argument
// (-4), a record that is too short (-7), a detector that is not ready (-8) and a missing folder
// (-9).
TEST_P(PluginDetectorTest, ContractChecksComeFirst) {
  DetectorPtr detector = CreateMember(member());
  int32_t verdict = 0;
  // All arguments are null, yet the answer is -8 and not -4: readiness is checked before the
  // arguments.
  EXPECT_EQ(-8, detector->Detect(nullptr, nullptr, nullptr));
  EXPECT_EQ(-8, detector->Detect(nullptr, nullptr, &verdict));

  void* view = nullptr;
  for (uint32_t id : {0u, 1u}) {
    ASSERT_TRUE(detector->QueryInterface(id, &view));
    // A successful query adds a reference, so it has to be released again; the 1 that remains is
    // the one held by the smart pointer.
    EXPECT_EQ(1u, detector->Release());
  }
  const uint32_t two = 2;
  EXPECT_FALSE(detector->QueryInterface(two, &view));
  EXPECT_FALSE(detector->QueryInterface(1, nullptr));
  // Getting 2 here also proves that the two refused queries above added no reference.
  EXPECT_EQ(2u, detector->AddRef());
  EXPECT_EQ(1u, detector->Release());

  EXPECT_EQ(-4, detector->Initialize(nullptr));
  // Each bad config starts as a fresh copy of config_, so exactly one field is wrong and the good
  // one stays usable for the Initialize further down.
  FR_2DASDetectorConfig config = config_;
  config.size = 47;
  EXPECT_EQ(-7, detector->Initialize(&config));
  for (const char* data : {static_cast<const char*>(nullptr), ""}) {
    config = config_;
    config.appDataPath = data;
    EXPECT_EQ(-9, detector->Initialize(&config));
  }
  // No folder for the plug-in is a configuration error, never the loader's search path.
  for (const char* bundle : {static_cast<const char*>(nullptr), ""}) {
    config = config_;
    config.appBundlePath = bundle;
    EXPECT_EQ(-9, detector->Initialize(&config));
  }
  // The refused attempts must not have made an instance, and they leave the detector as unready as
  // before, so Detect still answers -8.
  EXPECT_TRUE(script().CallsOf(FakePluginCall::kCreate).empty());
  EXPECT_EQ(-8, detector->Detect(nullptr, nullptr, &verdict));

  ASSERT_EQ(0, detector->Initialize(&config_));
  PluginFrame frame;
  das_test::ExpectDetectArgumentChecks(detector.get(), frame.config, frame.image);
  // The lambda gives the helper the number of frames that have reached the plug-in so far.
  das_test::ExpectUnreadableImagesRefused(detector.get(), frame.config, frame.image, [this] {
    return script().CallsOf(FakePluginCall::kDetect).size();
  });

  // Null and short face records, one position at a time.
  struct Broken {
    // A plain function pointer is enough because the lambdas below capture nothing; each receives
    // the frame it has to damage.
    void (*spoil)(PluginFrame&);
    int32_t expected;
  };
  const Broken broken[] = {
      {[](PluginFrame& f) { f.config.faceInfo = nullptr; }, -4},
      {[](PluginFrame& f) { f.face.size = 23; }, -7},
      {[](PluginFrame& f) { f.config.faceLandmark = nullptr; }, -4},
      {[](PluginFrame& f) { f.landmark.size = 407; }, -7},
      {[](PluginFrame& f) { f.config.faceAttribute = nullptr; }, -4},
      {[](PluginFrame& f) { f.attribute.size = 8; }, -7},
  };
  for (const Broken& entry : broken) {
    // A new frame per entry keeps the faults apart. With a shared one, the first null pointer
    // would hide the faults after it.
    PluginFrame spoilt;
    entry.spoil(spoilt);
    EXPECT_EQ(entry.expected, detector->Detect(&spoilt.config, &spoilt.image, &verdict));
  }
  // Covers everything since the good Initialize, including the frames sent by the two helpers: a
  // refused frame neither reaches the plug-in nor counts as a vote.
  EXPECT_TRUE(script().CallsOf(FakePluginCall::kDetect).empty());
  EXPECT_EQ(std::vector<int32_t>({0, 0}), VoteCounts(detector.get()));

  int32_t value = 0;
  EXPECT_EQ(-4, detector->GetProperty("FR:2DAS:Unknown", &value, nullptr));
  EXPECT_EQ(-4, detector->SetProperty("FR:2DAS:Unknown", &value, nullptr));
  EXPECT_EQ(-4, detector->GetProperty(nullptr, &value, nullptr));
  EXPECT_EQ(-4, detector->SetProperty(Key(":VoteCounts").c_str(), nullptr, nullptr));
  detector->SetStatus(17);
  EXPECT_EQ(17, detector->GetStatus());
}

// Levels 3 and -1 both arrive as 0 while 2 arrives unchanged, and for a member with two instances
// just the first one is told. A level set early is kept until the plug-in has been initialised.
TEST_P(PluginDetectorTest, SecurityLevelReachesTheFirstInstanceNormalised) {
  DetectorPtr detector = Initialized();
  // Set before the plug-in is initialised: sent right after its Initialize.
  int32_t level = 3;
  EXPECT_EQ(0, detector->SetProperty("FR:2DAS:securityLevel", &level, nullptr));
  // The value is accepted with code 0 but held back, because no frame has yet triggered the
  // plug-in's Initialize.
  EXPECT_TRUE(script().CallsOf(FakePluginCall::kSetProperty).empty());
  PluginFrame frame;
  // The first frame initialises the plug-in and so delivers the stored level. The two settings
  // after it go straight through, which makes three calls in all.
  Run(detector.get(), frame);
  level = -1;
  EXPECT_EQ(0, detector->SetProperty("FR:2DAS:securityLevel", &level, nullptr));
  level = 2;
  EXPECT_EQ(0, detector->SetProperty("FR:2DAS:securityLevel", &level, nullptr));
  const auto sets = script().CallsOf(FakePluginCall::kSetProperty);
  ASSERT_EQ(3u, sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ("FR:2DAS:securityLevel", sets[i].key);
    // Sent in order were 3, -1 and 2, so the plug-in must have seen 0, 0 and 2.
    EXPECT_EQ(i == 2 ? 2 : 0, sets[i].intValue);
    EXPECT_EQ(0, sets[i].instance);  // N: the spoofing instance only
  }
  // The first set follows the lazy Initialize.
  std::lock_guard<std::recursive_mutex> lock(script().mutex);
  // Zero doubles as "not found yet", so the first match sticks once its index is above 0. If no
  // set call were found, set would stay 0 and the comparison below would fail.
  size_t init = 0, set = 0;
  for (size_t i = 0; i < script().calls.size(); ++i) {
    if (script().calls[i].kind == FakePluginCall::kInitialize && init == 0) init = i;
    if (script().calls[i].kind == FakePluginCall::kSetProperty && set == 0) set = i;
  }
  EXPECT_LT(init, set);
  // A negative answer of the plug-in is passed on to the client, while a positive one such as 5
  // counts as success and becomes 0.
  script().setPropertyResult = -6;
  EXPECT_EQ(-6, detector->SetProperty("FR:2DAS:securityLevel", &level, nullptr));
  script().setPropertyResult = 5;
  EXPECT_EQ(0, detector->SetProperty("FR:2DAS:securityLevel", &level, nullptr));
}

// Goes through the stages at which binding can fail, on one detector that has to recover after
// each: no file, no instance, a failed plug-in Initialize, then a failed Detect. The first three
// give -8; the last gives the plug-in's own code.
TEST_P(PluginDetectorTest, BindingFailures) {
  face_test::TempDir empty;
  std::string folder = empty.path().string();
  FR_2DASDetectorConfig config = config_;
  // folder is a named string because the config keeps only its pointer; a temporary would be gone
  // before Initialize reads it.
  config.appBundlePath = folder.c_str();
  DetectorPtr detector = CreateMember(member());
  EXPECT_EQ(-8, detector->Initialize(&config));
  PluginFrame frame;
  int32_t result = 0;
  Run(detector.get(), frame, &result);
  EXPECT_EQ(-8, result);

  {
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    script().factoryYieldsNull = true;
  }
  // Initialize succeeds although the factory yields nothing; the missing instance is reported by
  // the first frame instead.
  ASSERT_EQ(0, detector->Initialize(&config_));
  Run(detector.get(), frame, &result);
  EXPECT_EQ(-8, result);
  script().Clear();

  // Instances are made in Initialize, so it has to run again now that the factory works. Clear
  // also emptied the call record, so the count at the end of this test starts here.
  ASSERT_EQ(0, detector->Initialize(&config_));
  script().initializeResult = -3;
  Run(detector.get(), frame, &result);
  // The plug-in's -3 is not passed on: a failed start of the plug-in is reported as -8.
  EXPECT_EQ(-8, result);
  script().initializeResult = 0;
  EXPECT_EQ(std::vector<int32_t>({0, 0}), VoteCounts(detector.get()));

  // With Initialize working again, this frame retries it and gets as far as Detect, whose -5
  // reaches the client unchanged and casts no vote.
  script().defaultAnswer = {-5, 1, 0.1f};
  Run(detector.get(), frame, &result);
  EXPECT_EQ(-5, result);
  EXPECT_EQ(std::vector<int32_t>({0, 0}), VoteCounts(detector.get()));
  script().defaultAnswer = {0, 1, 0.1f};
  Run(detector.get(), frame, &result);
  EXPECT_EQ(0, result);
  EXPECT_EQ(1, VoteCounts(detector.get())[0]);
  // The plug-in was initialised once per instance.
  EXPECT_EQ(member().roles.size() + 1, script().CallsOf(FakePluginCall::kInitialize).size());
}

// Every failure of Initialize, and of a frame past its argument checks, leaves one ERROR line
// with the standard text of its code, from the call that failed.
TEST_P(PluginDetectorTest, FailuresLogTheirStandardText) {
  using orvi_2das_test::LoggedFailure;
  using orvi_2das_test::Orvi2DASFailureText;
  face_test::TempDir empty;
  const std::string emptyFolder = empty.path().string();
  // function is the name the log line must carry, which is the client's call that failed and not
  // the step inside it.
  struct Case {
    const char* name;
    int32_t code;
    const char* function;
    std::function<int32_t(IOrvi2DASDetector*)> run;
  };
  // Each case receives a fresh detector and does its own setup, because some must change the
  // script before Initialize and others after it.
  const std::vector<Case> cases = {
      {"null record", -4, "Initialize",
       [](IOrvi2DASDetector* d) { return d->Initialize(nullptr); }},
      {"short record", -7, "Initialize",
       [this](IOrvi2DASDetector* d) {
         FR_2DASDetectorConfig config = config_;
         config.size = 47;
         return d->Initialize(&config);
       }},
      {"no data folder", -9, "Initialize",
       [this](IOrvi2DASDetector* d) {
         FR_2DASDetectorConfig config = config_;
         config.appDataPath = "";
         return d->Initialize(&config);
       }},
      {"no bundle folder", -9, "Initialize",
       [this](IOrvi2DASDetector* d) {
         FR_2DASDetectorConfig config = config_;
         config.appBundlePath = nullptr;
         return d->Initialize(&config);
       }},
      {"no plug-in file", -8, "Initialize",
       [this, &emptyFolder](IOrvi2DASDetector* d) {
         FR_2DASDetectorConfig config = config_;
         config.appBundlePath = emptyFolder.c_str();
         return d->Initialize(&config);
       }},
      {"no instance", -8, "Detect",
       [this](IOrvi2DASDetector* d) {
         // Initialize still returns 0 here, so the one logged failure must come from Detect.
         script().factoryYieldsNull = true;
         EXPECT_EQ(0, d->Initialize(&config_));
         PluginFrame frame;
         int32_t result = 0;
         Run(d, frame, &result);
         return result;
       }},
      {"plug-in Initialize fails", -8, "Detect",
       [this](IOrvi2DASDetector* d) {
         EXPECT_EQ(0, d->Initialize(&config_));
         // Set after the detector's Initialize, which is early enough because the plug-in's
         // Initialize runs with the first frame. The log must show the text of -8, not of the
         // plug-in's -3.
         script().initializeResult = -3;
         PluginFrame frame;
         int32_t result = 0;
         Run(d, frame, &result);
         return result;
       }},
      {"plug-in Detect fails", -5, "Detect",
       [this](IOrvi2DASDetector* d) {
         EXPECT_EQ(0, d->Initialize(&config_));
         script().defaultAnswer = {-5, 1, 0.1f};
         PluginFrame frame;
         int32_t result = 0;
         Run(d, frame, &result);
         return result;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the fault scripted by the case before, which would otherwise leak into this one.
    script().Clear();
    DetectorPtr detector = CreateMember(member());
    orvi_2das_test::Orvi2DASLogCapture log;
    EXPECT_EQ(c.code, c.run(detector.get()));
    // The whole list is compared, so a failure logged twice, for instance once by an inner step
    // and once by the entry call, fails the test as well.
    EXPECT_EQ(std::vector<LoggedFailure>({{c.function, Orvi2DASFailureText(c.code)}}),
              log.Failures());
  }

  // An unknown pixel format must leave its log line in N and RN. The code -4 itself is checked for
  // all three members in PixelFormats.
  if (member().name != std::string("FNN")) {
    script().Clear();
    DetectorPtr detector = Initialized();
    orvi_2das_test::Orvi2DASLogCapture log;
    PluginFrame frame(5);
    int32_t result = 0;
    Run(detector.get(), frame, &result);
    EXPECT_EQ(-4, result);
    EXPECT_EQ(std::vector<LoggedFailure>({{"Detect", Orvi2DASFailureText(-4)}}), log.Failures());
  }

  // A good frame, a skipped one and a decided window log no failure.
  script().Clear();
  DetectorPtr detector = Initialized();
  orvi_2das_test::Orvi2DASLogCapture log;
  PluginFrame frame;
  int32_t result = -1;
  Score(0.1f);
  Run(detector.get(), frame, &result);
  EXPECT_EQ(0, result);
  // A box of 10 by 10 pixels is smaller than the sizes each member skips in its own tests (79, 99
  // and 127). A skipped frame is a success with code 0.
  frame.Box(0, 0, 10, 10);
  Run(detector.get(), frame, &result);
  EXPECT_EQ(0, result);
  EXPECT_TRUE(log.Failures().empty());
}

// Runs with and without a slash at the end of the bundle path. The plug-in must get the path as
// the client wrote it, and the second round also meets a cache folder that already exists.
TEST_P(PluginDetectorTest, RecordsHandedToThePlugin) {
  for (const std::string& bundle : {bundle_, bundle_ + "/"}) {
    script().Clear();
    FR_2DASDetectorConfig config = config_;
    config.appBundlePath = bundle.c_str();
    DetectorPtr detector = CreateMember(member());
    // This property is handed over as a single byte, unlike the levels, which are int32_t. The
    // value passes through an untyped pointer, so the type used here matters. It is set before
    // Initialize and must still reach the plug-in.
    uint8_t gpu = 1;
    ASSERT_EQ(0, detector->SetProperty(Key(":HardwarePreference").c_str(), &gpu, nullptr));
    ASSERT_EQ(0, detector->Initialize(&config));
    PluginFrame frame;
    frame.landmark.pointCount = 250;  // more than the record holds: 100 are copied
    int32_t result = -1;
    Run(detector.get(), frame, &result);
    ASSERT_EQ(0, result);

    const auto inits = script().CallsOf(FakePluginCall::kInitialize);
    ASSERT_EQ(member().roles.size(), inits.size());
    for (size_t i = 0; i < inits.size(); ++i) {
      EXPECT_EQ(48u, inits[i].init.size);
      EXPECT_EQ(bundle, inits[i].bundle);
      EXPECT_EQ(data_ + "/Halvex/OrviSDK/CacheData", inits[i].cacheFolder);
      EXPECT_EQ("/cache", inits[i].appCache);
      EXPECT_EQ(1, inits[i].init.hardwarePreference);
      EXPECT_EQ(0, inits[i].init.hardwareOption);
      // A member with two roles asks for configuration 1, the others for 0.
      EXPECT_EQ(member().roles.size() > 1 ? 1 : 0, inits[i].init.modelConfiguration);
      EXPECT_EQ(member().roles[i], inits[i].role);
      // An empty role name has to arrive as a null pointer, not as an empty string.
      EXPECT_EQ(member().roles[i].empty(), inits[i].roleIsNull);
    }
    EXPECT_TRUE(std::filesystem::is_directory(data_ + "/Halvex/OrviSDK/CacheData"));
    const auto detects = script().CallsOf(FakePluginCall::kDetect);
    ASSERT_EQ(member().roles.size(), detects.size());
    for (const FakePluginCall& call : detects) {
      // The plug-in gets one face per call. The landmark count is cut from 250 to 100, and the
      // flags arrive as 0 although the frame set 0x2, while box, confidence and occlusion pass
      // through unchanged.
      ASSERT_EQ(1u, call.count);
      EXPECT_EQ(48u, call.inputs[0].size);
      EXPECT_EQ(1, call.inputs[0].judge);
      EXPECT_EQ(100u, call.landmarks[0].pointCount);
      EXPECT_EQ(70, call.landmarks[0].points[1].x);
      EXPECT_EQ(24u, call.faces[0].size);
      EXPECT_EQ(0u, call.faces[0].validFlags);
      EXPECT_EQ(240, call.faces[0].right);
      EXPECT_EQ(7u, call.faces[0].maskOcclusion);
      EXPECT_FLOAT_EQ(0.9f, call.faces[0].confidence);
    }
  }
}

// Destroying an instance runs code inside the library, so every instance must go before the
// library is unloaded. The expected events are one "destroy" per role and then a single "unload".
TEST_P(PluginDetectorTest, InstanceGoesBeforeItsLibrary) {
  std::vector<std::string> events;
  {
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    // The observer writes to a local vector. That works because detector is declared after events
    // and is reset before the function ends.
    script().observer = [&events](const std::string& event) { events.push_back(event); };
  }
  DetectorPtr detector = Initialized();
  // From here on the script must not be touched, since it may vanish together with the library.
  plugin_->Close();  // the detector's hold is the last one now
  detector.reset();
  std::vector<std::string> expected(member().roles.size(), "destroy");
  expected.push_back("unload");
  EXPECT_EQ(expected, events);
}

// FNN hands the client's image on unchanged, the others a BGR copy; none hands on pixels of a
// format it does not know.
TEST_P(PluginDetectorTest, PixelFormats) {
  const bool copies = member().name != std::string("FNN");
  // 1 is BGRA, 2 is RGBA, 3 is BGR and 4 is RGB, as the conversion table below shows; 5 is a
  // number no member accepts.
  for (uint32_t format : {1u, 2u, 3u, 4u, 5u}) {
    script().Clear();
    DetectorPtr detector = Initialized();
    PluginFrame frame(format);
    int32_t result = 0;
    Run(detector.get(), frame, &result);
    const auto detects = script().CallsOf(FakePluginCall::kDetect);
    if (format == 5) {
      EXPECT_EQ(-4, result);
      EXPECT_TRUE(detects.empty());
      continue;
    }
    ASSERT_EQ(0, result) << format;
    ASSERT_FALSE(detects.empty());
    const FakePluginCall& call = detects[0];
    if (!copies) {
      // The same address proves that nothing was copied, and the format shows that the plug-in is
      // left to deal with the client's channel order.
      EXPECT_EQ(frame.image.data, call.image.data);
      EXPECT_EQ(format, call.image.pixelFormat);
      continue;
    }
    // Indexed by the format number. Entry 0 is a filler that is never used, and -1 marks BGR,
    // which needs no conversion.
    static const int kToBgr[] = {0, cv::COLOR_BGRA2BGR, cv::COLOR_RGBA2BGR, -1, cv::COLOR_RGB2BGR};
    cv::Mat expected = frame.pixels.clone();
    if (kToBgr[format] >= 0) cv::cvtColor(frame.pixels, expected, kToBgr[format]);
    EXPECT_EQ(3u, call.image.pixelFormat);
    EXPECT_EQ(3u, call.image.channels);
    EXPECT_EQ(320u, call.image.width);
    // Holds for BGR input too: a frame already in the right order is still copied.
    EXPECT_NE(frame.image.data, call.image.data);
    // 320 * 240 pixels with 3 bytes each make 230400 bytes. The flat comparison works because
    // cloned and converted matrices have no gaps between rows.
    ASSERT_EQ(expected.total() * 3, call.pixels.size());
    EXPECT_TRUE(std::equal(call.pixels.begin(), call.pixels.end(), expected.data));
  }
}

// Two threads run 200 frames each and reset the votes at every twentieth, while a third keeps
// writing and reading properties. Verdicts are not compared, since they depend on how the threads
// interleave; what must hold is that every Detect returns 0.
TEST_P(PluginDetectorTest, ThreadsShareOneDetector) {
  DetectorPtr detector = Initialized();
  std::atomic<bool> stop{false};
  auto detect = [&] {
    // Each thread has its own frame, so the detector and its plug-in are what the threads share.
    PluginFrame frame;
    for (int i = 0; i < 200; ++i) {
      int32_t verdict = 0;
      EXPECT_EQ(0, detector->Detect(&frame.config, &frame.image, &verdict));
      if (i % 20 == 0) detector->Reset(0);
    }
  };
  std::thread keys([&] {
    while (!stop) {
      int32_t value = 1;
      detector->SetProperty("FR:2DAS:securityLevel", &value, nullptr);
      detector->SetProperty("FR:2DAS:securityLevelByVoting", &value, nullptr);
      int32_t counts[2];
      detector->GetProperty(Key(":VoteCounts").c_str(), counts, nullptr);
      detector->GetProperty(Key("::Status").c_str(), &value, nullptr);
    }
  });
  std::thread first(detect), second(detect);
  first.join();
  second.join();
  // Set only after both detecting threads are done, so the property calls overlap their whole run.
  // The lambdas hold references to locals, so all three threads are joined before those go away.
  stop = true;
  keys.join();
}

INSTANTIATE_TEST_SUITE_P(Members, PluginDetectorTest, ::testing::ValuesIn(kMembers),
                         [](const auto& info) { return std::string(info.param->name); });

// Voting of one member over scripted scores: each step gives the score(s) and the verdict and
// state expected of that frame.
struct PluginVoteStep {
  // Goes to the instance of the first role; liveness goes to the second and is ignored by members
  // that have just one.
  float score;
  float liveness;
  // 0 means not decided, 1 spoof and 2 live.
  int32_t verdict;
  int32_t state;
};

class VotingTest : public PluginDetectorTest {
 protected:
  // Plays the steps in order on one detector, so votes add up from step to step and across calls
  // until something resets them. For a step with state 8 nothing is scripted: the unused answer
  // would stay queued and be given to a later frame.
  void Expect(IOrvi2DASDetector* detector, const std::vector<PluginVoteStep>& steps) {
    PluginFrame frame;
    for (size_t i = 0; i < steps.size(); ++i) {
      // A decided window never asks the plug-in.
      if (steps[i].state != 8) Score(steps[i].score, steps[i].liveness);
      int32_t result = -1;
      EXPECT_EQ(steps[i].verdict, Run(detector, frame, &result)) << "frame " << i + 1;
      EXPECT_EQ(0, result);
      EXPECT_EQ(steps[i].state, State(detector)) << "frame " << i + 1;
    }
  }
  size_t Detects() { return script().CallsOf(FakePluginCall::kDetect).size(); }
};

// A suite per member, because window size, thresholds and votes needed differ; each is
// instantiated below with its own member.
class FnnVotingTest : public VotingTest {};
class NVotingTest : public VotingTest {};
class RnVotingTest : public VotingTest {};

TEST_P(FnnVotingTest, SixSpoofScoresDecide) {
  DetectorPtr detector = Initialized();
  Expect(detector.get(), {{0.1f, 0, 0, 0},
                          {0.1f, 0, 0, 0},
                          {0.1f, 0, 0, 0},
                          {0.1f, 0, 0, 0},
                          {0.1f, 0, 0, 0},
                          {0.1f, 0, 1, 0},
                          {0.1f, 0, 1, 8}});
  // Seven frames went in but six were scored. From the seventh on, the detector answers with the
  // stored verdict and state 8.
  EXPECT_EQ(6u, Detects());  // the decided frame never reached the plug-in
  float confidence = 0;
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:FNN:Confidence", &confidence, nullptr));
  EXPECT_FLOAT_EQ(0.1f, confidence);
  EXPECT_EQ(std::vector<int32_t>({6, 6}), VoteCounts(detector.get()));
  EXPECT_EQ(1, static_cast<Orvi2DASPluginDetector*>(detector.get())->GetVotingResult());
}

// The window holds six votes. The -1 in the second frame casts none, so it takes a seventh frame
// to fill the window.
TEST_P(FnnVotingTest, FullWindowWithoutSpoofIsLive) {
  DetectorPtr detector = Initialized();
  Expect(detector.get(), {{0.5f, 0, 0, 0},
                          {-1.0f, 0, 0, 0},
                          {0.5f, 0, 0, 0},
                          {0.5f, 0, 0, 0},
                          {0.5f, 0, 0, 0},
                          {0.5f, 0, 0, 0},
                          {0.5f, 0, 2, 0},
                          {0.1f, 0, 2, 8}});
  uint8_t flag = 0;
  float score = 0;
  // This property has two outputs, so leaving out the second one is an error.
  EXPECT_EQ(-4, detector->GetProperty("FR:2DAS:FNN::DetectResult", &flag, nullptr));
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:FNN::DetectResult", &flag, &score));
  EXPECT_EQ(1, flag);
  // The score is that of the last frame the plug-in saw. The 0.1 of the final step was never
  // scripted, because the window was decided by then.
  EXPECT_FLOAT_EQ(0.5f, score);
}

TEST_P(FnnVotingTest, VoteModeTwoWidensTheWindow) {
  DetectorPtr detector = Initialized();
  int32_t mode = 2;
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:Manager:VoteMode", &mode, nullptr));
  int32_t window = 0;
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:FNN:MaxDetectCount", &window, nullptr));
  EXPECT_EQ(7, window);
  // 0.1 is no spoof vote below 0.07: seven frames give live.
  std::vector<PluginVoteStep> steps(6, PluginVoteStep{0.1f, 0, 0, 0});
  steps.push_back({0.1f, 0, 2, 0});
  Expect(detector.get(), steps);
  // Reset clears the votes but not the mode: the next verdict again takes seven frames.
  detector->Reset(0);
  steps.assign(6, PluginVoteStep{0.05f, 0, 0, 0});
  steps.push_back({0.05f, 0, 1, 0});
  Expect(detector.get(), steps);
  // Another mode keeps window and threshold.
  mode = 1;
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:Manager:VoteMode", &mode, nullptr));
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:FNN:MaxDetectCount", &window, nullptr));
  EXPECT_EQ(7, window);
  // Seven votes had been collected, so the 0 shows that setting the mode starts the voting afresh
  // even when window and threshold stay.
  EXPECT_EQ(0, VoteCounts(detector.get())[0]);
}

TEST_P(FnnVotingTest, SmallFaceIsSkipped) {
  DetectorPtr detector = Initialized();
  PluginFrame frame;
  // The shorter side decides: 79 is too small although the other side is 200, while 80 by 80 is
  // accepted further down.
  frame.Box(0, 0, 200, 79);
  EXPECT_EQ(0, Run(detector.get(), frame));
  EXPECT_EQ(1, State(detector.get()));
  EXPECT_EQ(0u, Detects());
  // Pose never skips FNN.
  frame.Box(0, 0, 80, 80);
  frame.attribute.yaw = 80;
  Run(detector.get(), frame);
  EXPECT_EQ(0, State(detector.get()));
}

TEST_P(FnnVotingTest, CountsAndListsFromTheClient) {
  DetectorPtr detector = Initialized();
  // The count may not be negative or exceed the window of six, so -1 and 7 lie just outside the
  // range.
  for (int32_t bad : {-1, 7}) {
    EXPECT_EQ(-4, detector->SetProperty("FR:2DAS:FNN:VoteCounts", &bad, nullptr));
  }
  // One value per slot of the window. Slot 5 holds 0.9, which is no spoof score, so that the next
  // frame can be seen to replace it.
  float scores[6] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f};
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:FNN:Confidences", scores, nullptr));
  int32_t count = 5;
  // The list alone does not say how many slots are in use; the count does. With 5, the five scores
  // of 0.1 give five spoof votes, and one more frame fills the window.
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:FNN:VoteCounts", &count, nullptr));
  EXPECT_EQ(std::vector<int32_t>({5, 5}), VoteCounts(detector.get()));
  Expect(detector.get(), {{0.1f, 0, 1, 0}});
  float out[6] = {};
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:FNN:Confidences", out, nullptr));
  // The new score went into slot 5, right after the five the client had supplied.
  EXPECT_FLOAT_EQ(0.1f, out[5]);
  int32_t timeCost = -1;
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:FNN:TimeCost", &timeCost, nullptr));
  EXPECT_GE(timeCost, 0);
}

TEST_P(RnVotingTest, ThreeLowScoresSpoofBeforeTheWindowIsFull) {
  DetectorPtr detector = Initialized();
  float confidence = 0;
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:RN:Confidence", &confidence, nullptr));
  // Before any vote the confidence is a neutral 0.5, not 0.
  EXPECT_FLOAT_EQ(0.5f, confidence);
  // The third low score gives the verdict at once, but frames are still collected until the window
  // of five is full, hence state 0 in frames four and five and state 8 only in the sixth.
  Expect(detector.get(), {{0.2f, 0, 0, 0},
                          {0.2f, 0, 0, 0},
                          {0.4f, 0, 1, 0},
                          {0.9f, 0, 1, 0},
                          {0.9f, 0, 1, 0},
                          {0.9f, 0, 1, 8}});
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:RN:Confidence", &confidence, nullptr));
  // The mean covers all five scores and not just the three that decided: 2.6 / 5 = 0.52.
  EXPECT_FLOAT_EQ((0.2f + 0.2f + 0.4f + 0.9f + 0.9f) / 5, confidence);
  int32_t mode = 2;
  // RN does not know the vote mode and refuses the key.
  EXPECT_EQ(-4, detector->SetProperty("FR:2DAS:Manager:VoteMode", &mode, nullptr));
}

TEST_P(RnVotingTest, SecurityLevelByVotingSelectsVotes) {
  DetectorPtr detector = Initialized();
  int32_t level = 2;  // two spoof votes
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:securityLevelByVoting", &level, nullptr));
  // The second low score already decides, where the default needs three.
  Expect(detector.get(), {{0.2f, 0, 0, 0}, {0.2f, 0, 1, 0}});
  level = 1;  // four; the votes start again
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:securityLevelByVoting", &level, nullptr));
  Expect(detector.get(), {{0.2f, 0, 0, 0}, {0.2f, 0, 0, 0}, {0.2f, 0, 0, 0}, {0.2f, 0, 1, 0}});
  level = 9;  // stored, changes nothing
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:securityLevelByVoting", &level, nullptr));
  // The four votes of the step before are still there, so an unknown level does not restart the
  // voting either.
  EXPECT_EQ(4, VoteCounts(detector.get())[0]);
}

TEST_P(RnVotingTest, SmallFaceIsSkipped) {
  DetectorPtr detector = Initialized();
  PluginFrame frame;
  // The width of 127 is too small even though the height is 200.
  frame.Box(0, 0, 127, 200);
  Run(detector.get(), frame);
  EXPECT_EQ(1, State(detector.get()));
}

TEST_P(NVotingTest, PoseOutOfRangeIsSkipped) {
  DetectorPtr detector = Initialized();
  struct Pose {
    float yaw, pitch;
    int32_t state;
  };
  // The yaw limit of 30 and the lower pitch limit of -20 are inclusive. A pitch of 60 passes, so
  // looking the other way is not limited at that angle. The two accepted poses cast votes on the
  // shared detector; with five or more, the window would fill and the states change.
  for (const Pose& pose :
       {Pose{31, 0, 4}, Pose{-31, 0, 4}, Pose{0, -21, 4}, Pose{30, -20, 0}, Pose{0, 60, 0}}) {
    PluginFrame frame;
    frame.attribute.yaw = pose.yaw;
    frame.attribute.pitch = pose.pitch;
    EXPECT_EQ(0, Run(detector.get(), frame));
    EXPECT_EQ(pose.state, State(detector.get())) << pose.yaw << " " << pose.pitch;
  }
  PluginFrame narrow;
  narrow.Box(0, 0, 99, 300);
  Run(detector.get(), narrow);
  EXPECT_EQ(1, State(detector.get()));
}

// N waits for all five frames and then tests for spoof before live. The level sets how many votes
// each side needs, so the same scores can give another verdict at another level.
TEST_P(NVotingTest, WindowDecidesSpoofThenLive) {
  struct Case {
    int32_t level;
    std::vector<float> spoofing, liveness;
    int32_t verdict;
  };
  // At level 2 one spoof score is enough. At level 0 four live scores decide and three do not, and
  // four spoof scores win over five live ones. At level 1 four spoof scores are too few, while a
  // single live score suffices.
  const Case cases[] = {
      {2, {0.5f, 0.05f, 0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 1},
      {0, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0.95f, 0.95f, 0.95f, 0.95f, 0.95f}, 2},
      {0, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0.95f, 0.95f, 0.95f, 0.95f, 0.5f}, 2},
      {0, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0.95f, 0.95f, 0.95f, 0.5f, 0.5f}, 0},
      {0, {0.1f, 0.1f, 0.1f, 0.1f, 0.5f}, {0.95f, 0.95f, 0.95f, 0.95f, 0.95f}, 1},
      {1, {0.1f, 0.1f, 0.1f, 0.1f, 0.5f}, {0.95f, 0.5f, 0.5f, 0.5f, 0.5f}, 2},
  };
  for (const Case& c : cases) {
    DetectorPtr detector = Initialized();
    int32_t level = c.level;
    ASSERT_EQ(0, detector->SetProperty("FR:2DAS:securityLevelByVoting", &level, nullptr));
    std::vector<PluginVoteStep> steps;
    for (size_t i = 0; i < 5; ++i) {
      steps.push_back({c.spoofing[i], c.liveness[i], i == 4 ? c.verdict : 0, 0});
    }
    // A full window is closed even when it gave no verdict: the sixth frame repeats the 0 with
    // state 8.
    steps.push_back({0.5f, 0.5f, c.verdict, 8});
    Expect(detector.get(), steps);
    float confidence = -1;
    EXPECT_EQ(0, detector->GetProperty("FR:2DAS:N:Confidence", &confidence, nullptr));
    // The confidence comes from the side that decided. In the first case that is (4 * 0.5 + 0.05)
    // / 5 = 0.41 from the spoofing scores; without a verdict it is 0.
    const std::vector<float>& decided = c.verdict == 1 ? c.spoofing : c.liveness;
    float mean = 0;
    for (float v : decided) mean += v / 5;
    // The tolerance allows for rounding, since the sum here need not be built the way the detector
    // builds its own.
    EXPECT_NEAR(c.verdict == 0 ? 0.0f : mean, confidence, 1e-6);
    float list[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(0, detector->GetProperty("FR:2DAS:N:Confidences", list, nullptr));
    EXPECT_FLOAT_EQ(c.verdict == 0 ? 0.0f : decided[0], list[0]);
  }
}

TEST_P(NVotingTest, MissingScoreCastsNoVote) {
  DetectorPtr detector = Initialized();
  // N needs both scores of a frame. One missing score, marked by -1, costs the frame its vote
  // whichever instance failed to give it.
  Expect(detector.get(), {{-1.0f, 0.95f, 0, 0}, {0.5f, -1.0f, 0, 0}});
  EXPECT_EQ(0, VoteCounts(detector.get())[0]);
  uint8_t flag = 0;
  float score = 0;
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:N::LivenessResult", &flag, &score));
  // The last raw scores remain readable although the frame did not vote: -1 for liveness and 0.5
  // for spoofing.
  EXPECT_FLOAT_EQ(-1.0f, score);
  EXPECT_EQ(0, detector->GetProperty("FR:2DAS:N::SpoofingResult", &flag, &score));
  EXPECT_FLOAT_EQ(0.5f, score);
}

TEST_P(NVotingTest, ThresholdsAndFinalizeReleasingThePlugin) {
  DetectorPtr detector = Initialized();
  float threshold = 0.6f;
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:N:SpoofingThreshold", &threshold, nullptr));
  float spoofing[5] = {0.55f, 0.55f, 0.55f, 0.55f, 0.0f};
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:N:SpoofingConfidences", spoofing, nullptr));
  // Four scores of 0.55 fall below the new threshold of 0.6 and count as spoof; the 0.0 in the
  // last slot does not. The collected count stays 0, because writing the list does not fill the
  // window.
  EXPECT_EQ(std::vector<int32_t>({0, 4}), VoteCounts(detector.get()));
  auto* n = static_cast<Orvi2DASPluginDetector*>(detector.get());
  EXPECT_EQ(0, n->GetSpoofingNResult());  // nothing collected yet
  PluginFrame frame;
  // Tells beforehand what Detect would do with a face, using the same numbers as the state: 0 to
  // go on, 4 for the pose. A null config gives the argument error -4.
  EXPECT_EQ(0, n->CheckDoingAntiSpoofing(&frame.config));
  frame.attribute.yaw = 45;
  EXPECT_EQ(4, n->CheckDoingAntiSpoofing(&frame.config));
  EXPECT_EQ(-4, n->CheckDoingAntiSpoofing(nullptr));

  Run(detector.get(), frame);  // the instances exist
  // The yaw is still 45, so the frame itself was skipped; the instances are alive all the same.
  EXPECT_EQ(2, script().instancesAlive);
  // Finalize has to let go of both instances while the detector object itself lives on.
  EXPECT_EQ(0, detector->Finalize());
  EXPECT_EQ(0, script().instancesAlive);
}

TEST_P(NVotingTest, DecidedVerdictIsWrittenEvenForABadFormat) {
  DetectorPtr detector = Initialized();
  int32_t level = 2;
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:securityLevelByVoting", &level, nullptr));
  Expect(detector.get(), {{0.05f, 0.5f, 0, 0},
                          {0.5f, 0.5f, 0, 0},
                          {0.5f, 0.5f, 0, 0},
                          {0.5f, 0.5f, 0, 0},
                          {0.5f, 0.5f, 1, 0}});
  PluginFrame frame(5);
  int32_t result = 0;
  // The stored verdict is written although the call fails with -4, so a caller who looks at the
  // verdict alone would not notice the bad frame.
  EXPECT_EQ(1, Run(detector.get(), frame, &result));
  EXPECT_EQ(-4, result);
}

// Faults of the plug-in itself, on every member: each case starts with one finite frame, meets
// the fault, then needs the rest of a full window of live frames to decide, so a fault that
// took a slot or cast a vote would decide one frame early or the wrong way.
class PluginFaultTest : public VotingTest {
 protected:
  // Scores every member counts as live.
  PluginVoteStep LiveStep(int32_t verdict = 0) const {
    // RN needs a clearly high score here, whereas 0.5 is already no spoof vote for FNN and N.
    // Comparing addresses works because the members are single constants that the test parameter
    // points at.
    const float score = &member() == &kRn ? 0.9f : 0.5f;
    return {score, 0.95f, verdict, 0};
  }
  // The live answer of the instance of `role`.
  FakePluginAnswer LiveAnswer(size_t role) const {
    const PluginVoteStep live = LiveStep();
    return {0, 1, role == 0 ? live.score : live.liveness};
  }
  int32_t Window(IOrvi2DASDetector* detector) {
    int32_t window = 0;
    EXPECT_EQ(0, detector->GetProperty(Key(":MaxDetectCount").c_str(), &window, nullptr));
    return window;
  }
  // The live frames that fill the window after `collected` votes; only the last decides.
  void ExpectLiveWindow(IOrvi2DASDetector* detector, int32_t collected) {
    // With a window of six and one vote collected this makes four undecided steps plus the
    // deciding one. collected must be smaller than the window, or the subtraction goes negative
    // and the cast turns it into a huge count.
    std::vector<PluginVoteStep> steps(static_cast<size_t>(Window(detector) - collected - 1),
                                      LiveStep());
    steps.push_back(LiveStep(FR_2DAS_VERDICT_LIVE));
    Expect(detector, steps);
  }
  // Scripts the next frame's answer of the instance of `role`.
  void Answer(size_t role, const FakePluginAnswer& answer) {
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    script().answers[member().roles[role]].push_back(answer);
  }
  float Confidence(IOrvi2DASDetector* detector) {
    float confidence = -1;
    EXPECT_EQ(0, detector->GetProperty(Key(":Confidence").c_str(), &confidence, nullptr));
    return confidence;
  }
};

TEST_P(PluginFaultTest, NonFiniteScoreCastsNoVote) {
  const float kNonFinite[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
  // Tries each bad value in each role, so for N a fault in either instance must stop the frame's
  // vote.
  for (size_t role = 0; role < member().roles.size(); ++role) {
    for (float bad : kNonFinite) {
      SCOPED_TRACE("role " + std::to_string(role) + ", score " + std::to_string(bad));
      script().Clear();
      DetectorPtr detector = Initialized();
      Expect(detector.get(), {LiveStep()});
      const std::vector<int32_t> before = VoteCounts(detector.get());
      ASSERT_EQ(1, before[0]);
      for (size_t i = 0; i < member().roles.size(); ++i) {
        // The other instance gives a good score, so only the bad value can be the reason for a
        // missing vote.
        Answer(i, i == role ? FakePluginAnswer{0, 1, bad} : LiveAnswer(i));
      }
      PluginFrame frame;
      int32_t result = -1;
      EXPECT_EQ(FR_2DAS_VERDICT_NONE, Run(detector.get(), frame, &result));
      EXPECT_EQ(0, result);
      EXPECT_EQ(before, VoteCounts(detector.get()));
      // A NaN or infinity that entered the mean would spoil it for good, so this is checked right
      // after the fault and again once the window is full.
      EXPECT_TRUE(std::isfinite(Confidence(detector.get())));
      ExpectLiveWindow(detector.get(), 1);
      EXPECT_TRUE(std::isfinite(Confidence(detector.get())));
    }
  }
}

TEST_P(PluginFaultTest, ThrowingPluginFailsOnlyThatFrame) {
  for (size_t role = 0; role < member().roles.size(); ++role) {
    SCOPED_TRACE("role " + std::to_string(role));
    script().Clear();
    DetectorPtr detector = Initialized();
    // One good vote first, so the test can tell that the fault neither adds a vote nor wipes out
    // those already collected.
    Expect(detector.get(), {LiveStep()});
    const std::vector<int32_t> before = VoteCounts(detector.get());
    // The instances before the throwing one answer; the ones after it are never asked.
    for (size_t i = 0; i < role; ++i) Answer(i, LiveAnswer(i));
    FakePluginAnswer throwing;
    throwing.throws = true;
    Answer(role, throwing);
    PluginFrame frame;
    int32_t result = 0;
    Run(detector.get(), frame, &result);
    // The exception stops at the detector's boundary and becomes an ordinary error code.
    EXPECT_EQ(-1, result);
    EXPECT_EQ(before, VoteCounts(detector.get()));
    ExpectLiveWindow(detector.get(), 1);
    // The instances that threw are kept, not made or initialised again.
    EXPECT_EQ(member().roles.size(), script().CallsOf(FakePluginCall::kInitialize).size());
    // Exactly one living instance per role, so the fault neither leaked an instance nor dropped
    // one.
    EXPECT_EQ(static_cast<int>(member().roles.size()), script().instancesAlive);
  }
}

INSTANTIATE_TEST_SUITE_P(Members, PluginFaultTest, ::testing::ValuesIn(kMembers),
                         [](const auto& info) { return std::string(info.param->name); });

INSTANTIATE_TEST_SUITE_P(Fnn, FnnVotingTest, ::testing::Values(&kFnn),
                         [](const auto&) { return std::string("FNN"); });
INSTANTIATE_TEST_SUITE_P(N, NVotingTest, ::testing::Values(&kN),
                         [](const auto&) { return std::string("N"); });
INSTANTIATE_TEST_SUITE_P(Rn, RnVotingTest, ::testing::Values(&kRn),
                         [](const auto&) { return std::string("RN"); });

// A library that is there but has no usable factory and a library that is not there at all both
// give -8. These tests have no build-tree fixture, so the macro does the skipping when there is no
// build directory.
TEST(PluginLibraryTest, WrongFactoryOrNoFile) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  face_test::TempDir data;
  std::string dataPath = data.path().string();
  std::string bundle = face_test::FakePluginBundle("wrong_factory");
  FR_2DASDetectorConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = bundle.c_str();
  config.appDataPath = dataPath.c_str();
  DetectorPtr rn = CreateMember(kRn);
  EXPECT_EQ(-8, rn->Initialize(&config));
  // N finds no libHVNDetector.so there.
  DetectorPtr n = CreateMember(kN);
  EXPECT_EQ(-8, n->Initialize(&config));
}

// The folder is made below the data path, with or without a slash at its end, and must not be
// writable for other users.
TEST(PluginLibraryTest, CacheFolderMode) {
  face_test::TempDir data;
  std::string folder;
  ASSERT_TRUE(MakePluginCacheFolder(data.path().string() + "/", &folder));
  EXPECT_EQ(data.path().string() + "/Halvex/OrviSDK/CacheData", folder);
  const auto made = std::filesystem::status(folder).permissions();
  EXPECT_EQ(std::filesystem::perms::none, made & std::filesystem::perms::others_write);
  // Narrows the mode by hand to show that a second call accepts the existing folder and leaves its
  // permissions as they are.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  ASSERT_TRUE(MakePluginCacheFolder(data.path().string(), &folder));
  EXPECT_EQ(std::filesystem::perms::owner_all, std::filesystem::status(folder).permissions());
  // A slash goes in only where the folder does not already end in one.
  EXPECT_EQ("a/b", JoinPluginPath("a", "b"));
  EXPECT_EQ("a/b", JoinPluginPath("a/", "b"));
  EXPECT_EQ("b", JoinPluginPath("", "b"));
}

}  // namespace

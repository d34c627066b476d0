// The frame motion detector over a fake libTrack.so that records every engine call.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MotionDetect.h"
#include "OrviFactory.h"
#include "OrviMotionDetector.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "fake_motion_engine.h"
#include "orvi_2das_log_capture.h"

namespace {

using orvi_motion_test::FakeMotionScript;

std::string MotionBundle(const std::string& name) {
  return (face_test::BuildDir() / "tests/fake_plugins" / name).string();
}

// The detector is reference counted, so the pointer gives its reference back through Release
// instead of deleting the object.
struct MotionRelease {
  void operator()(IOrviMotionDetector* detector) const { detector->Release(); }
};
using MotionPtr = std::unique_ptr<IOrviMotionDetector, MotionRelease>;

// The returned pointer takes over the reference that CreateInstance hands out, without adding
// another.
MotionPtr NewMotionDetector() {
  IOrviMotionDetector* made = nullptr;
  EXPECT_TRUE(OrviMotionDetector::CreateInstance(&made));
  return MotionPtr(made);
}

// A frame of the given geometry whose pixels the engine is handed.
struct MotionFrame {
  // Owns the memory that image.data points to, so a frame must outlive the calls it is passed to.
  // A copied frame would still point at the pixels of its source.
  std::vector<uint8_t> pixels;
  FR_Image image{};
  MotionFrame(uint32_t width, uint32_t height, uint32_t channels, uint32_t format,
              uint32_t padding = 0) {
    // Stride counts bytes, with padding added after the pixels of a row: 320 pixels of 3 channels
    // and 64 bytes of padding make 1024.
    const uint32_t stride = width * channels + padding;
    pixels.assign(static_cast<size_t>(stride) * height, 7);
    image = {sizeof(FR_Image), pixels.data(), width, height, stride, channels, format};
  }
};

// The region is given as edges in pixels, not as a position and a size. The edges are signed, so a
// region may begin outside the frame.
FR_MotionDetectConfig MotionRegion(int16_t left, int16_t top, int16_t right, int16_t bottom,
                                   bool inverse = false, bool reset = false) {
  FR_MotionDetectConfig config{};
  config.size = sizeof(config);
  config.reset = reset ? 1 : 0;
  config.inverseScan = inverse ? 1 : 0;
  config.region = {left, top, right, bottom};
  return config;
}

// Opens the fake engine library beside the detector and reaches its script, through which a test
// reads the recorded calls and queues failure codes. Setup and teardown bracket each test, so
// detectors made in a test body are gone before the engine count is checked.
class MotionDetectorTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    bundle_ = MotionBundle("fake_track");
    // Loading the same file twice in one process yields the same library, so the script found here
    // is the one the detector's engine calls write to.
    handle_ = ::dlopen((bundle_ + "/libTrack.so").c_str(), RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    auto scriptOf =
        reinterpret_cast<FakeMotionScript* (*)()>(::dlsym(handle_, "FakeMotionScriptOf"));
    ASSERT_NE(scriptOf, nullptr);
    script_ = scriptOf();
    // The script lives in the library, which can stay loaded between tests, so leftovers are
    // cleared first.
    script_->Clear();
    // The record keeps a plain pointer into bundle_, so that string must not change while config_
    // is in use.
    config_ = {sizeof(FR_MotionDetectorConfig), bundle_.c_str(), "/data", "/cache"};
  }
  void TearDownWithBuildTree() override {
    // The script is null when the library or its entry point could not be found, and then there is
    // nothing to count.
    if (script_ != nullptr) {
      EXPECT_EQ(script_->enginesAlive, 0);
    }
    // Closed last, because script_ points into this library.
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  // Gives an initialized detector with an empty call log, so the first recorded call belongs to
  // the test's own step. The frame set-up is still to come, on the first Detect.
  MotionPtr Ready() {
    MotionPtr detector = NewMotionDetector();
    EXPECT_EQ(detector->Initialize(&config_), 0);
    script_->calls.clear();
    return detector;
  }
  // Tests that do not look at the motion answer may leave it out. The detector refuses a null
  // there, so a scratch variable takes its place.
  int32_t Detect(IOrviMotionDetector* detector, const FR_MotionDetectConfig& config,
                 const MotionFrame& frame, bool* motion = nullptr) {
    bool scratch = false;
    return detector->Detect(&config, &frame.image, motion != nullptr ? motion : &scratch);
  }
  // Queues one code for the named engine operation. A queued code is used up by one call, after
  // which the operation succeeds again.
  void Fail(const std::string& operation, int32_t code) {
    script_->codes[operation].push_back(code);
  }
  // Reading also empties the log, so the next check sees just the calls made since this one.
  std::vector<std::string> TakeNames() {
    std::vector<std::string> names = script_->Names();
    script_->calls.clear();
    return names;
  }

  std::string bundle_;
  void* handle_ = nullptr;
  FakeMotionScript* script_ = nullptr;
  FR_MotionDetectorConfig config_{};
};

// The order matters to the tests, which pick calls by position: 2 is the frame info, 3 the scan
// flag, 4 the region and 5 the detection.
const std::vector<std::string> kMotionFullSetUp = {
    "Uninitialize", "Initialize", "SetFrameInfo", "SetInverseScan", "SetDetectRect", "Detect"};

// Initialize creates and starts the engine, but frame details are known only at Detect. The first
// Detect therefore restarts the engine and sends them, and an equal repeat goes straight to
// detection.
TEST_F(MotionDetectorTest, FirstDetectSetsTheEngineUpAndARepeatOnlyDetects) {
  MotionPtr detector = NewMotionDetector();
  ASSERT_EQ(detector->Initialize(&config_), 0);
  EXPECT_EQ(TakeNames(), (std::vector<std::string>{"CreateMDEngine", "Initialize"}));

  MotionFrame frame(640, 480, 3, FR_PIXEL_FORMAT_BGR);
  const FR_MotionDetectConfig whole = MotionRegion(0, 0, 640, 480);
  bool motion = false;
  ASSERT_EQ(Detect(detector.get(), whole, frame, &motion), 0);
  EXPECT_TRUE(motion);
  const std::vector<orvi_motion_test::FakeMotionCall> calls = script_->calls;
  ASSERT_EQ(script_->Names(), kMotionFullSetUp);
  // Width, height, stride 640 * 3 = 1920, then 3 channels * 8 = 24 bits a pixel. The last value,
  // 2, goes with the BGR format.
  EXPECT_EQ(calls[2].args, (std::vector<double>{640, 480, 1920, 24, 2}));
  EXPECT_EQ(calls[3].args, (std::vector<double>{0}));
  // The region reaches the engine as fractions of the frame, so 640 of 640 and 480 of 480 become
  // 1.
  EXPECT_EQ(calls[4].args, (std::vector<double>{0, 0, 1, 1}));
  // The engine gets the caller's own pixel pointer, not a copy.
  EXPECT_EQ(calls[5].pixels, frame.pixels.data());
  script_->calls.clear();

  script_->motion = false;
  // Starts as true so that the check proves Detect writes false and does not just leave the
  // variable alone.
  motion = true;
  EXPECT_EQ(Detect(detector.get(), whole, frame, &motion), 0);
  EXPECT_FALSE(motion);
  EXPECT_EQ(TakeNames(), (std::vector<std::string>{"Detect"}));

  // The reset flag forces the whole set-up although neither the frame nor the region changed.
  EXPECT_EQ(Detect(detector.get(), MotionRegion(0, 0, 640, 480, false, true), frame), 0);
  EXPECT_EQ(TakeNames(), kMotionFullSetUp);
}

TEST_F(MotionDetectorTest, NewGeometrySetsUpAgainWithItsFrameInfo) {
  struct Case {
    const char* name;
    uint32_t width, height, channels, format, padding;
    std::vector<double> frameInfo;
  };
  // Each row is compared with the one before it, so the order matters. The second changes only the
  // stride, the sixth only the format and the last only the height. Bits a pixel follow the
  // channel count, while the last value follows the format: BGRA with 3 channels gives 24 and 1,
  // RGB with 4 gives 32 and 2.
  const std::vector<Case> cases = {
      {"wider", 320, 240, 3, FR_PIXEL_FORMAT_BGR, 0, {320, 240, 960, 24, 2}},
      {"same size, padded rows", 320, 240, 3, FR_PIXEL_FORMAT_BGR, 64, {320, 240, 1024, 24, 2}},
      {"four channels, same stride", 256, 240, 4, FR_PIXEL_FORMAT_BGRA, 0, {256, 240, 1024, 32, 1}},
      {"channel count only", 256, 240, 3, FR_PIXEL_FORMAT_BGRA, 256, {256, 240, 1024, 24, 1}},
      {"RGBA", 256, 240, 4, FR_PIXEL_FORMAT_RGBA, 0, {256, 240, 1024, 32, 1}},
      {"RGB", 256, 240, 4, FR_PIXEL_FORMAT_RGB, 0, {256, 240, 1024, 32, 2}},
      {"taller", 256, 480, 4, FR_PIXEL_FORMAT_RGB, 0, {256, 480, 1024, 32, 2}},
  };
  MotionPtr detector = Ready();
  MotionFrame first(640, 480, 3, FR_PIXEL_FORMAT_BGR);
  ASSERT_EQ(Detect(detector.get(), MotionRegion(0, 0, 10, 10), first), 0);
  script_->calls.clear();
  for (const Case& c : cases) {
    MotionFrame frame(c.width, c.height, c.channels, c.format, c.padding);
    ASSERT_EQ(Detect(detector.get(), MotionRegion(0, 0, 10, 10), frame), 0) << c.name;
    ASSERT_EQ(script_->Names(), kMotionFullSetUp) << c.name;
    EXPECT_EQ(script_->calls[2].args, c.frameInfo) << c.name;
    script_->calls.clear();
    // The same frame again must need detection only, which shows that the new geometry was
    // remembered.
    ASSERT_EQ(Detect(detector.get(), MotionRegion(0, 0, 10, 10), frame), 0) << c.name;
    EXPECT_EQ(TakeNames(), (std::vector<std::string>{"Detect"})) << c.name;
  }
}

TEST_F(MotionDetectorTest, ScanFlagAndRegionAreSentWhenTheyChange) {
  MotionPtr detector = Ready();
  MotionFrame frame(200, 100, 3, FR_PIXEL_FORMAT_BGR);
  ASSERT_EQ(Detect(detector.get(), MotionRegion(20, 10, 100, 50, true), frame), 0);
  ASSERT_EQ(script_->Names(), kMotionFullSetUp);
  EXPECT_EQ(script_->calls[3].args, (std::vector<double>{1}));
  // 20 / 200 and 10 / 100 give 0.1, 100 / 200 and 50 / 100 give 0.5. The float literals are
  // needed: 0.1f widened to double differs from 0.1, and the comparison is exact.
  EXPECT_EQ(script_->calls[4].args, (std::vector<double>{0.1f, 0.1f, 0.5f, 0.5f}));
  script_->calls.clear();

  // Only the scan flag differs from the last call, so the region is not sent again and the engine
  // is not restarted.
  ASSERT_EQ(Detect(detector.get(), MotionRegion(20, 10, 100, 50, false), frame), 0);
  EXPECT_EQ(script_->Names(), (std::vector<std::string>{"SetInverseScan", "Detect"}));
  EXPECT_EQ(script_->calls[0].args, (std::vector<double>{0}));
  script_->calls.clear();

  // A left edge of -20 in a frame 200 wide becomes -0.1: edges outside the frame are passed on
  // without clamping.
  ASSERT_EQ(Detect(detector.get(), MotionRegion(-20, 0, 200, 100), frame), 0);
  EXPECT_EQ(script_->Names(), (std::vector<std::string>{"SetDetectRect", "Detect"}));
  EXPECT_EQ(script_->calls[0].args, (std::vector<double>{-0.1f, 0, 1, 1}));
  script_->calls.clear();

  // A reset sends the scan flag even when it is the one the engine had.
  ASSERT_EQ(Detect(detector.get(), MotionRegion(-20, 0, 200, 100, false, true), frame), 0);
  EXPECT_EQ(TakeNames(), kMotionFullSetUp);
}

// The format is looked at after the engine has restarted but before the frame info is sent. The
// failed set-up stays due, so the second try repeats the same two calls, and a good format then
// runs the whole sequence.
TEST_F(MotionDetectorTest, UnknownPixelFormatFailsEverySetUpUntilAKnownOne) {
  MotionPtr detector = Ready();
  MotionFrame odd(64, 64, 3, 5);
  MotionFrame bgr(64, 64, 3, FR_PIXEL_FORMAT_BGR);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Detect(detector.get(), MotionRegion(0, 0, 64, 64), odd), -11);
    EXPECT_EQ(TakeNames(), (std::vector<std::string>{"Uninitialize", "Initialize"}));
  }
  EXPECT_EQ(Detect(detector.get(), MotionRegion(0, 0, 64, 64), bgr), 0);
  EXPECT_EQ(TakeNames(), kMotionFullSetUp);
}

// Detection, sensitivity and threshold share one mapping. Code 5 becomes the positive result 1,
// and codes without an entry of their own, such as 7, -1 and 1000, become -1.
TEST_F(MotionDetectorTest, EngineCodesMapThroughOneTable) {
  const std::vector<std::pair<int32_t, int32_t>> table = {
      {0, 0}, {1, -1}, {2, -3}, {3, -4}, {4, -5}, {5, 1}, {6, -8}, {7, -1}, {-1, -1}, {1000, -1}};
  MotionPtr detector = Ready();
  MotionFrame frame(64, 64, 3, FR_PIXEL_FORMAT_BGR);
  ASSERT_EQ(Detect(detector.get(), MotionRegion(0, 0, 64, 64), frame), 0);
  for (const auto& [code, result] : table) {
    EXPECT_EQ(OrviMotionDetector::ToMotionResult(code), result) << code;
    Fail("Detect", code);
    EXPECT_EQ(Detect(detector.get(), MotionRegion(0, 0, 64, 64), frame), result) << code;
    Fail("SetSensitivity", code);
    EXPECT_EQ(detector->SetSensitivity(50), result) << code;
    Fail("SetNoMotionThreshold", code);
    EXPECT_EQ(detector->SetNoMotionThreshold(3), result) << code;
  }
}

// Sensitivity runs from 0 to 100 and the threshold starts at 1 with no upper limit. Refused values
// never reach the engine, which is why just two calls of each kind are recorded.
TEST_F(MotionDetectorTest, SensitivityThresholdAndProperties) {
  MotionPtr detector = Ready();
  EXPECT_EQ(detector->SetSensitivity(100), 0);
  EXPECT_EQ(detector->SetSensitivity(0), 0);
  EXPECT_EQ(detector->SetSensitivity(101), -4);
  EXPECT_EQ(detector->SetNoMotionThreshold(0), -4);
  EXPECT_EQ(detector->SetNoMotionThreshold(1), 0);
  EXPECT_EQ(detector->SetNoMotionThreshold(0xFFFFFFFFu), 0);
  const auto sensitivities = script_->CallsOf("SetSensitivity");
  ASSERT_EQ(sensitivities.size(), 2u);
  EXPECT_EQ(sensitivities[0].args, (std::vector<double>{100}));
  EXPECT_EQ(sensitivities[1].args, (std::vector<double>{0}));
  const auto thresholds = script_->CallsOf("SetNoMotionThreshold");
  ASSERT_EQ(thresholds.size(), 2u);
  // The largest unsigned value arrives as 4294967295, so it is not turned into -1 on the way.
  EXPECT_EQ(thresholds[1].args, (std::vector<double>{4294967295.0}));

  // A new set-up sends neither of them again.
  MotionFrame frame(64, 64, 3, FR_PIXEL_FORMAT_BGR);
  script_->calls.clear();
  ASSERT_EQ(Detect(detector.get(), MotionRegion(0, 0, 64, 64), frame), 0);
  EXPECT_EQ(TakeNames(), kMotionFullSetUp);

  int value = 0;
  // Property calls are refused with -4 for these keys, null included, and the engine hears nothing
  // of them.
  for (const char* key : {"Profiling", "Performance", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(detector->SetProperty(key, &value, nullptr), -4);
    EXPECT_EQ(detector->GetProperty(key, &value, nullptr), -4);
  }
  EXPECT_TRUE(script_->calls.empty());
}

// Bad arguments are refused before the engine is touched. The idle detector, which was never
// initialized, answers well-formed calls with -8.
TEST_F(MotionDetectorTest, ArgumentChecks) {
  MotionPtr idle = NewMotionDetector();
  MotionPtr detector = Ready();
  MotionFrame frame(64, 64, 3, FR_PIXEL_FORMAT_BGR);
  FR_MotionDetectConfig config = MotionRegion(0, 0, 64, 64);
  bool motion = false;
  EXPECT_EQ(detector->Detect(&config, nullptr, &motion), -4);
  EXPECT_EQ(detector->Detect(&config, &frame.image, nullptr), -4);
  EXPECT_EQ(detector->Detect(nullptr, &frame.image, &motion), -4);
  struct Case {
    const char* name;
    uint32_t configSize, imageSize, width, height, format;
    bool pixels;
    int32_t result;
  };
  // Each row spoils one value of a call that would otherwise be accepted. A record one byte short
  // gives -7, against 16 bytes for the config and 40 for the image; a missing size, format or
  // pixel pointer gives -4.
  const std::vector<Case> cases = {
      {"short config", 15, 40, 64, 64, 3, true, -7},
      {"short image", 16, 39, 64, 64, 3, true, -7},
      {"no width", 16, 40, 0, 64, 3, true, -4},
      {"no height", 16, 40, 64, 0, 3, true, -4},
      {"no pixel format", 16, 40, 64, 64, 0, true, -4},
      {"no pixels", 16, 40, 64, 64, 3, false, -4},
  };
  for (const Case& c : cases) {
    FR_MotionDetectConfig sized = config;
    sized.size = c.configSize;
    FR_Image image = frame.image;
    image.size = c.imageSize;
    image.width = c.width;
    image.height = c.height;
    image.pixelFormat = c.format;
    if (!c.pixels) image.data = nullptr;
    EXPECT_EQ(detector->Detect(&sized, &image, &motion), c.result) << c.name;
  }
  EXPECT_TRUE(script_->calls.empty());
  EXPECT_EQ(Detect(idle.get(), config, frame), -8);
  EXPECT_EQ(idle->SetSensitivity(5), -8);
  EXPECT_EQ(idle->SetNoMotionThreshold(5), -8);
  // Finalize without an engine is not an error.
  EXPECT_EQ(idle->Finalize(), 0);
}

// The engine is stopped before it is released, and both calls must name the engine that Initialize
// started. Afterwards the detector acts as uninitialized, a second Finalize succeeds, and
// Initialize may be called again.
TEST_F(MotionDetectorTest, FinalizeHandsTheEngineBackAndKeepsTheLibrary) {
  MotionPtr detector = NewMotionDetector();
  ASSERT_EQ(detector->Initialize(&config_), 0);
  const void* engine = script_->CallsOf("Initialize").at(0).engine;
  script_->calls.clear();
  EXPECT_EQ(detector->Finalize(), 0);
  ASSERT_EQ(script_->Names(), (std::vector<std::string>{"Uninitialize", "ReleaseMDEngine"}));
  EXPECT_EQ(script_->calls[0].engine, engine);
  EXPECT_EQ(script_->calls[1].engine, engine);
  EXPECT_EQ(script_->enginesAlive, 0);
  MotionFrame frame(64, 64, 3, FR_PIXEL_FORMAT_BGR);
  EXPECT_EQ(Detect(detector.get(), MotionRegion(0, 0, 64, 64), frame), -8);
  EXPECT_EQ(detector->Finalize(), 0);
  script_->calls.clear();

  // Initialize again, then once more without Finalize: the older engine goes first.
  ASSERT_EQ(detector->Initialize(&config_), 0);
  ASSERT_EQ(detector->Initialize(&config_), 0);
  EXPECT_EQ(TakeNames(),
            (std::vector<std::string>{"CreateMDEngine", "Initialize", "Uninitialize",
                                      "ReleaseMDEngine", "CreateMDEngine", "Initialize"}));
  EXPECT_EQ(script_->enginesAlive, 1);
  // Dropping the last reference has to hand the engine back without an explicit Finalize.
  detector.reset();
  EXPECT_EQ(TakeNames(), (std::vector<std::string>{"Uninitialize", "ReleaseMDEngine"}));
}

// Loading null closes the library, so the symbol lookup fails. Destroying the holder must load it
// again to find the release function, or the engine would leak. The fixture's own handle keeps the
// library in memory meanwhile, so the engine pointer and the recorded calls stay valid.
TEST_F(MotionDetectorTest, TheHolderReopensAClosedLibraryToHandTheEngineBack) {
  auto library = std::make_shared<MotionDetectLib>(bundle_);
  auto holder = std::make_unique<MotionDetect>(library);
  ASSERT_TRUE(holder->Create());
  MDEngine* engine = holder->get();
  library->Load(nullptr);
  EXPECT_EQ(library->Symbol("ReleaseMDEngine"), nullptr);
  holder.reset();
  const auto released = script_->CallsOf("ReleaseMDEngine");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].engine, engine);
  EXPECT_NE(library->Symbol("ReleaseMDEngine"), nullptr);
}

TEST_F(MotionDetectorTest, InitializeFailures) {
  MotionPtr detector = NewMotionDetector();
  EXPECT_EQ(detector->Initialize(nullptr), -4);
  const std::string elsewhere = MotionBundle("fake_sdk");
  const std::string noCreate = MotionBundle("fake_track_no_create");
  struct Case {
    const char* name;
    const char* bundle;
    const char* data;
    const char* cache;
    int32_t result;
  };
  // A null or empty folder gives -9 before a library is looked for. A bundle without the library,
  // or with one that lacks the create function, gives -1.
  const std::vector<Case> cases = {
      {"no bundle folder", nullptr, "/d", "/c", -9},
      {"empty bundle folder", "", "/d", "/c", -9},
      {"no data folder", bundle_.c_str(), nullptr, "/c", -9},
      {"no cache folder", bundle_.c_str(), "/d", "", -9},
      {"no libTrack.so", elsewhere.c_str(), "/d", "/c", -1},
      {"no CreateMDEngine", noCreate.c_str(), "/d", "/c", -1},
  };
  for (const Case& c : cases) {
    const FR_MotionDetectorConfig config{sizeof(FR_MotionDetectorConfig), c.bundle, c.data,
                                         c.cache};
    EXPECT_EQ(detector->Initialize(&config), c.result) << c.name;
    // After a failed Initialize the detector must still count as uninitialized.
    EXPECT_EQ(detector->SetSensitivity(1), -8) << c.name;
  }
  EXPECT_TRUE(script_->calls.empty());

  script_->createSucceeds = false;
  EXPECT_EQ(detector->Initialize(&config_), -1);
  script_->createSucceeds = true;
  EXPECT_EQ(detector->SetSensitivity(1), -8);

  orvi_2das_test::Orvi2DASLogCapture log;
  // Here creation works and starting fails, so the new engine has to be released again. The caller
  // gets the mapped -4, while the log keeps the engine's own code 3.
  Fail("Initialize", 3);
  EXPECT_EQ(detector->Initialize(&config_), -4);
  EXPECT_EQ(script_->enginesAlive, 0);
  EXPECT_EQ(detector->SetSensitivity(1), -8);
  ASSERT_EQ(log.Failures().size(), 1u);
  EXPECT_EQ(log.Failures()[0].text, "spDetector->Initialize():3");

  // The loader is kept for its bundle only: another bundle is loaded from its own folder.
  ASSERT_EQ(detector->Initialize(&config_), 0);
  EXPECT_EQ(detector->SetSensitivity(1), 0);
  const FR_MotionDetectorConfig other{sizeof(FR_MotionDetectorConfig), noCreate.c_str(), "/d",
                                      "/c"};
  // Moving to a bundle that cannot work fails, and the engine of the earlier bundle is gone as
  // well.
  EXPECT_EQ(detector->Initialize(&other), -1);
  EXPECT_EQ(script_->enginesAlive, 0);
}

TEST_F(MotionDetectorTest, EveryFailingEngineCallIsLoggedAndASetUpIsTriedAgain) {
  struct Case {
    const char* operation;
    int32_t code;
    int32_t result;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"Initialize", 1, -1, "m_spDetector->get()->Initialize():1"},
      {"SetFrameInfo", 4, -5, "m_spDetector->get()->SetFrameInfo(videoInfo):4"},
      {"SetInverseScan", 2, -3, "m_spDetector->get()->SetInverseScan(detectConfig->inverseScan):2"},
      {"SetDetectRect", 6, -8,
       "m_spDetector->get()->SetDetectRect(regionLeft, regionTop, regionRight, regionBottom):6"},
  };
  MotionFrame frame(64, 64, 3, FR_PIXEL_FORMAT_BGR);
  for (const Case& c : cases) {
    // A new detector for each row makes the full set-up due, so the queued code strikes within it,
    // including the Initialize that Detect itself repeats.
    MotionPtr detector = Ready();
    orvi_2das_test::Orvi2DASLogCapture log;
    Fail(c.operation, c.code);
    EXPECT_EQ(Detect(detector.get(), MotionRegion(0, 0, 64, 64), frame), c.result) << c.operation;
    ASSERT_EQ(log.Failures().size(), 1u) << c.operation;
    EXPECT_EQ(log.Failures()[0].text, c.text);
    script_->calls.clear();
    // The failure must not leave a half-configured engine counted as ready: the next Detect starts
    // over from Uninitialize.
    EXPECT_EQ(Detect(detector.get(), MotionRegion(0, 0, 64, 64), frame), 0) << c.operation;
    EXPECT_EQ(TakeNames(), kMotionFullSetUp) << c.operation;
  }

  MotionPtr detector = Ready();
  ASSERT_EQ(Detect(detector.get(), MotionRegion(0, 0, 64, 64), frame), 0);
  orvi_2das_test::Orvi2DASLogCapture log;
  Fail("SetInverseScan", 3);
  EXPECT_EQ(Detect(detector.get(), MotionRegion(0, 0, 64, 64, true), frame), -4);
  Fail("SetDetectRect", 3);
  // The scan flag refused just before is sent again and accepted here, and then the new region is
  // refused. That is why the last Detect below sends only the region.
  EXPECT_EQ(Detect(detector.get(), MotionRegion(0, 0, 32, 64, true), frame), -4);
  Fail("SetSensitivity", 1);
  EXPECT_EQ(detector->SetSensitivity(7), -1);
  Fail("SetNoMotionThreshold", 4);
  EXPECT_EQ(detector->SetNoMotionThreshold(7), -5);
  std::vector<std::string> texts;
  for (const auto& failure : log.Failures()) texts.push_back(failure.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "m_spDetector->get()->SetInverseScan(detectConfig->inverseScan):3",
                       "m_spDetector->get()->SetDetectRect(regionLeft, regionTop, regionRight, "
                       "regionBottom):3",
                       "m_spDetector->get()->SetSensitivity((int32_t)sensitivity):1",
                       "m_spDetector->get()->SetNoMotionThreshold(threshold):4"}));
  // Outside a set-up, a refused flag or region is simply sent again next time.
  script_->calls.clear();
  EXPECT_EQ(Detect(detector.get(), MotionRegion(0, 0, 32, 64, true), frame), 0);
  EXPECT_EQ(TakeNames(), (std::vector<std::string>{"SetDetectRect", "Detect"}));
}

// The factory returns an untyped pointer to the counted base, so the detector interface must be
// asked for.
TEST_F(MotionDetectorTest, TypeFourOfTheFactory) {
  void* made = nullptr;
  ASSERT_EQ(OrviFactory::CreateInstance(4, &made), 0);
  auto* base = static_cast<BaseObject::IRefCountedObject*>(made);
  void* view = nullptr;
  ASSERT_TRUE(base->QueryInterface(1, &view));
  MotionPtr detector(static_cast<IOrviMotionDetector*>(view));
  EXPECT_EQ(detector->Initialize(&config_), 0);
  // QueryInterface added a second reference. Dropping the factory's one leaves 1, owned by the
  // smart pointer.
  EXPECT_EQ(base->Release(), 1u);
}

}  // namespace

// The turn-head detector Y against the fake multi-frame plug-in, scripted frame by frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "2das/Orvi2DASDetectorY.h"
#include "face_test/build_tree_test.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/fake_mf_plugin.h"
#include "face_test/temp_dir.h"

namespace {

using face_test::FakeMfAnswer;

// Ends a YPtr with Release instead of delete, so the pointer gives back the one reference that
// CreateInstance handed out. A pointer obtained through QueryInterface is a further reference and
// needs its own Release, as DetectArguments shows.
struct YRelease {
  void operator()(IOrvi2DASDetector* detector) const { detector->Release(); }
};
using YPtr = std::unique_ptr<IOrvi2DASDetector, YRelease>;

// Actions count from 1 while the score slots count from 0, so action 3 puts its score in
// scores[2]. The action must be at least 1. A negative result makes the plug-in's call fail while
// the verdict and score are still filled in.
FakeMfAnswer YAnswer(int32_t verdict, float score, int action = 1, int32_t result = 0) {
  FakeMfAnswer answer;
  answer.result = result;
  answer.verdict = verdict;
  answer.scores[action - 1] = score;
  return answer;
}

// A complete, valid input for one Detect call; tests then break single fields of it. The config
// and image point into the same object, so a copied YFrame would still refer to the frame it came
// from. That is why Run takes it by reference.
struct YFrame {
  // The box's right edge of 240 lies beyond the 160-pixel-wide image. FrameGoesToThePluginAsBgr
  // expects 240 to arrive at the plug-in unchanged.
  FR_FaceInfo face{sizeof(FR_FaceInfo), 0.9f, 0x3, 40, 20, 240, 220, 0};
  FR_FaceLandmark landmark{};
  FR_FaceAttribute attribute{};
  FR_2DASDetectConfig config{};
  cv::Mat pixels;
  FR_Image image{};

  explicit YFrame(float pitch = 0.0f, uint32_t format = FR_PIXEL_FORMAT_BGR) {
    landmark.size = sizeof(FR_FaceLandmark);
    landmark.pointCount = 3;
    for (int i = 0; i < 3; ++i) landmark.points[i] = {static_cast<int16_t>(90 + 20 * i), 100};
    attribute.size = sizeof(FR_FaceAttribute);
    attribute.yaw = 1.0f;
    attribute.pitch = pitch;
    attribute.roll = 2.0f;
    config.size = sizeof(FR_2DASDetectConfig);
    config.faceInfo = &face;
    config.faceLandmark = &landmark;
    config.faceAttribute = &attribute;
    const int channels = format == FR_PIXEL_FORMAT_BGR || format == FR_PIXEL_FORMAT_RGB ? 3 : 4;
    pixels = cv::Mat(120, 160, CV_8UC(channels));
    cv::randu(pixels, 0, 255);
    // The image borrows the pixels of the Mat member, which must outlive it. The stride comes from
    // the Mat: 480 bytes for three channels and 640 for four.
    image = {sizeof(FR_Image),
             pixels.data,
             160,
             120,
             static_cast<uint32_t>(pixels.step[0]),
             static_cast<uint32_t>(channels),
             format};
  }
};

// Opens the fake plug-in at the bundle path that the detector is also given, so tests can queue
// its answers beforehand and inspect the recorded calls afterwards.
class YDetectorTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    plugin_ = std::make_unique<face_test::FakeMfPluginLibrary>(face_test::FakePluginBundle() +
                                                               "/libHVMFDetector.so");
    // Tests compare recorded calls with absolute numbers, such as one init or zero detects, so
    // leftovers from an earlier test must go first.
    script().Clear();
    bundle_ = face_test::FakePluginBundle();
    data_ = data_dir_.path().string();
    config_.size = sizeof(FR_2DASDetectorConfig);
    // The config keeps raw pointers into bundle_ and data_. They are members so that the text
    // lives as long as the fixture, and assigning to either string later would leave the config
    // pointing at old storage.
    config_.appBundlePath = bundle_.c_str();
    config_.appDataPath = data_.c_str();
    config_.appCachePath = "/cache";
  }
  face_test::FakeMfScript& script() { return plugin_->script(); }
  void Script(const FakeMfAnswer& answer) {
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    script().answers.push_back(answer);
  }
  YPtr Make() {
    IOrvi2DASDetector* made = nullptr;
    EXPECT_TRUE(Orvi2DASDetectorY::CreateInstance(&made));
    return YPtr(made);
  }
  // With action 0 the property is left unset, which gives a detector that is initialised but has
  // no action chosen yet.
  YPtr Initialized(int32_t action = 0) {
    YPtr detector = Make();
    EXPECT_EQ(detector->Initialize(&config_), 0);
    if (action != 0) {
      EXPECT_EQ(detector->SetProperty("FR:2DAS:Y:A", &action, nullptr), 0);
    }
    return detector;
  }
  static int32_t Run(IOrvi2DASDetector* detector, YFrame& frame, int32_t* result = nullptr) {
    // No test expects -100, so a Detect that leaves the verdict alone is noticed. Tests that
    // expect 0 beside an error code therefore prove that the detector wrote the 0 itself.
    int32_t verdict = -100;
    const int32_t code = detector->Detect(&frame.config, &frame.image, &verdict);
    if (result != nullptr) *result = code;
    return verdict;
  }
  static float Score(IOrvi2DASDetector* detector) {
    float score = -1;
    EXPECT_EQ(detector->GetProperty("FR:2DAS:Y:C", &score, nullptr), 0);
    return score;
  }

  std::unique_ptr<face_test::FakeMfPluginLibrary> plugin_;
  face_test::TempDir data_dir_;
  std::string bundle_, data_;
  FR_2DASDetectorConfig config_{};
};

TEST_F(YDetectorTest, InitializeHandsThePluginItsRecord) {
  config_.hardwarePreference = 0x0201;  // first byte 1 (GPU), second byte 2
  YPtr detector = Initialized();
  std::lock_guard<std::recursive_mutex> lock(script().mutex);
  ASSERT_EQ(script().inits.size(), 1u);
  const HVIpCam2DASInitConfig& init = script().inits[0];
  EXPECT_EQ(init.size, 48u);
  EXPECT_EQ(init.hardwarePreference, 1);
  EXPECT_EQ(init.hardwareOption, 2);
  EXPECT_EQ(script().initTexts[0], bundle_);
  EXPECT_EQ(script().initTexts[1], data_ + "/Halvex/OrviSDK/CacheData");
  EXPECT_EQ(script().initTexts[2], "/cache");
  EXPECT_TRUE(std::filesystem::is_directory(data_ + "/Halvex/OrviSDK/CacheData"));
}

// One detector is retried through the failures, with the config repaired between steps so that
// each call has a single thing wrong: null gives -4, a short size -7, an empty path -9. The
// plug-in's own -3 is not passed on but becomes -8, and Detect then still answers as
// uninitialised.
TEST_F(YDetectorTest, InitializeFailures) {
  YPtr detector = Make();
  EXPECT_EQ(detector->Initialize(nullptr), -4);
  config_.size = 47;
  EXPECT_EQ(detector->Initialize(&config_), -7);
  config_.size = sizeof(config_);
  config_.appDataPath = "";
  EXPECT_EQ(detector->Initialize(&config_), -9);
  config_.appDataPath = data_.c_str();
  config_.appBundlePath = "";
  EXPECT_EQ(detector->Initialize(&config_), -9);
  {
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    script().initializeResult = -3;
  }
  config_.appBundlePath = bundle_.c_str();
  EXPECT_EQ(detector->Initialize(&config_), -8);
  YFrame frame;
  int32_t code = 0;
  Run(detector.get(), frame, &code);
  EXPECT_EQ(code, -8);
}

// A usable copy of the plug-in lies in the working directory as a decoy. A bundle folder without
// the library must still fail with -8, and an empty bundle path with -9, instead of finding that
// copy.
TEST_F(YDetectorTest, PluginComesFromTheBundleNotTheWorkingDirectory) {
  face_test::TempDir work;
  std::filesystem::copy_file(bundle_ + "/libHVMFDetector.so", work.path() / "libHVMFDetector.so");
  face_test::TempDir emptyBundle;
  const std::string empty = emptyBundle.path().string();
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(work.path());
  YPtr detector = Make();
  config_.appBundlePath = empty.c_str();
  const int32_t fromEmpty = detector->Initialize(&config_);
  config_.appBundlePath = "";
  const int32_t fromNothing = detector->Initialize(&config_);
  // The working directory belongs to the whole process, so both codes are kept and the directory
  // is put back before anything is checked.
  std::filesystem::current_path(before);
  EXPECT_EQ(fromEmpty, -8);
  EXPECT_EQ(fromNothing, -9);
}

// A factory that yields no instance does not fail Initialize or the action property, both of which
// Initialized expects to return 0. The first Detect reports it with -8.
TEST_F(YDetectorTest, FactoryWithoutInstance) {
  {
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    script().factoryYieldsNull = true;
  }
  YPtr detector = Initialized(1);
  YFrame frame;
  int32_t code = 0;
  Run(detector.get(), frame, &code);
  EXPECT_EQ(code, -8);
}

TEST_F(YDetectorTest, ActionMustBeChosen) {
  YPtr detector = Initialized();
  YFrame frame;
  int32_t code = 0;
  EXPECT_EQ(Run(detector.get(), frame, &code), 0);
  EXPECT_EQ(code, -3);
  // The missing action is caught before the plug-in is called.
  EXPECT_EQ(script().detects, 0);

  int32_t action = 2;
  ASSERT_EQ(detector->SetProperty("FR:2DAS:Y:A", &action, nullptr), 0);
  // Valid actions run from 1 to 4. A refused value must leave action 2 in force, which the next
  // answer proves: its 0.9 sits in the slot of action 2, and the verdict becomes 2 although the
  // plug-in itself says 0.
  for (int32_t bad : {0, 5}) {
    EXPECT_EQ(detector->SetProperty("FR:2DAS:Y:A", &bad, nullptr), -4);
  }
  Script(YAnswer(0, 0.9f, 2));
  EXPECT_EQ(Run(detector.get(), frame, &code), 2);
  EXPECT_EQ(code, 0);
  EXPECT_FLOAT_EQ(Score(detector.get()), 0.9f);

  // The pass level keeps the action; bad levels are refused.
  for (int32_t bad : {2, -1}) {
    EXPECT_EQ(detector->SetProperty("FR:2DAS:Y:livenessPassLevel", &bad, nullptr), -4);
  }
  int32_t level = 1;
  ASSERT_EQ(detector->SetProperty("FR:2DAS:Y:livenessPassLevel", &level, nullptr), 0);
  Script(YAnswer(0, 0.9f, 2));
  // At pass level 1, action 2 still passes on a single frame with pitch 0. Action 4 needs a whole
  // run of frames at that level, see PassMechanismNeedsAPitchSweep.
  EXPECT_EQ(Run(detector.get(), frame, &code), 2);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(detector->SetProperty("FR:2DAS:Y:Unknown", &level, nullptr), -4);
  uint8_t byte = 1;  // a one-byte value under an unknown key is not read as an int
  EXPECT_EQ(detector->SetProperty("FR:2DAS:Y:Other", &byte, nullptr), -4);
  EXPECT_EQ(detector->SetProperty(nullptr, &level, nullptr), -4);
  EXPECT_EQ(detector->SetProperty("FR:2DAS:Y:A", nullptr, nullptr), -4);
}

// Bit 0x10 of the occlusion mask stops the frame with -11, resets the plug-in once and forgets the
// action. The second frame has just bit 0x1, which does not stop it, so it gets as far as the
// missing action and answers -3.
TEST_F(YDetectorTest, OccludedFaceClearsTheAction) {
  YPtr detector = Initialized(1);
  YFrame frame;
  frame.face.maskOcclusion = 0x10 | 0x1;
  int32_t code = 0;
  // Setting up the detector may already have reset the plug-in, so the test compares the
  // difference.
  const int resetsBefore = script().resets;
  EXPECT_EQ(Run(detector.get(), frame, &code), 0);
  EXPECT_EQ(code, -11);
  EXPECT_EQ(script().resets, resetsBefore + 1);
  frame.face.maskOcclusion = 0x1;
  Run(detector.get(), frame, &code);
  EXPECT_EQ(code, -3);
}

// A score strictly above 0.5 lifts the verdict to 2, and a plug-in verdict of 2 stands whatever
// the score. So verdict 1 with 0.5 stays 1, with 0.51 it becomes 2, and verdict 2 with 0.1 stays
// 2.
TEST_F(YDetectorTest, ScoreRule) {
  const struct {
    int32_t pluginVerdict;
    float score;
    int32_t verdict;
  } cases[] = {{1, 0.5f, 1}, {0, 0.5f, 0}, {1, 0.51f, 2}, {2, 0.1f, 2}, {0, -1.0f, 0}};
  YPtr detector = Initialized(3);
  for (const auto& c : cases) {
    Script(YAnswer(c.pluginVerdict, c.score, 3));
    YFrame frame;
    EXPECT_EQ(Run(detector.get(), frame), c.verdict) << c.pluginVerdict << " " << c.score;
  }
}

// The queued answer would pass on both verdict and score, yet its result of -6 wins: the code
// reaches the caller unchanged and the verdict is 0.
TEST_F(YDetectorTest, PluginFailureIsPassedOn) {
  YPtr detector = Initialized(1);
  Script(YAnswer(2, 0.9f, 1, -6));
  YFrame frame;
  int32_t code = 0;
  EXPECT_EQ(Run(detector.get(), frame, &code), 0);
  EXPECT_EQ(code, -6);
}

TEST_F(YDetectorTest, FrameGoesToThePluginAsBgr) {
  YPtr detector = Initialized(1);
  for (const uint32_t format : {FR_PIXEL_FORMAT_BGRA, FR_PIXEL_FORMAT_RGB, FR_PIXEL_FORMAT_BGR}) {
    YFrame frame(3.0f, format);
    int32_t code = 0;
    Run(detector.get(), frame, &code);
    EXPECT_EQ(code, 0);
  }
  YFrame odd(0.0f, FR_PIXEL_FORMAT_BGRA);
  odd.image.pixelFormat = 7;
  int32_t code = 0;
  Run(detector.get(), odd, &code);
  EXPECT_EQ(code, -4);
  std::lock_guard<std::recursive_mutex> lock(script().mutex);
  // Four frames were sent but three arrive, because the one with the unknown pixel format is
  // refused with -4 first.
  ASSERT_EQ(script().images.size(), 3u);
  for (const FR_Image& image : script().images) {
    EXPECT_EQ(image.pixelFormat, static_cast<uint32_t>(FR_PIXEL_FORMAT_BGR));
    EXPECT_EQ(image.channels, 3u);
  }
  const HVIpCam2DASFaceInput& input = script().inputs.back();
  // A pitch of 3 belongs to the three accepted frames; the refused one had 0, so the last record
  // cannot be from it.
  EXPECT_FLOAT_EQ(input.pitch, 3.0f);
  EXPECT_FLOAT_EQ(input.roll, 2.0f);
  EXPECT_EQ(script().faces.back().validFlags, 0u);
  EXPECT_EQ(script().faces.back().right, 240);
}

TEST_F(YDetectorTest, MultiFrameScores) {
  YPtr detector = Initialized(1);
  FakeMfAnswer answer;
  answer.scores[0] = 0.1f, answer.scores[1] = 0.2f, answer.scores[2] = 0.3f,
  answer.scores[3] = 0.4f;
  Script(answer);
  YFrame frame;
  Run(detector.get(), frame);
  // The count goes in as the room offered and comes out as the number written. There are four
  // scores, so 7 comes back as 4 and scores[4] keeps its -1; offering 2 writes two and leaves
  // two[2] alone.
  int32_t count = 7;
  float scores[6] = {-1, -1, -1, -1, -1, -1};
  ASSERT_EQ(detector->GetProperty("FR:2DAS:Y:MFV", &count, scores), 0);
  EXPECT_EQ(count, 4);
  EXPECT_FLOAT_EQ(scores[3], 0.4f);
  EXPECT_EQ(scores[4], -1);
  float two[4] = {-1, -1, -1, -1};
  count = 2;
  ASSERT_EQ(detector->GetProperty("FR:2DAS:Y:MFV", &count, two), 0);
  EXPECT_EQ(count, 2);
  EXPECT_FLOAT_EQ(two[1], 0.2f);
  EXPECT_EQ(two[2], -1);
  EXPECT_EQ(detector->GetProperty("FR:2DAS:Y:MFV", &count, nullptr), -4);
  EXPECT_EQ(detector->GetProperty("FR:2DAS:Y:C", nullptr, nullptr), -4);
}

// At level 1, action 4 passes only after enough frames whose pitch starts, spreads and ends as
// required. Each case past the first breaks one of the conditions named beside it.
TEST_F(YDetectorTest, PassMechanismNeedsAPitchSweep) {
  const struct {
    float first, last;
    int frames;
    int32_t verdict;
  } cases[] = {
      {10.0f, -13.0f, 10, 2},  // a sweep of 23 ending low, the last two frames live
      {10.0f, -13.0f, 9, 0},   // nine frames never pass
      {16.0f, -13.0f, 10, 0},  // starting above 15
      {0.0f, -12.0f, 10, 0},   // a spread of exactly 12
      {10.0f, -11.0f, 10, 0},  // ending above -12
  };
  for (const auto& c : cases) {
    // A new detector for each case keeps the pitches of one run out of the next.
    YPtr detector = Initialized(4);
    int32_t level = 1;
    ASSERT_EQ(detector->SetProperty("FR:2DAS:Y:livenessPassLevel", &level, nullptr), 0);
    int32_t verdict = -1;
    for (int i = 0; i < c.frames; ++i) {
      const bool live = i >= c.frames - 2;
      // The live frames alternate between the plug-in's verdict and an action-4 score.
      Script(live ? (i % 2 == 0 ? YAnswer(2, 0.0f, 4) : YAnswer(0, 0.7f, 4)) : YAnswer(0, 0.0f, 4));
      // Dividing by 9 makes the tenth frame land exactly on the last pitch. From 10 to -13 the
      // pitch drops about 2.56 a frame.
      YFrame frame(c.first + (c.last - c.first) * i / 9.0f);
      verdict = Run(detector.get(), frame);
      // Earlier frames must answer 0, including the first of the two live ones, so a pass can come
      // no sooner than the final frame.
      if (i + 1 < c.frames) {
        EXPECT_EQ(verdict, 0) << i;
      }
    }
    EXPECT_EQ(verdict, c.verdict) << c.first << " to " << c.last << " over " << c.frames;
  }
}

TEST_F(YDetectorTest, Performance) {
  YPtr detector = Initialized(1);
  FR_PerformanceStatus performance{};
  performance.size = sizeof(performance);
  // Without a profiled frame there is nothing to report, hence -6. Profiling is switched on
  // through a one-byte flag, unlike the int-sized action.
  EXPECT_EQ(detector->GetProperty("Performance", &performance, nullptr), -6);
  uint8_t on = 1;
  ASSERT_EQ(detector->SetProperty("Profiling", &on, nullptr), 0);
  YFrame frame;
  Run(detector.get(), frame);
  EXPECT_EQ(detector->GetProperty("Performance", &performance, nullptr), 0);
  EXPECT_EQ(performance.size, sizeof(performance));
  performance.size = 48;
  EXPECT_EQ(detector->GetProperty("Performance", &performance, nullptr), -7);
}

TEST_F(YDetectorTest, DetectArguments) {
  YPtr fresh = Make();
  // The state is checked before the arguments: an uninitialised detector answers -8 even when all
  // three pointers are null.
  EXPECT_EQ(fresh->Detect(nullptr, nullptr, nullptr), -8);
  YPtr detector = Initialized(1);
  YFrame frame;
  int32_t verdict = 0;
  EXPECT_EQ(detector->Detect(nullptr, &frame.image, &verdict), -4);
  // The copies share the frame's valid face, landmark and attribute pointers, so each call fails
  // for the one field changed after copying.
  FR_2DASDetectConfig small = frame.config;
  small.size = 47;
  EXPECT_EQ(detector->Detect(&small, &frame.image, &verdict), -7);
  FR_2DASDetectConfig missing = frame.config;
  missing.faceAttribute = nullptr;
  EXPECT_EQ(detector->Detect(&missing, &frame.image, &verdict), -4);
  missing = frame.config;
  missing.faceInfo = nullptr;
  EXPECT_EQ(detector->Detect(&missing, &frame.image, &verdict), -4);
  EXPECT_EQ(detector->Detect(&frame.config, nullptr, &verdict), -4);
  FR_Image small_image = frame.image;
  small_image.size = 39;
  EXPECT_EQ(detector->Detect(&frame.config, &small_image, &verdict), -7);
  EXPECT_EQ(detector->GetProperty("FR:2DAS:Y:Unknown", &verdict, nullptr), -4);
  void* self = nullptr;
  EXPECT_FALSE(detector->QueryInterface(2, &self));
  EXPECT_TRUE(detector->QueryInterface(1, &self));
  // Interface 1 hands out another reference to the same detector, which is released here, while
  // the YPtr releases its own.
  static_cast<IOrvi2DASDetector*>(self)->Release();
}

}  // namespace

// The near-infrared detector against the fake near-infrared plug-in, scripted call by call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "2das/Orvi2DASDetectorNIR.h"
#include "face_test/build_tree_test.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/fake_nir_plugin.h"
#include "face_test/temp_dir.h"

namespace {

using face_test::FakeNirAnswer;

// One valid detection request: a 4 x 4 BGR image with rows of 4 * 3 = 12 bytes, a 4 x 4 grey
// infrared image with rows of 4, and two faces with landmarks, poses, boxes and face records. It
// starts out acceptable, so a test spoils one field and knows which one caused the refusal.
struct NirFrame {
  uint8_t colourPixels[4 * 4 * 3] = {};
  uint8_t infraredPixels[4 * 4] = {};
  FR_Image image{sizeof(FR_Image), colourPixels, 4, 4, 12, 3, FR_PIXEL_FORMAT_BGR};
  FR_InfraredImage infrared{sizeof(FR_InfraredImage), infraredPixels, 4, 4, 4, 1,
                            FR_INFRARED_FORMAT_GRAY8, 0};
  FR_FaceLandmark landmarks[2] = {};
  FR_Pose poses[2] = {{1, 2, 3}, {4, 5, 6}};
  FR_Rectangle faces[2] = {{10, 20, 110, 140}, {200, 30, 260, 90}};
  FR_FaceInfo faceInfos[2] = {{sizeof(FR_FaceInfo), 0.9f, 3, 10, 20, 110, 140, 7},
                              {sizeof(FR_FaceInfo), 0.8f, 3, 200, 30, 260, 90, 0}};
  FR_FaceLivenessResult results[2] = {{sizeof(FR_FaceLivenessResult), 0, 0},
                                      {sizeof(FR_FaceLivenessResult), 0, 0}};
  FR_LivenessDetectConfig config{};

  // Every record that crosses the interface carries its own size, so the landmarks are stamped one
  // by one. The config then points at this object's own members and is valid only as long as the
  // frame lives.
  NirFrame() {
    for (FR_FaceLandmark& landmark : landmarks) landmark.size = sizeof(FR_FaceLandmark);
    config.size = sizeof(FR_LivenessDetectConfig);
    config.faceLandmarks = landmarks;
    config.facePoses = poses;
    config.infraredImage = &infrared;
  }
  // A copy would carry config pointers that still lead to the first frame's arrays, so copying is
  // ruled out.
  NirFrame(const NirFrame&) = delete;
  NirFrame& operator=(const NirFrame&) = delete;
};

// Holds the fake plug-in, a temporary data folder and a config that starts correctly. The detector
// under test is made in each test, while the script records what reaches the plug-in and dictates
// its replies.
class NirDetectorTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    // The script is reached through this object, so it has to exist before the first call to
    // script().
    plugin_ = std::make_unique<face_test::FakeNirPluginLibrary>(face_test::FakePluginBundle() +
                                                                "/libHVNirDetector.so");
    script().Clear();
    bundle_ = face_test::FakePluginBundle();
    data_ = dataDir_.path().string();
    config_.size = sizeof(FR_LivenessDetectorConfig);
    // The config only borrows these characters. bundle_ and data_ are members for that reason, and
    // reassigning one of them would leave config_ with a stale pointer.
    config_.appBundlePath = bundle_.c_str();
    config_.appDataPath = data_.c_str();
    config_.appCachePath = "/cache";
    config_.infraredCamId = "cam_a";
    config_.preference = 0x2;
    config_.gpuId = 3;
  }
  face_test::FakeNirScript& script() { return plugin_->script(); }
  // Only builds the expected path below the data folder. That the folder really gets made is
  // checked with stat in the first test.
  std::string CacheFolder() const { return data_ + "/Halvex/OrviSDK/CacheData"; }

  std::unique_ptr<face_test::FakeNirPluginLibrary> plugin_;
  face_test::TempDir dataDir_;
  std::string bundle_, data_;
  FR_LivenessDetectorConfig config_{};
};

// Follows each config field into the record the plug-in receives, then looks at the cache folder
// left on disk.
TEST_F(NirDetectorTest, InitializeHandsTheRecordToThePlugin) {
  struct Case {
    const char* camera;
    uint8_t mask;
    uint32_t preference;
    uint32_t maskFlag;
    uint8_t gpu;
  };
  // The mask flag comes from either of two sources: the first row has mask 0 but still expects 1
  // because of its camera name, the second gets 1 from the mask field. The GPU flag follows bit
  // 0x2 of the preference: 0x2 and 0x3 give 1, 0x0 and 0x1 give 0.
  const Case cases[] = {
      {"himax_infrared", 0, 0x0, 1, 0},
      {"cam_a", 1, 0x2, 1, 1},
      {"cam_a", 0, 0x1, 0, 0},
      {"cam_a", 0, 0x3, 0, 1},
      {nullptr, 0, 0x0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera != nullptr ? c.camera : "null");
    script().Clear();
    config_.infraredCamId = c.camera;
    config_.enableMaskDetection = c.mask;
    config_.preference = c.preference;
    // Declared inside the loop so that its destructor ends the plug-in instance before the next
    // round. Otherwise the count of living instances would grow past 1.
    Orvi2DASDetectorNIR detector;
    ASSERT_EQ(detector.Initialize(&config_), 0);
    ASSERT_EQ(script().inits.size(), 1u);
    const face_test::FakeNirInit& init = script().inits[0];
    EXPECT_EQ(init.record.size, 48u);
    EXPECT_EQ(init.bundle, bundle_);
    EXPECT_EQ(init.cacheFolder, CacheFolder());
    EXPECT_EQ(init.cachePath, "/cache");
    // A null camera id is recorded as an empty string.
    EXPECT_EQ(init.cameraId, c.camera != nullptr ? c.camera : "");
    EXPECT_EQ(init.record.useGpu, c.gpu);
    EXPECT_EQ(init.record.gpuId, 3);
    EXPECT_EQ(init.record.maskDetection, c.maskFlag);
    EXPECT_EQ(script().alive, 1);
  }
  EXPECT_EQ(script().alive, 0) << "the instance goes with its detector";
  struct stat info {};
  ASSERT_EQ(stat(CacheFolder().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & S_IWOTH, 0u) << "shared, never writable by every user";
}

// Each row breaks one thing in an otherwise good start. The code tells the stage: -4 no config, -7
// short record, -9 missing path, -8 plug-in not usable, -1 cache folder not made.
TEST_F(NirDetectorTest, InitializeFailures) {
  const face_test::TempDir emptyBundle;
  const std::string empty = emptyBundle.path().string();
  const std::string noFactory = face_test::FakePluginBundle("nir_no_factory");
  struct Case {
    const char* name;
    const char* bundle;
    const char* data;
    uint32_t size;
    bool yieldsNull;
    int32_t pluginInit;
    int32_t expected;
  };
  // 95 is one byte below the 96 that the other rows use to get past the size check. The last row
  // relies on /proc, where no ordinary folder can be created.
  const Case cases[] = {
      {"short record", bundle_.c_str(), data_.c_str(), 95, false, 0, -7},
      {"null bundle", nullptr, data_.c_str(), 96, false, 0, -9},
      {"empty bundle", "", data_.c_str(), 96, false, 0, -9},
      {"null data", bundle_.c_str(), nullptr, 96, false, 0, -9},
      {"empty data", bundle_.c_str(), "", 96, false, 0, -9},
      {"no library", empty.c_str(), data_.c_str(), 96, false, 0, -8},
      {"no factory", noFactory.c_str(), data_.c_str(), 96, false, 0, -8},
      {"no instance", bundle_.c_str(), data_.c_str(), 96, true, 0, -8},
      {"refused", bundle_.c_str(), data_.c_str(), 96, false, -3, -8},
      {"cache folder not makeable", bundle_.c_str(), "/proc/nir_test", 96, false, 0, -1},
  };
  Orvi2DASDetectorNIR detector;
  EXPECT_EQ(detector.Initialize(nullptr), -4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A working start first, so that each failure is seen to leave nothing behind.
    script().Clear();
    ASSERT_EQ(detector.Initialize(&config_), 0);
    // The changes go to a copy, as config_ must stay good for the working start of the next round.
    FR_LivenessDetectorConfig config = config_;
    config.size = c.size;
    config.appBundlePath = c.bundle;
    config.appDataPath = c.data;
    // Set only after the working start, which needs a plug-in that cooperates.
    script().factoryYieldsNull = c.yieldsNull;
    script().initializeResult = c.pluginInit;
    EXPECT_EQ(detector.Initialize(&config), c.expected);
    if (c.expected == -9) {
      // The one recorded call is that of the working start; the refused start added none.
      EXPECT_EQ(script().inits.size(), 1u) << "no library was opened";
    }
    // A short record is refused before the running instance is touched, so that one lives on.
    // Every other failure in the table has already ended it.
    EXPECT_EQ(script().alive, c.expected == -7 ? 1 : 0);
    NirFrame frame;
    // After -7 the earlier instance could still answer, so the "not initialised" result is
    // expected only for the other rows.
    if (c.expected != -7) {
      EXPECT_EQ(detector.Detect(&frame.config, &frame.image, frame.faces, 2, frame.results), -8);
    }
  }
}

// Faults are repaired one at a time, which shows the order of the checks. The detector is not
// initialised during the first half, so each -4 or -7 seen there must be decided before the -8 for
// a missing instance.
TEST_F(NirDetectorTest, DetectChecksInOrder) {
  Orvi2DASDetectorNIR detector;
  NirFrame frame;
  // Captures by reference, so each call sees the frame as the lines just before it left it.
  auto detect = [&]() {
    return detector.Detect(&frame.config, &frame.image, frame.faces, 2, frame.results);
  };
  EXPECT_EQ(detector.Detect(nullptr, nullptr, nullptr, 0, nullptr), -4);
  frame.config.size = 55;
  EXPECT_EQ(detect(), -7);
  frame.config.size = sizeof(FR_LivenessDetectConfig);
  frame.config.infraredImage = nullptr;
  EXPECT_EQ(detect(), -4);
  frame.config.infraredImage = &frame.infrared;
  frame.infrared.size = 47;
  EXPECT_EQ(detect(), -7);
  frame.infrared.size = sizeof(FR_InfraredImage);
  frame.infrared.data = nullptr;
  EXPECT_EQ(detect(), -4);
  frame.infrared.data = frame.infraredPixels;
  // Not initialised comes before the format.
  frame.infrared.infraredFormat = 1;
  // The format is wrong and the detector not started: -8 rather than -11 shows which check runs
  // first.
  EXPECT_EQ(detect(), -8);
  frame.infrared.infraredFormat = FR_INFRARED_FORMAT_GRAY8;
  EXPECT_EQ(detect(), -8);

  ASSERT_EQ(detector.Initialize(&config_), 0);
  // 2 is left out, being the value that CheckImageFormat accepts in the last test. Both entry
  // points must refuse the others alike.
  for (uint32_t format : {0u, 1u, 3u, 4u}) {
    frame.infrared.infraredFormat = format;
    EXPECT_EQ(detect(), -11) << format;
    EXPECT_EQ(detector.DetectEx(&frame.config, &frame.image, frame.faces, frame.faceInfos, 2,
                                frame.results),
              -11);
  }
  EXPECT_TRUE(script().detects.empty()) << "the plug-in never saw a refused frame";
  frame.infrared.infraredFormat = FR_INFRARED_FORMAT_GRAY8;
  // Results for the faces announced, and the faces themselves for DetectEx.
  EXPECT_EQ(detector.Detect(&frame.config, &frame.image, frame.faces, 2, nullptr), -4);
  EXPECT_EQ(detector.DetectEx(&frame.config, &frame.image, nullptr, frame.faceInfos, 2,
                              frame.results),
            -4);
  EXPECT_TRUE(script().detects.empty());
  // The same frame passes once nothing is wrong with it, and this is the first call that the
  // plug-in sees.
  EXPECT_EQ(detect(), 0);
  EXPECT_EQ(script().detects.size(), 1u);
}

// Compares addresses, not contents: the image, landmarks, poses and results must be the caller's
// own, handed on without a copy.
TEST_F(NirDetectorTest, DetectHandsTheFacesToThePlugin) {
  Orvi2DASDetectorNIR detector;
  ASSERT_EQ(detector.Initialize(&config_), 0);
  NirFrame frame;
  // Queued before the call that is to use it: return value, then the status and confidence that
  // the fake writes for each face.
  script().answers.push_back({0, FR_LIVENESS_STATUS_SPOOF, 0.25f});
  ASSERT_EQ(detector.Detect(&frame.config, &frame.image, frame.faces, 2, frame.results), 0);
  ASSERT_EQ(script().detects.size(), 1u);
  const face_test::FakeNirDetect& call = script().detects[0];
  EXPECT_EQ(call.image, &frame.image);
  EXPECT_EQ(call.infrared.data, frame.infraredPixels);
  EXPECT_EQ(call.results, frame.results);
  EXPECT_EQ(call.input.size, 64u);
  // The record holds the count, landmarks and poses twice, and both places have to be filled
  // alike.
  EXPECT_EQ(call.input.faceCount, 2u);
  EXPECT_EQ(call.input.faceCountAgain, 2u);
  EXPECT_EQ(call.input.reserved, 0u);
  EXPECT_EQ(call.input.faceLandmarks, frame.landmarks);
  EXPECT_EQ(call.input.faceLandmarksAgain, frame.landmarks);
  EXPECT_EQ(call.input.facePoses, frame.poses);
  EXPECT_EQ(call.input.facePosesAgain, frame.poses);
  // Detect takes no face records, so the plug-in must see none; DetectEx differs here.
  EXPECT_FALSE(call.hasFirstFace);
  EXPECT_EQ(call.input.faceInfos, nullptr);
  for (const FR_FaceLivenessResult& result : frame.results) {
    EXPECT_EQ(result.status, FR_LIVENESS_STATUS_SPOOF);
    EXPECT_FLOAT_EQ(result.confidence, 0.25f);
  }

  // The plug-in's answer: negative ones come back, others are success.
  struct Case {
    int32_t answer, expected;
  };
  // A positive answer such as 3 is folded into 0, while -5 reaches the caller unchanged.
  for (const Case& c : {Case{-5, -5}, Case{-1, -1}, Case{3, 0}, Case{0, 0}}) {
    script().answers.push_back({c.answer, FR_LIVENESS_STATUS_REAL, 0.9f});
    EXPECT_EQ(detector.Detect(&frame.config, &frame.image, frame.faces, 2, frame.results),
              c.expected)
        << c.answer;
  }
}

// The first face record is built from the box and not copied from faceInfos[0]. Both have the
// corners 10, 20, 110, 140, but the caller's record has confidence 0.9, flags 3 and mask value 7,
// where the plug-in must see zeros.
TEST_F(NirDetectorTest, DetectExSendsTheFirstBoxAsAFaceRecord) {
  Orvi2DASDetectorNIR detector;
  ASSERT_EQ(detector.Initialize(&config_), 0);
  NirFrame frame;
  ASSERT_EQ(detector.DetectEx(&frame.config, &frame.image, frame.faces, frame.faceInfos, 2,
                              frame.results),
            0);
  ASSERT_EQ(script().detects.size(), 1u);
  const face_test::FakeNirDetect& call = script().detects[0];
  EXPECT_EQ(call.input.faceCount, 2u);
  EXPECT_EQ(call.input.faceCountAgain, 2u);
  // The caller's own records still travel beside the built one, by pointer.
  EXPECT_EQ(call.input.faceInfos, frame.faceInfos);
  ASSERT_TRUE(call.hasFirstFace);
  EXPECT_EQ(call.firstFace.size, sizeof(FR_FaceInfo));
  EXPECT_EQ(call.firstFace.confidence, 0.0f);
  EXPECT_EQ(call.firstFace.validFlags, 0u);
  EXPECT_EQ(call.firstFace.left, 10);
  EXPECT_EQ(call.firstFace.top, 20);
  EXPECT_EQ(call.firstFace.right, 110);
  EXPECT_EQ(call.firstFace.bottom, 140);
  EXPECT_EQ(call.firstFace.maskOcclusion, 0u);

  // No face: no face record.
  ASSERT_EQ(detector.DetectEx(&frame.config, &frame.image, nullptr, nullptr, 0, nullptr), 0);
  // With a count of 0, null faces and null results are accepted, although they are refused for two
  // faces. The plug-in is called all the same.
  ASSERT_EQ(script().detects.size(), 2u);
  EXPECT_FALSE(script().detects[1].hasFirstFace);
  EXPECT_EQ(script().detects[1].input.faceCount, 0u);
}

// The property, reset and format calls come before Initialize on purpose: they must work without
// an instance.
TEST_F(NirDetectorTest, PropertiesResetAndFinalize) {
  Orvi2DASDetectorNIR detector;
  int32_t value = 5;
  EXPECT_EQ(detector.SetProperty("anything", &value, nullptr), 0);
  EXPECT_EQ(detector.SetProperty(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(detector.GetProperty("Performance", nullptr, nullptr), 0);
  // Neither property call writes through the pointers it was given.
  EXPECT_EQ(value, 5);
  EXPECT_EQ(detector.Reset(), 0);
  EXPECT_EQ(detector.CheckImageFormat(2), 0);
  EXPECT_EQ(detector.CheckImageFormat(1), -11);
  EXPECT_EQ(detector.CheckImageFormat(3), -11);

  ASSERT_EQ(detector.Initialize(&config_), 0);
  EXPECT_EQ(script().alive, 1);
  // Ends the instance at once, while the detector object lives on and can be started again.
  EXPECT_EQ(detector.Finalize(), 0);
  EXPECT_EQ(script().alive, 0);
  NirFrame frame;
  EXPECT_EQ(detector.Detect(&frame.config, &frame.image, frame.faces, 2, frame.results), -8);
  // A second start after a stop works as the first.
  ASSERT_EQ(detector.Initialize(&config_), 0);
  EXPECT_EQ(detector.Detect(&frame.config, &frame.image, frame.faces, 2, frame.results), 0);
  // Started again without Finalize in between: the old instance has to go, or two would be alive.
  ASSERT_EQ(detector.Initialize(&config_), 0);
  EXPECT_EQ(script().alive, 1) << "a new start replaces the instance";
}

}  // namespace

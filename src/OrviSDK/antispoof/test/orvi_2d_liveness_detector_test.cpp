// The 2D liveness detector against the fake N plug-in: face checks on a 640 x 480 frame, the
// thresholds of each detect level, the property keys and the set-up record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "LogMessage.h"
#include "Orvi2DLivenessDetector.h"
#include "face_test/build_tree_test.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/temp_dir.h"
#include "recording_sink.h"

namespace {

using face_test::FakePluginCall;

// Gives back the reference from CreateInstance; the detector is reference counted and must not be
// deleted directly.
struct Liveness2DRelease {
  void operator()(IOrvi2DLivenessDetector* detector) const { detector->Release(); }
};
using Liveness2DPtr = std::unique_ptr<IOrvi2DLivenessDetector, Liveness2DRelease>;

// Faces of a 640 x 480 BGR frame; the first one passes every check.
struct Liveness2DFrame {
  // Owns the bytes that image.data points to, while config points into the vectors below. A copied
  // frame would therefore still refer to the original's memory until its image and config are set
  // again.
  cv::Mat pixels;
  FR_Image image{};
  std::vector<FR_FaceInfo> infos;
  std::vector<FR_FaceLandmark> landmarks;
  std::vector<FR_Pose> poses;
  std::vector<FR_Face2DLivenessResult> results;
  FR_2DLivenessDetectConfig config{};

  explicit Liveness2DFrame(size_t count = 1, uint32_t format = FR_PIXEL_FORMAT_BGR) {
    // The two formats with an alpha channel take 4 bytes per pixel and the others 3. The channel
    // count also sets the Mat type and the stride.
    const int channels = format == FR_PIXEL_FORMAT_BGRA || format == FR_PIXEL_FORMAT_RGBA ? 4 : 3;
    pixels = cv::Mat(480, 640, CV_8UC(channels));
    // Random pixels make swapped channels or shifted rows visible when FramesReachThePlugInAsBgr
    // compares the bytes.
    cv::randu(pixels, 0, 255);
    image = {sizeof(FR_Image), pixels.data, 640, 480, static_cast<uint32_t>(pixels.step[0]),
             static_cast<uint32_t>(channels), format};
    for (size_t i = 0; i < count; ++i) {
      // The box is 200 by 200 and more than 20 pixels away from each edge, so it passes the face
      // checks. The flag value 0x2 and the last field, 5, are there to be looked for in the
      // plug-in's copy.
      infos.push_back({sizeof(FR_FaceInfo), 0.8f, 0x2, 200, 100, 400, 300, 5});
      FR_FaceLandmark landmark{};
      landmark.size = sizeof(FR_FaceLandmark);
      landmark.pointCount = 5;
      // The points run from x = 250 to 290 in steps of 10. The face check test reads the last one
      // back from the plug-in.
      for (int k = 0; k < 5; ++k) landmark.points[k] = {static_cast<int16_t>(250 + 10 * k), 180};
      landmarks.push_back(landmark);
      poses.push_back({0, 0, 0});
      // Status 99 and confidence -1 are values that the tests do not expect from the detector, so
      // finding them afterwards proves that a result was left alone.
      results.push_back({sizeof(FR_Face2DLivenessResult), 99, -1.0f});
    }
    // Comes after the loop because push_back may move the vectors and leave earlier pointers
    // dangling.
    Bind();
  }
  // Has to be called again after a vector changes its size. Edits of existing elements are seen
  // through the old pointers. It rewrites the whole config and so also undoes a spoiled field.
  void Bind() {
    config = {sizeof(FR_2DLivenessDetectConfig), infos.data(), landmarks.data(), poses.data(),
              static_cast<uint32_t>(infos.size())};
  }
  // Changes the corners in place and leaves the size, the confidence and the flags of the record
  // as they are.
  void Box(size_t i, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    infos[i].left = left, infos[i].top = top, infos[i].right = right, infos[i].bottom = bottom;
  }
};

// Loads the fake N plug-in, prepares a config that sets up without error and captures the log. A
// test scripts the plug-in's answers before the call and reads its recorded calls afterwards.
class Orvi2DLivenessDetectorTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    plugin_ = std::make_unique<face_test::FakePluginLibrary>(face_test::FakePluginBundle() +
                                                             "/libHVNDetector.so");
    // Drops calls and scripted failures that an earlier test in the same process may have left
    // behind.
    script().Clear();
    bundle_ = face_test::FakePluginBundle();
    data_ = data_dir_.path().string();
    config_.size = sizeof(FR_2DLivenessDetectorConfig);
    // The config keeps raw pointers into bundle_ and data_, so the two strings are filled first
    // and must stay unchanged afterwards.
    config_.appBundlePath = bundle_.c_str();
    config_.appDataPath = data_.c_str();
    config_.appCachePath = "/cache";
    Logger::LogMessage::SetLogSink(&sink_);
  }
  // Runs before the fixture's members are destroyed, so the logger does not keep a pointer to a
  // dead sink.
  void TearDownWithBuildTree() override { Logger::LogMessage::SetLogSink(nullptr); }

  face_test::FakePluginScript& script() { return plugin_->script(); }

  static Liveness2DPtr Create() {
    IOrvi2DLivenessDetector* made = nullptr;
    EXPECT_TRUE(Orvi2DLivenessDetector::CreateInstance(&made));
    return Liveness2DPtr(made);
  }
  // The level is written to the shared config_ and stays there, so a later Initialize(&config_) in
  // the same test uses it too.
  Liveness2DPtr Initialized(int32_t level = 0) {
    Liveness2DPtr detector = Create();
    config_.detectLevel = level;
    EXPECT_EQ(0, detector->Initialize(&config_));
    return detector;
  }
  // Scripts an answer of the plug-in and must be called before the Detect that is meant to receive
  // it. A negative result makes the plug-in fail.
  void Score(float score, int32_t result = 0) {
    // The script is shared with the plug-in, so it is changed under its mutex.
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    script().answers[""].push_back({result, 1, score});
  }
  // Lists the properties sent to the plug-in in the order of the calls, so a comparison also
  // checks that order. Values are shown as integers; a float therefore appears as its bit pattern.
  std::vector<std::string> SetKeys() {
    std::vector<std::string> keys;
    for (const auto& call : script().CallsOf(FakePluginCall::kSetProperty)) {
      keys.push_back(call.key + "=" + std::to_string(call.intValue));
    }
    return keys;
  }
  // Counts over the whole test so far, matching the severity exactly and the text as a part of the
  // line.
  size_t Logged(const std::string& text, hv_utility::LoggingSeverity severity) {
    size_t found = 0;
    for (const auto& record : sink_.Records()) {
      found += record.second == severity && record.first.find(text) != std::string::npos;
    }
    return found;
  }
  // Asks for the threshold and passes the optional level through the third argument; a null level
  // means that none is given. The result stays -1 if the detector writes nothing, which is how a
  // refusal is told from an answer.
  float Threshold(IOrvi2DLivenessDetector* detector, const int32_t* level, int32_t* code) {
    float value = -1.0f;
    *code = detector->GetProperty("FR:2DLivenessDetector:SecurityLevelThreshold", &value,
                                  const_cast<int32_t*>(level));
    return value;
  }

  std::unique_ptr<face_test::FakePluginLibrary> plugin_;
  face_test::TempDir data_dir_;
  std::string bundle_, data_;
  FR_2DLivenessDetectorConfig config_{};
  orvi_test::RecordingSink sink_;
};

// Goes through the refusals in two groups: those that must happen before the plug-in is created,
// and those that come from loading or initializing it.
TEST_F(Orvi2DLivenessDetectorTest, SetUpRefusesBadRecordsBeforeLoadingThePlugIn) {
  Liveness2DPtr detector = Create();
  Liveness2DFrame frame;
  // Without a successful set-up Detect answers -8, although the frame itself is valid.
  EXPECT_EQ(-8, detector->Detect(&frame.image, &frame.config, frame.results.data()));

  void* view = nullptr;
  // Both ids are answered, and each query adds a reference that must be given back. The remaining
  // count of 1 belongs to the smart pointer.
  for (uint32_t id : {0u, 1u}) {
    ASSERT_TRUE(detector->QueryInterface(id, &view));
    EXPECT_EQ(1u, detector->Release());
  }
  EXPECT_FALSE(detector->QueryInterface(2, &view));
  EXPECT_FALSE(detector->QueryInterface(1, nullptr));
  EXPECT_FALSE(Orvi2DLivenessDetector::CreateInstance(nullptr));

  EXPECT_EQ(-4, detector->Initialize(nullptr));
  FR_2DLivenessDetectorConfig config = config_;
  config.size = 55;
  EXPECT_EQ(-7, detector->Initialize(&config));
  // The cast gives both elements the same type, which the list needs for deduction. The data path
  // and the bundle path are spoiled one at a time.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    config = config_;
    config.appDataPath = empty;
    EXPECT_EQ(-9, detector->Initialize(&config));
    config = config_;
    config.appBundlePath = empty;
    EXPECT_EQ(-9, detector->Initialize(&config));
  }
  // Levels run from -3 to 3, so 4 and -4 are the first values outside on either side.
  for (int32_t level : {4, -4, 100}) {
    config = config_;
    config.detectLevel = level;
    config.environment = 1;
    EXPECT_EQ(-3, detector->Initialize(&config));
    // The searched text has the level directly after the colon and space, so the line for 4 is not
    // confused with the one for -4.
    EXPECT_EQ(1u, Logged("Failed to find appropriate config for detect level: " +
                             std::to_string(level) + " environment: 1",
                         hv_utility::LS_ERROR));
  }
  // None of the refusals above got as far as creating an instance.
  EXPECT_TRUE(script().CallsOf(FakePluginCall::kCreate).empty());
  EXPECT_EQ(-8, detector->Detect(&frame.image, &frame.config, frame.results.data()));

  // A folder without the library, a factory that makes nothing, a plug-in that refuses.
  face_test::TempDir empty_bundle;
  // A named string keeps the path alive for as long as the config points to it.
  const std::string empty = empty_bundle.path().string();
  config = config_;
  config.appBundlePath = empty.c_str();
  // All three ways of not getting a working plug-in end in the same -8.
  EXPECT_EQ(-8, detector->Initialize(&config));
  script().factoryYieldsNull = true;
  EXPECT_EQ(-8, detector->Initialize(&config_));
  // Switched back so that the next case fails through the plug-in's own refusal and not through
  // the factory.
  script().factoryYieldsNull = false;
  script().initializeResult = -1;
  EXPECT_EQ(-8, detector->Initialize(&config_));
  EXPECT_EQ(-8, detector->Detect(&frame.image, &frame.config, frame.results.data()));
  // The instance that was created and then refused to initialize has been destroyed again.
  EXPECT_EQ(0, script().instancesAlive);
  // The two Detect calls on the detector that is not set up left the caller's result untouched.
  EXPECT_EQ(99u, frame.results[0].status);
}

// Checks what the plug-in receives at set-up: the record itself, the folders and the properties
// sent after it.
TEST_F(Orvi2DLivenessDetectorTest, SetUpRecordFollowsDetectLevelAndPreference) {
  struct Case {
    int32_t level;
    int32_t modelConfiguration;
    int32_t securityLevel;
  };
  // Negative levels use model configuration -3 and the others -2. The security level depends on
  // the distance from 0: levels -1 to 1 give 2, levels -2 and 2 give 4, and levels -3 and 3 give
  // 0.
  const Case cases[] = {{-3, -3, 0}, {-2, -3, 4}, {-1, -3, 2}, {0, -2, 2},
                        {1, -2, 2},  {2, -2, 4},  {3, -2, 0}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.level);
    // Clears the calls of the previous row, so exactly one initialize call is expected below.
    script().Clear();
    Liveness2DPtr detector = Initialized(one.level);
    const auto inits = script().CallsOf(FakePluginCall::kInitialize);
    ASSERT_EQ(1u, inits.size());
    // A literal size makes the test fail if the record passed to the plug-in changes its layout.
    EXPECT_EQ(48u, inits[0].init.size);
    EXPECT_EQ(one.modelConfiguration, inits[0].init.modelConfiguration);
    EXPECT_EQ(bundle_, inits[0].bundle);
    // The cache folder is derived from appDataPath, while appCachePath is handed on as it is.
    EXPECT_EQ(data_ + "/Halvex/OrviSDK/CacheData", inits[0].cacheFolder);
    EXPECT_EQ("/cache", inits[0].appCache);
    EXPECT_TRUE(inits[0].roleIsNull);
    EXPECT_EQ(0, inits[0].init.hardwarePreference);
    // The list holds one entry, so the flip-average key is not sent unless the enhanced mode is
    // asked for.
    EXPECT_EQ(std::vector<std::string>{"FR:2DAS:securityLevel=" +
                                       std::to_string(one.securityLevel)},
              SetKeys());
  }
  // The fixture made just the temporary directory, so the set-up must have created the folders
  // below it.
  EXPECT_TRUE(std::filesystem::is_directory(data_ + "/Halvex/OrviSDK/CacheData"));

  // The GPU with its index, and the enhanced (flip-average) mode.
  script().Clear();
  // The two preferences are separate bits and can be combined. The GPU bit changes the hardware
  // fields of the record, the enhanced bit adds a property.
  config_.preference = FR_2D_LIVENESS_PREFERENCE_GPU | FR_2D_LIVENESS_PREFERENCE_ENHANCED;
  config_.gpuId = 3;
  Liveness2DPtr detector = Initialized(0);
  const auto inits = script().CallsOf(FakePluginCall::kInitialize);
  ASSERT_EQ(1u, inits.size());
  EXPECT_EQ(1, inits[0].init.hardwarePreference);
  EXPECT_EQ(3, inits[0].init.hardwareOption);
  // The security level is sent first and the flip-average mode after it.
  EXPECT_EQ((std::vector<std::string>{"FR:2DAS:securityLevel=2", "FR:2DAS:setFlipAvgMode=1"}),
            SetKeys());

  // A second set-up replaces the plug-in; Finalize drops it.
  EXPECT_EQ(0, detector->Initialize(&config_));
  // The detectors of the loop are gone by now, so a count of 1 means that the first instance was
  // released when the second one was made.
  EXPECT_EQ(1, script().instancesAlive);
  EXPECT_EQ(0, detector->Finalize());
  EXPECT_EQ(0, script().instancesAlive);
}

// Tests the check on its own at each limit and then through Detect, where a failed face must be
// reported but not judged.
TEST_F(Orvi2DLivenessDetectorTest, FaceChecksOnA640x480Frame) {
  struct Case {
    const char* what;
    FR_FaceInfo box;
    FR_Pose pose;
    // The expected code: 0 passes, 3 is the pose, 4 a box that is too small, 5 one that is too
    // large and 7 one too close to an edge.
    uint32_t status;
  };
  // Builds a full record from the corners alone; the other fields stay the same in each case.
  auto box = [](int16_t l, int16_t t, int16_t r, int16_t b) {
    return FR_FaceInfo{sizeof(FR_FaceInfo), 0.8f, 0x2, l, t, r, b, 0};
  };
  // Widths from 32 to 384 pass, both ends included. Angles pass up to 20 in either direction, also
  // in all three at once. Edges need more than 20 pixels: right at 620 = 640 - 20 and bottom at
  // 460 = 480 - 20 are refused, bottom at 459 passes. The inside-out box has a width of 200 - 400
  // = -200 and counts as too small.
  const Case cases[] = {
      {"20 wide, below the limit of 32", box(300, 200, 320, 220), {0, 0, 0}, 4},
      {"31 wide", box(300, 200, 331, 231), {0, 0, 0}, 4},
      {"32 wide passes", box(300, 200, 332, 232), {0, 0, 0}, 0},
      {"384 wide passes", box(128, 48, 512, 432), {0, 0, 0}, 0},
      {"385 wide, above the limit of 384", box(127, 48, 512, 432), {0, 0, 0}, 5},
      {"400 wide", box(100, 40, 500, 440), {0, 0, 0}, 5},
      {"pitch 25", box(200, 100, 400, 300), {0, 25, 0}, 3},
      {"roll -21", box(200, 100, 400, 300), {0, 0, -21}, 3},
      {"yaw 20.5", box(200, 100, 400, 300), {20.5f, 0, 0}, 3},
      {"yaw 20 passes", box(200, 100, 400, 300), {20, -20, 20}, 0},
      {"left at 20", box(20, 100, 220, 300), {0, 0, 0}, 7},
      {"left at 21 passes", box(21, 100, 221, 300), {0, 0, 0}, 0},
      {"right at 620", box(420, 100, 620, 300), {0, 0, 0}, 7},
      {"top at 20", box(200, 20, 400, 220), {0, 0, 0}, 7},
      {"bottom at 460", box(200, 260, 400, 460), {0, 0, 0}, 7},
      {"bottom at 459 passes", box(200, 259, 400, 459), {0, 0, 0}, 0},
      {"inside out", box(400, 300, 200, 100), {0, 0, 0}, 4},
  };
  for (const Case& one : cases) {
    // The check is static and needs no plug-in, just the frame size, the box and the pose.
    EXPECT_EQ(one.status, Orvi2DLivenessDetector::CheckFace(640, 480, one.box, one.pose))
        << one.what;
  }

  // Through Detect: a failed face carries its code with confidence 0 and is not judged.
  Liveness2DPtr detector = Initialized(0);
  // Face 0 is good, face 1 is 20 pixels wide and face 2 has a pitch of 25, so one scripted score
  // is enough.
  Liveness2DFrame frame(3);
  frame.Box(1, 300, 200, 320, 220);
  frame.poses[2] = {0, 25, 0};
  frame.Bind();
  Score(0.97f);
  ASSERT_EQ(0, detector->Detect(&frame.image, &frame.config, frame.results.data()));
  // The score of 0.97 is above the 0.95 of detect level 0, so the face is live with status 1.
  EXPECT_EQ(1u, frame.results[0].status);
  EXPECT_FLOAT_EQ(0.97f, frame.results[0].confidence);
  EXPECT_EQ(4u, frame.results[1].status);
  EXPECT_EQ(0.0f, frame.results[1].confidence);
  EXPECT_EQ(3u, frame.results[2].status);
  EXPECT_EQ(0.0f, frame.results[2].confidence);
  // The pose line is logged for each face, including the two that fail.
  EXPECT_EQ(3u, Logged("Check do antispoofing with pose", hv_utility::LS_VERBOSE));

  const auto detects = script().CallsOf(FakePluginCall::kDetect);
  ASSERT_EQ(1u, detects.size());
  // The failed faces are still passed on, marked as not to be judged, so that the plug-in's list
  // keeps the caller's order and count.
  ASSERT_EQ(3u, detects[0].count);
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0}),
            (std::vector<uint8_t>{detects[0].inputs[0].judge, detects[0].inputs[1].judge,
                                  detects[0].inputs[2].judge}));
  // The judged face's records are copies: sizes set, valid flags cleared.
  const FR_FaceInfo& sent = detects[0].faces[0];
  // The caller's record carries the flags 0x2, so 0 here shows that a changed copy was sent, while
  // the corners, the confidence and the last field are carried over.
  EXPECT_EQ(24u, sent.size);
  EXPECT_EQ(0u, sent.validFlags);
  EXPECT_EQ(200, sent.left);
  EXPECT_EQ(300, sent.bottom);
  EXPECT_EQ(5u, sent.maskOcclusion);
  EXPECT_FLOAT_EQ(0.8f, sent.confidence);
  EXPECT_EQ(408u, detects[0].landmarks[0].size);
  EXPECT_EQ(5u, detects[0].landmarks[0].pointCount);
  // The fifth point, at 250 + 4 * 10.
  EXPECT_EQ(290, detects[0].landmarks[0].points[4].x);
}

TEST_F(Orvi2DLivenessDetectorTest, ThresholdsByDetectLevelAndCustom) {
  struct Case {
    int32_t level;
    float threshold;
  };
  // The thresholds mirror around level 0: 0.95 up to a distance of 1, 0.99 at 2 and 0.9 at 3.
  const Case cases[] = {{-3, 0.9f},  {-2, 0.99f}, {-1, 0.95f}, {0, 0.95f},
                        {1, 0.95f},  {2, 0.99f},  {3, 0.9f}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.level);
    Liveness2DPtr detector = Initialized(one.level);
    Liveness2DFrame frame;
    // Scripts a score equal to the limit, which must still pass because the comparison includes
    // it.
    Score(one.threshold);
    ASSERT_EQ(0, detector->Detect(&frame.image, &frame.config, frame.results.data()));
    EXPECT_EQ(1u, frame.results[0].status) << "a score at the threshold is live";
    // Just below the limit, for example 0.949 against 0.95, the face gets status 2. Its confidence
    // is still reported as scored.
    Score(one.threshold - 0.001f);
    ASSERT_EQ(0, detector->Detect(&frame.image, &frame.config, frame.results.data()));
    EXPECT_EQ(2u, frame.results[0].status);
    EXPECT_FLOAT_EQ(one.threshold - 0.001f, frame.results[0].confidence);
  }

  // Level 2 has the strictest threshold, 0.99, so a score of 0.5 can pass below only if the custom
  // value has replaced it.
  Liveness2DPtr detector = Initialized(2);
  // A custom threshold must lie strictly between 0 and 1; both ends are refused too.
  for (float refused : {0.0f, 1.0f, -0.5f, 1.5f}) {
    EXPECT_EQ(-4, detector->SetProperty("Face2DLivenessDetector::SetThreshold", &refused, nullptr));
  }
  float custom = 0.5f;
  ASSERT_EQ(0, detector->SetProperty("Face2DLivenessDetector::SetThreshold", &custom, nullptr));
  Liveness2DFrame frame;
  Score(0.5f);
  ASSERT_EQ(0, detector->Detect(&frame.image, &frame.config, frame.results.data()));
  EXPECT_EQ(1u, frame.results[0].status);
  // Slightly below the custom limit, which shows that the threshold moved and was not switched
  // off.
  Score(0.49f);
  ASSERT_EQ(0, detector->Detect(&frame.image, &frame.config, frame.results.data()));
  EXPECT_EQ(2u, frame.results[0].status);
}

// Covers the three sources of an answer: a fixed value by detect level, a fixed value by the level
// passed in, and a question to the plug-in.
TEST_F(Orvi2DLivenessDetectorTest, SecurityLevelThresholdKey) {
  int32_t code = 0;
  {
    // This detector was not set up, so the key answers -8.
    Liveness2DPtr detector = Create();
    Threshold(detector.get(), nullptr, &code);
    EXPECT_EQ(-8, code);
  }
  // Without a level: the answers of the detect levels, 0.99 for -1 to 1 although Detect uses
  // 0.95 there.
  for (int32_t level : {-1, 0, 1}) {
    Liveness2DPtr detector = Initialized(level);
    EXPECT_FLOAT_EQ(0.99f, Threshold(detector.get(), nullptr, &code));
    EXPECT_EQ(0, code);
  }
  for (int32_t level : {-3, 3}) {
    // The outer levels report 0.95 here, whereas Detect judges with 0.9 at these levels.
    Liveness2DPtr detector = Initialized(level);
    EXPECT_FLOAT_EQ(0.95f, Threshold(detector.get(), nullptr, &code));
  }
  Liveness2DPtr detector = Initialized(2);
  // Clears the recorded calls of the set-up but keeps the scripted settings. At detect level 2 the
  // value is then asked of the plug-in.
  script().calls.clear();
  Threshold(detector.get(), nullptr, &code);
  EXPECT_EQ(0, code);
  ASSERT_EQ(1u, script().CallsOf(FakePluginCall::kGetProperty).size());
  EXPECT_EQ("FR:2DAS:securityThreshold", script().CallsOf(FakePluginCall::kGetProperty)[0].key);

  // With a level.
  struct Case {
    // A scale of its own, not the detect level: here 1 gives 0.9, whereas detect level 1 judges
    // with 0.95.
    int32_t level;
    int32_t code;
    float value;  // -1: asked of the plug-in
  };
  // Levels 0 to 2 have fixed answers, 3, 5 and 6 are passed to the plug-in, and 4 is refused
  // although it lies between accepted values, as are -1 and 7.
  const Case cases[] = {{0, 0, 0.95f}, {1, 0, 0.9f}, {2, 0, 0.99f}, {3, 0, -1},
                        {5, 0, -1},    {6, 0, -1},   {4, -4, -1},   {-1, -4, -1}, {7, -4, -1}};
  for (const Case& one : cases) {
    SCOPED_TRACE(one.level);
    script().calls.clear();
    const float value = Threshold(detector.get(), &one.level, &code);
    EXPECT_EQ(one.code, code);
    const size_t asked = script().CallsOf(FakePluginCall::kGetProperty).size();
    // A refusal must neither write the value nor reach the plug-in, a fixed answer must not reach
    // it either, and the remaining levels must ask it exactly once.
    if (one.code < 0) {
      EXPECT_FLOAT_EQ(-1.0f, value) << "nothing written";
      EXPECT_EQ(0u, asked);
    } else if (one.value < 0) {
      EXPECT_EQ(1u, asked);
    } else {
      EXPECT_FLOAT_EQ(one.value, value);
      EXPECT_EQ(0u, asked);
    }
  }
  EXPECT_EQ(-4, detector->GetProperty("FR:2DLivenessDetector:SecurityLevelThreshold", nullptr,
                                      nullptr));
  // An unknown key is ignored with 0, even with a null value, while a null key or a known key
  // without a value is an error.
  EXPECT_EQ(0, detector->GetProperty("No such key", nullptr, nullptr));
  EXPECT_EQ(-4, detector->GetProperty(nullptr, nullptr, nullptr));
}

TEST_F(Orvi2DLivenessDetectorTest, SettingKeysReachThePlugIn) {
  Liveness2DPtr detector = Initialized(1);
  // Drops the security level that the set-up sent, so that the list compared below holds just the
  // calls of this test.
  script().calls.clear();
  uint8_t on = 1;
  EXPECT_EQ(0, detector->SetProperty("Face2DLivenessDetector::SetEnhancedDetection", &on, nullptr));
  float expand = 0.25f;
  EXPECT_EQ(0, detector->SetProperty("Face2DLivenessDetector::SetExpandMode", &expand, nullptr));
  // The expand value may be from 0 to 1. Values outside are refused before the plug-in, which is
  // why the list below has a single expand entry.
  for (float refused : {-0.1f, 1.1f}) {
    EXPECT_EQ(-4, detector->SetProperty("Face2DLivenessDetector::SetExpandMode", &refused,
                                        nullptr));
  }
  // Camera type 1 reaches the plug-in as security level 2. Type 2 is refused and sends nothing.
  uint32_t camera = 1;
  EXPECT_EQ(0, detector->SetProperty("Face2DLivenessDetector::SetCameraType", &camera, nullptr));
  camera = 2;
  EXPECT_EQ(-4, detector->SetProperty("Face2DLivenessDetector::SetCameraType", &camera, nullptr));
  // An unknown key is accepted and ignored; it leaves no entry in the list below.
  EXPECT_EQ(0, detector->SetProperty("Unknown", &on, nullptr));
  EXPECT_EQ(-4, detector->SetProperty(nullptr, &on, nullptr));
  EXPECT_EQ(-4, detector->SetProperty("Face2DLivenessDetector::SetThreshold", nullptr, nullptr));

  // The fake plug-in records the value as an integer, so the float is compared by its bits: 0.25
  // becomes 1048576000.
  int32_t expandBits = 0;
  std::memcpy(&expandBits, &expand, sizeof(expandBits));
  EXPECT_EQ((std::vector<std::string>{"FR:2DAS:setFlipAvgMode=1",
                                      "FR:2DAS:setExpandMode=" + std::to_string(expandBits),
                                      "FR:2DAS:securityLevel=2"}),
            SetKeys());

  // The plug-in's refusal is the answer; without a plug-in -8.
  script().setPropertyResult = -5;
  // Type 0 is valid as well: it gets as far as the plug-in, whose -5 comes back unchanged.
  camera = 0;
  EXPECT_EQ(-5, detector->SetProperty("Face2DLivenessDetector::SetCameraType", &camera, nullptr));
  EXPECT_EQ(-5, detector->SetProperty("Face2DLivenessDetector::SetEnhancedDetection", &on,
                                      nullptr));
  // The scripted refusal is removed first, so the -8 answers below can come only from the missing
  // plug-in.
  script().setPropertyResult = 0;
  ASSERT_EQ(0, detector->Finalize());
  EXPECT_EQ(-8, detector->SetProperty("Face2DLivenessDetector::SetEnhancedDetection", &on,
                                      nullptr));
  EXPECT_EQ(-8, detector->SetProperty("Face2DLivenessDetector::SetExpandMode", &expand, nullptr));
  camera = 1;
  EXPECT_EQ(-8, detector->SetProperty("Face2DLivenessDetector::SetCameraType", &camera, nullptr));

  // The same mapping as in the threshold key: 0 and 5 stay as they are, 6 becomes 4, and 4 itself
  // is refused.
  EXPECT_EQ(0, Orvi2DLivenessDetector::ConvertSecurityLevel(0));
  EXPECT_EQ(5, Orvi2DLivenessDetector::ConvertSecurityLevel(5));
  EXPECT_EQ(4, Orvi2DLivenessDetector::ConvertSecurityLevel(6));
  EXPECT_EQ(-4, Orvi2DLivenessDetector::ConvertSecurityLevel(4));
  // Level 4 is outside the range, and the answer is the same -3 that Initialize returns for it.
  EXPECT_EQ(-3, Orvi2DLivenessDetector::ModelConfiguration(4));
}

// Whatever the caller's pixel format, the plug-in must get three channels in BGR order. The
// expected bytes come from OpenCV's own conversion.
TEST_F(Orvi2DLivenessDetectorTest, FramesReachThePlugInAsBgr) {
  struct Case {
    uint32_t format;
    int conversion;  // -1: already BGR
  };
  const Case cases[] = {{FR_PIXEL_FORMAT_BGRA, cv::COLOR_BGRA2BGR},
                        {FR_PIXEL_FORMAT_RGBA, cv::COLOR_RGBA2BGR},
                        {FR_PIXEL_FORMAT_RGB, cv::COLOR_RGB2BGR},
                        {FR_PIXEL_FORMAT_BGR, -1}};
  // One detector serves all formats, so switching the format between calls is covered too.
  Liveness2DPtr detector = Initialized(0);
  for (const Case& one : cases) {
    SCOPED_TRACE(one.format);
    script().calls.clear();
    Liveness2DFrame frame(1, one.format);
    ASSERT_EQ(0, detector->Detect(&frame.image, &frame.config, frame.results.data()));
    // Assigning a Mat shares its pixels, so the conversion below may write over the frame itself
    // when size and type stay the same. Detect has to run before it.
    cv::Mat expected = frame.pixels;
    if (one.conversion >= 0) cv::cvtColor(frame.pixels, expected, one.conversion);
    const auto detects = script().CallsOf(FakePluginCall::kDetect);
    ASSERT_EQ(1u, detects.size());
    EXPECT_EQ(3u, detects[0].image.channels);
    EXPECT_EQ(3u, detects[0].image.pixelFormat);
    EXPECT_EQ(640u, detects[0].image.width);
    // The sizes must agree before memcmp reads that many bytes from both sides. Equality also
    // means that the rows were sent without gaps.
    ASSERT_EQ(expected.total() * 3, detects[0].pixels.size());
    EXPECT_EQ(0, std::memcmp(expected.data, detects[0].pixels.data(), detects[0].pixels.size()));
  }
  Liveness2DFrame frame;
  // A format that is not among the four above is refused.
  frame.image.pixelFormat = 5;
  EXPECT_EQ(-4, detector->Detect(&frame.image, &frame.config, frame.results.data()));
  // The format is put right again so that the stride alone causes the next refusal.
  frame.image.pixelFormat = FR_PIXEL_FORMAT_BGR;
  // One byte short of a row: 640 * 3 = 1920 are needed and 1919 are given.
  frame.image.stride = 640 * 3 - 1;
  EXPECT_EQ(-4, detector->Detect(&frame.image, &frame.config, frame.results.data()));
}

// Each row breaks one field of an otherwise valid call. No broken call may write a result or reach
// the plug-in.
TEST_F(Orvi2DLivenessDetectorTest, DetectChecksItsArguments) {
  Liveness2DPtr detector = Initialized(0);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*spoil)(Liveness2DFrame&);
    int32_t code;
  };
  const Case cases[] = {
      {"short config", [](Liveness2DFrame& f) { f.config.size = 39; }, -7},
      {"no face infos", [](Liveness2DFrame& f) { f.config.faceInfos = nullptr; }, -4},
      {"no landmarks", [](Liveness2DFrame& f) { f.config.faceLandmarks = nullptr; }, -4},
      {"no poses", [](Liveness2DFrame& f) { f.config.facePoses = nullptr; }, -4},
      {"no faces", [](Liveness2DFrame& f) { f.config.count = 0; }, -4},
      {"short image", [](Liveness2DFrame& f) { f.image.size = 39; }, -7},
      {"no pixels", [](Liveness2DFrame& f) { f.image.data = nullptr; }, -4},
      {"short result", [](Liveness2DFrame& f) { f.results[1].size = 11; }, -7},
      {"short face info", [](Liveness2DFrame& f) { f.infos[1].size = 23; }, -7},
      {"short landmark", [](Liveness2DFrame& f) { f.landmarks[1].size = 407; }, -7},
  };
  for (const Case& one : cases) {
    // Two faces, because the short result, face info and landmark sit in the second record: the
    // check has to go through all of them and not just the first.
    Liveness2DFrame frame(2);
    one.spoil(frame);
    EXPECT_EQ(one.code, detector->Detect(&frame.image, &frame.config, frame.results.data()))
        << one.what;
    // The first result is still untouched even when the fault is in the second record, so the
    // checks are finished before anything is written.
    EXPECT_EQ(99u, frame.results[0].status) << one.what;
  }
  Liveness2DFrame frame;
  EXPECT_EQ(-4, detector->Detect(nullptr, &frame.config, frame.results.data()));
  EXPECT_EQ(-4, detector->Detect(&frame.image, nullptr, frame.results.data()));
  EXPECT_EQ(-4, detector->Detect(&frame.image, &frame.config, nullptr));
  EXPECT_TRUE(script().CallsOf(FakePluginCall::kDetect).empty());
}

TEST_F(Orvi2DLivenessDetectorTest, PlugInFailureIsLoggedAndReturned) {
  Liveness2DPtr detector = Initialized(0);
  Liveness2DFrame frame(2);
  // The left edge at 10 is within the 20 pixel margin, so this face fails the check with 7 and is
  // not judged.
  frame.Box(1, 10, 100, 210, 300);
  frame.Bind();
  // A high score comes along with the error code, and the results below show that it is not used.
  Score(0.99f, -5);
  EXPECT_EQ(-5, detector->Detect(&frame.image, &frame.config, frame.results.data()));
  EXPECT_EQ(1u, Logged("N detector Detect fail. Result: -5", hv_utility::LS_ERROR));
  EXPECT_EQ(99u, frame.results[0].status) << "a judged face keeps the caller's values";
  EXPECT_EQ(-1.0f, frame.results[0].confidence);
  // The face that failed its check already has its code, since that does not depend on the
  // plug-in.
  EXPECT_EQ(7u, frame.results[1].status);

  // Held until the end of the test, so also during Detect. The mutex is recursive, so the same
  // thread can lock it again inside the plug-in.
  std::lock_guard<std::recursive_mutex> lock(script().mutex);
  // The result is 0, but the last field makes the plug-in fail in another way, and Detect turns
  // that into -1.
  script().answers[""].push_back({0, 1, 0.5f, true});
  EXPECT_EQ(-1, detector->Detect(&frame.image, &frame.config, frame.results.data()));
}

TEST_F(Orvi2DLivenessDetectorTest, ProfilingKeepsTheLastMeasurement) {
  Liveness2DPtr detector = Initialized(0);
  FR_PerformanceStatus status{};
  status.size = sizeof(status);
  // Nothing has been measured yet, which gives -6 even though the record itself is valid.
  EXPECT_EQ(-6, detector->GetProperty("Performance", &status, nullptr));
  uint8_t on = 1;
  ASSERT_EQ(0, detector->SetProperty("Profiling", &on, nullptr));
  Liveness2DFrame frame;
  // Profiling must be on before this call; the measurement read below is the one it leaves.
  ASSERT_EQ(0, detector->Detect(&frame.image, &frame.config, frame.results.data()));
  EXPECT_EQ(0, detector->GetProperty("Performance", &status, nullptr));
  EXPECT_EQ(sizeof(FR_PerformanceStatus), status.size);
  // A record that is too short is refused with -7 although a measurement is now available.
  status.size = 40;
  EXPECT_EQ(-7, detector->GetProperty("Performance", &status, nullptr));
}

}  // namespace

// The nod detector over its turn-head detector and the fake multi-frame plug-in, with a clock
// the tests move.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "OrviActiveActionDetector.h"
#include "face_test/build_tree_test.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/fake_mf_plugin.h"
#include "face_test/temp_dir.h"
#include "orvi_2das_log_capture.h"
#include "recording_sink.h"

namespace {

// Ends the holder's reference through Release instead of delete, so a NodPtr gives the detector
// back even when a failed ASSERT leaves the test early.
struct NodRelease {
  void operator()(OrviActiveActionDetector* detector) const { detector->Release(); }
};
using NodPtr = std::unique_ptr<OrviActiveActionDetector, NodRelease>;

// One frame with all that Detect is handed. config points at this object's own members, so a later
// change to face or image reaches Detect without rebuilding config, while a copied NodFrame would
// still point into the original.
struct NodFrame {
  FR_FaceInfo face{sizeof(FR_FaceInfo), 0.9f, 0, 100, 100, 200, 200, 0};
  FR_FaceLandmark landmark{};
  FR_FaceAttribute attribute{};
  cv::Mat pixels{120, 160, CV_8UC3, cv::Scalar(40, 80, 120)};
  FR_Image image{};
  FR_ActiveActionDetectConfig config{};

  explicit NodFrame(float pitch = 0.0f) {
    landmark.size = sizeof(FR_FaceLandmark);
    landmark.pointCount = 2;
    attribute.size = sizeof(FR_FaceAttribute);
    attribute.pitch = pitch;
    // The image borrows the Mat's buffer, so pixels has to live as long as the frame is used. Mat
    // takes rows first (120, 160) and the image takes width first (160, 120); one row is 160 x 3 =
    // 480 bytes.
    image = {sizeof(FR_Image),   pixels.data, 160, 120, static_cast<uint32_t>(pixels.step[0]), 3,
             FR_PIXEL_FORMAT_BGR};
    config = {sizeof(FR_ActiveActionDetectConfig), &face, &landmark, &attribute, &image};
  }
  void Box(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    face.left = left, face.top = top, face.right = right, face.bottom = bottom;
  }
};

class ActiveActionDetectorTest : public face_test::BuildTreeTest {
 protected:
  // config_ keeps raw pointers into bundle_ and data_, so both strings are filled before their
  // c_str() is taken and must not change afterwards.
  void SetUpWithBuildTree() override {
    plugin_ = std::make_unique<face_test::FakeMfPluginLibrary>(face_test::FakePluginBundle() +
                                                               "/libHVMFDetector.so");
    plugin_->script().Clear();
    bundle_ = face_test::FakePluginBundle();
    data_ = data_dir_.path().string();
    config_ = {sizeof(FR_ActiveActionDetectorConfig),
               bundle_.c_str(),
               data_.c_str(),
               "/cache",
               FR_ACTIVE_ACTION_NOD_HEAD,
               FR_ACTIVE_ACTION_PREFER_GPU,
               9};
  }
  // Hands out a detector that is not initialised yet. Its clock reads now_ from the fixture, so
  // time stands still until a test adds to now_, and the detector must be released before the
  // fixture goes away.
  NodPtr Make() {
    IOrviActiveActionDetector* made = nullptr;
    EXPECT_TRUE(OrviActiveActionDetector::CreateInstance(&made));
    NodPtr detector(static_cast<OrviActiveActionDetector*>(made));
    detector->SetClock([this] { return now_; });
    return detector;
  }
  NodPtr Initialized() {
    NodPtr detector = Make();
    EXPECT_EQ(detector->Initialize(&config_), 0);
    return detector;
  }
  // Queues one answer for the fake plug-in. action counts from 1: action 3 sets scores[2], and 0
  // would write in front of the array.
  void Script(int32_t verdict, float score = 0.0f, int action = 4) {
    face_test::FakeMfAnswer answer;
    answer.verdict = verdict;
    answer.scores[action - 1] = score;
    std::lock_guard<std::recursive_mutex> lock(plugin_->script().mutex);
    plugin_->script().answers.push_back(answer);
  }
  // Returns the verdict and hands Detect's own return code out through code. The verdict starts at
  // -1, so a Detect that leaves it unwritten cannot be mistaken for verdict 0.
  static int32_t Run(OrviActiveActionDetector* detector, NodFrame& frame, int32_t* code = nullptr) {
    int32_t result = -1;
    const int32_t answer = detector->Detect(&frame.config, &result);
    if (code != nullptr) *code = answer;
    return result;
  }
  // Scripts a whole nod: step 0 passes on the tenth frame (pitch 10 down to -13, the last two
  // live), step 1 on the next one.
  void ScriptNod() {
    for (int i = 0; i < 10; ++i) Script(i >= 8 ? 2 : 0);
    Script(0, 0.8f, 3);
  }
  // Frame 0 is level. Frame 1 gives 10, frame 10 gives 10 - 23 x 9 / 9 = -13, and frame 11 goes on
  // to about -15.6.
  static float NodPitch(int frame) { return frame < 1 ? 0.0f : 10.0f - 23.0f * (frame - 1) / 9; }

  std::unique_ptr<face_test::FakeMfPluginLibrary> plugin_;
  face_test::TempDir data_dir_;
  std::string bundle_, data_;
  FR_ActiveActionDetectorConfig config_{};
  int64_t now_ = 1000;
};

// Frame 0 is answered without the plug-in, frames 1 to 10 use up the ten step 0 answers and frame
// 11 takes the last one. That makes 11 plug-in calls for 12 frames, and the verdict stays 0 until
// frame 11 turns it into 2.
TEST_F(ActiveActionDetectorTest, ANodTakesTwelveFrames) {
  NodPtr detector = Initialized();
  {
    std::lock_guard<std::recursive_mutex> lock(plugin_->script().mutex);
    ASSERT_EQ(plugin_->script().inits.size(), 1u);
    EXPECT_EQ(plugin_->script().inits[0].hardwarePreference, 1);
    EXPECT_EQ(plugin_->script().inits[0].hardwareOption, 9);
  }
  ScriptNod();
  for (int i = 0; i < 12; ++i) {
    NodFrame frame(NodPitch(i));
    int32_t code = 1;
    const int32_t result = Run(detector.get(), frame, &code);
    EXPECT_EQ(code, 0) << i;
    EXPECT_EQ(result, i == 11 ? 2 : 0) << i;
    if (i == 0) {
      EXPECT_EQ(plugin_->script().detects, 0);
    }
    if (i == 10) {
      EXPECT_EQ(detector->nodState(), 1);
    }
  }
  // A completed nod puts the state back to -1, the value it also has when no step is running.
  EXPECT_EQ(detector->nodState(), -1);
  EXPECT_EQ(plugin_->script().detects, 11);
}

// Without Initialize, or with no action requested, Detect succeeds with verdict 0. With
// actionFlags 1 Initialize still succeeds, but Detect then returns -3. The final check covers all
// three detectors: none of them initialised the plug-in.
TEST_F(ActiveActionDetectorTest, BeforeInitializeAndWithoutNod) {
  NodPtr fresh = Make();
  NodFrame frame;
  int32_t code = 1;
  EXPECT_EQ(Run(fresh.get(), frame, &code), 0);
  EXPECT_EQ(code, 0);

  config_.actionFlags = 0;
  NodPtr none = Make();
  ASSERT_EQ(none->Initialize(&config_), 0);
  EXPECT_EQ(Run(none.get(), frame, &code), 0);
  EXPECT_EQ(code, 0);

  config_.actionFlags = 1;
  NodPtr other = Make();
  ASSERT_EQ(other->Initialize(&config_), 0);
  Run(other.get(), frame, &code);
  EXPECT_EQ(code, -3);
  EXPECT_TRUE(plugin_->script().inits.empty());
}

TEST_F(ActiveActionDetectorTest, InitializeArguments) {
  NodPtr detector = Make();
  EXPECT_EQ(detector->Initialize(nullptr), -4);
  config_.size = 47;
  EXPECT_EQ(detector->Initialize(&config_), -7);
  // The size is made valid again first, so the -9 answers below come from the cache path, where an
  // empty string and null count the same.
  config_.size = sizeof(config_);
  config_.appCachePath = "";
  EXPECT_EQ(detector->Initialize(&config_), -9);
  config_.appCachePath = nullptr;
  EXPECT_EQ(detector->Initialize(&config_), -9);
}

// The fake plug-in is told to refuse its initialisation, which Initialize reports as -8. The log
// capture has to exist before that call to see the message.
TEST_F(ActiveActionDetectorTest, FailingTurnHeadDetectorIsLogged) {
  orvi_2das_test::Orvi2DASLogCapture log;
  {
    std::lock_guard<std::recursive_mutex> lock(plugin_->script().mutex);
    plugin_->script().initializeResult = -1;
  }
  NodPtr detector = Make();
  EXPECT_EQ(detector->Initialize(&config_), -8);
  bool logged = false;
  for (const auto& failure : log.Failures()) logged |= failure.text == "Failed to init Y detector";
  EXPECT_TRUE(logged);
  // The earlier flags stay: nothing requested, nothing judged.
  NodFrame frame;
  int32_t code = 1;
  EXPECT_EQ(Run(detector.get(), frame, &code), 0);
  EXPECT_EQ(code, 0);
}

TEST_F(ActiveActionDetectorTest, DetectArguments) {
  NodPtr detector = Initialized();
  NodFrame frame;
  int32_t result = 0;
  EXPECT_EQ(detector->Detect(nullptr, &result), -4);
  // The copy still points at the good records of frame, so the wrong size is its one defect.
  FR_ActiveActionDetectConfig config = frame.config;
  config.size = 39;
  EXPECT_EQ(detector->Detect(&config, &result), -7);
  // Each case spoils one record of a fresh NodFrame: a null pointer must give -4 and a wrong size
  // -7. The other three records stay valid, so the code can only come from the spoilt one.
  const struct {
    int which;
    bool null;
    int32_t code;
  } cases[] = {{0, true, -4}, {0, false, -7}, {1, true, -4}, {1, false, -7},
               {2, true, -4}, {2, false, -7}, {3, true, -4}, {3, false, -7}};
  for (const auto& c : cases) {
    NodFrame bad;
    if (c.null) {
      if (c.which == 0) bad.config.image = nullptr;
      if (c.which == 1) bad.config.faceInfo = nullptr;
      if (c.which == 2) bad.config.faceLandmark = nullptr;
      if (c.which == 3) bad.config.faceAttribute = nullptr;
    } else {
      if (c.which == 0) bad.image.size = 39;
      if (c.which == 1) bad.face.size = 23;
      if (c.which == 2) bad.landmark.size = 407;
      if (c.which == 3) bad.attribute.size = 839;
    }
    EXPECT_EQ(detector->Detect(&bad.config, &result), c.code) << c.which;
  }
}

// Each call compares with the box of the call before and then remembers its own, so the order of
// these lines matters. The third call passes with 50 x 50 = 2500 of 10000 and makes 150..250 the
// new reference; the fourth shares 49 x 50 = 2450 with that one and fails.
TEST_F(ActiveActionDetectorTest, AQuarterOfThePreviousBoxIsTheSamePerson) {
  NodPtr detector = Make();
  EXPECT_FALSE(detector->CheckSamePerson({100, 100, 200, 200}));  // no previous box
  EXPECT_TRUE(detector->CheckSamePerson({100, 100, 200, 200}));
  // Shares 50 x 50 = exactly a quarter of the 100 x 100 box.
  EXPECT_TRUE(detector->CheckSamePerson({150, 150, 250, 250}));
  // Shares 49 x 50 of the previous box: just below a quarter.
  EXPECT_FALSE(detector->CheckSamePerson({201, 200, 301, 300}));
  EXPECT_FALSE(detector->CheckSamePerson({0, 0, 10, 10}));
  // Despite the name, the result is the area both boxes share: 5 x 5 = 25 here, where a union
  // would be 300. Boxes that merely touch at an edge share 0.
  EXPECT_EQ(OrviActiveActionDetector::GetRectangleUnionSize({0, 0, 10, 10}, {5, 5, 20, 20}), 25);
  EXPECT_EQ(OrviActiveActionDetector::GetRectangleUnionSize({0, 0, 10, 10}, {10, 0, 20, 10}), 0);
}

TEST_F(ActiveActionDetectorTest, BoxesOfTheWholeCoordinateRangeCompare) {
  // 65,535 x 65,535 px: the area does not fit an int.
  const FR_Rectangle whole{-32768, -32768, 32767, 32767};
  // The LL suffixes matter in the expected value too: 65535 x 65535 = 4,294,836,225 would overflow
  // a plain int before the comparison.
  EXPECT_EQ(OrviActiveActionDetector::GetRectangleUnionSize(whole, whole), 65535LL * 65535LL);
  EXPECT_EQ(OrviActiveActionDetector::GetRectangleUnionSize(whole, {-32768, -32768, 0, 32767}),
            32768LL * 65535LL);
  NodPtr detector = Make();
  detector->CheckSamePerson(whole);
  EXPECT_TRUE(detector->CheckSamePerson(whole));
  // A 100 x 100 box is far less than a quarter of the whole range.
  EXPECT_FALSE(detector->CheckSamePerson({0, 0, 100, 100}));
  // The share is measured against the previous box, not the new one. The failed call before this
  // has already made the 100 x 100 box the reference, and all of it lies inside whole.
  EXPECT_TRUE(detector->CheckSamePerson(whole));  // covers all of the previous box
}

TEST_F(ActiveActionDetectorTest, AnotherPersonRestartsTheNod) {
  NodPtr detector = Initialized();
  NodFrame frame;
  Run(detector.get(), frame);
  Run(detector.get(), frame);
  EXPECT_EQ(detector->nodState(), 0);
  NodFrame elsewhere;
  elsewhere.Box(300, 300, 400, 400);
  Run(detector.get(), elsewhere);
  // Restarted, and the restart frame arms step 0 again at once.
  EXPECT_EQ(detector->nodState(), 0);
  const int detects = plugin_->script().detects;
  // Of the three frames only the second reached the plug-in; the first one and the restart frame
  // just arm step 0.
  EXPECT_EQ(detects, 1);
}

// With a limit of 500, a gap of exactly 500 still counts as the same person and 600 does not,
// although the box never moves. Unknown or null keys give -4 in SetProperty, while GetProperty
// accepts an unknown key and refuses null.
TEST_F(ActiveActionDetectorTest, FrameGapsAgainstTheAutoResetTime) {
  NodPtr detector = Initialized();
  int32_t limit = 500;
  EXPECT_EQ(
      detector->SetProperty("OrviActiveActionDetector::EnablePersonAutoResetTime", &limit, nullptr),
      0);
  EXPECT_EQ(detector->SetProperty("OrviActiveActionDetector::Other", &now_, nullptr), -4);
  EXPECT_EQ(detector->SetProperty(nullptr, &now_, nullptr), -4);
  EXPECT_EQ(detector->GetProperty("anything", nullptr, nullptr), 0);
  EXPECT_EQ(detector->GetProperty(nullptr, nullptr, nullptr), -4);
  detector->CheckSamePerson({100, 100, 200, 200});
  now_ += 500;
  EXPECT_TRUE(detector->CheckSamePerson({100, 100, 200, 200}));
  now_ += 600;
  EXPECT_FALSE(detector->CheckSamePerson({100, 100, 200, 200}));
  // The refused call has stored its time as well: the gap is 10 here, while counting from the last
  // accepted call would give 610 and fail.
  now_ += 10;
  EXPECT_TRUE(detector->CheckSamePerson({100, 100, 200, 200}));
}

TEST_F(ActiveActionDetectorTest, SettingTheAutoResetTimeIsLogged) {
  NodPtr detector = Initialized();
  orvi_test::RecordingSink sink;
  // The sink is a local object, so the previous one is put back right after the call; later log
  // lines would otherwise go to a destroyed sink.
  hv_utility::LogSink* previous = Logger::LogMessage::GetLogSink();
  Logger::LogMessage::SetLogSink(&sink);
  detector->SetPersonAutoResetTime(750);
  Logger::LogMessage::SetLogSink(previous);
  EXPECT_EQ(detector->nodState(), -1);
  bool logged = false;
  for (const auto& record : sink.Records()) {
    const std::string expected = "]Set person autoset time to 750\n";
    // Only the end of the record is compared, because the logger puts its own prefix before the
    // message. The size check comes first, since the unsigned subtraction would wrap on a shorter
    // record.
    logged |=
        record.second == hv_utility::LS_VERBOSE && record.first.size() >= expected.size() &&
        record.first.compare(record.first.size() - expected.size(), expected.size(), expected) == 0;
  }
  EXPECT_TRUE(logged);
}

}  // namespace

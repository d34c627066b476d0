// The background-model voting detector FB against a fake scoring plug-in scripted frame by frame.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "2das/Orvi2DASDetectorFB.h"
#include "detect_argument_checks.h"
#include "face_test/build_tree_test.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/temp_dir.h"

namespace {

using face_test::FakePluginAnswer;
using face_test::FakePluginCall;

// Lets unique_ptr give a detector back through Release instead of delete. It is not called for a
// null pointer.
struct FbRelease {
  void operator()(IOrvi2DASDetector* detector) const { detector->Release(); }
};
using FbPtr = std::unique_ptr<IOrvi2DASDetector, FbRelease>;

// The checks use EXPECT because ASSERT returns without a value and so cannot stand in a function
// that returns one.
FbPtr CreateFb() {
  IOrvi2DASDetector* made = nullptr;
  EXPECT_TRUE(Orvi2DASDetectorFB::CreateInstance(&made));
  return FbPtr(made);
}

// The cast is unchecked. It holds because the detectors here come from CreateFb, and it gives
// access to the methods of the concrete class.
Orvi2DASDetectorFB* AsFb(const FbPtr& detector) {
  return static_cast<Orvi2DASDetectorFB*>(detector.get());
}

// One face of 200 x 160 pixels in a 320 x 240 frame.
struct FbFrame {
  // The box is left 60, top 40, right 260, bottom 200. The flags 0x3 and the last value 5 are set
  // so that PluginGetsTheFaceAndTheClientsImage can see which of them reaches the plug-in.
  FR_FaceInfo face{sizeof(FR_FaceInfo), 0.8f, 0x3, 60, 40, 260, 200, 5};
  FR_FaceLandmark landmark{};
  FR_FaceAttribute attribute{};
  FR_2DASDetectConfig config{};
  cv::Mat pixels{240, 320, CV_8UC4, cv::Scalar(1, 2, 3, 4)};
  // The stride is 320 * 4 = 1280 bytes, without padding. The data pointer is set in the
  // constructor and points into the matrix above, which owns the pixels.
  FR_Image image{sizeof(FR_Image), nullptr, 320, 240, 1280, 4, FR_PIXEL_FORMAT_RGBA};

  // The configuration points at the records of this same object. A copied frame would still refer
  // to the records of its source, so frames are passed by reference.
  FbFrame() {
    landmark.size = sizeof(FR_FaceLandmark);
    landmark.pointCount = 3;
    for (int i = 0; i < 3; ++i) landmark.points[i] = {static_cast<int16_t>(100 + i), 120};
    attribute.size = sizeof(FR_FaceAttribute);
    attribute.yaw = 40.0f;  // no pose limit here
    attribute.pitch = -25.0f;
    attribute.roll = 3.0f;
    config.size = sizeof(FR_2DASDetectConfig);
    config.faceInfo = &face;
    config.faceLandmark = &landmark;
    config.faceAttribute = &attribute;
    image.data = pixels.data;
  }
};

class FbDetectorTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    plugin_ = std::make_unique<face_test::FakePluginLibrary>(PluginPath("fake_fbg"));
    // The tests count the recorded calls and rely on the queued answers, so each has to start with
    // an empty script.
    script().Clear();
    bundle_ = face_test::FakePluginBundle("fake_fbg");
    data_ = data_dir_.path().string();
    config_.size = sizeof(FR_2DASDetectorConfig);
    // The configuration holds bare pointers into bundle_ and data_. Both strings are therefore
    // members, and they are assigned before the pointers are taken.
    config_.appBundlePath = bundle_.c_str();
    config_.appDataPath = data_.c_str();
    config_.appCachePath = "/cache";
  }

  static std::string PluginPath(const std::string& bundle) {
    return face_test::FakePluginBundle(bundle) + "/libHVFBGDetector.so";
  }
  face_test::FakePluginScript& script() { return plugin_->script(); }
  FbPtr Initialized() {
    FbPtr detector = CreateFb();
    EXPECT_EQ(0, detector->Initialize(&config_));
    return detector;
  }
  // Queues one answer for the plug-in, so it has to come before the Run that uses it. A frame that
  // never reaches the plug-in leaves its answer in the queue. The lock is the one that guards the
  // script.
  void Score(float score, int32_t result = 0) {
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    script().answers[""].push_back({result, 1, score});
  }
  // The verdict (-100 when not written) and the result code of one frame.
  std::pair<int32_t, int32_t> Run(IOrvi2DASDetector* detector, FbFrame& frame) {
    int32_t verdict = -100;
    const int32_t code = detector->Detect(&frame.config, &frame.image, &verdict);
    // The code comes first in the pair: make_pair(0, 1) means code 0 with verdict 1, and a second
    // value of -100 means that Detect left the verdict alone.
    return {code, verdict};
  }
  // The state tells how the last frame was treated: 0 for one given to the plug-in, 1 for a face
  // that is too small, 8 for a window that is already decided.
  int32_t State(IOrvi2DASDetector* detector) {
    int32_t state = -1;
    EXPECT_EQ(0, detector->GetProperty("FR:2DAS:FB::Status", &state, nullptr));
    return state;
  }
  // The first count is the number of scores collected in the window, the second how many of them
  // are spoof votes.
  std::vector<int32_t> VoteCounts(IOrvi2DASDetector* detector) {
    int32_t counts[2] = {-1, -1};
    EXPECT_EQ(0, detector->GetProperty("FR:2DAS:FB:VoteCounts", counts, nullptr));
    return {counts[0], counts[1]};
  }

  // Detectors are locals of the test bodies, so they are released before the fixture lets go of
  // the library.
  std::unique_ptr<face_test::FakePluginLibrary> plugin_;
  face_test::TempDir data_dir_;
  std::string bundle_, data_;
  FR_2DASDetectorConfig config_{};
};

TEST_F(FbDetectorTest, ArgumentsAndBinding) {
  FbPtr detector = CreateFb();
  int32_t verdict = 0;
  // Without a plug-in the answer is -8 even though all the arguments are missing: the binding is
  // checked before them.
  EXPECT_EQ(-8, detector->Detect(nullptr, nullptr, nullptr));
  void* view = nullptr;
  const uint32_t two = 2;
  EXPECT_FALSE(detector->QueryInterface(two, &view));
  EXPECT_EQ(-4, detector->Initialize(nullptr));
  FR_2DASDetectorConfig config = config_;
  config.size = 47;
  EXPECT_EQ(-7, detector->Initialize(&config));
  // A missing path and an empty one are refused alike. The cast is needed because a bare nullptr
  // and a string literal would give the list two different element types.
  for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
    config = config_;
    config.appDataPath = empty;
    EXPECT_EQ(-9, detector->Initialize(&config));
    config = config_;
    config.appBundlePath = empty;
    EXPECT_EQ(-9, detector->Initialize(&config));
  }
  config = config_;
  // An existing folder without the plug-in library gives -8, and so does a library without a
  // factory. Neither attempt gets as far as creating an instance.
  config.appBundlePath = data_.c_str();
  EXPECT_EQ(-8, detector->Initialize(&config));
  const std::string noFactory = face_test::FakePluginBundle("fake_fbg_no_factory");
  config.appBundlePath = noFactory.c_str();
  EXPECT_EQ(-8, detector->Initialize(&config));
  EXPECT_TRUE(script().CallsOf(FakePluginCall::kCreate).empty());

  // A failing plug-in start is reported as -8, not with the plug-in's own -2. The instance made
  // for it is released, and the detector stays without a plug-in.
  script().initializeResult = -2;
  EXPECT_EQ(-8, detector->Initialize(&config_));
  EXPECT_EQ(0, script().instancesAlive);
  EXPECT_EQ(-8, detector->Detect(nullptr, nullptr, &verdict));
  script().initializeResult = 0;

  // A factory that makes nothing leaves every frame without a plug-in.
  script().factoryYieldsNull = true;
  // Here Initialize reports success, so the missing plug-in first shows as -8 from Detect.
  EXPECT_EQ(0, detector->Initialize(&config_));
  FbFrame frame;
  EXPECT_EQ(std::make_pair(-8, -100), Run(detector.get(), frame));
  script().factoryYieldsNull = false;

  // The plug-in starts at once with the 40-byte record and the hardware byte set beforehand.
  script().Clear();
  uint8_t gpu = 1;
  // Set before Initialize, the value has to be kept until the plug-in is started; the check of
  // hardwarePreference below expects it there.
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:FB:HardwarePreference", &gpu, nullptr));
  config = config_;
  config.appCachePath = nullptr;
  ASSERT_EQ(0, detector->Initialize(&config));
  const auto inits = script().CallsOf(FakePluginCall::kInitialize);
  ASSERT_EQ(1u, inits.size());
  EXPECT_EQ(40u, inits[0].init.size);
  EXPECT_EQ(bundle_, inits[0].bundle);
  EXPECT_EQ(data_, inits[0].cacheFolder);
  // The missing cache path reaches the plug-in as an empty string and not as a null pointer.
  EXPECT_NE(nullptr, inits[0].init.appCachePath);
  EXPECT_EQ("", inits[0].appCache);
  EXPECT_EQ(1, inits[0].init.hardwarePreference);
  EXPECT_EQ(0, inits[0].init.hardwareOption);
  EXPECT_EQ(0, inits[0].init.modelConfiguration);
  EXPECT_TRUE(inits[0].roleIsNull);
  // No cache folder is made.
  EXPECT_FALSE(std::filesystem::exists(data_dir_.path() / "Halvex"));

  // These checks need a bound plug-in, for without one each call would give -8 and the argument
  // codes could not be seen.
  das_test::ExpectDetectArgumentChecks(detector.get(), frame.config, frame.image);
  das_test::ExpectUnreadableImagesRefused(detector.get(), frame.config, frame.image, [this] {
    return script().CallsOf(FakePluginCall::kDetect).size();
  });
  struct Broken {
    void (*spoil)(FbFrame&);
    int32_t expected;
  };
  const Broken broken[] = {
      {[](FbFrame& f) { f.config.faceInfo = nullptr; }, -4},
      {[](FbFrame& f) { f.face.size = 8; }, -7},
      {[](FbFrame& f) { f.config.faceLandmark = nullptr; }, -4},
      {[](FbFrame& f) { f.landmark.size = 8; }, -7},
      {[](FbFrame& f) { f.config.faceAttribute = nullptr; }, -4},
      {[](FbFrame& f) { f.attribute.size = 8; }, -7},
  };
  for (const Broken& b : broken) {
    // A new frame for each case keeps one spoilt record from affecting the next. The -100 shows
    // that a refused frame leaves the verdict unwritten.
    FbFrame spoilt;
    b.spoil(spoilt);
    EXPECT_EQ(std::make_pair(b.expected, -100), Run(detector.get(), spoilt));
  }
  EXPECT_TRUE(script().CallsOf(FakePluginCall::kDetect).empty());
}

TEST_F(FbDetectorTest, PluginGetsTheFaceAndTheClientsImage) {
  FbPtr detector = Initialized();
  FbFrame frame;
  frame.landmark.pointCount = 100000;  // more than a record holds: only what fits is copied
  Score(0.1f);
  ASSERT_EQ(std::make_pair(0, 0), Run(detector.get(), frame));
  const auto detects = script().CallsOf(FakePluginCall::kDetect);
  ASSERT_EQ(1u, detects.size());
  const FakePluginCall& call = detects[0];
  EXPECT_EQ(1u, call.count);
  // The same address shows that the plug-in reads the client's own pixels and not a copy.
  EXPECT_EQ(frame.pixels.data, call.image.data);
  EXPECT_EQ(FR_PIXEL_FORMAT_RGBA, call.image.pixelFormat);
  EXPECT_EQ(1280u, call.image.stride);
  ASSERT_EQ(1u, call.inputs.size());
  EXPECT_EQ(48u, call.inputs[0].size);
  EXPECT_EQ(1, call.inputs[0].judge);
  EXPECT_FLOAT_EQ(40.0f, call.inputs[0].yaw);
  EXPECT_FLOAT_EQ(-25.0f, call.inputs[0].pitch);
  EXPECT_FLOAT_EQ(3.0f, call.inputs[0].roll);
  // The count of 100000 is cut to what the record holds, and the points that fit keep their
  // values: point 1 has x 100 + 1 = 101.
  EXPECT_EQ(FR_MAX_LANDMARK_POINTS, call.landmarks[0].pointCount);
  EXPECT_EQ(101, call.landmarks[0].points[1].x);
  EXPECT_EQ(sizeof(FR_FaceInfo), call.faces[0].size);
  // The face record is not passed on unchanged: its flags were 0x3 and arrive as 0, while the box
  // and the occlusion value are kept.
  EXPECT_EQ(0u, call.faces[0].validFlags);
  EXPECT_EQ(60, call.faces[0].left);
  EXPECT_EQ(200, call.faces[0].bottom);
  EXPECT_EQ(5u, call.faces[0].maskOcclusion);

  uint8_t flag = 9;
  float score = 0.0f;
  // This key fills two outputs, a flag and a score, so leaving out the second is refused.
  EXPECT_EQ(-4, detector->GetProperty("FR:2DAS:FB::DetectResult", &flag, nullptr));
  ASSERT_EQ(0, detector->GetProperty("FR:2DAS:FB::DetectResult", &flag, &score));
  // The flag says whether there is a score. After Reset it is 0 and the score -1, as
  // DecidedWindowRepeatsItsVerdict checks.
  EXPECT_EQ(1, flag);
  EXPECT_FLOAT_EQ(0.1f, score);
}

TEST_F(FbDetectorTest, ScoreToConfidence) {
  FbPtr detector = CreateFb();
  struct Mapping {
    float score;
    float confidence;
  };
  // The confidence falls in a straight line from 1 at score 0.05 to 0 at 0.25: for 0.1 it is (0.25
  // - 0.1) / 0.2 = 0.75. Scores beyond either end are cut off, and a score that is not a number
  // gives 0.
  const Mapping mappings[] = {{-1.0f, 1.0f}, {0.0f, 1.0f},  {0.05f, 1.0f}, {0.1f, 0.75f},
                              {0.15f, 0.5f}, {0.2f, 0.25f}, {0.25f, 0.0f}, {0.9f, 0.0f},
                              {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
  for (const Mapping& m : mappings) {
    SCOPED_TRACE(m.score);
    EXPECT_NEAR(m.confidence, AsFb(detector)->CalculateScoreToConfidence(m.score), 1e-6);
    float kept = -1.0f;
    // The conversion also stores its result, which the property then returns. No plug-in is needed
    // for either.
    ASSERT_EQ(0, detector->GetProperty("FR:2DAS:FB:Confidence", &kept, nullptr));
    EXPECT_NEAR(m.confidence, kept, 1e-6);
  }
}

// One detector is fed the scores in order. The verdicts are read by the same index, so both lists
// need the same length.
struct FbCase {
  const char* name;
  int32_t votingLevel;  // -100: left as it is
  std::vector<float> scores;
  std::vector<int32_t> verdicts;  // -100: not written
  std::vector<int32_t> counts;    // VoteCounts afterwards
};

TEST_F(FbDetectorTest, VotingOverTheWindow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Verdict 0 is undecided, 1 spoof and 2 live. A score of 0.2 gives confidence 0.25 and so a
  // spoof vote, while 0.14 gives 0.55 and none. By default two spoof votes decide at once, but a
  // live verdict has to wait for all eight scores.
  const FbCase cases[] = {
      {"spoof scores decide at the second frame",
       -100,
       {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f},
       {0, 1, 1, 1, 1, 1, 1, 1},
       {8, 8}},
      {"live scores decide when the window is full",
       -100,
       {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
       {0, 0, 0, 0, 0, 0, 0, 2},
       {8, 0}},
      {"one spoof vote is not enough",
       -100,
       {0.1f, 0.3f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
       {0, 0, 0, 0, 0, 0, 0, 2},
       {8, 1}},
      {"level 1 needs three spoof votes", 1, {0.2f, 0.2f, 0.2f}, {0, 0, 1}, {3, 3}},
      {"level 2 needs two", 2, {0.2f, 0.2f}, {0, 1}, {2, 2}},
      {"an unknown level changes nothing", 7, {0.2f, 0.2f}, {0, 1}, {2, 2}},
      {"confidences just above one half are no spoof votes",
       -100,
       {0.14f, 0.14f, 0.14f},
       {0, 0, 0},
       {3, 0}},
      {"no score casts no vote", -100, {-1.0f, nan, 0.2f, -1.0f, 0.2f}, {-100, -100, 0, -100, 1},
       {2, 2}},
  };
  for (const FbCase& c : cases) {
    SCOPED_TRACE(c.name);
    FbPtr detector = Initialized();
    if (c.votingLevel != -100) {
      int32_t level = c.votingLevel;
      ASSERT_EQ(0, detector->SetProperty("FR:2DAS:securityLevelByVoting", &level, nullptr));
    }
    FbFrame frame;
    for (size_t i = 0; i < c.scores.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i + 1));
      Score(c.scores[i]);
      EXPECT_EQ(std::make_pair(0, c.verdicts[i]), Run(detector.get(), frame));
      // The state is 0 even for the eighth frame, because that frame was still scored. The decided
      // state starts with the frame after a full window.
      EXPECT_EQ(0, State(detector.get()));
    }
    EXPECT_EQ(c.counts, VoteCounts(detector.get()));
  }
}

TEST_F(FbDetectorTest, DecidedWindowRepeatsItsVerdict) {
  FbPtr detector = Initialized();
  FbFrame frame;
  for (int i = 0; i < 8; ++i) {
    Score(0.2f);
    Run(detector.get(), frame);
  }
  std::vector<float> confidences(8, -1.0f);
  ASSERT_EQ(0, detector->GetProperty("FR:2DAS:FB:Confidences", confidences.data(), nullptr));
  // Score 0.2 gives (0.25 - 0.2) / 0.2 = 0.25 in each of the eight places.
  for (float c : confidences) EXPECT_NEAR(0.25f, c, 1e-6);
  // Clears the recorded calls, so that a Detect found further down can only come from a frame
  // after the window was full.
  script().calls.clear();
  // No score is queued for this ninth frame: the verdict has to come from the votes already
  // collected.
  EXPECT_EQ(std::make_pair(0, 1), Run(detector.get(), frame));
  EXPECT_EQ(8, State(detector.get()));
  EXPECT_EQ(8, AsFb(detector)->CheckDoingAntiSpoofing(&frame.config));
  // Decided comes before the face size.
  frame.face.right = frame.face.left + 10;
  EXPECT_EQ(std::make_pair(0, 1), Run(detector.get(), frame));
  EXPECT_EQ(8, State(detector.get()));
  EXPECT_TRUE(script().CallsOf(FakePluginCall::kDetect).empty());
  EXPECT_EQ(1, AsFb(detector)->GetVotingResult());

  // Reset and a change of the voting level start again.
  ASSERT_EQ(0, detector->Reset(12));
  // Reset clears the counts, the voting result, the last confidence and the last score, so the
  // next frame starts a new window.
  EXPECT_EQ((std::vector<int32_t>{0, 0}), VoteCounts(detector.get()));
  EXPECT_EQ(0, AsFb(detector)->GetVotingResult());
  float last = -1.0f;
  ASSERT_EQ(0, detector->GetProperty("FR:2DAS:FB:Confidence", &last, nullptr));
  EXPECT_EQ(0.0f, last);
  uint8_t flag = 7;
  float score = 0.0f;
  ASSERT_EQ(0, detector->GetProperty("FR:2DAS:FB::DetectResult", &flag, &score));
  EXPECT_EQ(0, flag);
  EXPECT_EQ(-1.0f, score);
}

TEST_F(FbDetectorTest, SmallFacesAreSkippedWithTheDecidedVerdict) {
  FbPtr detector = Initialized();
  Orvi2DASDetectorFB* fb = AsFb(detector);
  EXPECT_EQ(-4, fb->CheckDoingAntiSpoofing(nullptr));
  FbFrame frame;
  FR_2DASDetectConfig small = frame.config;
  small.size = 47;
  EXPECT_EQ(-7, fb->CheckDoingAntiSpoofing(&small));
  EXPECT_EQ(0, fb->CheckDoingAntiSpoofing(&frame.config));

  struct Box {
    int16_t width, height;
    int32_t state;
  };
  // A face must be at least 80 wide and 30 high. The first two boxes miss one limit by a single
  // pixel, and the third meets both exactly.
  const Box boxes[] = {{100, 29, 1}, {79, 100, 1}, {80, 30, 0}};
  for (const Box& box : boxes) {
    SCOPED_TRACE(std::to_string(box.width) + " x " + std::to_string(box.height));
    FbFrame sized;
    sized.face.right = static_cast<int16_t>(sized.face.left + box.width);
    sized.face.bottom = static_cast<int16_t>(sized.face.top + box.height);
    EXPECT_EQ(box.state, fb->CheckDoingAntiSpoofing(&sized.config));
    Score(0.1f);
    // A skipped frame is no error: it returns code 0 and writes the verdict of the votes so far,
    // here 0 for undecided.
    EXPECT_EQ(std::make_pair(0, 0), Run(detector.get(), sized));
    EXPECT_EQ(box.state, State(detector.get()));
  }
  // Only the last box was scored; the others left their scores waiting.
  EXPECT_EQ(1u, script().CallsOf(FakePluginCall::kDetect).size());
}

TEST_F(FbDetectorTest, PluginFailuresLeaveTheVotesAlone) {
  FbPtr detector = Initialized();
  FbFrame frame;
  Score(0.2f);
  ASSERT_EQ(std::make_pair(0, 0), Run(detector.get(), frame));
  // An error code of the plug-in is passed on as it is, while an exception thrown by the plug-in
  // is turned into -1. In both cases the verdict stays unwritten.
  Score(0.2f, -6);
  EXPECT_EQ(std::make_pair(-6, -100), Run(detector.get(), frame));
  {
    std::lock_guard<std::recursive_mutex> lock(script().mutex);
    FakePluginAnswer throwing{0, 1, 0.2f, true};
    script().answers[""].push_back(throwing);
  }
  EXPECT_EQ(std::make_pair(-1, -100), Run(detector.get(), frame));
  EXPECT_EQ((std::vector<int32_t>{1, 1}), VoteCounts(detector.get()));
  Score(0.2f);
  // The vote from before the failures still counts, so this score is the second spoof vote and
  // decides.
  EXPECT_EQ(std::make_pair(0, 1), Run(detector.get(), frame));
}

TEST_F(FbDetectorTest, Keys) {
  FbPtr detector = CreateFb();
  int32_t number = 2;
  // Before the plug-in: the level is kept, a background has nowhere to go.
  EXPECT_EQ(0, detector->SetProperty("FR:2DAS:securityLevel", &number, nullptr));
  FbFrame background;
  EXPECT_EQ(-8, detector->SetProperty("FR:2DAS:FB:BackgroundImage", &background.image, nullptr));
  ASSERT_EQ(0, detector->Initialize(&config_));
  // Initialize does not send the level that was set earlier through the plug-in's SetProperty.
  EXPECT_TRUE(script().CallsOf(FakePluginCall::kSetProperty).empty());

  struct Level {
    int32_t set;
    int32_t sent;
  };
  // Levels 0, 1 and 2 are passed on, and a value outside that range is sent as 0, as 3 and -1
  // show. The call still returns 0.
  for (const Level& level : {Level{3, 0}, Level{-1, 0}, Level{1, 1}, Level{2, 2}, Level{0, 0}}) {
    script().calls.clear();
    number = level.set;
    ASSERT_EQ(0, detector->SetProperty("FR:2DAS:securityLevel", &number, nullptr));
    const auto sets = script().CallsOf(FakePluginCall::kSetProperty);
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ("FR:2DAS:securityLevel", sets[0].key);
    EXPECT_EQ(level.sent, sets[0].intValue);
  }
  script().calls.clear();
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:FB:BackgroundImage", &background.image, nullptr));
  const auto sets = script().CallsOf(FakePluginCall::kSetProperty);
  ASSERT_EQ(1u, sets.size());
  // The background goes to the plug-in under a key of its own, not the one the client used.
  EXPECT_EQ("FR:2DAS:FR:backgroundImage", sets[0].key);
  // An image record begins with its size, so this value shows that the plug-in was given the
  // record itself.
  EXPECT_EQ(static_cast<int32_t>(sizeof(FR_Image)), sets[0].intValue);
  script().setPropertyResult = -5;
  EXPECT_EQ(-5, detector->SetProperty("FR:2DAS:FB:BackgroundImage", &background.image, nullptr));
  EXPECT_EQ(-5, detector->SetProperty("FR:2DAS:securityLevel", &number, nullptr));
  // Only negative plug-in results are passed on as errors; a positive 1 becomes 0.
  script().setPropertyResult = 1;
  EXPECT_EQ(0, detector->SetProperty("FR:2DAS:securityLevel", &number, nullptr));

  // The window's counts and list, read and written.
  const float written[8] = {0.1f, 0.9f, 0.2f, 0.3f, 0.8f, 0.7f, 0.6f, 0.4f};
  ASSERT_EQ(0,
            detector->SetProperty("FR:2DAS:FB:Confidences", const_cast<float*>(written), nullptr));
  float read[8] = {};
  ASSERT_EQ(0, detector->GetProperty("FR:2DAS:FB:Confidences", read, nullptr));
  EXPECT_EQ(0, std::memcmp(written, read, sizeof(read)));
  // The count must fit the window of eight, so both neighbours of the range 0 to 8 are refused.
  for (int32_t count : {-1, 9}) {
    EXPECT_EQ(-4, detector->SetProperty("FR:2DAS:FB:VoteCounts", &count, nullptr)) << count;
  }
  struct Counted {
    int32_t collected;
    int32_t spoofVotes;
    int32_t verdict;
  };
  // Spoof votes are counted from the list and not stored: of the values written above, those up to
  // one half count. The first two hold only 0.1, the third adds 0.2 and reaches the two votes
  // needed, and all eight hold 0.1, 0.2, 0.3 and 0.4.
  const Counted counted[] = {{0, 0, 0}, {2, 1, 0}, {3, 2, 1}, {8, 4, 1}};
  for (const Counted& c : counted) {
    number = c.collected;
    ASSERT_EQ(0, detector->SetProperty("FR:2DAS:FB:VoteCounts", &number, nullptr));
    EXPECT_EQ((std::vector<int32_t>{c.collected, c.spoofVotes}), VoteCounts(detector.get()));
    EXPECT_EQ(c.verdict, AsFb(detector)->GetVotingResult());
  }
  int32_t window = 0;
  ASSERT_EQ(0, detector->GetProperty("FR:2DAS:FB:MaxDetectCount", &window, nullptr));
  EXPECT_EQ(8, window);

  uint8_t byte = 1;
  float real = 0.5f;
  EXPECT_EQ(-4, detector->SetProperty(nullptr, &number, nullptr));
  EXPECT_EQ(-4, detector->SetProperty("FR:2DAS:FB:Confidences", nullptr, nullptr));
  // Keys this detector does not know are refused with the same -4 as missing arguments.
  EXPECT_EQ(-4, detector->SetProperty("Profiling", &byte, nullptr));
  EXPECT_EQ(-4, detector->SetProperty("FR:2DAS:Manager:VoteMode", &number, nullptr));
  EXPECT_EQ(-4, detector->GetProperty(nullptr, &real, nullptr));
  EXPECT_EQ(-4, detector->GetProperty("FR:2DAS:FB:Confidence", nullptr, nullptr));
  EXPECT_EQ(-4, detector->GetProperty("Performance", &real, nullptr));

  detector->SetStatus(-3);
  EXPECT_EQ(-3, detector->GetStatus());
}

TEST_F(FbDetectorTest, VotingLevelUpdate) {
  FbPtr detector = Initialized();
  Orvi2DASDetectorFB* fb = AsFb(detector);
  // The result is 1 while the voting level is a known one and 0 for an unknown level such as 4.
  // Storing an unknown level is no error in itself.
  EXPECT_EQ(1, fb->UpdateSecurityLevelByVoting());
  int32_t level = 4;
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:securityLevelByVoting", &level, nullptr));
  EXPECT_EQ(0, fb->UpdateSecurityLevelByVoting());
  // A change of level throws the collected votes away.
  FbFrame frame;
  Score(0.2f);
  Run(detector.get(), frame);
  level = 1;
  ASSERT_EQ(0, detector->SetProperty("FR:2DAS:securityLevelByVoting", &level, nullptr));
  // The score above had made the counts 1 and 1. Votes gathered under one threshold must not be
  // judged by another, so the window starts again.
  EXPECT_EQ((std::vector<int32_t>{0, 0}), VoteCounts(detector.get()));
}

TEST_F(FbDetectorTest, FinalizeKeepsThePluginUntilReplaced) {
  FbPtr detector = Initialized();
  FbFrame frame;
  Score(0.2f);
  Run(detector.get(), frame);
  EXPECT_EQ(0, detector->Finalize());
  // After Finalize the detector refuses frames as if it had no plug-in, although the instance is
  // still alive.
  EXPECT_EQ(std::make_pair(-8, -100), Run(detector.get(), frame));
  EXPECT_EQ((std::vector<int32_t>{0, 0}), VoteCounts(detector.get()));
  EXPECT_EQ(1, script().instancesAlive);
  ASSERT_EQ(0, detector->Initialize(&config_));
  // The second Initialize creates a new instance and releases the kept one: two creations, one
  // alive. The last one goes when the detector itself is released.
  EXPECT_EQ(1, script().instancesAlive);
  EXPECT_EQ(2u, script().CallsOf(FakePluginCall::kCreate).size());
  detector.reset();
  EXPECT_EQ(0, script().instancesAlive);
}

}  // namespace

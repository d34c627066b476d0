/*
 * Checks how the recognizer configures face anti-spoofing and how it turns spoof scores per frame
 * into a lasting decision per tracked face. Most decision tests skip the models: they put a score
 * into a face's record, pass the face to UpdateFasResults with a timestamp and read the state back
 * from the same record. The recognizer keeps the scores in fasStatus by tracker id between calls,
 * so the timestamps and the order of the calls are part of each test. The last tests run the
 * liveness pass itself, which fills in the scores before the same decision is made.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face_test/log_capture.h"
#include "log_utils.h"
#include "recognizer_test_models.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {
namespace {

using test::RecognizerModelDir;

// A spoofScore of -1 stands for a face that has not been scored. The record in faceInfo is created
// here because faces without one are left out of the decision.
ZelObject TrackedFace(int32_t trackerId, float spoofScore,
                      ZelObjectType type = ZelObjectType::kFace) {
  ZelObject face(cv::Point2f(100, 100), 200, 200, type, 0.9f);
  face.objectId = trackerId;
  face.faceInfo = std::make_shared<ObjectIDs>();
  face.faceInfo->spoofScore = spoofScore;
  return face;
}

class RecognizerFasTest : public ::testing::Test {
 protected:
  // Both liveness models have to be in the folder before Init, otherwise neither is loaded and the
  // stage cannot be switched on.
  void InitWithLiveness() {
    models.Liveness().LivenessContext();
    recognizer.Init(models.path(), 0.5f, 1, AspectRatio::kNone);
  }
  // One frame with one face of `trackerId` scored `score`; returns its state.
  FASState Feed(int32_t trackerId, float score, uint64_t timestamp) {
    std::vector<ZelObject> faces{TrackedFace(trackerId, score)};
    recognizer.UpdateFasResults(faces, timestamp);
    return faces[0].faceInfo->fasFlag;
  }
  int CvCount(const std::string& text) const { return logs.Count(kCvLoggerName, text); }

  face_test::LogCapture logs{kConsoleLoggerName, kCvLoggerName, kSystemLoggerName};
  RecognizerModelDir models;
  ZelFaceRecognizer recognizer;
};

// Low leaves both stages off, and auto gives the same values as critical. The low and critical
// threshold rows differ just in their last number.
TEST_F(RecognizerFasTest, AccuracyLevelsSetTheirRows) {
  const std::array<float, 5> lowRow{0.5f, 0.25f, 0.9f, 0.15f, 0.05f};
  const std::array<float, 5> mediumRow{0.5f, 0.5f, 0.5f, 0.15f, 0.065f};
  const std::array<float, 5> criticalRow{0.5f, 0.25f, 0.9f, 0.15f, 0.08f};
  const struct {
    const char* level;
    bool enabled;
    std::array<float, 5> thresholds;
    int32_t window;
    uint32_t minCount;
    float access;
    const char* message;
  } cases[] = {
      {"low", false, lowRow, 1, 1, 1.45f, nullptr},
      {"medium", true, mediumRow, 10, 2, 1.35f,
       "Setting face anti-spoofing accuracy level to MEDIUM"},
      {"high", true, mediumRow, 100, 3, 1.45f, "Setting face anti-spoofing accuracy level to HIGH"},
      {"critical", true, criticalRow, 100, 5, 1.45f,
       "Setting face anti-spoofing accuracy level to CRITICAL"},
      {"auto", true, criticalRow, 100, 5, 1.45f,
       "Setting face anti-spoofing accuracy level to CRITICAL"},
  };
  models.Liveness().LivenessContext();
  for (const auto& c : cases) {
    // A new recognizer per level makes sure that no value is left over from the level before.
    ZelFaceRecognizer fresh;
    fresh.Init(models.path(), 0.5f, 1, AspectRatio::kNone);
    // The log capture is shared by the whole loop, so it is emptied after Init to let each case
    // count its own messages from zero.
    logs.Clear();
    fresh.SetAntiSpoofingAccuracy(c.level);
    EXPECT_EQ(fresh.antiSpoofingLevel, s_StringToRecognitionLevel.at(c.level)) << c.level;
    EXPECT_EQ(fresh.stageFlags.liveness2D, c.enabled) << c.level;
    EXPECT_EQ(fresh.stageFlags.antiSpoofing, c.enabled) << c.level;
    EXPECT_EQ(fresh.spoofThresholds, c.thresholds) << c.level;
    EXPECT_EQ(fresh.tracker.fasWindow, c.window) << c.level;
    EXPECT_EQ(fresh.tracker.fasMinCount, c.minCount) << c.level;
    EXPECT_FLOAT_EQ(fresh.tracker.spoofThreshold, 0.5f) << c.level;
    EXPECT_FLOAT_EQ(fresh.accessSimilarityThreshold, c.access) << c.level;
    EXPECT_EQ(CvCount(std::string("Settingface anti-spoofing accuracy level to: ") + c.level), 1);
    if (c.message) {
      EXPECT_EQ(CvCount(c.message), 1) << c.level;
    }
  }
}

// Level names are case-sensitive, so "Medium" is not recognised.
TEST_F(RecognizerFasTest, UnknownLevelActsAsAutoAndRepeatingALevelChangesNothing) {
  InitWithLiveness();
  recognizer.SetAntiSpoofingAccuracy("Medium");
  EXPECT_EQ(CvCount("Unknown face anti-spoofing accuracy level 'Medium', defaulting to AUTO"), 1);
  EXPECT_EQ(recognizer.antiSpoofingLevel, RecognitionLevel::kAuto);
  EXPECT_EQ(recognizer.tracker.fasMinCount, 5u);
  // The changed value acts as a marker: setting the level that is already active must return
  // early, and a second run of the auto settings would put the count back to 5.
  recognizer.tracker.fasMinCount = 9;
  recognizer.SetAntiSpoofingAccuracy("auto");
  EXPECT_EQ(recognizer.tracker.fasMinCount, 9u);
}

// The level changes to none, but the window of 10 and the enabled stage from medium stay in force.
TEST_F(RecognizerFasTest, LevelNoneIsStoredButKeepsTheParameters) {
  InitWithLiveness();
  recognizer.SetAntiSpoofingAccuracy("medium");
  recognizer.SetAntiSpoofingAccuracy("none");
  EXPECT_EQ(CvCount("Invalid face anti-spoofing accuracy level: none"), 1);
  EXPECT_EQ(recognizer.antiSpoofingLevel, RecognitionLevel::kNone);
  EXPECT_EQ(recognizer.tracker.fasWindow, 10);
  EXPECT_TRUE(recognizer.stageFlags.antiSpoofing);
}

TEST_F(RecognizerFasTest, AntiSpoofingStaysOffWithoutTheLivenessModels) {
  models.Liveness();  // without its context model neither is loaded
  recognizer.Init(models.path(), 0.5f, 1, AspectRatio::kNone);
  recognizer.SetAntiSpoofingAccuracy("high");
  EXPECT_FALSE(recognizer.stageFlags.liveness2D);
  EXPECT_FALSE(recognizer.stageFlags.antiSpoofing);
  // The tracker still receives the window of the high level; just the stage switches depend on the
  // models.
  EXPECT_EQ(recognizer.tracker.fasWindow, 100);
  EXPECT_EQ(CvCount("Liveness models are not loaded, face anti-spoofing stays disabled"), 1);
}

TEST_F(RecognizerFasTest, FakeFaceModeSwitchesFiltersOffAndRestoresThem) {
  StageFlags& flags = recognizer.stageFlags;
  recognizer.EnableFakeFace(true);
  // By now maskDetection is already off. Saving it again would store false, and switching the mode
  // off could no longer bring it back.
  recognizer.EnableFakeFace(true);  // a second call must not lose the saved mask switch
  EXPECT_EQ(CvCount("Fake face event is ENABLED"), 2);
  for (bool flag :
       {flags.edgeFilter, flags.verifyCountFilter, flags.minSizeFilter, flags.nonFaceFilter,
        flags.embeddingQualityCheck, flags.maskDetection, flags.embeddingValidityCheck}) {
    EXPECT_FALSE(flag);
  }
  EXPECT_TRUE(recognizer.fakeFaceEnabled);
  // Faces linked to a person are no longer filtered while the mode is on.
  EXPECT_FALSE(recognizer.tracker.filterPersonLinked);

  recognizer.EnableFakeFace(false);
  EXPECT_EQ(CvCount("Fake face event is DISABLED"), 1);
  EXPECT_TRUE(flags.minSizeFilter);
  EXPECT_TRUE(flags.nonFaceFilter);
  EXPECT_TRUE(flags.maskDetection);
  EXPECT_TRUE(flags.embeddingValidityCheck);
  EXPECT_FALSE(flags.edgeFilter);
  EXPECT_FALSE(recognizer.fakeFaceEnabled);
  EXPECT_TRUE(recognizer.tracker.filterPersonLinked);
}

// The saved mask switch may be restored only if the mode was on before; otherwise this call would
// overwrite a setting made by someone else.
TEST_F(RecognizerFasTest, DisablingFakeFaceThatWasNeverOnLeavesMaskDetectionAlone) {
  recognizer.stageFlags.maskDetection = false;
  recognizer.EnableFakeFace(false);
  EXPECT_FALSE(recognizer.stageFlags.maskDetection);
}

// The filter is on only if the level is not low and neither face unlock nor fake face mode is
// enabled.
TEST_F(RecognizerFasTest, PersonLinkFilterFollowsLevelUnlockAndFakeFace) {
  const struct {
    RecognitionLevel level;
    bool unlock;
    bool fake;
    bool expected;
  } cases[] = {
      {RecognitionLevel::kAuto, false, false, true},
      {RecognitionLevel::kAuto, false, true, false},
      {RecognitionLevel::kAuto, true, false, false},
      {RecognitionLevel::kLow, false, false, false},
  };
  for (const auto& c : cases) {
    ZelFaceRecognizer fresh;
    fresh.recognitionLevel = c.level;
    fresh.IsEnableFaceUnlock(c.unlock);
    fresh.EnableFakeFace(c.fake);
    EXPECT_EQ(fresh.tracker.filterPersonLinked, c.expected);
    // Calling the unlock setter again after the fake face setter shows that each one takes the
    // other's state into account. In the second case, for example, unlock is false, but the filter
    // has to stay off because of fake face mode.
    fresh.IsEnableFaceUnlock(c.unlock);
    EXPECT_EQ(fresh.tracker.filterPersonLinked, c.expected);
  }
}

// Unlock raises the stationary time from 2000 to 5000 ms and holds a single-channel picture of 360
// x 540, which is released when unlock is switched off.
TEST_F(RecognizerFasTest, FaceUnlockKeepsATargetPictureAndLongerStillTime) {
  recognizer.IsEnableFaceUnlock(true);
  EXPECT_TRUE(recognizer.faceUnlockEnabled);
  EXPECT_EQ(recognizer.tracker.stationaryTimeMs, 5000);
  EXPECT_EQ(recognizer.fasTargetFace.cols, 360);
  EXPECT_EQ(recognizer.fasTargetFace.rows, 540);
  EXPECT_EQ(recognizer.fasTargetFace.type(), CV_8UC1);
  recognizer.IsEnableFaceUnlock(false);
  EXPECT_FALSE(recognizer.faceUnlockEnabled);
  EXPECT_EQ(recognizer.tracker.stationaryTimeMs, 2000);
  EXPECT_TRUE(recognizer.fasTargetFace.empty());
}

// A score up to and including the threshold of 0.5 counts as live, a higher one as spoof. Nine
// live scores and one of 0.9 therefore leave the face undecided.
TEST_F(RecognizerFasTest, AFullWindowDecidesOnlyWhenUnanimous) {
  const struct {
    const char* name;
    std::vector<float> scores;
    FASState expected;
  } cases[] = {
      {"all live, the threshold itself included",
       {0.1f, 0.2f, 0.5f, 0, 0, 0, 0, 0, 0, 0.5f},
       FASState::kBonafide},
      {"all spoof", std::vector<float>(10, 0.51f), FASState::kSpoof},
      {"mixed", {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f}, FASState::kUndecided},
  };
  for (const auto& c : cases) {
    ZelFaceRecognizer fresh;
    fresh.tracker.fasWindow = 10;
    std::vector<FASState> states;
    for (size_t i = 0; i < c.scores.size(); ++i) {
      std::vector<ZelObject> faces{TrackedFace(7, c.scores[i])};
      // The ten frames span 900 ms, far less than the 5000 ms after which results expire.
      fresh.UpdateFasResults(faces, 1000 + 100 * i);
      states.push_back(faces[0].faceInfo->fasFlag);
    }
    // The first nine frames must be undecided even if their scores agree, because the window of 10
    // is not full yet.
    EXPECT_EQ(std::vector<FASState>(states.begin(), states.end() - 1),
              std::vector<FASState>(9, FASState::kUndecided))
        << c.name;
    EXPECT_EQ(states.back(), c.expected) << c.name;
  }
}

TEST_F(RecognizerFasTest, ADecidedStateHoldsUntilItsResultsExpire) {
  recognizer.tracker.fasWindow = 2;
  EXPECT_EQ(Feed(7, 0.9f, 1000), FASState::kUndecided);
  EXPECT_EQ(Feed(7, 0.9f, 1100), FASState::kSpoof);
  EXPECT_EQ(CvCount("Init fas status for new trackerID 7"), 1);
  EXPECT_EQ(CvCount("Update fas status for trackerId: 7, status: -1, latest spoofnessFace: 0.9"),
            1);
  // Live scores do not overturn a decided state.
  EXPECT_EQ(Feed(7, 0.1f, 1200), FASState::kSpoof);
  // The latest two results are now both live and would fill the window of 2, yet the earlier
  // decision stands.
  EXPECT_EQ(Feed(7, 0.1f, 1300), FASState::kSpoof);
  // A frame without a score reports the decided state.
  EXPECT_EQ(Feed(7, -1.0f, 6100), FASState::kSpoof);
  // More than 5000 ms after its last result the entry is gone: a fresh start.
  EXPECT_EQ(Feed(7, 0.1f, 6301), FASState::kUndecided);
  EXPECT_EQ(CvCount("Init fas status for new trackerID 7"), 2);
  EXPECT_EQ(Feed(7, 0.1f, 6400), FASState::kBonafide);
}

// The message about a new tracker id is still logged, but no entry stays behind. With a window of
// 1 a single counted result would have decided the state.
TEST_F(RecognizerFasTest, UnscoredFacesCreateNoEntry) {
  recognizer.tracker.fasWindow = 1;
  EXPECT_EQ(Feed(3, -1.0f, 1000), FASState::kUndecided);
  EXPECT_TRUE(recognizer.fasStatus.empty());
  EXPECT_EQ(CvCount("Init fas status for new trackerID 3"), 1);
}

TEST_F(RecognizerFasTest, ResultsStampedAfterTheFrameAreDropped) {
  recognizer.tracker.fasWindow = 3;
  Feed(4, 0.1f, 5000);
  Feed(4, 0.1f, 5100);
  // A result from 5000 or 5100 lies in the future of a frame at 1000, so its age cannot be worked
  // out sensibly; the new result is the only one left.
  Feed(4, 0.1f, 1000);  // the clock went back: the later results go
  ASSERT_EQ(recognizer.fasStatus.count(4), 1u);
  EXPECT_EQ(recognizer.fasStatus[4].results.size(), 1u);
  EXPECT_EQ(recognizer.fasStatus[4].results.front().timestamp, 1000u);
}

TEST_F(RecognizerFasTest, WindowSlidesOneResultPerFrame) {
  recognizer.tracker.fasWindow = 3;
  // With a window of 3 the fourth frame finds three results, trims nothing and leaves four. The
  // fifth and sixth each drop the oldest before appending, so 1002 to 1005 remain: one more than
  // the window.
  for (uint64_t t = 0; t < 6; ++t) Feed(5, 0.1f + 0.1f * t, 1000 + t);
  // Each frame first trims one result beyond the window, then appends.
  EXPECT_EQ(recognizer.fasStatus[5].results.size(), 4u);
  EXPECT_EQ(recognizer.fasStatus[5].results.front().timestamp, 1002u);
}

// The first face has no record and the second is of type kFaceMask, so both are skipped. The third
// is decided at once because the window is 1.
TEST_F(RecognizerFasTest, OnlyFacesWithARecordAreCounted) {
  recognizer.tracker.fasWindow = 1;
  ZelObject noRecord(cv::Point2f(0, 0), 10, 10, ZelObjectType::kFace, 0.9f);
  noRecord.objectId = 1;
  std::vector<ZelObject> faces{noRecord, TrackedFace(2, 0.9f, ZelObjectType::kFaceMask),
                               TrackedFace(3, 0.9f)};
  recognizer.UpdateFasResults(faces, 1000);
  EXPECT_EQ(recognizer.fasStatus.size(), 1u);
  EXPECT_EQ(faces[1].faceInfo->fasFlag, FASState::kUndecided);
  EXPECT_EQ(faces[2].faceInfo->fasFlag, FASState::kSpoof);
}

// The model's score of 0.8 is above the threshold, and a window of 1 turns it into kSpoof in the
// same call, so the state shows whether a face was scored.
TEST_F(RecognizerFasTest, LivenessPassScoresOnlyLargeFrontalUsableFaces) {
  models.Liveness(0.8f).LivenessContext();
  recognizer.Init(models.path(), 0.5f, 1, AspectRatio::kNone);
  recognizer.tracker.fasWindow = 1;
  const cv::Mat image(400, 400, CV_8UC3, cv::Scalar(90, 120, 150));
  const struct {
    const char* name;
    cv::Rect2f box;
    float scale;
    FacePose pose;
    bool usable;
    bool scored;
  } cases[] = {
      {"large and frontal", {100, 100, 100, 100}, 1.0f, {10, -20, 5}, true, true},
      {"small in the frame", {100, 100, 26, 100}, 1.0f, {0, 0, 0}, true, false},
      {"small, grown by the scale", {50, 50, 26, 26}, 2.0f, {0, 0, 0}, true, true},
      {"turned", {100, 100, 100, 100}, 1.0f, {30, 0, 0}, true, false},
      {"tilted", {100, 100, 100, 100}, 1.0f, {0, 0, -15}, true, false},
      {"not usable", {100, 100, 100, 100}, 1.0f, {0, 0, 0}, false, false},
  };
  int32_t trackerId = 10;
  for (const auto& c : cases) {
    // A new id per case keeps a decided state from carrying over into the next one.
    ZelObject face = TrackedFace(++trackerId, -1.0f);
    face.box = c.box;
    face.faceInfo->pose = c.pose;
    face.embeddingValid = c.usable;
    std::vector<ZelObject> faces{face};
    recognizer.ProcessFaceLiveness2D(image.data, nullptr, image.cols, image.rows, 0, c.scale,
                                     c.scale, false, false, ColorFormat::kBgr, 2000, faces);
    EXPECT_EQ(faces[0].faceInfo->spoofScore != -1.0f, c.scored) << c.name;
    EXPECT_EQ(faces[0].faceInfo->fasFlag, c.scored ? FASState::kSpoof : FASState::kUndecided)
        << c.name;
    // The scale is applied to a copy of the box, since later steps still need it in the caller's
    // pixels.
    EXPECT_EQ(faces[0].box, c.box) << c.name;  // the caller's box is not moved
  }
}

// The first call runs before Init and so without a model; the second has the model but a
// horizontal scale of 0.
TEST_F(RecognizerFasTest, LivenessPassWithoutModelOrWithBadScalesDoesNothing) {
  const cv::Mat image(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
  std::vector<ZelObject> faces{TrackedFace(1, -1.0f)};
  recognizer.ProcessFaceLiveness2D(image.data, nullptr, 100, 100, 0, 1, 1, false, false,
                                   ColorFormat::kBgr, 0, faces);
  EXPECT_TRUE(recognizer.fasStatus.empty());
  models.Liveness().LivenessContext();
  recognizer.Init(models.path(), 0.5f, 1, AspectRatio::kNone);
  // Stops here if the model did not load, since the next check would then pass for the wrong
  // reason.
  ASSERT_NE(recognizer.liveness2DModel, nullptr);
  recognizer.ProcessFaceLiveness2D(image.data, nullptr, 100, 100, 0, 0.0f, 1, true, true,
                                   ColorFormat::kBgr, 0, faces);
  EXPECT_EQ(faces[0].faceInfo->spoofScore, -1.0f);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

/*
 * Drives ProcessFaceUnlock with a drawn two-colour frame and hand-made detections, then checks
 * which faces stay in the caller's list, the filter counters and the target picture. A new face is
 * tracked on its first frame and output from the second at the earliest, so the tests generally
 * send the same face twice. Detections are given in a picture half the size of the frame and
 * scaled up by 2. Model files have to be in place before Init, and databases are swapped in after
 * it. Tests that need their own models per case build a local recognizer and set its tracker by
 * hand.
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face_test/log_capture.h"
#include "frame_pipeline_test_util.h"
#include "log_utils.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {
namespace {

using test::DetectedFace;
using test::RecognizerModelDir;

constexpr int kUnlockFrameWidth = 640;
constexpr int kUnlockFrameHeight = 480;
constexpr int kDetWidth = 320;  // detection picture: half the frame
constexpr int kDetHeight = 240;
// Scaled by 2 this is x 200 to 360 and y 120 to 280 in the frame. The centre, x 280, lies in the
// left half, so the middle of the target picture shows the first colour of the frame.
const cv::Rect2f kUnlockFaceBox(100.f, 60.f, 80.f, 80.f);  // detection coordinates

class UnlockTest : public ::testing::Test {
 protected:
  // The anti-spoofing level and the unlock switch are applied after the recognizer's own Init, on
  // top of whatever that sets. IsEnableFaceUnlock takes the new state as its argument.
  void Init() {
    recognizer.Init(models.path(), -1.0f, 1, AspectRatio::kNone);
    // Low level: no anti-spoofing models, a verdict on every frame.
    recognizer.SetAntiSpoofingAccuracy("low");
    recognizer.IsEnableFaceUnlock(true);
  }

  // One frame; returns what the caller's list holds afterwards.
  std::vector<ZelObject> Run(std::vector<ZelObject> faces, uint64_t timestamp, bool mirror = false,
                             bool flip = false) {
    // An RGB row takes three bytes per pixel, 1920 in total. The two 2.0f are the ratios of frame
    // to detection picture, 640 / 320 and 480 / 240. The list is edited in place, which is why Run
    // takes its own copy and returns it.
    recognizer.ProcessFaceUnlock(frame.data, nullptr, kUnlockFrameWidth, kUnlockFrameHeight,
                                 kUnlockFrameWidth * 3, nullptr, kDetWidth, kDetHeight, 0, 2.0f,
                                 2.0f, mirror, flip, ColorFormat::kRgb, timestamp, faces);
    return faces;
  }

  int Counters(int32_t ZelFaceRecognizer::*counter) const { return recognizer.*counter; }

  face_test::LogCapture logs{kConsoleLoggerName, kCvLoggerName, kSystemLoggerName};
  RecognizerModelDir models;
  ZelFaceRecognizer recognizer;
  cv::Mat frame =
      test::TwoToneFrame(kUnlockFrameWidth, kUnlockFrameHeight, {200, 60, 30}, {20, 90, 210});
};

// Follows one face through its life as a target: tracked, bonafide, picture handed out once,
// unchanged on the next frame, and picked anew after a reset.
TEST_F(UnlockTest, LowLevelFaceTurnsBonafideAtItsFirstMatchAndBecomesTheTarget) {
  models.Landmark().Extractor();
  Init();
  // Taken before the first frame, to prove later that the target picture is written into this same
  // memory and not into a new allocation.
  const uint8_t* buffer = recognizer.fasTargetFace.data;

  EXPECT_TRUE(Run({DetectedFace(kUnlockFaceBox)}, 1000).empty())
      << "a new tracklet is not output yet";
  EXPECT_EQ(recognizer.GetFasProcessTargetFaceIfAny(), nullptr);
  // The face already passed the filters on this frame even though it is not output, so passing and
  // being output are separate steps.
  EXPECT_EQ(recognizer.passCount, 1);

  const std::vector<ZelObject> out = Run({DetectedFace(kUnlockFaceBox)}, 1100);
  ASSERT_EQ(out.size(), 1u);
  const ZelObject& face = out[0];
  ASSERT_TRUE(face.faceInfo);
  EXPECT_EQ(face.faceInfo->fasFlag, FASState::kBonafide);
  EXPECT_FLOAT_EQ(face.faceInfo->spoofScore, 0.0f);
  EXPECT_EQ(face.faceInfo->embedding.size(), 512u);
  EXPECT_TRUE(face.embeddingValid);
  EXPECT_EQ(recognizer.targetFaceId, face.objectId);
  // The previous target ID is 0 because no face has been a target yet.
  const std::string switched =
      "Switch to new target face ID: " + std::to_string(face.objectId) + " from 0";
  EXPECT_EQ(logs.Count(kCvLoggerName, switched), 1);
  // The line still says pass: 1 while passCount reads 0 right after, so the status is written
  // before the counters restart.
  EXPECT_EQ(logs.Count(kCvLoggerName, "[FAS] Face Filter Status while Face ID " +
                                          std::to_string(face.objectId) +
                                          " become bonafide: pass: 1, small face: 0, large "
                                          "pose: 0, miss align: 0, empty roi: 0"),
            1);
  EXPECT_EQ(recognizer.passCount, 0) << "counters restart when a bonafide face is output";

  // The target picture is handed out once, in the buffer the caller was given.
  const uint8_t* target = recognizer.GetFasProcessTargetFaceIfAny();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target, buffer);
  const cv::Vec3b colour = test::Nv12CentreColour(target);
  // The picture has gone from RGB to NV12 and back, which costs a little accuracy, hence the
  // tolerance of 6. The other half of the frame would give about 20 and 210 here, and swapped
  // channels would give 30 and 200.
  EXPECT_NEAR(colour[0], 200, 6);
  EXPECT_NEAR(colour[2], 30, 6);
  // Fetching the picture uses it up; the next one comes only when a new target is chosen.
  EXPECT_EQ(recognizer.GetFasProcessTargetFaceIfAny(), nullptr);

  // The same face stays the target.
  EXPECT_EQ(Run({DetectedFace(kUnlockFaceBox)}, 1200).size(), 1u);
  EXPECT_EQ(recognizer.GetFasProcessTargetFaceIfAny(), nullptr);
  // Still one switch message after the third frame: a face that is already the target does not
  // trigger another.
  EXPECT_EQ(logs.Count(kCvLoggerName, switched), 1);

  // ResetFasProcessTargetFace makes the next tracked face a new target.
  recognizer.ResetFasProcessTargetFace();
  EXPECT_EQ(Run({DetectedFace(kUnlockFaceBox)}, 1300).size(), 1u);
  // It is the same face as before, but after the reset it counts as a new target and its picture
  // can be fetched again.
  EXPECT_NE(recognizer.GetFasProcessTargetFaceIfAny(), nullptr);
}

TEST_F(UnlockTest, TargetFaceIsHandedOutOnlyWhileUnlockIsOn) {
  models.Landmark().Extractor();
  Init();
  Run({DetectedFace(kUnlockFaceBox)}, 0);
  // The second frame leaves a target picture waiting, so the nullptr below is due to the switch
  // and not to the lack of a target.
  Run({DetectedFace(kUnlockFaceBox)}, 100);
  recognizer.faceUnlockEnabled = false;
  EXPECT_EQ(recognizer.GetFasProcessTargetFaceIfAny(), nullptr);
  recognizer.faceUnlockEnabled = true;
  // With unlock on again but the picture gone, the call returns nullptr and logs the reason
  // instead of returning a pointer to nothing.
  recognizer.fasTargetFace.release();
  EXPECT_EQ(recognizer.GetFasProcessTargetFaceIfAny(), nullptr);
  EXPECT_EQ(
      logs.Count(kCvLoggerName, "Face unlock is enabled but Fas process target face is empty"), 1);
}

TEST_F(UnlockTest, SmallFaceIsCountedAndNothingIsOutput) {
  models.Landmark().Extractor();
  Init();
  // Set after Init, because the low level chosen there brings its own spoof thresholds.
  recognizer.spoofThresholds[4] = 0.065f;  // medium level
  // 0.04 of the detection width is 12.8 pixels, below the 0.065 limit. The face is dropped and
  // counted on each of the three frames.
  const cv::Rect2f small(100.f, 60.f, 0.04f * kDetWidth, 0.04f * kDetWidth);
  for (uint64_t t = 0; t < 3; ++t) EXPECT_TRUE(Run({DetectedFace(small)}, t * 100).empty());
  EXPECT_EQ(recognizer.smallFaceCount, 3);
  EXPECT_EQ(recognizer.passCount, 0);
}

TEST_F(UnlockTest, PoseDecidesBetweenDropMatchWithoutDatabasesAndFullMatch) {
  struct Case {
    int yaw;
    bool tracked;
    bool matchAllowed;
    int largePose;
  };
  // A straight face gets through and is matched. At 33 degrees it is tracked and has an embedding,
  // but embeddingValid is false and no database is searched. At 45 degrees it is dropped on both
  // frames, which makes largePoseCount 2.
  const Case cases[] = {{0, true, true, 0}, {33, true, false, 0}, {45, false, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE("yaw " + std::to_string(c.yaw));
    RecognizerModelDir dir;
    dir.Landmark().Extractor();
    test::SavePoseModel(dir.Base("Pexaro_pose"), c.yaw, 0, 0);
    ZelFaceRecognizer unlock;
    unlock.Init(dir.path(), -1.0f, 1, AspectRatio::kNone);
    // This recognizer skips the fixture's Init, so the tracker keeps the settings of the auto
    // level. Turning the person filter off lets a face without a person through, and a window and
    // minimum count of 1 allow a verdict from a single result.
    unlock.tracker.filterPersonLinked = false;
    unlock.tracker.fasWindow = 1;
    unlock.tracker.fasMinCount = 1;
    unlock.spoofThresholds[4] = 0.05f;
    // Both databases hold the embedding that the test extractor is meant to give, so an empty
    // match list can only mean that matching was not attempted.
    unlock.accessDB = test::OneSubjectDB("token-a", test::ConstantEmbedding());
    unlock.faceDB = test::OneSubjectDB("alice", test::ConstantEmbedding());

    std::vector<ZelObject> out;
    for (uint64_t t : {0u, 100u}) {
      // The list is refilled for each frame because the call removes and changes entries. After
      // the loop it holds the result of the second frame.
      out = {DetectedFace(kUnlockFaceBox)};
      unlock.ProcessFaceUnlock(frame.data, nullptr, kUnlockFrameWidth, kUnlockFrameHeight,
                               kUnlockFrameWidth * 3, nullptr, kDetWidth, kDetHeight, 0, 2.0f, 2.0f,
                               false, false, ColorFormat::kRgb, t, out);
    }
    EXPECT_EQ(unlock.largePoseCount, c.largePose);
    ASSERT_EQ(out.size(), c.tracked ? 1u : 0u);
    // A dropped face leaves the list empty, so there is no out[0] to look at.
    if (!c.tracked) continue;
    EXPECT_EQ(out[0].embeddingValid, c.matchAllowed);
    EXPECT_EQ(out[0].faceInfo->embedding.size(), 512u);
    EXPECT_EQ(out[0].faceInfo->accessName, c.matchAllowed ? "token-a" : "");
    EXPECT_EQ(out[0].faceInfo->matchList.size(), c.matchAllowed ? 1u : 0u);
  }
}

TEST_F(UnlockTest, BonafideFaceWithAccessMatchUnlocksWithoutLoggingItsToken) {
  models.Landmark().Extractor();
  Init();
  // Placed after Init so that the set-up there cannot replace it.
  recognizer.accessDB = test::OneSubjectDB("secret-token-7", test::ConstantEmbedding());
  Run({DetectedFace(kUnlockFaceBox)}, 0);
  const std::vector<ZelObject> out = Run({DetectedFace(kUnlockFaceBox)}, 100);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].faceInfo->accessName, "secret-token-7");
  int successes = 0;
  for (const auto& message : logs.Messages()) {
    // The access name is a secret token: it is returned to the caller in accessName but must not
    // appear in a message on any of the captured loggers, the success line included.
    EXPECT_EQ(message.text.find("secret-token-7"), std::string::npos) << message.text;
    successes += message.logger == kSystemLoggerName &&
                 message.text.find("[FaceUnlock] SUCCESS") != std::string::npos;
  }
  EXPECT_EQ(successes, 1) << "the unlock success is logged once";
}

TEST_F(UnlockTest, OnlyTheBestOfTwoFacesIsProcessedAndOtherObjectsStay) {
  models.Landmark().Extractor();
  Init();
  const ZelObject person(cv::Point2f(0.f, 0.f), 300.f, 230.f, ZelObjectType::kPerson, 0.9f);
  std::vector<ZelObject> out;
  for (uint64_t t : {0u, 100u}) {
    // The faces cover 1600 and 6400 square pixels, and the larger one comes last, so simply taking
    // the first face would fail the test.
    out = Run({DetectedFace({20.f, 20.f, 40.f, 40.f}), person, DetectedFace(kUnlockFaceBox)}, t);
  }
  EXPECT_EQ(recognizer.passCount, 0);
  // The smaller face is removed from the list, while the person is passed through untouched and
  // comes before the face.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, ZelObjectType::kPerson);
  EXPECT_EQ(out[1].type, ZelObjectType::kFace);
  EXPECT_EQ(out[1].box, kUnlockFaceBox) << "the larger face is the one processed";
}

TEST_F(UnlockTest, MirroredDetectionIsCutFromTheMirroredPlaceOfTheFrame) {
  models.Landmark().Extractor();
  Init();
  // In the detection picture the face is on the left; the frame has it on the right.
  const cv::Rect2f left(20.f, 60.f, 80.f, 80.f);
  Run({DetectedFace(left)}, 0, true);
  const std::vector<ZelObject> out = Run({DetectedFace(left)}, 100, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].box, cv::Rect2f(220.f, 60.f, 80.f, 80.f));
  const uint8_t* target = recognizer.GetFasProcessTargetFaceIfAny();
  ASSERT_NE(target, nullptr);
  const cv::Vec3b colour = test::Nv12CentreColour(target);
  EXPECT_NEAR(colour[0], 20, 6);
  EXPECT_NEAR(colour[2], 210, 6);
}

TEST_F(UnlockTest, Nv12FrameWithWideRowsGivesTheSameResult) {
  models.Landmark().Extractor();
  Init();
  // Each row is 704 bytes long, with 64 bytes of padding after the pixels. Code that took the
  // width for the row length would read a skewed picture and get the colour wrong.
  const int stride = kUnlockFrameWidth + 64;
  const std::vector<uint8_t> nv12 = test::ToNV12(frame, stride);
  std::vector<ZelObject> faces;
  for (uint64_t t : {0u, 100u}) {
    faces = {DetectedFace(kUnlockFaceBox)};
    recognizer.ProcessFaceUnlock(nv12.data(), nullptr, kUnlockFrameWidth, kUnlockFrameHeight,
                                 stride, nullptr, kDetWidth, kDetHeight, 0, 2.0f, 2.0f, false,
                                 false, ColorFormat::kNv12, t, faces);
  }
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].faceInfo->embedding.size(), 512u);
  const cv::Vec3b colour = test::Nv12CentreColour(recognizer.GetFasProcessTargetFaceIfAny());
  // The tolerance is 8 instead of 6 because the input itself has already been through a conversion
  // to NV12.
  EXPECT_NEAR(colour[0], 200, 8);
  EXPECT_NEAR(colour[1], 60, 8);
  EXPECT_NEAR(colour[2], 30, 8);
}

TEST_F(UnlockTest, LivenessScoreDecidesBonafideOrSpoof) {
  struct Case {
    float liveness;
    bool output;
    FASState state;
    int contextScale;
  };
  // A score of 0.2 counts as live and the face is output; 0.8 counts as a spoof and the list ends
  // up empty. The context scale counter moves only in the first case.
  const Case cases[] = {{0.2f, true, FASState::kBonafide, 4}, {0.8f, false, FASState::kSpoof, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.liveness);
    RecognizerModelDir dir;
    dir.Landmark().Extractor().Liveness(c.liveness).LivenessContext();
    ZelFaceRecognizer unlock;
    unlock.Init(dir.path(), -1.0f, 1, AspectRatio::kNone);
    // Loading the models is not enough: both flags are off by default and Init does not raise
    // them.
    unlock.stageFlags.antiSpoofing = true;  // as the anti-spoofing levels above low set them
    unlock.stageFlags.liveness2D = true;
    unlock.tracker.filterPersonLinked = false;
    unlock.tracker.fasWindow = 1;
    unlock.tracker.fasMinCount = 1;
    ZelObject face = DetectedFace(kUnlockFaceBox);
    std::vector<ZelObject> out;
    for (uint64_t t : {0u, 100u}) {
      face = DetectedFace(kUnlockFaceBox);
      out = {face};
      unlock.ProcessFaceUnlock(frame.data, nullptr, kUnlockFrameWidth, kUnlockFrameHeight,
                               kUnlockFrameWidth * 3, nullptr, kDetWidth, kDetHeight, 0, 2.0f, 2.0f,
                               false, false, ColorFormat::kRgb, t, out);
    }
    EXPECT_EQ(out.size(), c.output ? 1u : 0u);
    EXPECT_EQ(unlock.contextScaleCounter, c.contextScale);
    const ZelFaceTracklet* tracklet = nullptr;
    // A spoofed face is missing from the output, so its state is read from the tracker. Only one
    // face was sent, so whichever tracklet the loop ends on is the right one.
    for (const auto& [id, candidate] : unlock.tracker.featureTracklets) tracklet = &candidate;
    ASSERT_NE(tracklet, nullptr);
    ASSERT_TRUE(tracklet->latest.faceInfo);
    EXPECT_EQ(tracklet->latest.faceInfo->fasFlag, c.state);
    // The stored score follows the verdict, 1 or 0, and is not the model's own 0.8 or 0.2.
    EXPECT_FLOAT_EQ(tracklet->latest.faceInfo->spoofScore,
                    c.state == FASState::kSpoof ? 1.0f : 0.0f);
  }
}

// The extractor alone cannot be used, since recognition needs both models. Even the second frame,
// where a face would normally appear, outputs nothing and no pass is counted.
TEST_F(UnlockTest, MissingLandmarkModelSkipsRecognitionWithoutCrashing) {
  models.Extractor();
  Init();
  EXPECT_TRUE(Run({DetectedFace(kUnlockFaceBox)}, 0).empty());
  EXPECT_TRUE(Run({DetectedFace(kUnlockFaceBox)}, 100).empty());
  EXPECT_EQ(recognizer.passCount, 0);
}

// The format is checked only when the list holds a face. A BGR frame with just a person returns
// quietly and keeps the list as it was; with a face it throws. The single log entry expected at
// the end comes from the second call.
TEST_F(UnlockTest, RejectsOtherFormatsButIgnoresFramesWithoutFaces) {
  Init();
  std::vector<ZelObject> none = {
      ZelObject(cv::Point2f(0.f, 0.f), 10.f, 10.f, ZelObjectType::kPerson, 0.9f)};
  recognizer.ProcessFaceUnlock(frame.data, nullptr, kUnlockFrameWidth, kUnlockFrameHeight, 0,
                               nullptr, kDetWidth, kDetHeight, 0, 2.0f, 2.0f, false, false,
                               ColorFormat::kBgr, 0, none);
  EXPECT_EQ(none.size(), 1u);
  std::vector<ZelObject> faces = {DetectedFace(kUnlockFaceBox)};
  EXPECT_THROW(recognizer.ProcessFaceUnlock(
                   frame.data, nullptr, kUnlockFrameWidth, kUnlockFrameHeight, 0, nullptr,
                   kDetWidth, kDetHeight, 0, 2.0f, 2.0f, false, false, ColorFormat::kBgr, 0, faces),
               std::runtime_error);
  EXPECT_EQ(logs.Count(kCvLoggerName, "Only support YUV / RGB input"), 1);
}

// No model files are needed, because faces this small (8 of 320 pixels) are turned away before a
// model is used.
TEST_F(UnlockTest, FilterStatusIsLoggedAtThirtyAndThenEveryFiveMinutes) {
  Init();
  const cv::Rect2f small(100.f, 60.f, 8.f, 8.f);
  const std::string status =
      "[FAS] Face Filter Status 0 : pass: 0, small face: {}, large pose: 0, miss align: 0, "
      "empty roi: 0";
  // Fills the {} in the status text with the expected number of small faces.
  auto line = [&](int count) {
    std::string text = status;
    return text.replace(text.find("{}"), 2, std::to_string(count));
  };
  uint64_t t = 1000;
  // Sends 31 frames 100 ms apart. The 30th has timestamp 1000 + 2900 and triggers the first status
  // line; the 31st is too soon for another.
  for (int i = 0; i < 31; ++i, t += 100) Run({DetectedFace(small)}, t);
  EXPECT_EQ(logs.Count(kCvLoggerName, line(30)), 1);
  EXPECT_EQ(logs.Count(kCvLoggerName, line(31)), 0) << "within five minutes of the last one";
  // Five minutes are 300000 ms, so this frame lies 1 ms beyond that after the 30th. It is the 32nd
  // small face, which is the count in the next line logged.
  Run({DetectedFace(small)}, 1000 + 2900 + 300001);
  EXPECT_EQ(logs.Count(kCvLoggerName, line(32)), 1);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

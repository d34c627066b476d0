/*
 * Hands frames and ready-made detection boxes to ProcessFaceRoI() and checks what it writes to
 * each face and which faces it returns. Boxes lie in a smaller detection picture, and the scale
 * factors take them to the frame. After a call the vector holds the faces the tracker puts out,
 * while a face's shared record shows the analysis even if the tracker held that face back. New
 * tracklets come out from their second frame on, so checks of returned faces run two frames with
 * rising timestamps. The fisheye tests add a dewarp before the face models.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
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
using test::YoloFace;

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
// At the scale of 2 used by Run() this is (200, 120, 160, 160) in the frame.
const cv::Rect2f kFaceBox(100.f, 60.f, 80.f, 80.f);  // detection picture 320 x 240

// A face with its own record and attribute map, so the test sees what the
// pipeline writes through its copy.
ZelObject FaceWithRecord(const cv::Rect2f& box, float conf = 0.9f) {
  ZelObject face = DetectedFace(box, conf);
  // Copies of a ZelObject share this pointer. A test that keeps the face and passes a copy can
  // read the results even when the vector comes back empty.
  face.faceInfo = std::make_shared<ObjectIDs>();
  face.attributes = std::make_shared<AttributeMap>();
  return face;
}

cv::Mat NoiseFrame() {
  cv::Mat frame(kFrameHeight, kFrameWidth, CV_8UC3);
  // A fixed seed makes every run see the same picture. Noise is rich in detail, so blur scores
  // come out above zero; the flat frame of the alignment test is the opposite case.
  cv::RNG rng(7);
  // The upper bound is exclusive, so the values are 0 to 255.
  rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  return frame;
}

class RoiTest : public ::testing::Test {
 protected:
  void Init() {
    recognizer.Init(models.path(), -1.0f, 1, AspectRatio::kNone);
    // The test faces have no linked person, and with this filter on the tracker would return none
    // of them.
    recognizer.tracker.filterPersonLinked = false;
  }

  void Run(std::vector<ZelObject>& faces, uint64_t timestamp,
           ColorFormat format = ColorFormat::kRgb) {
    // The stride is counted in pixels here: 640 for an RGB row that takes 1920 bytes.
    recognizer.ProcessFaceRoI(frame.data, nullptr, kFrameWidth, kFrameHeight, kFrameWidth, 2.0f,
                              2.0f, false, false, format, timestamp, faces);
  }

  face_test::LogCapture logs{kConsoleLoggerName, kCvLoggerName, kSystemLoggerName};
  RecognizerModelDir models;
  ZelFaceRecognizer recognizer;
  cv::Mat frame = NoiseFrame();
};

TEST_F(RoiTest, TrackedFacesCarryAttributesAndTheirDatabaseMatch) {
  models.Landmark().Extractor().Mask().Pose().Verifier().NonFaceVerifier().AgeGender();
  Init();
  // The age model alone is not relied on to start the stage; the flag is set by hand after Init().
  recognizer.stageFlags.ageGenderAnalysis = true;
  // The extractor model is expected to produce an embedding that matches this single subject,
  // which gives exactly one entry in matchList.
  recognizer.faceDB = test::OneSubjectDB("alice", test::ConstantEmbedding());
  std::vector<ZelObject> faces = {DetectedFace(kFaceBox)};
  Run(faces, 0);
  EXPECT_TRUE(faces.empty()) << "a new tracklet is output from its second frame on";
  // The first call emptied the vector, so the same detection is supplied again for the second
  // frame.
  faces = {DetectedFace(kFaceBox)};
  Run(faces, 100);
  ASSERT_EQ(faces.size(), 1u);
  const ZelObject& face = faces[0];
  ASSERT_TRUE(face.faceInfo);
  EXPECT_GT(face.objectId, 0);
  EXPECT_EQ(face.faceInfo->embedding.size(), 512u);
  // The face-database match of this frame; the tracker votes the identity over frames.
  ASSERT_EQ(face.faceInfo->matchList.size(), 1u);
  EXPECT_EQ(face.faceInfo->matchList[0].name, "alice");
  EXPECT_GT(face.faceInfo->qualityScore, 0.0f) << "blur score of the face crop";
  EXPECT_NEAR(std::get<0>(face.faceInfo->pose), -1.5f, 0.01f);
  EXPECT_EQ(face.faceInfo->verifyScores.count(FaceVerifyType::kNonFace), 1u);
  EXPECT_EQ(face.faceInfo->age, 25);
  EXPECT_EQ((face.GetAttrVal<ObjectAttrType::kFaceMask, std::string>()), std::string("face"));
  EXPECT_EQ(face.faceInfo->landmarks.size(), 5u);
}

TEST_F(RoiTest, FacesNeedALinkedPersonByDefault) {
  models.Landmark().Extractor();
  Init();
  recognizer.tracker.filterPersonLinked = true;
  ZelObject face;
  // Two frames are needed: after one frame the vector would be empty in any case, because the
  // tracklet is new.
  for (uint64_t t : {0u, 100u}) {
    face = FaceWithRecord(kFaceBox);
    std::vector<ZelObject> faces = {face};
    Run(faces, t);
    EXPECT_TRUE(faces.empty());
  }
  EXPECT_EQ(face.faceInfo->embedding.size(), 512u) << "the face was still processed";
}

TEST_F(RoiTest, NoMaskDetectionInvalidatesTheEmbeddingAndNamesItAFace) {
  // Both class scores are far too low for a detection, so the mask model finds nothing in the
  // crop.
  models.Landmark().Extractor().Mask({YoloFace(48, 48, 40, 40, {0.001f, 0.001f})});
  Init();
  // With the validity check off, a false embeddingValid cannot be put down to that check and must
  // come from the missing mask detection.
  recognizer.stageFlags.embeddingValidityCheck = false;
  std::vector<ZelObject> faces;
  for (uint64_t t : {0u, 100u}) {
    faces = {DetectedFace(kFaceBox)};
    Run(faces, t);
  }
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].type, ZelObjectType::kFace);
  EXPECT_FALSE(faces[0].embeddingValid);
  EXPECT_EQ((faces[0].GetAttrVal<ObjectAttrType::kFaceMask, std::string>()), std::string("face"));
  // A confidence of 0 marks a label that was filled in without a detection. EstimateFaceQuality()
  // called on its own differs: it leaves such a face without attributes.
  EXPECT_EQ(faces[0].GetAttrConf<ObjectAttrType::kFaceMask>(), 0.0f);
}

TEST_F(RoiTest, MaskedFacesAreSkippedOnlyWhenAskedTo) {
  models.Landmark().Extractor().Mask({YoloFace(48, 48, 40, 40, {0.1f, 0.9f})});
  Init();
  for (bool skip : {false, true}) {
    recognizer.stageFlags.skipMaskedFaces = skip;
    // Each round gets a new record, so an embedding from the first round cannot hide that the
    // second one skipped the face.
    ZelObject face = FaceWithRecord(kFaceBox);
    std::vector<ZelObject> faces = {face};
    Run(faces, skip ? 10000 : 0);
    EXPECT_EQ(face.faceInfo->embedding.empty(), skip);
  }
}

TEST_F(RoiTest, AtMostMaxRoiFacesAreProcessed) {
  models.Landmark().Extractor();
  Init();
  // The faces are only 20 to 39 pixels wide in the detection picture; the size filter is off so
  // that the limit on their number is the only thing that drops any.
  recognizer.stageFlags.minSizeFilter = false;
  std::vector<ZelObject> faces;
  std::vector<ZelObject> originals;
  for (int i = 0; i < 20; ++i) {
    const float side = 20.f + i;
    // Five columns and four rows, with i / 5 as integer division: i = 7 gives x = 130, y = 65 and
    // side 27. The largest side, 39, is below both spacings, so no two faces overlap.
    originals.push_back(FaceWithRecord({10.f + (i % 5) * 60.f, 10.f + (i / 5) * 55.f, side, side}));
  }
  faces = originals;
  Run(faces, 0);
  int recognised = 0;
  // A filled embedding marks a face that was processed. Of 20 faces 15 pass, and since the sides
  // grow with i, the first one must be among those left out.
  for (const ZelObject& face : originals) recognised += !face.faceInfo->embedding.empty();
  EXPECT_EQ(recognised, 15);
  EXPECT_TRUE(originals[0].faceInfo->embedding.empty()) << "the smallest faces are left out";
}

TEST_F(RoiTest, EdgeFilterSkipsFacesNearTheBorder) {
  models.Landmark().Extractor();
  Init();
  recognizer.stageFlags.edgeFilter = true;
  recognizer.stageFlags.minSizeFilter = false;
  recognizer.minFaceSize = 40;                                   // margin 20 frame pixels
  ZelObject nearEdge = FaceWithRecord({5.f, 60.f, 60.f, 60.f});  // frame x = 10
  // In the frame this box runs from 300 to 420 across and from 120 to 240 down, well clear of the
  // margin on all sides.
  ZelObject inside = FaceWithRecord({150.f, 60.f, 60.f, 60.f});
  std::vector<ZelObject> faces = {nearEdge, inside};
  Run(faces, 0);
  EXPECT_TRUE(nearEdge.faceInfo->embedding.empty());
  EXPECT_EQ(inside.faceInfo->embedding.size(), 512u);
}

TEST_F(RoiTest, RepeatedAlignmentFailuresWarnOncePerFiveSeconds) {
  models.Landmark().Extractor();
  Init();
  recognizer.stageFlags.embeddingValidityCheck = false;
  frame = cv::Mat(kFrameHeight, kFrameWidth, CV_8UC3, cv::Scalar(100, 100, 100));  // no detail
  // Counts by exact text, so the line that reports suppressed repeats is not counted as a plain
  // one as well.
  auto failures = [&] {
    int plain = 0;
    int suppressed = 0;
    for (const auto& message : logs.Messages()) {
      if (message.logger != kCvLoggerName) continue;
      plain += message.text == "Alignment quality check failed";
      suppressed += message.text == "Alignment quality check failed (suppressed 2 repeats)";
    }
    return std::make_pair(plain, suppressed);
  };
  // The limit follows the timestamps passed in, not the clock, so the test need not wait. The
  // first failure is logged; those 1000 and 4999 ms later are held back.
  for (uint64_t t : {1000000u, 1001000u, 1004999u}) {
    ZelObject face = FaceWithRecord(kFaceBox);
    std::vector<ZelObject> faces = {face};
    Run(faces, t);
    EXPECT_EQ(face.faceInfo->embedding.size(), 512u) << "still extracted";
  }
  EXPECT_EQ(failures(), std::make_pair(1, 0));
  std::vector<ZelObject> faces = {FaceWithRecord(kFaceBox)};
  // Exactly 5000 ms after the logged failure the next one is let through, and it reports the two
  // that were held back.
  Run(faces, 1005000u);
  EXPECT_EQ(failures(), std::make_pair(1, 1));
}

TEST_F(RoiTest, Nv12FrameIsProcessedLikeRgb) {
  models.Landmark().Extractor();
  Init();
  // Rows are padded by 32 bytes, so code that took the width for the stride would read a skewed
  // picture.
  const int stride = kFrameWidth + 32;
  const std::vector<uint8_t> nv12 = test::ToNV12(frame, stride);
  ZelObject face = FaceWithRecord(kFaceBox);
  std::vector<ZelObject> faces = {face};
  recognizer.ProcessFaceRoI(nv12.data(), nullptr, kFrameWidth, kFrameHeight, stride, 2.0f, 2.0f,
                            true, true, ColorFormat::kNv12, 0, faces);
  EXPECT_EQ(face.faceInfo->embedding.size(), 512u);
  std::vector<ZelObject> bgr = {FaceWithRecord(kFaceBox)};
  // This entry point refuses BGR, although the single stages accept it.
  EXPECT_THROW(Run(bgr, 0, ColorFormat::kBgr), std::runtime_error);
}

TEST_F(RoiTest, ValidityCheckKeepsUsableFacesAndRecomputesTheFlag) {
  // No Init() and no models: the check works only on values already stored in the faces.
  recognizer.poseLimits = PoseLimits{30.f, 30.f, 30.f};
  // Builds a face that passes every check unless an argument spoils it, so each case below differs
  // from a usable face in one value.
  auto face = [](float conf, float yaw, float quality, bool valid = true) {
    ZelObject object = FaceWithRecord(kFaceBox, conf);
    object.faceInfo->embedding.assign(512, 0.1f);
    object.faceInfo->pose = FacePose(yaw, 0.f, 0.f);
    object.faceInfo->qualityScore = quality;
    object.embeddingValid = valid;
    return object;
  };
  struct Case {
    const char* name;
    ZelObject object;
    bool poseCheck;
    bool qualityCheck;
    bool expected;
  };
  // The limits lie between the values used: confidence 0.55 fails and 0.9 passes, yaw 40 is over
  // the limit of 30, blur score 20 is too low and 50 is enough. A score of -1 means none was
  // computed and does not count against the face.
  const std::vector<Case> cases = {
      {"usable", face(0.9f, 0.f, 50.f), true, true, true},
      {"low confidence", face(0.55f, 0.f, 50.f), true, true, false},
      {"already invalid", face(0.9f, 0.f, 50.f, false), true, true, false},
      {"large yaw", face(0.9f, 40.f, 50.f), true, true, false},
      {"large yaw, no pose check", face(0.9f, 40.f, 50.f), false, true, true},
      {"blurred", face(0.9f, 0.f, 20.f), true, true, false},
      {"blurred, no quality check", face(0.9f, 0.f, 20.f), true, false, true},
      {"no blur score", face(0.9f, 0.f, -1.f), true, true, true},
  };
  for (const Case& c : cases) {
    recognizer.stageFlags.embeddingPoseCheck = c.poseCheck;
    recognizer.stageFlags.embeddingQualityCheck = c.qualityCheck;
    std::vector<ZelObject> objects = {c.object};
    recognizer.EvaluateValidityOfFaceEmbeddings(objects);
    // A face that fails stays in the list and only loses its flag; what removes faces is checked
    // further down.
    ASSERT_EQ(objects.size(), 1u) << c.name;
    EXPECT_EQ(objects[0].embeddingValid, c.expected) << c.name;
  }

  ZelObject noRecord = DetectedFace(kFaceBox);
  ZelObject noEmbedding = FaceWithRecord(kFaceBox);
  ZelObject person = face(0.9f, 0.f, 50.f);
  person.type = ZelObjectType::kPerson;
  ZelObject first = face(0.9f, 0.f, 50.f);
  ZelObject second = face(0.7f, 0.f, 50.f);
  // Faces without a record or an embedding and objects of another type are removed from between
  // the usable ones, and the rest must keep their order.
  std::vector<ZelObject> objects = {noRecord, first, noEmbedding, person, second};
  recognizer.EvaluateValidityOfFaceEmbeddings(objects);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_FLOAT_EQ(objects[0].conf, 0.9f);
  EXPECT_FLOAT_EQ(objects[1].conf, 0.7f);
}

// The landmark network's five points as fractions of its input, in the order
// x1, y1 ... x5, y5 (RecognizerModelDir's default).
const std::vector<float> kLandmarkFractions = {0.3f, 0.4f,  0.7f, 0.4f,  0.5f,
                                               0.6f, 0.35f, 0.8f, 0.65f, 0.8f};

// SetFisheye() and SetMountType() only note the settings. The dewarp itself is set up by the first
// frame that has a face, so both calls have to come before it.
class FisheyeRoiTest : public RoiTest {
 protected:
  void InitFisheye(const std::string& mount = "ceiling") {
    Init();
    recognizer.SetFisheye(true);
    recognizer.SetMountType(mount);
  }
};

// A lens of radius r under the 175 degree stereographic model of the dewarp.
float FisheyeFocal(int radius) {
  // In that model an image radius is 2f x tan(angle / 2). The rim lies at half of 175 degrees,
  // which makes the angle in the tangent 175 / 4 = 43.75. A radius of 316 gives 316 / (2 x
  // 0.9573), about 165.05.
  return static_cast<float>(radius / (2.0 * std::tan(175.0 / 4.0 * CV_PI / 180.0)));
}

TEST_F(FisheyeRoiTest, FaceIsDewarpedAndItsLandmarksAreMappedIntoTheView) {
  struct Case {
    const char* name;
    bool fisheye;
    ColorFormat format;
    bool mirrorFlip;
    // Expected landmark = offset + fraction x scale, in the picture alignment runs on.
    float offset;
    float scale;
  };
  // The plain road keeps RoI-crop coordinates: face (200, 120, 160, 160) in the
  // RoI (160, 80, 240, 240). The fisheye road aligns on the 96 x 96 view.
  const std::vector<Case> cases = {
      {"plain rgb", false, ColorFormat::kRgb, false, 40.f, 160.f},
      {"fisheye rgb", true, ColorFormat::kRgb, false, 0.f, 96.f},
      {"fisheye nv12 mirrored and flipped", true, ColorFormat::kNv12, true, 0.f, 96.f},
  };
  const int stride = kFrameWidth + 32;
  const std::vector<uint8_t> nv12 = test::ToNV12(frame, stride);
  models.Landmark().Extractor().Mask().Pose().Verifier().NonFaceVerifier().AgeGender();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own recognizer, because the dewarp set-up and the tracks would carry
    // over.
    ZelFaceRecognizer roi;
    roi.Init(models.path(), -1.0f, 1, AspectRatio::kNone);
    roi.tracker.filterPersonLinked = false;
    roi.stageFlags.ageGenderAnalysis = true;
    roi.SetFisheye(c.fisheye);
    roi.SetMountType("ceiling");
    const bool yuv = c.format == ColorFormat::kNv12;
    ZelObject face = FaceWithRecord(kFaceBox);
    std::vector<ZelObject> faces;
    // Both frames write to the one record of this face; the second frame is what brings the face
    // out of the tracker.
    for (uint64_t t : {0u, 100u}) {
      faces = {face};
      roi.ProcessFaceRoI(yuv ? nv12.data() : frame.data, nullptr, kFrameWidth, kFrameHeight,
                         yuv ? stride : kFrameWidth, 2.0f, 2.0f, c.mirrorFlip, c.mirrorFlip,
                         c.format, t, faces);
    }
    EXPECT_EQ(roi.dewarpReady, c.fisheye);
    const ObjectIDs& record = *face.faceInfo;
    EXPECT_EQ(record.embedding.size(), 512u);
    EXPECT_GT(record.qualityScore, 0.0f);
    EXPECT_NEAR(std::get<0>(record.pose), -1.5f, 0.01f);
    EXPECT_EQ(record.verifyScores.count(FaceVerifyType::kNonFace), 1u);
    EXPECT_EQ(record.age, 25);
    EXPECT_EQ((face.GetAttrVal<ObjectAttrType::kFaceMask, std::string>()), std::string("face"));
    ASSERT_EQ(record.landmarks.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(record.landmarks[i].x, c.offset + kLandmarkFractions[2 * i] * c.scale, 1e-3f);
      EXPECT_NEAR(record.landmarks[i].y, c.offset + kLandmarkFractions[2 * i + 1] * c.scale, 1e-3f);
    }
    // The tracked face keeps its detection box inside the detection picture.
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_GT(faces[0].objectId, 0);
    EXPECT_TRUE(faces[0].embeddingValid);
    const cv::Rect2f detection(0.f, 0.f, kFrameWidth / 2.f, kFrameHeight / 2.f);
    // A box equals its intersection with the picture only if it lies wholly inside.
    EXPECT_EQ(faces[0].box & detection, faces[0].box);
    if (!c.fisheye) continue;
    // Only the 112-pixel dewarp serves the faces; the 96-pixel one stays unused.
    EXPECT_EQ(roi.dewarpLowRes.map_x().size(), cv::Size(112, 112));
    // The unused dewarp is set up as well, so its map has a size; the empty crop and mask below
    // show that no face went through it.
    EXPECT_EQ(roi.dewarp.map_x().size(), cv::Size(96, 96));
    const cv::Rect view = roi.dewarpLowRes.crop_rect();
    EXPECT_FALSE(view.empty());
    EXPECT_EQ(view.width, view.height);
    EXPECT_EQ(view & cv::Rect(0, 0, 112, 112), view);
    EXPECT_TRUE(roi.dewarp.crop_rect().empty());
    EXPECT_EQ(cv::countNonZero(roi.dewarp.valid_mask()), 0);
  }
}

TEST_F(FisheyeRoiTest, DewarpIsSetUpOnceFromTheFirstFrameWithAFace) {
  models.Landmark().Extractor();
  struct Case {
    std::string mount;
    EPTZMount expected;
  };
  const std::vector<Case> cases = {
      {"ceiling", EPTZMount::kCeiling}, {"wall", EPTZMount::kWall}, {"desk", EPTZMount::kDesk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mount);
    ZelFaceRecognizer roi;
    roi.Init(models.path(), -1.0f, 1, AspectRatio::kNone);
    roi.tracker.filterPersonLinked = false;
    roi.SetFisheye(true);
    roi.SetMountType(c.mount);
    std::vector<ZelObject> none;
    roi.ProcessFaceRoI(frame.data, nullptr, kFrameWidth, kFrameHeight, kFrameWidth, 2.0f, 2.0f,
                       false, false, ColorFormat::kRgb, 0, none);
    EXPECT_FALSE(roi.dewarpReady) << "a frame without faces returns first";

    ZelObject face = FaceWithRecord(kFaceBox);
    std::vector<ZelObject> faces = {face};
    roi.ProcessFaceRoI(frame.data, nullptr, kFrameWidth, kFrameHeight, kFrameWidth, 2.0f, 2.0f,
                       false, false, ColorFormat::kRgb, 100, faces);
    ASSERT_TRUE(roi.dewarpReady);
    EXPECT_EQ(roi.dewarpLowRes.mount(), c.expected);
    EXPECT_EQ(roi.dewarp.mount(), c.expected);
    // 320 is half the frame width, and the cast cuts 316.67 down to 316.
    const float focal = FisheyeFocal(316);  // int(320 x 0.9896)
    EXPECT_NEAR(roi.dewarpLowRes.focal(), focal, 1e-2f);
    EXPECT_NEAR(roi.dewarp.focal(), focal, 1e-2f);
    EXPECT_EQ(face.faceInfo->embedding.size(), 512u);

    // A larger frame later on keeps the first set-up: it is never redone.
    cv::Mat noise(960, 1280, CV_8UC3);
    cv::RNG(11).fill(noise, cv::RNG::UNIFORM, 0, 256);
    ZelObject later = FaceWithRecord(kFaceBox);
    faces = {later};
    // The same rule applied to a width of 1280 would give radius 633 and a focal length of about
    // 331, so a repeated set-up could not pass for the first one.
    roi.ProcessFaceRoI(noise.data, nullptr, noise.cols, noise.rows, noise.cols, 4.0f, 4.0f, false,
                       false, ColorFormat::kRgb, 200, faces);
    EXPECT_NEAR(roi.dewarpLowRes.focal(), focal, 1e-2f);
    EXPECT_GT(later.faceInfo->qualityScore, 0.0f) << "the face is still analysed";
  }
}

TEST_F(FisheyeRoiTest, FacesNearTheRimAndLargeDiagonalFacesStayInsideTheFrame) {
  models.Landmark().Extractor();
  InitFisheye();
  recognizer.stageFlags.embeddingValidityCheck = false;
  struct Case {
    const char* name;
    cv::Rect2f box;  // detection picture 320 x 240
  };
  // The rim boxes touch the picture's border; the right one ends at 282 + 38 = 320. The last box
  // reaches (60, 60) in the frame, which is 316.2 pixels from the centre (320, 240) and so just
  // beyond a circle of radius 316.
  const std::vector<Case> cases = {
      {"left rim", {0.f, 100.f, 40.f, 40.f}},
      {"right rim", {282.f, 95.f, 38.f, 44.f}},
      {"upper rim", {140.f, 0.f, 40.f, 36.f}},
      {"diagonal, fitted box taller than the frame", {20.f, 10.f, 150.f, 150.f}},
      {"outside the image circle", {0.f, 0.f, 30.f, 30.f}},
  };
  uint64_t t = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZelObject face = FaceWithRecord(c.box);
    std::vector<ZelObject> faces = {face};
    // Time moves on by 10000 per case, so one case does not look like the next frame of another.
    Run(faces, t += 10000);
    const ObjectIDs& record = *face.faceInfo;
    EXPECT_GT(record.qualityScore, 0.0f);
    EXPECT_EQ(record.embedding.size(), 512u);
    // The fitted face box lies wholly in its RoI, so the points land where
    // the network put them on the 96 x 96 view.
    ASSERT_EQ(record.landmarks.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(record.landmarks[i].x, kLandmarkFractions[2 * i] * 96.f, 1e-3f);
      EXPECT_NEAR(record.landmarks[i].y, kLandmarkFractions[2 * i + 1] * 96.f, 1e-3f);
    }
    const cv::Rect view = recognizer.dewarpLowRes.crop_rect();
    EXPECT_EQ(view & cv::Rect(0, 0, 112, 112), view);
  }
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

namespace qoral {
namespace kovis {
namespace {

TEST(RoiMaskTest, RolledHeadIsClassifiedWithHalfTheMaskThreshold) {
  face_test::LogCapture logs{kConsoleLoggerName, kCvLoggerName, kSystemLoggerName};
  for (int roll : {0, 30}) {
    SCOPED_TRACE("roll " + std::to_string(roll));
    RecognizerModelDir models;
    models.Landmark().Extractor();
    test::SavePoseModel(models.Base("Pexaro_pose"), 0, 0, roll);
    // This recognizer is there only to read the mask threshold, so the test keeps working if the
    // default changes.
    ZelFaceRecognizer probe;
    {
      // The mask classifier's own threshold decides the score to give it.
      RecognizerModelDir maskOnly;
      maskOnly.Mask();
      probe.Init(maskOnly.path(), -1.0f, 1, AspectRatio::kNone);
    }
    const float threshold = probe.maskDetector->GetConfThreshold();
    // The score lies between half the threshold and the full one. For a threshold of 0.5 it would
    // be 0.375: missed by an upright head, but found once a roll of 30 degrees halves the limit to
    // 0.25.
    models.Mask({YoloFace(48, 48, 40, 40, {0.75f * threshold, 0.0f})});
    ZelFaceRecognizer recognizer;
    recognizer.Init(models.path(), -1.0f, 1, AspectRatio::kNone);
    recognizer.tracker.filterPersonLinked = false;
    recognizer.stageFlags.embeddingValidityCheck = false;
    const cv::Mat frame = NoiseFrame();
    ZelObject face = FaceWithRecord(kFaceBox);
    std::vector<ZelObject> faces = {face};
    recognizer.ProcessFaceRoI(frame.data, nullptr, kFrameWidth, kFrameHeight, kFrameWidth, 2.0f,
                              2.0f, false, false, ColorFormat::kRgb, 0, faces);
    // The lower threshold may apply to the rolled face only; left in place it would loosen the
    // check for later faces.
    EXPECT_FLOAT_EQ(recognizer.maskDetector->GetConfThreshold(), threshold) << "restored";
    const std::optional<float> conf = face.GetAttrConf<ObjectAttrType::kFaceMask>();
    ASSERT_TRUE(conf);
    if (roll == 0) {
      EXPECT_EQ(*conf, 0.0f) << "not detected at the full threshold";
    } else {
      EXPECT_NEAR(*conf, 0.75f * threshold, 1e-3f);
    }
  }
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

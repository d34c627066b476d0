/*
 * Checks face detection and face selection of the recognizer against small generated models and
 * flat-coloured frames. A detection test writes its models into a temporary model folder, then
 * calls Init, which has to come after the writing because it loads from that folder, and then
 * passes a list of objects that the call edits in place. The expected boxes are worked out by hand
 * from the letter-box scale, so they also pin the mapping from network pixels back to frame
 * pixels. The selection tests need no model: they feed hand-made boxes with distinct confidences
 * and use those confidences to tell which faces survived and in what order. Captured log text
 * shows which branch was taken where the resulting list alone would not.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "face_test/log_capture.h"
#include "face_test/model_writer.h"
#include "log_utils.h"
#include "recognizer_test_models.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {
namespace {

using test::RecognizerModelDir;
using test::YoloFace;

ZelObject Object(ZelObjectType type, const cv::Rect2f& box, float conf = 0.9f) {
  return ZelObject(box.tl(), box.width, box.height, type, conf);
}

std::vector<ZelObjectType> TypesOf(const std::vector<ZelObject>& objects) {
  std::vector<ZelObjectType> types;
  for (const ZelObject& object : objects) types.push_back(object.type);
  return types;
}

// Half a pixel of tolerance absorbs float rounding in the scaling, yet still catches a wrong scale
// or a missing offset.
void ExpectBox(const cv::Rect2f& actual, const cv::Rect2f& expected) {
  EXPECT_NEAR(actual.x, expected.x, 0.5f);
  EXPECT_NEAR(actual.y, expected.y, 0.5f);
  EXPECT_NEAR(actual.width, expected.width, 0.5f);
  EXPECT_NEAR(actual.height, expected.height, 0.5f);
}

// A face detector whose one candidate has the mean red level of the picture
// as its objectness, so it finds its face only in a red picture.
void SaveRedFaceDetector(const std::string& base) {
  // The layer has 16 outputs of 3 inputs each, stored row by row, so output r reads channel c
  // through weights[r * 3 + c]. Apart from the objectness row the weights stay zero, which makes
  // those outputs equal to their bias whatever the picture shows.
  std::vector<float> weights(16 * 3, 0.0f);
  weights[4 * 3 + 0] = 1.0f;  // objectness row reads the R channel
  std::vector<float> bias(16, 0.0f);
  // Outputs 0 to 3 are the box as centre and size: centre (320, 192) and size 96 x 96 give a
  // top-left corner of (272, 144) in network pixels.
  bias[0] = 320;
  bias[1] = 192;
  bias[2] = 96;
  bias[3] = 96;
  bias[15] = 1.0f;
  face_test::ModelWriter writer;
  writer.Input("input")
      .GlobalPooling("input", "pooled", true)
      .InnerProduct("pooled", "row", 16, weights, bias)
      .Layer("Reshape", "reshape", {"row"}, {"output"}, {{0, "16"}, {1, "1"}});
  writer.Save(base);
}

// The recognizer is declared last, so it is destroyed before the model folder and the log capture
// it works with. Init is left to the tests because the models have to be written first.
class RecognizerDetectionTest : public ::testing::Test {
 protected:
  void Init() { recognizer.Init(models.path(), -1.0f, 1, AspectRatio::kNone); }
  int CvCount(const std::string& text) const { return logs.Count(kCvLoggerName, text); }

  face_test::LogCapture logs{kConsoleLoggerName, kCvLoggerName, kSystemLoggerName};
  RecognizerModelDir models;
  ZelFaceRecognizer recognizer;
  cv::Mat frame = cv::Mat(384, 640, CV_8UC3, cv::Scalar(60, 90, 120));
};

// Init does not load the enrollment detector even though its model is in the folder;
// InitEnrollDetector has to be called separately. Until then the call logs a message and leaves
// the list as it was.
TEST_F(RecognizerDetectionTest, EnrollmentDetectionNeedsItsDetector) {
  models.Enroll();
  Init();
  std::vector<ZelObject> objects = {Object(ZelObjectType::kPerson, {0, 0, 50, 50})};
  const cv::Mat square(640, 640, CV_8UC3, cv::Scalar::all(80));

  recognizer.DetectFaceEnroll(square.data, 640, 640, ColorFormat::kBgr, 0, objects);
  EXPECT_EQ(CvCount("Enrollment detector not initialized"), 1);
  EXPECT_EQ(objects.size(), 1u);

  recognizer.InitEnrollDetector("", -1.0f, 1);
  recognizer.DetectFaceEnroll(square.data, 640, 640, ColorFormat::kBgr, 0, objects);
  ASSERT_EQ(TypesOf(objects),
            (std::vector<ZelObjectType>{ZelObjectType::kPerson, ZelObjectType::kFace}));
  EXPECT_GT(objects[1].conf, 0.9f);
}

// A normal run replaces the faces already in the list, while a direct run keeps them in place and
// appends its own. Persons stay in both modes.
TEST_F(RecognizerDetectionTest, DirectRunKeepsEarlierFaces) {
  models.Detect();
  Init();
  for (bool directRun : {false, true}) {
    std::vector<ZelObject> objects = {Object(ZelObjectType::kFace, {1, 1, 10, 10}),
                                      Object(ZelObjectType::kPerson, {0, 0, 50, 80}),
                                      Object(ZelObjectType::kFace, {5, 5, 10, 10})};
    recognizer.DetectFace(frame.data, 640, 384, ColorFormat::kRgb, 0, directRun, objects);

    std::vector<ZelObjectType> expected = {ZelObjectType::kPerson, ZelObjectType::kFace};
    if (directRun) {
      expected = {ZelObjectType::kFace, ZelObjectType::kPerson, ZelObjectType::kFace,
                  ZelObjectType::kFace};
    }
    ASSERT_EQ(TypesOf(objects), expected) << directRun;
    // The frame already has the network's 640 x 384 size, so the box comes back unscaled.
    ExpectBox(objects.back().box, {272, 144, 96, 96});
    EXPECT_EQ(recognizer.directRunDetection, directRun);
  }
}

// With no detector there is nothing to replace the old faces with, so they are kept, and a
// requested direct run is not recorded in directRunDetection. This holds both before Init and
// after an Init that found no model.
TEST_F(RecognizerDetectionTest, WithoutFaceDetectorTheListStays) {
  for (bool initialise : {false, true}) {
    if (initialise) Init();  // no model: the stage is switched off
    for (bool directRun : {false, true}) {
      std::vector<ZelObject> objects = {Object(ZelObjectType::kFace, {1, 1, 10, 10})};
      recognizer.DetectFace(frame.data, 640, 384, ColorFormat::kRgb, 0, directRun, objects);
      recognizer.DetectFacePyramid(frame.data, 640, 384, 640 * 3, frame.data, 640, 384, 640 * 3,
                                   1.0f, 1.0f, ColorFormat::kRgb, 0, objects);
      EXPECT_EQ(objects.size(), 1u);
      EXPECT_FALSE(recognizer.directRunDetection);
    }
  }
  // DetectFace is called four times, two of them with directRun set.
  EXPECT_EQ(CvCount("Direct run face detection is enabled, but no face detector is initialized"),
            2);
  // Six fits the four pyramid calls plus the two DetectFace calls without directRun.
  EXPECT_EQ(CvCount("Keep original detected faces without running secondary face detector due "
                    "to not initialized"),
            6);
}

// Supplies the same scene at two resolutions, the high frame being twice the low one on both axes,
// hence the scales of 2.0. Object boxes go in and come out in low-resolution pixels.
class PyramidDetectionTest : public RecognizerDetectionTest {
 protected:
  void SetUp() override {
    models.Detect();
    Init();
  }
  std::vector<ZelObject> Run(const std::vector<ZelObject>& input,
                             ColorFormat format = ColorFormat::kRgb) {
    // Works on a copy, so a test can run the same input through several formats.
    std::vector<ZelObject> objects = input;
    if (format == ColorFormat::kNv12) {
      recognizer.DetectFacePyramid(highNv12.data, 1920, 1080, 1920, lowNv12.data, 960, 540, 960,
                                   2.0f, 2.0f, format, 0, objects);
    } else {
      recognizer.DetectFacePyramid(high.data, 1920, 1080, 1920 * 3, low.data, 960, 540, 960 * 3,
                                   2.0f, 2.0f, format, 0, objects);
    }
    return objects;
  }

  cv::Mat high = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(70));
  cv::Mat low = cv::Mat(540, 960, CV_8UC3, cv::Scalar::all(70));
  // NV12 stores a full-size luma plane followed by half as many rows of interleaved chroma, so
  // 1080 picture rows take 1620 buffer rows of one byte per pixel.
  cv::Mat highNv12 = cv::Mat(1080 * 3 / 2, 1920, CV_8UC1, cv::Scalar::all(100));
  cv::Mat lowNv12 = cv::Mat(540 * 3 / 2, 960, CV_8UC1, cv::Scalar::all(100));
};

TEST_F(PyramidDetectionTest, WithoutPersonsTheLowResolutionFrameIsSearched) {
  const auto objects = Run({Object(ZelObjectType::kFace, {1, 1, 10, 10})});
  ASSERT_EQ(TypesOf(objects), std::vector<ZelObjectType>{ZelObjectType::kFace});
  // 960 x 540 is letter-boxed into 640 x 384 at two thirds.
  ExpectBox(objects[0].box, {408, 216, 144, 144});
}

TEST_F(PyramidDetectionTest, PersonsRegionIsCutFromTheHighResolutionFrame) {
  for (ColorFormat format : {ColorFormat::kRgb, ColorFormat::kBgr, ColorFormat::kNv12}) {
    // Doubled into the high frame the person is (560, 140, 800, 800). A margin of 5% of its size,
    // 40 pixels, on each side gives the region (520, 100, 880, 880).
    const auto objects = Run({Object(ZelObjectType::kPerson, {280, 70, 400, 400}),
                              Object(ZelObjectType::kFace, {1, 1, 10, 10})},
                             format);
    ASSERT_EQ(TypesOf(objects),
              (std::vector<ZelObjectType>{ZelObjectType::kPerson, ZelObjectType::kFace}));
    // Region (520, 100, 880, 880) of the high frame, letter-boxed at 384 / 880;
    // the face comes back in low-resolution pixels.
    ExpectBox(objects[1].box, {(272 * 880 / 384.0f + 520) / 2, 215, 110, 110});
  }
}

TEST_F(PyramidDetectionTest, RegionOf1100StillCropsLargerUsesTheLowFrame) {
  // Region (150, 0, 1100, 1080): a crop, 1080 rows letter-boxed into 384.
  auto objects = Run({Object(ZelObjectType::kPerson, {100, 0, 500, 500})});
  // The person doubles to (200, 0, 1000, 1000) and grows by 50 pixels per side to 1100 x 1100,
  // with the top held at 0 and the height cut to the frame's 1080. The face's y is then 144 * 1080
  // / 384 = 405 high-frame pixels, or 202.5 low ones; the low frame would have given 216.
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_NEAR(objects[1].box.y, 144 * 1080 / 384 / 2.0f, 0.5f);
  EXPECT_NEAR(objects[1].box.height, 96 * 1080 / 384 / 2.0f, 0.5f);

  // Region 1144 wide: the whole low-resolution frame instead.
  for (ColorFormat format : {ColorFormat::kRgb, ColorFormat::kNv12}) {
    // A width of 520 doubles to 1040 and grows by 10% to 1144, past the limit that 1100 still met.
    // The box is then the one found without persons.
    objects = Run({Object(ZelObjectType::kPerson, {0, 0, 520, 400})}, format);
    ASSERT_EQ(objects.size(), 2u);
    ExpectBox(objects[1].box, {408, 216, 144, 144});
  }
}

// Unlike a missing detector, these failures come after the stage has taken over the faces, so the
// old ones are gone and no new ones replace them. The person stays.
TEST_F(PyramidDetectionTest, UnsupportedFormatOrEmptyRegionRemovesTheFaces) {
  const std::vector<ZelObject> input = {Object(ZelObjectType::kPerson, {280, 70, 400, 400}),
                                        Object(ZelObjectType::kFace, {1, 1, 10, 10})};
  EXPECT_EQ(TypesOf(Run(input, ColorFormat::kGray)),
            std::vector<ZelObjectType>{ZelObjectType::kPerson});
  EXPECT_EQ(CvCount("Unsupported color format for pyramid detection: 0"), 1);

  // A person without width or height still has no area after the relative margin is added.
  const std::vector<ZelObject> emptyPerson = {Object(ZelObjectType::kPerson, {10, 10, 0, 0}),
                                              Object(ZelObjectType::kFace, {1, 1, 10, 10})};
  EXPECT_EQ(TypesOf(Run(emptyPerson)), std::vector<ZelObjectType>{ZelObjectType::kPerson});
  EXPECT_EQ(CvCount("Empty crop region for pyramid detection"), 1);
}

// The model scores the first channel it receives. If the BGR frame reached it unconverted, it
// would read blue, which is 0 here, and find no face.
TEST_F(RecognizerDetectionTest, PyramidDetectorSeesTheFrameInItsOwnChannelOrder) {
  SaveRedFaceDetector(models.Base("Pexaro_detect"));
  Init();
  const cv::Scalar redInBgr(0, 0, 255);
  const cv::Mat high(1080, 1920, CV_8UC3, redInBgr);
  const cv::Mat low(540, 960, CV_8UC3, redInBgr);
  // The first person leads to a crop from the high frame, the second to the whole low frame, so
  // the channel order is checked on both paths.
  for (const cv::Rect2f person : {cv::Rect2f(280, 70, 400, 400), cv::Rect2f(0, 0, 520, 400)}) {
    std::vector<ZelObject> objects = {Object(ZelObjectType::kPerson, person)};
    recognizer.DetectFacePyramid(high.data, 1920, 1080, 1920 * 3, low.data, 960, 540, 960 * 3, 2.0f,
                                 2.0f, ColorFormat::kBgr, 0, objects);
    EXPECT_EQ(objects.size(), 2u) << person;
  }
}

// Runs BoxSelection alone on a recognizer without Init, with a frame size of 1000 x 1000.
class BoxSelectionTest : public ::testing::Test {
 protected:
  std::vector<ZelObject> Select(std::vector<ZelObject> objects, uint32_t maxCount = 10,
                                bool maskFilter = false, bool sizeFilter = false) {
    // The output starts with a stale face, which no expected result contains, so BoxSelection has
    // to clear it first.
    std::vector<ZelObject> out = {Object(ZelObjectType::kFace, {0, 0, 1, 1})};
    recognizer.BoxSelection(maxCount, objects, {ZelObjectType::kFace}, maskFilter, sizeFilter, out,
                            1000, 1000);
    // The list was passed by value, so what the selection left in it is kept here for the tests to
    // inspect.
    remaining = objects;
    return out;
  }
  static std::vector<float> ConfsOf(const std::vector<ZelObject>& objects) {
    std::vector<float> confs;
    for (const ZelObject& object : objects) confs.push_back(object.conf);
    return confs;
  }

  face_test::LogCapture logs{kConsoleLoggerName, kCvLoggerName, kSystemLoggerName};
  ZelFaceRecognizer recognizer;
  std::vector<ZelObject> remaining;
};

// Each face has its own confidence, which serves as its name in the expected lists. Nine faces
// stay under the maximum of 10, so no ranking disturbs their order.
TEST_F(BoxSelectionTest, ShapeSizeAndMaskTests) {
  ZelObject masked = Object(ZelObjectType::kFace, {0, 0, 40, 40}, 0.71f);
  masked.SetAttr<ObjectAttrType::kFaceMask>(std::string("face_mask"), 0.9f);
  ZelObject unmasked = Object(ZelObjectType::kFace, {0, 0, 40, 40}, 0.72f);
  unmasked.SetAttr<ObjectAttrType::kFaceMask>(std::string("face"), 0.9f);
  const std::vector<ZelObject> faces = {
      Object(ZelObjectType::kFace, {0, 0, 21, 10}, 0.91f),    // aspect 2.1
      Object(ZelObjectType::kFace, {0, 0, 20, 10}, 0.92f),    // aspect 2
      Object(ZelObjectType::kFace, {0, 0, 10, 20}, 0.93f),    // aspect 0.5
      Object(ZelObjectType::kFace, {0, 0, 10, 21}, 0.94f),    // below 0.5
      Object(ZelObjectType::kFace, {0, 0, 160, 160}, 0.79f),  // large, unsure
      Object(ZelObjectType::kFace, {0, 0, 160, 160}, 0.80f),  // large, sure
      Object(ZelObjectType::kFace, {0, 0, 150, 150}, 0.10f),  // not large
      masked,
      unmasked,
  };
  // The aspect limits apply even with both filters off, and they include 0.5 and 2 themselves.
  EXPECT_EQ(ConfsOf(Select(faces, 10, false, false)),
            (std::vector<float>{0.92f, 0.93f, 0.79f, 0.80f, 0.10f, 0.71f, 0.72f}));
  // The size filter drops the 160 x 160 face at 0.79 but keeps the one at 0.80, and it leaves the
  // 150 x 150 face alone despite its confidence of 0.10. The mask filter drops the masked face.
  EXPECT_EQ(ConfsOf(Select(faces, 10, true, true)),
            (std::vector<float>{0.92f, 0.93f, 0.80f, 0.10f, 0.72f}));
}

// The 100 x 10 face fails the aspect test, yet it leaves the source list too: faces are taken out
// by type, whether or not they are selected.
TEST_F(BoxSelectionTest, OnlyTheSelectedTypesLeaveTheList) {
  const auto out = Select({Object(ZelObjectType::kPerson, {0, 0, 10, 20}),
                           Object(ZelObjectType::kFace, {0, 0, 10, 10}),
                           Object(ZelObjectType::kFaceMask, {0, 0, 10, 10}),
                           Object(ZelObjectType::kFace, {0, 0, 100, 10})});
  EXPECT_EQ(TypesOf(out), std::vector<ZelObjectType>{ZelObjectType::kFace});
  EXPECT_EQ(TypesOf(remaining),
            (std::vector<ZelObjectType>{ZelObjectType::kPerson, ZelObjectType::kFaceMask}));
}

// The three boxes are identical, so confidence alone decides.
TEST_F(BoxSelectionTest, LevelConfidenceApplies) {
  const std::vector<ZelObject> faces = {Object(ZelObjectType::kFace, {0, 0, 10, 10}, 0.01f),
                                        Object(ZelObjectType::kFace, {0, 0, 10, 10}, 0.6f),
                                        Object(ZelObjectType::kFace, {0, 0, 10, 10}, 0.7f)};
  EXPECT_EQ(Select(faces).size(), 3u);  // level none: any confidence

  recognizer.SetRecognitionAccuracy("auto");
  EXPECT_EQ(ConfsOf(Select(faces)), (std::vector<float>{0.6f, 0.7f}));
  // Faces of a direct detection run must reach the high level's confidence.
  recognizer.directRunDetection = true;
  EXPECT_EQ(ConfsOf(Select(faces)), (std::vector<float>{0.7f}));
  // An explicit medium level keeps its own limit for direct runs; the stricter one above applied
  // to auto.
  recognizer.SetRecognitionAccuracy("medium");
  EXPECT_EQ(ConfsOf(Select(faces)), (std::vector<float>{0.6f, 0.7f}));

  // Going back to none has to clear the limit that high has just set, or the face at 0.01 would
  // stay out.
  recognizer.SetRecognitionAccuracy("high");
  recognizer.SetRecognitionAccuracy("none");
  EXPECT_EQ(Select(faces).size(), 3u);
}

// The score is confidence times area divided by the largest area in the list: 80 x 80 at 0.9 gives
// 0.9 * 6400 / 10000 = 0.576.
TEST_F(BoxSelectionTest, BestFacesByConfidenceAndRelativeArea) {
  std::vector<ZelObject> faces = {
      Object(ZelObjectType::kFace, {0, 0, 100, 100}, 0.5f),  // score 0.5
      Object(ZelObjectType::kFace, {0, 0, 50, 50}, 0.9f),    // 0.225
      Object(ZelObjectType::kFace, {0, 0, 80, 80}, 0.9f),    // 0.576
      Object(ZelObjectType::kFace, {0, 0, 20, 20}, 1.0f),    // 0.04
      Object(ZelObjectType::kFace, {0, 0, 90, 90}, 0.6f),    // 0.486
      Object(ZelObjectType::kFace, {0, 0, 70, 70}, 0.8f),    // 0.392
  };
  // Six faces for five places: they are sorted by score, and the tiny face with the highest
  // confidence, 1.0, drops out.
  EXPECT_EQ(ConfsOf(Select(faces, 5)), (std::vector<float>{0.9f, 0.5f, 0.6f, 0.8f, 0.9f}));
  // Two faces share the confidence 0.9, so the width tells that the smaller one came last.
  EXPECT_EQ(Select(faces, 5)[4].box.width, 50);

  faces.pop_back();
  // Five faces fit into five places, so nothing is ranked and the input order stays.
  EXPECT_EQ(ConfsOf(Select(faces, 5)), (std::vector<float>{0.5f, 0.9f, 0.9f, 1.0f, 0.6f}));
  EXPECT_TRUE(Select(faces, 0).empty());
}

// With a largest area of 0 the relative area would be 0 / 0, so the ranking has to fall back to
// confidence alone. Such boxes also pass the aspect test, although their aspect ratio is
// undefined.
TEST_F(BoxSelectionTest, FacesWithoutAreaRankByConfidence) {
  const std::vector<ZelObject> faces = {Object(ZelObjectType::kFace, {5, 5, 0, 0}, 0.5f),
                                        Object(ZelObjectType::kFace, {6, 6, 0, 0}, 0.9f),
                                        Object(ZelObjectType::kFace, {7, 7, 0, 0}, 0.7f)};
  EXPECT_EQ(ConfsOf(Select(faces, 2)), (std::vector<float>{0.9f, 0.7f}));
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

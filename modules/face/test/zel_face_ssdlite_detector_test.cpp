/*
 * Runs ZelFaceSSDLiteDetector on small generated networks whose outputs are mostly fixed numbers,
 * so that expected boxes and scores can be worked out by hand. A test fills an SsdliteOutputs; the
 * fixture saves it as a model, initialises the detector on it and passes a flat-coloured frame
 * through Process. The cases check how priors and regressions become frame pixels, the score
 * threshold, the suppression of overlaps and what happens to the caller's list. Others check the
 * input channel order and the refusal of bad models, frames and calls. Load must run before
 * Detect, and a test may load several models in turn into the same detector.
 */
#include "zel_face_ssdlite_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "../../engine/test/engine_test_support.h"
#include "face_detector_test_models.h"
#include "face_test/temp_dir.h"

namespace qoral {
namespace kovis {
namespace {

using face_test::TempDir;
using test::CapturedLog;
using test::ExpectInvalidArgument;
using test::ExpectRuntimeError;
using test::SsdliteOutputs;

// Indices into the per-stride output arrays. On the 640 x 640 network input the maps are 40, 20
// and 10 cells wide.
constexpr size_t kStride16 = 0;
constexpr size_t kStride32 = 1;
constexpr size_t kStride64 = 2;
// Size regressions are multiplied by 0.2 before the exponential, so 5 * kLn2 doubles a side of the
// prior and -5 * kLn2 halves it.
const float kLn2 = std::log(2.0f);

class SsdliteDetectorTest : public ::testing::Test {
 protected:
  // The captured log is shared between tests, so lines left by an earlier one could satisfy a
  // later check.
  void SetUp() override { CapturedLog::Get().Clear(); }

  // A detector initialised on a network whose outputs are `outputs`.
  void Load(const SsdliteOutputs& outputs) {
    // Save takes the path without an extension; Init is then given one of the model's files,
    // .param here and .bin in the channel order test.
    outputs.Save(dir / "Pexaro_enroll");
    // The 0.3 does not act as the score limit: the threshold test still loses a face of 0.9 after
    // this call.
    ASSERT_EQ(detector.Init(dir / "Pexaro_enroll.param", 0.3f, 1, AspectRatio::kNone), 0);
  }

  // The outputs saved by Load are constants, so the pixels do not matter; only the frame size
  // does, because boxes are mapped back to frame pixels. The list is taken by value, given to
  // Process with its old content and returned, which lets a test see what becomes of earlier
  // entries.
  std::vector<ZelObject> Detect(int width, int height, std::vector<ZelObject> objects = {}) {
    // cv::Mat takes rows first, so height comes before width here, unlike in Process.
    const cv::Mat frame(height, width, CV_8UC3, cv::Scalar(90, 120, 200));
    EXPECT_EQ(detector.Process(frame.data, width, height, ColorFormat::kBgr, 0, objects), 0);
    return objects;
  }

  // Captures the loggers before the detector could register file loggers.
  CapturedLog& log = CapturedLog::Get();
  // Members are destroyed in reverse order, so the model directory outlives the detector that
  // loaded from it.
  TempDir dir;
  ZelFaceSSDLiteDetector detector;
};

void ExpectSsdliteBox(const ZelObject& object, const cv::Rect2f& expected) {
  EXPECT_NEAR(object.box.x, expected.x, 1e-3);
  EXPECT_NEAR(object.box.y, expected.y, 1e-3);
  EXPECT_NEAR(object.box.width, expected.width, 1e-3);
  EXPECT_NEAR(object.box.height, expected.height, 1e-3);
}

// A prior is centred at (cell + 0.5) * stride. The first two regression values move the centre by
// 0.1 of the prior's side per unit, the last two scale the sides by exp(0.2 * value), and the
// result is divided by the factor that fits the frame into 640 x 640. For the wide frame the
// centre is (160, 480) and the side 448, so the corner (-64, 256) doubles to (-128, 512) and the
// side to 896. Boxes are not clipped to the frame.
TEST_F(SsdliteDetectorTest, DecodesOneFaceIntoFramePixels) {
  const struct {
    const char* what;
    size_t stride;
    int x, y, anchor;
    std::array<float, 4> reg;
    int width, height;
    cv::Rect2f box;
  } cases[] = {
      {"prior itself", kStride64, 5, 5, 0, {}, 640, 640, {288, 288, 128, 128}},
      // Centre moved to 0.5 of the input: (288, 288)-(352, 352) in the network,
      // and the 400 x 360 frame fills 640 x 576 of it.
      {"letter-boxed frame", kStride32, 9, 9, 0, {2.5f, 2.5f, 0, 0}, 400, 360, {180, 180, 40, 40}},
      {"border prior", kStride16, 0, 0, 1, {}, 640, 640, {-16, -16, 48, 48}},
      {"wider box", kStride64, 5, 5, 0, {0, 0, 5 * kLn2, 0}, 640, 640, {224, 288, 256, 128}},
      {"last anchor, wide frame", kStride64, 2, 7, 5, {}, 1280, 640, {-128, 512, 896, 896}},
      // Centre (16, 144), size 96 x 48 in the network; the frame fills 320 x 640.
      {"tall frame", kStride32, 3, 1, 1, {-10, 10, 0, -5 * kLn2}, 160, 320, {-16, 60, 48, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SsdliteOutputs outputs;
    outputs.Face(c.stride, c.x, c.y, c.anchor, 0.95f, c.reg);
    Load(outputs);
    const std::vector<ZelObject> faces = Detect(c.width, c.height);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].type, ZelObjectType::kFace);
    EXPECT_EQ(faces[0].conf, 0.95f);
    ExpectSsdliteBox(faces[0], c.box);
    EXPECT_TRUE(faces[0].keypoints.empty());
    EXPECT_EQ(faces[0].faceInfo, nullptr);
  }
}

// A regression of 1000 becomes exp(200), which overflows a float to infinity. Every bad face is
// paired with a good one, to show that a non-finite entry removes itself and not the rest of the
// result.
TEST_F(SsdliteDetectorTest, NonFiniteBoxesAndScoresAreDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    std::array<float, 4> reg;
    float score;
  } cases[] = {
      {"regression beyond exp", {0, 0, 1000, 0}, 0.95f},  // (-inf, 288, NaN, 128) before
      {"infinite centre", {-inf, 0, 0, 0}, 0.95f},
      {"NaN height", {0, 0, 0, nan}, 0.95f},
      {"NaN score", {}, nan},
      {"infinite score", {}, inf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SsdliteOutputs outputs;
    outputs.Face(kStride64, 5, 5, 0, c.score, c.reg).Face(kStride16, 3, 3, 0, 0.95f);
    Load(outputs);
    const std::vector<ZelObject> faces = Detect(640, 640);
    ASSERT_EQ(faces.size(), 1u);  // only the finite face of cell (3, 3) at stride 16
    // Cell 3 at stride 16 has its centre at 3.5 * 16 = 56.
    EXPECT_NEAR(faces[0].box.x + faces[0].box.width / 2, 56.f, 1e-3);
    EXPECT_NEAR(faces[0].box.y + faces[0].box.height / 2, 56.f, 1e-3);
  }
}

// The comparison is strict: 0.9 itself is dropped and the next representable float above it is
// kept.
TEST_F(SsdliteDetectorTest, OnlyScoresAboveTheThresholdArePositives) {
  SsdliteOutputs outputs;
  outputs.Face(kStride16, 3, 3, 0, 0.9f)
      .Face(kStride32, 10, 3, 1, std::nextafter(0.9f, 1.0f))
      .Face(kStride64, 8, 8, 3, 0.6f);
  Load(outputs);
  std::vector<ZelObject> faces = Detect(640, 640);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].conf, std::nextafter(0.9f, 1.0f));

  // The new threshold applies from the next Process call, without loading the model again.
  detector.SetConfidence(0.5f);
  faces = Detect(640, 640);
  EXPECT_EQ(faces.size(), 3u);
  EXPECT_EQ(detector.GetConfThreshold(), 0.0f);  // the detector keeps its own threshold
}

// Suppression works across strides: the 0.97 face removes the 0.93 one (88 * 88 = 7744 shared of
// 10688 covered), while the distant 0.95 face stays. The survivors come out by falling score.
TEST_F(SsdliteDetectorTest, OverlappingDetectionsOfOneFaceAcrossStrides) {
  // Stride 32 cell (9, 9) size 96 spans 256..352; stride 16 cell (18, 18)
  // doubled to 96 spans 248..344: IoU 0.72.
  SsdliteOutputs outputs;
  outputs.Face(kStride32, 9, 9, 1, 0.93f)
      .Face(kStride16, 18, 18, 1, 0.97f, {0, 0, 5 * kLn2, 5 * kLn2})
      .Face(kStride64, 1, 1, 0, 0.95f);
  Load(outputs);
  std::vector<ZelObject> faces = Detect(640, 640);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].conf, 0.97f);
  ExpectSsdliteBox(faces[0], {248, 248, 96, 96});
  EXPECT_EQ(faces[1].conf, 0.95f);

  detector.SetNMS(false);
  faces = Detect(640, 640, {ZelObject()});
  ASSERT_EQ(faces.size(), 3u);  // stride order, and the old content is gone
  EXPECT_EQ(faces[0].conf, 0.97f);
  EXPECT_EQ(faces[1].conf, 0.93f);
  EXPECT_EQ(faces[2].conf, 0.95f);
}

// With suppression on, new faces are appended and earlier entries keep their boxes, even when the
// frame size differs or nothing is found. With it off, the list is replaced, also by an empty
// result.
TEST_F(SsdliteDetectorTest, CallersEarlierEntriesStayAsTheyWere) {
  const ZelObject earlier(cv::Point2f(10, 20), 30, 40, ZelObjectType::kPerson, 0.7f);
  Load(SsdliteOutputs());
  std::vector<ZelObject> objects = Detect(400, 360, {earlier});
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].box, earlier.box);

  SsdliteOutputs oneFace;
  oneFace.Face(kStride64, 5, 5, 0, 0.95f);
  Load(oneFace);
  objects = Detect(1280, 1280, objects);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0].box, earlier.box);
  ExpectSsdliteBox(objects[1], {576, 576, 256, 256});

  // The switch has to survive the Load that follows; if it did not, the two old entries would
  // remain.
  detector.SetNMS(false);
  Load(SsdliteOutputs());
  EXPECT_TRUE(Detect(640, 640, objects).empty());
}

TEST_F(SsdliteDetectorTest, NetworkSeesTheFrameLessTheMeanInBlueGreenRedOrder) {
  // The face score at stride 64, cell (5, 5), anchor 0 is 0.95 / 128 times the
  // mean of the third input channel, which is red less 127 for a pure red frame.
  std::vector<float> weights(10 * 10 * 6 * 2 * 3, 0.0f);
  // The 600 scores of the first class come before the face scores. Those have 60 per row, so row
  // 5, column 5 * 6 + 0 gives 600 + 330 = 930.
  const size_t scoreIndex = 10 * 10 * 6 + (5 * 10 + 5) * 6;
  // Each output has three consecutive weights, one per channel. Pure red less its mean is 255 -
  // 127 = 128, which yields exactly 0.95 before rounding.
  weights[scoreIndex * 3 + 2] = 0.95f / 128;
  SsdliteOutputs outputs;
  face_test::ModelWriter writer;
  writer.Input("input").GlobalPooling("input", "channel_means", /*average=*/true);
  writer.InnerProduct("channel_means", "scores", static_cast<int>(weights.size() / 3), weights);
  // Gives the flat scores the shape of the constant blobs: 10 cells of 6 anchors across, 10 rows,
  // 2 classes.
  writer.Layer("Reshape", "classification_stride_64", {"scores"}, {"classification_stride_64"},
               {{0, "60"}, {1, "10"}, {2, "2"}});
  for (const test::ConstantBlob& blob : outputs.regression) {
    writer.MemoryData(blob.name, blob.w, blob.h, blob.c, blob.values);
  }
  // Stops before stride 64, whose scores come from the layers above; a second blob of that name
  // would clash with them.
  for (size_t i = 0; i < 2; ++i) {
    const test::ConstantBlob& blob = outputs.classification[i];
    writer.MemoryData(blob.name, blob.w, blob.h, blob.c, blob.values);
  }
  writer.Save(dir / "Pexaro_enroll");
  ASSERT_EQ(detector.Init(dir / "Pexaro_enroll.bin", 0.5f, 1, AspectRatio::kNone), 0);

  const cv::Mat red(320, 320, CV_8UC3, cv::Scalar(255, 0, 0));  // as R, G, B
  std::vector<ZelObject> objects;
  ASSERT_EQ(detector.Process(red.data, 320, 320, ColorFormat::kRgb, 0, objects), 0);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_NEAR(objects[0].conf, 0.95f, 1e-3);  // ncnn keeps these weights in half precision
  // The 320-pixel frame is enlarged twofold, so the prior (288, 288, 128, 128) is halved on the
  // way back.
  ExpectSsdliteBox(objects[0], {144, 144, 64, 64});

  objects.clear();  // the same bytes read as B, G, R are a blue frame
  // The third channel is now 0 - 127, so the score falls to about -0.94.
  ASSERT_EQ(detector.Process(red.data, 320, 320, ColorFormat::kBgr, 0, objects), 0);
  EXPECT_TRUE(objects.empty());
}

// These models load without complaint; the mismatch surfaces in Process, as a runtime error that
// leaves the caller's list empty.
TEST_F(SsdliteDetectorTest, OutputsSmallerThanTheirLayoutAreRefused) {
  const struct {
    const char* what;
    // Changes a dimension and the number of values together, so that the saved blob stays
    // consistent and the load still succeeds.
    std::function<void(SsdliteOutputs&)> shrink;
  } cases[] = {
      {"classification without a face channel",
       [](SsdliteOutputs& o) {
         o.classification[kStride64].c = 1;
         o.classification[kStride64].values.resize(10 * 60);
       }},
      {"classification with one anchor per cell",
       [](SsdliteOutputs& o) {
         o.classification[kStride16].w = 40;
         o.classification[kStride16].values.resize(40 * 40 * 2);
       }},
      {"regression without the second anchor",
       [](SsdliteOutputs& o) {
         o.regression[kStride16].c = 4;
         o.regression[kStride16].values.resize(40 * 40 * 4);
       }},
      {"regression planes of half the map",
       [](SsdliteOutputs& o) {
         o.regression[kStride16].h = 20;
         o.regression[kStride16].values.resize(40 * 20 * 8);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SsdliteOutputs outputs;
    // Cell (30, 30) with the second anchor lies outside what remains of the shrunken blob in the
    // three stride 16 cases.
    outputs.Face(kStride16, 30, 30, 1, 0.95f);
    c.shrink(outputs);
    Load(outputs);
    std::vector<ZelObject> objects;
    const cv::Mat frame(64, 64, CV_8UC3, cv::Scalar::all(0));
    ExpectRuntimeError([&] { detector.Process(frame.data, 64, 64, ColorFormat::kRgb, 0, objects); },
                       "Assertion error.");
    EXPECT_TRUE(objects.empty());
  }
}

TEST_F(SsdliteDetectorTest, MissingOutputFailsTheLoad) {
  SsdliteOutputs outputs;
  outputs.classification[kStride64].name = "scores";
  // Saved directly instead of through Load, because Load requires Init to succeed.
  outputs.Save(dir / "Pexaro_enroll");
  ExpectInvalidArgument(
      [&] { detector.Init(dir / "Pexaro_enroll.param", 0.3f, 1, AspectRatio::kNone); },
      "Engine Initialization Failed");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "has no blob named classification_stride_64"));
}

TEST_F(SsdliteDetectorTest, RefusedCallsAndModels) {
  std::vector<ZelObject> objects;
  const cv::Mat frame(8, 8, CV_8UC3, cv::Scalar::all(0));
  // This overload, without the number before the list, throws even before a model is loaded.
  ExpectRuntimeError([&] { detector.Process(frame.data, 8, 8, ColorFormat::kRgb, objects); },
                     "Not implemented yet.");
  EXPECT_TRUE(CapturedLog::Get().Has("CV", "info", "Process: Not implemented yet."));
  ExpectInvalidArgument([&] { detector.Init(dir / "missing.param", 0.5f, 1, AspectRatio::kNone); },
                        "Engine Initialization Failed");

  // A failed Init does not spoil the detector: the same object loads a valid model afterwards.
  Load(SsdliteOutputs());
  const struct {
    const uint8_t* pixels;
    int width, height;
  } frames[] = {{nullptr, 8, 8}, {frame.data, 0, 8}, {frame.data, 8, -1}};
  for (const auto& f : frames) {
    EXPECT_THROW(detector.Process(f.pixels, f.width, f.height, ColorFormat::kRgb, 0, objects),
                 std::invalid_argument);
  }
}

TEST_F(SsdliteDetectorTest, ConfidenceRecordsAndIndices) {
  Load(SsdliteOutputs());
  const ZelObjectConfMap plain = detector.GetMultiLabelConf(0);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain.at(ZelObjectType::kFace).conf, 0.5f);
  // An argument of 101 gives the same 0.5 as 0, whereas 25 gives 0.75.
  EXPECT_EQ(detector.GetMultiLabelConf(101).at(ZelObjectType::kFace).conf, 0.5f);
  EXPECT_EQ(detector.GetMultiLabelConf(25).at(ZelObjectType::kFace).conf, 0.75f);
  EXPECT_EQ(detector.GetDetectorIndices(),
            (std::map<ZelObjectType, int32_t>{{ZelObjectType::kFace, 0}}));
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

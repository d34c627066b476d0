/*
 * Runs small hand-written networks through FaceGenericAttrExtractor and compares what reaches the
 * callback with values worked out from the picture's colours. The fixture keeps the model's two
 * JSON descriptions in memory; a test edits them, and its Initialize writes them to disk before
 * the extractor loads the model. Frames and boxes then go into one of the Extract calls, and a
 * Recorder copies the outputs that come back. Because the networks only average channels, an
 * expected output is simply a colour, in RGB, BGR or gray. Failures are checked through the return
 * value, the number of callbacks and the captured log lines, whose wording and reporting function
 * are part of the expectation.
 */
#include "ondra/attribute_engine/face_generic_attr_extractor.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/imgproc.hpp>

#include "hv_utility/logging/last_error.h"
#include "ondra/attribute_engine/test/attr_model_folder.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::AttrItemIndex;
using HVF::CpuFrame;
using HVF::FaceBox;
using HVF::FaceGenericAttrExtractor;
using HVF::Frame;
using ondra_test::AttrModelFolder;
using ondra_test::LogCapture;

// The name is the key in both descriptions and the folder name under fa/. The expected log lines
// and file paths below spell it out as a literal M, so changing it here alone breaks them.
constexpr char kModel[] = "M";
// Two different values, so swapped or shifted constant outputs are noticed. They never depend on
// the face, which lets the tests compare them with a tolerance of 0.
const std::vector<float> kConstant = {7.0f, 8.0f};

// Output 0 is the mean of every input channel; output 1 a constant pair. Blob indices: input 0,
// the means 1, the constant 2.
face_test::ModelWriter MeanNetwork() {
  face_test::ModelWriter model;
  // The last argument of GlobalPooling selects the mean. Pooling leaves one value per input
  // channel, so output 0 has 3 values for a colour input and 1 for a gray one.
  model.Input("data").GlobalPooling("data", "mean", true).MemoryData("const", 2, 0, 0, kConstant);
  return model;
}

// The same outputs a layer further on: the channel means pass through an identity layer. Blob
// indices: input 0, the pooled means 1 (taken in by the identity layer), the means 2, the
// constant 3.
face_test::ModelWriter DeeperMeanNetwork() {
  // A 3 x 3 identity matrix with zero biases hands the three means on unchanged, so the expected
  // values of the shallower network hold here too. It fits colour input only, as it takes exactly
  // three values.
  const std::vector<float> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  face_test::ModelWriter model;
  model.Input("data")
      .GlobalPooling("data", "pooled", true)
      .InnerProduct("pooled", "mean", 3, identity, {0, 0, 0})
      .MemoryData("const", 2, 0, 0, kConstant);
  return model;
}

// Collects what the extractor delivers: per item, its index and a copy of its outputs.
class Recorder : public HVF::FaceGenericAttrExtractorCallback {
 public:
  // The sizes must equal the output_size_list of the description in use: the callback receives
  // bare pointers, and these sizes are the only thing that tells it how far to read.
  explicit Recorder(std::vector<uint32_t> sizes) : sizes_(std::move(sizes)) {}

  // Each outputs[o] holds the values of `count` items back to back, so item j starts at j *
  // sizes_[o]; with sizes {3, 2}, item 1 would start at value 3 of output 0 and value 2 of output
  // 1. The values are copied out so that a test can read them after the extraction has returned.
  bool OnGenericAttrFinish(const char* model_name, const AttrItemIndex* items, float** outputs,
                           uint32_t count) override {
    ++calls;
    model_names.push_back(model_name);
    for (uint32_t j = 0; j < count; ++j) {
      // The parameter hides the member of the same name, hence the explicit this.
      this->items.push_back(items[j]);
      std::vector<std::vector<float>> item_outputs;
      for (size_t o = 0; o < sizes_.size(); ++o) {
        const float* first = outputs[o] + j * sizes_[o];
        item_outputs.emplace_back(first, first + sizes_[o]);
      }
      values.push_back(item_outputs);
    }
    // The call has already been counted and recorded when it is refused, so a recorder with
    // fail_on_call = 2 ends with calls == 2 and the refused item among its values.
    return calls != fail_on_call;
  }

  int calls = 0;
  // The number of the call to refuse, counted from 1. The default of -1 matches no call, so the
  // recorder accepts whatever arrives.
  int fail_on_call = -1;
  std::vector<std::string> model_names;
  std::vector<AttrItemIndex> items;
  std::vector<std::vector<std::vector<float>>> values;  // item, output, value

 private:
  std::vector<uint32_t> sizes_;
};

// Sets the corners and the score but no landmarks, so these boxes suit the tests that crop; a test
// that warps a face takes one from AlignedFace.
FaceBox Box(float x, float y, float xe, float ye) {
  FaceBox box{};
  box.x = x;
  box.y = y;
  box.xe = xe;
  box.ye = ye;
  box.score = 1.0f;
  return box;
}

// The five anchors of a 32 x 32 input.
const std::vector<float> kAnchors32 = {10, 12, 22, 12, 16, 18, 11, 24, 21, 24};

// A face whose landmarks are the anchors under scale 2, a 20 degree turn, and the anchors' centre
// (16, 16) moved to `centre`.
FaceBox AlignedFace(const std::vector<float>& anchors, cv::Point2f anchor_centre,
                    cv::Point2f centre) {
  // With 20 degrees, a is about 1.879 and b about 0.684. Together they form a rotation scaled by
  // 2, so a 32 x 32 input covers a turned 64 x 64 square of the picture, whose corners lie about
  // 45 pixels from its centre.
  const float angle = 20.0f * static_cast<float>(M_PI) / 180.0f;
  const float a = 2.0f * std::cos(angle);
  const float b = 2.0f * std::sin(angle);
  FaceBox box = Box(centre.x - 40, centre.y - 40, centre.x + 40, centre.y + 40);
  // Treats the landmarks as one run of ten floats, x and y in turn, starting at eyeLeft.x. This
  // relies on the points lying next to each other in the struct, in the order of the anchors.
  float* landmarks = &box.landmarks.eyeLeft.x;
  for (size_t i = 0; i < anchors.size(); i += 2) {
    const float x = anchors[i] - anchor_centre.x;
    const float y = anchors[i + 1] - anchor_centre.y;
    // For the anchor (10, 12) with anchor centre (16, 16), x is -6 and y is -4, which gives
    // offsets of about -14.0 and -3.4; with centre (150, 150) the landmark lands near (136.0,
    // 146.6).
    landmarks[i] = a * x + b * y + centre.x;
    landmarks[i + 1] = -b * x + a * y + centre.y;
  }
  return box;
}

// Lets OpenCV convert a single pixel, so the expected gray value carries the same weights and
// 8-bit rounding as a converted picture. The result lies in 0..255 and is not scaled.
float GrayOf(const cv::Scalar& bgr) {
  cv::Mat pixel(1, 1, CV_8UC3, bgr);
  cv::Mat gray;
  cv::cvtColor(pixel, gray, cv::COLOR_BGR2GRAY);
  return gray.at<uint8_t>(0, 0);
}

// Holds a valid model that each test may alter before it calls Initialize. The descriptions stay
// in memory until then; the network and the catalogue are already written by SetUp.
class FaceGenericAttrExtractorTest : public ::testing::Test {
 public:  // the failure table below changes the set-up through these
  // The failure table calls this again before each case, so it has to restore whatever a case may
  // have changed: the engine, both description entries, the network files and the catalogue.
  void SetUp() override {
    hv_utility::LastError::GetAndClear();
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    // The output list deliberately mixes a text index and a number, since both forms are accepted.
    // The input index has to be text; a plain 0 is one of the failures in the table below.
    folder_.ie_desc()[kModel] = Parse(R"({"input_name": "0", "output_name_list": ["1", 2]})");
    // The sizes follow from the network: three channel means, then the two constants. Warping is
    // off by default, although anchors are present, so an ordinary call crops.
    general() = Parse(R"({"face_size": [32, 32], "use_warp": false, "output_size_list": [3, 2]})");
    general()["ref_anchors"] = ToJson(kAnchors32);
    folder_.WriteNetwork(kModel, MeanNetwork());
    folder_.WriteCatalogue();
  }

  static Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
  }
  static Json::Value ToJson(const std::vector<float>& values) {
    // Starting from an array value makes an empty vector come out as [] instead of null.
    Json::Value array(Json::arrayValue);
    for (float v : values) array.append(v);
    return array;
  }

  // Returns a reference into the folder's in-memory JSON. A change takes effect only once the
  // descriptions are written and the extractor is initialised again. If the entry was removed, the
  // lookup creates it anew as null.
  Json::Value& general() { return folder_.general_desc()[kModel]; }
  Json::Value& ie() { return folder_.ie_desc()[kModel]; }

  // Writes the descriptions first, so that edits made through general() and ie() reach the files
  // the extractor reads. The catalogue lives only for this call, while the recorder has to outlive
  // the extractions that report to it. Tests call this repeatedly on the same extractor, with no
  // Finalize in between.
  bool Initialize(Recorder* recorder) {
    folder_.WriteDescriptions();
    HVF::ModelDescHelper catalogue;
    if (!catalogue.Initialize(folder_.model_dir())) return false;
    return extractor_.Initialize(&config_, &catalogue, kModel, recorder);
  }

  HVF::HVFConfig config_{};
  AttrModelFolder folder_;
  // Declared after the configuration and the folder, so it is destroyed before them.
  FaceGenericAttrExtractor extractor_;
};

// Three coloured squares on black; the crop of each square shows only its colour.
struct Scene {
  // The three channels differ within each colour, so a swapped channel order changes the expected
  // values, and no colour can be mistaken for another.
  cv::Scalar a{10, 100, 200}, b{250, 30, 60}, c{90, 180, 20};  // B, G, R
  std::unique_ptr<CpuFrame> first, second, third;
  Scene() {
    cv::Mat one(200, 200, CV_8UC3, cv::Scalar::all(0));
    // A rectangle of 60 x 60 at (20, 20) is the box (20, 20, 80, 80): the end corner lies just
    // outside the square. The boxes in the tests are written to match these squares exactly.
    one(cv::Rect(20, 20, 60, 60)).setTo(a);
    one(cv::Rect(120, 100, 60, 60)).setTo(b);
    cv::Mat three(150, 150, CV_8UC3, cv::Scalar::all(0));
    three(cv::Rect(40, 40, 100, 100)).setTo(c);
    first = ondra_test::FrameHolding(one);
    // This frame carries no square. The tests give it an empty box list to see that it still takes
    // up an index.
    second = ondra_test::FrameHolding(cv::Mat(64, 64, CV_8UC3, cv::Scalar::all(0)));
    third = ondra_test::FrameHolding(three);
  }
  // The pointers are borrowed from the scene, so it must stay alive during the extraction.
  std::vector<Frame*> frames() { return {first.get(), second.get(), third.get()}; }
};

// The size check comes first because the loop indexes both vectors by the length of `actual`. An
// ASSERT leaves only this helper, so after a size mismatch the calling test goes on with its next
// line.
void ExpectValues(const std::vector<float>& actual, const std::vector<float>& expected,
                  float tolerance, const std::string& label) {
  ASSERT_EQ(actual.size(), expected.size()) << label;
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << label;
}

// Also where an output lies a layer further on than the input's first consumer.
TEST_F(FaceGenericAttrExtractorTest, CropModeDeliversEveryItemsOutputsInOrder) {
  struct Run {
    bool prefer_rgb;
    bool deeper;
  };
  // The deeper run has to come last: it replaces the network and the output list, and nothing in
  // the loop puts the first ones back.
  for (const Run& run : {Run{true, false}, Run{false, false}, Run{true, true}}) {
    SCOPED_TRACE(std::string(run.prefer_rgb ? "RGB" : "BGR") + (run.deeper ? ", deeper" : ""));
    const bool prefer_rgb = run.prefer_rgb;
    ie()["prefer_rgb"] = prefer_rgb;
    if (run.deeper) {
      folder_.WriteNetwork(kModel, DeeperMeanNetwork());
      // In the deeper network blob 1 is consumed by the identity layer, so the two outputs move to
      // the indices 2 and 3.
      ie()["output_name_list"] = Parse(R"(["2", "3"])");
    }
    Recorder recorder({3, 2});
    ASSERT_TRUE(Initialize(&recorder));
    // A batch size of 1 means one network run and one callback per item. The size of 3 is the
    // length of the means, not the total of 5 values.
    EXPECT_EQ(extractor_.GetBatchSize(), 1u);
    EXPECT_EQ(extractor_.GetOutputSizeList(), 3u);
    EXPECT_EQ(extractor_.GetOutputCount(), 2u);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(extractor_.GetInputSize(&width, &height));
    EXPECT_EQ(width, 32u);

    Scene scene;
    // One list per frame, in frame order; the empty middle list belongs to the frame without a
    // square.
    const std::vector<std::vector<FaceBox>> boxes = {
        {Box(20, 20, 80, 80), Box(120, 100, 180, 160)}, {}, {Box(40, 40, 140, 140)}};
    ASSERT_TRUE(extractor_.ExtractFaceAttr(scene.frames(), boxes));

    ASSERT_EQ(recorder.calls, 3);
    // An index pairs the frame with the box inside that frame's list. The last item is {2, 0} and
    // not {1, 0}, because a frame without boxes is still counted.
    EXPECT_EQ(recorder.items, (std::vector<AttrItemIndex>{{0, 0}, {0, 1}, {2, 0}}));
    EXPECT_EQ(recorder.model_names, std::vector<std::string>(3, kModel));
    const std::vector<cv::Scalar> colours = {scene.a, scene.b, scene.c};
    for (size_t j = 0; j < colours.size(); ++j) {
      const cv::Scalar& c = colours[j];
      // OpenCV scalars are in B, G, R order, so RGB input reverses them: colour a, (10, 100, 200),
      // is expected as {200, 100, 10}.
      const std::vector<float> expected =
          prefer_rgb ? std::vector<float>{float(c[2]), float(c[1]), float(c[0])}
                     : std::vector<float>{float(c[0]), float(c[1]), float(c[2])};
      // Each box is square and covers exactly one colour, so it fills the 32 x 32 input without a
      // border and the mean is the colour itself.
      ExpectValues(recorder.values[j][0], expected, 1e-3f, "item " + std::to_string(j));
      ExpectValues(recorder.values[j][1], kConstant, 0.0f, "constant output");
    }
  }
}

// The face's landmarks are the anchors moved into the coloured square; a warp in the wrong
// direction would show the black around it instead.
TEST_F(FaceGenericAttrExtractorTest, WarpModeAlignsFacesWithEitherMethod) {
  cv::Mat picture(300, 300, CV_8UC3, cv::Scalar::all(0));
  const cv::Scalar colour(30, 140, 220);
  // The square spans 50 to 250. The turned face region reaches about 45 pixels from (150, 150), so
  // a correct warp samples nothing but this colour.
  picture(cv::Rect(50, 50, 200, 200)).setTo(colour);
  auto frame = ondra_test::FrameHolding(picture);
  const FaceBox face = AlignedFace(kAnchors32, {16, 16}, {150, 150});

  for (bool old_method : {false, true}) {
    general()["use_warp"] = true;
    general()["use_old_warp_method"] = old_method;
    Recorder recorder({3, 2});
    ASSERT_TRUE(Initialize(&recorder)) << old_method;
    ASSERT_TRUE(extractor_.ExtractFaceAttr({frame.get()}, {{face}})) << old_method;
    ASSERT_EQ(recorder.calls, 1);
    // With prefer_rgb unset the input is RGB, so the colour (30, 140, 220) comes back reversed.
    // The tolerance is wider than in crop mode, as the picture goes through a warp.
    ExpectValues(recorder.values[0][0], {220, 140, 30}, 0.5f,
                 old_method ? "old method" : "new method");
  }
}

// A warp is derived from the landmarks, and when they coincide or are no numbers there is no
// usable one. The face must then be refused before the network runs, with both ways of computing
// the warp.
TEST_F(FaceGenericAttrExtractorTest, FacesWithoutAUsableWarpAreNotRun) {
  cv::Mat picture(300, 300, CV_8UC3, cv::Scalar::all(90));
  auto frame = ondra_test::FrameHolding(picture);
  // Both faces start from a valid one, so only the landmarks can be the reason for the refusal;
  // the box itself stays usable.
  FaceBox zero = AlignedFace(kAnchors32, {16, 16}, {150, 150});
  FaceBox nan = zero;
  float* zero_points = &zero.landmarks.eyeLeft.x;
  float* nan_points = &nan.landmarks.eyeLeft.x;
  for (int i = 0; i < 10; ++i) {
    zero_points[i] = 0.0f;
    nan_points[i] = std::numeric_limits<float>::quiet_NaN();
  }
  const std::pair<const char*, FaceBox> faces[] = {{"all-zero landmarks", zero},
                                                   {"NaN landmarks", nan}};
  for (const auto& [what, face] : faces) {
    SCOPED_TRACE(what);
    for (bool old_method : {false, true}) {
      general()["use_warp"] = true;
      general()["use_old_warp_method"] = old_method;
      Recorder recorder({3, 2});
      ASSERT_TRUE(Initialize(&recorder)) << old_method;
      LogCapture log;
      EXPECT_FALSE(extractor_.ExtractFaceAttr({frame.get()}, {{face}})) << old_method;
      EXPECT_EQ(recorder.calls, 0) << old_method;
      EXPECT_TRUE(log.Contains("warp parameters are not finite or singular")) << old_method;
    }
  }
}

TEST_F(FaceGenericAttrExtractorTest, EllipseModeFeedsTheNormalisedGrayFace) {
  general()["use_warp_and_eclipse_normalize"] = true;
  // This path feeds a gray face, so pooling leaves a single mean, and the description and the
  // recorder both have to say 1 in place of 3.
  general()["output_size_list"] = Parse("[1, 2]");
  cv::Mat picture(300, 300, CV_8UC3, cv::Scalar::all(0));
  const cv::Scalar colour(100, 120, 140);
  picture(cv::Rect(50, 50, 200, 200)).setTo(colour);
  auto frame = ondra_test::FrameHolding(picture);

  Recorder recorder({1, 2});
  ASSERT_TRUE(Initialize(&recorder));
  ASSERT_TRUE(
      extractor_.ExtractFaceAttr({frame.get()}, {{AlignedFace(kAnchors32, {16, 16}, {150, 150})}}));
  ASSERT_EQ(recorder.calls, 1);
  // The blue mean inside the ellipse is moved to 128, then the face turns gray and is scaled to
  // 0..1.
  const double shift = 128.0 - colour[0];
  // The shift is 128 - 100 = 28 and applies to all three channels: (100, 120, 140) becomes (128,
  // 148, 168), its gray value is 152, and 152 / 255 is about 0.596. The mean over the whole input
  // can only equal this if the pixels outside the ellipse get the same shift.
  const float expected = GrayOf(colour + cv::Scalar::all(shift)) / 255.0f;
  ExpectValues(recorder.values[0][0], {expected}, 1e-3f, "ellipse");
}

TEST_F(FaceGenericAttrExtractorTest, WarpAndCropFeedsTheGrayPatch) {
  // Anchors in a 96 x 48 warp; the network sees the 24 x 24 patch at (24, 12).
  const std::vector<float> anchors = {30, 16, 66, 16, 48, 26, 34, 36, 62, 36};
  // The flag matters to Initialize, which compares the size list with what the network gives: for
  // a gray patch the first output holds one value, as [1, 2] says. The path itself is chosen by
  // calling ExtractFaceAttrByWarpAndCrop.
  general()["use_warp_and_crop"] = true;
  general()["ref_anchors"] = ToJson(anchors);
  general()["output_size_list"] = Parse("[1, 2]");
  cv::Mat picture(300, 300, CV_8UC3, cv::Scalar::all(0));
  const cv::Scalar colour(60, 200, 110);
  picture(cv::Rect(50, 50, 200, 200)).setTo(colour);
  auto frame = ondra_test::FrameHolding(picture);
  // The point placed at (150, 150) is (36, 24), the middle of the patch: 24 + 12 and 12 + 12. At
  // scale 2 the patch's corners lie about 34 pixels from there, well inside the square.
  const FaceBox face = AlignedFace(anchors, {36, 24}, {150, 150});

  Recorder recorder({1, 2});
  ASSERT_TRUE(Initialize(&recorder));
  ASSERT_TRUE(extractor_.ExtractFaceAttrByWarpAndCrop({frame.get()}, {{face, face}}, 96, 48,
                                                      HVF::CropRect{24, 12, 24, 24}));
  ASSERT_EQ(recorder.calls, 2);
  // Checks the second of two identical faces, so a result that is right only for the first item
  // would not pass. Unlike in the ellipse mode, the gray value stays in 0..255, here 157.
  ExpectValues(recorder.values[1][0], {GrayOf(colour)}, 0.5f, "gray patch");

  // An ordinary call still takes the colour crop path, whose three means the description does
  // not describe: the run is refused instead of read past.
  LogCapture log;
  EXPECT_FALSE(extractor_.ExtractFaceAttr({frame.get()}, {{face}}));
  EXPECT_TRUE(log.Contains("output 0 does not hold the 1 values per item the description says"));
  EXPECT_EQ(recorder.calls, 2);
}

// Missing anchors are no error while loading a model that does not warp by default, so the
// explicit warp call has to notice them itself, before anything is delivered.
TEST_F(FaceGenericAttrExtractorTest, WarpAndCropWithoutAnchorsFails) {
  general().removeMember("ref_anchors");
  Recorder recorder({3, 2});
  ASSERT_TRUE(Initialize(&recorder)) << "no warp flag: the anchors are not needed";
  Scene scene;
  LogCapture log;
  FaceBox face = Box(20, 20, 80, 80);
  EXPECT_FALSE(extractor_.ExtractFaceAttrByWarpAndCrop({scene.first.get()}, {{face}}, 96, 48,
                                                       HVF::CropRect{24, 12, 24, 24}));
  EXPECT_TRUE(log.Contains("no anchors for M"));
  EXPECT_TRUE(log.Contains("failed in RunFaceExtractionfor M"));
  EXPECT_EQ(recorder.calls, 0);
}

TEST_F(FaceGenericAttrExtractorTest, PersonsAndObjectsAreCroppedAndResized) {
  Recorder recorder({3, 2});
  ASSERT_TRUE(Initialize(&recorder));
  Scene scene;
  // The first four numbers are the corners x, y, xe and ye, as in a face box. The lists follow the
  // same rule of one per frame, with an empty one for the middle frame.
  const std::vector<std::vector<HVF::PersonBox>> persons = {
      {{20, 20, 80, 80, 0.9f, 1}}, {}, {{40, 40, 140, 140, 0.8f, 2}}};
  ASSERT_TRUE(extractor_.ExtractPersonAttr(scene.frames(), persons));
  const std::vector<std::vector<HVF::ObjectBox>> objects = {{{120, 100, 180, 160, 0.5f, 3}}};
  ASSERT_TRUE(extractor_.ExtractObjectAttr({scene.first.get()}, objects));

  ASSERT_EQ(recorder.calls, 3);
  // The recorder keeps collecting over both calls. The third entry is the object, whose index
  // starts again at {0, 0} because indices belong to a single call.
  EXPECT_EQ(recorder.items, (std::vector<AttrItemIndex>{{0, 0}, {2, 0}, {0, 0}}));
  ExpectValues(recorder.values[0][0], {200, 100, 10}, 1e-3f, "person a");
  ExpectValues(recorder.values[1][0], {20, 180, 90}, 1e-3f, "person c");
  ExpectValues(recorder.values[2][0], {60, 30, 250}, 1e-3f, "object b");
}

TEST_F(FaceGenericAttrExtractorTest, PersonRectanglesTruncateTheCorners) {
  // (10.7, 20.2, 50.9, 80.0) is cut as 40 x 59 at (10, 20): on a uniform frame, the 32 x 32
  // input shows it 21 pixels wide and keeps the rest black.
  Recorder recorder({3, 2});
  ASSERT_TRUE(Initialize(&recorder));
  auto frame = ondra_test::FrameHolding(ondra_test::UniformPicture(100, 100, 64));
  ASSERT_TRUE(extractor_.ExtractPersonAttr({frame.get()}, {{{10.7f, 20.2f, 50.9f, 80.0f, 1, 1}}}));
  ASSERT_EQ(recorder.calls, 1);
  // The height is 80.0 - 20.2 = 59.8, cut to 59, and the width 40.2, cut to 40. Fitted to a height
  // of 32, the width is 40 * 32 / 59 = 21.7, cut to 21 columns. The mean over 32 columns is then
  // 64 * 21 / 32 = 42; one column more would give 44.
  const float mean = 64.0f * 21.0f / 32.0f;
  ExpectValues(recorder.values[0][0], {mean, mean, mean}, 1e-3f, "letter-boxed person");
}

// The second of three runs fails: the first was delivered, the third never runs.
TEST_F(FaceGenericAttrExtractorTest, AFailedRunStopsTheCall) {
  Scene scene;
  // The middle box starts and ends at x = 50, so it has no width and is refused before any
  // cropping, while its neighbours are valid.
  const std::vector<std::vector<FaceBox>> boxes = {
      {Box(20, 20, 80, 80), Box(50, 50, 50, 90), Box(120, 100, 180, 160)}};
  {
    Recorder recorder({3, 2});
    ASSERT_TRUE(Initialize(&recorder));
    LogCapture log;
    // The scene has three frames, so two empty lists are added; without them the call would fail
    // for the differing counts and not for the box.
    EXPECT_FALSE(extractor_.ExtractFaceAttr(scene.frames(), {boxes[0], {}, {}}));
    EXPECT_EQ(recorder.calls, 1);
    EXPECT_TRUE(log.Contains("got a invalid box"));
    EXPECT_TRUE(log.Contains("failed in BoxToCropRect"));
    EXPECT_EQ(log.Count("failed in RunFaceExtractionfor M", hv_utility::LS_ERROR), 1);
  }
  {
    Recorder recorder({3, 2});
    // Here the boxes are valid and the host itself refuses the second item. The extractor must
    // treat that like a failed run and leave the third item alone.
    recorder.fail_on_call = 2;
    ASSERT_TRUE(Initialize(&recorder));
    LogCapture log;
    std::vector<std::vector<FaceBox>> valid = {
        {Box(20, 20, 80, 80), Box(120, 100, 180, 160), Box(20, 20, 80, 80)}, {}, {}};
    EXPECT_FALSE(extractor_.ExtractFaceAttr(scene.frames(), valid));
    EXPECT_EQ(recorder.calls, 2);
    EXPECT_TRUE(log.Contains("failed in callback_->OnGenericAttrFinish for M"));
    EXPECT_TRUE(log.Contains("failed in OutputForCallback"));
    EXPECT_EQ(log.Function("failed in OutputForCallback"), "RunFaceAttrExtractorByCrop");
  }
}

// An item wholly outside its frame cannot be cropped; the failed inference is reported by the
// run that asked for it.
TEST_F(FaceGenericAttrExtractorTest, AFailedInferenceIsReportedByItsRun) {
  Recorder recorder({3, 2});
  ASSERT_TRUE(Initialize(&recorder));
  Scene scene;
  Frame* frame = scene.first.get();  // 200 x 200
  // Pairs each extraction with the name of the function expected to log the failure. The boxes are
  // well formed, 60 x 60, so they pass the box check and fail only when the crop finds nothing of
  // them in the frame.
  const std::vector<std::pair<std::string, std::function<bool()>>> runs = {
      {"RunFaceAttrExtractorByCrop",
       [&] { return extractor_.ExtractFaceAttr({frame}, {{Box(300, 300, 360, 360)}}); }},
      {"RunPersonAttrExtractionByCropResize",
       [&] {
         return extractor_.ExtractPersonAttr({frame}, {{{300, 300, 360, 360, 1, 1}}});
       }},
      {"RunObjectAttrExtractionByCropResize",
       [&] {
         return extractor_.ExtractObjectAttr({frame}, {{{300, 300, 360, 360, 1, 1}}});
       }},
  };
  for (const auto& [run, extract] : runs) {
    SCOPED_TRACE(run);
    LogCapture log;
    EXPECT_FALSE(extract());
    // Exactly one line: the failure must not be reported a second time under the same text by the
    // functions further out.
    EXPECT_EQ(log.Count("failed in face_attr_ie_.InferenceByCrop for M", hv_utility::LS_ERROR), 1);
    EXPECT_EQ(log.Function("failed in face_attr_ie_.InferenceByCrop for M"), run);
  }
  EXPECT_EQ(recorder.calls, 0);
}

TEST_F(FaceGenericAttrExtractorTest, RefusesCallsBeforeInitializeAndMismatchedLists) {
  Scene scene;
  LogCapture log;
  uint32_t width = 0, height = 0;
  EXPECT_FALSE(extractor_.GetInputSize(&width, &height));
  EXPECT_FALSE(extractor_.ExtractFaceAttr(scene.frames(), {{}, {}, {}}));
  EXPECT_FALSE(extractor_.ExtractPersonAttr(scene.frames(), {{}, {}, {}}));
  // One line for each of the three refused calls above, GetInputSize included.
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 3);

  Recorder recorder({3, 2});
  ASSERT_TRUE(Initialize(&recorder));
  // Once initialised, empty lists are a success that delivers nothing. The same arguments are
  // refused before Initialize and after Finalize, so there the refusal comes from the extractor's
  // state alone.
  EXPECT_TRUE(extractor_.ExtractFaceAttr(scene.frames(), {{}, {}, {}}));
  EXPECT_FALSE(extractor_.ExtractFaceAttr(scene.frames(), {{Box(20, 20, 80, 80)}}));
  EXPECT_TRUE(log.Contains("frame count = 3 and box list count = 1 differ"));
  EXPECT_EQ(recorder.calls, 0);

  ASSERT_TRUE(extractor_.Finalize());
  EXPECT_FALSE(extractor_.ExtractFaceAttr(scene.frames(), {{}, {}, {}}));
}

// Every way a model can fail to load, with the line that names it.
TEST_F(FaceGenericAttrExtractorTest, InitializeFailuresTable) {
  // Each case spoils one thing in an otherwise valid set-up. The expected message has to appear
  // once, logged by `function`, and `last_error` is the code the host reads afterwards, 0 where
  // none is set.
  struct Case {
    std::string name;
    std::function<void(FaceGenericAttrExtractorTest*)> spoil;  // before the files are written
    std::string message;
    std::string function;  // the operation whose line it is
    uint32_t last_error;
    // For files that are written after `spoil` has run: deleting them there would be undone by the
    // later write, so they are named here and removed afterwards.
    std::string remove = "";  // after the files are written
  };
  // Built once, before the loop. The paths in the messages stay right because the cases share one
  // folder, which SetUp refills but does not replace.
  const std::vector<Case> cases = {
      {"engine not served", [](auto* t) { t->config_.inferenceEngine = HVF::HVF_IE_OPENVINO; },
       "failed in InferenceEngineHelper::ChooseIe ie = 5 for M", "CreateIes", 0},
      {"catalogue without attribute folder",
       [](auto* t) { t->folder_.WriteText("model.json", R"({"nn": {}})"); },
       "failed in desc_helper.GetFaceAttrModelPath for M", "CreateIes", 19},
      {"engine description missing", [](auto*) {}, "failed in mode_desc.Initialize for M",
       "CreateIes", 19, "fa/FaceAttr.json"},
      {"engine description without the model",
       [](auto* t) { t->folder_.ie_desc().removeMember(kModel); },
       "no entry for model M in " + folder_.Path("fa/FaceAttr.json"), "CheckModelEntries", 19},
      {"general description without the model",
       [](auto* t) { t->folder_.general_desc().removeMember(kModel); },
       "no entry for model M in " + folder_.Path("common/FaceAttr.json"), "CheckModelEntries", 19},
      {"weights missing", [](auto*) {}, "network weight doesn't exist, path = ", "Initialize", 20,
       "fa/M/feature.w"},
      {"network description missing", [](auto*) {},
       "network file doesn't exist, path = ", "Initialize", 20, "fa/M/feature.g"},
      {"network description garbled",
       [](auto* t) { t->folder_.WriteText("fa/M/feature.g", "not a network"); },
       "failed in net_.load_param", "Initialize", 0},
      // A blob field that cannot be read as a blob, or names one the network lacks: the host
      // hears of it as of a description without the model's entry, and the line names the field.
      {"input index not a number", [](auto* t) { t->ie()["input_name"] = "data"; },
       "the description's input_name names no blob: \"data\" is no decimal integer",
       "Initialize", 19},
      {"input index out of range", [](auto* t) { t->ie()["input_name"] = "99999999999"; },
       "the description's input_name names no blob: \"99999999999\" is out of range",
       "Initialize", 19},
      {"input index negative", [](auto* t) { t->ie()["input_name"] = "-1"; },
       "the description's input_name names no blob: \"-1\" is out of range", "Initialize", 19},
      {"input index empty", [](auto* t) { t->ie()["input_name"] = ""; },
       "the description's input_name names no blob: \"\" is no decimal integer", "Initialize",
       19},
      {"input index with an exponent", [](auto* t) { t->ie()["input_name"] = "1e12"; },
       "the description's input_name names no blob: \"1e12\" is no decimal integer",
       "Initialize", 19},
      {"input index written as a number", [](auto* t) { t->ie()["input_name"] = 0; },
       "the description's input_name names no blob: it holds no text", "Initialize", 19},
      {"output index empty", [](auto* t) { t->ie()["output_name_list"] = Parse(R"(["1", ""])"); },
       "the description's output_name_list[1] names no blob: \"\" is no decimal integer",
       "Initialize", 19},
      {"output index a real number", [](auto* t) { t->ie()["output_name_list"] = Parse("[1e12]"); },
       "the description's output_name_list[0] names no blob: \"1e+12\" is no decimal integer",
       "Initialize", 19},
      {"output index negative", [](auto* t) { t->ie()["output_name_list"] = Parse("[1, -2]"); },
       "the description's output_name_list[1] names no blob: \"-2\" is out of range",
       "Initialize", 19},
      {"output indices no list", [](auto* t) { t->ie()["output_name_list"] = "1"; },
       "the description's output_name_list names no blob: it is no list of indices", "Initialize",
       19},
      {"output index not a blob", [](auto* t) { t->ie()["output_name_list"] = Parse("[1, 9]"); },
       "invalid output blob index = 9", "Initialize", 19},
      {"input index not a blob", [](auto* t) { t->ie()["input_name"] = "7"; },
       "invalid input blob index = 7", "Initialize", 19},
      {"input index with two signs", [](auto* t) { t->ie()["input_name"] = "+-0"; },
       "the description's input_name names no blob: \"+-0\" is no decimal integer",
       "Initialize", 19},
      // Fed to the constant, a run would pool an empty blob; fed to an output, it would run
      // nothing of the network on the face.
      {"input index a constant blob", [](auto* t) { t->ie()["input_name"] = "2"; },
       "invalid input blob index = 2, it is no input of the network, whose inputs are 0",
       "Initialize", 19},
      {"input index an output blob", [](auto* t) { t->ie()["input_name"] = "1"; },
       "invalid input blob index = 1, it is no input of the network, whose inputs are 0",
       "Initialize", 19},
      {"output index the input blob",
       [](auto* t) { t->ie()["output_name_list"] = Parse(R"(["0", "2"])"); },
       "invalid output blob index = 0, it is no output of the network, whose outputs are 1, 2",
       "Initialize", 19},
      {"output index an inner blob",
       [](auto* t) {
         // The pooled means are blob 1 here and feed the identity layer, so index 1 exists but is
         // no output of the network.
         t->folder_.WriteNetwork(kModel, DeeperMeanNetwork());
         t->ie()["output_name_list"] = Parse(R"(["1", "3"])");
       },
       "invalid output blob index = 1, it is no output of the network, whose outputs are 2, 3",
       "Initialize", 19},
      {"no face size", [](auto* t) { t->general().removeMember("face_size"); },
       "failed in model_desc->GetFaceSize", "Initialize", 0},
      {"no warp flag", [](auto* t) { t->general().removeMember("use_warp"); },
       "failed in model_desc.GetUseWarp", "CreateIes", 0},
      {"warp without anchors",
       [](auto* t) {
         t->general()["use_warp"] = true;
         t->general().removeMember("ref_anchors");
       },
       "failed in model_desc.GetAnchors", "CreateIes", 0},
      {"a single anchor point",
       [](auto* t) {
         // Two numbers are one point. That would fix a shift, but neither a scale nor a turn, so
         // no warp can be derived from it.
         t->general()["use_warp"] = true;
         t->general()["ref_anchors"] = Parse("[1, 2]");
       },
       "invalid anchor count = 2 for M", "CreateIes", 0},
      {"no output sizes", [](auto* t) { t->general().removeMember("output_size_list"); },
       "failed in model_desc.GetOutputSizeList for M", "CreateIes", 0},
      {"fewer sizes than outputs", [](auto* t) { t->general()["output_size_list"] = Parse("[3]"); },
       "output size list has 1 entries, the network 2 outputs for M", "CreateIes", 0},
      {"size not what the network gives",
       [](auto* t) { t->general()["output_size_list"] = Parse("[4, 2]"); },
       "output 0 holds 3 values, the description says 4 for M", "CreateIes", 0},
  };
  for (const Case& c : cases) {
    // Undoes the previous case; otherwise its damage would add up with the next one and hide which
    // of them caused the failure.
    SetUp();
    c.spoil(this);
    folder_.WriteDescriptions();
    if (!c.remove.empty()) folder_.Remove(c.remove);
    Recorder recorder({3, 2});
    hv_utility::LastError::GetAndClear();
    LogCapture log;
    // Loads the catalogue here and not through the fixture's Initialize, which returns false for
    // either step. The catalogue has to load in every case, so that the failure is known to be the
    // extractor's.
    HVF::ModelDescHelper catalogue;
    ASSERT_TRUE(catalogue.Initialize(folder_.model_dir())) << c.name;
    EXPECT_FALSE(extractor_.Initialize(&config_, &catalogue, kModel, &recorder)) << c.name;
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1) << c.name;
    EXPECT_EQ(log.Function(c.message), c.function) << c.name;
    // Whatever the cause, the outer step adds its own line once, next to the specific one.
    EXPECT_EQ(log.Count("failed in CreateIE for M", hv_utility::LS_ERROR), 1) << c.name;
    EXPECT_EQ(hv_utility::LastError::GetAndClear(), c.last_error) << c.name;
    Scene scene;
    // A failed Initialize must leave the extractor refusing calls. Empty lists would succeed on an
    // initialised one, so false here shows that it does not count as ready.
    EXPECT_FALSE(extractor_.ExtractFaceAttr(scene.frames(), {{}, {}, {}})) << c.name;
  }
}

}  // namespace

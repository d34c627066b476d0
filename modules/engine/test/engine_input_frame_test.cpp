/*
 * Checks how an engine turns a caller's picture into its input frame, without loading a network.
 * Bind sets up descriptors, channel orders, names and padded frames; the tests then call the
 * overloads of PrepareInputFrame and inspect the frames the engine holds. Covered are frame types
 * and sizes, letter-boxing, stretching, the auxiliary image, gray and integer input, and what is
 * left in the frame after a refused call. Uniformly coloured pictures are used widely, because
 * resizing keeps their value and whole areas can be compared with one colour.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "engine.h"
#include "engine_test_support.h"
#include "ncnn_engine.h"

namespace qoral {
namespace kovis {
namespace {

using test::CapturedLog;
using test::ExpectInvalidArgument;
using test::ExpectRuntimeError;

// Binds inputs "in0", "in1", ... with the given descriptors the way the engine
// owner does, without loading a network: preparation does not need one.
void Bind(Engine& engine, std::vector<TensorDesc> descs, InputChannelOrder order, uint8_t pad) {
  std::vector<std::string> names;
  for (size_t i = 0; i < descs.size(); ++i) {
    names.push_back("in" + std::to_string(i));
    // The descriptor has to carry the same name as the bound input, because pictures are matched
    // to their frame by name.
    descs[i].name = names.back();
  }
  // A failed ASSERT_TRUE returns from this helper only. The failure is recorded, but the calling
  // test carries on with a partly bound engine.
  ASSERT_TRUE(engine.SetModelInputDesc(descs));
  engine.SetChannelOrders(std::vector<InputChannelOrder>(descs.size(), order));
  ASSERT_TRUE(engine.BindInputOutputNames(names, {"out"}));
  ASSERT_TRUE(engine.AllocateInferFrame(pad));
}

// Descriptor of a caller's picture for input `name`.
TensorDesc Picture(const std::string& name, int width, int height) {
  // Extents are in channel, height, width order, the default for three dimensions. The channel
  // count is 3 even where a test passes gray pixels; the colour format argument tells the two
  // apart.
  return TensorDesc(name, {3, static_cast<uint32_t>(height), static_cast<uint32_t>(width)});
}

bool AllEqual(const cv::Mat& image, const cv::Scalar& value) {
  if (image.dims > 2) {  // n-dimensional frames are continuous: compare as one row
    // A frame of 1 x 2 x 4 x 5 becomes one row of 40 values over the same memory. The call below
    // then takes the two-dimensional path, so the recursion is one level deep.
    const cv::Mat row(1, static_cast<int>(image.total()), image.type(), image.data);
    return AllEqual(row, value);
  }
  cv::Mat differs;
  cv::Mat expected(image.size(), image.type(), value);
  // Splitting the channels into columns gives a single-channel mask, which countNonZero requires.
  // A pixel that differs in just one channel is still counted.
  cv::compare(image.reshape(1), expected.reshape(1), differs, cv::CMP_NE);
  return cv::countNonZero(differs) == 0;
}

class EngineInputFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { CapturedLog::Get().Clear(); }
  NcnnEngine engine;
};

TEST_F(EngineInputFrameTest, FramesFollowChannelCountThenDimensions) {
  struct Case {
    std::vector<uint32_t> dims;
    int type;
    std::vector<int> sizes;  // rows, columns (or every extent of an n-dimensional array)
  };
  // Three or four channels give an 8-bit colour frame, other images a float frame with one plane
  // per channel. Lists of one or two extents become a column count of 1 or N with C rows, so {2,
  // 6} is 6 x 2.
  const std::vector<Case> cases = {
      {{4, 4, 5}, CV_8UC3, {4, 5}},  // four channels: RGB frame (and aux for the first input)
      {{4, 4, 5}, CV_8UC3, {4, 5}},  // a later four-channel input gets no aux
      {{3, 4, 5}, CV_8UC3, {4, 5}},
      {{1, 4, 5}, CV_32FC1, {4, 5}},
      {{6}, CV_32FC1, {6, 1}},
      {{2, 6}, CV_32FC1, {6, 2}},
      {{2, 4, 5}, CV_32FC2, {4, 5}},
      {{1, 2, 4, 5}, CV_32FC1, {1, 2, 4, 5}},
      {{1, 2, 3, 4, 5}, CV_32FC1, {1, 2, 3, 4, 5}},
  };
  std::vector<TensorDesc> descs;
  // The constructor derives the layout from the number of extents; the empty name is filled in by
  // Bind.
  for (const Case& c : cases) descs.emplace_back("", c.dims);
  Bind(engine, descs, InputChannelOrder::kPlanar, 9);

  ASSERT_EQ(engine.GetInferFrames().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const cv::Mat& frame = engine.GetInferFrames()[i];
    EXPECT_EQ(frame.type(), cases[i].type);
    // Reads the extents through the raw size pointer, since cv::Mat::size() describes two
    // dimensions at most and two of the frames have four or five.
    EXPECT_EQ(std::vector<int>(frame.size.p, frame.size.p + frame.dims), cases[i].sizes);
    EXPECT_TRUE(AllEqual(frame, cv::Scalar::all(9)));
  }
  EXPECT_TRUE(engine.HasAuxFrame());
  EXPECT_EQ(engine.GetAuxFrame().type(), CV_8UC1);
  // cv::Size takes width before height, so this is the same 4 x 5 frame that the table lists as
  // rows, then columns.
  EXPECT_EQ(engine.GetAuxFrame().size(), cv::Size(5, 4));
  EXPECT_TRUE(AllEqual(engine.GetAuxFrame(), cv::Scalar(9)));
  EXPECT_EQ(engine.GetPadValue(), 9);
}

TEST_F(EngineInputFrameTest, LetterBoxFillsTheTopLeftCorner) {
  struct Case {
    cv::Size picture;
    cv::Rect region;
    int usedWidth;
    int usedHeight;
    bool regionUsed;
  };
  // The smaller of the two scales is used. For 1280 x 720 it is min(640 / 1280, 640 / 720) = 0.5,
  // giving 640 x 360; the 200 x 100 region is enlarged by 3.2 to 640 x 320.
  const Case cases[] = {
      {{1280, 720}, {}, 640, 360, false},
      {{720, 1280}, {}, 360, 640, false},
      {{640, 640}, {}, 640, 640, false},  // equal scales
      {{1280, 720}, {100, 50, 200, 100}, 640, 320, true},
      {{1280, 720}, {1180, 620, 200, 200}, 640, 640, true},  // clipped to 100 x 100
      {{1280, 720}, {2000, 2000, 10, 10}, 640, 360, false},  // nothing left: whole picture
      {{1280, 720}, {10, 10, 0, 50}, 640, 360, false},       // empty region: whole picture
      {{2000, 1}, {}, 640, 1, false},                        // the short side keeps one row
      {{1, 2000}, {}, 1, 640, false},
  };
  // Bound once for all rows, so each picture is prepared over the remains of the one before.
  Bind(engine, {TensorDesc("", {3, 640, 640})}, InputChannelOrder::kRgb, 5);
  const cv::Scalar outside(30, 20, 10);  // BGR
  const cv::Scalar inside(3, 2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.region));
    cv::Mat bgr(c.picture, CV_8UC3, outside);
    // Clipped to the picture first, as OpenCV rejects a view that reaches outside the matrix. If
    // nothing is left the view is empty and no pixel is painted.
    bgr(c.region & cv::Rect(cv::Point(), c.picture)).setTo(inside);
    int usedWidth = 0;
    int usedHeight = 0;
    ASSERT_TRUE(engine.PrepareInputFrame(bgr.data, Picture("in0", bgr.cols, bgr.rows), c.region,
                                         ColorFormat::kBgr, usedWidth, usedHeight, nullptr,
                                         nullptr));
    EXPECT_EQ(usedWidth, c.usedWidth);
    EXPECT_EQ(usedHeight, c.usedHeight);

    const cv::Mat& frame = engine.GetInferFrames()[0];
    const cv::Scalar& colour = c.regionUsed ? inside : outside;
    // The picture is BGR and the frame is RGB, so the expected colour is the painted one reversed.
    const cv::Scalar rgb(colour[2], colour[1], colour[0]);
    EXPECT_TRUE(AllEqual(frame(cv::Rect(0, 0, usedWidth, usedHeight)), rgb));
    // Also catches stale pixels: after the 640 x 640 row, the 640 x 320 one must have its lower
    // half padded again.
    if (usedHeight < frame.rows) {
      EXPECT_TRUE(AllEqual(frame.rowRange(usedHeight, frame.rows), cv::Scalar::all(5)));
    }
    if (usedWidth < frame.cols) {
      EXPECT_TRUE(AllEqual(frame.colRange(usedWidth, frame.cols), cv::Scalar::all(5)));
    }
  }
}

// A BGR picture is scaled as it is and only the scaled pixels are swapped:
// the frame must hold, bit for bit, what converting the picture first gives.
TEST_F(EngineInputFrameTest, BgrPictureGivesTheFrameOfItsRgbConversion) {
  cv::Mat bgr(197, 333, CV_8UC3);
  // Noise makes every pixel matter, where a flat colour would hide a shift or a different
  // rounding. The upper bound is exclusive, so values run from 0 to 255.
  cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  NcnnEngine converted;
  // Both engines get identical bindings, so any difference between their frames can come only from
  // the picture's colour format. Four channels are used to have an auxiliary frame as well.
  Bind(engine, {TensorDesc("", {4, 64, 96})}, InputChannelOrder::kBgr, 7);
  Bind(converted, {TensorDesc("", {4, 64, 96})}, InputChannelOrder::kBgr, 7);
  const TensorDesc picture = Picture("in0", bgr.cols, bgr.rows);
  const cv::Mat depth(bgr.rows, bgr.cols, CV_8UC1, cv::Scalar(40));
  int width = 0;
  int height = 0;
  using Prepare = std::function<void(NcnnEngine&, const cv::Mat&, ColorFormat)>;
  const auto letterBox = [&](cv::Rect region) {
    // The region is captured by value because the returned function outlives this call. The shared
    // picture, width and height are locals of the test and can be captured by reference.
    return Prepare([&, region](NcnnEngine& e, const cv::Mat& p, ColorFormat f) {
      e.PrepareInputFrame(p.data, picture, region, f, width, height, nullptr, nullptr);
    });
  };
  const auto stretch = [&](int interpolation) {
    return Prepare([&, interpolation](NcnnEngine& e, const cv::Mat& p, ColorFormat f) {
      e.PrepareInputFrame(p.data, picture, f, nullptr, nullptr, interpolation);
    });
  };
  // The clipped region keeps 333 - 250 = 83 columns and 197 - 150 = 47 rows. The stretched cases
  // cover several interpolation modes, each of which has to treat the channels alike whatever
  // their order.
  const std::pair<const char*, Prepare> cases[] = {
      {"whole picture", letterBox(cv::Rect())},
      {"region", letterBox(cv::Rect(31, 17, 150, 101))},
      {"region clipped by the edge", letterBox(cv::Rect(250, 150, 200, 200))},
      {"with an auxiliary image",
       [&](NcnnEngine& e, const cv::Mat& p, ColorFormat f) {
         e.PrepareInputFrame(p.data, picture, depth, f, width, height, nullptr, nullptr);
       }},
      {"stretched, nearest", stretch(cv::INTER_NEAREST)},
      {"stretched, bilinear", stretch(cv::INTER_LINEAR)},
      {"stretched, bicubic", stretch(cv::INTER_CUBIC)},
      {"stretched, area", stretch(cv::INTER_AREA)},
      {"stretched, Lanczos", stretch(cv::INTER_LANCZOS4)},
  };
  for (const auto& [what, prepare] : cases) {
    SCOPED_TRACE(what);
    prepare(engine, bgr, ColorFormat::kBgr);
    prepare(converted, rgb, ColorFormat::kRgb);
    const cv::Mat& frame = engine.GetInferFrames()[0];
    const cv::Mat& expected = converted.GetInferFrames()[0];
    // Checked first and fatally, because cv::norm needs two matrices of equal size.
    ASSERT_EQ(frame.size(), expected.size());
    // NORM_INF is the largest absolute difference of any value, so 0.0 means the frames are
    // identical and not merely close.
    EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(engine.GetAuxFrame(), converted.GetAuxFrame(), cv::NORM_INF), 0.0);
  }
}

TEST_F(EngineInputFrameTest, AuxiliaryImageIsLetterBoxedBesideThePicture) {
  Bind(engine, {TensorDesc("", {4, 8, 8})}, InputChannelOrder::kRgb, 0);
  const cv::Mat rgb(4, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat depth(4, 8, CV_8UC1, cv::Scalar(200));
  int usedWidth = 0;
  int usedHeight = 0;
  engine.PrepareInputFrame(rgb.data, Picture("in0", 8, 4), depth, ColorFormat::kRgb, usedWidth,
                           usedHeight, nullptr, nullptr);
  ASSERT_EQ(usedWidth, 8);
  ASSERT_EQ(usedHeight, 4);
  // The 8 x 4 images fit the 8 x 8 frame at scale 1, so rows 0 to 3 hold the depth value and rows
  // 4 to 7 the padding.
  EXPECT_TRUE(AllEqual(engine.GetAuxFrame().rowRange(0, 4), cv::Scalar(200)));
  EXPECT_TRUE(AllEqual(engine.GetAuxFrame().rowRange(4, 8), cv::Scalar(0)));

  // An empty auxiliary image is a warning and not an error. The 200s of the previous call must be
  // cleared from the auxiliary frame, while the picture itself is still written.
  engine.PrepareInputFrame(rgb.data, Picture("in0", 8, 4), cv::Mat(), ColorFormat::kRgb, usedWidth,
                           usedHeight, nullptr, nullptr);
  EXPECT_TRUE(CapturedLog::Get().HasBoth("warning", "Aux Image is empty, use black img instead"));
  EXPECT_TRUE(AllEqual(engine.GetAuxFrame(), cv::Scalar(0)));
  EXPECT_TRUE(AllEqual(engine.GetInferFrames()[0].rowRange(0, 4), cv::Scalar(1, 2, 3)));
}

TEST_F(EngineInputFrameTest, StretchFormFillsTheWholeFrame) {
  Bind(engine, {TensorDesc("", {3, 8, 8})}, InputChannelOrder::kRgb, 5);
  const cv::Mat bgr(50, 100, CV_8UC3, cv::Scalar(7, 8, 9));
  // This overload reports no used size: 100 x 50 is stretched to 8 x 8 without keeping its
  // proportions, so the pad value 5 must not show anywhere.
  ASSERT_TRUE(engine.PrepareInputFrame(bgr.data, Picture("in0", 100, 50), ColorFormat::kBgr,
                                       nullptr, nullptr, cv::INTER_NEAREST));
  EXPECT_TRUE(AllEqual(engine.GetInferFrames()[0], cv::Scalar(9, 8, 7)));
}

TEST_F(EngineInputFrameTest, GrayPictureFillsASingleChannelFloatFrame) {
  Bind(engine, {TensorDesc("", {1, 4, 4})}, InputChannelOrder::kPlanar, 0);
  const cv::Mat gray(2, 4, CV_8UC1, cv::Scalar(77));
  int usedWidth = 0;
  int usedHeight = 0;
  engine.PrepareInputFrame(gray.data, Picture("in0", 4, 2), cv::Rect(), ColorFormat::kGray,
                           usedWidth, usedHeight, nullptr, nullptr);
  // A reference to the engine's own frame, not a copy, so the last check of this test sees
  // whatever the refused picture did to it.
  const cv::Mat& frame = engine.GetInferFrames()[0];
  // The gray level arrives as the float 77, without scaling to the range 0 to 1.
  EXPECT_TRUE(AllEqual(frame.rowRange(0, 2), cv::Scalar(77)));
  EXPECT_TRUE(AllEqual(frame.rowRange(2, 4), cv::Scalar(0)));

  // A colour picture has no place in a single-channel frame.
  const cv::Mat rgb(2, 4, CV_8UC3, cv::Scalar(1, 2, 3));
  ExpectInvalidArgument(
      [&] {
        engine.PrepareInputFrame(rgb.data, Picture("in0", 4, 2), cv::Rect(), ColorFormat::kRgb,
                                 usedWidth, usedHeight, nullptr, nullptr);
      },
      "Picture does not fit the input frame");
  // The old picture is still there, so the mismatch has to be found before anything is written to
  // the frame.
  EXPECT_TRUE(AllEqual(frame.rowRange(0, 2), cv::Scalar(77)));
}

TEST_F(EngineInputFrameTest, BadFormatOrUnboundNameLeavesTheFrameAsItWas) {
  Bind(engine, {TensorDesc("", {3, 8, 8})}, InputChannelOrder::kRgb, 5);
  const cv::Mat rgb(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
  // Starts at -1, a size no successful call would report, to show that a failing call does not
  // touch the output parameters.
  int usedWidth = -1;
  int usedHeight = -1;
  ExpectInvalidArgument(
      [&] {
        engine.PrepareInputFrame(rgb.data, Picture("in0", 8, 8), cv::Rect(),
                                 static_cast<ColorFormat>(3), usedWidth, usedHeight, nullptr,
                                 nullptr);
      },
      "Unsupported color format for ConvertToRGB");
  // The picture is valid this time but its name was never bound, so the lookup by name has to fail
  // before the frame is filled.
  ExpectRuntimeError(
      [&] {
        engine.PrepareInputFrame(rgb.data, Picture("image", 8, 8), cv::Rect(), ColorFormat::kRgb,
                                 usedWidth, usedHeight, nullptr, nullptr);
      },
      "Assertion error.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("error", "image does not exists in input nodes"));
  EXPECT_TRUE(AllEqual(engine.GetInferFrames()[0], cv::Scalar::all(5)));
  EXPECT_EQ(usedWidth, -1);
}

TEST_F(EngineInputFrameTest, IntegerInputIsNotSupportedByTheNcnnEngine) {
  Bind(engine, {TensorDesc("", {2, 4, 4})}, InputChannelOrder::kPlanar, 0);
  // Holds 32 values and must stay alive to the end of the test, since the frame points into it.
  std::vector<int32_t> values(2 * 4 * 4, 1);
  ExpectRuntimeError(
      [&] {
        engine.PrepareInputFrame(values.data(), TensorDesc("in0", {2, 4, 4}), {}, false);
      },
      "Not implemented yet.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("info", "CopyFrameToInputBuffer: Not implemented yet."));
  // The frame wraps the caller's values.
  EXPECT_EQ(engine.GetInferFrames()[0].ptr<int32_t>(), values.data());

  ExpectRuntimeError(
      [&] {
        // With the last argument true, the call stops at SetInferShape instead of at the copy
        // step.
        engine.PrepareInputFrame(values.data(), TensorDesc("in0", {2, 4, 4}), {}, true);
      },
      "Not implemented yet.");
  EXPECT_TRUE(CapturedLog::Get().HasBoth("info", "SetInferShape: Not implemented yet."));

  ExpectInvalidArgument(
      [&] {
        // These extents also multiply to 32 values, so the refusal is about the five dimensions
        // and not about the amount of data.
        engine.PrepareInputFrame(values.data(), TensorDesc("in0", {1, 1, 2, 4, 4}), {}, false);
      },
      "SetInferFrame Failed");
  EXPECT_TRUE(
      CapturedLog::Get().HasBoth("error", "Create inference frame does not support dimension 5"));
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

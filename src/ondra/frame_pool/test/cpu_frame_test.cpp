/*
 * Checks how an HVF::CpuFrame takes in pixels and what state it reports afterwards. Generated
 * pictures go in through SetFrame or KeepFrame, and the bytes behind GetData are compared with an
 * expected picture. Initialize has to come first, since both calls are refused without it.
 * SetFrame converts to BGR and letter-boxes into the initialised size, while KeepFrame makes the
 * frame take the picture's size. Pixel comparisons are exact, so a reference picture must agree
 * down to the last rounding.
 */
#include "ondra/frame_pool/cpu/cpu_frame.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::CpuFrame;
using ondra_test::GradientPicture;
using ondra_test::LogCapture;
using ondra_test::SamePixels;
using ondra_test::StoredPicture;

// A refused Initialize leaves the object usable: it has no pixel buffer, and a second call with
// BGR on the same frame succeeds. Finalize takes the width back to 0 and the format to 4, a value
// that SetFrame refuses as an input format.
TEST(CpuFrameTest, InitializeAcceptsOnlyBgr) {
  LogCapture log;
  CpuFrame frame;
  EXPECT_FALSE(frame.Initialize(64, 48, HVF::PIXEL_FORMAT_RGB));
  EXPECT_TRUE(log.Contains("the format 3 is not supported"));
  EXPECT_EQ(frame.GetData(), nullptr);

  ASSERT_TRUE(frame.Initialize(64, 48, HVF::PIXEL_FORMAT_BGR));
  EXPECT_EQ(frame.GetWidth(), 64u);
  EXPECT_EQ(frame.GetHeight(), 48u);
  EXPECT_EQ(frame.GetFormat(), 1);
  EXPECT_EQ(frame.GetFrameType(), HVF::FRAME_TYPE_CPU);
  EXPECT_FLOAT_EQ(frame.GetScale(), 1.0f);

  EXPECT_TRUE(frame.Finalize());
  EXPECT_EQ(frame.GetWidth(), 0u);
  EXPECT_EQ(frame.GetFormat(), 4);
}

// The scale is the smaller of the two side ratios. For 640 x 480 in 1280 x 720 they are 2 and 1.5,
// so 1.5 gives 960 x 720; for 720 x 1280 they are about 1.78 and 0.5625, which gives 405 x 720.
// Every case here fills the full height, so only the right side can have a band.
TEST(CpuFrameTest, SetFrameLetterBoxesIntoTheTopLeftCorner) {
  struct Case {
    int picture_width, picture_height;
    float scale;
    int scaled_width, scaled_height;
  };
  const std::vector<Case> cases = {
      {640, 480, 1.5f, 960, 720},               // scaled up, black band on the right
      {1920, 1080, 1280.0f / 1920, 1280, 720},  // scaled down, fills the frame
      {1280, 720, 1.0f, 1280, 720},             // copied as it is
      {720, 1280, 720.0f / 1280, 405, 720},     // portrait picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.picture_width) + "x" + std::to_string(c.picture_height));
    CpuFrame frame;
    ASSERT_TRUE(frame.Initialize(1280, 720, HVF::PIXEL_FORMAT_BGR));
    const cv::Mat picture = GradientPicture(c.picture_width, c.picture_height);
    ASSERT_TRUE(frame.SetFrame(picture.data, 0, c.picture_width, c.picture_height,
                               HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR));
    EXPECT_FLOAT_EQ(frame.GetScale(), c.scale);
    EXPECT_EQ(frame.GetWidth(), 1280u);
    EXPECT_EQ(frame.GetHeight(), 720u);

    const cv::Mat stored = StoredPicture(&frame);
    // Shares picture's pixels without copying them. When the sizes differ, cv::resize allocates a
    // new buffer for expected, so picture itself is not overwritten.
    cv::Mat expected = picture;
    if (c.scale != 1.0f) {
      cv::resize(picture, expected, cv::Size(c.scaled_width, c.scaled_height), 0, 0,
                 cv::INTER_LINEAR);
    }
    EXPECT_TRUE(SamePixels(stored(cv::Rect(0, 0, c.scaled_width, c.scaled_height)), expected));
    if (c.scaled_width < 1280) {
      EXPECT_EQ(cv::countNonZero(cv::Mat(stored.colRange(c.scaled_width, 1280)).reshape(1)), 0);
    }
  }
}

// Scaling alone would lose the short side: 2000 x 1 into 640 x 480 has scale 0.32, which leaves
// 0.32 of a row. The stored side is held at 1 instead, and 1 x 3000 at scale 0.16 likewise keeps
// one column.
TEST(CpuFrameTest, AVeryElongatedPictureKeepsOneRowOrColumn) {
  const struct {
    int width, height;
    cv::Rect kept;
  } cases[] = {{2000, 1, {0, 0, 640, 1}}, {1, 3000, {0, 0, 1, 480}}, {5000, 3, {0, 0, 640, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    CpuFrame frame;
    ASSERT_TRUE(frame.Initialize(640, 480, HVF::PIXEL_FORMAT_BGR));
    const cv::Mat picture(c.height, c.width, CV_8UC3, cv::Scalar(40, 80, 120));
    ASSERT_TRUE(frame.SetFrame(picture.data, 0, c.width, c.height, HVF::FRAME_TYPE_CPU,
                               HVF::PIXEL_FORMAT_BGR));
    const cv::Mat stored = StoredPicture(&frame);
    const cv::Mat kept = stored(c.kept);
    // The fill colour has no zero channel, so each kept pixel counts three times: 640 x 1 gives
    // 1920. The same total over the whole frame means that everything outside the kept strip is
    // black.
    EXPECT_EQ(cv::countNonZero(kept.reshape(1)), kept.rows * kept.cols * 3);
    EXPECT_EQ(cv::countNonZero(stored.reshape(1)), kept.rows * kept.cols * 3);
  }
}

TEST(CpuFrameTest, SetFrameConvertsEveryFormatToBgr) {
  const cv::Mat bgr = GradientPicture(64, 48);
  cv::Mat rgb, bgra, rgba;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  // NV12 is read as 1.5 x height rows of width bytes; YUY2 as 2 bytes a pixel.
  const cv::Mat nv12 = GradientPicture(64, 72).reshape(1, 72).colRange(0, 64).clone();
  // Each row of 192 bytes becomes 96 two-byte elements, of which the first 64 are used. The clone
  // packs them, because a colRange view keeps gaps between its rows and the loop below passes
  // stride 0, meaning packed rows.
  const cv::Mat yuy2 = GradientPicture(64, 48).reshape(2, 48).colRange(0, 64).clone();
  cv::Mat nv12_bgr, yuy2_bgr;
  cv::cvtColor(nv12, nv12_bgr, cv::COLOR_YUV2BGR_NV12);
  cv::cvtColor(yuy2, yuy2_bgr, cv::COLOR_YUV2BGR_YUY2);

  struct Case {
    uint32_t format;
    const cv::Mat* input;
    const cv::Mat* expected;
  };
  const std::vector<Case> cases = {
      {HVF::PIXEL_FORMAT_BGR, &bgr, &bgr},        {HVF::PIXEL_FORMAT_RGB, &rgb, &bgr},
      {HVF::PIXEL_FORMAT_BGRA, &bgra, &bgr},      {HVF::PIXEL_FORMAT_RGBA, &rgba, &bgr},
      {HVF::PIXEL_FORMAT_NV12, &nv12, &nv12_bgr}, {HVF::PIXEL_FORMAT_YUY2, &yuy2, &yuy2_bgr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format));
    CpuFrame frame;
    ASSERT_TRUE(frame.Initialize(64, 48, HVF::PIXEL_FORMAT_BGR));
    ASSERT_TRUE(frame.SetFrame(c.input->data, 0, 64, 48, HVF::FRAME_TYPE_CPU, c.format));
    EXPECT_TRUE(SamePixels(StoredPicture(&frame), *c.expected));
    EXPECT_EQ(frame.GetFormat(), 1);
    EXPECT_EQ(frame.GetFrameType(), HVF::FRAME_TYPE_CPU);
  }
}

// Each row has 150 bytes of pixels and 17 bytes of 255, so the step is 167. Reading with the
// packed length would start the second row 17 bytes early and break the comparison.
TEST(CpuFrameTest, SetFrameHonoursTheStride) {
  const cv::Mat picture = GradientPicture(50, 30);
  cv::Mat padded(30, 50 * 3 + 17, CV_8UC1, cv::Scalar(255));
  picture.reshape(1, 30).copyTo(padded.colRange(0, 150));
  CpuFrame frame;
  ASSERT_TRUE(frame.Initialize(50, 30, HVF::PIXEL_FORMAT_BGR));
  ASSERT_TRUE(frame.SetFrame(padded.data, static_cast<uint32_t>(padded.step), 50, 30,
                             HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR));
  EXPECT_TRUE(SamePixels(StoredPicture(&frame), picture));
}

// Each refusal runs on a fresh frame that already holds a 16 x 16 picture, so a partial write or a
// changed size or scale would show. A 32-pixel BGR row needs 96 bytes, which makes stride 50 too
// short. NV12 shares chroma between 2 x 2 blocks, so OpenCV cannot convert 31 x 31; that error
// must come back as false with one log line.
TEST(CpuFrameTest, SetFrameRefusalsKeepTheFrame) {
  const cv::Mat picture = GradientPicture(32, 32);
  struct Case {
    const uint8_t* data;
    uint32_t stride, width, height;
    HVF::FrameType type;
    uint32_t format;
    std::string message;
  };
  const std::vector<Case> cases = {
      {picture.data, 0, 32, 32, HVF::FRAME_TYPE_GPU, 1, "invalid type  = 2"},
      {picture.data, 0, 32, 32, HVF::FRAME_TYPE_CPU, 2, "the format 2 is not supported"},
      {picture.data, 0, 32, 32, HVF::FRAME_TYPE_CPU, 4, "the format 4 is not supported"},
      {nullptr, 0, 32, 32, HVF::FRAME_TYPE_CPU, 1, "invalid picture"},
      {picture.data, 0, 0, 32, HVF::FRAME_TYPE_CPU, 1, "invalid picture"},
      {picture.data, 50, 32, 32, HVF::FRAME_TYPE_CPU, 1, "invalid picture"},  // stride < row
      {picture.data, 0, 31, 31, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_NV12, "opencv error"},
  };
  const cv::Mat first = GradientPicture(16, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture log;
    auto frame = ondra_test::FrameHolding(first);
    EXPECT_FALSE(frame->SetFrame(c.data, c.stride, c.width, c.height, c.type, c.format));
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1);
    EXPECT_TRUE(SamePixels(StoredPicture(frame.get()), first));
    EXPECT_FLOAT_EQ(frame->GetScale(), 1.0f);
  }
}

// The picture and its arguments are valid, so only the missing Initialize can cause the two
// refusals. Each call logs one error tagged with its own name.
TEST(CpuFrameTest, OperationsOnAnUninitialisedFrameAreRefused) {
  LogCapture log;
  CpuFrame frame;
  const cv::Mat picture = GradientPicture(8, 8);
  EXPECT_FALSE(frame.SetFrame(picture.data, 0, 8, 8, HVF::FRAME_TYPE_CPU, 1));
  EXPECT_FALSE(frame.KeepFrame(picture.data, 0, 8, 8, HVF::FRAME_TYPE_CPU, 1));
  EXPECT_EQ(log.Count("non-inited", hv_utility::LS_ERROR), 2);
  EXPECT_TRUE(log.Contains("[SetFrame]"));
  EXPECT_TRUE(log.Contains("[KeepFrame]"));
}

// A zero side is accepted when the frame is made; SetFrame then refuses to letter-box into it
// (the scale would be 0), while KeepFrame gives the frame the picture's size.
TEST(CpuFrameTest, AnEmptyFrameTakesOnlyAKeptPicture) {
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{0, 0}, {0, 48}, {64, 0}};
  const cv::Mat picture = GradientPicture(32, 24);
  for (const auto& [width, height] : sizes) {
    const std::string size = std::to_string(width) + ", " + std::to_string(height);
    SCOPED_TRACE(size);
    LogCapture log;
    CpuFrame frame;
    ASSERT_TRUE(frame.Initialize(width, height, HVF::PIXEL_FORMAT_BGR));
    EXPECT_EQ(frame.GetWidth(), width);
    EXPECT_EQ(frame.GetHeight(), height);
    EXPECT_EQ(frame.GetFormat(), 1);
    EXPECT_EQ(frame.GetData(), nullptr);

    EXPECT_FALSE(frame.SetFrame(picture.data, 0, 32, 24, HVF::FRAME_TYPE_CPU, 1));
    EXPECT_EQ(log.Count("invalid frame size = " + size, hv_utility::LS_ERROR), 1);
    EXPECT_EQ(log.Function("invalid frame size"), "SetFrame");
    EXPECT_FLOAT_EQ(frame.GetScale(), 1.0f);
    EXPECT_EQ(frame.GetData(), nullptr);

    ASSERT_TRUE(frame.KeepFrame(picture.data, 0, 32, 24, HVF::FRAME_TYPE_CPU, 1));
    EXPECT_EQ(frame.GetWidth(), 32u);
    EXPECT_EQ(frame.GetHeight(), 24u);
    EXPECT_TRUE(SamePixels(StoredPicture(&frame), picture));
    // Copies 8 x 8 pixels from (4, 4) without scaling, to show that crops also work from a buffer
    // that KeepFrame supplied.
    cv::Mat crop(8, 8, CV_8UC3);
    ASSERT_TRUE(frame.CropByte(crop.data, 1, 8, 8, 4, 4, 8, 8));
    EXPECT_TRUE(SamePixels(crop, picture(cv::Rect(4, 4, 8, 8))));
  }
}

// The first picture sets the scale to 1.5, the smaller of 1280 / 640 and 720 / 480. KeepFrame
// neither converts nor resizes, so it refuses RGB, which SetFrame would accept. It replaces the
// frame's size but does not recompute the scale, which still reads 1.5 at the end.
TEST(CpuFrameTest, KeepFrameStoresTheCallersPictureAsItIs) {
  LogCapture log;
  CpuFrame frame;
  ASSERT_TRUE(frame.Initialize(1280, 720, HVF::PIXEL_FORMAT_BGR));
  const cv::Mat first = GradientPicture(640, 480);
  ASSERT_TRUE(frame.SetFrame(first.data, 0, 640, 480, HVF::FRAME_TYPE_CPU, 1));

  const cv::Mat kept = GradientPicture(320, 200);
  EXPECT_FALSE(frame.KeepFrame(kept.data, 0, 320, 200, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_RGB));
  EXPECT_TRUE(log.Contains("unsupported format"));
  EXPECT_FALSE(frame.KeepFrame(kept.data, 0, 320, 200, HVF::FRAME_TYPE_GPU, HVF::PIXEL_FORMAT_BGR));
  EXPECT_TRUE(log.Contains("unsupported type"));
  EXPECT_EQ(frame.GetWidth(), 1280u);

  ASSERT_TRUE(frame.KeepFrame(kept.data, 0, 320, 200, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR));
  EXPECT_EQ(frame.GetWidth(), 320u);
  EXPECT_EQ(frame.GetHeight(), 200u);
  EXPECT_FLOAT_EQ(frame.GetScale(), 1.5f);
  EXPECT_TRUE(SamePixels(StoredPicture(&frame), kept));
}

}  // namespace

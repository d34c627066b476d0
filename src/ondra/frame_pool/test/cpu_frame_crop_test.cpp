/*
 * Checks the crop operations of a CPU frame against pictures whose right answer can be computed
 * with plain OpenCV calls. The first tests pin down the geometry, error messages and channel order
 * of the byte crop. Later tests then use such a byte crop as the reference for the transposed,
 * planar, ncnn and float variants, so a fault in the byte crop can make those fail too. The last
 * tests cover the trace line and crops running in two threads.
 */
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mat.h>
#include <opencv2/imgproc.hpp>

#include "ondra/frame_pool/cpu/cpu_frame.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/test/log_capture.h"

namespace {

using ondra_test::FrameHolding;
using ondra_test::GradientPicture;
using ondra_test::LogCapture;
using ondra_test::SamePixels;

// Crops into a fresh picture filled with 7, not 0, so that a padding area the crop forgot to
// blacken fails the tests that count non-zero values. A refused crop is reported here, but the
// picture is still returned and the caller's test goes on.
cv::Mat CropByte(HVF::CpuFrame* frame, uint32_t format, int width, int height, int x, int y,
                 int crop_width, int crop_height) {
  cv::Mat out(height, width, CV_8UC3, cv::Scalar::all(7));
  EXPECT_TRUE(frame->CropByte(out.data, format, width, height, x, y, crop_width, crop_height));
  return out;
}

// The scale is the smaller of 112 / 100 and 112 / 50, that is 1.12, so the 100 x 50 rectangle
// becomes 112 x 56. Rows 0 to 55 hold the picture and rows 56 to 111 are padding.
TEST(CpuFrameCropTest, LetterBoxesTheRectangleIntoTheOutput) {
  const cv::Mat picture = GradientPicture(640, 480);
  auto frame = FrameHolding(picture);
  const cv::Mat out = CropByte(frame.get(), HVF::PIXEL_FORMAT_BGR, 112, 112, 0, 0, 100, 50);

  cv::Mat expected;
  cv::resize(picture(cv::Rect(0, 0, 100, 50)), expected, cv::Size(112, 56), 0, 0, cv::INTER_LINEAR);
  EXPECT_TRUE(SamePixels(out.rowRange(0, 56), expected));
  // countNonZero takes one channel only, so reshape(1) views each pixel as three separate values.
  EXPECT_EQ(cv::countNonZero(out.rowRange(56, 112).reshape(1)), 0);
}

TEST(CpuFrameCropTest, PartsOutsideThePictureStayBlackOnEverySide) {
  const cv::Mat picture = GradientPicture(640, 480);
  auto frame = FrameHolding(picture);

  // Left and top: scale 1, the picture's top-left 80 x 90 after the padding.
  cv::Mat out = CropByte(frame.get(), HVF::PIXEL_FORMAT_BGR, 100, 100, -20, -10, 100, 100);
  EXPECT_EQ(cv::countNonZero(out.colRange(0, 20).clone().reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(out.rowRange(0, 10).reshape(1)), 0);
  EXPECT_TRUE(SamePixels(out(cv::Rect(20, 10, 80, 90)), picture(cv::Rect(0, 0, 80, 90))));

  // Right and bottom.
  out = CropByte(frame.get(), HVF::PIXEL_FORMAT_BGR, 100, 100, 600, 440, 100, 100);
  // From x = 600 only 40 of the 100 columns lie inside the 640 wide picture, and from y = 440 only
  // 40 of the 100 rows inside its 480.
  EXPECT_TRUE(SamePixels(out(cv::Rect(0, 0, 40, 40)), picture(cv::Rect(600, 440, 40, 40))));
  EXPECT_EQ(cv::countNonZero(out.colRange(40, 100).clone().reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(out.rowRange(40, 100).reshape(1)), 0);
}

TEST(CpuFrameCropTest, InvalidRectanglesAreRefused) {
  struct Case {
    int x, y, w, h;
  };
  const std::vector<Case> cases = {
      {640, 0, 10, 10},    // starts at the right edge
      {0, 480, 10, 10},    // starts at the bottom edge
      {0, 0, 0, 10},       // no width
      {0, 0, 10, -5},      // negative height
      {-100, 0, 100, 10},  // wholly left of the picture
      {0, -50, 10, 50},    // wholly above the picture
  };
  auto frame = FrameHolding(GradientPicture(640, 480));
  for (const Case& c : cases) {
    char expected[128];
    std::snprintf(expected, sizeof(expected),
                  "invalid crop rect  = %d, %d, %d, %d, src_w, h = 640, 480", c.x, c.y, c.w, c.h);
    SCOPED_TRACE(expected);
    // Made anew for each case, so the counts below cover a single refused crop.
    LogCapture log;
    std::vector<uint8_t> out(32 * 32 * 3);
    EXPECT_FALSE(frame->CropByte(out.data(), 1, 32, 32, c.x, c.y, c.w, c.h));
    // The refusal is logged twice: once with the rectangle and the picture size, then by the
    // calling operation naming the step that failed.
    EXPECT_EQ(log.Count(expected, hv_utility::LS_ERROR), 1);
    EXPECT_TRUE(log.Contains("[CropByte]"));
    EXPECT_EQ(log.Count("failed in CropByteInner"), 1);

    std::vector<float> floats(32 * 32 * 3);
    log.Clear();
    EXPECT_FALSE(frame->CropInterleave(floats.data(), false, 32, 32, {{0, 0, 0}, {1, 1, 1}}, c.x,
                                       c.y, c.w, c.h, false));
    EXPECT_EQ(log.Count("failed in CropTo"), 1);
  }
}

TEST(CpuFrameCropTest, FormatsChooseTheChannelOrder) {
  auto frame = FrameHolding(GradientPicture(200, 100));
  const cv::Mat bgr = CropByte(frame.get(), HVF::PIXEL_FORMAT_BGR, 64, 64, 10, 5, 60, 60);
  const cv::Mat rgb = CropByte(frame.get(), HVF::PIXEL_FORMAT_RGB, 64, 64, 10, 5, 60, 60);
  cv::Mat swapped;
  cv::cvtColor(bgr, swapped, cv::COLOR_BGR2RGB);
  EXPECT_TRUE(SamePixels(rgb, swapped));

  LogCapture log;
  std::vector<uint8_t> out(64 * 64 * 3);
  // 2 is no pixel format at all, while 5 below is NV12, a known format that a crop still cannot be
  // written in. The misspelt message is matched literally, so the text in the frame and here must
  // change together.
  EXPECT_FALSE(frame->CropByte(out.data(), 2, 64, 64, 10, 5, 60, 60));
  EXPECT_EQ(log.Count("unsupportted format 2", hv_utility::LS_ERROR), 1);
  ncnn::Mat mat;
  EXPECT_FALSE(frame->CropNcnnMat(&mat, 5, 64, 64, 10, 5, 60, 60));
  EXPECT_EQ(log.Count("unsupportted format 5"), 1);
}

TEST(CpuFrameCropTest, CropByteTransposeGivesTheTransposedCrop) {
  auto frame = FrameHolding(GradientPicture(320, 240));
  const cv::Mat crop = CropByte(frame.get(), HVF::PIXEL_FORMAT_RGB, 112, 96, 30, 20, 140, 120);
  // cv::Mat takes rows first: the crop has 96 rows of 112 pixels, its transpose 112 rows of 96.
  // The call below still passes 112 and 96, the size before transposing.
  cv::Mat transposed(112, 96, CV_8UC3);
  ASSERT_TRUE(
      frame->CropByteTranspose(transposed.data, HVF::PIXEL_FORMAT_RGB, 112, 96, 30, 20, 140, 120));
  EXPECT_TRUE(SamePixels(transposed, crop.t()));
}

TEST(CpuFrameCropTest, CropNcnnMatGivesRawFloatPlanes) {
  auto frame = FrameHolding(GradientPicture(160, 120));
  // The rectangle starts 8 columns left of the picture and is halved, so the planes are compared
  // in padded columns as well as in picture columns.
  const cv::Mat crop = CropByte(frame.get(), HVF::PIXEL_FORMAT_BGR, 48, 32, -8, 4, 96, 64);
  for (uint32_t format : {HVF::PIXEL_FORMAT_BGR, HVF::PIXEL_FORMAT_RGB}) {
    ncnn::Mat mat;
    ASSERT_TRUE(frame->CropNcnnMat(&mat, format, 48, 32, -8, 4, 96, 64));
    ASSERT_EQ(mat.w, 48);
    ASSERT_EQ(mat.h, 32);
    ASSERT_EQ(mat.c, 3);
    for (int c = 0; c < 3; ++c) {
      // The reference crop is BGR, so for RGB plane 0 must match channel 2, plane 1 channel 1 and
      // plane 2 channel 0.
      const int source = format == HVF::PIXEL_FORMAT_RGB ? 2 - c : c;
      for (int y = 0; y < 32; y += 5) {
        for (int x = 0; x < 48; x += 7) {
          EXPECT_EQ(mat.channel(c).row(y)[x], crop.at<cv::Vec3b>(y, x)[source]);
        }
      }
    }
  }
}

TEST(CpuFrameCropTest, CropInterleaveNormalisesBlueGreenRedThenSwaps) {
  auto frame = FrameHolding(GradientPicture(100, 80));
  const cv::Mat crop = CropByte(frame.get(), HVF::PIXEL_FORMAT_BGR, 40, 30, 5, 5, 80, 60);
  // Means and scales are in blue, green, red order even when the output is swapped. A red value of
  // 50 becomes (50 - 30) * 2 = 40 and is written first in its pixel.
  const HVF::NormalizeParameters normalize{{10.0f, 20.0f, 30.0f}, {0.5f, 1.0f, 2.0f}};

  std::vector<float> out(40 * 30 * 3);
  ASSERT_TRUE(frame->CropInterleave(out.data(), true, 40, 30, normalize, 5, 5, 80, 60, false));
  for (int y = 0; y < 30; y += 3) {
    for (int x = 0; x < 40; x += 3) {
      const cv::Vec3b v = crop.at<cv::Vec3b>(y, x);
      const float* p = &out[(y * 40 + x) * 3];
      EXPECT_FLOAT_EQ(p[0], (v[2] - 30.0f) * 2.0f);  // red first after the swap
      EXPECT_FLOAT_EQ(p[1], (v[1] - 20.0f) * 1.0f);
      EXPECT_FLOAT_EQ(p[2], (v[0] - 10.0f) * 0.5f);
    }
  }

  // Transposed: w x h x 3, plain values with the identity normalisation.
  ASSERT_TRUE(
      frame->CropInterleave(out.data(), false, 40, 30, {{0, 0, 0}, {1, 1, 1}}, 5, 5, 80, 60, true));
  for (int y = 0; y < 30; y += 4) {
    for (int x = 0; x < 40; x += 4) {
      // The transposed output has 40 rows of 30 pixels, so x picks the row. The pixel at x = 4, y
      // = 8 starts at float (4 * 30 + 8) * 3 = 384.
      const float* p = &out[(x * 30 + y) * 3];
      EXPECT_EQ(p[0], crop.at<cv::Vec3b>(y, x)[0]);
      EXPECT_EQ(p[2], crop.at<cv::Vec3b>(y, x)[2]);
    }
  }
}

TEST(CpuFrameCropTest, PlanarCropsWritePlaneAfterPlane) {
  auto frame = FrameHolding(GradientPicture(100, 80));
  const cv::Mat crop = CropByte(frame.get(), HVF::PIXEL_FORMAT_BGR, 24, 16, 0, 0, 48, 32);
  // A plane has 384 values. For x = 5, y = 3 the index i is 3 * 24 + 5 = 77, so the blue value of
  // the RGB planes lies at 768 + 77 = 845.
  const size_t plane = 24 * 16;
  const HVF::NormalizeParameters normalize{{1.0f, 2.0f, 3.0f}, {1.0f, 1.0f, 0.5f}};

  std::vector<float> rgb_planes(plane * 3), bgr_planes(plane * 3);
  // The flag before the normalisation chooses the plane order: false puts red first, true blue.
  // The mean and scale stay tied to the colour, so blue loses 1 in both layouts.
  ASSERT_TRUE(frame->CropFloat(rgb_planes.data(), 24, 16, 0, 0, 48, 32, false, normalize));
  ASSERT_TRUE(frame->CropFloat(bgr_planes.data(), 24, 16, 0, 0, 48, 32, true, normalize));
  std::vector<uint8_t> byte_planes(plane * 3);
  ASSERT_TRUE(frame->CropByteSplit(byte_planes.data(), 24, 16, 0, 0, 48, 32, false));

  for (int y = 0; y < 16; y += 3) {
    for (int x = 0; x < 24; x += 5) {
      const cv::Vec3b v = crop.at<cv::Vec3b>(y, x);
      const size_t i = y * 24 + x;
      EXPECT_FLOAT_EQ(rgb_planes[i], (v[2] - 3.0f) * 0.5f);
      EXPECT_FLOAT_EQ(rgb_planes[plane * 2 + i], v[0] - 1.0f);
      EXPECT_FLOAT_EQ(bgr_planes[i], v[0] - 1.0f);
      EXPECT_FLOAT_EQ(bgr_planes[plane + i], v[1] - 2.0f);
      EXPECT_EQ(byte_planes[i], v[2]);
      EXPECT_EQ(byte_planes[plane + i], v[1]);
      EXPECT_EQ(byte_planes[plane * 2 + i], v[0]);
    }
  }
}

TEST(CpuFrameCropTest, TraceLineShowsTheFrameAddressAndTheRectangle) {
  LogCapture log;
  auto frame = FrameHolding(GradientPicture(64, 64));
  std::vector<float> out(16 * 16 * 3);
  ASSERT_TRUE(frame->CropInterleave(out.data(), false, 16, 16, {{0, 0, 0}, {1, 1, 1}}, -2, 3, 20,
                                    20, false));
  char expected[128];
  // The line is compared literally, with its uneven spaces and its final newline. The address is
  // printed as lower-case hex without a 0x prefix.
  std::snprintf(expected, sizeof(expected),
                "[%" PRIx64 "] w= 16, h = 16, crop x, y, w, h = (-2, 3, 20, 20), \n",
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(frame.get())));
  EXPECT_EQ(log.Count(expected, hv_utility::LS_INFO), 1);
  EXPECT_EQ(log.Function(expected), "CropInterleave");

  // The byte crops write no trace.
  log.Clear();
  std::vector<uint8_t> bytes(16 * 16 * 3);
  ASSERT_TRUE(frame->CropByte(bytes.data(), 1, 16, 16, 0, 0, 16, 16));
  EXPECT_FALSE(log.Contains("crop x, y, w, h"));
}

}  // namespace

namespace {

// Crops of different sizes from several threads share the frame's scratch
// pictures; the frame's lock keeps every result whole.
TEST(CpuFrameCropTest, ConcurrentCropsOfOneFrameDoNotMix) {
  auto frame = FrameHolding(GradientPicture(320, 240));
  // Both references are made before the threads start, so they cannot be mixed up themselves. The
  // large crop also reaches 30 columns past the left edge, so it needs padding while the small one
  // does not.
  const cv::Mat small = CropByte(frame.get(), HVF::PIXEL_FORMAT_BGR, 48, 48, 10, 10, 100, 100);
  const cv::Mat large = CropByte(frame.get(), HVF::PIXEL_FORMAT_RGB, 160, 90, -30, 40, 320, 180);
  auto worker = [&](bool use_small) {
    for (int i = 0; i < 300; ++i) {
      const cv::Mat& expected = use_small ? small : large;
      cv::Mat out(expected.size(), CV_8UC3);
      const bool ok = use_small ? frame->CropByte(out.data, 1, 48, 48, 10, 10, 100, 100)
                                : frame->CropByte(out.data, 3, 160, 90, -30, 40, 320, 180);
      // A fatal failure leaves only this worker, not the test; the other thread runs on and both
      // are still joined.
      ASSERT_TRUE(ok);
      ASSERT_TRUE(SamePixels(out, expected));
    }
  };
  std::thread first(worker, true);
  std::thread second(worker, false);
  // Both joins must come before the end of the test, since the workers use the frame and the
  // references by reference.
  first.join();
  second.join();
}

}  // namespace

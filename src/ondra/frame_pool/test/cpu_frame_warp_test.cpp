/*
 * Checks the warps of HVF::CpuFrame in their byte, float and ncnn forms, and how crops and warps
 * refuse a frame without pixels. A frame holding a generated picture goes through an operation,
 * and the result is compared with source pixels, an OpenCV reference or the byte form of the same
 * operation. The matrix is read in two directions: grey crops use it as a source-to-output map,
 * ellipse normalisations as an output-to-source map. The closing tests run a shared table of
 * operations and look for each one's name in the log.
 */
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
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

// The six values are a 2 x 3 affine matrix, row by row: x' = m0 * x + m1 * y + m2 and y' = m3 * x
// + m4 * y + m5. The third and sixth are therefore the translations.
const HVF::WarpParameters kIdentity{{1, 0, 0, 0, 1, 0}};
// Moves the picture 5 right and 3 down as a forward map.
const HVF::WarpParameters kShift{{1, 0, 5, 0, 1, 3}};

// The identity matrix puts every sample exactly on a source pixel, so interpolation changes
// nothing and the bytes must be equal. The second call adds only the channel swap of the requested
// format.
TEST(CpuFrameWarpTest, IdentityWarpReturnsTheStoredPicture) {
  const cv::Mat picture = GradientPicture(120, 90);
  auto frame = FrameHolding(picture);
  cv::Mat out(90, 120, CV_8UC3);
  ASSERT_TRUE(frame->WarpByte(out.data, HVF::PIXEL_FORMAT_BGR, 120, 90, &kIdentity));
  EXPECT_TRUE(SamePixels(out, picture));

  cv::Mat rgb(90, 120, CV_8UC3), expected;
  ASSERT_TRUE(frame->WarpByte(rgb.data, HVF::PIXEL_FORMAT_RGB, 120, 90, &kIdentity));
  cv::cvtColor(picture, expected, cv::COLOR_BGR2RGB);
  EXPECT_TRUE(SamePixels(rgb, expected));
}

// The same matrix shifts the picture in opposite directions depending on how it is read. The last
// argument of WarpByteSplit selects the reading: true for output-to-source, false for the
// source-to-output map that WarpByte uses.
TEST(CpuFrameWarpTest, ForwardAndInverseMapsMoveOppositeWays) {
  const cv::Mat picture = GradientPicture(60, 40);
  auto frame = FrameHolding(picture);
  const size_t plane = 60 * 40;

  // Forward map (WarpByte): output (x, y) shows source (x - 5, y - 3), black before.
  cv::Mat forward(40, 60, CV_8UC3);
  ASSERT_TRUE(frame->WarpByte(forward.data, HVF::PIXEL_FORMAT_BGR, 60, 40, &kShift));
  EXPECT_TRUE(SamePixels(forward(cv::Rect(5, 3, 55, 37)), picture(cv::Rect(0, 0, 55, 37))));
  EXPECT_EQ(cv::countNonZero(forward.rowRange(0, 3).reshape(1)), 0);

  // Old method (inverse map): output (x, y) shows source (x + 5, y + 3); planes R, G, B.
  std::vector<uint8_t> planes(plane * 3);
  ASSERT_TRUE(frame->WarpByteSplit(planes.data(), 60, 40, &kShift, true));
  // The loops stop at 37 rows and 55 columns because y + 3 and x + 5 must stay inside the 60 x 40
  // source.
  for (int y = 0; y < 37; y += 4) {
    for (int x = 0; x < 55; x += 6) {
      const cv::Vec3b v = picture.at<cv::Vec3b>(y + 3, x + 5);
      EXPECT_EQ(planes[y * 60 + x], v[2]);
      EXPECT_EQ(planes[plane * 2 + y * 60 + x], v[0]);
    }
  }
  ASSERT_TRUE(frame->WarpByteSplit(planes.data(), 60, 40, &kShift, false));
  // Index 185 is column 5 of row 3 in the red plane, where the forward map puts source (0, 0).
  EXPECT_EQ(planes[(3 * 60 + 5)], picture.at<cv::Vec3b>(0, 0)[2]);
}

// The mean is subtracted after the optional swap and from the first output channel alone, while
// the scale applies to all three. At (3, 0) the picture has B, G, R = 9, 3, 21: unswapped, the
// first value is (9 - 127.5) / 128 and the others are 3 / 128 and 21 / 128; swapped, it is (21 -
// 127.5) / 128.
TEST(CpuFrameWarpTest, WarpInterleaveTakesTheMeanFromTheFirstChannelOnly) {
  const cv::Mat picture = GradientPicture(32, 24);
  auto frame = FrameHolding(picture);
  std::vector<float> out(32 * 24 * 3);
  for (bool swap_rb : {false, true}) {
    SCOPED_TRACE(swap_rb ? "swapped" : "bgr");
    ASSERT_TRUE(frame->WarpInterleave(out.data(), swap_rb, 32, 24, &kIdentity, 127.5f, 1.0f / 128));
    for (int y = 0; y < 24; y += 3) {
      for (int x = 0; x < 32; x += 3) {
        const cv::Vec3b v = picture.at<cv::Vec3b>(y, x);
        const float first = swap_rb ? v[2] : v[0];
        const float last = swap_rb ? v[0] : v[2];
        const float* p = &out[(y * 32 + x) * 3];
        EXPECT_FLOAT_EQ(p[0], (first - 127.5f) / 128);
        EXPECT_FLOAT_EQ(p[1], v[1] / 128.0f);
        EXPECT_FLOAT_EQ(p[2], last / 128.0f);
      }
    }
  }
}

// This matrix makes most samples fall between source pixels, so the float outputs must agree with
// the byte warp in interpolation and rounding too. Mean 0 and scale 1 keep WarpFloat's values in
// the byte range, which allows a direct comparison.
TEST(CpuFrameWarpTest, WarpNcnnMatAndWarpFloatMatchTheByteWarp) {
  const cv::Mat picture = GradientPicture(80, 60);
  auto frame = FrameHolding(picture);
  const HVF::WarpParameters rotate{{0.8f, -0.2f, 10, 0.2f, 0.8f, -4}};
  cv::Mat bytes(48, 64, CV_8UC3);
  ASSERT_TRUE(frame->WarpByte(bytes.data, HVF::PIXEL_FORMAT_BGR, 64, 48, &rotate));

  ncnn::Mat mat;
  ASSERT_TRUE(frame->WarpNcnnMat(&mat, HVF::PIXEL_FORMAT_RGB, 64, 48, &rotate));
  ASSERT_EQ(mat.c, 3);
  std::vector<float> planes(64 * 48 * 3);
  ASSERT_TRUE(frame->WarpFloat(planes.data(), 64, 48, &rotate, true, {{0, 0, 0}, {1, 1, 1}}));
  for (int y = 0; y < 48; y += 5) {
    for (int x = 0; x < 64; x += 5) {
      const cv::Vec3b v = bytes.at<cv::Vec3b>(y, x);
      // The two outputs differ in channel order: the ncnn matrix was asked for RGB and starts with
      // red, while WarpFloat with true starts with blue. Going through channel() and row()
      // respects any padding ncnn puts between channels.
      EXPECT_EQ(mat.channel(0).row(y)[x], v[2]);
      EXPECT_EQ(planes[y * 64 + x], v[0]);
    }
  }
}

// The normalisation shifts pixels so that the mean inside the ellipse becomes 128. Here every
// pixel equals the mean, so 77 - 77 + 128 gives 128 everywhere, corners included. The float and
// ncnn forms hold that value divided by 255, about 0.502, and the byte form holds 128 itself.
TEST(CpuFrameWarpTest, EclipseNormalisationOfAUniformPictureGives128) {
  auto frame = FrameHolding(ondra_test::UniformPicture(100, 100, 77));
  // Keeps the whole 64 x 64 output inside the picture (inverse map).
  const HVF::WarpParameters inside{{1, 0, 10, 0, 1, 10}};
  const float expected = 128.0f / 255.0f;

  ncnn::Mat mat;
  ASSERT_TRUE(frame->WarpAndEclipseNormalizeGrayNcnnMat(&mat, 64, 64, &inside));
  ASSERT_EQ(mat.c, 1);
  ASSERT_EQ(mat.w, 64);
  for (int i = 0; i < 64 * 64; ++i)
    ASSERT_NEAR(static_cast<const float*>(mat.data)[i], expected, 1e-6);

  std::vector<float> floats(64 * 64);
  ASSERT_TRUE(frame->WarpByteAndEclipseNormalizeGrayFloat(floats.data(), 64, 64, &inside));
  for (float v : floats) ASSERT_NEAR(v, expected, 1e-6);

  std::vector<uint8_t> bytes(64 * 64);
  ASSERT_TRUE(frame->WarpByteAndEclipseNormalizeGrayByte(bytes.data(), 64, 64, &inside));
  for (uint8_t v : bytes) ASSERT_EQ(v, 128);
}

TEST(CpuFrameWarpTest, EclipseNormalisationUsesTheBlueMeanInsideTheEllipse) {
  // Blue 40 over the whole ellipse, 200 in the corners outside it.
  cv::Mat picture(100, 100, CV_8UC3, cv::Scalar(200, 100, 100));
  // The blue mean inside the ellipse is 40, so the shift is 128 - 40 = 88, and green and red go
  // from 100 to 188. Were the corners counted, the mean would be about 80 and the centre would
  // come out darker.
  cv::rectangle(picture, cv::Rect(12, 2, 77, 97), cv::Scalar(40, 100, 100), cv::FILLED);
  auto frame = FrameHolding(picture);
  std::vector<uint8_t> bytes(100 * 100);
  ASSERT_TRUE(frame->WarpByteAndEclipseNormalizeGrayByte(bytes.data(), 100, 100, &kIdentity));
  // The centre gets +88 on every channel before the grey conversion.
  cv::Mat centre(1, 1, CV_8UC3, cv::Scalar(128, 188, 188)), grey;
  cv::cvtColor(centre, grey, cv::COLOR_BGR2GRAY);
  EXPECT_EQ(bytes[50 * 100 + 50], grey.at<uint8_t>(0, 0));
}

// The order of steps matters: warp, crop with black padding, convert to grey, then equalise. The
// padding is part of the histogram, so equalising before the crop would give other values. The
// crop covers columns 40 to 69 of a 60-column warp, which leaves 20 real columns and 10 black
// ones.
TEST(CpuFrameWarpTest, GreyCropOfAWarpIsEqualised) {
  const cv::Mat picture = GradientPicture(90, 70);
  auto frame = FrameHolding(picture);
  // Warped to 60 x 50; the crop reaches 10 pixels past the warped picture's right edge.
  cv::Mat warped, grey, expected;
  const cv::Mat identity = (cv::Mat_<float>(2, 3) << 1, 0, 0, 0, 1, 0);
  cv::warpAffine(picture, warped, identity, cv::Size(60, 50));
  cv::Mat cropped(30, 30, CV_8UC3, cv::Scalar::all(0));
  warped(cv::Rect(40, 5, 20, 30)).copyTo(cropped.colRange(0, 20));
  cv::cvtColor(cropped, grey, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(grey, expected);

  std::vector<uint8_t> bytes(30 * 30);
  ASSERT_TRUE(frame->WarpByteAndCroppedGrayByte(bytes.data(), 60, 50, 40, 5, 30, 30, &kIdentity));
  EXPECT_TRUE(SamePixels(cv::Mat(30, 30, CV_8UC1, bytes.data()), expected));

  std::vector<float> floats(30 * 30);
  ASSERT_TRUE(frame->WarpByteAndCroppedGrayFloat(floats.data(), 60, 50, 40, 5, 30, 30, &kIdentity));
  ncnn::Mat mat;
  ASSERT_TRUE(frame->WarpAndCroppedGrayNcnnMat(&mat, 60, 50, 40, 5, 30, 30, &kIdentity));
  ASSERT_EQ(mat.w, 30);
  ASSERT_EQ(mat.h, 30);
  ASSERT_EQ(mat.c, 1);
  for (int i = 0; i < 30 * 30; ++i) {
    // Unlike the ellipse normalisation, the float and ncnn forms of the grey crop keep the 0 to
    // 255 range and are not divided by 255.
    ASSERT_EQ(floats[i], bytes[i]);
    ASSERT_EQ(static_cast<const float*>(mat.data)[i], bytes[i]);
  }

  LogCapture log;
  // The warp has columns 0 to 59, so a crop starting at 60 has no column in common with it. It is
  // refused, whereas the partly overlapping crop above was padded.
  EXPECT_FALSE(frame->WarpAndCroppedGrayNcnnMat(&mat, 60, 50, 60, 0, 10, 10, &kIdentity));
  EXPECT_TRUE(log.Contains("invalid crop rect  = 60, 0, 10, 10, src_w, h = 60, 50"));
  EXPECT_TRUE(log.Contains("failed in WarpByteAndCroppedGrayByteInner"));
}

// Both operations log their arguments after the frame's address in hex. The other line shows the
// direction of the map: the ellipse normalisation uses the old, output-to-source method (1), the
// grey crop the forward one (0).
TEST(CpuFrameWarpTest, TraceLinesShowTheWarpParameters) {
  LogCapture log;
  auto frame = FrameHolding(GradientPicture(40, 40));
  const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(frame.get()));
  std::vector<uint8_t> bytes(20 * 20);
  ASSERT_TRUE(frame->WarpByteAndEclipseNormalizeGrayByte(bytes.data(), 20, 20, &kShift));
  // The longer of the two lines takes 147 characters with a 16-digit address, so neither is cut
  // short.
  char expected[200];
  std::snprintf(expected, sizeof(expected),
                "[%" PRIx64
                "] w= 20, h = 20, warp_parameter = (1.000000, 0.000000, 5.000000, 0.000000, "
                "1.000000, 3.000000) \n",
                address);
  EXPECT_EQ(log.Count(expected, hv_utility::LS_INFO), 1);
  EXPECT_EQ(log.Function(expected), "WarpByteAndEclipseNormalizeGrayByte");
  EXPECT_EQ(log.Count("use_old_warp_method = 1", hv_utility::LS_INFO), 1);

  log.Clear();
  ASSERT_TRUE(frame->WarpByteAndCroppedGrayByte(bytes.data(), 40, 40, 1, 2, 20, 20, &kShift));
  std::snprintf(expected, sizeof(expected),
                "[%" PRIx64
                "] w= 40, h = 40, crop x, y, w, h = (1, 2, 20, 20), warp_parameter = (1.000000, "
                "0.000000, 5.000000, 0.000000, 1.000000, 3.000000) \n",
                address);
  EXPECT_EQ(log.Count(expected), 1);
  EXPECT_EQ(log.Function(expected), "WarpByteAndCroppedGrayByte");
  EXPECT_EQ(log.Count("use_old_warp_method = 0"), 1);
}

// The failed step inside an ellipse normalisation is reported under the operation the caller
// invoked.
TEST(CpuFrameWarpTest, AFailedEllipseNormalisationNamesTheOperation) {
  auto frame = FrameHolding(GradientPicture(40, 40));
  // A 0 x 0 output has no element to store, so 16 are plenty. The zero size still gets its trace
  // line and fails only in the normalisation step, which is the path whose log names are checked
  // here.
  std::vector<uint8_t> bytes(16);
  std::vector<float> floats(16);
  ncnn::Mat mat;
  const std::vector<std::pair<std::string, std::function<bool()>>> operations = {
      {"WarpByteAndEclipseNormalizeGrayByte",
       [&] { return frame->WarpByteAndEclipseNormalizeGrayByte(bytes.data(), 0, 0, &kShift); }},
      {"WarpByteAndEclipseNormalizeGrayFloat",
       [&] { return frame->WarpByteAndEclipseNormalizeGrayFloat(floats.data(), 0, 0, &kShift); }},
      {"WarpAndEclipseNormalizeGrayNcnnMat",
       [&] { return frame->WarpAndEclipseNormalizeGrayNcnnMat(&mat, 0, 0, &kShift); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    LogCapture log;
    EXPECT_FALSE(operation());
    EXPECT_EQ(log.Count("failed in EclipseNormalizeTo", hv_utility::LS_ERROR), 1);
    EXPECT_EQ(log.Function("failed in EclipseNormalizeTo"), name);
    EXPECT_EQ(log.Function("failed in WarpByteAndEclipseNormalizeGrayByteInner"), name);
    EXPECT_EQ(log.Function("w= 0, h = 0, warp_parameter"), name);
  }
}

// Every crop and warp of one frame by name, with 8 x 8 outputs of the rectangle at (x, y), into
// buffers far larger than any of them needs.
struct EveryOperation {
  // The lambdas copy the raw pointers b, f and m, so the frame and this object must both outlive
  // any call, and the vectors must not be resized. Each name is also the tag expected in the log
  // and has to be spelled like the method it calls.
  EveryOperation(HVF::CpuFrame* frame, int32_t x, int32_t y) {
    const HVF::NormalizeParameters plain{{0, 0, 0}, {1, 1, 1}};
    uint8_t* b = bytes.data();
    float* f = floats.data();
    ncnn::Mat* m = &mat;
    list = {
        {"CropByte", [=] { return frame->CropByte(b, 1, 8, 8, x, y, 8, 8); }},
        {"CropByteTranspose", [=] { return frame->CropByteTranspose(b, 1, 8, 8, x, y, 8, 8); }},
        {"CropNcnnMat", [=] { return frame->CropNcnnMat(m, 1, 8, 8, x, y, 8, 8); }},
        {"CropInterleave",
         [=] { return frame->CropInterleave(f, false, 8, 8, plain, x, y, 8, 8, false); }},
        {"CropFloat", [=] { return frame->CropFloat(f, 8, 8, x, y, 8, 8, true, plain); }},
        {"CropByteSplit", [=] { return frame->CropByteSplit(b, 8, 8, x, y, 8, 8, false); }},
        {"WarpByte", [=] { return frame->WarpByte(b, 1, 8, 8, &kIdentity); }},
        {"WarpNcnnMat", [=] { return frame->WarpNcnnMat(m, 1, 8, 8, &kIdentity); }},
        {"WarpInterleave", [=] { return frame->WarpInterleave(f, false, 8, 8, &kIdentity, 0, 1); }},
        {"WarpFloat", [=] { return frame->WarpFloat(f, 8, 8, &kIdentity, true, plain); }},
        {"WarpByteSplit", [=] { return frame->WarpByteSplit(b, 8, 8, &kIdentity, false); }},
        {"WarpByteAndCroppedGrayFloat",
         [=] { return frame->WarpByteAndCroppedGrayFloat(f, 8, 8, x, y, 4, 4, &kIdentity); }},
        {"WarpByteAndCroppedGrayByte",
         [=] { return frame->WarpByteAndCroppedGrayByte(b, 8, 8, x, y, 4, 4, &kIdentity); }},
        {"WarpAndCroppedGrayNcnnMat",
         [=] { return frame->WarpAndCroppedGrayNcnnMat(m, 8, 8, x, y, 4, 4, &kIdentity); }},
        {"WarpByteAndEclipseNormalizeGrayByte",
         [=] { return frame->WarpByteAndEclipseNormalizeGrayByte(b, 8, 8, &kIdentity); }},
        {"WarpByteAndEclipseNormalizeGrayFloat",
         [=] { return frame->WarpByteAndEclipseNormalizeGrayFloat(f, 8, 8, &kIdentity); }},
        {"WarpAndEclipseNormalizeGrayNcnnMat",
         [=] { return frame->WarpAndEclipseNormalizeGrayNcnnMat(m, 8, 8, &kIdentity); }},
    };
  }
  // Copied lambdas would go on writing into the buffers of the object they came from, so copying
  // is ruled out.
  EveryOperation(const EveryOperation&) = delete;
  EveryOperation& operator=(const EveryOperation&) = delete;

  // The default member initialisers run before the constructor body, so the buffers already exist
  // when their addresses are taken. The fill values 0xab and -1 serve as markers: a test can count
  // them afterwards to see whether anything was written.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 64 * 3, 0xab);
  std::vector<float> floats = std::vector<float>(64 * 64 * 3, -1.0f);
  ncnn::Mat mat;
  std::vector<std::pair<std::string, std::function<bool()>>> list;
};

TEST(CpuFrameWarpTest, EveryOperationRefusesAnUninitialisedFrame) {
  HVF::CpuFrame frame;
  EveryOperation operations(&frame, 0, 0);
  for (const auto& [name, operation] : operations.list) {
    SCOPED_TRACE(name);
    LogCapture log;
    EXPECT_FALSE(operation());
    // The closing bracket keeps one name from matching a longer one, such as WarpByte inside
    // WarpByteSplit.
    EXPECT_EQ(log.Count("[" + name + "]", hv_utility::LS_ERROR), 1);
    EXPECT_EQ(log.Count("non-inited"), 1);
  }
}

// A frame with a zero side holds no pixel: every operation refuses it under its own name and
// leaves the caller's buffers alone, even for a rectangle that reaches into the frame from
// outside.
TEST(CpuFrameWarpTest, EveryOperationRefusesAnEmptyFrame) {
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{0, 0}, {0, 48}, {64, 0}};
  for (const auto& [width, height] : sizes) {
    const std::string size = std::to_string(width) + ", " + std::to_string(height);
    HVF::CpuFrame frame;
    ASSERT_TRUE(frame.Initialize(width, height, HVF::PIXEL_FORMAT_BGR));
    // The 8 x 8 rectangle at (-4, -4) spans -4 to 3 on both axes and so covers the frame's origin.
    // The refusal must therefore come from the frame's empty size, not from a rectangle that
    // misses it.
    EveryOperation operations(&frame, -4, -4);
    for (const auto& [name, operation] : operations.list) {
      SCOPED_TRACE(name + " on " + size);
      LogCapture log;
      EXPECT_FALSE(operation());
      EXPECT_EQ(log.Count("[" + name + "]", hv_utility::LS_ERROR), 1);
      EXPECT_EQ(log.Count("invalid frame size = " + size, hv_utility::LS_ERROR), 1);
    }
    // The operations share these buffers, so one count after the loop covers them all: a single
    // overwritten element would make the total fall short.
    EXPECT_EQ(std::count(operations.bytes.begin(), operations.bytes.end(), 0xab),
              static_cast<std::ptrdiff_t>(operations.bytes.size()));
    EXPECT_EQ(std::count(operations.floats.begin(), operations.floats.end(), -1.0f),
              static_cast<std::ptrdiff_t>(operations.floats.size()));
    EXPECT_TRUE(operations.mat.empty());
  }
}

}  // namespace

/*
 * Checks pixel conversion and NV12 cropping on pictures whose expected bytes can be worked out by
 * hand. NV12 stores a full-size luma plane followed by half as many rows of interleaved chroma
 * pairs, which is why buffer heights appear as 3/2 of the picture height and rectangles must be
 * even. Crops are cut from MakeNv12 frames, whose bytes depend on their position, so that a
 * shifted copy shows. The BGR to NV12 conversion is verified by sending its result back through
 * ConvertToRGB.
 */
#include "pixel_format.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <vector>

#include "engine_test_support.h"

namespace qoral {
namespace kovis {
namespace {

using test::ExpectInvalidArgument;

cv::Vec3b At(const cv::Mat& picture, int row, int col) { return picture.at<cv::Vec3b>(row, col); }

TEST(ConvertToRGB, WrapsRgbAndSingleChannelGrayWithoutCopy) {
  std::vector<uint8_t> rgb(4 * 2 * 3, 9);
  const cv::Mat wrapped = ConvertToRGB(rgb.data(), 4, 2, ColorFormat::kRgb, 3);
  // Equal data pointers prove that the Mat only borrows the caller's buffer, so the buffer has to
  // outlive the Mat.
  EXPECT_EQ(wrapped.data, rgb.data());
  EXPECT_EQ(wrapped.type(), CV_8UC3);
  EXPECT_EQ(wrapped.size(), cv::Size(4, 2));

  std::vector<uint8_t> gray(4 * 2, 7);
  const cv::Mat single = ConvertToRGB(gray.data(), 4, 2, ColorFormat::kGray, 1);
  EXPECT_EQ(single.data, gray.data());
  EXPECT_EQ(single.type(), CV_8UC1);
}

TEST(ConvertToRGB, ConvertsGrayBgrAndNv12ToRgb) {
  std::vector<uint8_t> gray = {10, 20, 30, 40};
  const cv::Mat fromGray = ConvertToRGB(gray.data(), 2, 2, ColorFormat::kGray, 3);
  ASSERT_EQ(fromGray.type(), CV_8UC3);
  // Row 1, column 0 of a picture two pixels wide is byte 2 of the buffer, so the grey level 30
  // must appear in the three channels.
  EXPECT_EQ(At(fromGray, 1, 0), cv::Vec3b(30, 30, 30));

  std::vector<uint8_t> bgr = {1, 2, 3, 4, 5, 6};
  const cv::Mat fromBgr = ConvertToRGB(bgr.data(), 2, 1, ColorFormat::kBgr, 3);
  // Reordering channels needs a new buffer; a result sharing the input's memory would mean the
  // caller's picture was overwritten.
  EXPECT_NE(fromBgr.data, bgr.data());
  EXPECT_EQ(At(fromBgr, 0, 0), cv::Vec3b(3, 2, 1));
  EXPECT_EQ(At(fromBgr, 0, 1), cv::Vec3b(6, 5, 4));

  // A 4 x 2 NV12 picture is exactly 12 bytes: 8 of luma and one row of pairs.
  // Neutral chroma leaves every pixel grey at the luma value.
  std::vector<uint8_t> nv12 = {100, 100, 100, 100, 100, 100, 100, 100, 128, 128, 128, 128};
  const cv::Mat fromNv12 = ConvertToRGB(nv12.data(), 4, 2, ColorFormat::kNv12, 3);
  ASSERT_EQ(fromNv12.size(), cv::Size(4, 2));
  ASSERT_EQ(fromNv12.type(), CV_8UC3);
  for (int col = 0; col < 4; ++col) {
    const cv::Vec3b pixel = At(fromNv12, 1, col);
    EXPECT_EQ(pixel[0], pixel[1]);
    EXPECT_EQ(pixel[1], pixel[2]);
    // The tolerance leaves room for a conversion that stretches limited-range luma: (100 - 16) *
    // 255 / 219 is about 98, not 100.
    EXPECT_NEAR(pixel[0], 100, 16);
  }
}

TEST(ConvertToRGB, RejectsUnknownFormatsAndEmptyPictures) {
  std::vector<uint8_t> pixels(12, 0);
  // The buffer holds the full 12 bytes of a 2 x 2 three-channel picture, so only the format value
  // can be the reason for refusal.
  for (int format : {3, 4, 6, 255}) {
    SCOPED_TRACE(format);
    ExpectInvalidArgument(
        [&] { ConvertToRGB(pixels.data(), 2, 2, static_cast<ColorFormat>(format), 3); },
        "Unsupported color format for ConvertToRGB");
  }
  ExpectInvalidArgument([] { ConvertToRGB(nullptr, 2, 2, ColorFormat::kRgb, 3); },
                        "Empty picture for ConvertToRGB");
  ExpectInvalidArgument([&] { ConvertToRGB(pixels.data(), 0, 2, ColorFormat::kBgr, 3); },
                        "Empty picture for ConvertToRGB");
}

// An NV12 frame whose every byte tells where it lies: luma (row + 3 col),
// chroma 200 + (chroma row) + (column) modulo 256.
cv::Mat MakeNv12(int width, int height) {
  // Half as many chroma rows as luma rows follow the picture: a 16 x 8 frame gets 12 rows, with
  // chroma starting at row 8.
  cv::Mat frame(height * 3 / 2, width, CV_8UC1);
  for (int row = 0; row < frame.rows; ++row) {
    for (int col = 0; col < width; ++col) {
      // In a frame 8 rows high, luma at row 1, column 2 is 1 + 6 = 7, and chroma at row 9, column
      // 2 is 200 + 1 + 2 = 203.
      const int value = row < height ? row + 3 * col : 200 + (row - height) + col;
      frame.at<uint8_t>(row, col) = static_cast<uint8_t>(value % 256);
    }
  }
  return frame;
}

TEST(CropYUVNV12, AlignsTheRectangleToEvenNumbers) {
  struct Case {
    cv::Rect in;
    cv::Rect out;
  };
  // In the first case x moves from 3 to 2, so width 10 becomes 11 and then 12, while y moves from
  // 5 to 4 and height 7 becomes 8, already even. In the last case rows 474 to 483 are cut at 480,
  // leaving 6.
  const Case cases[] = {
      {{3, 5, 10, 7}, {2, 4, 12, 8}},  // odd start grows the extent, then odd width grows
      {{635, 0, 5, 4}, {634, 0, 6, 4}},
      {{638, 0, 3, 4}, {638, 0, 2, 4}},  // clipped to the frame first
      {{-3, -3, 8, 8}, {0, 0, 6, 6}},    // clipped to (0, 0, 5, 5), then grown to even
      {{4, 474, 4, 10}, {4, 474, 4, 6}},
  };
  const cv::Mat frame = MakeNv12(640, 480);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    // CropYUVNV12 writes the adjusted rectangle back through this argument, so it gets a copy of
    // the table entry.
    cv::Rect rect = c.in;
    cv::Mat crop;
    CropYUVNV12(frame, crop, cv::Size(640, 480), rect);
    EXPECT_EQ(rect, c.out);
    ASSERT_EQ(crop.size(), cv::Size(c.out.width, c.out.height * 3 / 2));
  }
}

TEST(CropYUVNV12, CopiesLumaAndChromaOfTheRectangle) {
  const cv::Mat frame = MakeNv12(16, 8);
  cv::Rect rect(3, 3, 4, 3);  // becomes (2, 2, 6, 4)
  cv::Mat crop;
  CropYUVNV12(frame, crop, cv::Size(16, 8), rect);
  ASSERT_EQ(rect, cv::Rect(2, 2, 6, 4));
  ASSERT_EQ(crop.size(), cv::Size(6, 6));
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 6; ++col) {
      EXPECT_EQ(crop.at<uint8_t>(row, col), frame.at<uint8_t>(2 + row, 2 + col));
    }
  }
  // Chroma rows 1 and 2 (frame rows 9 and 10) hold the pairs of luma rows 2 to 5.
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 6; ++col) {
      // Row 4 is the crop's first chroma row. In the frame, chroma starts at row 8, and luma row 2
      // belongs to chroma row 2 / 2 = 1. The column offset stays 2 and is not halved, because a U
      // and V pair takes two bytes for two pixels.
      EXPECT_EQ(crop.at<uint8_t>(4 + row, col), frame.at<uint8_t>(8 + 1 + row, 2 + col));
    }
  }
}

TEST(CropYUVNV12, RectangleOutsideTheFrameLeavesTheCropUntouched) {
  const cv::Mat frame = MakeNv12(64, 48);
  cv::Mat crop(2, 2, CV_8UC1, cv::Scalar(42));
  const uint8_t* before = crop.data;
  cv::Rect rect(100, 100, 10, 10);
  CropYUVNV12(frame, crop, cv::Size(64, 48), rect);
  // The emptied rectangle is how a caller learns that nothing was cropped; the crop itself still
  // holds its old pixels in the same memory.
  EXPECT_TRUE(rect.empty());
  EXPECT_EQ(crop.data, before);
  EXPECT_EQ(crop.at<uint8_t>(1, 1), 42);
}

TEST(CvtBGRToNV12Slow, ConvertsTheEvenTopLeftPart) {
  // Both sides are odd, so the last row and column are dropped: 641 x 481 becomes 640 x 480, and
  // the NV12 buffer has 480 * 3 / 2 = 720 rows.
  cv::Mat bgr(481, 641, CV_8UC3, cv::Scalar(200, 60, 20));  // strongly blue
  cv::Mat nv12;
  int width = 0;
  int height = 0;
  CvtBGRToNV12Slow(bgr, nv12, width, height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  ASSERT_EQ(nv12.size(), cv::Size(640, 720));

  // Each pair is (U, V): blue pushes U above and V below the neutral 128.
  const uint8_t u = nv12.at<uint8_t>(480, 0);
  const uint8_t v = nv12.at<uint8_t>(480, 1);
  EXPECT_GT(u, 160);
  EXPECT_LT(v, 128);
  const cv::Mat back = ConvertToRGB(nv12.data, width, height, ColorFormat::kNv12, 3);
  const cv::Vec3b pixel = At(back, 100, 100);
  // The channels come back in RGB order, so BGR (200, 60, 20) is expected as (20, 60, 200), give
  // or take the rounding of two conversions.
  EXPECT_NEAR(pixel[0], 20, 4);
  EXPECT_NEAR(pixel[1], 60, 4);
  EXPECT_NEAR(pixel[2], 200, 4);
}

TEST(CvtBGRToNV12Slow, PictureWithoutAnEvenPartGivesNothing) {
  const cv::Mat bgr(1, 7, CV_8UC3, cv::Scalar(1, 2, 3));
  // The output starts non-empty and both sizes start at -1, so the checks show that all three are
  // overwritten. One row rounds down to height 0, while width 7 is still reported as 6.
  cv::Mat nv12(2, 2, CV_8UC1);
  int width = -1;
  int height = -1;
  CvtBGRToNV12Slow(bgr, nv12, width, height);
  EXPECT_EQ(width, 6);
  EXPECT_EQ(height, 0);
  EXPECT_TRUE(nv12.empty());
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

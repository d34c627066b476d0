/*
 * Exercises the helpers that carry a detected face back to the full-resolution frame and cut it
 * out. Boxes are mapped from the detection picture to the frame, crops are taken from RGB and NV12
 * buffers, and a face is made relative to its region and turned into an NV12 target picture.
 * Expected boxes are worked out by hand, while colours that pass through NV12 are compared with a
 * small tolerance because that conversion loses precision.
 */
#include "frame_pipeline_utils.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "face_test/log_capture.h"
#include "frame_pipeline_test_util.h"

namespace {

using qoral::kovis::ColorFormat;
using qoral::kovis::CropFrameToRGB;
using qoral::kovis::DetectionMapping;
using qoral::kovis::FaceInRoI;
using qoral::kovis::MakeFasTargetFace;
using qoral::kovis::MapBoxToFrame;
using qoral::kovis::MapBoxToFrameRounded;
using qoral::kovis::test::ToNV12;

// An RGB frame whose pixel (x, y) encodes its position, so a crop shows where it came from.
cv::Mat PositionFrame(int width, int height) {
  // Each coordinate is stored in one byte, so positions are unique only while width and height
  // stay within 256.
  cv::Mat frame(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 77);
    }
  }
  return frame;
}

TEST(FramePipelineUtilsTest, MapsBoxesThroughFlipMirrorAndScale) {
  struct Case {
    bool mirror;
    bool flip;
    cv::Rect2f expected;
  };
  // Detection picture 320 x 180 (frame 640 x 360 at scale 2).
  const cv::Rect2f box(10.f, 20.f, 30.f, 40.f);
  // Mirroring measures from the box's far edge: 10 + 30 = 40, 320 - 40 = 280, and scale 2 gives x
  // = 560. Flipping does the same vertically: (180 - 60) * 2 = 240.
  const std::vector<Case> cases = {
      {false, false, {20.f, 40.f, 60.f, 80.f}},
      {true, false, {(320.f - 40.f) * 2.f, 40.f, 60.f, 80.f}},
      {false, true, {20.f, (180.f - 60.f) * 2.f, 60.f, 80.f}},
      {true, true, {560.f, 240.f, 60.f, 80.f}},
  };
  for (const Case& c : cases) {
    const DetectionMapping mapping{640, 360, 2.f, 2.f, c.mirror, c.flip};
    EXPECT_EQ(MapBoxToFrame(box, mapping), c.expected) << c.mirror << c.flip;
    EXPECT_EQ(MapBoxToFrameRounded(box, mapping), cv::Rect(c.expected)) << c.mirror << c.flip;
  }
}

TEST(FramePipelineUtilsTest, CropsRgbFrameAsCopyAndClipsToFrame) {
  cv::Mat frame = PositionFrame(64, 48);
  // The rectangle is also an output: the call shrinks it to the part inside the frame, here 64 -
  // 60 = 4 by 48 - 40 = 8.
  cv::Rect rect(60, 40, 10, 10);
  cv::Mat crop = CropFrameToRGB(frame.data, 64, 48, 0, ColorFormat::kRgb, rect);
  EXPECT_EQ(rect, cv::Rect(60, 40, 4, 8));
  ASSERT_EQ(crop.size(), cv::Size(4, 8));
  EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(60, 40, 77));
  frame.setTo(cv::Scalar::all(0));
  EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(60, 40, 77)) << "crop must not alias the frame";

  cv::Rect outside(100, 100, 5, 5);
  EXPECT_TRUE(CropFrameToRGB(frame.data, 64, 48, 0, ColorFormat::kRgb, outside).empty());
}

TEST(FramePipelineUtilsTest, CropsNv12FrameWithStrideOnEvenBounds) {
  const cv::Mat rgb(48, 64, CV_8UC3, cv::Scalar(200, 40, 90));
  // Stride 64 packs the rows tightly; stride 80 adds 16 padding bytes per row, which would spoil
  // the colour if read as pixels.
  for (int stride : {64, 80}) {
    const std::vector<uint8_t> nv12 = ToNV12(rgb, stride);
    // NV12 shares one chroma pair among 2 x 2 pixels, so this odd rectangle has to be moved to
    // even bounds. The crop must then have the adjusted size, not the requested one.
    cv::Rect rect(11, 7, 20, 15);
    cv::Mat crop = CropFrameToRGB(nv12.data(), 64, 48, stride, ColorFormat::kNv12, rect);
    EXPECT_EQ(rect.x % 2, 0);
    EXPECT_EQ(rect.y % 2, 0);
    EXPECT_EQ(rect.width % 2, 0);
    EXPECT_EQ(rect.height % 2, 0);
    ASSERT_EQ(crop.size(), rect.size()) << "stride " << stride;
    const cv::Vec3b pixel = crop.at<cv::Vec3b>(crop.rows / 2, crop.cols / 2);
    EXPECT_NEAR(pixel[0], 200, 4) << "stride " << stride;
    EXPECT_NEAR(pixel[1], 40, 4);
    EXPECT_NEAR(pixel[2], 90, 4);
  }
}

TEST(FramePipelineUtilsTest, RejectsFormatsOtherThanRgbAndNv12) {
  face_test::LogCapture capture({"CONSOLE", "CV"});
  cv::Mat frame = PositionFrame(8, 8);
  for (ColorFormat format : {ColorFormat::kBgr, ColorFormat::kGray}) {
    cv::Rect rect(0, 0, 4, 4);
    try {
      CropFrameToRGB(frame.data, 8, 8, 8, format, rect);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Assertion error.");
    }
  }
  // One message is expected for each of the two refused formats.
  EXPECT_EQ(capture.Count("CV", "Only support YUV / RGB input"), 2);
}

TEST(FramePipelineUtilsTest, FaceInRoIIsRelativeAndClipped) {
  EXPECT_EQ(FaceInRoI({110, 60, 20, 30}, {100, 50, 60, 60}), cv::Rect(10, 10, 20, 30));
  // The face starts at (50, 40) inside a 60 x 60 region, so only 10 columns and 20 rows of it
  // remain.
  EXPECT_EQ(FaceInRoI({150, 90, 20, 30}, {100, 50, 60, 60}), cv::Rect(50, 40, 10, 20));
  EXPECT_TRUE(FaceInRoI({10, 10, 20, 20}, {100, 50, 60, 60}).empty());
}

TEST(FramePipelineUtilsTest, TargetFaceIs360SquareNv12WithSameColours) {
  const cv::Mat rgb(37, 53, CV_8UC3, cv::Scalar(220, 30, 60));  // R, G, B
  cv::Mat nv12;
  MakeFasTargetFace(rgb, nv12);
  ASSERT_EQ(nv12.cols, 360);
  // 360 luma rows plus 180 rows of interleaved chroma make 540.
  ASSERT_EQ(nv12.rows, 540);
  ASSERT_TRUE(nv12.isContinuous());
  cv::Mat back;
  cv::cvtColor(nv12, back, cv::COLOR_YUV2RGB_NV12);
  const cv::Vec3b pixel = back.at<cv::Vec3b>(180, 180);
  EXPECT_NEAR(pixel[0], 220, 4);  // red stays red: channels are swapped before conversion
  EXPECT_NEAR(pixel[1], 30, 4);
  EXPECT_NEAR(pixel[2], 60, 4);
}

}  // namespace

/*
 * Checks that a frame gives the same RGB pixels whatever format it was built from. The fixture
 * holds one random picture in BGR and RGB order; the first test builds a frame from each and
 * compares their cut-outs and aligned faces with each other and with results computed directly
 * from the RGB picture. The second test covers NV12 input and a refused format value.
 */
#include "face_stage_frame.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "face_alignment.h"

namespace qoral {
namespace kovis {
namespace {

// Size and type are compared first because cv::norm needs them to match. The infinity norm is the
// largest absolute difference, so 0 means identical pixels.
bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

class FaceStageFrameTest : public ::testing::Test {
 protected:
  FaceStageFrameTest() {
    // The upper bound of randu is exclusive, so 256 allows the full byte range. Random content
    // makes a cut shifted by even one pixel show up.
    cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  }
  cv::Mat bgr = cv::Mat(181, 243, CV_8UC3);
  cv::Mat rgb;
};

// Cut-outs and aligned faces of a BGR frame are converted after cutting or
// warping; they must hold what those of the converted frame hold.
TEST_F(FaceStageFrameTest, CutOutsOfABgrFrameAreThoseOfItsRgbConversion) {
  const FaceStageFrame fromBgr(bgr.data, bgr.cols, bgr.rows, ColorFormat::kBgr);
  const FaceStageFrame fromRgb(rgb.data, rgb.cols, rgb.rows, ColorFormat::kRgb);
  EXPECT_EQ(fromBgr.Area(), cv::Rect2f(0, 0, 243, 181));

  struct Cut {
    cv::Rect region;
    cv::Size size;  // of the cut-out; empty when nothing is inside
  };
  // Regions are clipped to the frame: the one at (200, 150) keeps 243 - 200 = 43 columns and 181 -
  // 150 = 31 rows, and the one at (-5, -5) loses 5 of each.
  for (const Cut& cut : {Cut{{10, 20, 30, 40}, {30, 40}}, Cut{{200, 150, 100, 100}, {43, 31}},
                         Cut{{-5, -5, 20, 10}, {15, 5}}, Cut{{300, 10, 10, 10}, {}},
                         Cut{{0, 0, 243, 181}, {243, 181}}}) {
    SCOPED_TRACE(testing::PrintToString(cut.region));
    const cv::Mat part = fromBgr.Cut(cut.region);
    EXPECT_EQ(part.size(), cut.size);
    EXPECT_TRUE(part.empty() || part.isContinuous());
    EXPECT_TRUE(SamePixels(part, fromRgb.Cut(cut.region)));
    if (!part.empty()) {
      EXPECT_TRUE(SamePixels(part, rgb(cut.region & cv::Rect(0, 0, 243, 181))));
    }
  }

  const float reference[10] = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                               71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};
  const std::vector<std::vector<cv::Point2f>> faces = {
      {{80, 70}, {130, 72}, {104, 100}, {85, 125}, {128, 126}},
      {{-20, 10}, {30, 5}, {5, 40}, {-15, 60}, {25, 58}},  // partly outside: black border
      {{1, 1}, {2, 2}}};                                   // too few points: nothing
  for (const auto& landmarks : faces) {
    SCOPED_TRACE(landmarks.size());
    const cv::Mat aligned = fromBgr.Align(landmarks, reference, cv::Size(112, 112));
    cv::Mat expected;
    CropAndAlignFace(rgb, expected, landmarks, reference, cv::Size(112, 112));
    EXPECT_TRUE(SamePixels(aligned, expected));
    EXPECT_TRUE(SamePixels(aligned, fromRgb.Align(landmarks, reference, cv::Size(112, 112))));
  }
}

TEST_F(FaceStageFrameTest, Nv12FrameIsConvertedWholeAndOtherFormatsAreRefused) {
  // NV12 stores a full luma plane followed by a half-height chroma plane, so 120 picture rows take
  // 180 byte rows.
  const cv::Mat nv12(120 * 3 / 2, 160, CV_8UC1, cv::Scalar(128));
  const FaceStageFrame frame(nv12.data, 160, 120, ColorFormat::kNv12);
  EXPECT_EQ(frame.Width(), 160);
  EXPECT_EQ(frame.Height(), 120);
  cv::Mat expected;
  cv::cvtColor(nv12, expected, cv::COLOR_YUV2RGB_NV12);
  EXPECT_TRUE(SamePixels(frame.Cut(cv::Rect(0, 0, 160, 120)), expected));
  EXPECT_THROW(FaceStageFrame(bgr.data, bgr.cols, bgr.rows, static_cast<ColorFormat>(3)),
               std::invalid_argument);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

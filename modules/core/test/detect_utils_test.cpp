// The blur score and the measurements of the enrollment photo check on
// generated images with known spectra.
#include "detect_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "face_test/log_capture.h"

namespace {

using qoral::kovis::BlurScore;
using qoral::kovis::FaceBlurScore;
using qoral::kovis::MinEnrollFaceSide;

cv::Mat Checkerboard(int rows, int cols) {
  cv::Mat image(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) image.at<uint8_t>(y, x) = ((x + y) % 2) ? 255 : 0;
  return image;
}

TEST(BlurScoreTest, KeepsOnlyTheHighFrequencies) {
  // A one-pixel checkerboard lives at the highest frequency alone: removing
  // the low ones takes only its mean, leaving +-127.5 everywhere.
  EXPECT_NEAR(BlurScore(Checkerboard(64, 64), 10), 20.0 * std::log(127.5), 1e-3);
  // Odd sizes leave the last row and column out of the quadrant swap.
  EXPECT_TRUE(std::isfinite(BlurScore(Checkerboard(61, 63), 10)));

  // A slow wave lies inside the removed square: almost nothing is left.
  cv::Mat wave(64, 64, CV_8UC1);
  for (int x = 0; x < 64; ++x) wave.col(x).setTo(128 + 100 * std::cos(2 * M_PI * 3 * x / 64.0));
  EXPECT_LT(BlurScore(wave, 10), 0.0);

  cv::Mat blurred;
  cv::GaussianBlur(Checkerboard(64, 64), blurred, cv::Size(7, 7), 3.0);
  EXPECT_LT(BlurScore(blurred, 10), qoral::kovis::kFaceBlurScoreThresholdForRegistration);
  EXPECT_GE(BlurScore(Checkerboard(64, 64), 10),
            qoral::kovis::kFaceBlurScoreThresholdForRegistration);
}

TEST(BlurScoreTest, AnImageTooSmallForTheRadiusScoresZero) {
  face_test::LogCapture logs({"CONSOLE", "CV"});
  EXPECT_EQ(BlurScore(Checkerboard(16, 16), 10), 0.0);
  EXPECT_EQ(BlurScore(Checkerboard(19, 64), 10), 0.0);
  for (const char* logger : {"CONSOLE", "CV"})
    EXPECT_EQ(logs.Count(logger, "Input image is too small to restrict low freq"), 2) << logger;
  EXPECT_NE(BlurScore(Checkerboard(20, 20), 10), 0.0) << "half side equal to the radius is enough";
}

TEST(MinEnrollFaceSideTest, UsesTheLargerOfPhotoAndFrameWidth) {
  EXPECT_EQ(MinEnrollFaceSide(640, 1280, 0.05), 64);
  EXPECT_EQ(MinEnrollFaceSide(2000, 1280, 0.05), 100);
  EXPECT_EQ(MinEnrollFaceSide(1299, 1280, 0.05), 64) << "truncated, not rounded";
  EXPECT_EQ(MinEnrollFaceSide(640, 0, 0.0), 0);
}

// A product past int's range asks for a face no photo holds, whatever the
// ratio's kind of excess; a negative one asks for none.
TEST(MinEnrollFaceSideTest, SaturatesInsteadOfOverflowing) {
  constexpr int kMax = std::numeric_limits<int>::max();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    int width;
    int frame;
    double ratio;
    int side;
  } cases[] = {
      {640, 1280, 1e10, kMax}, {640, 1280, 1e300, kMax},
      {640, 1280, inf, kMax},  {640, 1280, std::numeric_limits<double>::quiet_NaN(), kMax},
      {kMax, kMax, 1.0, kMax}, {640, 1280, -1.0, 0},
      {640, 1280, -inf, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MinEnrollFaceSide(c.width, c.frame, c.ratio), c.side) << c.ratio;
  }
}

TEST(FaceBlurScoreTest, MeasuresTheRoundedBoxInsideThePhoto) {
  cv::RNG rng(7);
  cv::Mat rgb(120, 160, CV_8UC3);
  rng.fill(rgb, cv::RNG::UNIFORM, 0, 256);
  auto expected = [&](const cv::Rect& rect) {
    cv::Mat grey, resized;
    cv::cvtColor(rgb(rect), grey, cv::COLOR_RGB2GRAY);
    cv::resize(grey, resized, cv::Size(64, 64), 0, 0, cv::INTER_LINEAR);
    return BlurScore(resized, 10);
  };
  struct Case {
    const char* what;
    cv::Rect2f box;
    cv::Rect measured;
  };
  const Case cases[] = {
      {"inside, halves to even", {1.5f, 2.5f, 40.5f, 41.5f}, {2, 2, 40, 42}},
      {"reaching past the right and bottom", {130.f, 100.f, 60.f, 50.f}, {130, 100, 30, 20}},
      {"reaching past the top left", {-20.f, -10.f, 50.f, 40.f}, {0, 0, 30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto score = FaceBlurScore(rgb, c.box);
    ASSERT_TRUE(score.has_value());
    EXPECT_DOUBLE_EQ(*score, expected(c.measured));
  }
  EXPECT_FALSE(FaceBlurScore(rgb, {200.f, 10.f, 30.f, 30.f}).has_value());
  EXPECT_FALSE(FaceBlurScore(rgb, {10.f, 10.f, 0.f, 30.f}).has_value());
}

}  // namespace

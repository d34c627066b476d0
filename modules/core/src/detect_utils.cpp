#include "detect_utils.h"

#include <algorithm>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "log_utils.h"

namespace qoral {
namespace kovis {

namespace {

// Exchanges the quadrants of a spectrum so that the zero frequency moves
// between (0, 0) and (cx, cy); doing it twice restores the spectrum.
void SwapQuadrants(cv::Mat& spectrum, int cx, int cy) {
  cv::Mat top_left(spectrum, cv::Rect(0, 0, cx, cy));
  cv::Mat top_right(spectrum, cv::Rect(cx, 0, cx, cy));
  cv::Mat bottom_left(spectrum, cv::Rect(0, cy, cx, cy));
  cv::Mat bottom_right(spectrum, cv::Rect(cx, cy, cx, cy));
  cv::Mat swap;
  top_left.copyTo(swap);
  bottom_right.copyTo(top_left);
  swap.copyTo(bottom_right);
  top_right.copyTo(swap);
  bottom_left.copyTo(top_right);
  swap.copyTo(bottom_left);
}

}  // namespace

double BlurScore(const cv::Mat& image, int radius) {
  const int cx = image.cols / 2;
  const int cy = image.rows / 2;
  if (std::min(cx, cy) < radius) {
    QORAL_LOG_CV(warn, "Input image is too small to restrict low freq");
    return 0.0;
  }
  cv::Mat pixels;
  image.convertTo(pixels, CV_32F);
  cv::Mat spectrum;
  cv::dft(pixels, spectrum, cv::DFT_COMPLEX_OUTPUT | cv::DFT_SCALE);
  SwapQuadrants(spectrum, cx, cy);
  spectrum(cv::Rect(cx - radius, cy - radius, 2 * radius, 2 * radius)).setTo(cv::Scalar::all(0));
  SwapQuadrants(spectrum, cx, cy);
  cv::Mat restored;
  cv::idft(spectrum, restored, cv::DFT_REAL_OUTPUT);
  restored = cv::abs(restored);
  cv::log(restored, restored);
  restored *= 20.0;
  return cv::mean(restored)[0];
}

int MinEnrollFaceSide(int image_width, int max_frame_width, double min_face_ratio) {
  const double side = std::max(image_width, max_frame_width) * min_face_ratio;
  // Converting a double outside int's range (or NaN) to int is undefined.
  if (!(side < static_cast<double>(std::numeric_limits<int>::max()))) {
    return std::numeric_limits<int>::max();
  }
  return side > 0.0 ? static_cast<int>(side) : 0;
}

std::optional<double> FaceBlurScore(const cv::Mat& rgb_image, const cv::Rect2f& box) {
  // cv::Rect's conversion rounds to the nearest integer, halves to even.
  const cv::Rect crop = cv::Rect(box) & cv::Rect(0, 0, rgb_image.cols, rgb_image.rows);
  if (crop.empty()) return std::nullopt;
  cv::Mat grey;
  cv::cvtColor(rgb_image(crop), grey, cv::COLOR_RGB2GRAY);
  cv::Mat resized;
  cv::resize(grey, resized, cv::Size(kFaceBlurCropSize, kFaceBlurCropSize), 0, 0, cv::INTER_LINEAR);
  return BlurScore(resized, kFaceBlurScoreRadius);
}

}  // namespace kovis
}  // namespace qoral

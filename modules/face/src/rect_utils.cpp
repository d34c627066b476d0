#include "rect_utils.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qoral {
namespace kovis {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Size of the axis-aligned bounding box of a width x height box turned by
// `degrees`.
cv::Size2f RotatedBoundingSize(const cv::Size2f& size, float degrees) {
  return cv::RotatedRect(cv::Point2f(0, 0), size, degrees).boundingRect2f().size();
}

// Sets a box below the minimum size in both directions to the minimum size
// about its centre and keeps it inside the frame.
template <typename T>
void GrowToMinimum(int frameWidth, int frameHeight, cv::Rect_<T>& rect, float minRatio) {
  const float minWidth = minRatio * frameWidth;
  const float minHeight = minRatio * frameHeight;
  if (!(minWidth > rect.width && rect.height < minHeight)) return;
  const T width = static_cast<T>(minWidth);
  const T height = static_cast<T>(minHeight);
  rect.x -= (width - rect.width) / 2;
  rect.y -= (height - rect.height) / 2;
  rect.width = width;
  rect.height = height;
  shiftOutOfBound(rect, static_cast<T>(frameWidth), static_cast<T>(frameHeight));
}

}  // namespace

void EnlargeFisheyeRect(int frameWidth, int frameHeight, cv::Rect2f& rect, float minRatio) {
  if (rect.empty()) return;
  GrowToMinimum(frameWidth, frameHeight, rect, minRatio);
  const float centreX = rect.x + rect.width / 2;
  const float centreY = rect.y + rect.height / 2;
  const float phi = std::atan2(centreY - frameHeight / 2.0f, centreX - frameWidth / 2.0f);
  const float degrees = (phi + static_cast<float>(kPi / 2)) * 180.0f / static_cast<float>(kPi);
  const cv::Size2f turned = RotatedBoundingSize(rect.size(), degrees);
  const cv::Size2f back = RotatedBoundingSize(turned, -degrees);
  resizeRect(rect, back.width / rect.width, back.height / rect.height);
}

void EnlargeFisheyeRect(int frameWidth, int frameHeight, cv::Rect& rect, float minRatio) {
  if (rect.empty()) return;
  GrowToMinimum(frameWidth, frameHeight, rect, minRatio);
  const int centreX = rect.x + rect.width / 2;
  const int centreY = rect.y + rect.height / 2;
  const double phi = std::atan2(static_cast<double>(centreY - frameHeight / 2),
                                static_cast<double>(centreX - frameWidth / 2));
  const float degrees = static_cast<float>((phi + kPi / 2) * 180.0 / kPi);
  // cvRound rounds halves to even.
  const cv::Size2f turnedExact = RotatedBoundingSize(cv::Size2f(rect.size()), degrees);
  const cv::Size2f turned(cvRound(turnedExact.width), cvRound(turnedExact.height));
  const cv::Size2f backExact = RotatedBoundingSize(turned, -degrees);
  const cv::Size2f back(cvRound(backExact.width), cvRound(backExact.height));
  resizeRect(rect, back.width / rect.width, back.height / rect.height);
}

cv::Rect Rect2fToRect(const cv::Rect2f& rect) {
  // Negative values and NaN give 0; values past the int range saturate.
  const auto round = [](float value) {
    if (!(value > 0.0f)) return 0;
    const float rounded = std::round(value);
    return rounded >= 2147483648.0f ? INT_MAX : static_cast<int>(rounded);
  };
  const int x = round(rect.x);
  const int y = round(rect.y);
  // The far edges saturate too, so that x + width and y + height stay ints for the callers'
  // intersections.
  return cv::Rect(x, y, std::min(round(rect.width), INT_MAX - x),
                  std::min(round(rect.height), INT_MAX - y));
}

void RGBFlipMirror(cv::Mat& picture, int /*width*/, int /*height*/, bool flip, bool mirror) {
  if (picture.empty() || (!flip && !mirror)) return;
  // cv::flip codes: 0 reverses rows, 1 reverses columns, -1 both.
  const int code = flip && mirror ? -1 : (flip ? 0 : 1);
  cv::flip(picture, picture, code);
}

}  // namespace kovis
}  // namespace qoral

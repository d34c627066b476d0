// Rectangle arithmetic on OpenCV rectangles shared by the detectors and the
// face pipelines, plus the in-place flip of a picture that goes with the box
// flips. Every template serves integer and single-precision rectangles; the
// integer forms truncate every product toward zero. Size and frame arguments
// take the rectangle's own value type, so an integer frame size serves a float
// rectangle too.
#pragma once

#include <algorithm>

#include <opencv2/core.hpp>

namespace qoral {
namespace kovis {

// Scales width by fx and height by fy about the centre; fy = 0 means fy = fx.
template <typename T>
void resizeRect(cv::Rect_<T>& rect, float fx, float fy = 0.0f) {
  if (fy == 0.0f) fy = fx;
  rect.x -= static_cast<T>((fx - 1.0f) * rect.width * 0.5f);
  rect.y -= static_cast<T>((fy - 1.0f) * rect.height * 0.5f);
  rect.width = static_cast<T>(rect.width * fx);
  rect.height = static_cast<T>(rect.height * fy);
}

// Scales position and size about the origin; fy = 0 means fy = fx.
template <typename T>
void scaledRect(cv::Rect_<T>& rect, float fx, float fy = 0.0f) {
  if (fy == 0.0f) fy = fx;
  rect.x = static_cast<T>(rect.x * fx);
  rect.width = static_cast<T>(rect.width * fx);
  rect.y = static_cast<T>(rect.y * fy);
  rect.height = static_cast<T>(rect.height * fy);
}

// Grows the shorter side to the longer one about the centre, then shrinks the
// square to `maxSide` about the centre when it is larger.
template <typename T>
void squareRect(cv::Rect_<T>& rect, typename cv::Rect_<T>::value_type maxSide) {
  if (rect.width < rect.height) {
    rect.x -= (rect.height - rect.width) / 2;
    rect.width = rect.height;
  } else if (rect.height < rect.width) {
    rect.y -= (rect.width - rect.height) / 2;
    rect.height = rect.width;
  }
  if (rect.width > maxSide) {
    const T offset = (rect.width - maxSide) / 2;
    rect.x += offset;
    rect.y += offset;
    rect.width = maxSide;
    rect.height = maxSide;
  }
}

// Moves the rectangle inside a width x height frame without resizing it; one
// larger than the frame ends with a negative position.
template <typename T>
void shiftOutOfBound(cv::Rect_<T>& rect, typename cv::Rect_<T>::value_type width,
                     typename cv::Rect_<T>::value_type height) {
  rect.x = std::max(rect.x, T(0));
  rect.x -= std::max(T(0), rect.x + rect.width - width);
  rect.y = std::max(rect.y, T(0));
  rect.y -= std::max(T(0), rect.y + rect.height - height);
}

// The intersection of two rectangles, or the all-zero rectangle when it is empty.
template <typename T>
cv::Rect_<T> squeezeRect(const cv::Rect_<T>& a, const cv::Rect_<T>& b) {
  const T x = std::max(a.x, b.x);
  const T y = std::max(a.y, b.y);
  const T width = std::min(a.x + a.width, b.x + b.width) - x;
  const T height = std::min(a.y + a.height, b.y + b.height) - y;
  if (width <= 0 || height <= 0) return cv::Rect_<T>();
  return cv::Rect_<T>(x, y, width, height);
}

// Turns the box upside down within a frame of the given height.
template <typename T>
void flipRect(cv::Rect_<T>& rect, int frameHeight) {
  rect.y = static_cast<T>(frameHeight) - (rect.y + rect.height);
}

// Turns the box left to right within a frame of the given width.
template <typename T>
void mirrorRect(cv::Rect_<T>& rect, int frameWidth) {
  rect.x = static_cast<T>(frameWidth) - (rect.x + rect.width);
}

// Widens a box on a fisheye picture so that it holds its object at the
// rotation the lens gives it about the picture centre. Boxes smaller than
// minRatio of the frame in both directions are first set to that size.
void EnlargeFisheyeRect(int frameWidth, int frameHeight, cv::Rect2f& rect, float minRatio);
void EnlargeFisheyeRect(int frameWidth, int frameHeight, cv::Rect& rect, float minRatio);

// Rounds each value half away from zero and raises negative ones (and NaN) to 0. Values past
// the int range saturate, and so do the right and bottom edges: width and height are cut so that
// x + width and y + height are at most INT_MAX.
cv::Rect Rect2fToRect(const cv::Rect2f& rect);

// Reverses the rows (flip), the columns (mirror) or both of a picture in
// place, matching flipRect and mirrorRect. Width and height are not needed by
// the operation and are ignored.
void RGBFlipMirror(cv::Mat& picture, int width, int height, bool flip, bool mirror);

}  // namespace kovis
}  // namespace qoral

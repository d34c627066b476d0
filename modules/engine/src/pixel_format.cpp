/*
 * Converts raw picture buffers between colour layouts with OpenCV and cuts regions out of NV12
 * frames. ConvertToRGB first has WrapPixels check the arguments and put a matrix header over the
 * caller's memory, then converts where the format needs it. The two NV12 functions stand apart
 * from that path and hand the adjusted area or size back through reference parameters.
 */
#include "pixel_format.h"

#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "rect_utils.h"

namespace qoral {
namespace kovis {

cv::Mat WrapPixels(const uint8_t* pixels, int width, int height, ColorFormat format) {
  const bool known = format == ColorFormat::kGray || format == ColorFormat::kRgb ||
                     format == ColorFormat::kBgr || format == ColorFormat::kNv12;
  if (!known) throw std::invalid_argument("Unsupported color format for ConvertToRGB");
  if (pixels == nullptr || width <= 0 || height <= 0) {
    throw std::invalid_argument("Empty picture for ConvertToRGB");
  }
  // The wrapped buffer is only ever read.
  auto* data = const_cast<uint8_t*>(pixels);
  if (format == ColorFormat::kGray) return cv::Mat(height, width, CV_8UC1, data);
  // NV12 is a full luma plane followed by half as many rows of U, V pairs, so a 640 x 480 picture
  // is wrapped as 720 single-channel rows.
  if (format == ColorFormat::kNv12) return cv::Mat(height * 3 / 2, width, CV_8UC1, data);
  return cv::Mat(height, width, CV_8UC3, data);
}

cv::Mat ConvertToRGB(const uint8_t* pixels, int width, int height, ColorFormat format,
                     int channels) {
  const cv::Mat wrapped = WrapPixels(pixels, width, height, format);
  cv::Mat rgb;
  switch (format) {
    case ColorFormat::kGray:
      // No copy is made here or for kRgb: the result shares the caller's buffer, which must
      // outlive it.
      if (channels == 1) return wrapped;
      cv::cvtColor(wrapped, rgb, cv::COLOR_GRAY2RGB);
      return rgb;
    case ColorFormat::kRgb:
      return wrapped;
    case ColorFormat::kBgr:
      cv::cvtColor(wrapped, rgb, cv::COLOR_BGR2RGB);
      return rgb;
    case ColorFormat::kNv12:
      cv::cvtColor(wrapped, rgb, cv::COLOR_YUV2RGB_NV12);
      return rgb;
  }
  return rgb;
}

namespace {

// Moves an odd start down to even and makes the extent even, growing it when
// the frame leaves room and shrinking it otherwise.
void AlignEven(int& start, int& extent, int limit) {
  // Start 3 with extent 5 becomes 2 with 6, so the end stays at 8.
  if (start % 2 != 0) {
    start -= 1;
    extent += 1;
  }
  if (extent % 2 != 0) extent += (start + extent < limit) ? 1 : -1;
}

}  // namespace

void CropYUVNV12(const cv::Mat& nv12, cv::Mat& crop, const cv::Size& frameSize, cv::Rect& rect) {
  rect = squeezeRect(rect, cv::Rect(0, 0, frameSize.width, frameSize.height));
  if (rect.empty()) return;
  AlignEven(rect.x, rect.width, frameSize.width);
  AlignEven(rect.y, rect.height, frameSize.height);
  if (rect.width <= 0 || rect.height <= 0) return;

  const int chromaRows = rect.height / 2;
  cv::Mat out(rect.height + chromaRows, rect.width, CV_8UC1);
  nv12(rect).copyTo(out.rowRange(0, rect.height));
  // Chroma is halved vertically, but a U, V pair takes two bytes, so x and width carry over. With
  // frame height 480, y 4 and height 6 select rows 482 to 484.
  const cv::Rect chroma(rect.x, frameSize.height + rect.y / 2, rect.width, chromaRows);
  nv12(chroma).copyTo(out.rowRange(rect.height, out.rows));
  crop = out;
}

void CvtBGRToNV12Slow(const cv::Mat& bgr, cv::Mat& nv12, int& width, int& height) {
  width = bgr.cols & ~1;
  height = bgr.rows & ~1;
  if (width == 0 || height == 0) {
    nv12.release();
    return;
  }
  cv::Mat yv12;
  cv::cvtColor(bgr(cv::Rect(0, 0, width, height)), yv12, cv::COLOR_BGR2YUV_YV12);
  // The planes are read from yv12 while the pairs go into the copy; in a single buffer the first
  // pair would already overwrite a V sample not yet read.
  nv12 = yv12.clone();

  // YV12 keeps the V plane before the U plane; NV12 interleaves U, V pairs.
  const size_t lumaSize = static_cast<size_t>(width) * height;
  const size_t chromaSize = lumaSize / 4;
  const uint8_t* vPlane = yv12.data + lumaSize;
  const uint8_t* uPlane = vPlane + chromaSize;
  uint8_t* pairs = nv12.data + lumaSize;
  for (size_t i = 0; i < chromaSize; ++i) {
    pairs[2 * i] = uPlane[i];
    pairs[2 * i + 1] = vPlane[i];
  }
}

}  // namespace kovis
}  // namespace qoral

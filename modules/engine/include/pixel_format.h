// Conversions between the pixel formats callers hand to the library and the
// RGB pictures the models take.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "engine_types.h"

namespace qoral {
namespace kovis {

// A caller's buffer as an image, without a copy, living only as long as the
// buffer: three channels for RGB and BGR, one for Gray, and for NV12 one
// channel of height * 3 / 2 rows. Throws as ConvertToRGB does.
cv::Mat WrapPixels(const uint8_t* pixels, int width, int height, ColorFormat format);

// RGB picture of a caller's buffer. RGB input, and Gray input when `channels`
// is 1, wrap the buffer without a copy and live only as long as it does; Gray
// otherwise becomes three equal channels. NV12 buffers hold height * 3 / 2 rows.
cv::Mat ConvertToRGB(const uint8_t* pixels, int width, int height, ColorFormat format,
                     int channels);

// Crops `rect` out of an NV12 frame of `frameSize`. The rectangle is clipped
// to the frame and grown or moved to even numbers so that every chroma pair
// stays whole; the adjusted rectangle is written back. An empty result leaves
// `crop` untouched.
void CropYUVNV12(const cv::Mat& nv12, cv::Mat& crop, const cv::Size& frameSize, cv::Rect& rect);

// NV12 picture of the even-sized top-left part of a BGR picture; `width` and
// `height` give that part's size.
void CvtBGRToNV12Slow(const cv::Mat& bgr, cv::Mat& nv12, int& width, int& height);

}  // namespace kovis
}  // namespace qoral

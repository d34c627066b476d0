// The picture algorithms behind the crop and warp operations of a CPU frame:
// letter-boxed crops, affine warps, eclipse normalisation and the conversions
// to network input. Each reports its own failure and returns false; none of
// them locks or keeps state, the frame passes in its scratch pictures.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "ondra/api/frame_records.h"

namespace HVF {
namespace frame_ops {

// Cuts (x, y, crop_width, crop_height) out of `src`, scales it by one factor so
// that it fits `out_size` touching its right or bottom edge, and pads with black
// every part of the rectangle that lies outside the picture. `result` is either
// a view of `src`, `resized` or `bordered`.
bool CropTo(const cv::Mat& src, int32_t x, int32_t y, int32_t crop_width, int32_t crop_height,
            cv::Size out_size, cv::Mat* resized, cv::Mat* bordered, cv::Mat* result);

// Warps `src` into `out_size` with bilinear interpolation and a black border.
// With `inverse_map` the matrix maps output to source, otherwise source to output.
bool WarpTo(const cv::Mat& src, const WarpParameters& warp, cv::Size out_size, bool inverse_map,
            cv::Mat* warped);

// Inverse-map warp, then shifts every channel so that the blue mean inside a
// centred ellipse becomes 128, then converts to grey.
bool EclipseNormalizeTo(const cv::Mat& src, const WarpParameters& warp, cv::Size out_size,
                        cv::Mat* warped, cv::Mat* mask, cv::Mat* gray);

// Forward warp, then a crop at scale 1 of the warped picture, grey and
// histogram equalisation.
bool WarpAndCropGray(const cv::Mat& src, const WarpParameters& warp, cv::Size warp_size, int32_t x,
                     int32_t y, int32_t crop_width, int32_t crop_height, cv::Mat* warped,
                     cv::Mat* cropped_scratch, cv::Mat* gray);

// Interleaved floats: (v - mean[c]) * scale[c] on B, G, R, then RGB order when
// `swap_rb`. `dst` receives rows * cols * 3 floats.
bool Convert(const cv::Mat& bgr, const NormalizeParameters& normalize, bool swap_rb,
             cv::Mat* scratch, float* dst);

// Interleaved floats of a warp: RGB order when `swap_rb`, then `mean` taken from
// the first channel only and all three multiplied by `scale`.
bool ConvertWarp(const cv::Mat& bgr, bool swap_rb, float mean, float scale, cv::Mat* scratch,
                 float* dst);

// Planar floats after (v - mean[c]) * scale[c]: planes B, G, R when
// `bgr_planes`, else R, G, B.
bool ConvertAndSplit(const cv::Mat& bgr, const NormalizeParameters& normalize, bool bgr_planes,
                     cv::Mat* scratch, float* dst);

// One plane of floats, each value multiplied by `scale`.
bool ConvertSingleChannel(const cv::Mat& gray, float scale, float* dst);

// Three byte planes R, G, B.
bool Split(const cv::Mat& bgr, uint8_t* dst);

// True for the two orders a crop or warp can be written in.
inline bool IsSupportedOutputFormat(uint32_t format) {
  return format == PIXEL_FORMAT_BGR || format == PIXEL_FORMAT_RGB;
}

}  // namespace frame_ops
}  // namespace HVF

// Face alignment on depth maps: five landmark points onto the 112 x 112 face template.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

#include "OrviSDK/FR_Records.h"

class ThreedasUtils {
 public:
  static constexpr int kAlignedSize = 112;
  // The template's five points in the aligned face, x then y.
  static const float kRefArchor[10];
  // The inner face of an aligned face: rows 45..96, columns 35..77.
  static const cv::Rect kInnerFace;

  // Warps the 16-bit depth map so that `points` (x, y interleaved, five points) land on the
  // template; 112 x 112 16-bit, bilinear, 0 outside the map.
  static void AlignPoints(const cv::Mat& depth, const float points[10], cv::Mat* aligned);

  // The same with the first five points of a landmark record shifted by the offset.
  static bool alignFace(FR_FaceLandmark landmark, const cv::Mat& depth, cv::Mat& aligned,
                        int offsetX, int offsetY);

  // For each of `count` landmark records (408 bytes apart), the mean depth of the aligned inner
  // face into out[i].
  static bool getWholeFaceAverageDepth(const uint16_t* depth, unsigned rows, unsigned cols,
                                       const FR_FaceLandmark* landmarks, unsigned count,
                                       int offsetX, int offsetY, double* out);
};

// A frame as the per-face stages read it: RGB cut-outs of it and faces
// aligned out of it. RGB frames are read in place and NV12 frames converted
// whole, once. A BGR frame is never converted whole, only what is cut or
// aligned out of it: cutting and warping treat the channels alike, so a
// cut-out converted after holds the pixels it would have held had the frame
// been converted first.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "engine_types.h"

namespace qoral {
namespace kovis {

class FaceStageFrame {
 public:
  // The caller's pixels, which must outlive the object. Formats other than
  // BGR are converted as ConvertToRGB converts them, and refused as it
  // refuses them.
  FaceStageFrame(const uint8_t* pixels, int width, int height, ColorFormat format);

  int Width() const { return picture.cols; }
  int Height() const { return picture.rows; }
  cv::Rect2f Area() const;

  // Packed RGB copy of the part of `region` inside the frame; empty when no
  // part is.
  cv::Mat Cut(const cv::Rect& region) const;
  // The face aligned onto `referencePoints` at `outputSize`, in RGB, as
  // CropAndAlignFace makes it; empty when it cannot be aligned.
  cv::Mat Align(const std::vector<cv::Point2f>& landmarks, const float* referencePoints,
                const cv::Size& outputSize) const;

 private:
  cv::Mat picture;  // RGB, or BGR when `bgr` is set
  bool bgr = false;
};

}  // namespace kovis
}  // namespace qoral

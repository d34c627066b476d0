// Pieces shared by the recognizer's per-frame pipelines (face unlock and
// region of interest): mapping detection boxes into the full-resolution frame,
// cutting regions out of the caller's frame as RGB pictures, and the NV12
// picture of a face handed to an anti-spoofing process outside the library.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "engine_types.h"

namespace qoral {
namespace kovis {

inline constexpr int kFasTargetFaceSide = 360;

// How the detection picture relates to the full-resolution frame: detection
// coordinates times the scales give frame coordinates, and the detection
// picture may be mirrored or flipped with respect to the frame.
struct DetectionMapping {
  int frameWidth = 0;  // full-resolution frame
  int frameHeight = 0;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  bool mirror = false;
  bool flip = false;

  // Size of the detection picture the scales imply.
  int DetectionWidth() const { return static_cast<int>(frameWidth / scaleX); }
  int DetectionHeight() const { return static_cast<int>(frameHeight / scaleY); }
};

// A detection box in frame coordinates: flipped and mirrored within the
// detection picture, then scaled.
cv::Rect2f MapBoxToFrame(const cv::Rect2f& box, const DetectionMapping& mapping);

// The same on the rounded box (integers throughout).
cv::Rect MapBoxToFrameRounded(const cv::Rect2f& box, const DetectionMapping& mapping);

// The rectangle enlarged by `factor` about its centre and clipped to the frame.
cv::Rect2f EnlargeWithinFrame(const cv::Rect2f& rect, float factor, int frameWidth,
                              int frameHeight);

// Copy of the region `rect` of the caller's frame as a packed RGB picture.
// NV12 frames hold height * 3 / 2 rows of `stride` bytes; their region is
// moved to even values so that chroma pairs stay whole, and `rect` is updated
// to the region actually cut. RGB frames are packed rows of width * 3 bytes.
// Any other format logs "Only support YUV / RGB input" and throws.
cv::Mat CropFrameToRGB(const uint8_t* pixels, int width, int height, int stride, ColorFormat format,
                       cv::Rect& rect);

// Throws (after logging) unless the format is one the frame pipelines accept.
void RequireFramePipelineFormat(ColorFormat format);

// `face` moved into the coordinates of a picture cut at `roi` and clipped to it.
cv::Rect FaceInRoI(const cv::Rect& face, const cv::Rect& roi);

// A 360 x 360 NV12 picture (360 columns, 540 rows) of an RGB picture, resized
// bilinearly. A buffer of that shape already in `nv12` is written in place.
void MakeFasTargetFace(const cv::Mat& rgb, cv::Mat& nv12);

}  // namespace kovis
}  // namespace qoral

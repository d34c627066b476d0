/*
 * Geometry and pixel helpers that link face detection to the stages after it. Boxes are mapped
 * from the detection picture back to the frame, enlarged and clipped, then used to crop RGB pixels
 * or shifted into a region's own coordinates. A separate helper turns an RGB face into a
 * fixed-size NV12 picture.
 */
#include "frame_pipeline_utils.h"

#include <opencv2/imgproc.hpp>

#include "detector_failures.h"
#include "pixel_format.h"
#include "rect_utils.h"

namespace qoral {
namespace kovis {

// Flip and mirror use the detection picture's height and width, so they must be undone before
// scaling moves the box into frame coordinates.
cv::Rect2f MapBoxToFrame(const cv::Rect2f& box, const DetectionMapping& mapping) {
  cv::Rect2f mapped = box;
  if (mapping.flip) flipRect(mapped, mapping.DetectionHeight());
  if (mapping.mirror) mirrorRect(mapped, mapping.DetectionWidth());
  scaledRect(mapped, mapping.scaleX, mapping.scaleY);
  return mapped;
}

// Converts to integers before mapping, not after, so the result can differ from a rounded
// MapBoxToFrame by more than a pixel when the scale is large.
cv::Rect MapBoxToFrameRounded(const cv::Rect2f& box, const DetectionMapping& mapping) {
  cv::Rect mapped = Rect2fToRect(box);
  if (mapping.flip) flipRect(mapped, mapping.DetectionHeight());
  if (mapping.mirror) mirrorRect(mapped, mapping.DetectionWidth());
  scaledRect(mapped, mapping.scaleX, mapping.scaleY);
  return mapped;
}

// Grows first and clips second, so a box near the border ends up smaller than the factor suggests.
cv::Rect2f EnlargeWithinFrame(const cv::Rect2f& rect, float factor, int frameWidth,
                              int frameHeight) {
  cv::Rect2f enlarged = rect;
  resizeRect(enlarged, factor);
  return squeezeRect(enlarged, cv::Rect2f(0.0f, 0.0f, static_cast<float>(frameWidth),
                                          static_cast<float>(frameHeight)));
}

void RequireFramePipelineFormat(ColorFormat format) {
  if (format != ColorFormat::kRgb && format != ColorFormat::kNv12) {
    QORAL_CV_ASSERT_FAIL("Only support YUV / RGB input");
  }
}

// The rectangle is both input and output: in the RGB branch it comes back clipped to the frame,
// matching the pixels returned. An empty crop gives an empty Mat.
cv::Mat CropFrameToRGB(const uint8_t* pixels, int width, int height, int stride, ColorFormat format,
                       cv::Rect& rect) {
  RequireFramePipelineFormat(format);
  cv::Mat rgb;
  if (format == ColorFormat::kNv12) {
    // NV12 stores a full-height Y plane followed by half as many rows of interleaved UV, so a
    // height of 720 needs 1080 rows. The Mat only wraps the caller's buffer; the cast is there
    // because its constructor takes a non-const pointer.
    const cv::Mat frame(height * 3 / 2, width, CV_8UC1, const_cast<uint8_t*>(pixels),
                        static_cast<size_t>(stride));
    cv::Mat crop;
    CropYUVNV12(frame, crop, cv::Size(width, height), rect);
    if (!crop.empty()) cv::cvtColor(crop, rgb, cv::COLOR_YUV2RGB_NV12);
    return rgb;
  }
  // RGB rows are read as tightly packed, width * 3 bytes each; the stride applies to NV12 only.
  const cv::Mat frame(height, width, CV_8UC3, const_cast<uint8_t*>(pixels));
  rect = squeezeRect(rect, cv::Rect(0, 0, width, height));
  // The clone lets the crop outlive the caller's pixel buffer.
  if (!rect.empty()) rgb = frame(rect).clone();
  return rgb;
}

// A face at (120, 80) in a region starting at (100, 50) moves to (20, 30), and is then clipped to
// the region's size.
cv::Rect FaceInRoI(const cv::Rect& face, const cv::Rect& roi) {
  const cv::Rect moved(face.x - roi.x, face.y - roi.y, face.width, face.height);
  return squeezeRect(moved, cv::Rect(0, 0, roi.width, roi.height));
}

// An empty input returns early and leaves the previous content of nv12 in place. The resize goes
// straight to a square and does not keep the aspect ratio.
void MakeFasTargetFace(const cv::Mat& rgb, cv::Mat& nv12) {
  if (rgb.empty()) return;
  cv::Mat resized;
  cv::resize(rgb, resized, cv::Size(kFasTargetFaceSide, kFasTargetFaceSide), 0.0, 0.0,
             cv::INTER_LINEAR);
  cv::Mat bgr;
  cv::cvtColor(resized, bgr, cv::COLOR_RGB2BGR);
  int width = 0;
  int height = 0;
  cv::Mat converted;
  CvtBGRToNV12Slow(bgr, converted, width, height);
  // Into the existing buffer when it has the right shape: a caller may still
  // hold the pointer it was handed for the previous target face.
  converted.copyTo(nv12);
}

}  // namespace kovis
}  // namespace qoral

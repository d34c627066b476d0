/*
 * Holds one frame and hands out crops and aligned faces in RGB. A BGR frame keeps its channel
 * order and is converted per cut-out, which costs less than converting the whole picture; other
 * formats are converted once in the constructor.
 */
#include "face_stage_frame.h"

#include <opencv2/imgproc.hpp>

#include "face_alignment.h"
#include "pixel_format.h"

namespace qoral {
namespace kovis {

FaceStageFrame::FaceStageFrame(const uint8_t* pixels, int width, int height, ColorFormat format)
    : bgr(format == ColorFormat::kBgr) {
  picture = bgr ? WrapPixels(pixels, width, height, format)
                : ConvertToRGB(pixels, width, height, format, 3);
}

cv::Rect2f FaceStageFrame::Area() const {
  return cv::Rect2f(0.0f, 0.0f, static_cast<float>(picture.cols),
                    static_cast<float>(picture.rows));
}

// Parts of the region outside the picture are cut off, so the result can be smaller than
// requested, or empty. It owns its pixels in both branches.
cv::Mat FaceStageFrame::Cut(const cv::Rect& region) const {
  const cv::Rect inside = region & cv::Rect(0, 0, picture.cols, picture.rows);
  if (inside.empty()) return cv::Mat();
  cv::Mat cut;
  if (bgr) {
    cv::cvtColor(picture(inside), cut, cv::COLOR_BGR2RGB);
  } else {
    cut = picture(inside).clone();
  }
  return cut;
}

cv::Mat FaceStageFrame::Align(const std::vector<cv::Point2f>& landmarks,
                              const float* referencePoints, const cv::Size& outputSize) const {
  cv::Mat aligned;
  CropAndAlignFace(picture, aligned, landmarks, referencePoints, outputSize);
  // Alignment gives an empty picture for fewer than five landmarks, and cvtColor throws on empty
  // input.
  if (bgr && !aligned.empty()) cv::cvtColor(aligned, aligned, cv::COLOR_BGR2RGB);
  return aligned;
}

}  // namespace kovis
}  // namespace qoral

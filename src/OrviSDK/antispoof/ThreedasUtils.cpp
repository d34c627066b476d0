/*
 * Maps faces in a depth map onto a fixed template, so that the same pixel means the same part of
 * the face for each of them. AlignPoints does the warp, alignFace feeds it from a landmark record,
 * and getWholeFaceAverageDepth averages the inner rectangle of the result.
 */
#include "ThreedasUtils.h"

#include <opencv2/imgproc.hpp>

#include "ImageUtils.h"

const float ThreedasUtils::kRefArchor[10] = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                             71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};
// x, y, width, height. The 43 x 52 size must match DasEngineImp's kInnerCols and kInnerRows, which
// are passed along with crops made by this rectangle.
const cv::Rect ThreedasUtils::kInnerFace(35, 45, 43, 52);

void ThreedasUtils::AlignPoints(const cv::Mat& depth, const float points[10], cv::Mat* aligned) {
  float m[6] = {};
  // Template to depth map: applied as the inverse map of the warp.
  ImageUtils::computeSimilarityTransform(kRefArchor, 10, points, m);
  // Wraps m without copying it, so m has to outlive the warp.
  const cv::Mat matrix(2, 3, CV_32F, m);
  cv::warpAffine(depth, *aligned, matrix, cv::Size(kAlignedSize, kAlignedSize),
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(0));
}

bool ThreedasUtils::alignFace(FR_FaceLandmark landmark, const cv::Mat& depth, cv::Mat& aligned,
                              int offsetX, int offsetY) {
  float points[10];
  for (int k = 0; k < 5; ++k) {
    points[2 * k] = static_cast<float>(landmark.points[k].x + offsetX);
    points[2 * k + 1] = static_cast<float>(landmark.points[k].y + offsetY);
  }
  AlignPoints(depth, points, &aligned);
  return true;
}

bool ThreedasUtils::getWholeFaceAverageDepth(const uint16_t* depth, unsigned rows, unsigned cols,
                                             const FR_FaceLandmark* landmarks, unsigned count,
                                             int offsetX, int offsetY, double* out) {
  if (depth == nullptr || landmarks == nullptr || out == nullptr) return false;
  // A view of the caller's buffer, not a copy. The cast only satisfies cv::Mat's constructor; the
  // map is just read.
  const cv::Mat map(static_cast<int>(rows), static_cast<int>(cols), CV_16U,
                    const_cast<uint16_t*>(depth));
  cv::Mat aligned;
  for (unsigned i = 0; i < count; ++i) {
    alignFace(landmarks[i], map, aligned, offsetX, offsetY);
    // Pixels warped from outside the map are 0 and count in the mean: a face at depth 600 with
    // half its inner area outside gives about 300.
    out[i] = cv::mean(aligned(kInnerFace))[0];
  }
  return true;
}

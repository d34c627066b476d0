// Face alignment: a least-squares similarity transform from a five-point
// template to detected landmarks, and the warp that cuts the aligned face out
// of a picture.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace qoral {
namespace kovis {

// Least-squares similarity transform mapping the source points onto the target
// points. `count` is the number of floats in each list (two per point). The
// result [a, b, tx; -b, a, ty] is written row by row to `transform` (six
// floats); it maps (x, y) to (a x + b y + tx, -b x + a y + ty).
void ComputeSimilarityTransform(const float* source, int count, const float* target,
                                float* transform);

// Aligns the face given by the first five landmarks to the five-point
// `referencePoints` (ten floats x1, y1 ... x5, y5) and cuts an `outputSize`
// picture of the same type as `picture`: each output pixel samples the picture
// at the transformed position, bilinear, black outside. `aligned` is left
// empty when the picture or the output size is empty or fewer than five
// landmarks are given.
void CropAndAlignFace(const cv::Mat& picture, cv::Mat& aligned,
                      const std::vector<cv::Point2f>& landmarks, const float* referencePoints,
                      const cv::Size& outputSize);

// The same, also returning the 2 x 3 single-precision transform (empty when no
// alignment was possible).
void CropAndAlignFace(const cv::Mat& picture, cv::Mat& aligned, cv::Mat& transform,
                      const std::vector<cv::Point2f>& landmarks, const float* referencePoints,
                      const cv::Size& outputSize);

}  // namespace kovis
}  // namespace qoral

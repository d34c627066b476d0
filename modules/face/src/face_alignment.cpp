/*
 * Fits a rotation, uniform scale and shift between two point sets by least squares, then uses that
 * fit to cut an upright face out of a picture. The cropping function checks its input, flattens
 * the first five landmarks, fits the map from reference points to landmarks and warps with it. The
 * overload without a matrix argument just discards the matrix.
 */
#include "face_alignment.h"

#include <algorithm>

#include <Eigen/Dense>
#include <opencv2/imgproc.hpp>

namespace qoral {
namespace kovis {

namespace {

constexpr int kFaceAlignmentPoints = 5;

}  // namespace

void ComputeSimilarityTransform(const float* source, int count, const float* target,
                                float* transform) {
  // The count is in floats, not points. An odd last value is dropped, so 11 gives 10 rows, and a
  // negative count gives none.
  const int rows = count < 0 ? 0 : count - count % 2;
  Eigen::MatrixXf equations(rows, 4);
  Eigen::VectorXf targets(rows);
  for (int i = 0; i < rows; i += 2) {
    const float x = source[i];
    const float y = source[i + 1];
    // With p = (a, b, tx, ty) each point yields x' = a*x + b*y + tx and y' = a*y - b*x + ty.
    // Sharing a and b between both rows is what rules out shear and uneven scaling.
    equations.row(i) << x, y, 1.0f, 0.0f;
    equations.row(i + 1) << y, -x, 0.0f, 1.0f;
    targets(i) = target[i];
    targets(i + 1) = target[i + 1];
  }
  // Normal equations rather than an orthogonal solve: the robust Cholesky
  // factorisation also copes with a degenerate point set without producing NaN.
  const Eigen::Matrix4f normal = equations.transpose() * equations;
  const Eigen::Vector4f rhs = equations.transpose() * targets;
  const Eigen::Vector4f p = normal.ldlt().solve(rhs);
  // Row-major 2x3 layout, so transform must have room for six floats.
  const float values[6] = {p(0), p(1), p(2), -p(1), p(0), p(3)};
  std::copy(values, values + 6, transform);
}

void CropAndAlignFace(const cv::Mat& picture, cv::Mat& aligned,
                      const std::vector<cv::Point2f>& landmarks, const float* referencePoints,
                      const cv::Size& outputSize) {
  cv::Mat transform;
  CropAndAlignFace(picture, aligned, transform, landmarks, referencePoints, outputSize);
}

void CropAndAlignFace(const cv::Mat& picture, cv::Mat& aligned, cv::Mat& transform,
                      const std::vector<cv::Point2f>& landmarks, const float* referencePoints,
                      const cv::Size& outputSize) {
  // Cleared first so that an early return leaves both outputs empty, which is the sign of rejected
  // input. The picture must therefore be a different Mat object from either output.
  aligned.release();
  transform.release();
  if (picture.empty() || outputSize.empty() || landmarks.size() < kFaceAlignmentPoints ||
      referencePoints == nullptr) {
    return;
  }
  float detected[2 * kFaceAlignmentPoints];
  for (int i = 0; i < kFaceAlignmentPoints; ++i) {
    detected[2 * i] = landmarks[i].x;
    detected[2 * i + 1] = landmarks[i].y;
  }
  cv::Mat matrix(2, 3, CV_32F);
  ComputeSimilarityTransform(referencePoints, 2 * kFaceAlignmentPoints, detected,
                             matrix.ptr<float>());
  // The transform maps template (output) coordinates to picture coordinates,
  // so it is applied as the inverse map of the warp.
  cv::warpAffine(picture, aligned, matrix, outputSize, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, cv::Scalar::all(0));
  transform = matrix.clone();
}

}  // namespace kovis
}  // namespace qoral

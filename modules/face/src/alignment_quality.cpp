/*
 * Judges whether five face landmarks, and the aligned crop made from them, are good enough for a
 * recognition level. The geometric stage fits a similarity transform from the reference points to
 * the landmarks, maps the landmarks back and measures how far they miss. The picture stage
 * measures brightness and sharpness of the crop. Both write to one metrics record, which the
 * geometric stage clears, so it has to run first; CropAndAlignFaceWithQuality keeps that order and
 * needs both stages to pass.
 */
#include "alignment_quality.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "face_alignment.h"
#include "log_utils.h"

namespace qoral {
namespace kovis {
namespace {

constexpr int kAlignmentPoints = 5;
constexpr float kSingularDet = 1e-6f;
// Below this the template would shrink to less than a third of its size on
// the face: too small a face to trust its landmarks.
constexpr float kMinDet = 0.1f;
// A similarity transform scales both axes alike; more than this relative
// difference means the fit is not a similarity.
constexpr float kMaxRelativeScaleDiff = 0.3f;

// Grey levels of a picture: three-channel pictures by the weights of their
// format, any other picture by its first channel. False for a three-channel
// picture in another format.
bool ToGrey(const cv::Mat& picture, ColorFormat format, cv::Mat& grey) {
  if (picture.channels() == 3) {
    if (format == ColorFormat::kRgb) {
      cv::cvtColor(picture, grey, cv::COLOR_RGB2GRAY);
    } else if (format == ColorFormat::kBgr) {
      cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    } else {
      return false;
    }
  } else if (picture.channels() == 1) {
    // Copies only the header: grey shares the caller's pixels here, so it must not be written to.
    grey = picture;
  } else {
    cv::extractChannel(picture, grey, 0);
  }
  return true;
}

}  // namespace

// The limits are tested in turn and the first one broken ends the check, so metrics of later steps
// keep their defaults.
bool AssessAlignmentQuality(const std::vector<cv::Point2f>& landmarks, const float* referencePoints,
                            RecognitionLevel level, AlignmentQualityMetrics& metrics) {
  metrics = AlignmentQualityMetrics{};
  // Every comparison with NaN is false, so a non-finite point would pass
  // every limit below.
  const bool finite = std::all_of(
      landmarks.begin(), landmarks.begin() + std::min<size_t>(landmarks.size(), kAlignmentPoints),
      [](const cv::Point2f& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
  // The finiteness check above stops at the end of a short vector, so too few points are refused
  // here without being read out of bounds.
  if (landmarks.size() < kAlignmentPoints || referencePoints == nullptr || !finite) {
    QORAL_LOG_CV(warn, "AlignmentQuality: Invalid input");
    return false;
  }
  const EnhancedQualityParams limits = EnhancedQualityParams::GetThresholds(level);

  float detected[2 * kAlignmentPoints];
  for (int i = 0; i < kAlignmentPoints; ++i) {
    detected[2 * i] = landmarks[i].x;
    detected[2 * i + 1] = landmarks[i].y;
  }
  float transform[6];
  ComputeSimilarityTransform(referencePoints, 2 * kAlignmentPoints, detected, transform);
  const float a = transform[0];
  const float b = transform[1];
  const float tx = transform[2];
  const float ty = transform[5];

  // Equals a*a + b*b, the square of the fitted scale: a face at 0.5 of the template size gives
  // 0.25 and goes on, one at 0.3 gives 0.09 and is refused.
  metrics.det = a * a - b * (-b);
  if (std::fabs(metrics.det) < kSingularDet) {
    QORAL_LOG_CV(warn, "AlignmentQuality: Singular transformation matrix");
    return false;
  }
  if (std::fabs(metrics.det) < kMinDet) return false;

  // Each landmark taken back into template space by the inverse transform.
  float errors[kAlignmentPoints];
  float squared_sum = 0.0f;
  for (int i = 0; i < kAlignmentPoints; ++i) {
    const float dx = detected[2 * i] - tx;
    const float dy = detected[2 * i + 1] - ty;
    // Undoes x = a*u + b*v + tx and y = -b*u + a*v + ty. The errors come out in template units, so
    // the same limits serve small and large faces.
    const float u = (a * dx - b * dy) / metrics.det;
    const float v = (b * dx + a * dy) / metrics.det;
    const float du = u - referencePoints[2 * i];
    const float dv = v - referencePoints[2 * i + 1];
    squared_sum += du * du + dv * dv;
    errors[i] = std::sqrt(du * du + dv * dv);
  }

  // Root mean square of the point errors: 1, 1, 1, 1 and 6 give sqrt(40 / 5), about 2.83.
  metrics.alignment_error = std::sqrt(squared_sum / kAlignmentPoints);
  if (metrics.alignment_error > limits.max_alignment_error) return false;

  metrics.max_landmark_error = *std::max_element(errors, errors + kAlignmentPoints);
  if (metrics.max_landmark_error > limits.max_landmark_error) return false;

  float mean = 0.0f;
  for (float error : errors) mean += error;
  mean /= kAlignmentPoints;
  float variance = 0.0f;
  for (float error : errors) variance += (error - mean) * (error - mean);
  // Standard deviation of the errors: for 1, 1, 1, 1 and 6 the mean is 2, the variance 20 / 5 = 4
  // and the spread 2.
  metrics.error_spread = std::sqrt(variance / kAlignmentPoints);
  if (metrics.error_spread > limits.max_error_spread) return false;

  metrics.scale_x = std::sqrt(a * a + (-b) * (-b));
  metrics.scale_y = std::sqrt(b * b + a * a);
  metrics.scale_diff = std::fabs(metrics.scale_x - metrics.scale_y);
  if (metrics.scale_diff / ((metrics.scale_x + metrics.scale_y) / 2.0f) > kMaxRelativeScaleDiff) {
    return false;
  }
  metrics.passed = true;
  return true;
}

// Adds to metrics without clearing them. A crop that is too dark returns before its sharpness is
// measured, leaving laplacian_var as it was.
bool AssessExtendedAlignmentQuality(const cv::Mat& alignedFace,
                                    const std::vector<cv::Point2f>& /*landmarks*/,
                                    const float* /*referencePoints*/, const cv::Mat& /*transform*/,
                                    RecognitionLevel level, AlignmentQualityMetrics& metrics,
                                    ColorFormat format) {
  if (alignedFace.empty()) {
    QORAL_LOG_CV(warn, "ExtendedAlignmentQuality: Empty aligned image");
    return false;
  }
  cv::Mat grey;
  if (!ToGrey(alignedFace, format, grey)) {
    QORAL_LOG_CV(warn, "Unsupported color format");
    return false;
  }
  const EnhancedQualityParams limits = EnhancedQualityParams::GetThresholds(level);
  metrics.brightness = static_cast<float>(cv::mean(grey)[0]);
  if (metrics.brightness < limits.min_brightness) return false;
  metrics.laplacian_var = ComputeLaplacianVariance(grey, format);
  return metrics.laplacian_var >= limits.min_laplacian_var;
}

// Variance of the second derivative: blur flattens edges and lowers it. The -1 for an empty or
// unsupported picture cannot be mistaken for a variance.
float ComputeLaplacianVariance(const cv::Mat& picture, ColorFormat format) {
  cv::Mat grey;
  if (picture.empty() || !ToGrey(picture, format, grey)) return -1.0f;
  cv::Mat laplacian;
  // The floating-point result keeps negative responses, which an 8-bit one would clip to zero.
  cv::Laplacian(grey, laplacian, CV_64F, 1);
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(laplacian, mean, deviation);
  return static_cast<float>(deviation[0] * deviation[0]);
}

bool CropAndAlignFaceWithQuality(const cv::Mat& picture, cv::Mat& alignedFace, cv::Mat& transform,
                                 const std::vector<cv::Point2f>& landmarks,
                                 const float* referencePoints, const cv::Size& outputSize,
                                 RecognitionLevel level, AlignmentQualityMetrics& metrics,
                                 ColorFormat format) {
  // A failed geometry does not stop the work: the caller still gets the crop and its picture
  // metrics. metrics.passed speaks for the geometry alone, the return value for both stages.
  const bool geometry_ok = AssessAlignmentQuality(landmarks, referencePoints, level, metrics);
  CropAndAlignFace(picture, alignedFace, transform, landmarks, referencePoints, outputSize);
  if (alignedFace.empty()) return false;
  const bool picture_ok = AssessExtendedAlignmentQuality(alignedFace, landmarks, referencePoints,
                                                         transform, level, metrics, format);
  return geometry_ok && picture_ok;
}

}  // namespace kovis
}  // namespace qoral

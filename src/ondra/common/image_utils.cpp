/*
 * Fits a similarity transform (rotation, one scale, shift) between two point sets and inverts
 * affine matrices. The fit checks the count, then either passes the raw arrays to the
 * least-squares helper or wraps them as n x 2 matrices for the Umeyama solution, which is built
 * from column means, a 2 x 2 covariance and its singular value decomposition. Results leave as six
 * floats, the rows of a 2 x 3 matrix. The functions share no state.
 */
#include "ondra/common/image_utils.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hv_utility/logging/log_message.h"
#include "hv_utility/math/similarity_transform.h"
#include "ondra/common/math_utils.h"

namespace HVF {

namespace {

constexpr float kSingularValueEpsilon = 0.0001f;

// Points of an interleaved (x, y) array as an n x 2 matrix (copied).
cv::Mat PointMatrix(const float* values, int points) {
  // The matrix header needs a non-const pointer; the clone gives the result its own storage, so
  // later writes cannot reach the caller's array.
  return cv::Mat(points, 2, CV_32F, const_cast<float*>(values)).clone();
}

cv::Mat columnMean(const cv::Mat& m) {
  cv::Mat mean;
  cv::reduce(m, mean, 0, cv::REDUCE_AVG, CV_32F);
  return mean;
}

// Every row of `m` minus `row`; left unfilled when the widths differ.
cv::Mat subtractRow(const cv::Mat& m, const cv::Mat& row) {
  cv::Mat out(m.size(), m.type());
  if (m.cols != row.cols) return out;
  // The row header already has the right size and type, so assigning the expression fills that row
  // of `out` in place.
  for (int i = 0; i < m.rows; ++i) out.row(i) = m.row(i) - row;
  return out;
}

// Population variance of every column (dividing by n).
cv::Mat columnVariance(const cv::Mat& m) {
  cv::Mat centred = subtractRow(m, columnMean(m));
  return columnMean(centred.mul(centred));
}

// Counts singular values above an absolute threshold: (2, 0) gives rank 1, as for points on one
// line.
int singularRank(const cv::Mat& singular_values) {
  int rank = 0;
  for (int i = 0; i < singular_values.rows; ++i) {
    if (singular_values.at<float>(i) > kSingularValueEpsilon) ++rank;
  }
  return rank;
}

// Umeyama's least-squares similarity mapping `src` onto `dst` (n x 2 each), as a 3 x 3 matrix.
cv::Mat umeyamaSimilarity(const cv::Mat& src, const cv::Mat& dst) {
  const int n = src.rows;
  const cv::Mat src_mean = columnMean(src);
  const cv::Mat dst_mean = columnMean(dst);
  const cv::Mat src_centred = subtractRow(src, src_mean);
  const cv::Mat dst_centred = subtractRow(dst, dst_mean);

  const cv::Mat a = dst_centred.t() * src_centred / static_cast<float>(n);
  cv::Mat e = cv::Mat::ones(2, 1, CV_32F);
  // A negative determinant means the best orthogonal fit would mirror the points. Negating the
  // weight of the smaller singular value keeps the result a proper rotation.
  if (cv::determinant(a) < 0) e.at<float>(1) = -1.0f;

  cv::Mat t = cv::Mat::eye(3, 3, CV_32F);
  cv::Mat sigma, u, vt;
  cv::SVD::compute(a, sigma, u, vt);
  // A view into `t`, not a copy: the copies into it and the final scaling all write the upper left
  // of the returned matrix. With rank 0 it stays the identity.
  cv::Mat rotation = t(cv::Rect(0, 0, 2, 2));
  const int rank = singularRank(sigma);
  // With rank 1 the determinant of `a` is about zero and its sign tells nothing, so the signs of
  // `u` and `vt` decide whether a flip is needed.
  if (rank == 1) {
    if (cv::determinant(u) * cv::determinant(vt) > 0) {
      cv::Mat(u * vt).copyTo(rotation);
    } else {
      e.at<float>(1) = -1.0f;
      cv::Mat(u * cv::Mat::diag(e) * vt).copyTo(rotation);
    }
  } else if (rank == 2) {
    cv::Mat(u * cv::Mat::diag(e) * vt).copyTo(rotation);
  }

  const float variance = static_cast<float>(cv::sum(columnVariance(src_centred))[0]);
  double weighted_sigma = 0.0;
  for (int k = 0; k < 2; ++k) {
    weighted_sigma += static_cast<double>(e.at<float>(k)) * sigma.at<float>(k);
  }
  // Example: source (0,0), (2,0) and target (0,0), (4,0) give singular values (2, 0) and a total
  // source variance of 1, so the scale is 2.
  const float scale = static_cast<float>(1.0 / variance * weighted_sigma);

  // Must come before `rotation` is scaled, as it applies the scale itself; afterwards the scale
  // would count twice.
  cv::Mat translation = dst_mean.t() - scale * (rotation * src_mean.t());
  translation.copyTo(t(cv::Rect(2, 0, 1, 2)));
  rotation *= scale;
  return t;
}

}  // namespace

bool ImageUtils::computeSimilarityTransform(const float* first, uint32_t count, const float* second,
                                            WarpParameters* warp, bool use_old_warp_method) {
  HV_LOG(INFO) << "use_old_warp_method = " << (use_old_warp_method ? 1 : 0);
  if (count < 4 || count % 2 != 0) {
    HV_LOG(ERROR) << "invalid point count = " << count;
    return false;
  }
  const int points = static_cast<int>(count / 2);
  if (use_old_warp_method) {
    hv_utility::FitSimilarityLeastSquares(first, static_cast<uint32_t>(points), second,
                                          warp->values);
    return true;
  }
  const cv::Mat t = umeyamaSimilarity(PointMatrix(second, points), PointMatrix(first, points));
  // The first six floats are the top two rows of the 3 x 3 matrix; the last row, (0, 0, 1), is
  // implied.
  CopyFloatArray(warp->values, t.ptr<float>(0), 6);
  return true;
}

WarpParameters ImageUtils::InvertWarpParameters(const WarpParameters& warp) {
  cv::Mat matrix(2, 3, CV_32F, const_cast<float*>(warp.values));
  cv::Mat inverse;
  cv::invertAffineTransform(matrix, inverse);
  WarpParameters result{};
  CopyFloatArray(result.values, inverse.ptr<float>(0), 6);
  return result;
}

}  // namespace HVF

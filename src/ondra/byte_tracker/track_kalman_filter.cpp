/*
 * Predicts and corrects a box state of four values and their velocities, with noise that mostly
 * scales with the box height. Initiate makes the state, Predict advances it by one frame and
 * Correct pulls it toward a measurement. Correct and GatingDistance both go through Project first,
 * which brings the state into measurement space. Vectors are rows here, so the usual column
 * formulas appear transposed.
 */
#include "ondra/byte_tracker/track_kalman_filter.h"

#include <iostream>

#include <Eigen/Cholesky>

namespace HVF {

namespace {

// The height of a measurement or of a mean: its fourth value.
constexpr int kKalmanHeightIndex = 3;

// Puts the squared deviations on the diagonal and zeros elsewhere, which treats the noise of the
// values as independent: a deviation of 4 becomes a variance of 16.
template <int N>
Eigen::Matrix<float, N, N, Eigen::RowMajor> KalmanNoiseFromDeviations(
    const Eigen::Matrix<float, 1, N, Eigen::RowMajor>& deviations) {
  return deviations.array().square().matrix().asDiagonal();
}

}  // namespace

TrackKalmanFilter::TrackKalmanFilter()
    : motion_(decltype(motion_)::Identity()),
      observation_(decltype(observation_)::Identity()),
      position_weight_(1.0f / 20),
      velocity_weight_(1.0f / 160) {
  for (int i = 0; i < 4; ++i) motion_(i, i + 4) = 1.0f;
}

// One box says nothing about motion, so the velocities start at 0; their wide deviation of h / 16
// lets later corrections move them quickly.
std::pair<TrackMean, TrackCovariance> TrackKalmanFilter::Initiate(
    const TrackMeasurement& measurement) const {
  TrackMean mean;
  mean << measurement, TrackMeasurement::Zero();
  const float h = measurement(kKalmanHeightIndex);
  const float p = 2 * position_weight_ * h;
  const float v = 10 * velocity_weight_ * h;
  TrackMean deviations;
  deviations << p, p, 1e-2f, p, v, v, 1e-5f, v;
  return {mean, KalmanNoiseFromDeviations<8>(deviations)};
}

void TrackKalmanFilter::Predict(TrackMean* mean, TrackCovariance* covariance) const {
  // Read before the mean is overwritten, so the noise follows the height that came in.
  const float h = (*mean)(kKalmanHeightIndex);
  const float p = position_weight_ * h;
  const float v = velocity_weight_ * h;
  TrackMean deviations;
  deviations << p, p, 1e-2f, p, v, v, 1e-5f, v;
  *mean = (motion_ * mean->transpose()).transpose();
  *covariance =
      motion_ * (*covariance) * motion_.transpose() + KalmanNoiseFromDeviations<8>(deviations);
}

std::pair<ProjectedMean, ProjectedCovariance> TrackKalmanFilter::Project(
    const TrackMean& mean, const TrackCovariance& covariance) const {
  // The noise uses the state's height, not a measured one, so a single projection serves all
  // measurements in GatingDistance.
  const float p = position_weight_ * mean(kKalmanHeightIndex);
  ProjectedMean deviations;
  deviations << p, p, 1e-1f, p;
  const ProjectedMean projected_mean = (observation_ * mean.transpose()).transpose();
  const ProjectedCovariance projected_covariance =
      observation_ * covariance * observation_.transpose() +
      KalmanNoiseFromDeviations<4>(deviations);
  return {projected_mean, projected_covariance};
}

std::pair<TrackMean, TrackCovariance> TrackKalmanFilter::Correct(
    const TrackMean& mean, const TrackCovariance& covariance,
    const TrackMeasurement& measurement) const {
  const auto [projected_mean, projected_covariance] = Project(mean, covariance);
  const Eigen::Matrix<float, 4, 8, Eigen::RowMajor> b =
      (covariance * observation_.transpose()).transpose();
  const Eigen::LLT<ProjectedCovariance> factor(projected_covariance);
  // A NaN slips through the factorisation's own check, so the values are checked as well.
  if (factor.info() != Eigen::Success || !projected_covariance.allFinite()) {
    return {mean, covariance};
  }
  // Solving S * X = H * P and transposing X gives the gain P * H^T * S^-1 without forming an
  // inverse; this relies on S being symmetric.
  const Eigen::Matrix<float, 8, 4, Eigen::RowMajor> gain = factor.solve(b).transpose();
  const ProjectedMean innovation = measurement - projected_mean;
  const TrackMean new_mean = mean + innovation * gain.transpose();
  // For a single value with P = 26.25 and S = 30.25 the gain is about 0.868, and the variance
  // falls to roughly 3.5.
  const TrackCovariance new_covariance =
      covariance - gain * projected_covariance * gain.transpose();
  return {new_mean, new_covariance};
}

std::vector<float> TrackKalmanFilter::GatingDistance(
    const TrackMean& mean, const TrackCovariance& covariance,
    const std::vector<TrackMeasurement>& measurements, bool only_position) const {
  const auto [projected_mean, projected_covariance] = Project(mean, covariance);
  if (only_position) {
    std::cout << "not implement!" << std::flush;
    return {};
  }
  const ProjectedCovariance lower = projected_covariance.llt().matrixL();
  std::vector<float> distances;
  distances.reserve(measurements.size());
  for (const TrackMeasurement& measurement : measurements) {
    const ProjectedMean residual = measurement - projected_mean;
    // With a diagonal covariance each term is residual^2 / variance, so an offset of 4 at variance
    // 20 adds 0.8. Once there are off-diagonal terms, the side of the solve changes the result.
    const ProjectedMean x = lower.triangularView<Eigen::Lower>().solve<Eigen::OnTheRight>(residual);
    distances.push_back(x.squaredNorm());
  }
  return distances;
}

}  // namespace HVF

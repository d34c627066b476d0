// The constant-velocity Kalman filter of the ByteTrack tracker. It models one box in measurement
// form (centre x, centre y, aspect = width / height, height) plus the velocities of these four
// values, one step per tracker frame. The filter holds only constants; a track's state is passed
// in and handed back by value. All arithmetic is in 32-bit floats.
#pragma once

#include <utility>
#include <vector>

#include <Eigen/Core>

namespace HVF {

// Centre x, centre y, aspect, height.
using TrackMeasurement = Eigen::Matrix<float, 1, 4, Eigen::RowMajor>;
// The measurement followed by its four velocities.
using TrackMean = Eigen::Matrix<float, 1, 8, Eigen::RowMajor>;
using TrackCovariance = Eigen::Matrix<float, 8, 8, Eigen::RowMajor>;
using ProjectedMean = Eigen::Matrix<float, 1, 4, Eigen::RowMajor>;
using ProjectedCovariance = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;

class TrackKalmanFilter {
 public:
  TrackKalmanFilter();

  std::pair<TrackMean, TrackCovariance> Initiate(const TrackMeasurement& measurement) const;
  void Predict(TrackMean* mean, TrackCovariance* covariance) const;
  std::pair<ProjectedMean, ProjectedCovariance> Project(const TrackMean& mean,
                                                        const TrackCovariance& covariance) const;
  // When the projected covariance is not positive definite the gain cannot be formed, and the
  // state comes back unchanged rather than filled with meaningless values.
  std::pair<TrackMean, TrackCovariance> Correct(const TrackMean& mean,
                                                const TrackCovariance& covariance,
                                                const TrackMeasurement& measurement) const;
  // One value per measurement: the sum of squares of x where x * L = z - projected mean and
  // L * L^T is the projected covariance. Only the full four-value form exists: with
  // `only_position` set it writes "not implement!" to standard output and returns no values.
  std::vector<float> GatingDistance(const TrackMean& mean, const TrackCovariance& covariance,
                                    const std::vector<TrackMeasurement>& measurements,
                                    bool only_position) const;

 private:
  Eigen::Matrix<float, 8, 8, Eigen::RowMajor> motion_;       // F
  Eigen::Matrix<float, 4, 8, Eigen::RowMajor> observation_;  // H
  float position_weight_;
  float velocity_weight_;
};

}  // namespace HVF

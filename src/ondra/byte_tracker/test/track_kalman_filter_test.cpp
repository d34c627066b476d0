/*
 * Checks the filter's steps against variances worked out by hand, mostly for one box of height 40.
 * A typical test takes the mean and covariance from Initiate and hands them on to Predict,
 * Project, Correct or GatingDistance, since the filter itself keeps no track state. The expected
 * numbers build on each other: a new position variance of 16 becomes 26.25 after one prediction,
 * and that is the P of the correction test.
 */
#include "ondra/byte_tracker/track_kalman_filter.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using HVF::TrackCovariance;
using HVF::TrackKalmanFilter;
using HVF::TrackMean;
using HVF::TrackMeasurement;

TrackMeasurement KalmanMeasurement(float cx, float cy, float aspect, float height) {
  TrackMeasurement z;
  z << cx, cy, aspect, height;
  return z;
}

// With a skip_offset of 0 each off-diagonal entry must be zero; with 4 the entries p(i, i + 4) and
// p(i + 4, i) are left out, where a value meets its own velocity.
void ExpectOffDiagonalZeroExcept(const TrackCovariance& p, int skip_offset) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      if (r == c || (skip_offset > 0 && std::abs(r - c) == skip_offset)) continue;
      EXPECT_EQ(p(r, c), 0.0f) << r << "," << c;
    }
  }
}

class TrackKalmanFilterTest : public testing::Test {
 protected:
  TrackKalmanFilter filter_;
  const TrackMeasurement z_ = KalmanMeasurement(100, 50, 0.5f, 40);
};

TEST_F(TrackKalmanFilterTest, InitiateSetsPositionAndZeroVelocityWithHeightScaledVariances) {
  const auto [mean, covariance] = filter_.Initiate(z_);
  TrackMean expected_mean;
  expected_mean << 100, 50, 0.5f, 40, 0, 0, 0, 0;
  EXPECT_EQ(mean, expected_mean);
  // With h = 40 the position deviation is 2 * 40 / 20 = 4 and the velocity deviation 10 * 40 / 160
  // = 2.5, squared to 16 and 6.25. The aspect entries come from the fixed deviations 1e-2 and
  // 1e-5, whatever the height.
  const float diagonal[8] = {16, 16, 1e-4f, 16, 6.25f, 6.25f, 1e-10f, 6.25f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(covariance(i, i), diagonal[i]) << i;
  ExpectOffDiagonalZeroExcept(covariance, 0);
}

TEST_F(TrackKalmanFilterTest, PredictAddsNoiseAndCouplesEachValueWithItsVelocity) {
  auto [mean, covariance] = filter_.Initiate(z_);
  const TrackMean before = mean;
  filter_.Predict(&mean, &covariance);
  EXPECT_EQ(mean, before);
  // For a position, 16 from the start, 6.25 carried over from the velocity and (40 / 20)^2 = 4 of
  // new noise make 26.25. A velocity gains (40 / 160)^2 = 0.0625.
  const float diagonal[8] = {26.25f,  26.25f,  2.000001e-4f, 26.25f,
                             6.3125f, 6.3125f, 2e-10f,       6.3125f};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(covariance(i, i), diagonal[i], 1e-6 * diagonal[i]) << i;
  for (int i = 0; i < 4; ++i) {
    // The coupling equals the velocity variance before this step's noise, so that noise is taken
    // off again: 6.3125 - 0.0625 = 6.25.
    EXPECT_FLOAT_EQ(covariance(i, i + 4), covariance(i + 4, i + 4) - (i == 2 ? 1e-10f : 0.0625f))
        << i;
    EXPECT_EQ(covariance(i, i + 4), covariance(i + 4, i)) << i;
  }
  EXPECT_FLOAT_EQ(covariance(0, 4), 6.25f);
  ExpectOffDiagonalZeroExcept(covariance, 4);

  // Each velocity moves its value by one frame's worth; the noise follows the incoming height.
  TrackMean moving;
  moving << 100, 50, 0.5f, 40, 1, 2, 0.25f, -1;
  TrackCovariance zero = TrackCovariance::Zero();
  // A zero covariance leaves only the added noise, which reveals the height used: the incoming 40
  // gives 4, whereas the predicted 39 would give about 3.80.
  filter_.Predict(&moving, &zero);
  TrackMean expected;
  expected << 101, 52, 0.75f, 39, 1, 2, 0.25f, -1;
  EXPECT_EQ(moving, expected);
  EXPECT_FLOAT_EQ(zero(0, 0), 4.0f);  // (0.05 * 40)^2
}

TEST_F(TrackKalmanFilterTest, ProjectKeepsTheMeasurementPartAndAddsMeasurementNoise) {
  const auto [mean, covariance] = filter_.Initiate(z_);
  const auto [projected_mean, projected_covariance] = filter_.Project(mean, covariance);
  EXPECT_EQ(projected_mean, z_);
  const float diagonal[4] = {20, 20, 0.0101f, 20};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_FLOAT_EQ(projected_covariance(r, c), r == c ? diagonal[r] : 0.0f) << r << c;
    }
  }
}

TEST_F(TrackKalmanFilterTest, CorrectAtTheProjectedMeanShrinksOnlyTheVariances) {
  auto [mean, covariance] = filter_.Initiate(z_);
  filter_.Predict(&mean, &covariance);
  const auto [new_mean, new_covariance] = filter_.Correct(mean, covariance, z_);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(new_mean(i), mean(i), 1e-4f) << i;
  for (int i = 0; i < 8; ++i) {
    // The measured values become more certain; the velocities at least not less.
    if (i < 4) {
      EXPECT_LT(new_covariance(i, i), covariance(i, i)) << i;
    }
    EXPECT_LE(new_covariance(i, i), covariance(i, i)) << i;
    EXPECT_GT(new_covariance(i, i), 0.0f) << i;
  }
  // Gain of the centre x: P / (P + R) with P = 26.25 and R = 4.
  EXPECT_NEAR(new_covariance(0, 0), 26.25f * 4 / 30.25f, 1e-4f);

  // A measurement off the prediction pulls the mean toward it by the same gain.
  const auto [pulled, unused] =
      filter_.Correct(mean, covariance, KalmanMeasurement(110, 50, 0.5f, 40));
  // The gain 26.25 / 30.25 turns the offset of 10 into a mean of about 108.68. The x velocity
  // rises from 0 to about 2.07 through the coupling of 6.25 that Predict put into the covariance;
  // without that step it would stay 0.
  EXPECT_NEAR(pulled(0), 100 + 10 * 26.25f / 30.25f, 1e-3f);
  EXPECT_GT(pulled(4), 0.0f);
}

TEST_F(TrackKalmanFilterTest, CorrectLeavesADegenerateStateUnchanged) {
  // Height 0 and no uncertainty: the projected covariance is singular.
  TrackMean mean;
  // The noise terms that scale with height vanish, so the projected covariance is diag(0, 0, 0.01,
  // 0) and the factorisation fails at its first pivot.
  mean << 10, 10, 1, 0, 0, 0, 0, 0;
  const TrackCovariance covariance = TrackCovariance::Zero();
  const auto [new_mean, new_covariance] =
      filter_.Correct(mean, covariance, KalmanMeasurement(12, 12, 1, 5));
  EXPECT_EQ(new_mean, mean);
  EXPECT_EQ(new_covariance, covariance);

  TrackCovariance not_a_number = filter_.Initiate(z_).second;
  not_a_number(0, 0) = std::numeric_limits<float>::quiet_NaN();
  const auto [nan_mean, nan_covariance] =
      filter_.Correct(filter_.Initiate(z_).first, not_a_number, KalmanMeasurement(12, 12, 1, 5));
  EXPECT_EQ(nan_mean, filter_.Initiate(z_).first);
  // NaN is unequal to itself, so comparing the whole covariances would fail even for a state that
  // came back untouched.
  EXPECT_TRUE(std::isnan(nan_covariance(0, 0)));
}

TEST_F(TrackKalmanFilterTest, GatingDistanceSolvesWithTheFactorOnTheRight) {
  auto [mean, covariance] = filter_.Initiate(z_);
  // Projected covariance diag(20, 20, 0.0101, 20).
  std::vector<float> d = filter_.GatingDistance(
      mean, covariance,
      {z_, KalmanMeasurement(104, 50, 0.5f, 40), KalmanMeasurement(100, 52, 0.6f, 38)}, false);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_FLOAT_EQ(d[0], 0.0f);
  EXPECT_FLOAT_EQ(d[1], 16.0f / 20);
  EXPECT_NEAR(d[2], 4.0f / 20 + 0.01f / 0.0101f + 4.0f / 20, 1e-4f);

  // Coupled x and y: S = [[20, 6], [6, 20]] in the top corner, L = [[a, 0], [b, c]] with
  // a = sqrt(20), b = 6 / a, c = sqrt(20 - b^2). For r = (0, 4): x1 = 4 / c, x0 = -x1 * b / a.
  covariance(0, 1) = covariance(1, 0) = 6;
  d = filter_.GatingDistance(
      mean, covariance,
      {KalmanMeasurement(104, 50, 0.5f, 40), KalmanMeasurement(100, 54, 0.5f, 40)}, false);
  ASSERT_EQ(d.size(), 2u);
  // The side of the solve shows only once the covariance has off-diagonal terms. Here x * L = r
  // gives 0.8 and about 0.958, while L * x = r would give 16 * 20 / 364, about 0.879, for both
  // measurements.
  EXPECT_NEAR(d[0], 0.8f, 1e-5f);
  const double a = std::sqrt(20.0);
  const double b = 6 / a;
  const double c = std::sqrt(20 - b * b);
  const double x1 = 4 / c;
  const double x0 = -x1 * b / a;
  EXPECT_NEAR(d[1], x0 * x0 + x1 * x1, 1e-5);
}

TEST_F(TrackKalmanFilterTest, PositionOnlyGatingDistanceIsNotImplemented) {
  const auto [mean, covariance] = filter_.Initiate(z_);
  testing::internal::CaptureStdout();
  const std::vector<float> d = filter_.GatingDistance(mean, covariance, {z_}, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "not implement!");
  EXPECT_TRUE(d.empty());
}

}  // namespace

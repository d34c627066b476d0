/*
 * Checks the fit of a similarity transform between two sets of five points, and the face crop
 * built on it. Points travel as flat x, y float arrays. Apply moves the template by a known
 * transform, and the result serves either as the target of the fit or, through Landmarks, as the
 * face position in a picture. The fitted transform leads from crop to picture coordinates, so
 * expected pixels can be read straight from the source picture.
 */
#include "face_alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

namespace qoral {
namespace kovis {
namespace {

// The five-point template of a 112 x 112 face crop.
const float kAlignmentTemplate[10] = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                      71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};

// Applies [a, b, tx; -b, a, ty] to every point of `points`.
std::vector<float> Apply(const float* points, int count, float a, float b, float tx, float ty) {
  // `count` is the number of floats, not of points, and must be even because each step reads and
  // writes a pair.
  std::vector<float> out(count);
  for (int i = 0; i < count; i += 2) {
    out[i] = a * points[i] + b * points[i + 1] + tx;
    out[i + 1] = -b * points[i] + a * points[i + 1] + ty;
  }
  return out;
}

TEST(FaceAlignmentTest, RecoversAKnownSimilarity) {
  const float angle = 0.3f;
  // In the rotated case a = s * cos(angle) and b = s * sin(angle) with s = 1.3, about 1.242 and
  // 0.384.
  const struct {
    float a, b, tx, ty;
  } cases[] = {
      {1, 0, 5, -3},  // shift
      {2, 0, 0, 0},   // scale about the origin
      {1.3f * std::cos(angle), 1.3f * std::sin(angle), -12.5f, 40},
  };
  for (const auto& c : cases) {
    const std::vector<float> target = Apply(kAlignmentTemplate, 10, c.a, c.b, c.tx, c.ty);
    float t[6];
    ComputeSimilarityTransform(kAlignmentTemplate, 10, target.data(), t);
    // The result is the 2 x 3 matrix row by row, so a and b each appear twice, b with its sign
    // changed in the second row.
    const float expected[6] = {c.a, c.b, c.tx, -c.b, c.a, c.ty};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(t[i], expected[i], 2e-3) << "element " << i;
  }
}

TEST(FaceAlignmentTest, NoisyPointsGiveTheLeastSquaresSolution) {
  std::vector<float> target = Apply(kAlignmentTemplate, 10, 0.9f, -0.2f, 30, 10);
  const float noise[10] = {1.5f, -2, 0.5f, 1, -1, 2.5f, 0, -1.5f, 2, -0.5f};
  // Ten equations now face four unknowns and no longer agree exactly, so only a best fit can be
  // compared.
  for (int i = 0; i < 10; ++i) target[i] += noise[i];

  // Reference: the same system solved in double precision by SVD.
  cv::Mat a(10, 4, CV_64F);
  cv::Mat rhs(10, 1, CV_64F);
  // The unknowns are (a, b, tx, ty). Each point gives two rows, x * a + y * b + tx = x' and y * a
  // - x * b + ty = y', the same equations that Apply evaluates.
  for (int i = 0; i < 10; i += 2) {
    const double x = kAlignmentTemplate[i], y = kAlignmentTemplate[i + 1];
    // row() returns a header onto the data of `a`; the 1 x 4 double source matches it in size and
    // type, so copyTo writes into `a` itself.
    cv::Mat(cv::Matx14d(x, y, 1, 0)).copyTo(a.row(i));
    cv::Mat(cv::Matx14d(y, -x, 0, 1)).copyTo(a.row(i + 1));
    rhs.at<double>(i) = target[i];
    rhs.at<double>(i + 1) = target[i + 1];
  }
  cv::Mat p;
  // SVD accepts a system with more rows than columns and gives its least-squares solution.
  ASSERT_TRUE(cv::solve(a, rhs, p, cv::DECOMP_SVD));

  float t[6];
  ComputeSimilarityTransform(kAlignmentTemplate, 10, target.data(), t);
  const double expected[6] = {p.at<double>(0),  p.at<double>(1), p.at<double>(2),
                              -p.at<double>(1), p.at<double>(0), p.at<double>(3)};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(t[i], expected[i], 2e-3) << "element " << i;
}

TEST(FaceAlignmentTest, DegeneratePointsGiveFiniteValues) {
  // Coinciding points have no spread, so scale and rotation are undetermined and a division by the
  // spread would give NaN or infinity. Only finiteness is required, no particular transform.
  const float same[10] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  const float zeros[10] = {};
  for (const float* source : {same, zeros}) {
    float t[6];
    ComputeSimilarityTransform(source, 10, kAlignmentTemplate, t);
    for (float value : t) EXPECT_TRUE(std::isfinite(value));
  }
}

// A picture whose pixels all differ, so a wrong sample position shows.
cv::Mat Gradient(int rows, int cols, int type) {
  cv::Mat picture(rows, cols, type);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      // x and y fit a byte only below 256, which keeps the pixels of the 220 x 200 picture
      // distinct; the third channel may wrap.
      const cv::Vec3b value(x, y, (x + 2 * y) % 256);
      if (type == CV_8UC3) {
        picture.at<cv::Vec3b>(y, x) = value;
      } else {
        picture.at<float>(y, x) = static_cast<float>(x + 1000 * y);
      }
    }
  }
  return picture;
}

std::vector<cv::Point2f> Landmarks(const std::vector<float>& points) {
  std::vector<cv::Point2f> out;
  // Writing the bound as i + 1 < size keeps an empty vector from wrapping the unsigned size below
  // zero.
  for (size_t i = 0; i + 1 < points.size(); i += 2) out.emplace_back(points[i], points[i + 1]);
  return out;
}

TEST(FaceAlignmentTest, CropSamplesThePictureAtTheTransformedPositions) {
  const cv::Mat picture = Gradient(200, 220, CV_8UC3);
  const auto landmarks = Landmarks(Apply(kAlignmentTemplate, 10, 1, 0, 20, 10));
  cv::Mat aligned;
  cv::Mat transform;
  CropAndAlignFace(picture, aligned, transform, landmarks, kAlignmentTemplate, cv::Size(112, 112));
  ASSERT_EQ(aligned.size(), cv::Size(112, 112));
  ASSERT_EQ(aligned.type(), CV_8UC3);
  // A shift by whole pixels needs no blending, so the crop must equal the rectangle at (20, 10)
  // exactly.
  EXPECT_EQ(cv::norm(aligned, picture(cv::Rect(20, 10, 112, 112)), cv::NORM_INF), 0);

  ASSERT_EQ(transform.size(), cv::Size(3, 2));
  ASSERT_EQ(transform.type(), CV_32F);
  // The shift is positive because the matrix leads from crop to picture; the inverse would hold
  // -20 and -10.
  const cv::Matx23f expected(1, 0, 20, 0, 1, 10);
  EXPECT_LT(cv::norm(transform, cv::Mat(expected), cv::NORM_INF), 1e-3);
}

TEST(FaceAlignmentTest, CropScalesAndFillsOutsideWithBlack) {
  const cv::Mat picture = Gradient(100, 100, CV_32F);
  // Landmarks at twice the template: output (x, y) samples picture (2x, 2y).
  const auto landmarks = Landmarks(Apply(kAlignmentTemplate, 10, 2, 0, 0, 0));
  cv::Mat aligned;
  CropAndAlignFace(picture, aligned, landmarks, kAlignmentTemplate, cv::Size(80, 60));
  ASSERT_EQ(aligned.size(), cv::Size(80, 60));
  ASSERT_EQ(aligned.type(), CV_32F);
  // at() takes the row first: crop point (20, 10) reads picture point (40, 20), whose value is
  // 20040. Neighbours differ by 1 along a row and by 1000 along a column.
  EXPECT_NEAR(aligned.at<float>(10, 20), picture.at<float>(20, 40), 0.5f);
  EXPECT_NEAR(aligned.at<float>(30, 45), picture.at<float>(60, 90), 0.5f);
  // (2 * 70, 2 * 55) lies outside the 100 x 100 picture.
  EXPECT_EQ(aligned.at<float>(55, 70), 0.0f);
}

TEST(FaceAlignmentTest, NothingToAlignLeavesTheOutputEmpty) {
  const cv::Mat picture = Gradient(50, 50, CV_8UC3);
  const auto five = Landmarks(std::vector<float>(kAlignmentTemplate, kAlignmentTemplate + 10));
  const auto four = Landmarks(std::vector<float>(kAlignmentTemplate, kAlignmentTemplate + 8));
  const struct {
    cv::Mat picture;
    std::vector<cv::Point2f> landmarks;
    cv::Size size;
  } cases[] = {
      {cv::Mat(), five, {112, 112}},
      {picture, five, {0, 0}},
      {picture, five, {112, 0}},
      {picture, four, {112, 112}},
  };
  for (const auto& c : cases) {
    // Both outputs start filled, so they can only be empty afterwards if the call cleared them.
    cv::Mat aligned(3, 3, CV_8UC1, cv::Scalar(7));
    cv::Mat transform(2, 3, CV_32F, cv::Scalar(1));
    CropAndAlignFace(c.picture, aligned, transform, c.landmarks, kAlignmentTemplate, c.size);
    EXPECT_TRUE(aligned.empty());
    EXPECT_TRUE(transform.empty());
  }
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

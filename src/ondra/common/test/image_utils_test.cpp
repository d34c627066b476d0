/*
 * Checks the similarity fit between two point sets by building the answer first: a known scale,
 * rotation and shift is turned into a 2x3 matrix, the anchors are pushed through it, and
 * computeSimilarityTransform has to recover the matrix from the two point lists. The fit runs in
 * both of its modes, whose results are inverses of each other, so the tests also compare one
 * against the inverted other. Further tests cover matrices simple enough to write by hand,
 * mirrored input that no similarity can match, and value counts that must be refused without
 * touching the output.
 */
#include "ondra/common/image_utils.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/test/log_capture.h"

namespace {

using HVF::ImageUtils;
using HVF::WarpParameters;

// Five reference points in the layout of the attribute models' anchors.
const std::vector<float> kAnchors = {38.3f, 51.7f, 73.5f, 51.5f, 56.0f,
                                     71.7f, 41.5f, 92.4f, 70.7f, 92.2f};

// Parameters of one known transform. Scale and rotation act about the origin, and the shift is
// added afterwards, so tx and ty are not scaled.
struct Similarity {
  std::string name;
  float scale;
  float degrees;
  float tx;
  float ty;
};

// Lays the matrix out row by row as {a, b, tx, -b, a, ty}. With the "small" case (scale 0.4, 90
// degrees) a is about 0 and b is 0.4, so a point (x, y) goes to (0.4y - 7, -0.4x + 3).
WarpParameters ToWarp(const Similarity& s) {
  const float radians = s.degrees * static_cast<float>(M_PI) / 180.0f;
  const float a = s.scale * std::cos(radians);
  const float b = s.scale * std::sin(radians);
  return WarpParameters{{a, b, s.tx, -b, a, s.ty}};
}

// Treats the list as x, y pairs, so its size must be even: the loop reads and writes i + 1 without
// a check of its own.
std::vector<float> Apply(const WarpParameters& m, const std::vector<float>& points) {
  std::vector<float> out(points.size());
  for (size_t i = 0; i < points.size(); i += 2) {
    out[i] = m.values[0] * points[i] + m.values[1] * points[i + 1] + m.values[2];
    out[i + 1] = m.values[3] * points[i] + m.values[4] * points[i + 1] + m.values[5];
  }
  return out;
}

void ExpectPointsNear(const std::vector<float>& actual, const std::vector<float>& expected,
                      const std::string& label) {
  // ASSERT_EQ leaves only this helper when the sizes differ. That protects the indexing below, but
  // the calling test carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 2e-3f) << label;
}

void ExpectWarpNear(const WarpParameters& actual, const WarpParameters& expected,
                    const std::string& label) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(actual.values[i], expected.values[i], 1e-3f) << label;
}

// The face is the anchors moved by a known similarity. The old method must give that similarity
// (reference to face), the new one its inverse (face to reference).
TEST(ImageUtilsTest, RecoversKnownSimilaritiesInBothDirections) {
  const std::vector<Similarity> cases = {
      {"identity", 1.0f, 0.0f, 0.0f, 0.0f},      {"scale 2", 2.0f, 0.0f, 0.0f, 0.0f},
      {"translation", 1.0f, 0.0f, 10.0f, -5.0f}, {"rotation", 1.0f, 30.0f, 0.0f, 0.0f},
      {"all", 1.5f, -25.0f, 312.0f, 148.5f},     {"small", 0.4f, 90.0f, -7.0f, 3.0f},
  };
  for (const Similarity& c : cases) {
    const WarpParameters truth = ToWarp(c);
    const std::vector<float> face = Apply(truth, kAnchors);
    WarpParameters old_warp{}, new_warp{};
    // The count is the number of floats, not of points: 10 stands for five x, y pairs. ASSERT_TRUE
    // stops the test on failure, so the zeroed matrices are not compared as if they were results.
    ASSERT_TRUE(
        ImageUtils::computeSimilarityTransform(kAnchors.data(), 10, face.data(), &old_warp, true));
    ASSERT_TRUE(
        ImageUtils::computeSimilarityTransform(kAnchors.data(), 10, face.data(), &new_warp, false));
    ExpectWarpNear(old_warp, truth, c.name + " old");
    ExpectPointsNear(Apply(old_warp, kAnchors), face, c.name + " old maps reference to face");
    // Mapping the points back checks the new matrix by its effect, without needing a hand-made
    // inverse of the truth.
    ExpectPointsNear(Apply(new_warp, face), kAnchors, c.name + " new maps face to reference");
    ExpectWarpNear(ImageUtils::InvertWarpParameters(old_warp), new_warp,
                   c.name + " the inverted old matrix is the new one");
  }
}

TEST(ImageUtilsTest, SimpleCasesGiveTheExactMatrices) {
  std::vector<float> doubled(kAnchors);
  for (float& v : doubled) v *= 2.0f;
  WarpParameters warp{};
  ASSERT_TRUE(
      ImageUtils::computeSimilarityTransform(kAnchors.data(), 10, doubled.data(), &warp, false));
  // The face is twice the reference, so going from face to reference halves each coordinate: 76.6
  // returns to 38.3.
  ExpectWarpNear(warp, WarpParameters{{0.5f, 0, 0, 0, 0.5f, 0}}, "new method, inverse scale");

  std::vector<float> moved(kAnchors);
  for (size_t i = 0; i < moved.size(); i += 2) {
    moved[i] += 10.0f;
    moved[i + 1] -= 5.0f;
  }
  ASSERT_TRUE(
      ImageUtils::computeSimilarityTransform(kAnchors.data(), 10, moved.data(), &warp, true));
  ExpectWarpNear(warp, WarpParameters{{1, 0, 10, 0, 1, -5}}, "old method translation");
  ASSERT_TRUE(
      ImageUtils::computeSimilarityTransform(kAnchors.data(), 10, moved.data(), &warp, false));
  // The same points give opposite shifts in the two modes: (10, -5) towards the face, (-10, 5)
  // back to the reference.
  ExpectWarpNear(warp, WarpParameters{{1, 0, -10, 0, 1, 5}}, "new method translation");
}

TEST(ImageUtilsTest, ReflectedPointsStillGiveARotation) {
  std::vector<float> mirrored(kAnchors);
  // Flips x about 100, so 38.3 becomes 161.7 while y stays.
  for (size_t i = 0; i < mirrored.size(); i += 2) mirrored[i] = 200.0f - mirrored[i];
  WarpParameters warp{};
  ASSERT_TRUE(
      ImageUtils::computeSimilarityTransform(kAnchors.data(), 10, mirrored.data(), &warp, false));
  // A mirror has a negative determinant, while a scaled rotation has a*a + b*b, which is positive.
  // No exact fit exists here, so only orientation and finiteness are checked.
  const float det = warp.values[0] * warp.values[4] - warp.values[1] * warp.values[3];
  EXPECT_GT(det, 0.0f);
  for (float v : warp.values) EXPECT_TRUE(std::isfinite(v));
}

TEST(ImageUtilsTest, TooFewOrUnpairedValuesAreRefused) {
  ondra_test::LogCapture log;
  const WarpParameters untouched{{7, 7, 7, 7, 7, 7}};
  // No points, one point (too few to fix rotation and scale), and a list that ends with an x
  // lacking its y.
  for (uint32_t count : {0u, 2u, 9u}) {
    for (bool old_method : {true, false}) {
      WarpParameters warp = untouched;
      EXPECT_FALSE(ImageUtils::computeSimilarityTransform(kAnchors.data(), count, kAnchors.data(),
                                                          &warp, old_method))
          << count;
      ExpectWarpNear(warp, untouched, "untouched");
    }
  }
  // One error line for each of the two modes at count 9.
  EXPECT_EQ(log.Count("invalid point count = 9", hv_utility::LS_ERROR), 2);
  EXPECT_TRUE(log.Contains("[computeSimilarityTransform]"));
  EXPECT_TRUE(log.Contains("use_old_warp_method = 1"));
  EXPECT_TRUE(log.Contains("use_old_warp_method = 0"));
}

}  // namespace

/*
 * Checks the sampling, similarity fit, cropping, resizing and alignment of ImageUtils on tiny
 * images whose pixel values tell their position, so a wrong offset or swapped axis shows up as a
 * wrong number. An image struct owns the pixels and carries the array record that the calls take
 * as source or destination. Destinations of the crop tests start at 77, which tells bytes the call
 * cleared from bytes it never touched. Each test builds its own images, so the order of the tests
 * does not matter.
 */
#include "ImageUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "hv_utility/math/similarity_transform.h"

namespace {

using HVF::HVFMultiArray;

// `array.data` points into `pixels`. A move keeps it valid because the vector hands over its
// buffer, but a copy's `array` would still point at the pixels of the source object.
struct ImgUtilsTestImage {
  std::vector<uint8_t> pixels;
  HVFMultiArray array;
  ImgUtilsTestImage(uint32_t width, uint32_t height, uint32_t channels = 1, uint8_t fill = 0)
      : pixels(static_cast<size_t>(width) * height * channels, fill) {
    array.data = pixels.data();
    array.valid = 1;
    array.channels = channels;
    array.width = width;
    array.height = height;
    array.stride = width * channels;
  }
  // `x` counts bytes, so it is a pixel column only in a one-channel image.
  uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * array.stride + x]; }
};

// 4 x 4, pixel (x, y) = 10 * y + x + 1.
ImgUtilsTestImage ImgUtilsRamp4() {
  ImgUtilsTestImage image(4, 4);
  for (int y = 0; y < 4; ++y) {
    // The + 1 keeps values in 1..34, so a 0 in a result means outside the image and not pixel (0,
    // 0).
    for (int x = 0; x < 4; ++x) image.pixels[y * 4 + x] = static_cast<uint8_t>(10 * y + x + 1);
  }
  return image;
}

TEST(ImageUtilsTest, SamplingOnTheLastColumnAndRowAndOutside) {
  const ImgUtilsTestImage image = ImgUtilsRamp4();
  struct Case {
    float x, y;
    uint8_t expected;
  } cases[] = {{3.0f, 1.0f, 14}, {3.5f, 1.0f, 0},  {1.0f, 3.0f, 32}, {0.0f, 0.0f, 1},
               {0.5f, 0.0f, 1},  {-0.5f, 1.0f, 0}, {1.0f, 3.5f, 0}};
  for (const Case& c : cases) {
    // 99 is neither a pixel nor an expected value, so the cases that expect 0 also prove that the
    // call writes its output outside the image.
    uint8_t out = 99;
    ImageUtils::bilinearInterpolation(image.array, c.x, c.y, &out);
    // (1 * 128 * 256 + 2 * 128 * 256) >> 16 = 1 for (0.5, 0).
    EXPECT_EQ(out, c.expected) << c.x << ", " << c.y;
  }
}

TEST(ImageUtilsTest, SimilarityOfIdentityScaleAndAKnownTransform) {
  const float source[10] = {38.3f, 51.7f, 73.5f, 51.5f, 56.0f, 71.7f, 41.5f, 92.4f, 70.7f, 92.2f};
  float out[6];
  ImageUtils::computeSimilarityTransform(source, 10, source, out);
  const float identity[6] = {1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], identity[i], 1e-4) << i;

  float scaled[10];
  for (int i = 0; i < 10; ++i) scaled[i] = 2 * source[i];
  ImageUtils::computeSimilarityTransform(source, 10, scaled, out);
  EXPECT_NEAR(out[0], 2, 1e-4);
  EXPECT_NEAR(out[1], 0, 1e-4);
  EXPECT_NEAR(out[2], 0, 0.05);
  EXPECT_NEAR(out[5], 0, 0.05);

  // a = 1.5 cos(0.3), c = 1.5 sin(0.3), moved by (12, -7).
  const float a = 1.5f * std::cos(0.3f);
  const float c = 1.5f * std::sin(0.3f);
  float target[10];
  for (int k = 0; k < 5; ++k) {
    const float x = source[2 * k];
    const float y = source[2 * k + 1];
    target[2 * k] = a * x + c * y + 12;
    target[2 * k + 1] = -c * x + a * y - 7;
  }
  ImageUtils::computeSimilarityTransform(source, 10, target, out);
  // Two rows of three: x' = out[0] * x + out[1] * y + out[2], and y' likewise from out[3] to
  // out[5].
  const float expected[6] = {a, c, 12, -c, a, -7};
  // The offsets get a wider tolerance because a small error in a or c reaches them multiplied by
  // coordinates of tens of pixels.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], expected[i], i == 2 || i == 5 ? 0.05 : 2e-3) << i;

  // The shared fit gives the same numbers to both libraries.
  float shared[6];
  // This call counts points (5), while computeSimilarityTransform counts floats (10).
  hv_utility::FitSimilarityLeastSquares(source, 5, target, shared);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], shared[i]);
}

TEST(ImageUtilsTest, CropAtANegativeCornerCopiesTheCoveredBlock) {
  const ImgUtilsTestImage image = ImgUtilsRamp4();
  ImgUtilsTestImage dst(4, 4, 1, 77);
  ImageUtils::crop(image.array, {-2, -2}, 4, 4, &dst.array);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Destination (2, 2) shows source (0, 0) = 1 and (3, 3) shows source (1, 1) = 12; the
      // uncovered rows and columns must turn from 77 to 0.
      const uint8_t expected = (x >= 2 && y >= 2) ? image.at(x - 2, y - 2) : 0;
      EXPECT_EQ(dst.at(x, y), expected) << x << ", " << y;
    }
  }
  // The two-corner form gives the same.
  ImgUtilsTestImage same(4, 4, 1, 77);
  // The second corner is inclusive: -2..1 is four columns.
  ImageUtils::crop(image.array, {-2, -2}, {1, 1}, &same.array);
  EXPECT_EQ(same.pixels, dst.pixels);
}

TEST(ImageUtilsTest, CropRefusesAWrongSizedDestinationButClearsIt) {
  const ImgUtilsTestImage image = ImgUtilsRamp4();
  ImgUtilsTestImage dst(3, 4, 1, 77);
  ImageUtils::crop(image.array, {0, 0}, 4, 4, &dst.array);
  // Bytes are unsigned, so the sum is 0 only when each of them is 0.
  EXPECT_EQ(std::accumulate(dst.pixels.begin(), dst.pixels.end(), 0), 0);
  ImgUtilsTestImage channels(4, 4, 3, 77);
  ImageUtils::crop(image.array, {0, 0}, 4, 4, &channels.array);
  EXPECT_EQ(std::accumulate(channels.pixels.begin(), channels.pixels.end(), 0), 0);
}

TEST(ImageUtilsTest, ViewOfALargerRectangleIsTheWholeSource) {
  const ImgUtilsTestImage image = ImgUtilsRamp4();
  HVFMultiArray view;
  ImageUtils::cropNoBufferCopy(image.array, {-3, -3}, 20, 20, &view);
  // Equal pointers prove that the view shares the source's pixels; the rectangle -3..16 is clipped
  // to 0..3.
  EXPECT_EQ(view.data, image.array.data);
  EXPECT_EQ(view.width, 4u);
  EXPECT_EQ(view.height, 4u);
  EXPECT_EQ(view.stride, 4u);
  ImageUtils::cropNoBufferCopy(image.array, {1, 2}, {2, 3}, &view);
  EXPECT_EQ(view.data, image.array.data + 2 * 4 + 1);
  EXPECT_EQ(view.width, 2u);
  EXPECT_EQ(view.height, 2u);
}

TEST(ImageUtilsTest, CropAndResizePlainAndTransposed) {
  ImgUtilsTestImage image(8, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) image.pixels[y * 8 + x] = static_cast<uint8_t>(20 * y + x);
  }
  ImgUtilsTestImage plain(4, 2);
  ImageUtils::cropAndBilinearResize(image.array, {0, 0}, {7, 3}, 4, 2, &plain.array);
  ImgUtilsTestImage transposed(2, 4);
  // The size is still given as 4 x 2, before transposing, though the destination is 2 wide and 4
  // high.
  ImageUtils::cropAndBilinearResizeTransposed(image.array, {0, 0}, {7, 3}, 4, 2, &transposed.array);
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 2; ++i) {
      // Scale 8 / 4 = 2 without a half-pixel shift: plain (3, 1) is source (6, 2) = 46, found at
      // (1, 3) in the transposed result.
      EXPECT_EQ(plain.at(j, i), image.at(2 * j, 2 * i)) << j << ", " << i;
      EXPECT_EQ(transposed.at(i, j), plain.at(j, i)) << j << ", " << i;
    }
  }
}

TEST(ImageUtilsTest, ResizeAndAlignmentOntoTheSameAnchors) {
  const ImgUtilsTestImage image = ImgUtilsRamp4();
  ImgUtilsTestImage half(2, 2);
  ImageUtils::bilinearResize(image.array, 2, 2, &half.array);
  EXPECT_EQ(half.at(0, 0), image.at(0, 0));
  EXPECT_EQ(half.at(1, 1), image.at(2, 2));

  const float anchors[10] = {0, 0, 3, 0, 1, 1, 0, 3, 3, 3};
  ImgUtilsTestImage aligned(4, 4);
  ImageUtils::alignWithAnchor(anchors, 10, anchors, image.array, &aligned.array);
  // Equal anchors give a near-identity transform; a coordinate slightly below a whole number can
  // lose 1 to truncation.
  EXPECT_NEAR(aligned.at(1, 2), image.at(1, 2), 1);
  HVF::HVFFeatureLandmark landmark{};
  for (int k = 0; k < 5; ++k) {
    // The anchors are whole numbers, so the cast loses nothing and both forms can be compared byte
    // for byte.
    landmark.points[k] = {static_cast<int16_t>(anchors[2 * k]),
                          static_cast<int16_t>(anchors[2 * k + 1])};
  }
  ImgUtilsTestImage byLandmark(4, 4);
  ImageUtils::alignWithAnchor(anchors, 10, landmark, image.array, &byLandmark.array);
  EXPECT_EQ(byLandmark.pixels, aligned.pixels);
}

}  // namespace

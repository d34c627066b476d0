#include "rect_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include <opencv2/core.hpp>

namespace qoral {
namespace kovis {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RectUtilsTest, ResizeRectAboutTheCentre) {
  const struct {
    cv::Rect2f rect;
    float fx, fy;
    cv::Rect2f expected;
  } cases[] = {
      {{10, 10, 20, 40}, 1.5f, 1.5f, {5, 0, 30, 60}},
      {{10, 10, 20, 40}, 1.5f, 0.0f, {5, 0, 30, 60}},  // fy 0 means fy = fx
      {{10, 10, 20, 40}, 2.0f, 1.0f, {0, 10, 40, 40}},
      {{10, 10, 20, 40}, 0.5f, 0.5f, {15, 20, 10, 20}},
  };
  for (const auto& c : cases) {
    cv::Rect2f rect = c.rect;
    resizeRect(rect, c.fx, c.fy);
    EXPECT_EQ(rect, c.expected) << c.fx << " " << c.fy;
  }
}

TEST(RectUtilsTest, IntegerFormsTruncateTowardZero) {
  const struct {
    cv::Rect rect;
    float factor;
    cv::Rect resized;
    cv::Rect scaled;
  } cases[] = {
      // Offsets 5.25 and 10.25 truncate to 5 and 10; sizes 31.5 and 61.5 to 31 and 61.
      {{10, 10, 21, 41}, 1.5f, {5, 0, 31, 61}, {15, 15, 31, 61}},
      // A negative offset of -5.25 truncates to -5, not -6.
      {{10, 10, 21, 21}, 0.5f, {15, 15, 10, 10}, {5, 5, 10, 10}},
  };
  for (const auto& c : cases) {
    cv::Rect resized = c.rect;
    resizeRect(resized, c.factor);
    EXPECT_EQ(resized, c.resized);
    cv::Rect scaled = c.rect;
    scaledRect(scaled, c.factor);
    EXPECT_EQ(scaled, c.scaled);
  }
}

TEST(RectUtilsTest, ScaledRectAboutTheOrigin) {
  cv::Rect2f rect(10, 20, 30, 40);
  scaledRect(rect, 2.0f, 0.5f);
  EXPECT_EQ(rect, cv::Rect2f(20, 10, 60, 20));
  scaledRect(rect, 0.5f);
  EXPECT_EQ(rect, cv::Rect2f(10, 5, 30, 10));
}

TEST(RectUtilsTest, SquareRectGrowsThenCaps) {
  const struct {
    cv::Rect rect;
    int maxSide;
    cv::Rect expected;
  } cases[] = {
      {{10, 10, 20, 31}, 100, {5, 10, 31, 31}},  // offset 11 / 2 = 5
      {{10, 10, 20, 31}, 21, {10, 15, 21, 21}}, {{10, 10, 31, 20}, 100, {10, 5, 31, 31}},
      {{10, 10, 30, 30}, 30, {10, 10, 30, 30}},  // equal to the cap: unchanged
      {{0, 0, 40, 40}, 10, {15, 15, 10, 10}},
  };
  for (const auto& c : cases) {
    cv::Rect rect = c.rect;
    squareRect(rect, c.maxSide);
    EXPECT_EQ(rect, c.expected) << c.rect << " max " << c.maxSide;
  }
  cv::Rect2f rect(10, 10, 20, 31);
  squareRect(rect, 100);
  EXPECT_EQ(rect, cv::Rect2f(4.5f, 10, 31, 31));
  squareRect(rect, 21.5f);
  EXPECT_EQ(rect, cv::Rect2f(9.25f, 14.75f, 21.5f, 21.5f));
}

TEST(RectUtilsTest, ShiftOutOfBoundKeepsTheSize) {
  const struct {
    cv::Rect rect;
    cv::Rect expected;
  } cases[] = {
      {{-5, 90, 20, 20}, {0, 80, 20, 20}},
      {{95, -3, 20, 20}, {80, 0, 20, 20}},
      {{10, 10, 20, 20}, {10, 10, 20, 20}},
      {{0, 0, 100, 100}, {0, 0, 100, 100}},
      // Larger than the 100 x 100 frame: the position goes negative.
      {{30, 30, 120, 50}, {-20, 30, 120, 50}},
  };
  for (const auto& c : cases) {
    cv::Rect rect = c.rect;
    shiftOutOfBound(rect, 100, 100);
    EXPECT_EQ(rect, c.expected) << c.rect;
    cv::Rect2f rect2f = c.rect;
    shiftOutOfBound(rect2f, 100, 100);
    EXPECT_EQ(rect2f, cv::Rect2f(c.expected)) << c.rect;
  }
}

TEST(RectUtilsTest, SqueezeRectIntersectsOrGivesZero) {
  const struct {
    cv::Rect2f a, b, expected;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
      {{0, 0, 10, 10}, {20, 20, 5, 5}, {0, 0, 0, 0}},
      {{0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}},  // edges touch only
      {{-5, -5, 20, 20}, {0, 0, 8, 6}, {0, 0, 8, 6}},
      {{3, 3, 0, 5}, {0, 0, 10, 10}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(squeezeRect(c.a, c.b), c.expected) << c.a << " & " << c.b;
    EXPECT_EQ(squeezeRect(c.b, c.a), c.expected);
  }
  EXPECT_EQ(squeezeRect(cv::Rect(0, 0, 10, 10), cv::Rect(20, 0, 5, 5)), cv::Rect());
}

TEST(RectUtilsTest, FlipAndMirrorWithinTheFrame) {
  cv::Rect2f rect(10, 20, 30, 40);
  flipRect(rect, 100);
  EXPECT_EQ(rect, cv::Rect2f(10, 40, 30, 40));
  mirrorRect(rect, 200);
  EXPECT_EQ(rect, cv::Rect2f(160, 40, 30, 40));
  flipRect(rect, 100);
  mirrorRect(rect, 200);
  EXPECT_EQ(rect, cv::Rect2f(10, 20, 30, 40));
}

TEST(RectUtilsTest, Rect2fToRectRoundsHalvesAwayAndClampsNegatives) {
  const struct {
    cv::Rect2f rect;
    cv::Rect expected;
  } cases[] = {
      {{-0.4f, 2.5f, 3.49f, -1.0f}, {0, 3, 3, 0}},
      {{0.5f, 1.5f, 2.5f, 3.5f}, {1, 2, 3, 4}},
      {{-0.5f, -2.6f, 10.0f, 0.49f}, {0, 0, 10, 0}},
      // Past the int range: each value saturates, and so do the far edges.
      {{0.0f, 0.0f, 3e9f, 1e30f}, {0, 0, INT_MAX, INT_MAX}},
      {{10.0f, 3e9f, 3e9f, 5.0f}, {10, INT_MAX, INT_MAX - 10, 0}},
      {{-3e9f, -kInf, kInf, kNaN}, {0, 0, INT_MAX, 0}},
      {{kNaN, 4.0f, 2.0f, kInf}, {0, 4, 2, INT_MAX - 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(Rect2fToRect(c.rect), c.expected) << c.rect;
  // What the callers do with it: cut it to the frame.
  EXPECT_EQ(Rect2fToRect({-3e9f, 20.0f, 6e9f, 30.0f}) & cv::Rect(0, 0, 320, 240),
            cv::Rect(0, 20, 320, 30));
  EXPECT_EQ(Rect2fToRect({100.0f, 20.0f, 3e9f, 30.0f}) & cv::Rect(0, 0, 320, 240),
            cv::Rect(100, 20, 220, 30));
}

TEST(RectUtilsTest, RGBFlipMirrorTurnsThePictureLikeTheBox) {
  // 2 x 3 picture with a distinct value per pixel.
  const cv::Mat original = (cv::Mat_<uchar>(2, 3) << 1, 2, 3, 4, 5, 6);
  const struct {
    bool flip, mirror;
    cv::Mat expected;
  } cases[] = {
      {false, false, (cv::Mat_<uchar>(2, 3) << 1, 2, 3, 4, 5, 6)},
      {true, false, (cv::Mat_<uchar>(2, 3) << 4, 5, 6, 1, 2, 3)},
      {false, true, (cv::Mat_<uchar>(2, 3) << 3, 2, 1, 6, 5, 4)},
      {true, true, (cv::Mat_<uchar>(2, 3) << 6, 5, 4, 3, 2, 1)},
  };
  for (const auto& c : cases) {
    cv::Mat picture = original.clone();
    const uchar* data = picture.data;
    RGBFlipMirror(picture, 0, 0, c.flip, c.mirror);
    EXPECT_EQ(picture.data, data);  // in place
    EXPECT_EQ(cv::norm(picture, c.expected, cv::NORM_INF), 0) << c.flip << c.mirror;
  }
}

TEST(RectUtilsTest, RGBFlipMirrorOnMultiChannelAndFloatPictures) {
  cv::Mat rgb(4, 5, CV_8UC3, cv::Scalar(0, 0, 0));
  rgb.row(0).setTo(cv::Scalar(255, 255, 255));
  RGBFlipMirror(rgb, rgb.cols, rgb.rows, true, false);
  EXPECT_EQ(cv::countNonZero(rgb.reshape(1).row(3)), 15);
  EXPECT_EQ(cv::countNonZero(rgb.reshape(1).rowRange(0, 3)), 0);

  cv::Mat depth = (cv::Mat_<float>(1, 3) << 0.5f, 1.5f, 2.5f);
  RGBFlipMirror(depth, 3, 1, false, true);
  EXPECT_EQ(depth.at<float>(0, 0), 2.5f);
  EXPECT_EQ(depth.at<float>(0, 2), 0.5f);
}

TEST(RectUtilsTest, EnlargeFisheyeRectLeavesEmptyBoxAlone) {
  cv::Rect2f rect(10, 10, 0, 20);
  EnlargeFisheyeRect(200, 100, rect, 0.5f);
  EXPECT_EQ(rect, cv::Rect2f(10, 10, 0, 20));
  cv::Rect intRect(10, 10, 20, -1);
  EnlargeFisheyeRect(200, 100, intRect, 0.5f);
  EXPECT_EQ(intRect, cv::Rect(10, 10, 20, -1));
}

TEST(RectUtilsTest, EnlargeFisheyeRectOnTheAxisKeepsItsSize) {
  // Centre (150, 100) lies right of the centre of a 200 x 200 picture: a
  // quarter turn there maps the box's bounding box onto itself.
  cv::Rect2f rect(140, 80, 20, 40);
  EnlargeFisheyeRect(200, 200, rect, 0.0f);
  EXPECT_NEAR(rect.x, 140, 1e-3);
  EXPECT_NEAR(rect.y, 80, 1e-3);
  EXPECT_NEAR(rect.width, 20, 1e-3);
  EXPECT_NEAR(rect.height, 40, 1e-3);

  cv::Rect intRect(140, 80, 20, 40);
  EnlargeFisheyeRect(200, 200, intRect, 0.0f);
  EXPECT_EQ(intRect, cv::Rect(140, 80, 20, 40));
}

TEST(RectUtilsTest, EnlargeFisheyeRectOnTheDiagonalGrows) {
  // Centre (150, 150) of a 200 x 200 picture: a 135 degree turn. A 20 x 40 box
  // bounds to 30*sqrt(2) square, which bounds back to a 60 x 60 box.
  cv::Rect2f rect(140, 130, 20, 40);
  EnlargeFisheyeRect(200, 200, rect, 0.0f);
  EXPECT_NEAR(rect.width, 60, 1e-3);
  EXPECT_NEAR(rect.height, 60, 1e-3);
  EXPECT_NEAR(rect.x + rect.width / 2, 150, 1e-3);
  EXPECT_NEAR(rect.y + rect.height / 2, 150, 1e-3);

  cv::Rect intRect(140, 130, 20, 40);
  EnlargeFisheyeRect(200, 200, intRect, 0.0f);
  EXPECT_GT(intRect.width, 50);
  EXPECT_GT(intRect.height, 50);
}

TEST(RectUtilsTest, EnlargeFisheyeRectRaisesSmallBoxesToTheMinimum) {
  // Below 0.2 of a 200 x 100 frame in both directions: set to 40 x 20 about
  // the centre (35, 50), then shifted into the frame. The centre lies on the
  // horizontal axis, so the rotation step keeps that size.
  cv::Rect2f rect(30, 45, 10, 10);
  EnlargeFisheyeRect(200, 100, rect, 0.2f);
  EXPECT_NEAR(rect.x, 15, 1e-3);
  EXPECT_NEAR(rect.y, 40, 1e-3);
  EXPECT_NEAR(rect.width, 40, 1e-3);
  EXPECT_NEAR(rect.height, 20, 1e-3);

  // Only one side below its minimum: the size stays.
  cv::Rect2f wide(30, 45, 50, 10);
  EnlargeFisheyeRect(200, 100, wide, 0.2f);
  EXPECT_NEAR(wide.width, 50, 1e-3);
  EXPECT_NEAR(wide.height, 10, 1e-3);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

#include "zel_face_landmark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "face_model_test_util.h"
#include "face_test/temp_dir.h"
#include "tracker_test_util.h"

namespace qoral {
namespace kovis {
namespace {

using face_model_test::FaceAt;
using face_model_test::Plain;
using face_model_test::WriteConstantModel;

class ZelFaceLandmarkTest : public ::testing::Test {
 protected:
  // A model whose five points are the given fractions of its input.
  void Load(const std::vector<float>& fractions) {
    WriteConstantModel(dir / "Pexaro_lmk", "input.1", {{"81", fractions}});
    ASSERT_EQ(model.Init(dir / "Pexaro_lmk", 1), 0);
  }

  // Runs on a crop of the given size for a face with `box`.
  std::vector<cv::Point2f> Points(const cv::Size& crop, const cv::Rect2f& box) {
    const cv::Mat picture = Plain(crop.width, crop.height);
    ZelObject face = FaceAt(box);
    EXPECT_EQ(model.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face), 0);
    return face.faceInfo->landmarks;
  }

  tracker_test::LogCapture log;
  face_test::TempDir dir;
  ZelFaceLandmark model;
};

TEST_F(ZelFaceLandmarkTest, PointsAreScaledBackIntoTheBox) {
  Load({0.5f, 0.5f, 0.f, 0.f, 1.f, 1.f, 0.25f, 0.75f, 0.5f, 0.25f});
  struct Case {
    const char* name;
    cv::Size crop;
    cv::Rect2f box;
    std::vector<cv::Point2f> expected;
  };
  const std::vector<Case> cases{
      // A square crop fills the input: fractions of the box.
      {"square",
       {40, 40},
       {100, 50, 40, 40},
       {{120, 70}, {100, 50}, {140, 90}, {110, 80}, {120, 60}}},
      // Twice as wide as high: the crop fills only the top half of the input,
      // so vertical fractions count double.
      {"wide", {80, 40}, {10, 20, 80, 40}, {{50, 60}, {10, 20}, {90, 100}, {30, 80}, {50, 40}}},
      // Twice as high as wide: horizontal fractions count double.
      {"tall", {30, 60}, {0, 0, 30, 60}, {{30, 30}, {0, 0}, {60, 60}, {15, 45}, {30, 15}}},
      // A box past the frame's left and top edges: the crop is the clipped
      // part, the points are placed with the unclipped box.
      {"clipped", {30, 30}, {-10, -10, 40, 40}, {{10, 10}, {-10, -10}, {30, 30}, {0, 20}, {10, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<cv::Point2f> points = Points(c.crop, c.box);
    ASSERT_EQ(points.size(), 5u);
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_NEAR(points[i].x, c.expected[i].x, 1e-3) << "point " << i;
      EXPECT_NEAR(points[i].y, c.expected[i].y, 1e-3) << "point " << i;
    }
  }
}

TEST_F(ZelFaceLandmarkTest, RecordHoldsExactlyFivePointsAfterwards) {
  Load(std::vector<float>(10, 0.5f));
  const cv::Mat picture = Plain(32, 32);
  for (size_t before : {0u, 2u, 7u}) {
    SCOPED_TRACE(before);
    ZelObject face = FaceAt({0, 0, 32, 32});
    face.faceInfo = std::make_shared<ObjectIDs>();
    face.faceInfo->landmarks.assign(before, cv::Point2f(-1.f, -1.f));
    model.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face);
    ASSERT_EQ(face.faceInfo->landmarks.size(), 5u);
    for (const cv::Point2f& point : face.faceInfo->landmarks) EXPECT_EQ(point, cv::Point2f(16, 16));
  }
}

TEST_F(ZelFaceLandmarkTest, FinalizedModelDecodesNoPoints) {
  Load(std::vector<float>(10, 0.5f));
  model.Finalize();
  EXPECT_TRUE(Points({32, 32}, {0, 0, 32, 32}).empty());
  // A new Init restores them.
  model.Init(dir / "Pexaro_lmk", 0);
  EXPECT_EQ(Points({32, 32}, {0, 0, 32, 32}).size(), 5u);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

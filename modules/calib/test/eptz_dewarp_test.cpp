/*
 * Checks the dewarper from its parts up to the whole crop: set-up, ray angles, projected points,
 * maps and mask, box angles, zoom search, resampling and the rectangle search. Expected values
 * come from the lens formula, from pictures drawn independently by RenderFisheyeObject, or from
 * brute force, rather than from the dewarper's own results. Most tests share the fixture's 640
 * pixel set-up, and the fixture's log capture lets two of them count messages.
 */
#include "eptz_dewarp.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "face_test/log_capture.h"
#include "log_utils.h"

namespace qoral::kovis {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

class EPTZDewarpTest : public ::testing::Test {
 protected:
  // The face pipeline's set-up for a 640 x 640 fisheye picture.
  static constexpr int kSize = 640;
  static constexpr int kCentre = kSize / 2;
  // 640 * 0.5 * 0.9896 is 316.67, cut to 316, so the image circle ends slightly inside the
  // picture's edge.
  static constexpr int kRadius = static_cast<int>(kSize * 0.5 * 0.9896);

  // Registered before any dewarper so that none opens a file in the system's log folder.
  face_test::LogCapture logs_{kConsoleLoggerName, kCvLoggerName};
};

// The two grey levels and the background of 40 are far enough apart for BrightArea to tell them
// apart after interpolation has softened the edges.
constexpr uint8_t kMarker = 255;
constexpr uint8_t kObject = 150;

// Fisheye picture of an object (grey disc of angular radius 10 degrees) with a
// white marker (2 degrees) at its middle, seen in the direction (pan, tilt).
// It is drawn from the lens model directly: a pixel at distance r from the
// centre sees incidence 2 atan(r / 2f).
cv::Mat RenderFisheyeObject(EPTZMount mount, double focal, double pan_deg, double tilt_deg,
                            int size, int radius) {
  const double pan = pan_deg * kDeg;
  const double tilt = tilt_deg * kDeg;
  // Unit vector in the same pan and tilt convention as the middle ray of a view, so a view with
  // these angles should show the marker at its centre.
  const cv::Vec3d target(std::cos(pan) * std::cos(tilt), std::sin(pan) * std::cos(tilt),
                         std::sin(tilt));
  const double cos_object = std::cos(10.0 * kDeg);
  const double cos_marker = std::cos(2.0 * kDeg);
  cv::Mat picture(size, size, CV_8UC3, cv::Scalar(40, 40, 40));
  const int centre = size / 2;
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      const double dx = px - centre;
      // Rows grow downwards, so the sign is turned to make upwards positive, as in the dewarper.
      const double dy = centre - py;
      const double r = std::hypot(dx, dy);
      if (r > radius) {
        picture.at<cv::Vec3b>(py, px) = cv::Vec3b(0, 0, 0);
        continue;
      }
      const double incidence = 2.0 * std::atan(r / (2.0 * focal));
      const double azimuth = std::atan2(dy, dx);
      const double s = std::sin(incidence);
      // Reverses CalIncidentAngle: incidence is measured from x on a wall and from z otherwise.
      // The ray has length 1, so its dot product with the target is the cosine of the angle
      // between them.
      const cv::Vec3d ray =
          mount == EPTZMount::kWall
              ? cv::Vec3d(std::cos(incidence), s * std::cos(azimuth), s * std::sin(azimuth))
              : cv::Vec3d(s * std::cos(azimuth), s * std::sin(azimuth), std::cos(incidence));
      const double cos_angle = ray.dot(target);
      // A smaller angle has a larger cosine, so `>=` selects the inside of the disc. The marker is
      // tested first because it lies within the object's disc too.
      if (cos_angle >= cos_marker) {
        picture.at<cv::Vec3b>(py, px) = cv::Vec3b::all(kMarker);
      } else if (cos_angle >= cos_object) {
        picture.at<cv::Vec3b>(py, px) = cv::Vec3b::all(kObject);
      }
    }
  }
  return picture;
}

// Bounding box of the pixels at least as bright as `level`.
cv::Rect BrightArea(const cv::Mat& picture, uint8_t level) {
  cv::Mat grey;
  cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point> bright;
  // The margin of 20 admits pixels slightly dimmed by resampling. Level 150 becomes 130 and also
  // takes in the marker; level 255 becomes 235 and leaves the object out.
  cv::findNonZero(grey >= level - 20, bright);
  return bright.empty() ? cv::Rect() : cv::boundingRect(bright);
}

TEST_F(EPTZDewarpTest, InitComputesStereographicFocalAndAllocatesMaps) {
  EPTZDewarp dewarp;
  EXPECT_EQ(dewarp.mount(), EPTZMount::kCeiling);
  // Width and height differ, so swapping them in the map allocation would show up in the size
  // checks below.
  ASSERT_EQ(dewarp.Init(640, 640, 633, 175.f, EPTZMount::kCeiling, 112, 96), 0);
  // 43.75 is a quarter of the 175 degree field of view.
  EXPECT_NEAR(dewarp.focal(), 633.0 / (2.0 * std::tan(43.75 * kDeg)), 1e-3);
  EXPECT_NEAR(dewarp.focal(), 330.6, 0.05);
  EXPECT_NEAR(dewarp.fov(), 175.0 * kDeg, 1e-6);
  for (const cv::Mat* map : {&dewarp.map_x(), &dewarp.map_y()}) {
    EXPECT_EQ(map->size(), cv::Size(112, 96));
    EXPECT_EQ(map->type(), CV_32FC1);
    EXPECT_EQ(cv::countNonZero(*map), 0);
  }
  EXPECT_EQ(dewarp.valid_mask().type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(dewarp.valid_mask()), 0);
}

TEST_F(EPTZDewarpTest, InitRejectsImpossibleSetUpAndKeepsThePreviousOne) {
  EPTZDewarp dewarp;
  ASSERT_EQ(dewarp.Init(320, 320, 316, 175.f, EPTZMount::kWall, 112, 112), 0);
  const float focal = dewarp.focal();
  struct Case {
    int radius;
    float fov;
    int width;
    int height;
  };
  // Each case spoils a single argument, which shows that each check works alone. The field of view
  // limits 0 and 360 are themselves rejected.
  for (const Case& c :
       {Case{0, 175.f, 112, 112}, Case{316, 0.f, 112, 112}, Case{316, 360.f, 112, 112},
        Case{316, 175.f, 0, 112}, Case{316, 175.f, 112, -1}}) {
    // Passes another mount than the first Init did, so a mount that is still kWall afterwards
    // proves that a rejected call wrote nothing.
    EXPECT_EQ(dewarp.Init(320, 320, c.radius, c.fov, EPTZMount::kCeiling, c.width, c.height), -1);
  }
  EXPECT_EQ(dewarp.mount(), EPTZMount::kWall);
  EXPECT_EQ(dewarp.focal(), focal);
  EXPECT_EQ(dewarp.map_x().size(), cv::Size(112, 112));
}

TEST_F(EPTZDewarpTest, IncidentAngleFollowsTheLensAxisOfEachMount) {
  EPTZDewarp dewarp;
  struct Case {
    EPTZMount mount;
    cv::Vec3d ray;
    double azimuth;
    double incidence;
  };
  // A ray with two equal components of sqrt(0.5) has length 1 and stands 45 degrees from either
  // axis.
  const double diag = std::sqrt(0.5);
  for (const Case& c : {
           Case{EPTZMount::kCeiling, {0, 0, 1}, 0.0, 0.0},
           Case{EPTZMount::kCeiling, {0, 1, 0}, kPi / 2, kPi / 2},
           Case{EPTZMount::kDesk, {diag, 0, diag}, 0.0, kPi / 4},
           Case{EPTZMount::kWall, {1, 0, 0}, 0.0, 0.0},
           Case{EPTZMount::kWall, {diag, 0, diag}, kPi / 2, kPi / 4},
           Case{EPTZMount::kWall, {0, -1, 0}, kPi, kPi / 2},
       }) {
    ASSERT_EQ(dewarp.Init(320, 320, 316, 175.f, c.mount, 16, 16), 0);
    // Starts from values that no case expects, so an output left unwritten fails the test.
    double azimuth = -1;
    double incidence = -1;
    dewarp.CalIncidentAngle(c.ray[0], c.ray[1], c.ray[2], cv::norm(c.ray), azimuth, incidence);
    EXPECT_NEAR(azimuth, c.azimuth, 1e-9) << static_cast<int>(c.mount);
    EXPECT_NEAR(incidence, c.incidence, 1e-9) << static_cast<int>(c.mount);
  }
  // A ray along the axis whose length rounds just below its component must
  // not give NaN.
  ASSERT_EQ(dewarp.Init(320, 320, 316, 175.f, EPTZMount::kCeiling, 16, 16), 0);
  double azimuth = 0;
  double incidence = 0;
  // The ratio is just above 1. It is clamped to exactly 1, whose arccosine is exactly 0, hence the
  // comparison without a tolerance.
  dewarp.CalIncidentAngle(0, 0, 1.0 + 1e-15, 1.0, azimuth, incidence);
  EXPECT_EQ(incidence, 0.0);
}

TEST_F(EPTZDewarpTest, NoneMountWarnsOnEveryCallAndActsAsCeiling) {
  EPTZDewarp none;
  EPTZDewarp ceiling;
  ASSERT_EQ(none.Init(320, 320, 316, 175.f, EPTZMount::kNone, 112, 112), 0);
  ASSERT_EQ(ceiling.Init(320, 320, 316, 175.f, EPTZMount::kCeiling, 112, 112), 0);
  double az[2];
  double inc[2];
  // The squares 0.09 + 0.16 + 0.25 add up to 0.5, so sqrt(0.5) is the ray's true length.
  none.CalIncidentAngle(0.3, 0.4, 0.5, std::sqrt(0.5), az[0], inc[0]);
  none.CalIncidentAngle(0.3, 0.4, 0.5, std::sqrt(0.5), az[0], inc[0]);
  ceiling.CalIncidentAngle(0.3, 0.4, 0.5, std::sqrt(0.5), az[1], inc[1]);
  EXPECT_EQ(az[0], az[1]);
  EXPECT_EQ(inc[0], inc[1]);
  const std::string warning = "Fall back to ceiling mount with NONE mount position";
  // Two calls on the kNone object give two warnings in each logger; the ceiling object adds none.
  EXPECT_EQ(logs_.Count("CONSOLE", warning), 2);
  EXPECT_EQ(logs_.Count("CV", warning), 2);
}

TEST_F(EPTZDewarpTest, UnknownMountIsNotImplemented) {
  EPTZDewarp dewarp;
  // Init does not check the mount, so the unknown value is accepted here and shows up only when a
  // ray is projected.
  ASSERT_EQ(dewarp.Init(kCentre, kCentre, kRadius, 175.f, static_cast<EPTZMount>(7), 112, 112), 0);
  const cv::Mat fisheye(kSize, kSize, CV_8UC3, cv::Scalar::all(90));
  const cv::Rect box(300, 100, 60, 60);
  cv::Mat out;
  try {
    // AnglesForBox handles any mount other than kWall like a ceiling, so the exception first
    // arises in the zoom search, which projects the view's outline.
    dewarp.CropBBox(fisheye(box).clone(), box, out);
    FAIL() << "an unknown mount must not be dewarped";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Not implemented yet.");
  }
  EXPECT_GE(logs_.Count("CONSOLE", "CalIncidentAngle: Not implemented yet."), 1);
  EXPECT_GE(logs_.Count("CV", "CalIncidentAngle: Not implemented yet."), 1);
  for (const auto& message : logs_.Messages()) {
    if (message.text == "CalIncidentAngle: Not implemented yet.") {
      EXPECT_EQ(message.level, spdlog::level::info) << message.logger;
    }
  }
  // Shows that a direct projection fails in the same way, without going through CropBBox.
  EXPECT_THROW(dewarp.GetPTZMapPt(0.f, 90.f, 30.f, 0, 0), std::runtime_error);
}

TEST_F(EPTZDewarpTest, MapPointsFollowTheStereographicModel) {
  EPTZDewarp dewarp;
  ASSERT_EQ(dewarp.Init(640, 640, 633, 175.f, EPTZMount::kCeiling, 112, 112), 0);
  // Looking straight down the lens axis, the view centre is the lens centre
  // whatever the zoom.
  for (float zoom : {5.f, 30.f, 60.f}) {
    EXPECT_EQ(dewarp.GetPTZMapPt(0.f, 90.f, zoom, 56, 56), cv::Point(640, 640)) << zoom;
  }
  // k pixels right of the centre the ray has incidence atan(k * s), s = 2 tan(zoom) / H,
  // which the lens puts at 2 f tan(incidence / 2) from the centre.
  const double zoom = 40.0;
  // At k = 56, the edge of the view, k * s is tan(40), so the incidence is 40 degrees and the
  // expected distance is 2 * 330.6 * tan(20), about 241 pixels.
  const double s = 2.0 * std::tan(zoom * kDeg) / 112.0;
  for (int k : {10, 30, 56}) {
    const cv::Point point = dewarp.GetPTZMapPt(0.f, 90.f, static_cast<float>(zoom), 56 + k, 56);
    const double expected = 2.0 * dewarp.focal() * std::tan(std::atan(k * s) / 2.0);
    // GetPTZMapPt rounds to whole pixels, which the tolerance of 1 allows for.
    EXPECT_NEAR(std::hypot(point.x - 640.0, point.y - 640.0), expected, 1.0) << k;
    // With pan 0 and tilt 90, moving right in the view moves straight down in the fisheye picture,
    // so x stays at the lens centre and y alone changes.
    EXPECT_EQ(point.x, 640) << k;  // the row through the centre stays on one radius
  }
}

// A person seen by the camera must appear upright and not mirrored: below a
// ceiling lens feet point to the picture centre, above a desk lens to the rim,
// and on a wall the floor is at the bottom of the picture.
TEST_F(EPTZDewarpTest, ViewIsUprightAndNotMirrored) {
  struct Case {
    EPTZMount mount;
    float pan;
    float tilt;
  };
  for (const Case& c :
       {Case{EPTZMount::kCeiling, 30.f, 45.f}, Case{EPTZMount::kCeiling, -150.f, 20.f},
        Case{EPTZMount::kDesk, 100.f, 40.f}, Case{EPTZMount::kNone, 60.f, 30.f},
        Case{EPTZMount::kWall, 30.f, 20.f}, Case{EPTZMount::kWall, -50.f, -30.f}}) {
    EPTZDewarp dewarp;
    ASSERT_EQ(dewarp.Init(kCentre, kCentre, kRadius, 175.f, c.mount, 112, 112), 0);
    const cv::Point centre = dewarp.GetPTZMapPt(c.pan, c.tilt, 20.f, 56, 56);
    // Steps of 10 output pixels are long enough for the rounding to whole fisheye pixels to hardly
    // change the direction.
    const cv::Point2d right(dewarp.GetPTZMapPt(c.pan, c.tilt, 20.f, 66, 56) - centre);
    const cv::Point2d down(dewarp.GetPTZMapPt(c.pan, c.tilt, 20.f, 56, 66) - centre);
    // With y pointing down, right (1, 0) and down (0, 1) have cross product +1. Turning both keeps
    // the sign and mirroring reverses it, so this test is independent of the upright test below.
    EXPECT_GT(right.cross(down), 0.0) << "mirrored, mount " << static_cast<int>(c.mount);
    cv::Point2d expected_down(0.0, 1.0);
    const cv::Point2d outwards(centre.x - kCentre, centre.y - kCentre);
    if (c.mount == EPTZMount::kCeiling) expected_down = -outwards;
    // kNone is expected to be oriented like a desk view, because View flips its signs for kCeiling
    // alone.
    if (c.mount == EPTZMount::kDesk || c.mount == EPTZMount::kNone) expected_down = outwards;
    const double cosine = down.dot(expected_down) / (cv::norm(down) * cv::norm(expected_down));
    // A cosine of 0.95 allows about 18 degrees between the measured and the expected direction.
    EXPECT_GT(cosine, 0.95) << "not upright, mount " << static_cast<int>(c.mount);
  }
}

TEST_F(EPTZDewarpTest, BuildMapMarksSourcesOutsideTheBoxOrCircleInvalid) {
  EPTZDewarp dewarp;
  ASSERT_EQ(dewarp.Init(kCentre, kCentre, kRadius, 175.f, EPTZMount::kCeiling, 64, 64), 0);
  const cv::Rect box(280, 280, 80, 80);
  // Tilt 90 aims along the lens axis, so output pixel (32, 32) looks at (320, 320), which is 40
  // pixels from the box corner at 280.
  ASSERT_EQ(dewarp.BuildMap(0.f, 90.f, 45.f, box.x, box.y, box.width, box.height), 0);
  // The view centre looks at the lens centre, 40 pixels into the box.
  EXPECT_NEAR(dewarp.map_x().at<float>(32, 32), 40.f, 1e-3);
  EXPECT_NEAR(dewarp.map_y().at<float>(32, 32), 40.f, 1e-3);
  int invalid = 0;
  for (int row = 0; row < 64; ++row) {
    for (int col = 0; col < 64; ++col) {
      const float x = dewarp.map_x().at<float>(row, col);
      const float y = dewarp.map_y().at<float>(row, col);
      // The circle can be left out of this condition: the box corners are about 57 pixels from the
      // centre, far inside the radius of 316.
      const bool outside = x < 0 || y < 0 || x > box.width || y > box.height;
      EXPECT_EQ(dewarp.valid_mask().at<uint8_t>(row, col), outside ? 255 : 0) << row << "," << col;
      invalid += outside;
    }
  }
  EXPECT_GT(invalid, 0);  // a 45 degree view sees more than this box
  const cv::Rect crop = dewarp.crop_rect();
  EXPECT_EQ(crop.width, crop.height);
  EXPECT_GT(crop.width, 0);
  EXPECT_EQ(cv::countNonZero(dewarp.valid_mask()(crop)), 0);

  // A view that reaches beyond the image circle is cut at the circle.
  ASSERT_EQ(dewarp.BuildMap(0.f, 10.f, 30.f, 0, 0, kSize, kSize), 0);
  for (int row = 0; row < 64; ++row) {
    for (int col = 0; col < 64; ++col) {
      const double r = std::hypot(dewarp.map_x().at<float>(row, col) - kCentre,
                                  dewarp.map_y().at<float>(row, col) - kCentre);
      // The small margin keeps points on the rim itself, where float rounding decides, out of the
      // check.
      if (r > kRadius + 1e-3) {
        EXPECT_EQ(dewarp.valid_mask().at<uint8_t>(row, col), 255);
      }
    }
  }
  EXPECT_GT(cv::countNonZero(dewarp.valid_mask()), 0);

  // A box that the view does not see leaves no valid area and no crop.
  ASSERT_EQ(dewarp.BuildMap(0.f, 90.f, 10.f, 600, 600, 30, 30), 0);
  EXPECT_EQ(cv::countNonZero(dewarp.valid_mask()), 64 * 64);
  EXPECT_TRUE(dewarp.crop_rect().empty());
}

TEST_F(EPTZDewarpTest, BoxAnglesLookAtTheBox) {
  EPTZDewarp dewarp;
  ASSERT_EQ(dewarp.Init(kCentre, kCentre, kRadius, 175.f, EPTZMount::kCeiling, 112, 112), 0);
  // Centred on the lens: straight down the axis.
  PTZAngles angles = dewarp.AnglesForBox({kCentre - 20, kCentre - 20, 40, 40});
  EXPECT_FLOAT_EQ(angles.pan, 0.f);
  EXPECT_FLOAT_EQ(angles.tilt, 90.f);
  // Above the centre (upwards is positive): pan 90.
  angles = dewarp.AnglesForBox({kCentre - 20, 100, 40, 40});
  EXPECT_NEAR(angles.pan, 90.f, 1e-4);
  EXPECT_LT(angles.tilt, 90.f);
  // Near the rim the tilt would fall below 10 degrees and is raised to 10.
  angles = dewarp.AnglesForBox({kCentre + kRadius - 10, kCentre - 10, 20, 20});
  EXPECT_NEAR(angles.pan, 0.f, 1e-4);
  EXPECT_FLOAT_EQ(angles.tilt, 10.f);
  // The chosen view's centre shows the box centre.
  const cv::Rect box(400, 150, 60, 60);
  angles = dewarp.AnglesForBox(box);
  const cv::Point centre = dewarp.GetPTZMapPt(angles.pan, angles.tilt, 30.f, 56, 56);
  // The margin of 1.5 covers the distance being cut to whole pixels in AnglesForBox (178.04
  // becomes 178 here) as well as the rounding of the mapped point.
  EXPECT_NEAR(centre.x, box.x + box.width / 2, 1.5);
  EXPECT_NEAR(centre.y, box.y + box.height / 2, 1.5);
}

TEST_F(EPTZDewarpTest, WallMountClampsFarSideBoxes) {
  EPTZDewarp dewarp;
  ASSERT_EQ(dewarp.Init(kCentre, kCentre, kRadius, 175.f, EPTZMount::kWall, 112, 112), 0);
  struct Case {
    cv::Rect box;
    float pan;
    float tilt;
  };
  // The side boxes have their centres 298 pixels from the lens centre, an incidence of about 84
  // degrees, so the limit of 80 takes effect in each direction. Right and up are positive.
  for (const Case& c : {Case{{kCentre - 20, kCentre - 20, 40, 40}, 0.f, 0.f},
                        Case{{2, kCentre - 20, 40, 40}, -80.f, 0.f},
                        Case{{kSize - 42, kCentre - 20, 40, 40}, 80.f, 0.f},
                        Case{{kCentre - 20, 2, 40, 40}, 0.f, 80.f},
                        Case{{kCentre - 20, kSize - 42, 40, 40}, 0.f, -80.f}}) {
    const PTZAngles angles = dewarp.AnglesForBox(c.box);
    EXPECT_NEAR(angles.pan, c.pan, 1e-4) << c.box;
    EXPECT_NEAR(angles.tilt, c.tilt, 1e-4) << c.box;
  }
}

TEST_F(EPTZDewarpTest, SearchCropZoomStaysInRangeAndGrowsWithTheBox) {
  EPTZDewarp dewarp;
  ASSERT_EQ(dewarp.Init(kCentre, kCentre, kRadius, 175.f, EPTZMount::kCeiling, 112, 112), 0);
  int previous = EPTZDewarp::kMinZoom;
  // The boxes share one centre and so get the same angles, leaving size as the only influence on
  // the zoom. The last box reaches beyond the picture, so its corners are pulled back to the rim;
  // no zoom passes the search and it ends at kMaxZoom.
  for (int half : {4, 15, 40, 90, 200, 400}) {
    const cv::Rect box(kCentre - half, kCentre - half, 2 * half, 2 * half);
    const PTZAngles angles = dewarp.AnglesForBox(box);
    const int zoom = dewarp.SearchCropZoom(box, angles.pan, angles.tilt);
    EXPECT_GE(zoom, EPTZDewarp::kMinZoom) << half;
    EXPECT_LE(zoom, EPTZDewarp::kMaxZoom) << half;
    EXPECT_GE(zoom, previous) << half;
    previous = zoom;
  }
  // Even at 5 degrees the view's edges lie about 14 pixels from the centre, outside this 4 pixel
  // box, so each step of the search moves down.
  EXPECT_EQ(dewarp.SearchCropZoom({kCentre - 2, kCentre - 2, 4, 4}, 0.f, 90.f),
            EPTZDewarp::kMinZoom);
  EXPECT_GT(previous, EPTZDewarp::kMinZoom);
}

// The view's top edge is held to cx even where the radius is a little
// smaller: a face near the rim keeps the wider zoom.
TEST_F(EPTZDewarpTest, SearchCropZoomHoldsTheTopEdgeToCx) {
  EPTZDewarp dewarp;
  const int radius = static_cast<int>(0.9896f * 640.f);  // 633: the pipeline's set-up
  ASSERT_EQ(dewarp.Init(640, 640, radius, 175.f, EPTZMount::kCeiling, 112, 112), 0);
  const cv::Rect box(988, 826, 238, 238);
  const PTZAngles angles = dewarp.AnglesForBox(box);
  // The tilt is raised to 10, so the top edge has incidence 80 + zoom. At zoom 8 it lies about 639
  // pixels out, beyond the radius of 633 but within cx = 640, so 8 does not pass. At 9 it lies
  // about 650 out and passes.
  EXPECT_EQ(dewarp.SearchCropZoom(box, angles.pan, angles.tilt), 9);
}

TEST_F(EPTZDewarpTest, CropBBoxCentresTheObjectInASquareView) {
  struct Case {
    EPTZMount mount;
    double pan;
    double tilt;
  };
  for (const Case& c : {Case{EPTZMount::kCeiling, 30, 45}, Case{EPTZMount::kCeiling, -120, 60},
                        Case{EPTZMount::kDesk, 200, 30}, Case{EPTZMount::kWall, 25, -20},
                        Case{EPTZMount::kWall, -40, 30}}) {
    for (int side : {112, 96}) {
      EPTZDewarp dewarp;
      ASSERT_EQ(dewarp.Init(kCentre, kCentre, kRadius, 175.f, c.mount, side, side), 0);
      // Needs the focal length that Init has just computed, so that the picture is drawn with the
      // same lens as the view is dewarped with.
      const cv::Mat fisheye =
          RenderFisheyeObject(c.mount, dewarp.focal(), c.pan, c.tilt, kSize, kRadius);
      // The marker is brighter than the object, so this box encloses the whole disc, as a
      // detector's box would.
      const cv::Rect box = BrightArea(fisheye, kObject);
      ASSERT_FALSE(box.empty());
      cv::Mat view;
      ASSERT_EQ(dewarp.CropBBox(fisheye(box).clone(), box, view), 0);
      ASSERT_FALSE(view.empty());
      EXPECT_EQ(view.cols, view.rows);
      // The crop is cut from a view of `side` pixels and cannot be larger; the lower limit makes
      // sure that little of the view is lost to invalid pixels.
      EXPECT_LE(view.cols, side);
      EXPECT_GT(view.cols, side * 3 / 4);
      EXPECT_EQ(view.type(), CV_8UC3);
      const cv::Rect marker = BrightArea(view, kMarker);
      ASSERT_FALSE(marker.empty()) << c.pan << "," << c.tilt;
      const cv::Point2d marker_centre(marker.x + marker.width / 2.0,
                                      marker.y + marker.height / 2.0);
      const double tolerance = 0.05 * view.cols;
      EXPECT_NEAR(marker_centre.x, view.cols / 2.0, tolerance) << c.pan << "," << c.tilt;
      EXPECT_NEAR(marker_centre.y, view.rows / 2.0, tolerance) << c.pan << "," << c.tilt;
      EXPECT_NEAR(static_cast<double>(marker.width) / marker.height, 1.0, 0.15);
      // The view is zoomed in on the object: the marker is large but the
      // object still surrounds it.
      EXPECT_GT(marker.width, view.cols / 8) << c.pan << "," << c.tilt;
      EXPECT_LT(marker.width, view.cols / 2) << c.pan << "," << c.tilt;
      // Two pixels in from the left edge the object must still be visible, without background or
      // black border.
      EXPECT_EQ(view.at<cv::Vec3b>(view.rows / 2, 2), cv::Vec3b::all(kObject));
    }
  }
}

TEST_F(EPTZDewarpTest, CropBBoxRefusesMissingInput) {
  EPTZDewarp dewarp;
  const cv::Mat fisheye(kSize, kSize, CV_8UC3, cv::Scalar::all(90));
  const cv::Rect box(300, 100, 60, 60);
  // Starts out filled, so that an empty result proves CropBBox released it. It is filled again
  // before the next refusal for the same reason.
  cv::Mat out(4, 4, CV_8UC3);
  EXPECT_EQ(dewarp.CropBBox(fisheye(box).clone(), box, out), -1);  // before Init
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(dewarp.Init(kCentre, kCentre, kRadius, 175.f, EPTZMount::kCeiling, 64, 64), 0);
  out = cv::Mat(4, 4, CV_8UC3);
  EXPECT_EQ(dewarp.CropBBox(cv::Mat(), box, out), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(dewarp.CropBBox(fisheye(box).clone(), cv::Rect(300, 100, 0, 60), out), -1);
  // The maps exist by now, so the missing source alone causes this refusal.
  EXPECT_EQ(dewarp.Generate(cv::Mat(), out), -1);
}

TEST_F(EPTZDewarpTest, GenerateSamplesTheSourceThroughTheMaps) {
  EPTZDewarp dewarp;
  ASSERT_EQ(dewarp.Init(kCentre, kCentre, kRadius, 175.f, EPTZMount::kCeiling, 32, 32), 0);
  const cv::Rect box(250, 250, 140, 140);
  // Zoom 20 stays within the box: the view's corners lie less than 60 pixels from its centre on
  // either axis, and the box reaches 70. No sample therefore needs the border colour.
  ASSERT_EQ(dewarp.BuildMap(0.f, 90.f, 20.f, box.x, box.y, box.width, box.height), 0);
  // Horizontal ramp: the value is the source column.
  cv::Mat source(box.height, box.width, CV_32FC1);
  for (int row = 0; row < source.rows; ++row) {
    // Interpolating a linear ramp gives back the position itself, so each output value should
    // equal its map_x entry. Float pixels keep the fraction.
    for (int col = 0; col < source.cols; ++col) source.at<float>(row, col) = col;
  }
  cv::Mat view;
  ASSERT_EQ(dewarp.Generate(source, view), 0);
  ASSERT_EQ(view.size(), cv::Size(32, 32));
  for (int row = 0; row < 32; row += 5) {
    for (int col = 0; col < 32; col += 5) {
      ASSERT_EQ(dewarp.valid_mask().at<uint8_t>(row, col), 0);
      // remap rounds positions to 1/32 of a pixel for bilinear sampling, an error of at most about
      // 0.016.
      EXPECT_NEAR(view.at<float>(row, col), dewarp.map_x().at<float>(row, col), 0.05);
    }
  }
}

TEST_F(EPTZDewarpTest, FindMinRectFindsTheLargestZeroRectangle) {
  cv::Mat block(8, 10, CV_8UC1, cv::Scalar(255));
  block(cv::Rect(4, 5, 3, 2)).setTo(0);
  EXPECT_EQ(EPTZDewarp::FindMinRect(block), cv::Rect(4, 5, 3, 2));

  EXPECT_EQ(EPTZDewarp::FindMinRect(cv::Mat(6, 6, CV_8UC1, cv::Scalar(255))), cv::Rect());
  EXPECT_EQ(EPTZDewarp::FindMinRect(cv::Mat()), cv::Rect());
  EXPECT_EQ(EPTZDewarp::FindMinRect(cv::Mat::zeros(5, 7, CV_8UC1)), cv::Rect(0, 0, 7, 5));

  // Two equal blocks: the first one found (upper bottom edge) wins.
  cv::Mat tie(10, 10, CV_8UC1, cv::Scalar(255));
  // Both blocks have 6 pixels. This one ends in row 3 and the other in row 6, and a later
  // rectangle of equal area does not replace the first.
  tie(cv::Rect(6, 1, 2, 3)).setTo(0);
  tie(cv::Rect(1, 5, 3, 2)).setTo(0);
  EXPECT_EQ(EPTZDewarp::FindMinRect(tie), cv::Rect(6, 1, 2, 3));

  // A plus sign: the bar is larger than the post.
  cv::Mat plus(9, 9, CV_8UC1, cv::Scalar(255));
  // The post has 3 x 9 = 27 pixels and the bar 9 x 2 = 18, so the post is the expected result.
  plus(cv::Rect(3, 0, 3, 9)).setTo(0);
  plus(cv::Rect(0, 4, 9, 2)).setTo(0);
  EXPECT_EQ(EPTZDewarp::FindMinRect(plus), cv::Rect(3, 0, 3, 9));

  EXPECT_THROW(EPTZDewarp::FindMinRect(cv::Mat::zeros(4, 4, CV_32FC1)), std::invalid_argument);
}

TEST_F(EPTZDewarpTest, FindMinRectMatchesExhaustiveSearchOnRandomMasks) {
  // The fixed seed gives the same masks on each run, so a failing trial number can be reproduced.
  cv::RNG rng(9);
  for (int trial = 0; trial < 20; ++trial) {
    cv::Mat mask(12, 15, CV_8UC1);
    for (auto it = mask.begin<uint8_t>(); it != mask.end<uint8_t>(); ++it) {
      *it = rng.uniform(0, 100) < 25 ? 255 : 0;
    }
    int best = 0;
    // Tries each position and size directly, which is slow but shares no logic with the run
    // lengths in FindMinRect.
    for (int y = 0; y < mask.rows; ++y) {
      for (int x = 0; x < mask.cols; ++x) {
        for (int h = 1; y + h <= mask.rows; ++h) {
          for (int w = 1; x + w <= mask.cols; ++w) {
            if (cv::countNonZero(mask(cv::Rect(x, y, w, h))) == 0) best = std::max(best, w * h);
          }
        }
      }
    }
    const cv::Rect found = EPTZDewarp::FindMinRect(mask);
    // Areas are compared instead of rectangles, since several rectangles can tie for the largest.
    // The next check makes sure that the one found really is free of nonzero pixels.
    EXPECT_EQ(found.area(), best) << trial;
    EXPECT_EQ(cv::countNonZero(mask(found)), 0) << trial;
  }
}

}  // namespace
}  // namespace qoral::kovis

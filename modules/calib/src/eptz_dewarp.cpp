/*
 * Works out which fisheye position each pixel of a flat virtual view comes from, and resamples the
 * part of the picture under a detection box accordingly. CropBBox drives the work: AnglesForBox
 * aims the view, SearchCropZoom picks its width, BuildMap stores one source position per output
 * pixel, Generate resamples, and the largest valid square is cut out. The zoom search and the maps
 * both go through Project, so they share one geometry. Init has to succeed first, since it sets
 * the lens and allocates the maps that BuildMap fills through row pointers.
 */
#include "eptz_dewarp.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "log_utils.h"
#include "rect_utils.h"

namespace qoral::kovis {
namespace {

constexpr double kDewarpPi = 3.14159265358979323846;
constexpr double kDegToRad = kDewarpPi / 180.0;
constexpr double kRadToDeg = 180.0 / kDewarpPi;
// A wall camera cannot usefully turn further than this to either side or up/down.
constexpr double kWallLimitDeg = 80.0;
// Below this tilt a ceiling or desk view would look almost along the lens rim.
constexpr double kMinTiltDeg = 10.0;
constexpr uint8_t kInvalid = 255;

// Rounding can push |ratio| a hair above 1 for rays along an axis; acos would
// then give NaN and poison the maps.
double SafeAcos(double ratio) { return std::acos(std::clamp(ratio, -1.0, 1.0)); }

double ClampWallAngle(double degrees) {
  if (degrees >= kWallLimitDeg) return kWallLimitDeg;
  if (degrees <= -kWallLimitDeg) return -kWallLimitDeg;
  return degrees;
}

// Moves a point that lies beyond the image circle back onto it, towards the centre.
cv::Point2f PullInsideCircle(cv::Point2f point, cv::Point2f centre, double radius) {
  const cv::Point2f offset = point - centre;
  const double distance = std::hypot(offset.x, offset.y);
  if (distance <= radius || distance == 0.0) return point;
  // Scales the offset and keeps its direction: with centre (320, 320) and radius 316, the point
  // (720, 320) has offset 400 and lands on (636, 320).
  return centre + offset * static_cast<float>(radius / distance);
}

// Right and bottom edges are excluded: a box at x = 300 of width 60 holds columns 300 to 359.
bool InsideBox(const cv::Point& point, const cv::Rect& box) {
  return point.x >= box.x && point.x < box.x + box.width && point.y >= box.y &&
         point.y < box.y + box.height;
}

}  // namespace

// Trigonometry of one (pan, tilt, zoom) view, shared by all its output pixels.
class EPTZDewarp::View {
 public:
  // zoom_deg is the angle from the view's centre to its top or bottom edge, so the full height
  // spans twice that. At 45 degrees the edge lies tan(45) = 1 from the centre on the unit plane.
  // The width uses the same pixel size, which keeps pixels square.
  View(double pan_deg, double tilt_deg, double zoom_deg, int width, int height, EPTZMount mount)
      : cos_pan(std::cos(pan_deg * kDegToRad)),
        sin_pan(std::sin(pan_deg * kDegToRad)),
        cos_tilt(std::cos(tilt_deg * kDegToRad)),
        sin_tilt(std::sin(tilt_deg * kDegToRad)),
        pixel(2.0 * std::tan(zoom_deg * kDegToRad) / height),
        half_width(width / 2),
        half_height(height / 2),
        sign_v(mount == EPTZMount::kCeiling ? -1.0 : 1.0),
        sign_u(mount == EPTZMount::kCeiling ? 1.0 : -1.0) {}

  const double cos_pan, sin_pan, cos_tilt, sin_tilt;
  const double pixel;  // size of one output pixel on the unit image plane
  const int half_width, half_height;
  // A ceiling view has both signs flipped against the other mounts. Flipping both turns the view
  // by 180 degrees, whereas flipping just one would mirror it.
  const double sign_v, sign_u;
};

// The zero view size makes Initialised() false, so CropBBox refuses to work until Init has
// succeeded.
EPTZDewarp::EPTZDewarp()
    : mount_(EPTZMount::kCeiling),
      cx_(0),
      cy_(0),
      radius_(0),
      out_width_(0),
      out_height_(0),
      fov_(0.f),
      focal_(0.f) {
  LogRegister(kCvLoggerName, kCvLogFileBaseName);
}

int EPTZDewarp::Init(int cx, int cy, int radius, float fov_degrees, EPTZMount mount, int out_width,
                     int out_height) {
  // All checks come before the first assignment, so a rejected call leaves the earlier set-up
  // usable. The negated comparisons also reject a NaN field of view, which would pass plain `<=`
  // and `>=` tests.
  if (radius <= 0 || out_width <= 0 || out_height <= 0 || !(fov_degrees > 0.f) ||
      !(fov_degrees < 360.f)) {
    QORAL_LOG_CV(warn, "EPTZDewarp: invalid set-up radius={} fov={} output={}x{}", radius,
                 fov_degrees, out_width, out_height);
    return -1;
  }
  cx_ = cx;
  cy_ = cy;
  radius_ = radius;
  mount_ = mount;
  out_width_ = out_width;
  out_height_ = out_height;
  fov_ = fov_degrees * static_cast<float>(kDegToRad);
  // Solves the lens equation at the rim, where the incidence is fov / 2 and r equals the radius.
  // For radius 633 and 175 degrees this is 633 / (2 tan(43.75)), about 330.6 pixels.
  focal_ = static_cast<float>(radius / (2.0 * std::tan(fov_ / 4.0)));
  map_x_ = cv::Mat::zeros(out_height, out_width, CV_32FC1);
  map_y_ = cv::Mat::zeros(out_height, out_width, CV_32FC1);
  valid_mask_ = cv::Mat::zeros(out_height, out_width, CV_8UC1);
  crop_rect_ = cv::Rect();
  return 0;
}

int EPTZDewarp::Generate(const cv::Mat& source, cv::Mat& destination) const {
  if (source.empty() || map_x_.empty()) {
    destination.release();
    return -1;
  }
  // remap cannot work in place, so a local result is used in case the destination shares the
  // source's pixels.
  cv::Mat resampled;
  cv::remap(source, resampled, map_x_, map_y_, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
            cv::Scalar::all(0));
  destination = resampled;
  return 0;
}

void EPTZDewarp::CalIncidentAngle(double x, double y, double z, double length, double& azimuth,
                                  double& incidence) const {
  switch (mount_) {
    case EPTZMount::kNone:
      QORAL_LOG_CV(warn, "Fall back to ceiling mount with NONE mount position");
      [[fallthrough]];
    case EPTZMount::kCeiling:
    case EPTZMount::kDesk:
      // The lens axis is z here and x for a wall mount. Incidence is measured from that axis,
      // azimuth around it.
      azimuth = std::atan2(y, x);
      incidence = SafeAcos(z / length);
      return;
    case EPTZMount::kWall:
      azimuth = std::atan2(z, y);
      incidence = SafeAcos(x / length);
      return;
  }
  QORAL_LOG_CV(info, "{}: Not implemented yet.", __func__);
  throw std::runtime_error("Not implemented yet.");
}

EPTZDewarp::ViewPoint EPTZDewarp::Project(const View& view, int col, int row) const {
  // Position on the image plane one unit in front of the viewer, zero at pixel (half_width,
  // half_height).
  const double v = (view.half_height - row) * view.sign_v * view.pixel;
  const double u = (view.half_width - col) * view.sign_u * view.pixel;
  // Tilts the ray, then pans it. The middle pixel (u = v = 0) gives (cos pan cos tilt, sin pan cos
  // tilt, sin tilt). Rotation keeps the length, so it can be taken from u, v and 1 below.
  const double tilted = view.cos_tilt - v * view.sin_tilt;
  const double z = v * view.cos_tilt + view.sin_tilt;
  const double x = view.cos_pan * tilted - view.sin_pan * u;
  const double y = view.sin_pan * tilted + view.cos_pan * u;
  const double length = std::sqrt(u * u + v * v + 1.0);
  double azimuth = 0.0;
  double incidence = 0.0;
  CalIncidentAngle(x, y, z, length, azimuth, incidence);
  const double r = 2.0 * focal_ * std::tan(incidence / 2.0);
  // Image rows grow downwards while the azimuth counts upwards, hence the minus sign for y.
  return {{cx_ + r * std::cos(azimuth), cy_ - r * std::sin(azimuth)}, r};
}

int EPTZDewarp::BuildMap(float pan, float tilt, float zoom, int box_x, int box_y, int box_width,
                         int box_height) {
  const View view(pan, tilt, zoom, out_width_, out_height_, mount_);
  // The loop writes invalid pixels only, so marks from the previous view have to be cleared first.
  valid_mask_.setTo(0);
  for (int row = 0; row < out_height_; ++row) {
    auto* map_x = map_x_.ptr<float>(row);
    auto* map_y = map_y_.ptr<float>(row);
    auto* valid = valid_mask_.ptr<uint8_t>(row);
    for (int col = 0; col < out_width_; ++col) {
      const ViewPoint point = Project(view, col, row);
      map_x[col] = static_cast<float>(point.fisheye.x - box_x);
      map_y[col] = static_cast<float>(point.fisheye.y - box_y);
      const bool inside = point.radius <= radius_ && map_x[col] >= 0.f && map_y[col] >= 0.f &&
                          map_x[col] <= box_width && map_y[col] <= box_height;
      if (!inside) valid[col] = kInvalid;
    }
  }
  // The square must be cut from a rectangle without invalid pixels, or black border would show in
  // the crop.
  crop_rect_ = FindMinRect(valid_mask_);
  squareRect(crop_rect_, std::min(crop_rect_.width, crop_rect_.height));
  return 0;
}

cv::Point EPTZDewarp::GetPTZMapPt(float pan, float tilt, float zoom, int col, int row) const {
  const View view(pan, tilt, zoom, out_width_, out_height_, mount_);
  const cv::Point2d point = Project(view, col, row).fisheye;
  return {cvRound(point.x), cvRound(point.y)};
}

int EPTZDewarp::SearchCropZoom(const cv::Rect& box, float pan, float tilt) const {
  const cv::Point2f centre(static_cast<float>(cx_), static_cast<float>(cy_));
  // Box corners can lie beyond the image circle, where the lens shows nothing, so they are brought
  // to the rim before asking whether the view holds them.
  const cv::Point2f top_left = PullInsideCircle(box.tl(), centre, radius_);
  const cv::Point2f bottom_right = PullInsideCircle(box.br(), centre, radius_);
  const int w = out_width_;
  const int h = out_height_;
  const cv::Point outline[] = {{0, 0}, {w / 2, 0}, {w, 0}, {w, h}, {0, h}};
  constexpr int kTopMiddle = 1;

  // Binary search for the first zoom that passes the test below, which relies on wider zooms
  // passing as well. A passing mid stays a candidate (hi = mid) and a failing one is dropped (lo =
  // mid + 1), so the range shrinks on each pass. The first mid is 32.
  int lo = kMinZoom;
  int hi = kMaxZoom;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    std::vector<cv::Point> polygon;
    for (const cv::Point& pixel : outline) {
      polygon.push_back(GetPTZMapPt(pan, tilt, static_cast<float>(mid), pixel.x, pixel.y));
    }
    const auto outside = std::count_if(polygon.begin(), polygon.end(),
                                       [&](const cv::Point& p) { return !InsideBox(p, box); });
    const cv::Point2f top_middle(polygon[kTopMiddle]);
    // The view's top edge is held to cx, not to the radius: that is the zoom
    // search's own measure, and faces near the rim get the zoom they always had.
    const bool view_leaves_circle =
        std::hypot(top_middle.x - centre.x, top_middle.y - centre.y) > centre.x;
    // A corner lying exactly on the outline gives 0 and does not count as held.
    const bool view_holds_box = cv::pointPolygonTest(polygon, top_left, false) > 0 &&
                                cv::pointPolygonTest(polygon, bottom_right, false) > 0;
    if (outside >= 2 || view_leaves_circle || view_holds_box) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // When no zoom passes, lo has climbed to kMaxZoom.
  return lo;
}

PTZAngles EPTZDewarp::AnglesForBox(const cv::Rect& box) const {
  const double dy = cy_ - box.height / 2 - box.y;  // upwards positive
  const double bx = box.x + box.width / 2;
  const double distance = std::trunc(std::hypot(dy, bx - cx_));
  // Inverse of the lens equation in Project. Capping the distance at the radius keeps the
  // incidence within half the field of view.
  const double incidence = 2.0 * std::atan(std::min<double>(radius_, distance) / (2.0 * focal_));

  PTZAngles angles;
  if (mount_ == EPTZMount::kWall) {
    // The horizontal offset is mirrored here and the minus sign in the next line undoes it, so a
    // box right of the centre gets a positive pan.
    const double phi = std::atan2(dy, cx_ - bx);
    const double pan = -std::atan2(std::cos(phi) * std::sin(incidence), std::cos(incidence));
    // Equals the arcsine of the ray's upward component, so boxes above the centre tilt up.
    const double tilt = kDewarpPi / 2.0 - SafeAcos(std::sin(phi) * std::sin(incidence));
    angles.pan = static_cast<float>(ClampWallAngle(pan * kRadToDeg));
    angles.tilt = static_cast<float>(ClampWallAngle(tilt * kRadToDeg));
  } else {
    angles.pan = static_cast<float>(std::atan2(dy, bx - cx_) * kRadToDeg);
    // Tilt is measured from the plane across the lens axis: a box on the centre gives 90. At the
    // rim of a 175 degree lens the incidence is 87.5, and the resulting 2.5 is raised to 10.
    angles.tilt = static_cast<float>(std::max(90.0 - incidence * kRadToDeg, kMinTiltDeg));
  }
  return angles;
}

int EPTZDewarp::CropBBox(const cv::Mat& source, const cv::Rect& box, cv::Mat& destination) {
  if (!Initialised() || source.empty() || box.empty()) {
    QORAL_LOG_CV(warn, "EPTZDewarp: nothing to dewarp (no set-up, empty source or empty box)");
    destination.release();
    return -1;
  }
  const PTZAngles angles = AnglesForBox(box);
  const int zoom = SearchCropZoom(box, angles.pan, angles.tilt);
  BuildMap(angles.pan, angles.tilt, static_cast<float>(zoom), box.x, box.y, box.width, box.height);
  cv::Mat view;
  Generate(source, view);
  // A view without any valid pixel still returns 0, so callers have to check the destination for
  // emptiness too.
  if (crop_rect_.empty()) {
    destination.release();
  } else {
    // The clone gives the caller a picture of its own instead of a window into the whole view's
    // buffer.
    destination = view(crop_rect_).clone();
  }
  return 0;
}

cv::Rect EPTZDewarp::FindMinRect(const cv::Mat& mask) {
  if (mask.empty()) return {};
  if (mask.type() != CV_8UC1) {
    throw std::invalid_argument("FindMinRect: the mask must be single-channel 8-bit");
  }
  // up/left: lengths of the runs of zero pixels that end at each pixel.
  cv::Mat up = cv::Mat::zeros(mask.size(), CV_32SC1);
  cv::Mat left = cv::Mat::zeros(mask.size(), CV_32SC1);
  cv::Rect best;
  int best_area = 0;
  for (int row = 0; row < mask.rows; ++row) {
    const auto* pixels = mask.ptr<uint8_t>(row);
    for (int col = 0; col < mask.cols; ++col) {
      if (pixels[col] != 0) continue;
      up.at<int>(row, col) = row > 0 ? up.at<int>(row - 1, col) + 1 : 1;
      left.at<int>(row, col) = col > 0 ? left.at<int>(row, col - 1) + 1 : 1;
      int narrowest = left.at<int>(row, col);
      // Tries each rectangle whose bottom-right corner is this pixel, growing upwards; its width
      // is the shortest left run among its rows. For a zero block at (4, 5) of 3 x 2, pixel (6, 6)
      // has left 3 and up 2, giving area 6 and the corner (6 - 3 + 1, 6 - 2 + 1).
      for (int height = 1; height <= up.at<int>(row, col); ++height) {
        narrowest = std::min(narrowest, left.at<int>(row - height + 1, col));
        const int area = height * narrowest;
        if (area > best_area) {
          best_area = area;
          best = cv::Rect(col - narrowest + 1, row - height + 1, narrowest, height);
        }
      }
    }
  }
  return best;
}

}  // namespace qoral::kovis

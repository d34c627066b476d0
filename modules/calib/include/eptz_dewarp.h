// Electronic pan-tilt-zoom view of a fisheye picture: turns a detection box
// into an undistorted square view of the object under a stereographic lens
// model (r = 2 f tan(theta / 2)).
#pragma once

#include <opencv2/core.hpp>

#include "zel_types.h"

namespace qoral::kovis {

// Pan and tilt (degrees) of the view that looks at a box.
struct PTZAngles {
  float pan = 0.f;
  float tilt = 0.f;
};

// Keeps its lookup maps between calls: one object serves one stream, on one
// thread at a time. Views and maps are only meaningful after a successful Init.
class EPTZDewarp {
 public:
  static constexpr int kMinZoom = 5;
  static constexpr int kMaxZoom = 60;

  EPTZDewarp();

  // Lens centre and image-circle radius in fisheye pixels, field of view in
  // degrees, size of the dewarped view. Returns 0, or -1 (nothing changed)
  // for a non-positive radius or view size or a field of view outside
  // (0, 360) degrees.
  int Init(int cx, int cy, int radius, float fov_degrees, EPTZMount mount, int out_width,
           int out_height);

  // Resamples `source` through the current maps (bilinear, black border).
  // Returns -1 with an empty destination when there is no map or no source.
  int Generate(const cv::Mat& source, cv::Mat& destination) const;

  // Azimuth and incidence angle (radians) of the ray (x, y, z) of the given
  // length, as the lens of the configured mount sees it. Throws
  // std::runtime_error for a mount it does not know.
  void CalIncidentAngle(double x, double y, double z, double length, double& azimuth,
                        double& incidence) const;

  // Fills the maps, the valid mask and the crop rectangle for the view
  // (angles in degrees) of a source whose first pixel is the box's top-left
  // corner.
  int BuildMap(float pan, float tilt, float zoom, int box_x, int box_y, int box_width,
               int box_height);

  // Absolute fisheye position shown by output pixel (col, row) of a view.
  cv::Point GetPTZMapPt(float pan, float tilt, float zoom, int col, int row) const;

  // Narrowest zoom (whole degrees, kMinZoom..kMaxZoom) that still holds the box.
  int SearchCropZoom(const cv::Rect& box, float pan, float tilt) const;

  // View angles that centre the box, as CropBBox chooses them.
  PTZAngles AnglesForBox(const cv::Rect& box) const;

  // Dewarps `source` (the part of the fisheye picture under `box`, starting at
  // its top-left corner) into the largest valid square view. Returns 0, or -1
  // with an empty destination before Init or for an empty source or box.
  int CropBBox(const cv::Mat& source, const cv::Rect& box, cv::Mat& destination);

  // Largest axis-aligned rectangle of zero pixels in a single-channel 8-bit
  // mask; the first one found wins ties, (0, 0, 0, 0) when there is none.
  // Throws std::invalid_argument for any other kind of matrix.
  static cv::Rect FindMinRect(const cv::Mat& mask);

  EPTZMount mount() const { return mount_; }
  float focal() const { return focal_; }
  float fov() const { return fov_; }
  const cv::Mat& map_x() const { return map_x_; }
  const cv::Mat& map_y() const { return map_y_; }
  // 0 where an output pixel has a valid source, 255 where not.
  const cv::Mat& valid_mask() const { return valid_mask_; }
  const cv::Rect& crop_rect() const { return crop_rect_; }

 private:
  struct ViewPoint {
    cv::Point2d fisheye;
    double radius;  // distance from the lens centre
  };
  class View;

  ViewPoint Project(const View& view, int col, int row) const;
  bool Initialised() const { return out_width_ > 0 && out_height_ > 0; }

  EPTZMount mount_;
  int cx_;
  int cy_;
  int radius_;
  int out_width_;
  int out_height_;
  float fov_;
  float focal_;
  cv::Mat map_x_;
  cv::Mat map_y_;
  cv::Mat valid_mask_;
  cv::Rect crop_rect_;
};

}  // namespace qoral::kovis

#include "detector_frame_utils.h"

#include <stdexcept>
#include <string>

#include "log_utils.h"

namespace qoral {
namespace kovis {

void RequireFramePixels(const uint8_t* pixels, int width, int height, const char* detector) {
  if (pixels != nullptr && width > 0 && height > 0) return;
  QORAL_LOG_CV(err, "{}: invalid frame, pixels {}, size {}x{}", detector,
               pixels == nullptr ? "null" : "set", width, height);
  throw std::invalid_argument(std::string(detector) + ": invalid frame");
}

void ScaleObjectsToFrame(std::vector<ZelObject>& objects, size_t first, float scaleX,
                         float scaleY) {
  for (size_t i = first; i < objects.size(); ++i) {
    ZelObject& object = objects[i];
    object.box.x *= scaleX;
    object.box.width *= scaleX;
    object.box.y *= scaleY;
    object.box.height *= scaleY;
    for (cv::Point2f& point : object.keypoints) {
      point.x *= scaleX;
      point.y *= scaleY;
    }
  }
}

}  // namespace kovis
}  // namespace qoral

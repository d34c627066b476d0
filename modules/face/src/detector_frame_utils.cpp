/*
 * Holds the steps around a detector's engine run: refusing unusable frames, feeding the pixels to
 * the backend, running it, and scaling boxes and points by the caller's factors. An invalid frame
 * or a failed run is logged and thrown, so a returned size means that the engine ran.
 */
#include "detector_frame_utils.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "log_utils.h"
#include "tensor_desc.h"

namespace qoral {
namespace kovis {

void RequireFramePixels(const uint8_t* pixels, int width, int height, const char* detector) {
  if (pixels != nullptr && width > 0 && height > 0) return;
  QORAL_LOG_CV(err, "{}: invalid frame, pixels {}, size {}x{}", detector,
               pixels == nullptr ? "null" : "set", width, height);
  throw std::invalid_argument(std::string(detector) + ": invalid frame");
}

cv::Size RunEngineOnFrame(EngineBackend& backend, const std::string& inputName,
                          const uint8_t* pixels, int width, int height, ColorFormat format,
                          const float* mean, const float* norm, const char* detector) {
  RequireFramePixels(pixels, width, height, detector);
  // The casts to unsigned rely on the check above, which lets only positive sizes through.
  const TensorDesc frameDesc(inputName,
                             {3, static_cast<uint32_t>(height), static_cast<uint32_t>(width)});
  int usedWidth = 0;
  int usedHeight = 0;
  backend.SetEngineInput(pixels, frameDesc, format, mean, norm, usedWidth, usedHeight);
  if (!backend.RunEngine()) {
    QORAL_LOG_CV(err, "{} RunEngine failed", detector);
    throw std::runtime_error(std::string(detector) + " RunEngine failed");
  }
  return cv::Size(usedWidth, usedHeight);
}

// Objects before `first` stay untouched, so a caller that appends to a filled list can scale just
// its new ones. The scaling is in place: a second call on the same range scales again.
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

bool AllFinite(std::initializer_list<float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace kovis
}  // namespace qoral

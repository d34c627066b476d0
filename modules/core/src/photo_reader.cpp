#include "photo_reader.h"

#include <opencv2/imgcodecs.hpp>

#include "image_header/image_header.h"
#include "log_utils.h"

namespace qoral {
namespace kovis {

cv::Mat ReadColorPhoto(const std::string& path) {
  const auto size = image_header::ReadImageFileSize(path);
  if (!size) {
    QORAL_LOG_CV(err, "Image size cannot be told from its header: {}", path);
    return cv::Mat();
  }
  if (image_header::MoreThanAPhoto(*size)) {
    QORAL_LOG_CV(err, "Image of {}x{} pixels exceeds the {} pixels a photo may have: {}",
                 size->width, size->height, image_header::kMaxPhotoPixels, path);
    return cv::Mat();
  }
  return cv::imread(path, cv::IMREAD_COLOR);
}

}  // namespace kovis
}  // namespace qoral

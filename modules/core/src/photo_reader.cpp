#include "photo_reader.h"

#include <exception>
#include <optional>

#include <opencv2/imgcodecs.hpp>

#include "image_header/image_header.h"
#include "image_header/photo_snapshot.h"
#include "log_utils.h"

namespace qoral {
namespace kovis {

namespace {

using image_header::ImageFormat;
using image_header::PhotoSnapshot;

// A decoder that throws (OpenCV's own pixel bound, set through
// OPENCV_IO_MAX_IMAGE_PIXELS, raises cv::Exception; OpenEXR throws its own)
// leaves the photo unread.
// Decoded from the copy's bytes, or, where OpenCV would write the bytes to a
// temporary file of its own in a shared folder, from the copy's own path.
cv::Mat Decode(const std::string& path, const PhotoSnapshot& photo, ImageFormat format) {
  const bool by_name = image_header::DecodedFromNamedFileOnly(format);
  cv::Mat decoded;
  try {
    if (by_name) {
      decoded = cv::imread(photo.path(), cv::IMREAD_COLOR);
    } else {
      const std::string_view bytes = photo.bytes();
      const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8UC1,
                            const_cast<char*>(bytes.data()));
      decoded = cv::imdecode(encoded, cv::IMREAD_COLOR);
    }
  } catch (const std::exception& e) {
    QORAL_LOG_CV(err, "Image cannot be decoded: {}: {}", path, e.what());
  }
  // OpenCV 4.6 leaves the file of a Radiance photo open when its pixels
  // cannot be decoded: each such photo would keep a descriptor, and the
  // copy's memory, for as long as the process lives.
  if (by_name) photo.CloseLeftOpen();
  return decoded;
}

}  // namespace

cv::Mat ReadColorPhoto(const std::string& path) {
  std::string why;
  const std::optional<PhotoSnapshot> photo =
      PhotoSnapshot::Take(path, image_header::kMaxPhotoFileBytes, &why);
  if (!photo) {
    QORAL_LOG_CV(err, "Image file not read: {}: {}", path, why);
    return cv::Mat();
  }
  const auto size = photo->Header();
  if (!size) {
    QORAL_LOG_CV(err, "Image size cannot be told from its header: {}", path);
    return cv::Mat();
  }
  if (image_header::MoreThanAPhoto(*size)) {
    QORAL_LOG_CV(err, "Image of {}x{} pixels exceeds the {} pixels a photo may have: {}",
                 size->width, size->height, image_header::kMaxPhotoPixels, path);
    return cv::Mat();
  }
  return Decode(path, *photo, size->format);
}

}  // namespace kovis
}  // namespace qoral

/*
 * Reads a photo into a colour matrix in stages that grow in cost: a bounded snapshot of the file,
 * its header, cheap limits, then the shared decoder. Each failing stage logs its reason with the
 * path and yields an empty matrix, so callers test for emptiness rather than catch an error.
 */
#include "photo_reader.h"

#include <optional>

#include "image_header/image_header.h"
#include "image_header/jpeg_scans.h"
#include "image_header/photo_snapshot.h"
#include "log_utils.h"
#include "photo_decoding/photo_decoder.h"

namespace qoral {
namespace kovis {

namespace {

using image_header::PhotoSnapshot;
using photo_decoding::PhotoDecoder;

// Refusals that cost a walk over the copy at most, for what no photo does:
// they spare honest callers a decoding process held to its limits.
bool CheapRefusal(const std::string& path, const PhotoSnapshot& photo,
                  const image_header::ImageSize& size) {
  if (image_header::MoreThanAPhoto(size)) {
    QORAL_LOG_CV(err, "Image of {}x{} pixels exceeds the {} pixels a photo may have: {}",
                 size.width, size.height, image_header::kMaxPhotoPixels, path);
    return true;
  }
  if (size.format == image_header::ImageFormat::kJpeg) {
    // The scan count walks the JPEG data, so it waits until the size has passed; exactly
    // kMaxJpegScans scans are still accepted.
    const uint64_t scans = image_header::CountJpegScans(photo.bytes());
    if (scans > image_header::kMaxJpegScans) {
      QORAL_LOG_CV(err, "JPEG image of more than {} scans: {}", image_header::kMaxJpegScans, path);
      return true;
    }
  }
  return false;
}

}  // namespace

bool StartPhotoDecoding() {
  std::string why;
  if (PhotoDecoder::Shared().Start(&why)) return true;
  QORAL_LOG_CV(err, "Photo decoding unavailable, no photo can be read: {}", why);
  return false;
}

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
  if (CheapRefusal(path, *photo, *size)) return cv::Mat();
  // The decoder gets the snapshot's descriptor, length and parsed size, not the path, so it works
  // from the same snapshot that was checked above.
  PhotoDecoder::Result decoded =
      PhotoDecoder::Shared().Decode(photo->fd(), photo->bytes().size(), *size);
  if (decoded.outcome != PhotoDecoder::Outcome::kDecoded) {
    QORAL_LOG_CV(err, "Image cannot be decoded: {}: {}", path, decoded.why);
    return cv::Mat();
  }
  return decoded.picture;
}

}  // namespace kovis
}  // namespace qoral

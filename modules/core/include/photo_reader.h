// Reading a photo file for the face pipelines.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace qoral {
namespace kovis {

// The photo as a 3-channel colour image (blue, green, red), or an empty image
// when it cannot be read. The file is read once, whole, into a private copy
// (a file larger than image_header::kMaxPhotoFileBytes is refused unread);
// its header is checked on the copy and the copy is decoded, so a file
// replaced meanwhile changes nothing. A photo whose size its header does not
// tell, that would decode to more pixels than any camera takes
// (image_header::kMaxPhotoPixels), or that is a JPEG file of more scans than
// any photo has (image_header::kMaxJpegScans), is not decoded at all. The
// others are decoded outside this process, within limits set from their
// header (photo_decoding::PhotoDecoder): a photo that breaks them is read as
// one that cannot be read.
cv::Mat ReadColorPhoto(const std::string& path);

// Starts the process that decodes photos now, so that a decoder program
// missing or broken is logged at set-up, not at the first photo; false when
// it cannot start (every photo then fails as unreadable, and each logs why).
bool StartPhotoDecoding();

}  // namespace kovis
}  // namespace qoral

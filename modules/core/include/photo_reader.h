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
// tell, or that would decode to more pixels than any camera takes
// (image_header::kMaxPhotoPixels), is not decoded at all.
cv::Mat ReadColorPhoto(const std::string& path);

}  // namespace kovis
}  // namespace qoral

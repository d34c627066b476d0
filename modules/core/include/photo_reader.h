// Reading a photo file for the face pipelines.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace qoral {
namespace kovis {

// The photo as a 3-channel colour image (blue, green, red), or an empty image
// when it cannot be read. Its header is read first: a photo whose size cannot
// be told from it, or that would decode to more pixels than any camera takes
// (image_header::kMaxPhotoPixels), is not decoded at all.
cv::Mat ReadColorPhoto(const std::string& path);

}  // namespace kovis
}  // namespace qoral

// The pixel size of an image file, read from its header alone, before anything
// is decoded: a photo that would decode to more memory than it is worth can be
// refused while it costs no more than a few reads. Knows every format the
// system's image decoder reads but DICOM, and tells a format apart from its
// first bytes as the decoder does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace image_header {

struct ImageSize {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t Pixels() const { return width * height; }  // both below 2^32
};

// Reads exactly `size` bytes at `offset`; false when there are not that many.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool ReadAt(uint64_t offset, void* out, size_t size) = 0;
};

// The size the header declares; nothing when the format is not known or the
// header is cut short, broken or declares a side of 2^32 or more.
std::optional<ImageSize> ReadImageSize(ByteSource& source);
std::optional<ImageSize> ReadImageSize(std::string_view bytes);
// Nothing also when the path names no regular file that can be opened.
std::optional<ImageSize> ReadImageFileSize(const std::string& path);

// The most pixels a photo may decode to: above the largest photo any phone or
// camera takes today (200-megapixel phone sensors, 150-megapixel medium
// format backs, 187-megapixel in-camera multi-shot), with room to spare.
constexpr uint64_t kMaxPhotoPixels = uint64_t{1} << 28;

// True when an image of this size has more pixels than a photo may have.
inline bool MoreThanAPhoto(const ImageSize& size) { return size.Pixels() > kMaxPhotoPixels; }

// Bytes of the decoded photo as the face engines hold it: 8-bit, three channels.
constexpr uint64_t kDecodedBytesPerPixel = 3;

}  // namespace image_header

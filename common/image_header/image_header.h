// The pixel size of an image file, read from its header alone, before anything
// is decoded: a photo that would decode to more memory than it is worth can be
// refused while it costs no more than a few reads. Knows every format the
// system's image decoder reads but DICOM, and tells a format apart from its
// first bytes as the decoder does.
//
// Where a header could be read two ways (a field given twice, bytes the
// decoder skips and this reader would not, lines the decoder splits), the
// size is not told at all: the one thing that must never happen is a size
// below the one the decoder then decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace image_header {

// In the order the decoder tries them.
enum class ImageFormat {
  kBmp,
  kRadiance,
  kJpeg,
  kWebP,
  kSunRaster,
  kPortableMap,  // PBM, PGM, PPM
  kPam,
  kPfm,
  kTiff,
  kPng,
  kJpeg2000,
  kOpenExr,
};

// True for the formats the decoder (OpenCV 4.6) decodes only from a named
// file: handed their bytes, it first writes them to a temporary file of its
// own, in a folder other programs share.
bool DecodedFromNamedFileOnly(ImageFormat format);

struct ImageSize {
  uint64_t width = 0;
  uint64_t height = 0;
  ImageFormat format = ImageFormat::kPng;
  // The block the decoder works on beside the picture, as far as the header
  // sets it: a TIFF tile or strip (bytes per sample), an OpenEXR run of scan
  // lines or row of tiles (bytes of all channels of a pixel). Zero elsewhere.
  uint64_t block_pixels = 0;
  uint64_t block_pixel_bytes = 0;

  uint64_t Pixels() const { return width * height; }  // both below 2^32
};

// Reads exactly `size` bytes at `offset`; false when there are not that many.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual bool ReadAt(uint64_t offset, void* out, size_t size) = 0;
};

// The size the header declares; nothing when the format is not known, the
// header is cut short, broken, ambiguous or declares a side of 2^32 or more.
std::optional<ImageSize> ReadImageSize(ByteSource& source);
std::optional<ImageSize> ReadImageSize(std::string_view bytes);
// Nothing also when the path names no regular file that can be opened.
std::optional<ImageSize> ReadImageFileSize(const std::string& path);
// The header of an open file, read from its start.
std::optional<ImageSize> ReadImageSize(int fd);

// The most pixels a photo may decode to: above the largest photo any phone or
// camera takes today (200-megapixel phone sensors, 150-megapixel medium
// format backs, 187-megapixel in-camera multi-shot), with room to spare.
constexpr uint64_t kMaxPhotoPixels = uint64_t{1} << 28;

// True when an image of this size has more pixels than a photo may have.
inline bool MoreThanAPhoto(const ImageSize& size) { return size.Pixels() > kMaxPhotoPixels; }

// The largest photo file read into memory: a third of what the largest photo
// takes decoded, and well above what a camera writes for it (a 200-megapixel
// JPEG is some 50 MB).
constexpr uint64_t kMaxPhotoFileBytes = uint64_t{1} << 28;

// Bytes of the decoded photo as the face engines hold it: 8-bit, three channels.
constexpr uint64_t kDecodedBytesPerPixel = 3;

}  // namespace image_header

/*
 * Decides from a photo's header, its file size and the spare memory whether an engine may decode
 * it. ReadCheckedPhoto works out the spare memory first, since that bounds how much it reads, then
 * checks its own copy and gives that out. CheckPhotoSize examines the opened file in place and
 * leaves what it cannot open or recognise to the engine. Both share the pixel and memory checks.
 */
#include "face_sdk/sdk/photo_check.h"

#include <sys/stat.h>

#include <algorithm>

#include "face_sdk/sdk/memory_check.h"
#include "image_header/decode_memory.h"
#include "image_header/image_header.h"
#include "image_header/regular_file.h"

namespace marlo {
namespace {

using image_header::ImageSize;

// Memory available above the memory limit; nothing while no limit is set.
Error SpareMemory(const std::string& meminfo_path, std::optional<uint64_t>* spare) {
  // An empty result means no limit applies, while 0 means a limit is set and nothing is left above
  // it. With a limit of 50 MB, 80 MB available gives 30 MB and 40 MB gives 0.
  spare->reset();
  int64_t limit = GetMemoryLimit();
  if (limit <= 0) return nullptr;
  uint64_t available = 0;
  if (Error error = ReadAvailableMemory(meminfo_path, &available)) {
    return WrapError("read available memory failed", error);
  }
  *spare = available > static_cast<uint64_t>(limit) ? available - limit : 0;
  return nullptr;
}

Error NotARegularFile() { return NewError("photo is not a regular file"); }

std::string Pixels(const ImageSize& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

Error CheckPixels(const ImageSize& size) {
  if (!image_header::MoreThanAPhoto(size)) return nullptr;
  return NewError("photo of " + Pixels(size) + " pixels exceeds the " +
                  std::to_string(image_header::kMaxPhotoPixels) + " pixels a photo may have");
}

// `file_bytes`: what the photo's file takes in memory while it is decoded.
Error CheckDecodingFits(const ImageSize& size, uint64_t file_bytes,
                        const std::optional<uint64_t>& spare) {
  if (!spare) return nullptr;
  uint64_t decoding = image_header::DecodeMemory(size);
  // The sum stops at UINT64_MAX instead of wrapping round to a small number that would seem to
  // fit.
  uint64_t needed = decoding > UINT64_MAX - file_bytes ? UINT64_MAX : decoding + file_bytes;
  if (needed <= *spare) return nullptr;
  return NewError("photo of " + Pixels(size) + " pixels needs " + std::to_string(needed) +
                  " bytes to decode; available above the memory limit: " + std::to_string(*spare));
}

}  // namespace

Error ReadCheckedPhoto(const std::string& image_path,
                       std::optional<image_header::PhotoSnapshot>* photo,
                       const std::string& meminfo_path) {
  // Cleared first and filled only at the end, so a refused photo never leaves a copy with the
  // caller.
  photo->reset();
  std::optional<uint64_t> spare;
  if (Error error = SpareMemory(meminfo_path, &spare)) return error;
  // This copy, and the one the engine reads the file into.
  constexpr uint64_t kFileCopies = 2;
  uint64_t max_bytes = image_header::kMaxPhotoFileBytes;
  // With 10,000,000 bytes to spare, a file of more than 5,000,000 is refused while being read,
  // before its header is looked at.
  if (spare) max_bytes = std::min(max_bytes, *spare / kFileCopies);
  std::string why;
  std::optional<image_header::PhotoSnapshot> read =
      image_header::PhotoSnapshot::Take(image_path, max_bytes, &why);
  if (!read) return NewError("read photo failed: " + why);
  if (std::optional<ImageSize> size = read->Header()) {
    if (Error refused = CheckPixels(*size)) return refused;
    // The file counts twice: a photo of 3 MB takes 6 MB here, plus what decoding needs.
    if (Error refused = CheckDecodingFits(*size, kFileCopies * read->bytes().size(), spare)) {
      return refused;
    }
  }
  *photo = std::move(read);
  return nullptr;
}

Error CheckPhotoSize(const std::string& image_path, const std::string& meminfo_path) {
  const image_header::RegularFile file = image_header::RegularFile::Open(image_path);
  if (file.status() == image_header::RegularFile::Status::kNotRegular) return NotARegularFile();
  // A path the engine cannot open is its own to report.
  if (!file.opened()) return nullptr;
  const std::optional<ImageSize> size = image_header::ReadImageSize(file.fd());
  if (!size) return nullptr;
  // The pixel bound holds without a memory limit too, and comes first so that an oversized photo
  // is refused without reading the memory figures.
  if (Error refused = CheckPixels(*size)) return refused;
  std::optional<uint64_t> spare;
  if (Error error = SpareMemory(meminfo_path, &spare)) return error;
  // The file counts once here, as no private copy is made.
  return CheckDecodingFits(*size, static_cast<uint64_t>(file.info().st_size), spare);
}

}  // namespace marlo

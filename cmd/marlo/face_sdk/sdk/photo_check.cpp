#include "face_sdk/sdk/photo_check.h"

#include "face_sdk/sdk/memory_check.h"
#include "image_header/image_header.h"

namespace marlo {

Error CheckPhotoSize(const std::string& image_path, const std::string& meminfo_path) {
  std::optional<image_header::ImageSize> size = image_header::ReadImageFileSize(image_path);
  if (!size) return nullptr;
  std::string pixels = std::to_string(size->width) + "x" + std::to_string(size->height);
  if (image_header::MoreThanAPhoto(*size)) {
    return NewError("photo of " + pixels + " pixels exceeds the " +
                    std::to_string(image_header::kMaxPhotoPixels) + " pixels a photo may have");
  }
  int64_t limit = GetMemoryLimit();
  if (limit <= 0) return nullptr;
  uint64_t available = 0;
  if (Error error = ReadAvailableMemory(meminfo_path, &available)) {
    return WrapError("read available memory failed", error);
  }
  uint64_t decoded = size->Pixels() * image_header::kDecodedBytesPerPixel;
  uint64_t spare = available > static_cast<uint64_t>(limit) ? available - limit : 0;
  if (decoded <= spare) return nullptr;
  return NewError("photo of " + pixels + " pixels needs " + std::to_string(decoded) +
                  " bytes decoded; available above the memory limit: " + std::to_string(spare));
}

}  // namespace marlo

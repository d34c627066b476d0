/*
 * Holds one image and lends its pixels to a client in the format it asks for. LockPixels shares or
 * converts the stored image into a second matrix and describes that one in the client's record;
 * UnlockPixels drops it. Only one lock can be held at a time, and the pixel pointer is valid only
 * while it is.
 */
#include "OrviImage.h"

#include <new>

#include <opencv2/imgproc.hpp>

namespace {

// cvtColor codes by [stored - 1][wanted - 1]; -1 where the pixels are shared.
constexpr int kOrviImageConversions[4][4] = {
    {-1, cv::COLOR_BGRA2RGBA, cv::COLOR_BGRA2BGR, cv::COLOR_BGRA2RGB},
    {cv::COLOR_RGBA2BGRA, -1, cv::COLOR_RGBA2BGR, cv::COLOR_RGBA2RGB},
    {cv::COLOR_BGR2BGRA, cv::COLOR_BGR2RGBA, -1, cv::COLOR_BGR2RGB},
    {cv::COLOR_RGB2BGRA, cv::COLOR_RGB2RGBA, cv::COLOR_RGB2BGR, -1},
};

bool OrviImageFormatKnown(int64_t format) { return format >= 1 && format <= 4; }

// Shares pixels that live in counted memory; copies foreign ones, whose owner may free them.
int32_t OrviImageShareOrCopy(const cv::Mat& from, cv::Mat* to) {
  try {
    // OpenCV leaves u null for a matrix laid over memory it doesn't manage.
    if (from.u != nullptr) {
      *to = from;
    } else {
      from.copyTo(*to);
    }
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (const cv::Exception&) {
    return -2;
  }
  return 0;
}

}  // namespace

bool OrviImage::CreateInstance(int32_t pixelFormat, const cv::Mat& image, IOrviImage** out) {
  if (out == nullptr) return false;
  cv::Mat stored;
  if (OrviImageShareOrCopy(image, &stored) != 0) return false;
  return BaseObject::CreateRefCounted<OrviImage>(out, pixelFormat, std::move(stored));
}

int32_t OrviImage::LockPixels(FR_Image* image) {
  if (image == nullptr) return -4;
  if (stored_.empty()) return -2;
  // A filled locked_ marks the image as locked. The check above rules out an empty stored image,
  // so a successful lock can't look unlocked.
  if (!locked_.empty()) return -6;
  if (image->size < sizeof(FR_Image)) return -7;
  // Format 0 asks for the stored format.
  const uint32_t wanted =
      image->pixelFormat == 0 ? static_cast<uint32_t>(pixelFormat_) : image->pixelFormat;
  if (!OrviImageFormatKnown(wanted) || !OrviImageFormatKnown(pixelFormat_)) return -11;
  // Stored format 3 and wanted format 1 pick entry [2][0], COLOR_BGR2BGRA.
  const int code = kOrviImageConversions[pixelFormat_ - 1][wanted - 1];
  cv::Mat locked;
  if (code < 0) {
    // The client then sees the stored pixels themselves, so writing to them changes the image.
    if (const int32_t result = OrviImageShareOrCopy(stored_, &locked); result != 0) return result;
  } else {
    try {
      cv::cvtColor(stored_, locked, code);
    } catch (const std::bad_alloc&) {
      return -2;
    } catch (const cv::Exception&) {
      return -1;
    }
  }
  // The member keeps the memory behind image->data alive until the unlock.
  locked_ = locked;
  image->pixelFormat = wanted;
  image->data = locked_.data;
  image->width = static_cast<uint32_t>(locked_.cols);
  image->height = static_cast<uint32_t>(locked_.rows);
  image->stride = static_cast<uint32_t>(locked_.step[0]);
  image->channels = static_cast<uint32_t>(locked_.channels());
  return 0;
}

// Ends the lock and allows the next one; the client must stop using the pixel pointer first.
void OrviImage::UnlockPixels() { locked_.release(); }

bool OrviImage::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviImage*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

/*
 * Offers feature serialisation, face blurring and the version string, none of which needs a prior
 * setup call. The serialising methods check the caller's structure sizes and pass the work to
 * FaceUtils under the mutex. Both BlurFace overloads wrap the caller's pixels in OpenCV views,
 * then share one routine that blurs on a private copy and writes back through the view. They take
 * no lock, as they touch only the caller's buffers and local data.
 */
#include "OrviHelper.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "CharString.h"
#include "FaceUtils.h"
#include "HardwareInfo.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Bounds the products in OrviHelperFaceRegion before they are cast to int. A box 1000 wide gives a
// half width of at most 16383500, far inside the range.
constexpr float kOrviHelperMaxScale = 32767.0f;

// Wraps the caller's pixels (8-bit BGRA or BGR) without copying; false for any other format, an
// empty image or rows that do not fit the stride.
bool OrviHelperViewImage(const FR_Image& image, cv::Mat* view) {
  int type = 0;
  uint32_t channels = 0;
  if (image.pixelFormat == 1) {
    type = CV_8UC4;
    channels = 4;
  } else if (image.pixelFormat == 3) {
    type = CV_8UC3;
    channels = 3;
  } else {
    return false;
  }
  if (image.data == nullptr || image.width == 0 || image.height == 0) return false;
  // Computed in 64 bits because a 32-bit product can wrap: a width of 1073741824 with 4 channels
  // would come out as 0 and pass the stride check.
  const uint64_t rowBytes = static_cast<uint64_t>(image.width) * channels;
  // cv::Mat takes its dimensions as int, so larger values have to be refused before the casts.
  if (image.width > INT32_MAX || image.height > INT32_MAX || image.stride < rowBytes) {
    return false;
  }
  *view = cv::Mat(static_cast<int>(image.height), static_cast<int>(image.width), type, image.data,
                  image.stride);
  return true;
}

// The face box grown or shrunk about its centre and kept inside the image.
cv::Rect OrviHelperFaceRegion(const FR_FaceInfo& face, float scale, const cv::Size& imageSize) {
  // The corners may come in either order, so the smaller one becomes the origin and the extent is
  // taken as an absolute value.
  int x = std::min<int>(face.left, face.right);
  int y = std::min<int>(face.top, face.bottom);
  int w = std::abs(face.right - face.left);
  int h = std::abs(face.bottom - face.top);
  // For a box from 100 to 200 and a scale of 1.5, the centre is 150 and the half width 75, giving
  // 75 to 225. In an image 210 wide the right edge stops at 210 and the width becomes 135.
  if (scale != 1.0f) {
    const auto cx = static_cast<int>(x + w * 0.5);
    const auto cy = static_cast<int>(y + h * 0.5);
    const double halfW = w * static_cast<double>(scale) * 0.5;
    const double halfH = h * static_cast<double>(scale) * 0.5;
    const int left = std::max(0, static_cast<int>(cx - halfW));
    const int top = std::max(0, static_cast<int>(cy - halfH));
    const int right = std::min(imageSize.width, static_cast<int>(cx + halfW));
    const int bottom = std::min(imageSize.height, static_cast<int>(cy + halfH));
    x = left;
    y = top;
    w = right - left;
    h = bottom - top;
  }
  // A scale of 0, or a scaled box wholly outside the image, ends up here with no positive extent
  // and gives an empty region, which the blur loop skips.
  if (w <= 0 || h <= 0) return cv::Rect();
  // The intersection matters for a scale of 1, where the box hasn't been clamped yet: a box from
  // -10 to 90 is cut to 0 to 90.
  return cv::Rect(x, y, w, h) & cv::Rect(cv::Point(0, 0), imageSize);
}

// Blurs every face of `source` on a working copy and writes the result into `target` (which
// may be `source` itself). Faces whose region or kernel is empty stay as they are.
int32_t OrviHelperBlurInto(const cv::Mat& source, cv::Mat& target, const FR_FaceInfo* faces,
                           uint32_t count, int mode, float scale) {
  // The copy lets source and target be the same image, and leaves the pixels outside the ellipses
  // in mode 1 untouched.
  cv::Mat working = source.clone();
  cv::Mat mask = cv::Mat::zeros(source.size(), CV_8UC1);
  for (uint32_t i = 0; i < count; ++i) {
    const FR_FaceInfo& face = faces[i];
    const cv::Rect region = OrviHelperFaceRegion(face, scale, source.size());
    // The kernel follows the face record's own box, not the scaled region.
    const int kernelWidth = (face.right - face.left) / 5;
    // A face 100 pixels high gets a kernel of 20. Below 5 pixels the division gives 0, and a box
    // with swapped corners gives a negative value; both are skipped, because OpenCV needs a
    // positive kernel size.
    const int kernelHeight = (face.bottom - face.top) / 5;
    if (region.empty() || kernelWidth <= 0 || kernelHeight <= 0) continue;
    // A view into working, not a copy, so the blur lands directly in it. Where faces overlap, the
    // later one blurs pixels that are already blurred.
    cv::Mat area = working(region);
    cv::blur(area, area, cv::Size(kernelWidth, kernelHeight), cv::Point(-1, -1),
             cv::BORDER_REFLECT_101);
    if (mode == 1) {
      const cv::Point centre(region.x + region.width / 2, region.y + region.height / 2);
      // The ellipse inscribed in the region marks what mode 1 will copy; the corners of the
      // rectangle are blurred in working but never reach the target.
      cv::ellipse(mask, centre, cv::Size(region.width / 2, region.height / 2), 0, 0, 360,
                  cv::Scalar(255), cv::FILLED, cv::LINE_8);
    }
  }
  if (mode == 0) {
    // Mode 0 replaces the whole target, so the faces show as blurred rectangles. The target must
    // already match the source in size and type, or copyTo would allocate new memory instead of
    // filling the caller's.
    working.copyTo(target);
  } else if (mode == 1) {
    working.copyTo(target, mask);
  } else {
    return FR_NOT_SUPPORT;
  }
  return FR_OK;
}

// NaN fails both comparisons and is rejected along with negative and oversized scales.
bool OrviHelperScaleInRange(float scale) { return scale >= 0.0f && scale <= kOrviHelperMaxScale; }

}  // namespace

bool OrviHelper::CreateInstance(IOrviHelper** out) {
  return BaseObject::CreateRefCounted<OrviHelper>(out);
}

bool OrviHelper::QueryInterface(const uint32_t& id, void** out) {
  // The object implements two interfaces that can lie at different addresses within it, so each id
  // must cast to its own base before the pointer is handed out.
  if (id == 3) return HandOut(static_cast<IOrviHelper*>(this), out);
  if (id == 2) return HandOut(static_cast<IOrviSpeechHelper*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

int32_t OrviHelper::SerializeFaceFeature(const FR_FaceFeature& feature, BaseObject::IBlob** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  if (feature.size < sizeof(FR_FaceFeature)) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return FaceUtils::SerializeFaceFeature(feature, out);
}

int32_t OrviHelper::DeserializeFaceFeature(const uint8_t* bytes, uint32_t length,
                                           FR_FaceFeature* out) {
  if (bytes == nullptr || out == nullptr) return FR_INVALID_ARGUMENT;
  if (out->size < sizeof(FR_FaceFeature)) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return FaceUtils::DeserializeFaceFeature(bytes, length, out);
}

int32_t OrviHelper::SerializeSpeechFeature(const FR_SpeechFeature& feature,
                                           BaseObject::IBlob** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  // A size below the structure's marks a caller built with a smaller layout; reading the full
  // record from it would run past its end. Larger sizes are accepted.
  if (feature.size < sizeof(FR_SpeechFeature)) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return FaceUtils::SerializeSpeechFeature(feature, out);
}

int32_t OrviHelper::DeserializeSpeechFeature(const uint8_t* bytes, uint32_t length,
                                             FR_SpeechFeature* out) {
  if (bytes == nullptr || out == nullptr) return FR_INVALID_ARGUMENT;
  if (out->size < sizeof(FR_SpeechFeature)) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return FaceUtils::DeserializeSpeechFeature(bytes, length, out);
}

// Blurs in place: the same view serves as source and target. No exception leaves the method;
// OpenCV errors and lack of memory both become FR_FAIL.
int32_t OrviHelper::BlurFace(FR_Image* image, const FR_FaceInfo* faces, uint32_t count, int mode,
                             float scale) {
  if (image == nullptr || faces == nullptr) return FR_FAIL;
  if (!OrviHelperScaleInRange(scale)) return FR_INVALID_ARGUMENT;
  try {
    cv::Mat view;
    if (!OrviHelperViewImage(*image, &view)) return FR_FAIL;
    return OrviHelperBlurInto(view, view, faces, count, mode, scale);
  } catch (const std::exception&) {
    return FR_FAIL;
  }
}

int32_t OrviHelper::BlurFace(FR_Image* source, FR_Image* destination, const FR_FaceInfo* faces,
                             uint32_t count, int mode, float scale) {
  if (source == nullptr || destination == nullptr || faces == nullptr) return FR_FAIL;
  if (!OrviHelperScaleInRange(scale)) return FR_INVALID_ARGUMENT;
  try {
    cv::Mat sourceView;
    cv::Mat destinationView;
    if (!OrviHelperViewImage(*source, &sourceView) ||
        !OrviHelperViewImage(*destination, &destinationView)) {
      return FR_FAIL;
    }
    // A destination of another size or format would make the image library write into memory
    // of its own instead of the caller's.
    if (sourceView.size() != destinationView.size() ||
        sourceView.type() != destinationView.type()) {
      return FR_FAIL;
    }
    // Needed for mode 1, which writes only inside the ellipses; the rest of the destination gets
    // its pixels from this copy.
    sourceView.copyTo(destinationView);
    return OrviHelperBlurInto(sourceView, destinationView, faces, count, mode, scale);
  } catch (const std::exception&) {
    return FR_FAIL;
  }
}

int32_t OrviHelper::GetSDKVersion(BaseObject::ICharString** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  try {
    // Building the string can throw when memory runs out, so it sits inside the try along with the
    // creation of the result object.
    const std::string version = HardwareInfo::getProductVersion(true);
    if (!BaseObject::CharString::CreateInstance(version.c_str(), out)) return FR_OUT_OF_MEMORY;
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  return FR_OK;
}

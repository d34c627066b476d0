/*
 * Checks the records and pixels a detector is given and answers with negative codes that its
 * callers pass on. CheckDetectArgs builds on CheckDetectRecord, while CheckPixels and MakeBgrCopy
 * go through WrapPixels, which picks the format's conversion codes and leaves the size checks to
 * WrapImage. No state is kept between calls.
 */
#include "Orvi2DASContract.h"

#include <new>

#include <opencv2/imgproc.hpp>

#include "ErrorMessage.h"

namespace Orvi2DAS {

// These detectors run on no accelerator, so no device selects its own texts; the code goes back
// to the client through a public interface.
std::string FailureLogText(int32_t code) { return LOG::generateLogMessage(code, true, ""); }

int32_t CheckInitializeArgs(const FR_2DASDetectorConfig* config) {
  if (config == nullptr) return -4;
  if (config->size < FR_2DAS_DETECTOR_CONFIG_MIN_SIZE) return -7;
  // Tested last because RunInitialize treats -9 differently: the detector is still finalised
  // before the call fails.
  if (config->appDataPath == nullptr || config->appDataPath[0] == '\0') return -9;
  return 0;
}

int32_t CheckDetectRecord(const FR_2DASDetectConfig* config) {
  if (config == nullptr) return -4;
  if (config->size < FR_2DAS_DETECT_CONFIG_MIN_SIZE) return -7;
  return 0;
}

int32_t CheckDetectArgs(bool initialised, const FR_2DASDetectConfig* config,
                        const FR_Image* image) {
  if (!initialised) return -8;
  if (const int32_t result = CheckDetectRecord(config); result != 0) return result;
  if (image == nullptr) return -4;
  // The size is tested before data is read, since a shorter record might not hold that field.
  if (image->size < sizeof(FR_Image)) return -7;
  if (image->data == nullptr) return -4;
  return 0;
}

int32_t NormalizeSecurityLevel(int32_t level) { return level == 1 || level == 2 ? level : 0; }

cv::Mat WrapImage(const FR_Image& image) {
  const uint32_t channels = image.channels;
  // The row length is computed in 64 bits and may not exceed the stride: 1920 pixels of 4 channels
  // need at least 7680 bytes.
  if (image.width == 0 || image.height == 0 || channels == 0 || channels > 4 ||
      image.width > 1u << 15 || image.height > 1u << 15 ||
      static_cast<uint64_t>(image.stride) < static_cast<uint64_t>(image.width) * channels) {
    return cv::Mat();
  }
  return cv::Mat(static_cast<int>(image.height), static_cast<int>(image.width),
                 CV_8UC(static_cast<int>(channels)), image.data, image.stride);
}

int32_t WrapPixels(const FR_Image& image, const PixelLayout** layout, cv::Mat* pixels) {
  // Static, because *layout points into this table after the call returns.
  static const struct {
    uint32_t format;
    PixelLayout layout;
  } kLayouts[] = {
      {FR_PIXEL_FORMAT_BGRA, {4, 0, cv::COLOR_BGRA2BGR, -1, cv::COLOR_BGRA2GRAY}},
      {FR_PIXEL_FORMAT_RGBA, {4, 2, cv::COLOR_RGBA2BGR, cv::COLOR_RGBA2BGRA, cv::COLOR_RGBA2GRAY}},
      {FR_PIXEL_FORMAT_BGR, {3, 0, -1, cv::COLOR_BGR2BGRA, cv::COLOR_BGR2GRAY}},
      {FR_PIXEL_FORMAT_RGB, {3, 2, cv::COLOR_RGB2BGR, cv::COLOR_RGB2BGRA, cv::COLOR_RGB2GRAY}},
  };
  for (const auto& entry : kLayouts) {
    if (entry.format != image.pixelFormat) continue;
    *pixels = WrapImage(image);
    // On this failure *pixels has already been replaced but *layout has not, so callers must test
    // the result first.
    if (pixels->empty() || image.channels != entry.layout.channels) return -4;
    *layout = &entry.layout;
    return 0;
  }
  return -4;
}

int32_t CheckPixels(const FR_Image& image) {
  const PixelLayout* layout = nullptr;
  cv::Mat pixels;
  return WrapPixels(image, &layout, &pixels);
}

int32_t MakeBgrCopy(const FR_Image& image, cv::Mat* bgr) {
  const PixelLayout* layout = nullptr;
  cv::Mat source;
  if (const int32_t wrapped = WrapPixels(image, &layout, &source); wrapped != 0) return wrapped;
  try {
    if (layout->toBgr < 0) {
      // BGR input is copied too, so the result never shares the client's memory.
      source.copyTo(*bgr);
    } else {
      cv::cvtColor(source, *bgr, layout->toBgr);
    }
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (const cv::Exception&) {
    return -1;
  }
  return 0;
}

FR_Image DescribeBgr(const cv::Mat& bgr) {
  FR_Image image{};
  image.size = sizeof(FR_Image);
  image.data = bgr.data;
  image.width = static_cast<uint32_t>(bgr.cols);
  image.height = static_cast<uint32_t>(bgr.rows);
  // The record borrows the matrix's pixels and must not outlive them; the step is used because
  // rows may be padded.
  image.stride = static_cast<uint32_t>(bgr.step[0]);
  image.channels = 3;
  image.pixelFormat = FR_PIXEL_FORMAT_BGR;
  return image;
}

}  // namespace Orvi2DAS

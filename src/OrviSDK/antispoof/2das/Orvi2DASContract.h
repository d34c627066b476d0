// What every 2D anti-spoofing detector checks and computes alike: the run of Initialize, the
// argument checks of Initialize and Detect, the security level, the BGR copy given to plug-ins
// and the property value helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <opencv2/core/mat.hpp>

#include "LogMessage.h"
#include "OrviSDK/IOrvi2DASDetector.h"

namespace Orvi2DAS {

// The text of the ERROR line that reports a failed call: the standard log text of its code.
std::string FailureLogText(int32_t code);

// -4 null record, -7 too small, -9 null or empty appDataPath, else 0.
int32_t CheckInitializeArgs(const FR_2DASDetectorConfig* config);
// Initialize as every detector runs it: -4 and -7 fail before the detector changes; otherwise it is
// finalised and, under `mutex`, `start(*config)` runs unless appDataPath is missing (-9). Running
// out of memory gives -2. The caller logs a failure, so that its line names the caller.
template <class Start>
int32_t RunInitialize(const FR_2DASDetectorConfig* config, IOrvi2DASDetector* detector,
                      std::recursive_mutex* mutex, Start start);

// -4 null record, -7 too small, else 0 (the record's size only).
int32_t CheckDetectRecord(const FR_2DASDetectConfig* config);
// -8 when not initialised, then the record, the image and its data: -4, -7, -4, -7, -4.
int32_t CheckDetectArgs(bool initialised, const FR_2DASDetectConfig* config, const FR_Image* image);

// 1 and 2 stay, anything else is 0.
int32_t NormalizeSecurityLevel(int32_t level);

// The image as an 8-bit matrix over the client's pixels (no copy); empty for a zero size or a
// stride shorter than a row.
cv::Mat WrapImage(const FR_Image& image);

// One of the client pixel formats the detectors read (BGRA, RGBA, BGR, RGB), and how its pixels
// become the layouts they work on.
struct PixelLayout {
  uint32_t channels;
  int blueChannel;  // the blue sample's place in a pixel
  // cv::cvtColor codes, or -1 where the pixels are in that layout already.
  int toBgr;
  int toBgra;
  int toGrey;
};
// The client's pixels over their layout (no copy): 0, or -4 for another format, a channel count
// that is not the format's, or bad sizes.
int32_t WrapPixels(const FR_Image& image, const PixelLayout** layout, cv::Mat* pixels);
// The check of WrapPixels alone, for a detector that hands the client's image on unchanged: a
// plug-in must never be given pixels it would read past.
int32_t CheckPixels(const FR_Image& image);
// A 3-channel BGR copy of BGRA, RGBA, RGB or BGR pixels: 0, -4 for another format or bad sizes,
// -2 when memory runs out.
int32_t MakeBgrCopy(const FR_Image& image, cv::Mat* bgr);
// An FR_Image record describing a BGR matrix.
FR_Image DescribeBgr(const cv::Mat& bgr);

inline bool KeyIs(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

}  // namespace Orvi2DAS

// Reports a failed call at ERROR where it fails, with the standard log text of its code.
#define ORVI_2DAS_LOG_FAILURE(code) ORVI_LOG(ERROR) << Orvi2DAS::FailureLogText(code)

template <class Start>
int32_t Orvi2DAS::RunInitialize(const FR_2DASDetectorConfig* config, IOrvi2DASDetector* detector,
                                std::recursive_mutex* mutex, Start start) {
  const int32_t checked = CheckInitializeArgs(config);
  if (checked == -4 || checked == -7) return checked;
  detector->Finalize();
  std::lock_guard<std::recursive_mutex> lock(*mutex);
  if (checked != 0) return checked;
  try {
    return start(*config);
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

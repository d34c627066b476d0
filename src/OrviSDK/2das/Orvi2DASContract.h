// What every 2D anti-spoofing detector checks and computes alike: the argument checks of
// Initialize and Detect, the security level, the BGR copy given to plug-ins and the property
// value helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <opencv2/core/mat.hpp>

#include "LogMessage.h"
#include "OrviSDK/IOrvi2DASDetector.h"

namespace Orvi2DAS {

// The text of the ERROR line that reports a failed call: the standard log text of its code.
std::string FailureLogText(int32_t code);

// -4 null record, -7 too small, -9 null or empty appDataPath, else 0.
int32_t CheckInitializeArgs(const FR_2DASDetectorConfig* config);
// -4 null record, -7 too small, else 0 (the record's size only).
int32_t CheckDetectRecord(const FR_2DASDetectConfig* config);
// -8 when not initialised, then the record, the image and its data: -4, -7, -4, -7, -4.
int32_t CheckDetectArgs(bool initialised, const FR_2DASDetectConfig* config, const FR_Image* image);

// 1 and 2 stay, anything else is 0.
int32_t NormalizeSecurityLevel(int32_t level);

// The image as an 8-bit matrix over the client's pixels (no copy); empty for a zero size or a
// stride shorter than a row.
cv::Mat WrapImage(const FR_Image& image);
// A 3-channel BGR copy of BGRA, RGBA, RGB or BGR pixels: 0, -4 for another format or bad sizes,
// -2 when memory runs out.
int32_t MakeBgrCopy(const FR_Image& image, cv::Mat* bgr);
// An FR_Image record describing a BGR matrix.
FR_Image DescribeBgr(const cv::Mat& bgr);

inline bool KeyIs(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

}  // namespace Orvi2DAS

// Reports a failed call at ERROR where it fails, with the standard log text of its code.
#define ORVI_2DAS_LOG_FAILURE(code) ORVI_LOG(ERROR) << Orvi2DAS::FailureLogText(code)

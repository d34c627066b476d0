/*
 * Judges a camera frame by handing its BGRA pixels, eye points, face width, pose and environment
 * measures to CMVDetector and translating the answer into a verdict. Detect checks the records,
 * gets the pixels through BgraView, fills one M_Param, runs mv_ and then has RebuildRegions draw
 * the overlay from what mv_ holds after that run. The overlay stays in regions_ until the next
 * judged frame and is read out through GetProperty. One recursive mutex guards this state, so
 * Finalize can call Reset while it already holds the lock.
 */
#include "Orvi2DASDetectorM.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include <opencv2/imgproc.hpp>

#include "Orvi2DASContract.h"

namespace {

// The attribute record only has to reach the end of roll; a client whose record stops there is
// still accepted.
constexpr uint32_t kMDetectorPoseEnd = offsetof(FR_FaceAttribute, roll) + sizeof(float);

// Converting a float outside the int16 range is undefined in C++, so the value is clamped first:
// 40000 becomes 32767. Not-a-number fails the self-comparison and becomes 0.
int16_t MDetectorShort(float value) {
  if (!(value == value)) return 0;
  const float clamped = std::min<float>(std::max<float>(value, std::numeric_limits<int16_t>::min()),
                                        std::numeric_limits<int16_t>::max());
  return static_cast<int16_t>(clamped);
}

FR_2DAS_Roi MDetectorBox(float left, float top, int side, int16_t kind) {
  const int16_t x = MDetectorShort(left);
  const int16_t y = MDetectorShort(top);
  return {x, y, MDetectorShort(static_cast<float>(x) + side),
          MDetectorShort(static_cast<float>(y) + side), kind};
}

// Only a measured block is graded by its difference: 20 gives 4, 60 gives 2, and 45 or a value
// that is not a number gives 1.
int16_t MDetectorBlockKind(const CMVDetector::Block& block) {
  switch (block.state) {
    case CMVDetector::kMovedWithFace:
      return 5;
    case CMVDetector::kStayed:
      return 3;
    case CMVDetector::kNotMeasured:
      return 0;
    case CMVDetector::kMeasured:
      if (block.faceRelativeDiff <= 20.0f) return 4;
      if (block.faceRelativeDiff >= 60.0f) return 2;
      return 1;
    default:
      return 1;
  }
}

// The per-frame record's face parts that the detector reads: -4 when one is missing, -7 when
// one is smaller than the fields read.
int32_t MDetectorCheckFace(const FR_2DASDetectConfig& config) {
  if (config.faceInfo == nullptr || config.faceLandmark == nullptr ||
      config.faceAttribute == nullptr || config.environment == nullptr) {
    return -4;
  }
  if (config.faceInfo->size < sizeof(FR_FaceInfo) ||
      config.faceLandmark->size < sizeof(FR_FaceLandmark) ||
      config.faceAttribute->size < kMDetectorPoseEnd) {
    return -7;
  }
  // The eye line needs two points.
  if (config.faceLandmark->pointCount < 2) return -4;
  return 0;
}

}  // namespace

Orvi2DASDetectorMV::~Orvi2DASDetectorMV() { Finalize(); }

int32_t Orvi2DASDetectorMV::InitializeDetector(const FR_2DASDetectorConfig& /*config*/) {
  Reset(0);
  initialised_ = true;
  return 0;
}

// Any non-zero type reaches mv_ as 1.
int32_t Orvi2DASDetectorMV::Reset(int32_t type) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  mv_.Reset(type != 0 ? 1 : 0);
  return 0;
}

int32_t Orvi2DASDetectorMV::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Reset(0);
  mv_.Final();
  initialised_ = false;
  return 0;
}

int32_t Orvi2DASDetectorMV::SetProperty(const char* key, void* value, void* /*extra*/) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Orvi2DAS::KeyIs(key, "Profiling")) {
    profiling_ = *static_cast<const uint8_t*>(value);
    return 0;
  }
  return -4;
}

int32_t Orvi2DASDetectorMV::GetPerformance(FR_PerformanceStatus* status) {
  return profiler_.Get(status);
}

// For the region list, value holds the room in extra on entry and the number copied on return: 100
// becomes 48, 10 stays 10. A room below 1 copies nothing and is left as it was.
int32_t Orvi2DASDetectorMV::GetProperty(const char* key, void* value, void* extra) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Orvi2DAS::KeyIs(key, "Performance")) {
    return GetPerformance(static_cast<FR_PerformanceStatus*>(value));
  }
  if (Orvi2DAS::KeyIs(key, "FR:2DAS:M:ROI")) {
    if (extra == nullptr) return -4;
    int32_t* count = static_cast<int32_t*>(value);
    if (*count < 1) return 0;
    *count = std::min(*count, static_cast<int32_t>(kRoiCount));
    std::memcpy(extra, regions_, sizeof(FR_2DAS_Roi) * static_cast<size_t>(*count));
    return 0;
  }
  return -4;
}

// The view owns no pixels of its own making: it refers to the client's image or to converted_, so
// it must be used before the next conversion and while the image is alive.
int32_t Orvi2DASDetectorMV::BgraView(const FR_Image& image, cv::Mat* view) {
  const Orvi2DAS::PixelLayout* layout = nullptr;
  cv::Mat source;
  if (const int32_t wrapped = Orvi2DAS::WrapPixels(image, &layout, &source); wrapped != 0) {
    return wrapped;
  }
  if (layout->toBgra < 0) {
    *view = source;
  } else {
    cv::cvtColor(source, converted_, layout->toBgra);
    *view = converted_;
  }
  return 0;
}

// Blocks come first, then the answer box if there is one, then three check boxes. Together they
// must fit in kRoiCount, because next is not tested. Without an answer the check boxes move up one
// slot and the last slot stays zero.
void Orvi2DASDetectorMV::RebuildRegions(int answer) {
  std::fill(std::begin(regions_), std::end(regions_), FR_2DAS_Roi{});
  int next = 0;
  for (int r = 0; r < CMVDetector::kRows; ++r) {
    for (int b = 0; b < CMVDetector::kBlocksPerRow; ++b) {
      const CMVDetector::Block& block = mv_.block(r, b);
      regions_[next++] =
          MDetectorBox(block.x, block.y, CMVDetector::kBlockSide, MDetectorBlockKind(block));
    }
  }
  const CMVDetector::PicInfo& frame = *mv_.get_pic_info(0);
  if (answer == 1 || answer == -1) {
    // The answer box sits 100 pixels below the centre: centre (320, 240) gives 288, 308 to 352,
    // 372.
    regions_[next++] =
        MDetectorBox(frame.centreX - 32, frame.centreY - 32 + 100, 64, answer == 1 ? 5 : 3);
  }
  const bool checks[3] = {mv_.blurFlag(), mv_.globalMotionFlag(), mv_.environmentFlag()};
  // The check boxes are stacked upwards in steps of 50: for a centre row of 240 their tops are
  // 174, 124 and 74.
  for (int i = 0; i < 3; ++i) {
    regions_[next++] =
        MDetectorBox(frame.centreX - 16, frame.centreY - 16 - 50 * (i + 1), 32, checks[i] ? 5 : 3);
  }
}

int32_t Orvi2DASDetectorMV::Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                                   int32_t* verdict) {
  const int32_t checked = Orvi2DAS::CheckDetectArgs(initialised_, config, image);
  if (checked != 0) return checked;
  if (verdict == nullptr) return -4;
  if (const int32_t face = MDetectorCheckFace(*config); face != 0) return face;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    Orvi2DASProfiler::Run run;
    if (const int32_t started = profiler_.Start(profiling_ != 0, &run); started != 0) {
      ORVI_2DAS_LOG_FAILURE(started);
      return started;
    }
    // Declared outside the call because param.pixels points into it until mv_.Detect returns.
    cv::Mat bgra;
    if (const int32_t converted = BgraView(*image, &bgra); converted != 0) {
      ORVI_2DAS_LOG_FAILURE(converted);
      return converted;
    }
    M_Param param{};
    param.size = sizeof(M_Param);
    param.version = 1;
    param.pixels = bgra.data;
    param.width = bgra.cols;
    param.height = bgra.rows;
    // The row distance in bytes, which can exceed four times the width when the client's rows are
    // padded.
    param.pitch = static_cast<int32_t>(bgra.step[0]);
    const FR_FacePoint* points = config->faceLandmark->points;
    param.eye1X = points[0].x, param.eye1Y = points[0].y;
    param.eye2X = points[1].x, param.eye2Y = points[1].y;
    param.faceWidth =
        static_cast<float>(config->faceInfo->right) - static_cast<float>(config->faceInfo->left);
    param.yaw = config->faceAttribute->yaw;
    param.pitch_ = config->faceAttribute->pitch;
    param.roll = config->faceAttribute->roll;
    for (int k = 0; k < 3; ++k) param.environment[k] = config->environment->values[k];

    const int answer = mv_.Detect(&param);
    *verdict = answer == 1    ? FR_2DAS_VERDICT_SPOOF
               : answer == -1 ? FR_2DAS_VERDICT_LIVE
                              : FR_2DAS_VERDICT_NONE;
    // Must follow mv_.Detect, since the blocks and flags it draws are those of the frame just
    // judged.
    RebuildRegions(answer);
    profiler_.Finish(&run);
    return 0;
  } catch (const std::bad_alloc&) {
    ORVI_2DAS_LOG_FAILURE(-2);
    return -2;
  } catch (const cv::Exception&) {
    ORVI_2DAS_LOG_FAILURE(-1);
    return -1;
  }
}

/*
 * Judges a face by the share of middle-frequency coefficients in its cosine transform that are
 * stronger than a small limit. Detect has MeasureRatio compute this share and CheckResult turn it
 * into votes: a low ratio feeds the spoof counter, a high one the live counter, and CounterVerdict
 * compares both with the needed counts. Properties set base thresholds, whereas votes use the
 * active ones that Reset derives from them. The mutex guarding this state must be recursive,
 * because Detect calls CheckResult while holding it.
 */
#include "Orvi2DASDetectorD.h"

#include <algorithm>
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Orvi2DASContract.h"

namespace {

constexpr int32_t kHfResetRaised = 10;
constexpr int32_t kHfResetBase = 11;
constexpr int32_t kHfResetLowered = 12;
// Coefficients at or below this strength (of 255) count as weak.
constexpr int kHfWeakCoefficient = 5;

// Both ends are excluded, and NaN is refused too because it fails either comparison.
bool HfInOpenUnitRange(double value) { return value > 0.0 && value < 1.0; }

}  // namespace

Orvi2DASDetectorHF::~Orvi2DASDetectorHF() { Finalize(); }

// Thresholds and needed counts are left alone, so properties set before Initialize survive the
// Finalize it runs first.
void Orvi2DASDetectorHF::ClearCounters() {
  spoofCounter_ = 0;
  liveCounter_ = 0;
  mean_ = 0.0;
  ratio_ = 0.0;
}

int32_t Orvi2DASDetectorHF::InitializeDetector(const FR_2DASDetectorConfig& /*config*/) {
  ClearCounters();
  initialised_ = true;
  return 0;
}

int32_t Orvi2DASDetectorHF::Reset(int32_t type) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ClearCounters();
  // Scaling starts from the base values, so repeated resets do not add up. With bases 0.5 and 0.6,
  // type 10 gives 0.525 and 0.66, and type 12 gives 0.4 and 0.54. Other types clear the counters
  // but keep the active pair.
  if (type == kHfResetRaised) {
    activeLow_ = baseLow_ * 1.05;
    activeHigh_ = baseHigh_ * 1.1;
  } else if (type == kHfResetBase) {
    activeLow_ = baseLow_;
    activeHigh_ = baseHigh_;
  } else if (type == kHfResetLowered) {
    activeLow_ = baseLow_ * 0.8;
    activeHigh_ = baseHigh_ * 0.9;
  }
  return 0;
}

int32_t Orvi2DASDetectorHF::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ClearCounters();
  initialised_ = false;
  return 0;
}

int32_t Orvi2DASDetectorHF::CounterVerdict() const {
  // Spoof wins when both counts are reached. With 3 spoof and 1 live needed, four spoof votes
  // followed by a live one leave 3 and 1, which is still spoof.
  if (spoofCounter_ >= spoofNeeded_) return FR_2DAS_VERDICT_SPOOF;
  if (liveCounter_ >= liveNeeded_) return FR_2DAS_VERDICT_LIVE;
  return FR_2DAS_VERDICT_NONE;
}

int32_t Orvi2DASDetectorHF::CheckResult(double ratio, int32_t* verdict) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Every ratio moves both counters: a hit adds one, a miss takes one off, down to 0. A ratio
  // equal to a threshold is a miss for it, so one between the two lowers both counters.
  spoofCounter_ = ratio < activeLow_ ? spoofCounter_ + 1 : std::max(spoofCounter_ - 1, 0);
  liveCounter_ = ratio > activeHigh_ ? liveCounter_ + 1 : std::max(liveCounter_ - 1, 0);
  ratio_ = ratio;
  if (verdict != nullptr) *verdict = CounterVerdict();
  return 0;
}

int32_t Orvi2DASDetectorHF::MeasureRatio(const FR_Image& image, const FR_FaceInfo& face,
                                         bool* measured, double* ratio) {
  const Orvi2DAS::PixelLayout* layout = nullptr;
  cv::Mat source;
  if (const int32_t wrapped = Orvi2DAS::WrapPixels(image, &layout, &source); wrapped != 0) {
    return wrapped;
  }

  // The box is clipped to the image because OpenCV throws when a region reaches outside its
  // matrix. A box wholly outside ends up with no positive width or height.
  const int x = std::max<int>(face.left, 0);
  const int y = std::max<int>(face.top, 0);
  const int right = std::min<int>(face.right, source.cols);
  const int bottom = std::min<int>(face.bottom, source.rows);
  // The transform wants even sides.
  const int width = (right - x) / 2 * 2;
  const int height = (bottom - y) / 2 * 2;
  *measured = false;
  // A side of one pixel was rounded down to 0 and also ends here. Returning 0 with *measured false
  // tells Detect that there is no vote, not that the call failed.
  if (width <= 0 || height <= 0) return 0;

  // Grey is per pixel, so only the face region is converted.
  cv::Mat grey;
  cv::cvtColor(source(cv::Rect(x, y, width, height)), grey, layout->toGrey);
  cv::Mat region;
  grey.convertTo(region, CV_32F, 1.0 / 255.0);
  cv::Mat coefficients;
  cv::dct(region, coefficients);
  cv::Mat strength8;
  // The 8-bit conversion rounds and caps at 255: a coefficient of 0.02 becomes 5, one of 3.0
  // becomes 255.
  cv::Mat(cv::abs(coefficients)).convertTo(strength8, CV_8U, 255.0);
  cv::Mat strength;
  strength8.convertTo(strength, CV_16S);
  const double mean = cv::mean(strength)[0];

  // The band skips the lowest sixth of each axis and everything from 0.6 upwards. A width of 64
  // gives columns 10 to 37, which is 28 columns.
  const cv::Range cols(static_cast<int>(width * (1.0 / 6.0)), static_cast<int>(width * 0.6));
  const cv::Range rows(static_cast<int>(height * (1.0 / 6.0)), static_cast<int>(height * 0.6));
  if (cols.size() <= 0 || rows.size() <= 0) return 0;
  cv::Mat band = strength(rows, cols) - kHfWeakCoefficient;
  // Negative values must become 0 first, since countNonZero would count them as well. A strength
  // of 5 then adds nothing and one of 6 counts.
  band = cv::max(band, 0);
  *ratio = static_cast<double>(cv::countNonZero(band)) / rows.size() / cols.size();
  // The mean covers the whole transform, not just the band, and is kept for GetProperty; it has no
  // part in the vote.
  mean_ = mean;
  *measured = true;
  return 0;
}

int32_t Orvi2DASDetectorHF::Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                                   int32_t* verdict) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int32_t checked = Orvi2DAS::CheckDetectArgs(initialised_, config, image);
  if (checked != 0) return checked;
  if (verdict == nullptr || config->faceInfo == nullptr) return -4;
  if (config->faceInfo->size < sizeof(FR_FaceInfo)) return -7;
  try {
    Orvi2DASProfiler::Run run;
    if (const int32_t started = profiler_.Start(profiling_ != 0, &run); started != 0) {
      ORVI_2DAS_LOG_FAILURE(started);
      return started;
    }
    bool measured = false;
    double ratio = 0.0;
    // Measuring comes before voting, so a failure here leaves the counters and *verdict as they
    // were.
    const int32_t result = MeasureRatio(*image, *config->faceInfo, &measured, &ratio);
    if (result != 0) {
      ORVI_2DAS_LOG_FAILURE(result);
      return result;
    }
    // A face without area inside the image casts no vote.
    if (measured) {
      CheckResult(ratio, verdict);
    } else {
      *verdict = CounterVerdict();
    }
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

int32_t Orvi2DASDetectorHF::SetProperty(const char* key, void* value, void* /*extra*/) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return SetDetectorProperty(key, value);
}

// The key decides how value is read: one byte for profiling, a double for ratios, an int32_t for
// hit counts. The caller must point at that type.
int32_t Orvi2DASDetectorHF::SetDetectorProperty(const char* key, void* value) {
  using Orvi2DAS::KeyIs;
  if (KeyIs(key, "Profiling")) {
    profiling_ = *static_cast<const uint8_t*>(value);
    return 0;
  }
  const bool low = KeyIs(key, "FR:2DAS:HF:tRATIO") || KeyIs(key, "FR:2DAS:D:RATIO:S");
  if (low || KeyIs(key, "FR:2DAS:D:RATIO:L")) {
    const double threshold = *static_cast<const double*>(value);
    // A new base threshold does not affect votes until a Reset of type 10, 11 or 12 carries it
    // into the active pair.
    if (!HfInOpenUnitRange(threshold)) return -4;
    (low ? baseLow_ : baseHigh_) = threshold;
    return 0;
  }
  const bool spoof = KeyIs(key, "FR:2DAS:HF:mHIT") || KeyIs(key, "FR:2DAS:D:HIT:S");
  if (spoof || KeyIs(key, "FR:2DAS:D:HIT:L")) {
    const int32_t needed = *static_cast<const int32_t*>(value);
    // A needed count of 0 would give a verdict with cleared counters, before any vote. Accepted
    // counts apply from the next verdict, without a Reset.
    if (needed <= 0) return -4;
    (spoof ? spoofNeeded_ : liveNeeded_) = needed;
    return 0;
  }
  return -4;
}

int32_t Orvi2DASDetectorHF::GetProperty(const char* key, void* value, void* /*extra*/) {
  using Orvi2DAS::KeyIs;
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (KeyIs(key, "Performance")) return profiler_.Get(static_cast<FR_PerformanceStatus*>(value));
  // The two threshold keys answer with the base values, even while Reset has raised or lowered the
  // active ones.
  const struct {
    const char* key;
    double number;
  } numbers[] = {{"FR:2DAS:HF:MEAN", mean_},
                 {"FR:2DAS:HF:RATIO", ratio_},
                 {"FR:2DAS:D:RATIO:S", baseLow_},
                 {"FR:2DAS:D:RATIO:L", baseHigh_}};
  for (const auto& entry : numbers) {
    if (KeyIs(key, entry.key)) {
      *static_cast<double*>(value) = entry.number;
      return 0;
    }
  }
  return -4;
}

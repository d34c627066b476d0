// The motion and blur detector MV: judges a face by the scene around it (CMVDetector) on a BGRA
// view of every frame and keeps the overlay list of the regions it looked at.
#pragma once

#include <cstdint>

#include <opencv2/core/mat.hpp>

#include "CMVDetector.h"
#include "Orvi2DASDetectorBase.h"
#include "Orvi2DASProfiler.h"

class Orvi2DASDetectorMV : public Orvi2DASDetectorBase<Orvi2DASDetectorMV> {
 public:
  static constexpr int kRoiCount = 48;

  Orvi2DASDetectorMV() = default;

  // A non-zero type also forgets the remembered frames.
  int32_t Reset(int32_t type) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                 int32_t* verdict) override;
  // The same as GetProperty("Performance").
  int32_t GetPerformance(FR_PerformanceStatus* status);

  const CMVDetector& analysis() const { return mv_; }

 protected:
  ~Orvi2DASDetectorMV() override;

 private:
  friend class Orvi2DASDetectorBase<Orvi2DASDetectorMV>;

  int32_t InitializeDetector(const FR_2DASDetectorConfig& config);
  // The frame as BGRA pixels: the client's own, or a converted copy. -4 for another format.
  int32_t BgraView(const FR_Image& image, cv::Mat* view);
  void RebuildRegions(int answer);

  uint8_t profiling_ = 0;
  Orvi2DASProfiler profiler_;
  bool initialised_ = false;
  FR_2DAS_Roi regions_[kRoiCount] = {};
  cv::Mat converted_;  // reused between frames of one size
  CMVDetector mv_;
};

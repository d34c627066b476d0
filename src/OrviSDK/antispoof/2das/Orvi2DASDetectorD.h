// The heuristic frequency detector HF: per frame, the share of strong coefficients in a middle
// band of the face region's cosine transform; a low share counts towards spoof and a high one
// towards live, and two decaying counters turn the frames into a verdict.
#pragma once

#include <cstdint>

#include "Orvi2DASDetectorBase.h"
#include "Orvi2DASProfiler.h"

class Orvi2DASDetectorHF : public Orvi2DASDetectorBase<Orvi2DASDetectorHF> {
 public:
  Orvi2DASDetectorHF() = default;

  // Types 10, 11 and 12 also scale the active thresholds from the base ones.
  int32_t Reset(int32_t type) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                 int32_t* verdict) override;
  // One counting step with `ratio`; the verdict the counters give afterwards.
  virtual int32_t CheckResult(double ratio, int32_t* verdict);

 protected:
  ~Orvi2DASDetectorHF() override;

 private:
  friend class Orvi2DASDetectorBase<Orvi2DASDetectorHF>;

  int32_t InitializeDetector(const FR_2DASDetectorConfig& config);
  void ClearCounters();
  int32_t CounterVerdict() const;
  // The band ratio of the face region; false (and nothing measured) for a region without area.
  int32_t MeasureRatio(const FR_Image& image, const FR_FaceInfo& face, bool* measured,
                       double* ratio);
  int32_t SetDetectorProperty(const char* key, void* value);

  bool initialised_ = false;
  uint8_t profiling_ = 0;
  Orvi2DASProfiler profiler_;

  int32_t spoofCounter_ = 0;
  int32_t liveCounter_ = 0;
  double baseLow_ = 0.175;
  double baseHigh_ = 0.675;
  double activeLow_ = 0.175;
  double activeHigh_ = 0.675;
  int32_t spoofNeeded_ = 5;
  int32_t liveNeeded_ = 5;
  double mean_ = 0.0;
  double ratio_ = 0.0;
};

// The heuristic frequency detector HF: per frame, the share of strong coefficients in a middle
// band of the face region's cosine transform; a low share counts towards spoof and a high one
// towards live, and two decaying counters turn the frames into a verdict.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "OrviSDK/IOrvi2DASDetector.h"
#include "RefCountedObject.h"

class Orvi2DASDetectorHF : public BaseObject::RefCountedObject<IOrvi2DASDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DASDetector** out);
  Orvi2DASDetectorHF() = default;

  bool QueryInterface(const uint32_t& id, void** out) override;
  int32_t Initialize(const FR_2DASDetectorConfig* config) override;
  // Types 10, 11 and 12 also scale the active thresholds from the base ones.
  int32_t Reset(int32_t type) override;
  int32_t Finalize() override;
  void SetStatus(int32_t status) override;
  int32_t GetStatus() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                 int32_t* verdict) override;
  // One counting step with `ratio`; the verdict the counters give afterwards.
  virtual int32_t CheckResult(double ratio, int32_t* verdict);

 protected:
  ~Orvi2DASDetectorHF() override;

 private:
  void ClearCounters();
  int32_t CounterVerdict() const;
  // The band ratio of the face region; false (and nothing measured) for a region without area.
  int32_t MeasureRatio(const FR_Image& image, const FR_FaceInfo& face, bool* measured,
                       double* ratio);
  int32_t SetDetectorProperty(const char* key, void* value);

  std::recursive_mutex mutex_;
  // Guards only the stored timing record.
  std::recursive_mutex performanceMutex_;

  int32_t status_ = 0;
  bool initialised_ = false;
  uint8_t profiling_ = 0;
  std::unique_ptr<FR_PerformanceStatus> performance_;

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

// Liveness from two inner detectors run side by side, each on a worker thread of its own, whose
// per-face verdicts are merged so that a face counts as real only when both call it real. The
// first inner detector is a depth liveness detector; with no second detector in place the hybrid
// passes the first one's answers straight through.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "LivenessDetectWorker.h"
#include "OrviSDK/IOrviLivenessDetector.h"
#include "RefCountedObject.h"

class HybridLivenessDetector : public BaseObject::RefCountedObject<IOrviLivenessDetector> {
 public:
  static bool CreateInstance(IOrviLivenessDetector** out);
  // The same with `second` (one reference taken; it is neither initialised nor finalised here)
  // in the second detector's place, which nothing in the library fills.
  static bool CreateInstance(IOrviLivenessDetector* second, IOrviLivenessDetector** out);
  // Objects are made by CreateInstance.
  explicit HybridLivenessDetector(IOrviLivenessDetector* second);

  bool QueryInterface(const uint32_t& id, void** out) override;
  int32_t Initialize(const FR_LivenessDetectorConfig* config) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  // Only "Performance": the measurements of the inner detectors added into the caller's record.
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_LivenessDetectConfig* config, const FR_Image* image,
                 const FR_DepthMap* depthMap, const FR_Rectangle* faces, uint32_t count,
                 FR_FaceLivenessResult* results) override;
  int32_t GetDetectionOption(int32_t option, uint32_t* value) override;
  int32_t SetDetectionOption(int32_t option, uint32_t value) override;

  // One face: a condition code (status above 2) outranks a spoof, a spoof an unknown, the first
  // detector wins ties, and only two reals make a real (with the mean confidence).
  static void MergeDetectResult(const FR_FaceLivenessResult& a, const FR_FaceLivenessResult& b,
                                FR_FaceLivenessResult* merged);

  // How long Detect waits for each worker; for tests that need a silent worker to give up soon.
  void SetWaitLimit(std::chrono::milliseconds limit);
  // The worker of the first (0) or second (1) detector, or null; for tests.
  std::shared_ptr<LivenessDetectWorker> GetWorkerForTesting(int index);

 private:
  ~HybridLivenessDetector() override;

  int32_t StartWorkers();
  int32_t DetectOnWorkers(const FR_LivenessDetectConfig* config, const FR_Image* image,
                          const FR_DepthMap* depthMap, const FR_Rectangle* faces, uint32_t count,
                          FR_FaceLivenessResult* results);
  int32_t AddPerformance(FR_PerformanceStatus* sum, void* extra);

  std::recursive_mutex mutex_;
  IOrviLivenessDetector* first_ = nullptr;
  IOrviLivenessDetector* second_ = nullptr;
  std::shared_ptr<LivenessDetectWorker> firstWorker_;
  std::shared_ptr<LivenessDetectWorker> secondWorker_;
  bool initialized_ = false;  // from a successful Initialize to Finalize
  std::chrono::milliseconds waitLimit_ = LivenessDetectWorker::kDefaultWaitLimit;
};

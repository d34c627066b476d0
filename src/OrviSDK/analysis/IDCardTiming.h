// The optional timing of one Detect or Scan of the ID-card recognizer: nothing is measured while
// profiling is off, and the record of a run that fails is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "OrviSDK/FR_Records.h"
#include "hv_utility/time/stop_watch.h"

class IDCardTiming {
 public:
  // Fields of FR_PerformanceStatus::times.
  enum Field { kHeadShot = 1, kFrame = 2, kEngine = 3, kWhole = 5 };

  // -2 when memory runs out; nothing is made while profiling is off.
  int32_t Start(bool profiling) {
    if (!profiling) return 0;
    record_.reset(new (std::nothrow) FR_PerformanceStatus{});
    whole_.reset(new (std::nothrow) hv_utility::StopWatch());
    step_.reset(new (std::nothrow) hv_utility::StopWatch());
    if (!record_ || !whole_ || !step_) return -2;
    record_->size = sizeof(FR_PerformanceStatus);
    return 0;
  }
  void RestartStep() {
    if (step_) step_->Restart();
  }
  void EndStep(Field field) {
    if (record_) record_->times[field] = static_cast<uint64_t>(step_->TimeInMilliseconds());
  }
  // Ends the whole run and hands its record over; null while profiling is off.
  std::unique_ptr<FR_PerformanceStatus> Finish() {
    if (record_) record_->times[kWhole] = static_cast<uint64_t>(whole_->TimeInMilliseconds());
    return std::move(record_);
  }

 private:
  std::unique_ptr<FR_PerformanceStatus> record_;
  std::unique_ptr<hv_utility::StopWatch> whole_, step_;
};

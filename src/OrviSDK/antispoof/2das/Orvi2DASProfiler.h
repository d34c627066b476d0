// The timing record that the anti-spoofing detectors keep of their last profiled Detect: a run
// is started when profiling is on, and the record it fills replaces the stored one at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "OrviSDK/FR_Records.h"
#include "hv_utility/time/stop_watch.h"

class Orvi2DASProfiler {
 public:
  class Run {
   public:
    bool active() const { return record_ != nullptr; }

   private:
    friend class Orvi2DASProfiler;
    std::unique_ptr<FR_PerformanceStatus> record_;
    std::unique_ptr<hv_utility::StopWatch> watch_;
  };

  // An inactive run when `profiling` is off; -2 when the record or the stopwatch cannot be made.
  int32_t Start(bool profiling, Run* run);
  // Stores the elapsed whole milliseconds of an active run as the last record.
  void Finish(Run* run);
  // -7 for a record below 56 bytes, -6 before the first profiled run, else 0 and the record.
  int32_t Get(FR_PerformanceStatus* status);

 private:
  std::recursive_mutex mutex_;
  std::unique_ptr<FR_PerformanceStatus> last_;
};

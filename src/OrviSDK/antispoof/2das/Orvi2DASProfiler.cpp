/*
 * Times a Detect call in a record owned by its Run, so runs share nothing until Finish moves the
 * record into last_ under mutex_, from where Get copies it.
 */
#include "Orvi2DASProfiler.h"

#include <cstring>
#include <new>

int32_t Orvi2DASProfiler::Start(bool profiling, Run* run) {
  if (!profiling) return 0;
  run->record_.reset(new (std::nothrow) FR_PerformanceStatus{});
  run->watch_.reset(new (std::nothrow) hv_utility::StopWatch());
  if (!run->record_ || !run->watch_) {
    // active() looks only at record_, so dropping it makes Finish ignore the failed run.
    run->record_.reset();
    return -2;
  }
  run->record_->size = sizeof(FR_PerformanceStatus);
  return 0;
}

void Orvi2DASProfiler::Finish(Run* run) {
  if (!run->active()) return;
  run->record_->times[5] = static_cast<uint64_t>(run->watch_->TimeInMilliseconds());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  last_ = std::move(run->record_);
}

int32_t Orvi2DASProfiler::Get(FR_PerformanceStatus* status) {
  if (status == nullptr) return -4;
  if (status->size < sizeof(FR_PerformanceStatus)) return -7;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!last_) return -6;
  std::memcpy(status, last_.get(), sizeof(FR_PerformanceStatus));
  return 0;
}

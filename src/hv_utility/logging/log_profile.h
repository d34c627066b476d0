// A log line that ends with the time spent between its opening and the end of its scope.
#pragma once

#include <cstdint>
#include <ostream>

#include "hv_utility/logging/log_message.h"
#include "hv_utility/time/stop_watch.h"

namespace hv_utility {

class LogProfile {
 public:
  // Opens the line and writes "[Profiling]"; the caller streams its own text after it.
  LogProfile(const char* file, const char* function, int32_t line, LoggingSeverity severity);
  // Appends ", duration <ms> ms, <us> us." and delivers the line.
  ~LogProfile();
  LogProfile(const LogProfile&) = delete;
  LogProfile& operator=(const LogProfile&) = delete;

  std::ostream& stream() { return message_.stream(); }

 private:
  LogMessage message_;
  StopWatch watch_;
};

}  // namespace hv_utility

// HV_LOG_PROFILE(INFO, detect) << "DetectFace, size = " << n;  -- reports at the end of the scope
#define HV_LOG_PROFILE(severity, name)                                                      \
  ::hv_utility::LogProfile name(__FILE__, __func__, __LINE__, ::hv_utility::LS_##severity); \
  name.stream()

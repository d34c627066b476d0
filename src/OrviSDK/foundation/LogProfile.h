// A record that reports how long its scope took, when that exceeds a threshold.
#pragma once

#include <cstdint>
#include <string>

#include "LogMessage.h"
#include "hv_utility/time/stop_watch.h"

namespace Logger {

class LogProfile {
 public:
  // Threshold 0 always reports; otherwise only a scope longer than `threshold_us` does, and
  // the record is dropped when it was quicker. A null tag is the empty tag.
  LogProfile(const char* file, const char* function, int32_t line,
             hv_utility::LoggingSeverity severity, uint32_t threshold_us, const char* tag);
  // Appends "<tag> cost [ <elapsed> us > <threshold> us]" (or "... us]" for threshold 0).
  ~LogProfile();
  LogProfile(const LogProfile&) = delete;
  LogProfile& operator=(const LogProfile&) = delete;

  std::ostream& stream() { return message_.stream(); }

 private:
  LogMessage message_;
  uint32_t threshold_us_;
  std::string tag_;
  hv_utility::StopWatch watch_;
};

}  // namespace Logger

// ORVI_LOG_PROFILE(VERBOSE, 0, "Profile Load Cache", profile) << "collections " << n;
#define ORVI_LOG_PROFILE(severity, threshold_us, tag, name)                            \
  ::Logger::LogProfile name(__FILE__, __func__, __LINE__, ::hv_utility::LS_##severity, \
                            threshold_us, tag);                                        \
  name.stream()

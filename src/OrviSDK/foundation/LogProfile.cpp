/*
 * Decides at the end of a scope whether its timing record is written. The destructor stops the
 * watch and fills or disables the message, and the message member, destroyed after that body, then
 * finishes the record.
 */
#include "LogProfile.h"

namespace Logger {

LogProfile::LogProfile(const char* file, const char* function, int32_t line,
                       hv_utility::LoggingSeverity severity, uint32_t threshold_us, const char* tag)
    : message_(file, function, line, severity),
      threshold_us_(threshold_us),
      tag_(tag != nullptr ? tag : "") {}

LogProfile::~LogProfile() {
  watch_.Stop();
  const int64_t elapsed_us = watch_.TimeInMicroseconds();
  // With a threshold of 500, 500 us is dropped and 501 us is reported.
  if (elapsed_us > static_cast<int64_t>(threshold_us_)) {
    message_.stream() << tag_ << " cost [ " << elapsed_us << " us > " << threshold_us_ << " us]";
  } else if (threshold_us_ != 0) {
    message_.SetEnableLog(false);
  } else {
    message_.stream() << tag_ << " cost [ " << elapsed_us << " us]";
  }
}

}  // namespace Logger

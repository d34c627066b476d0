// The line logger: one LogMessage per statement, written to standard error (from a threshold on)
// and to the installed LogSink when it goes out of scope.
#pragma once

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

#include "hv_utility/logging/log_sink.h"
#include "hv_utility/logging/logging_severity.h"

namespace hv_utility {

class LogMessage {
 public:
  // Writes the header "[tag][SEVERITY][file][function][line]"; the caller's text follows it
  // directly. A null file or function is written as "(null)".
  LogMessage(const char* file, const char* function, int32_t line, LoggingSeverity severity);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

  // The tag that opens every line ("hv_utility").
  static const char* LoggingTag();
  // Lines of at least this severity go to standard error; LS_NONE (the default) keeps it quiet.
  static void LogToDebug(int32_t min_severity);
  static int32_t DebugLevel();
  // Installs `sink` (null removes it) for the whole process and returns it. Not owned.
  static LogSink* SetLogSink(LogSink* sink);
  static LogSink* GetLogSink();
  // The wall-clock time at which the library was loaded.
  static std::chrono::system_clock::time_point StartTime();

 private:
  void EndAtMissingField();

  std::ostringstream stream_;
  LoggingSeverity severity_;
  // The line was ended at a null field on purpose and is delivered as it stands.
  bool field_missing_ = false;
};

// Free forms of the two setters, as the library's exports call them.
void LogToDebug(int32_t min_severity);
LogSink* SetLogSink(LogSink* sink);

}  // namespace hv_utility

// HV_LOG(ERROR) << "non-inited";
#define HV_LOG(severity) \
  ::hv_utility::LogMessage(__FILE__, __func__, __LINE__, ::hv_utility::LS_##severity).stream()

// For helpers that report on behalf of the operation named `function`.
#define HV_LOG_IN(function, severity) \
  ::hv_utility::LogMessage(__FILE__, function, __LINE__, ::hv_utility::LS_##severity).stream()

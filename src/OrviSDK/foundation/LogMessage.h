// The record logger of libOrviSDK: one LogMessage per statement, handed at its end to standard
// error (from a threshold on) and to the process-wide log sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

#include "hv_utility/logging/log_sink.h"
#include "hv_utility/logging/logging_severity.h"

namespace Logger {

constexpr const char kOrviLogTag[] = "OrviSDK";

class LogMessage {
 public:
  // Writes "[tag][SEVERITY][function][line]"; the caller's text follows directly. The source
  // file is not written.
  LogMessage(const char* file, const char* function, int32_t line,
             hv_utility::LoggingSeverity severity);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }
  // A disabled record reaches no output.
  void SetEnableLog(bool enabled) { enabled_ = enabled; }

  static void SetLoggingTag(const std::string& tag);
  static std::string LoggingTag();
  // Records of at least this severity also go to standard error; 5 (NONE) at load.
  static void LogToDebug(int32_t min_severity);
  // Not owned; null uninstalls.
  static void SetLogSink(hv_utility::LogSink* sink);
  static hv_utility::LogSink* GetLogSink();
  // Seconds since the library was loaded, on the system clock.
  static double DiffTime();
  static std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
  // Writes `text` to standard error whatever the severity.
  static void OutputToDebug(const std::string& text, hv_utility::LoggingSeverity severity);

 private:
  std::ostringstream stream_;
  hv_utility::LoggingSeverity severity_;
  bool enabled_ = true;
};

}  // namespace Logger

// ORVI_LOG(ERROR) << "failed in " << what;
#define ORVI_LOG(severity) \
  ::Logger::LogMessage(__FILE__, __func__, __LINE__, ::hv_utility::LS_##severity).stream()

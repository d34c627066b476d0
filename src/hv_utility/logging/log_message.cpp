#include "hv_utility/logging/log_message.h"

#include <atomic>
#include <cstdio>
#include <new>

namespace hv_utility {
namespace {

constexpr const char kLogTag[] = "hv_utility";

// Set by the host through the exports, read by every logging thread.
std::atomic<int32_t> g_min_severity{LS_NONE};
std::atomic<LogSink*> g_sink{nullptr};
// Taken by static initialisation, that is when the library is loaded.
const std::chrono::system_clock::time_point g_start_time = std::chrono::system_clock::now();

}  // namespace

const char* SeverityName(LoggingSeverity severity) {
  switch (severity) {
    case LS_SENSITIVE:
      return "SENSITIVE";
    case LS_VERBOSE:
      return "VERBOSE";
    case LS_INFO:
      return "INFO";
    case LS_WARNING:
      return "WARNING";
    case LS_ERROR:
      return "ERROR";
    case LS_NONE:
      return "NONE";
  }
  return "UNKNOWN";
}

LogMessage::LogMessage(const char* file, const char* function, int32_t line,
                       LoggingSeverity severity)
    : severity_(severity) {
  // A missing field ends the line where it stands: the stream goes into its
  // failed state, so nothing the caller streams afterwards is added.
  stream_ << '[' << kLogTag << "][" << SeverityName(severity) << "][";
  if (file == nullptr) {
    EndAtMissingField();
    return;
  }
  stream_ << file << "][";
  if (function == nullptr) {
    EndAtMissingField();
    return;
  }
  stream_ << function << "][" << line << ']';
}

void LogMessage::EndAtMissingField() {
  field_missing_ = true;
  stream_.setstate(std::ios::badbit);
}

LogMessage::~LogMessage() {
  // The stream also fails when it cannot grow: a line cut short that way is dropped, not passed
  // on as if whole. A line that cannot be built for want of memory is lost as well; throwing out
  // of here would end the process.
  try {
    if (!field_missing_) {
      stream_ << '\n';
      if (!stream_) return;
    }
    const std::string text = stream_.str();
    if (static_cast<int32_t>(severity_) >= g_min_severity.load(std::memory_order_relaxed)) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
    if (LogSink* sink = g_sink.load(std::memory_order_acquire)) {
      sink->OnLogMessage(text.c_str(), severity_);
    }
  } catch (const std::bad_alloc&) {
  }
}

const char* LogMessage::LoggingTag() { return kLogTag; }

void LogMessage::LogToDebug(int32_t min_severity) {
  g_min_severity.store(min_severity, std::memory_order_relaxed);
}

int32_t LogMessage::DebugLevel() { return g_min_severity.load(std::memory_order_relaxed); }

LogSink* LogMessage::SetLogSink(LogSink* sink) {
  g_sink.store(sink, std::memory_order_release);
  return sink;
}

LogSink* LogMessage::GetLogSink() { return g_sink.load(std::memory_order_acquire); }

std::chrono::system_clock::time_point LogMessage::StartTime() { return g_start_time; }

void LogToDebug(int32_t min_severity) { LogMessage::LogToDebug(min_severity); }

LogSink* SetLogSink(LogSink* sink) { return LogMessage::SetLogSink(sink); }

}  // namespace hv_utility

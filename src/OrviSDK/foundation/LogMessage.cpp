#include "LogMessage.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

namespace Logger {
namespace {

// The tag is set during set-up and read at the start of every record; a mutex keeps a record
// that starts during a change from reading a half-written text.
std::mutex g_orvi_log_tag_mutex;
std::string g_orvi_log_tag = kOrviLogTag;
std::atomic<int32_t> g_orvi_min_sev{hv_utility::LS_NONE};
std::atomic<hv_utility::LogSink*> g_orvi_sink{nullptr};
const std::chrono::system_clock::time_point g_orvi_start_time = std::chrono::system_clock::now();

}  // namespace

LogMessage::LogMessage(const char* /*file*/, const char* function, int32_t line,
                       hv_utility::LoggingSeverity severity)
    : severity_(severity) {
  stream_ << '[' << LoggingTag() << "][" << hv_utility::SeverityName(severity) << "]["
          << (function != nullptr ? function : "") << "][" << line << ']';
}

LogMessage::~LogMessage() {
  if (!enabled_) return;
  // The stream fails when it cannot grow: a record cut short that way is dropped, not written
  // as if whole. A line that cannot be built for want of memory is lost as well; throwing here
  // would end the process.
  try {
    stream_ << '\n';
    if (!stream_) return;
    const std::string text = stream_.str();
    if (static_cast<int32_t>(severity_) >= g_orvi_min_sev.load(std::memory_order_relaxed)) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
    if (hv_utility::LogSink* sink = g_orvi_sink.load(std::memory_order_acquire)) {
      sink->OnLogMessage(text.c_str(), severity_);
    }
  } catch (const std::bad_alloc&) {
  }
}

void LogMessage::SetLoggingTag(const std::string& tag) {
  std::lock_guard<std::mutex> lock(g_orvi_log_tag_mutex);
  g_orvi_log_tag = tag;
}

std::string LogMessage::LoggingTag() {
  std::lock_guard<std::mutex> lock(g_orvi_log_tag_mutex);
  return g_orvi_log_tag;
}

void LogMessage::LogToDebug(int32_t min_severity) {
  g_orvi_min_sev.store(min_severity, std::memory_order_relaxed);
}

void LogMessage::SetLogSink(hv_utility::LogSink* sink) {
  g_orvi_sink.store(sink, std::memory_order_release);
}

hv_utility::LogSink* LogMessage::GetLogSink() {
  return g_orvi_sink.load(std::memory_order_acquire);
}

double LogMessage::DiffTime() {
  return std::chrono::duration<double>(std::chrono::system_clock::now() - g_orvi_start_time)
      .count();
}

std::string LogMessage::format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, pattern, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), pattern, args);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
  return text;
}

void LogMessage::OutputToDebug(const std::string& text, hv_utility::LoggingSeverity /*severity*/) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace Logger

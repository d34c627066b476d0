// Collects the log lines of the engine's line logger for the life of the
// object, so that tests can check the exact messages an operation produced.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "hv_utility/logging/log_message.h"
#include "hv_utility/logging/log_sink.h"

namespace ondra_test {

class LogCapture : public hv_utility::LogSink {
 public:
  LogCapture() : previous_(hv_utility::LogMessage::GetLogSink()) {
    hv_utility::LogMessage::SetLogSink(this);
  }
  ~LogCapture() override { hv_utility::LogMessage::SetLogSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void OnLogMessage(const char* text, hv_utility::LoggingSeverity severity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({text, severity});
  }

  // Number of lines that contain `part`, at `severity` when one is given.
  int Count(const std::string& part, int severity = -1) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
      return line.text.find(part) != std::string::npos &&
             (severity < 0 || line.severity == severity);
    }));
  }
  bool Contains(const std::string& part) const { return Count(part) > 0; }

  // The first line that contains `part`, or "".
  std::string Find(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Line& line : lines_) {
      if (line.text.find(part) != std::string::npos) return line.text;
    }
    return "";
  }

  // The function field of the first line that contains `part` (the fourth bracketed field of
  // "[tag][LEVEL][file][function][line]"), or "" when no line does.
  std::string Function(const std::string& part) const {
    const std::string line = Find(part);
    size_t start = 0;
    for (int field = 0; field < 3; ++field) {
      start = line.find("][", start);
      if (start == std::string::npos) return "";
      start += 2;
    }
    const size_t end = line.find("][", start);
    return end == std::string::npos ? "" : line.substr(start, end - start);
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  struct Line {
    std::string text;
    hv_utility::LoggingSeverity severity;
  };
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  hv_utility::LogSink* previous_;
};

}  // namespace ondra_test

// Test helpers that catch what the line logger writes: a sink that records every line, and a
// redirection of standard error into a temporary file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hv_utility/logging/log_message.h"

namespace hv_utility {
namespace testing {

// Installs itself on construction and removes itself (and restores the threshold) on
// destruction.
class RecordingSink : public LogSink {
 public:
  RecordingSink() : saved_level_(LogMessage::DebugLevel()) { SetLogSink(this); }
  ~RecordingSink() override {
    SetLogSink(nullptr);
    LogToDebug(saved_level_);
  }

  void OnLogMessage(const char* text, LoggingSeverity severity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text, severity);
  }

  std::vector<std::pair<std::string, LoggingSeverity>> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Number of lines that contain `part`, at `severity` when one is given.
  int Count(const std::string& part, int severity = -1) const {
    int count = 0;
    for (const auto& [text, level] : lines()) {
      count += text.find(part) != std::string::npos && (severity < 0 || level == severity);
    }
    return count;
  }
  bool Contains(const std::string& part) const { return Count(part) > 0; }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    for (const auto& line : lines()) texts.push_back(line.first);
    return texts;
  }

  // The text after the header of each line, without its newline.
  std::vector<std::string> messages() const {
    std::vector<std::string> messages;
    for (const std::string& text : texts()) messages.push_back(MessageOf(text));
    return messages;
  }

  static std::string MessageOf(const std::string& line) {
    // The header is five bracketed fields; the message follows the fifth "]".
    size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) {
      at = line.find(']', at);
      if (at != std::string::npos) ++at;
    }
    std::string message = at == std::string::npos ? line : line.substr(at);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return message;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, LoggingSeverity>> lines_;
  int32_t saved_level_;
};

// Sends file descriptor 2 into a temporary file until Take() or destruction.
class StderrCapture {
 public:
  StderrCapture() {
    char name[] = "/tmp/hv_stderr_XXXXXX";
    file_fd_ = ::mkstemp(name);
    path_ = name;
    std::fflush(stderr);
    saved_fd_ = ::dup(2);
    ::dup2(file_fd_, 2);
  }
  ~StderrCapture() {
    Restore();
    ::close(file_fd_);
    ::unlink(path_.c_str());
  }

  std::string Take() {
    Restore();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void Restore() {
    if (saved_fd_ == -1) return;
    std::fflush(stderr);
    ::dup2(saved_fd_, 2);
    ::close(saved_fd_);
    saved_fd_ = -1;
  }

  std::string path_;
  int file_fd_ = -1;
  int saved_fd_ = -1;
};

}  // namespace testing
}  // namespace hv_utility

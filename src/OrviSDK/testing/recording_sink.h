// A log sink that keeps every record it receives, and a capture of standard error.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "face_test/temp_dir.h"
#include "hv_utility/logging/log_sink.h"
#include "orvi_test_util.h"

namespace orvi_test {

class RecordingSink : public hv_utility::LogSink {
 public:
  void OnLogMessage(const char* text, hv_utility::LoggingSeverity severity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.emplace_back(text, severity);
  }
  std::vector<std::pair<std::string, hv_utility::LoggingSeverity>> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& record : Records()) texts.push_back(record.first);
    return texts;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, hv_utility::LoggingSeverity>> records_;
};

// Sends standard error to a file while it lives; Text() reads what arrived so far.
class StderrCapture {
 public:
  StderrCapture() : path_(dir_ / "stderr") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    FILE* file = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(file), 2);
    std::fclose(file);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string Text() {
    std::fflush(stderr);
    return ReadText(path_);
  }

 private:
  face_test::TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

}  // namespace orvi_test

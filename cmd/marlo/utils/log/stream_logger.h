// A logger of its own for one part of the service: each line is the prefix,
// directly followed by the date and time as in the service log, then the
// text.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace marlo {

class StreamLogger {
 public:
  StreamLogger(std::string prefix, std::FILE* stream)
      : prefix_(std::move(prefix)), stream_(stream) {}

  void Log(const std::string& text);

 private:
  std::string prefix_;
  std::FILE* stream_;
  std::mutex mutex_;
};

}  // namespace marlo

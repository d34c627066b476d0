// Logs, when released, how long the scope it was made in took.
#pragma once

#include <chrono>
#include <string>

namespace halvex {

template <class Duration = std::chrono::milliseconds>
class ScopeTimer {
 public:
  ScopeTimer(const char* function, int line, const char* unit)
      : function_(function), line_(line), unit_(unit), start_(std::chrono::steady_clock::now()) {}
  ~ScopeTimer();
  ScopeTimer(const ScopeTimer&) = delete;
  ScopeTimer& operator=(const ScopeTimer&) = delete;

  // Whole units elapsed, truncated.
  long long Elapsed() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    return ns / std::chrono::duration_cast<std::chrono::nanoseconds>(Duration(1)).count();
  }

 private:
  std::string function_;
  int line_;
  std::string unit_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace halvex

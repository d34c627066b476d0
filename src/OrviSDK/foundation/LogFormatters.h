// The custom flags of the log file line: %N line number, %O seconds since the formatter copy
// was made, %V the record text on one line. Each clone starts afresh.
#pragma once

#include <spdlog/pattern_formatter.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace Logger {

// At least 8 digits, zero-padded; counts every line of its logger from 1.
class N_formatter : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm& tm_time,
              spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::custom_flag_formatter> clone() const override;

 private:
  std::atomic<uint64_t> counter_{0};
};

// "{:10.9f}" of the record time minus the moment this copy was made.
class O_formatter : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm& tm_time,
              spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::custom_flag_formatter> clone() const override;

 private:
  std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
};

// The record text with every newline replaced by a blank.
class V_formatter : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm& tm_time,
              spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::custom_flag_formatter> clone() const override;
};

}  // namespace Logger

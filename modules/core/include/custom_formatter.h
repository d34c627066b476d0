// Line formatter of the library's loggers: a short pattern for everyday lines
// and a long one that adds the source location. Errors always get the long
// one, so a log file shows where every failure came from. A message is shown
// with its control characters escaped ("\n", "\x1b"), so every message stays
// one line, and cut past kMaxMessageBytes, far below a log file's size.
#pragma once

#include <cstddef>
#include <memory>

#include <spdlog/formatter.h>
#include <spdlog/pattern_formatter.h>

namespace qoral {
namespace kovis {

class CustomFormatter : public spdlog::formatter {
 public:
  static constexpr const char* kShortPattern = "%Y-%m-%d %H:%M:%S.%e %^<%L>: %v%$";
  static constexpr const char* kLongPattern = "%Y-%m-%d %H:%M:%S.%e %^<%L>: %v%$ [%s:%#]";
  static constexpr size_t kMaxMessageBytes = 16 * 1024;

  // `always_long` asks for the source location on every line, not only on errors.
  explicit CustomFormatter(bool always_long);

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool always_long_;
  std::unique_ptr<spdlog::pattern_formatter> short_formatter_;
  std::unique_ptr<spdlog::pattern_formatter> long_formatter_;
};

}  // namespace kovis
}  // namespace qoral

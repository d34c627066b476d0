#include "custom_formatter.h"

namespace qoral {
namespace kovis {

namespace {

std::unique_ptr<spdlog::pattern_formatter> MakePatternFormatter(const char* pattern) {
  return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local,
                                                     "\n");
}

}  // namespace

CustomFormatter::CustomFormatter(bool always_long)
    : always_long_(always_long),
      short_formatter_(MakePatternFormatter(kShortPattern)),
      long_formatter_(MakePatternFormatter(kLongPattern)) {}

void CustomFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  if (always_long_ || msg.level > spdlog::level::warn) {
    long_formatter_->format(msg, dest);
  } else {
    short_formatter_->format(msg, dest);
  }
}

std::unique_ptr<spdlog::formatter> CustomFormatter::clone() const {
  return std::make_unique<CustomFormatter>(always_long_);
}

}  // namespace kovis
}  // namespace qoral

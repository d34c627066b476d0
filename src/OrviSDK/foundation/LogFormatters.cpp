/*
 * Renders three custom fields straight into spdlog's line buffer. The line count and the start
 * time live in each formatter object, not in shared state.
 */
#include "LogFormatters.h"

#include <fmt/format.h>

namespace Logger {

void N_formatter::format(const spdlog::details::log_msg& /*msg*/, const std::tm& /*tm_time*/,
                         spdlog::memory_buf_t& dest) {
  // fetch_add returns the old count, hence the 1 added; relaxed order is enough because only the
  // number itself must be unique.
  const uint64_t line = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::string text = fmt::format("{:08d}", line);
  // Pads on construction and on destruction, so it must outlive the append below.
  spdlog::details::scoped_padder padder(text.size(), padinfo_, dest);
  dest.append(text.data(), text.data() + text.size());
}

std::unique_ptr<spdlog::custom_flag_formatter> N_formatter::clone() const {
  return std::make_unique<N_formatter>();
}

void O_formatter::format(const spdlog::details::log_msg& msg, const std::tm& /*tm_time*/,
                         spdlog::memory_buf_t& dest) {
  const double seconds = std::chrono::duration<double>(msg.time - start_).count();
  // Nine decimals already take eleven characters, as in "1.500000000", so the width of 10 adds no
  // blanks.
  const std::string text = fmt::format("{:10.9f}", seconds);
  dest.append(text.data(), text.data() + text.size());
}

std::unique_ptr<spdlog::custom_flag_formatter> O_formatter::clone() const {
  return std::make_unique<O_formatter>();
}

void V_formatter::format(const spdlog::details::log_msg& msg, const std::tm& /*tm_time*/,
                         spdlog::memory_buf_t& dest) {
  for (char c : msg.payload) dest.push_back(c == '\n' ? ' ' : c);
}

std::unique_ptr<spdlog::custom_flag_formatter> V_formatter::clone() const {
  return std::make_unique<V_formatter>();
}

}  // namespace Logger

#include "custom_formatter.h"

#include <cstdio>
#include <string>

namespace qoral {
namespace kovis {

namespace {

std::unique_ptr<spdlog::pattern_formatter> MakePatternFormatter(const char* pattern) {
  return std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local,
                                                     "\n");
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool IsUtf8Continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

void AppendEscaped(unsigned char c, std::string& out) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    }
  }
}

bool NeedsCleaning(spdlog::string_view_t text) {
  if (text.size() > CustomFormatter::kMaxMessageBytes) return true;
  for (const char c : text) {
    if (IsControl(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// The message with its control characters written out, so that no text a
// message quotes (a path, a name) can end its line or start a forged one, and
// cut at a character's start once it would pass the bound.
std::string CleanMessage(spdlog::string_view_t text) {
  std::string out;
  size_t start = 0;        // where the character being copied starts
  size_t startOutput = 0;  // the size of `out` before that character
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!IsUtf8Continuation(c)) {
      start = i;
      startOutput = out.size();
    }
    if (IsControl(c)) {
      AppendEscaped(c, out);
    } else {
      out.push_back(static_cast<char>(c));
    }
    if (out.size() > CustomFormatter::kMaxMessageBytes) {
      out.resize(startOutput);
      out += " [" + std::to_string(text.size() - start) + " more bytes cut]";
      return out;
    }
  }
  return out;
}

}  // namespace

CustomFormatter::CustomFormatter(bool always_long)
    : always_long_(always_long),
      short_formatter_(MakePatternFormatter(kShortPattern)),
      long_formatter_(MakePatternFormatter(kLongPattern)) {}

void CustomFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  spdlog::details::log_msg cleaned;
  std::string text;
  const spdlog::details::log_msg* shown = &msg;
  if (NeedsCleaning(msg.payload)) {
    text = CleanMessage(msg.payload);
    cleaned = msg;
    cleaned.payload = text;
    shown = &cleaned;
  }
  if (always_long_ || msg.level > spdlog::level::warn) {
    long_formatter_->format(*shown, dest);
  } else {
    short_formatter_->format(*shown, dest);
  }
}

std::unique_ptr<spdlog::formatter> CustomFormatter::clone() const {
  return std::make_unique<CustomFormatter>(always_long_);
}

}  // namespace kovis
}  // namespace qoral

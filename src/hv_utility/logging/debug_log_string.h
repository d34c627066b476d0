// printf-style formatting of log texts into a bounded buffer.
#pragma once

#include <cstdint>
#include <string>

namespace hv_utility {

// Formats into `buf` (at most buf_len - 1 characters and a terminating zero). Returns true when
// the whole text fitted; otherwise logs "buffer is not enough, buffer_size:" at WARNING and
// returns false, leaving the truncated text in `buf`.
bool GenerateDebugLogString(char* buf, uint32_t buf_len, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The library's way of building a log text with values: formats into a zero-filled 1024-byte
// buffer and returns what it holds (truncated after the warning line when too long).
std::string FormatLogText(const char* format, ...) __attribute__((format(printf, 1, 2)));

constexpr uint32_t kLogTextBufferSize = 1024;

}  // namespace hv_utility

// HV_LOGF(ERROR, "model desc doesn't exist, path = %s", path.c_str());
#define HV_LOGF(severity, ...) HV_LOG(severity) << ::hv_utility::FormatLogText(__VA_ARGS__)

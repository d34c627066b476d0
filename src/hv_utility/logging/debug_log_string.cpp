/*
 * Two variadic fronts share one vsnprintf helper; each opens and closes its own va_list around the
 * call, and text that does not fit is cut and reported at WARNING.
 */
#include "hv_utility/logging/debug_log_string.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "hv_utility/logging/log_message.h"

namespace hv_utility {
namespace {

// vsnprintf returns the length the whole text needs without its zero, so 1024 characters in a
// 1024-byte buffer are already truncated. A negative result, a formatting error, takes the same
// warning path.
bool FormatInto(char* buf, uint32_t buf_len, const char* format, va_list args) {
  const int needed = std::vsnprintf(buf, buf_len, format, args);
  if (needed >= 0 && static_cast<uint32_t>(needed) < buf_len) return true;
  LogMessage(__FILE__, "GenerateDebugLogString", __LINE__, LS_WARNING).stream()
      << "buffer is not enough, buffer_size:" << buf_len;
  return false;
}

}  // namespace

bool GenerateDebugLogString(char* buf, uint32_t buf_len, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool fitted = FormatInto(buf, buf_len, format, args);
  va_end(args);
  return fitted;
}

std::string FormatLogText(const char* format, ...) {
  std::vector<char> buf(kLogTextBufferSize, '\0');
  va_list args;
  va_start(args, format);
  FormatInto(buf.data(), kLogTextBufferSize, format, args);
  va_end(args);
  return std::string(buf.data());
}

}  // namespace hv_utility

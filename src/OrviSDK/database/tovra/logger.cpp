/*
 * Log fetches the shared logger and passes the line to it, and ConsoleLogger prints it to standard
 * output under its mutex. Format is separate and only builds text.
 */
#include "tovra/logger.h"

#include <cstdarg>
#include <cstdio>

namespace halvex {

void ConsoleLogger::Log(const char* level, const char* function, int line, const char* message,
                        const char* format) {
  std::lock_guard<std::mutex> lock(mutex_);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  // Printing and flushing under one lock keeps lines from different threads whole and in order.
  std::printf(format, level, function, line, message);
#pragma GCC diagnostic pop
  std::fflush(stdout);
}

SharedPtr<Logger> GlobalLogger() {
  // A function-local static: made once even when several threads log first at the same time.
  static SharedPtr<Logger> logger(new ConsoleLogger());
  return logger;
}

void Log(const char* level, const char* function, int line, const char* message,
         const char* format) {
  SharedPtr<Logger> logger = GlobalLogger();
  if (logger) logger->Log(level, function, line, message != nullptr ? message : "", format);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measuring consumes the copy, leaving args for the second pass. A failed or empty rendering
  // returns an empty text.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    std::vsnprintf(&text[0], text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

}  // namespace halvex

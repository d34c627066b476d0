// The console log of the tovra library and its printf-style text helper.
#pragma once

#include <mutex>
#include <string>

#include "tovra/shared_ptr.h"

namespace halvex {

class Logger {
 public:
  virtual ~Logger() = default;
  // `format` takes level, function, line and message, in that order, as printf arguments.
  virtual void Log(const char* level, const char* function, int line, const char* message,
                   const char* format) = 0;
};

class ConsoleLogger : public Logger {
 public:
  void Log(const char* level, const char* function, int line, const char* message,
           const char* format) override;

 private:
  std::mutex mutex_;
};

// The process-wide logger, a ConsoleLogger made on first use.
SharedPtr<Logger> GlobalLogger();

void Log(const char* level, const char* function, int line, const char* message,
         const char* format);

// Renders printf-style into a text of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line format of every log call of the engine; the value types use their own tag.
constexpr const char* kTovraLogFormat = "[%s][tovra][%s:%d] %s\n";
constexpr const char* kCoreLogFormat = "[%s][core][%s:%d] %s\n";

inline void TovraLog(const char* level, const char* function, int line,
                     const std::string& message) {
  Log(level, function, line, message.c_str(), kTovraLogFormat);
}

}  // namespace halvex

// The fuzzer's stand-in for the library's logger: records are built and thrown away.
#include "LogMessage.h"

namespace Logger {

LogMessage::LogMessage(const char*, const char*, int32_t, hv_utility::LoggingSeverity severity)
    : severity_(severity) {}

LogMessage::~LogMessage() = default;

}  // namespace Logger

// Receiver of finished log lines, installed by the host of the library.
#pragma once

#include "hv_utility/logging/logging_severity.h"

namespace hv_utility {

// Owned by the host. It is called on whichever thread finished a line, so an implementation must
// accept concurrent calls. `text` is the whole line with its trailing newline and is valid only
// during the call.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void OnLogMessage(const char* text, LoggingSeverity severity) = 0;
};

}  // namespace hv_utility

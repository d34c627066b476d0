// The file, operation and line a log line names. Shared steps that log on behalf of their caller
// take the caller's site, so that each line still names the unit and operation the caller invoked
// and the line of the call there.
#pragma once

#include <cstdint>

#include "hv_utility/logging/log_message.h"

namespace HVF {

struct LogSite {
  const char* file;
  const char* function;
  int32_t line;
};

}  // namespace HVF

// The site of the statement it stands in: HV_HERE.
#define HV_HERE (::HVF::LogSite{__FILE__, __func__, __LINE__})
// HV_LOG_AT(site, ERROR) << "non-inited";
#define HV_LOG_AT(site, severity)                                                                  \
  ::hv_utility::LogMessage((site).file, (site).function, (site).line, ::hv_utility::LS_##severity) \
      .stream()

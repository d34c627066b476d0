// Log lines that name an operation other than the enclosing function: helpers
// that report on behalf of the operation that called them use these, so that
// the line shows the operation the caller invoked.
#pragma once

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"

// HV_LOG_FROM("LogTimeStart", ERROR) << "...";
#define HV_LOG_FROM(function, severity) \
  ::hv_utility::LogMessage(__FILE__, function, __LINE__, ::hv_utility::LS_##severity).stream()
#define HV_LOGF_FROM(function, severity, ...) \
  HV_LOG_FROM(function, severity) << ::hv_utility::FormatLogText(__VA_ARGS__)

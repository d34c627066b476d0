// The two ways detectors give up: an assertion error (the reason goes to
// "CONSOLE" and "CV", the exception says "Assertion error.") and an operation
// a detector does not provide ("Not implemented yet.").
#pragma once

#include <stdexcept>

#include "log_utils.h"

#define QORAL_CV_ASSERT_FAIL(...)                 \
  do {                                            \
    QORAL_LOG_CV(err, __VA_ARGS__);               \
    throw std::runtime_error("Assertion error."); \
  } while (0)

#define QORAL_CV_NOT_IMPLEMENTED(operation)                    \
  do {                                                         \
    QORAL_LOG_CV(info, "{}: Not implemented yet.", operation); \
    throw std::runtime_error("Not implemented yet.");          \
  } while (0)

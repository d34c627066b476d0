// The two ways the engine layer gives up: an assertion error (the reason goes
// to "CONSOLE" and "SYSTEM", the exception says "Assertion error.") and an
// operation an engine does not provide ("Not implemented yet.").
#pragma once

#include <stdexcept>

#include "log_utils.h"

#define QORAL_ENGINE_ASSERT_FAIL(...)             \
  do {                                            \
    QORAL_LOG_SYSTEM(err, __VA_ARGS__);           \
    throw std::runtime_error("Assertion error."); \
  } while (0)

#define QORAL_ENGINE_NOT_IMPLEMENTED(operation)                    \
  do {                                                             \
    QORAL_LOG_SYSTEM(info, "{}: Not implemented yet.", operation); \
    throw std::runtime_error("Not implemented yet.");              \
  } while (0)

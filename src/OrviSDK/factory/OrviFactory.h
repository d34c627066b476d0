// The object factory behind OrviCreateInstance, and the library's logging set-up.
#pragma once

#include <cstdint>
#include <memory>

#include "OrviLogSink.h"

namespace OrviFactory {

// Makes sure the library log sink exists, then creates the object of `type` (see OrviSDK.h).
int32_t CreateInstance(int32_t type, void** out);

// Creates and starts the library log sink once per process; concurrent first calls make one.
void InitLogSink();

// The process-wide holder of the library sink; it lives until process exit.
std::shared_ptr<Logger::OrviLogSink>& LogSinkHolder();

}  // namespace OrviFactory

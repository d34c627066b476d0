// The five functions that libondra exports, with C linkage. Everything else is reached through
// the engine object that CreateOndraEngine hands out.
#pragma once

#include <cstdint>

#include "hv_utility/logging/log_sink.h"
#include "ondra/api/ondra_engine.h"

// The library is built with hidden symbols; only these five leave it.
#define ONDRA_API __attribute__((visibility("default")))

extern "C" {

// Makes a new engine that is not initialised yet; the caller owns it. Always true.
ONDRA_API bool CreateOndraEngine(HVF::OndraEngine** engine);
// Deletes the engine and whatever it still holds; null is accepted. Always true.
ONDRA_API bool ReleaseOndraEngine(HVF::OndraEngine* engine);
// Installs the sink that receives every log line (null removes it); not owned. Always true.
ONDRA_API bool SetOndraLogSink(hv_utility::LogSink* sink);
// Lines of at least `level` also go to standard error (5 and above: none). Always true.
ONDRA_API bool SetDebugLogLevel(uint32_t level);
// The calling thread's last error code (0, 19 or 20); reading it resets it to 0.
ONDRA_API int32_t OndraGetLastError();
}

// The same functions as the host looks them up with dlsym.
using CreateOndraEngineFn = bool (*)(HVF::OndraEngine**);
using ReleaseOndraEngineFn = bool (*)(HVF::OndraEngine*);
using SetOndraLogSinkFn = bool (*)(hv_utility::LogSink*);
using SetDebugLogLevelFn = bool (*)(uint32_t);
using OndraGetLastErrorFn = int32_t (*)();

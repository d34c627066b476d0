// The two entry points of libOrviSDK. Every object of the library is made by OrviCreateInstance
// and used through its interfaces (OrviSDK/IOrvi*.h).
#pragma once

#include <cstdint>

#include "hv_utility/logging/log_sink.h"

extern "C" {

// Creates the object of `type` and stores its interface pointer, with one reference for the
// caller, in *out. 0 on success; -1 when the class refused (null out, no memory); -7, -12 or -4
// for a type without a class, leaving *out untouched.
__attribute__((visibility("default"))) int32_t OrviCreateInstance(int32_t type, void** out);

// Makes `sink` (or null) the process-wide receiver of every log record; always 1. The caller
// keeps the sink alive while it is installed and installs null before destroying it.
__attribute__((visibility("default"))) int32_t OrviSetFRLogSink(hv_utility::LogSink* sink);

}  // extern "C"

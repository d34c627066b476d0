// Values that callers pass through the untyped pointers of SetProperty and GetProperty.
#pragma once

#include <cstdint>
#include <cstring>

#include "OrviSDK/FR_Result.h"

namespace OrviPropertyValue {

// The caller's pointer need not be aligned for T, so values are copied, never dereferenced.
template <class T>
T Read(const void* value) {
  T read{};
  std::memcpy(&read, value, sizeof(T));
  return read;
}

template <class T>
int32_t Write(void* value, T written) {
  std::memcpy(value, &written, sizeof(T));
  return FR_OK;
}

// Paths in configuration records may be null; they read as empty.
inline const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace OrviPropertyValue

// The memory limit below which no engine is created.
#pragma once

#include <cstdint>
#include <string>

#include "utils/error/error.h"

namespace marlo {

constexpr int64_t kDefaultMemoryLimit = 52428800;

void SetMemoryLimit(int64_t bytes);
int64_t GetMemoryLimit();

// The system's available memory in bytes, from a meminfo-format file. Where
// the kernel gives no MemAvailable figure it is estimated as free memory plus
// buffers plus page cache.
Error ReadAvailableMemory(const std::string& meminfo_path, uint64_t* bytes);

// Success when the available memory (as a signed number) is at least the
// limit; ProcessError 19 "memory insufficient" when it is not.
Error CheckMemoryAvailable(const std::string& meminfo_path = "/proc/meminfo");

}  // namespace marlo

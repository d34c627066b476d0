// A process's memory as the system counts it (/proc/<pid>/statm). The
// library ends a decoding process by how much memory of its own it holds
// between photos, and the process gives freed memory back by the same count,
// so both read it here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace photo_decoding {

struct ProcessMemory {
  // Bytes of address space the process has mapped.
  uint64_t address_space = 0;
  // Resident bytes of its own: not shared with files or other processes.
  uint64_t own = 0;
};

// Of the process `pid`, or of this process when 0; nothing when it cannot be read.
std::optional<ProcessMemory> ReadProcessMemory(pid_t pid = 0);

}  // namespace photo_decoding

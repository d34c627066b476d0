/*
 * Reads the first three page counts of a process's statm file and scales them to bytes, giving
 * nothing when they cannot be read.
 */
#include "photo_decoding/protocol/process_memory.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace photo_decoding {

std::optional<ProcessMemory> ReadProcessMemory(pid_t pid) {
  const std::string path =
      "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/statm";
  std::FILE* statm = std::fopen(path.c_str(), "re");
  if (statm == nullptr) return std::nullopt;
  unsigned long long size = 0, resident = 0, shared = 0;
  const bool read = std::fscanf(statm, "%llu %llu %llu", &size, &resident, &shared) == 3;
  std::fclose(statm);
  if (!read) return std::nullopt;
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  ProcessMemory memory;
  memory.address_space = size * page;
  // Clamped at 0 so that the unsigned difference cannot wrap. With 4096-byte pages, 500 resident
  // and 300 shared give 819200.
  memory.own = (resident > shared ? resident - shared : 0) * page;
  return memory;
}

}  // namespace photo_decoding

/*
 * Reads the system's memory figures and compares them with a process-wide limit.
 * CheckMemoryAvailable gets the figure from ReadAvailableMemory, which picks lines out of the
 * file's text with FindKilobytes and turns kB into bytes. The limit is atomic, so it can be set
 * while other threads check against it.
 */
#include "face_sdk/sdk/memory_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "face_sdk/error/process_error.h"
#include "utils/files/files.h"

namespace marlo {
namespace {

std::atomic<int64_t> memory_limit{kDefaultMemoryLimit};

// Finds the line "<key>: <number> kB" and gives the number.
bool FindKilobytes(std::string_view text, std::string_view key, uint64_t* value) {
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(line, end - line);
    // The key must start the line and end at the colon: "Cached" matches "Cached: 300 kB" but not
    // "SwapCached: 5 kB", and "MemFree" gives nothing for a line that merely contains it.
    if (entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
        entry[key.size()] == ':') {
      size_t digits = entry.find_first_of("0123456789", key.size());
      if (digits == std::string_view::npos) return false;
      uint64_t number = 0;
      for (size_t i = digits; i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i) {
        number = number * 10 + static_cast<uint64_t>(entry[i] - '0');
      }
      *value = number;
      return true;
    }
    line = end + 1;
  }
  return false;
}

}  // namespace

void SetMemoryLimit(int64_t bytes) { memory_limit.store(bytes); }
int64_t GetMemoryLimit() { return memory_limit.load(); }

// Runs on every call, so the file is read with one system call and parsed in
// place rather than through streams.
Error ReadAvailableMemory(const std::string& meminfo_path, uint64_t* bytes) {
  int fd = ::open(meminfo_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", meminfo_path, errno);
  char buffer[16384];
  size_t size = 0;
  for (;;) {
    // A read may return only part of the file, so reading goes on until its end, an error other
    // than EINTR, or 16383 bytes; what arrived by then is parsed.
    ssize_t count = ::read(fd, buffer + size, sizeof buffer - 1 - size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0 || (size += static_cast<size_t>(count)) == sizeof buffer - 1) break;
  }
  ::close(fd);
  std::string_view text(buffer, size);
  uint64_t available = 0;
  if (FindKilobytes(text, "MemAvailable", &available)) {
    *bytes = available * 1024;
    return nullptr;
  }
  uint64_t free = 0, buffers = 0, cached = 0;
  if (!FindKilobytes(text, "MemFree", &free))
    return NewError(meminfo_path + ": no memory figures found");
  // These two may be missing and then count as 0; only MemFree is required. Free 100, buffers 20
  // and cached 300 kB give 420 * 1024 = 430080 bytes.
  FindKilobytes(text, "Buffers", &buffers);
  FindKilobytes(text, "Cached", &cached);
  *bytes = (free + buffers + cached) * 1024;
  return nullptr;
}

Error CheckMemoryAvailable(const std::string& meminfo_path) {
  uint64_t available = 0;
  if (Error error = ReadAvailableMemory(meminfo_path, &available)) return error;
  // Memory equal to the limit is enough.
  if (static_cast<int64_t>(available) >= GetMemoryLimit()) return nullptr;
  return NewProcessError(CODE_MEMORY_INSUFFICIENT, "memory insufficient");
}

}  // namespace marlo

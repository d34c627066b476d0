// A file descriptor owner with read and write loops that survive interruptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace hv_utility {

class FdFile {
 public:
  FdFile() = default;
  // Adopts `fd`.
  explicit FdFile(int fd) : fd_(fd) {}
  ~FdFile();
  FdFile(FdFile&& other) noexcept;
  FdFile& operator=(FdFile&& other) noexcept;
  FdFile(const FdFile&) = delete;
  FdFile& operator=(const FdFile&) = delete;

  // Invalid (IsValid false) when the open fails.
  static FdFile OpenReadOnly(const std::string& path);
  // Read and write; creates the file with mode 0600 or truncates it.
  static FdFile CreateTruncate(const std::string& path);

  bool IsValid() const { return fd_ != -1; }
  int fd() const { return fd_; }

  // Each loop retries after EINTR and stops at any other error or when a call makes no progress
  // (end of file); the result is the count transferred so far, to compare with `size`.
  int64_t WriteAll(const void* data, size_t size);
  int64_t ReadAll(void* buffer, size_t size);
  int64_t WriteAllAt(const void* data, size_t size, int64_t offset);
  int64_t ReadAllAt(void* buffer, size_t size, int64_t offset);

  // False for a negative offset or a failed seek; offsets count from the start.
  bool Seek(int64_t offset);
  // False, leaving `*position` untouched, when the position cannot be read.
  bool Tell(int64_t* position) const;
  // False when there is no file; otherwise closes and reports whether that worked.
  bool Close();
  // Gives the descriptor up to the caller (-1 when there is none) and holds none afterwards.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace hv_utility

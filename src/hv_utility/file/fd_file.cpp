/*
 * Owns one descriptor and moves whole blocks through it. The four transfer methods share
 * TransferAll, each handing it a lambda that makes one system call for the bytes after `done`.
 * Plain read and write advance the descriptor's own offset, the one Seek and Tell work on, while
 * pread and pwrite leave it alone. The value -1 marks an object without a file; moves, Close and
 * the destructor keep to it, so a descriptor is not closed twice.
 */
#include "hv_utility/file/fd_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "hv_utility/file/file_utils.h"

namespace hv_utility {
namespace {

// Runs `transfer(done)` until `size` bytes are moved, an error other than EINTR occurs or a call
// moves nothing.
template <typename Transfer>
int64_t TransferAll(size_t size, Transfer transfer) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = transfer(done);
    if (n < 0) {
      // An interrupted call has moved nothing, so `done` stays and the same range is asked for
      // again.
      if (errno == EINTR) continue;
      break;
    }
    // Without this exit, a read at the end of the file would return 0 forever and the loop would
    // not end.
    if (n == 0) break;
    // A call may move less than asked: with size 10 and a first call that moves 4, the next one
    // gets the remaining 6 bytes from position 4.
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

FdFile::~FdFile() {
  if (fd_ != -1) ::close(fd_);
}

FdFile::FdFile(FdFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FdFile& FdFile::operator=(FdFile&& other) noexcept {
  // On self-assignment the code below would close the descriptor and then store its stale number
  // again.
  if (this != &other) {
    if (fd_ != -1) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FdFile FdFile::OpenReadOnly(const std::string& path) {
  return FdFile(fileutils::OpenReadOnlyFd(path));
}

FdFile FdFile::CreateTruncate(const std::string& path) {
  return FdFile(fileutils::OpenTruncateFd(path));
}

int64_t FdFile::WriteAll(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  return TransferAll(size, [&](size_t done) { return ::write(fd_, bytes + done, size - done); });
}

int64_t FdFile::ReadAll(void* buffer, size_t size) {
  char* bytes = static_cast<char*>(buffer);
  return TransferAll(size, [&](size_t done) { return ::read(fd_, bytes + done, size - done); });
}

int64_t FdFile::WriteAllAt(const void* data, size_t size, int64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  return TransferAll(size, [&](size_t done) {
    return ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}

int64_t FdFile::ReadAllAt(void* buffer, size_t size, int64_t offset) {
  char* bytes = static_cast<char*>(buffer);
  return TransferAll(size, [&](size_t done) {
    return ::pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}

bool FdFile::Seek(int64_t offset) {
  if (offset < 0) return false;
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
}

bool FdFile::Tell(int64_t* position) const {
  const off_t current = ::lseek(fd_, 0, SEEK_CUR);
  if (current == static_cast<off_t>(-1)) return false;
  *position = static_cast<int64_t>(current);
  return true;
}

bool FdFile::Close() {
  if (fd_ == -1) return false;
  const bool failed = fileutils::CloseFdFailed(fd_);
  // Cleared even when the close failed: Linux has released the number by then, and a second close
  // could hit a file opened since.
  fd_ = -1;
  return !failed;
}

}  // namespace hv_utility

/*
 * Copies a photo file into an anonymous memory file, seals the copy and maps it read-only, so that
 * later checks and the decoder work on the same bytes. The copy is bounded by the smaller of the
 * caller's limit and the process's file-size limit. Sealing must follow the last write, and the
 * mapping needs the final byte count, so both come after the copy loop. The object owns descriptor
 * and mapping until a move hands them on or Release gives them back.
 */
#include "image_header/photo_snapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "image_header/file_size_limit.h"
#include "image_header/regular_file.h"

namespace image_header {
namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t count = ::write(fd, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    data += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

std::string SystemText(const char* operation) {
  return std::string(operation) + ": " + std::strerror(errno);
}

}  // namespace

std::optional<PhotoSnapshot> PhotoSnapshot::Take(const std::string& path, uint64_t max_bytes,
                                                 std::string* why) {
  auto refuse = [why](std::string text) {
    *why = std::move(text);
    return std::nullopt;
  };
  const RegularFile file = RegularFile::Open(path);
  if (file.status() == RegularFile::Status::kNotRegular) return refuse("not a regular file");
  if (!file.opened()) {
    return refuse(std::string(file.failed_step()) + ": " + std::strerror(file.error()));
  }
  const struct stat& info = file.info();
  const uint64_t file_size_limit = FileSizeLimit();
  const auto too_large = [max_bytes, file_size_limit](uint64_t bytes) {
    if (bytes > file_size_limit) {
      return "file of " + std::to_string(bytes) + " bytes exceeds the file-size limit of " +
             std::to_string(file_size_limit) + " bytes";
    }
    return "file of " + std::to_string(bytes) + " bytes exceeds the " + std::to_string(max_bytes) +
           " bytes allowed";
  };
  const uint64_t most = std::min(max_bytes, file_size_limit);
  if (static_cast<uint64_t>(info.st_size) > most) {
    return refuse(too_large(static_cast<uint64_t>(info.st_size)));
  }
  // From here on a refusal needs no cleanup: the destructor closes whatever the snapshot already
  // holds.
  PhotoSnapshot snapshot;
  snapshot.fd_ = ::memfd_create("photo", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (snapshot.fd_ < 0) return refuse(SystemText("memfd_create"));
  std::vector<char> buffer(64 << 10);
  uint64_t total = 0;
  for (;;) {
    ssize_t count = ::read(file.fd(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return refuse(SystemText("read"));
    if (count == 0) break;
    total += static_cast<uint64_t>(count);
    // The size from fstat can be outgrown while reading. Checked before the write, since writing
    // past the file-size limit raises SIGXFSZ, which by default ends the process.
    if (total > most) return refuse(too_large(total));
    if (!WriteAll(snapshot.fd_, buffer.data(), static_cast<size_t>(count))) {
      return refuse(SystemText("write memory file"));
    }
  }
  // Nothing in this process writes the copy again; the seals make sure.
  ::fcntl(snapshot.fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  // mmap rejects a length of zero, so an empty file keeps a null pointer and size 0: a valid
  // snapshot with an empty view.
  if (total > 0) {
    void* data = ::mmap(nullptr, total, PROT_READ, MAP_SHARED, snapshot.fd_, 0);
    if (data == MAP_FAILED) return refuse(SystemText("mmap"));
    snapshot.data_ = static_cast<const char*>(data);
    snapshot.size_ = total;
  }
  return snapshot;
}

PhotoSnapshot::~PhotoSnapshot() { Release(); }

PhotoSnapshot::PhotoSnapshot(PhotoSnapshot&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

PhotoSnapshot& PhotoSnapshot::operator=(PhotoSnapshot&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// The mapping is released with its size, so the fields are reset last; a second call then does
// nothing.
void PhotoSnapshot::Release() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
}

// Opening this path starts a new file offset at 0, whereas the writes in Take left that of fd_ at
// the end.
std::string PhotoSnapshot::path() const { return "/proc/self/fd/" + std::to_string(fd_); }

}  // namespace image_header

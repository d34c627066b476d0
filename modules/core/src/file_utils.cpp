#include "file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "zel_types.h"

namespace qoral {
namespace kovis {

namespace {

// The opened entry is a regular file; a writer also wants it to have no second
// name, through which a hard link would carry its writes elsewhere.
bool IsRegularFile(int fd, bool single_name) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return !single_name || status.st_nlink == 1;
}

}  // namespace

bool IsFileExist(const std::string& path) { return OpenRegularFileForReading(path).IsOpen(); }

bool IsValidEnrollDBDir(const std::string& directory) {
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) return false;
  return IsFileExist(directory + kPathDelimiter + kFaceEnrollDatabaseName) &&
         IsFileExist(directory + kPathDelimiter + kFaceEnrollDatabaseIndexName);
}

FileDescriptor OpenRegularFileForReading(const std::string& path) {
  // O_NONBLOCK only keeps the open from waiting for a FIFO's writer; reads of
  // a regular file ignore it.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.IsOpen() && !IsRegularFile(file.Get(), false)) return FileDescriptor();
  return file;
}

FileDescriptor OpenRegularFileForAppending(const std::string& path, mode_t mode) {
  FileDescriptor file(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (file.IsOpen() && !IsRegularFile(file.Get(), true)) return FileDescriptor();
  return file;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace kovis
}  // namespace qoral

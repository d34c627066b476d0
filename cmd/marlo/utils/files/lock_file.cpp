/*
 * Takes an flock on a file and writes this process's id into it; failures after the open go
 * through FailAndClose, so the descriptor outlives the call only when the lock is held.
 */
#include "utils/files/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "utils/files/files.h"

namespace marlo {
namespace {

Error FailAndClose(int fd, Error error) {
  ::close(fd);
  return error;
}

}  // namespace

Error TryLock(const std::string& path, bool* acquired) {
  *acquired = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return SystemError("open", path, errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error_number = errno;
    // Held elsewhere: the error is null as on success, so callers must check acquired too.
    if (error_number == EWOULDBLOCK) return FailAndClose(fd, nullptr);
    return FailAndClose(fd, SystemError("flock", path, error_number));
  }
  // Emptied only once the lock is held, so a process that loses leaves the holder's id in place.
  if (::ftruncate(fd, 0) != 0) {
    return FailAndClose(fd, WrapError("truncate failed", SystemError("truncate", path, errno)));
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return FailAndClose(fd, WrapError("seek failed", SystemError("seek", path, errno)));
  }
  std::string pid = std::to_string(::getpid());
  if (::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
    return FailAndClose(fd, WrapError("write pid failed", SystemError("write", path, errno)));
  }
  ::fsync(fd);
  *acquired = true;  // the descriptor stays open: closing it would drop the lock
  return nullptr;
}

}  // namespace marlo

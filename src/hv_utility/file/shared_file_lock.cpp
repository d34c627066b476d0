#include "hv_utility/file/shared_file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace hv_utility {
namespace fileutils {
namespace {

constexpr std::chrono::milliseconds kLockPollInterval{2};

}  // namespace

SharedFileLock::SharedFileLock(const SharedFolder& folder, const std::string& name) {
  status_ = Open(folder, name);
  if (status_ == Status::kOpen) return;
  error_ = errno;
  file_ = FdFile();
}

SharedFileLock::Status SharedFileLock::Open(const SharedFolder& folder, const std::string& name) {
  switch (folder.OpenFile(name, O_WRONLY | O_CREAT, &file_, kPrivateFileMode)) {
    case SharedFileStatus::kOpened:
      break;
    case SharedFileStatus::kNotRegular:
      return Status::kRefused;
    default:
      return errno == EACCES || errno == EPERM || errno == EROFS ? Status::kNotWritable
                                                                   : Status::kFailed;
  }
  struct stat status;
  if (::fstat(file_.fd(), &status) != 0) return Status::kFailed;
  // A lock file that others may read lets them hold the writers off: one of this program's own
  // is closed to them. (Another writer's file stays as that writer made it.)
  if ((status.st_mode & S_IRWXO) != 0 && status.st_uid == ::geteuid() &&
      ::fchmod(file_.fd(), kPrivateFileMode) != 0) {
    return Status::kFailed;
  }
  return Status::kOpen;
}

SharedFileLock::Status SharedFileLock::Attempt() {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(file_.fd(), F_OFD_SETLK, &whole) == 0) return Status::kHeld;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return Status::kBusy;
    error_ = errno;
    return Status::kFailed;
  }
}

bool SharedFileLock::TryLock() {
  if (status_ == Status::kHeld) return true;
  if (!file_.IsValid()) return false;
  status_ = Attempt();
  return status_ == Status::kHeld;
}

bool SharedFileLock::Lock(std::chrono::milliseconds limit,
                          const std::function<bool()>& stop_waiting) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!TryLock()) {
    if (stop_waiting && stop_waiting()) return false;
    if (status_ != Status::kBusy || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLockPollInterval);
  }
  return true;
}

void SharedFileLock::Unlock() {
  if (status_ != Status::kHeld) return;
  struct flock whole {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
  ::fcntl(file_.fd(), F_OFD_SETLK, &whole);
  status_ = Status::kOpen;
}

void SharedFileLock::Report(const std::string& path, const char* consequence) const {
  switch (status_) {
    case Status::kOpen:
    case Status::kHeld:
      return;
    case Status::kNotWritable:
      return ReportNotWritable(path, consequence);
    case Status::kRefused:
      return ReportNotRegularFile(path, consequence);
    case Status::kBusy:
      return ReportLockedFolder(path, consequence);
    case Status::kFailed:
      return ReportNotOpened(path, error_, consequence);
  }
}

}  // namespace fileutils
}  // namespace hv_utility

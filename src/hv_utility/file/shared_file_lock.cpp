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
// A lock file replaced again and again under an attempt makes it a busy one.
constexpr int kReopenTries = 4;

}  // namespace

SharedFileLock::SharedFileLock(const SharedFolder& folder, const std::string& name)
    : folder_(folder), name_(name) {
  status_ = Open();
}

SharedFileLock::Status SharedFileLock::Open() {
  const Status status = OpenAtName();
  if (status != Status::kOpen) {
    error_ = errno;
    file_ = FdFile();
  }
  return status;
}

SharedFileLock::Status SharedFileLock::OpenAtName() {
  file_ = FdFile();
  switch (folder_.OpenFile(name_, O_WRONLY | O_CREAT, &file_, kPrivateFileMode)) {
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
  // Whoever may open the lock file may hold the writers off with a lock of their own, a read
  // lock included, and may have opened it already.
  if ((status.st_mode & 07777 & ~kPrivateFileMode) == 0) return Status::kOpen;
  const uid_t user = ::geteuid();
  if (status.st_uid != user && user != 0) {
    errno = EACCES;
    return Status::kExposed;
  }
  return ReplaceExposed();
}

SharedFileLock::Status SharedFileLock::ReplaceExposed() {
  // Held when it is free, the old file lets none of the writers still waiting on it in before
  // the new one is in place; they find it replaced once they hold it, and turn to the new one.
  // When it is held, the holder cannot be told from anyone who merely opened the file, and is
  // not waited for: a writer within its turn on it (the file exposed while it ran) may then
  // overlap with the next, at worst losing names merged in that turn.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ::fcntl(file_.fd(), F_OFD_SETLK, &whole);
  const bool replaced = folder_.ReplaceFile(name_, std::string(), kPrivateFileMode);
  file_ = FdFile();
  if (!replaced) return Status::kFailed;
  if (folder_.OpenFile(name_, O_WRONLY, &file_) != SharedFileStatus::kOpened) {
    return Status::kFailed;
  }
  struct stat status;
  if (::fstat(file_.fd(), &status) != 0) return Status::kFailed;
  // Replaced again at once by a looser file: given up on, not fought over.
  if ((status.st_mode & 07777 & ~kPrivateFileMode) != 0) {
    errno = EACCES;
    return Status::kExposed;
  }
  return Status::kOpen;
}

bool SharedFileLock::AtName() const {
  SharedFolder::FileIdentity at_name;
  struct stat status;
  return folder_.Identify(name_, &at_name) == SharedFileStatus::kOpened &&
         ::fstat(file_.fd(), &status) == 0 && at_name.device == status.st_dev &&
         at_name.inode == status.st_ino;
}

SharedFileLock::Status SharedFileLock::Attempt() {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  for (int opened = 0; opened < kReopenTries; ++opened) {
    if (::fcntl(file_.fd(), F_OFD_SETLK, &whole) != 0) {
      if (errno == EINTR) {
        --opened;
        continue;
      }
      if (errno == EAGAIN || errno == EACCES) return Status::kBusy;
      error_ = errno;
      return Status::kFailed;
    }
    if (AtName()) return Status::kHeld;
    // Replaced while this program waited: the lock is taken again on the file now at the name.
    const Status reopened = Open();
    if (reopened != Status::kOpen) return reopened;
  }
  return Status::kBusy;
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
    case Status::kExposed:
      return ReportLockedFolder(path, consequence);
    case Status::kFailed:
      return ReportNotOpened(path, error_, consequence);
  }
}

}  // namespace fileutils
}  // namespace hv_utility

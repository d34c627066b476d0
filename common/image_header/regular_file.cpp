/*
 * Opens a path for reading in two checks: stat on the name, then fstat on the descriptor, as the
 * name may point elsewhere by the time it is opened. Each failure goes through Fail, which leaves
 * no descriptor open.
 */
#include "image_header/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace image_header {

RegularFile RegularFile::Open(const std::string& path) {
  RegularFile file;
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return std::move(file.Fail(Status::kMissing, "stat"));
  if (!S_ISREG(named.st_mode)) return std::move(file.Fail(Status::kNotRegular, ""));
  file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file.fd_ < 0) return std::move(file.Fail(Status::kUnopened, "open"));
  if (::fstat(file.fd_, &file.info_) != 0) return std::move(file.Fail(Status::kUnopened, "stat"));
  if (!S_ISREG(file.info_.st_mode)) return std::move(file.Fail(Status::kNotRegular, ""));
  return file;
}

// errno is saved before the close, which may overwrite it. For kNotRegular no call failed, so
// error_ means nothing there.
RegularFile& RegularFile::Fail(Status status, const char* step) {
  error_ = errno;
  status_ = status;
  failed_step_ = step;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : status_(other.status_),
      fd_(std::exchange(other.fd_, -1)),
      info_(other.info_),
      error_(other.error_),
      failed_step_(other.failed_step_) {}

}  // namespace image_header

// Opening a file named by an outsider for reading, only where it is a regular
// file: opening a device may act on it, and a pipe would wait for a writer.
#pragma once

#include <sys/stat.h>

#include <string>

namespace image_header {

class RegularFile {
 public:
  enum class Status {
    kOpened,
    kMissing,     // nothing to stat at the path (errno kept in error())
    kNotRegular,  // a device, pipe, folder or socket, at the name or once opened
    kUnopened,    // a regular file that could not be opened or stat'ed (errno in error())
  };

  // Checks the name first and opens nothing else; opens without blocking, as
  // a pipe may be put in the file's place meanwhile, and checks again what it
  // opened.
  static RegularFile Open(const std::string& path);

  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  Status status() const { return status_; }
  bool opened() const { return status_ == Status::kOpened; }
  int fd() const { return fd_; }
  // What fstat said of the open file; valid once opened.
  const struct stat& info() const { return info_; }
  // The errno of the step that failed (kMissing, kUnopened).
  int error() const { return error_; }
  // The step that failed with error(): "stat" or "open".
  const char* failed_step() const { return failed_step_; }

 private:
  RegularFile() = default;
  RegularFile& Fail(Status status, const char* step);

  Status status_ = Status::kOpened;
  int fd_ = -1;
  struct stat info_ {};
  int error_ = 0;
  const char* failed_step_ = "";
};

}  // namespace image_header

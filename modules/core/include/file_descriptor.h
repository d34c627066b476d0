// An open file descriptor that is closed when its owner goes away.
#pragma once

namespace qoral {
namespace kovis {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release();
  // Closes the descriptor; false when the close reported an error (a write
  // that the file system could not complete may show only here).
  bool Close();

 private:
  int fd_ = -1;
};

}  // namespace kovis
}  // namespace qoral

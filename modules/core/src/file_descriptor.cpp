#include "file_descriptor.h"

#include <unistd.h>

namespace qoral {
namespace kovis {

FileDescriptor::~FileDescriptor() { Close(); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int FileDescriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool FileDescriptor::Close() {
  if (fd_ < 0) return true;
  // Linux frees the descriptor even when close fails, so it is never retried.
  return ::close(Release()) == 0;
}

}  // namespace kovis
}  // namespace qoral

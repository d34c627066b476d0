/*
 * Keeps one shared mapping of a lent file and, as an OpenCV allocator, gives it to at most one
 * matrix per Lend. A matrix from Receiver comes to allocate once it is given a size, and gets
 * ordinary memory when the mapping is taken or refused. Matrices placed here must be gone before
 * the mapping is replaced.
 */
#include "photo_decoding/helper/lent_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include "photo_decoding/protocol/matrix_in_memory.h"

namespace photo_decoding {

LentFile::~LentFile() { Unmap(); }

void LentFile::Unmap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  available_ = false;
}

bool LentFile::Lend(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
  // Device and inode identify the file, as its descriptor number may change between photos.
  if (data_ == nullptr || info.st_dev != device_ || info.st_ino != inode_ ||
      static_cast<size_t>(info.st_size) != size_) {
    Unmap();
    void* data = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE,
                        MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return false;
    data_ = data;
    size_ = static_cast<size_t>(info.st_size);
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
  available_ = true;
  return true;
}

cv::Mat LentFile::Receiver() {
  cv::Mat receiver;
  receiver.allocator = this;
  return receiver;
}

bool LentFile::Holds(const cv::Mat& picture) const {
  // Still answers after Withdraw, which leaves data_ set.
  return data_ != nullptr && picture.data == data_;
}

cv::UMatData* LentFile::allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                                 cv::AccessFlag flags, cv::UMatUsageFlags usage) const {
  if (data == nullptr && available_) {
    cv::UMatData* u =
        PlaceMatrix(this, static_cast<uchar*>(data_), size_, dims, sizes, type, step);
    if (u != nullptr) {
      available_ = false;
      return u;
    }
  }
  // The standard allocator records itself as owner, so this memory is not released through
  // deallocate below.
  return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
}

bool LentFile::allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const {
  return u != nullptr;
}

// Frees the record alone; the pixels stay mapped until Unmap.
void LentFile::deallocate(cv::UMatData* u) const { delete u; }

}  // namespace photo_decoding

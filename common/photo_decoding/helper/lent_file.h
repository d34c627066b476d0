// The memory file the library lends a decoding process for a photo's pixels:
// mapped here from photo to photo while the library lends the same one (so
// that the pixels cost no fresh memory), and handed to OpenCV as the memory
// of the first matrix that fits in it, the decoded picture. A decoder that
// fails before it makes its picture leaves that matrix empty, as without.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <opencv2/core.hpp>

namespace photo_decoding {

class LentFile : public cv::MatAllocator {
 public:
  LentFile() = default;
  ~LentFile() override;
  LentFile(const LentFile&) = delete;
  LentFile& operator=(const LentFile&) = delete;

  // Lends the file's memory to the next matrix made with Receiver() that
  // fits in it; false when it cannot be mapped.
  bool Lend(int fd);
  // An empty matrix that takes the lent memory when it is given a size that fits.
  cv::Mat Receiver();
  // True when the picture lies in the lent memory.
  bool Holds(const cv::Mat& picture) const;
  // No more matrices take the memory until the next Lend.
  void Withdraw() { available_ = false; }

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override;
  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override;
  void deallocate(cv::UMatData* u) const override;

 private:
  void Unmap();

  dev_t device_ = 0;
  ino_t inode_ = 0;
  void* data_ = nullptr;
  size_t size_ = 0;
  // Handed to one matrix per photo at most.
  mutable bool available_ = false;
};

}  // namespace photo_decoding

// Memory shared with a decoding process, into which it writes a picture: a
// memory file mapped into the library, sealed so that it can never shrink
// under the mapping. Either one the library lends the process photo after
// photo, so that pixels cost no fresh memory on either side, or one the
// process made for a picture of another size than the header declared.
// cv::Mat's that the library hands out hold it (see ReadDecodeAnswer): it is
// unmapped when the last of them, and its lender, let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "photo_decoding/protocol/unique_fd.h"

namespace photo_decoding {

class PictureBuffer {
 public:
  // A buffer of `bytes` for the library to lend; nothing, and why, when the
  // system gives no memory file of that size (a file-size limit below it
  // included: this process is never made to exceed it).
  static std::shared_ptr<PictureBuffer> Create(size_t bytes, std::string* why);
  // A memory file a decoding process sent, of exactly `bytes`, mapped; the
  // caller has checked its size and seals.
  static std::shared_ptr<PictureBuffer> Map(UniqueFd file, size_t bytes, std::string* why);

  ~PictureBuffer();
  PictureBuffer(const PictureBuffer&) = delete;
  PictureBuffer& operator=(const PictureBuffer&) = delete;

  unsigned char* data() const { return data_; }
  size_t capacity() const { return capacity_; }
  int fd() const { return file_.get(); }

 private:
  PictureBuffer(UniqueFd file, unsigned char* data, size_t capacity)
      : file_(std::move(file)), data_(data), capacity_(capacity) {}

  UniqueFd file_;
  unsigned char* data_;
  size_t capacity_;
};

}  // namespace photo_decoding

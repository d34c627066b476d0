// Standard streams over an open FdFile, for writers and readers that take a stream (an index's
// save and load) but must work on the descriptor a file was checked through, never on a path
// that could lead elsewhere by the time it is opened again.
#pragma once

#include <array>
#include <istream>
#include <ostream>
#include <streambuf>

#include "hv_utility/file/fd_file.h"

namespace hv_utility {

// Reads and writes the file from its current offset through a buffer of its own, and seeks in it;
// a failed transfer sets the stream's badbit (for writes also at the flush that the destructor of
// an output stream does not make: call flush and check the stream). The file is borrowed and must
// outlive the buffer.
class FdStreamBuffer : public std::streambuf {
 public:
  explicit FdStreamBuffer(FdFile* file);
  ~FdStreamBuffer() override;
  FdStreamBuffer(const FdStreamBuffer&) = delete;
  FdStreamBuffer& operator=(const FdStreamBuffer&) = delete;

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;
  int_type underflow() override;
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  bool FlushOutput();
  void DropInput();

  FdFile* file_;
  // The file offset of the first buffered input byte, while input is buffered.
  off_type in_offset_ = 0;
  std::array<char, 1 << 16> out_{};
  std::array<char, 1 << 16> in_{};
};

// An output stream over `file`; flush it and check it before relying on what it wrote.
class FdOutputStream : public std::ostream {
 public:
  explicit FdOutputStream(FdFile* file) : std::ostream(nullptr), buffer_(file) { rdbuf(&buffer_); }

 private:
  FdStreamBuffer buffer_;
};

class FdInputStream : public std::istream {
 public:
  explicit FdInputStream(FdFile* file) : std::istream(nullptr), buffer_(file) { rdbuf(&buffer_); }

 private:
  FdStreamBuffer buffer_;
};

}  // namespace hv_utility

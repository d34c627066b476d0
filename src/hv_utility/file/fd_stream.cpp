/*
 * Buffers stream reads and writes over one descriptor whose single offset serves both directions.
 * Reading fills a 64 KiB block, so the descriptor runs ahead of what the reader has consumed;
 * `in_offset_` plus the consumed count gives the logical position. Output collects in a second
 * block and goes out through FlushOutput, which underflow and seekoff call first, so pending bytes
 * land before the position changes. An empty get area (eback() equal to egptr()) means that no
 * input is buffered and the descriptor's own offset counts.
 */
#include "hv_utility/file/fd_stream.h"

#include <sys/stat.h>
#include <unistd.h>

namespace hv_utility {

FdStreamBuffer::FdStreamBuffer(FdFile* file) : file_(file) {
  setp(out_.data(), out_.data() + out_.size());
  DropInput();
}

// A destructor cannot report the result, and the borrowed file must still be open here if output
// is pending.
FdStreamBuffer::~FdStreamBuffer() { FlushOutput(); }

void FdStreamBuffer::DropInput() { setg(in_.data(), in_.data(), in_.data()); }

bool FdStreamBuffer::FlushOutput() {
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  if (pending == 0) return true;
  // Written where the reader is, not where the descriptor has read ahead to.
  if (egptr() != eback()) {
    // If 50 bytes were read from offset 100 and 10 of them consumed, the descriptor stands at 150
    // but the write has to start at 110.
    if (::lseek(file_->fd(), static_cast<off_t>(in_offset_ + (gptr() - eback())), SEEK_SET) < 0) {
      return false;
    }
    DropInput();
  }
  const bool written = file_->WriteAll(pbase(), pending) == static_cast<int64_t>(pending);
  // The block is emptied after a failed write too, because part of it may already be in the file
  // and a later flush would write that part again.
  setp(out_.data(), out_.data() + out_.size());
  return written;
}

FdStreamBuffer::int_type FdStreamBuffer::overflow(int_type ch) {
  if (!FlushOutput()) return traits_type::eof();
  // A call with eof only asks for a flush; success must be reported as some value other than eof.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

int FdStreamBuffer::sync() { return FlushOutput() ? 0 : -1; }

FdStreamBuffer::int_type FdStreamBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!FlushOutput()) return traits_type::eof();
  // Taken before the read, which moves the offset; it becomes the file position of the first
  // buffered byte.
  const off_t at = ::lseek(file_->fd(), 0, SEEK_CUR);
  if (at < 0) return traits_type::eof();
  const int64_t count = file_->ReadAll(in_.data(), in_.size());
  if (count <= 0) {
    DropInput();
    return traits_type::eof();
  }
  in_offset_ = static_cast<off_type>(at);
  setg(in_.data(), in_.data(), in_.data() + count);
  return traits_type::to_int_type(*gptr());
}

FdStreamBuffer::pos_type FdStreamBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                 std::ios_base::openmode /*which*/) {
  const pos_type failed(off_type(-1));
  if (!FlushOutput()) return failed;
  off_type target = offset;
  // The descriptor's offset is the current position only when nothing is buffered; otherwise it
  // has to be worked out from the consumed count.
  if (direction == std::ios_base::cur) {
    if (egptr() != eback()) {
      target += in_offset_ + (gptr() - eback());
    } else {
      const off_t at = ::lseek(file_->fd(), 0, SEEK_CUR);
      if (at < 0) return failed;
      target += static_cast<off_type>(at);
    }
  } else if (direction == std::ios_base::end) {
    struct stat status;
    if (::fstat(file_->fd(), &status) != 0) return failed;
    target += static_cast<off_type>(status.st_size);
  }
  if (target < 0) return failed;
  // A reader that walks the file by seeks (an index's loader does, record by record) moves within
  // what is buffered without reading it again.
  if (egptr() != eback() && target >= in_offset_ && target <= in_offset_ + (egptr() - eback())) {
    // Only the get pointer moves; the descriptor stays at the end of the buffered range, where the
    // next underflow reads on. With 500 bytes buffered from offset 1000, target 1200 lands on byte
    // 200, and target 1500 leaves nothing to read, so the next read refills from 1500.
    setg(eback(), eback() + (target - in_offset_), egptr());
    return pos_type(target);
  }
  if (::lseek(file_->fd(), static_cast<off_t>(target), SEEK_SET) < 0) return failed;
  DropInput();
  return pos_type(target);
}

FdStreamBuffer::pos_type FdStreamBuffer::seekpos(pos_type position,
                                                 std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

}  // namespace hv_utility

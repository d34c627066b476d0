// A photo file read once, whole, into a private memory file. Whatever happens
// to the file afterwards (another program may replace it at any moment), the
// header is checked on these bytes and these bytes are what is decoded: a
// decoder that takes bytes gets them mapped, one that takes a path opens the
// copy through /proc/self/fd.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image_header/image_header.h"

namespace image_header {

class PhotoSnapshot {
 public:
  // Reads the regular file at `path`, unless it holds more than `max_bytes`:
  // such a file is refused unread, and one that grows past them while it is
  // read is refused too. Anything but a regular file (a pipe, a device, a
  // folder) is refused without being opened. A file larger than the process
  // may write (its file-size limit) is refused before its copy reaches the
  // limit. Nothing when the file cannot be read; `why` then says why, for a
  // log.
  static std::optional<PhotoSnapshot> Take(const std::string& path, uint64_t max_bytes,
                                           std::string* why);

  ~PhotoSnapshot();
  PhotoSnapshot(PhotoSnapshot&& other) noexcept;
  PhotoSnapshot& operator=(PhotoSnapshot&& other) noexcept;
  PhotoSnapshot(const PhotoSnapshot&) = delete;
  PhotoSnapshot& operator=(const PhotoSnapshot&) = delete;

  std::string_view bytes() const { return {data_, size_}; }
  // The copy, open for reading; sealed, so that no process changes it.
  int fd() const { return fd_; }
  // Names the copy for this process only, for as long as the snapshot lives.
  std::string path() const;
  std::optional<ImageSize> Header() const { return ReadImageSize(bytes()); }

 private:
  PhotoSnapshot() = default;
  void Release();

  int fd_ = -1;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace image_header

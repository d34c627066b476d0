/*
 * Makes shared pixel memory in two ways that end in the same object: a new memory file is sized,
 * sealed and mapped, or a received one is only mapped. The descriptor and the mapping then pass to
 * one PictureBuffer, whose destructor unmaps. A failing step writes its reason to `why` and
 * returns null.
 */
#include "photo_decoding/picture_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "image_header/file_size_limit.h"

namespace photo_decoding {
namespace {

std::string SystemText(const char* operation) {
  return std::string(operation) + ": " + std::strerror(errno);
}

}  // namespace

std::shared_ptr<PictureBuffer> PictureBuffer::Create(size_t bytes, std::string* why) {
  // Past the file-size limit, the system would end this process (SIGXFSZ).
  if (bytes > image_header::FileSizeLimit()) {
    *why = "a picture of " + std::to_string(bytes) + " bytes exceeds the file-size limit";
    return nullptr;
  }
  UniqueFd file(::memfd_create("picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.valid()) {
    *why = SystemText("memfd_create");
    return nullptr;
  }
  // The size has to be set before the seals, since F_SEAL_GROW would make ftruncate fail on the
  // still empty file.
  if (::ftruncate(file.get(), static_cast<off_t>(bytes)) != 0 ||
      ::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    *why = SystemText("size picture file");
    return nullptr;
  }
  // Zero `bytes` fails here, as mmap refuses an empty mapping.
  void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
  if (data == MAP_FAILED) {
    *why = SystemText("mmap");
    return nullptr;
  }
  return std::shared_ptr<PictureBuffer>(
      new PictureBuffer(std::move(file), static_cast<unsigned char*>(data), bytes));
}

std::shared_ptr<PictureBuffer> PictureBuffer::Map(UniqueFd file, size_t bytes, std::string* why) {
  // MAP_POPULATE brings the pages in now instead of by a fault at each first touch.
  void* data =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file.get(), 0);
  if (data == MAP_FAILED) {
    *why = SystemText("mmap");
    return nullptr;
  }
  return std::shared_ptr<PictureBuffer>(
      new PictureBuffer(std::move(file), static_cast<unsigned char*>(data), bytes));
}

PictureBuffer::~PictureBuffer() { ::munmap(data_, capacity_); }

}  // namespace photo_decoding

// The library's reading of a decoding process's answer, on any answer a
// process that decoded outside input may give: any bytes, with or without a
// memory file of any contents, size and seals, and with or without a file
// lent for the pixels. It must answer, never crash; a picture it takes lies
// wholly in memory it may read and write.
//
// The input: one byte of choices, one of the pixels the photo's header
// declared (in units of 64), one of the lent file's size (in units of 64
// bytes), one of the answer's length, then the answer, then the contents of
// the file sent along.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "photo_decoding/decoded_picture.h"

using photo_decoding::DecodeAnswer;
using photo_decoding::MessageSocket;
using photo_decoding::PictureBuffer;
using photo_decoding::UniqueFd;

namespace {

enum Choice : uint8_t {
  kSendFile = 1,
  kSealShrink = 2,
  kSealGrow = 4,
  kLend = 8,
  kSendTwoFiles = 16,
  kFileReadOnly = 32,
};

UniqueFd FileOf(const uint8_t* data, size_t size, uint8_t choices) {
  UniqueFd file(::memfd_create("answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.valid()) std::abort();
  if (size > 0 && ::write(file.get(), data, size) != static_cast<ssize_t>(size)) std::abort();
  int seals = 0;
  if (choices & kSealShrink) seals |= F_SEAL_SHRINK;
  if (choices & kSealGrow) seals |= F_SEAL_GROW;
  if (seals != 0) ::fcntl(file.get(), F_ADD_SEALS, seals);
  if (choices & kFileReadOnly) {
    return UniqueFd(
        ::open(("/proc/self/fd/" + std::to_string(file.get())).c_str(), O_RDONLY | O_CLOEXEC));
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t choices = data[0];
  const uint64_t most_pixels = uint64_t{data[1]} * 64;
  const size_t lent_bytes = size_t{data[2]} * 64;
  const size_t answer_size = std::min<size_t>(data[3], size - 4);
  const uint8_t* rest = data + 4 + answer_size;
  const size_t rest_size = size - 4 - answer_size;

  MessageSocket::Message message;
  message.bytes.assign(reinterpret_cast<const char*>(data + 4), answer_size);
  if (choices & kSendFile) message.descriptors.push_back(FileOf(rest, rest_size, choices));
  if (choices & kSendTwoFiles) message.descriptors.push_back(FileOf(rest, rest_size, choices));
  std::shared_ptr<PictureBuffer> lent;
  if ((choices & kLend) && lent_bytes > 0) {
    std::string why;
    lent = PictureBuffer::Create(lent_bytes, &why);
    if (lent == nullptr) std::abort();
  }

  DecodeAnswer answer = photo_decoding::ReadDecodeAnswer(message, most_pixels, lent);
  if (answer.kind != DecodeAnswer::Kind::kPicture) return 0;
  cv::Mat& picture = answer.picture;
  if (picture.empty() || picture.type() != CV_8UC3 || picture.total() > most_pixels) std::abort();
  // Every pixel is there to read and to write.
  unsigned sum = 0;
  for (size_t i = 0; i < picture.total() * picture.elemSize(); ++i) sum += picture.data[i];
  for (size_t i = 0; i < picture.total() * picture.elemSize(); ++i) picture.data[i] ^= 0x5a;
  cv::Mat copy = picture;
  answer.picture.release();
  lent.reset();
  return copy.data[0] == static_cast<uchar>(sum) ? 0 : 0;
}

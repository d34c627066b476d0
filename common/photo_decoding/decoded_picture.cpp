#include "photo_decoding/decoded_picture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "photo_decoding/protocol/decode_protocol.h"
#include "photo_decoding/protocol/matrix_in_memory.h"

namespace photo_decoding {
namespace {

constexpr uint64_t kPixelBytes = 3;
// OpenCV's own bound on a side of a decoded image.
constexpr uint64_t kMaxSide = uint64_t{1} << 20;

// Gives a cv::Mat pixels in a PictureBuffer as its own data, holding the
// buffer for as long as any matrix shares them. A matrix that is given a new
// size meanwhile allocates as any other does.
class SharedPixelsAllocator : public cv::MatAllocator {
 public:
  static SharedPixelsAllocator& Instance() {
    static SharedPixelsAllocator* const instance = new SharedPixelsAllocator;
    return *instance;
  }

  // A matrix of `rows` x `cols` pixels at the start of the buffer.
  cv::Mat Adopt(std::shared_ptr<PictureBuffer> buffer, int rows, int cols) {
    pending_ = std::move(buffer);
    cv::Mat picture;
    picture.allocator = this;
    try {
      picture.create(rows, cols, CV_8UC3);
    } catch (...) {
      pending_.reset();
      throw;
    }
    if (pending_ != nullptr) {  // not taken: the matrix holds a copy
      std::memcpy(picture.data, pending_->data(), picture.total() * picture.elemSize());
      pending_.reset();
    }
    return picture;
  }

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    if (data == nullptr && pending_ != nullptr) {
      cv::UMatData* u =
          PlaceMatrix(this, pending_->data(), pending_->capacity(), dims, sizes, type, step);
      if (u != nullptr) {
        u->userdata = new std::shared_ptr<PictureBuffer>(std::move(pending_));
        return u;
      }
    }
    return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
    return u != nullptr;
  }
  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    delete static_cast<std::shared_ptr<PictureBuffer>*>(u->userdata);
    delete u;
  }

 private:
  // The buffer the next allocation on this thread takes, when it fits.
  static thread_local std::shared_ptr<PictureBuffer> pending_;
};

thread_local std::shared_ptr<PictureBuffer> SharedPixelsAllocator::pending_;

DecodeAnswer Malformed(std::string why) {
  DecodeAnswer answer;
  answer.why = std::move(why);
  return answer;
}

DecodeAnswer Picture(std::shared_ptr<PictureBuffer> buffer, uint64_t width, uint64_t height) {
  DecodeAnswer answer;
  answer.kind = DecodeAnswer::Kind::kPicture;
  answer.picture = SharedPixelsAllocator::Instance().Adopt(
      std::move(buffer), static_cast<int>(height), static_cast<int>(width));
  return answer;
}

// The memory file a decoding process sent: exactly the picture's bytes, and
// of a size nobody can change.
std::shared_ptr<PictureBuffer> SentFile(UniqueFd file, uint64_t bytes, std::string* why) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    *why = std::string("stat: ") + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != bytes) {
    *why = "a picture file of another size than its pixels";
    return nullptr;
  }
  const int seals = ::fcntl(file.get(), F_GET_SEALS);
  constexpr int kFixedSize = F_SEAL_SHRINK | F_SEAL_GROW;
  if (seals < 0 || (seals & kFixedSize) != kFixedSize) {
    *why = "a picture file that may change its size";
    return nullptr;
  }
  return PictureBuffer::Map(std::move(file), bytes, why);
}

}  // namespace

DecodeAnswer ReadDecodeAnswer(MessageSocket::Message& message, uint64_t most_pixels,
                              const std::shared_ptr<PictureBuffer>& lent) {
  const std::optional<DecodeReply> reply = ParseDecodeReply(message.bytes);
  if (!reply) return Malformed("not an answer of a decoding process");
  if (reply->kind == MessageKind::kNotDecoded) {
    if (!message.descriptors.empty()) return Malformed("an answer without a picture, with a file");
    DecodeAnswer answer;
    answer.kind = DecodeAnswer::Kind::kNotDecoded;
    return answer;
  }
  const uint64_t width = reply->width;
  const uint64_t height = reply->height;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      width * height > most_pixels) {
    return Malformed("a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels, above the " + std::to_string(most_pixels) + " of the photo");
  }
  const uint64_t bytes = width * height * kPixelBytes;
  if (reply->in_lent_file != 0) {
    if (!message.descriptors.empty()) return Malformed("a picture in the lent file, with a file");
    if (lent == nullptr || bytes > lent->capacity()) {
      return Malformed("a picture larger than the file lent for it");
    }
    return Picture(lent, width, height);
  }
  if (message.descriptors.size() != 1) return Malformed("a picture without exactly one file");
  std::string why;
  std::shared_ptr<PictureBuffer> sent =
      SentFile(std::move(message.descriptors.front()), bytes, &why);
  if (sent == nullptr) return Malformed(why);
  return Picture(std::move(sent), width, height);
}

}  // namespace photo_decoding

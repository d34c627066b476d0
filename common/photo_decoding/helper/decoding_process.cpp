#include "photo_decoding/helper/decoding_process.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "photo_decoding/protocol/process_memory.h"
#include "photo_decoding/protocol/unique_fd.h"

namespace photo_decoding {
namespace {

// The photo's bytes, mapped for the decoder.
class MappedPhoto {
 public:
  explicit MappedPhoto(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) return;
    void* data = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ,
                        MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED) return;
    data_ = static_cast<uchar*>(data);
    size_ = static_cast<size_t>(info.st_size);
  }
  ~MappedPhoto() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  MappedPhoto(const MappedPhoto&) = delete;
  MappedPhoto& operator=(const MappedPhoto&) = delete;
  bool valid() const { return data_ != nullptr; }
  cv::Mat Encoded() const { return cv::Mat(1, static_cast<int>(size_), CV_8UC1, data_); }

 private:
  uchar* data_ = nullptr;
  size_t size_ = 0;
};

// A memory file of its own for a picture of another size than the header
// declared, which the library then maps.
class PictureFile {
 public:
  PictureFile() = default;
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;

  // The picture's pixels written to the file, which is then sealed so that
  // the library's mapping of it never loses a page: its descriptor, or -1.
  int Write(const cv::Mat& picture) {
    const size_t bytes = picture.total() * picture.elemSize();
    file_ = UniqueFd(::memfd_create("picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file_.valid() || ::ftruncate(file_.get(), static_cast<off_t>(bytes)) != 0) return -1;
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file_.get(), 0);
    if (data == MAP_FAILED) return -1;
    picture.copyTo(cv::Mat(picture.rows, picture.cols, CV_8UC3, data));
    ::munmap(data, bytes);
    if (::fcntl(file_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      return -1;
    }
    return file_.get();
  }

 private:
  UniqueFd file_;
};

uint64_t CpuSecondsUsed() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Rounded up, so that the limit is never below what is granted.
  return static_cast<uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
}

bool SetSoftLimit(int resource, uint64_t value) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return false;
  limit.rlim_cur =
      limit.rlim_max == RLIM_INFINITY ? value : std::min<uint64_t>(value, limit.rlim_max);
  return ::setrlimit(resource, &limit) == 0;
}

void LiftSoftLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(resource, &limit);
}

// The photo's limits, from here on until they are lifted: what the process
// holds now plus what the photo may take.
bool ApplyLimits(const DecodeRequest& request) {
  const std::optional<ProcessMemory> memory = ReadProcessMemory();
  if (!memory || memory->address_space == 0) return false;
  const uint64_t held = memory->address_space;
  const uint64_t most = request.address_space_growth > UINT64_MAX - held
                            ? UINT64_MAX
                            : held + request.address_space_growth;
  return SetSoftLimit(RLIMIT_AS, most) &&
         SetSoftLimit(RLIMIT_CPU, CpuSecondsUsed() + request.cpu_seconds);
}

void LiftLimits() {
  LiftSoftLimit(RLIMIT_AS);
  LiftSoftLimit(RLIMIT_CPU);
}

// The photo decoded as the library decoded it in its own process before:
// cv::imread of its file for the formats OpenCV reads only from a file,
// cv::imdecode of its bytes for the others, in colour. From its bytes, the
// decoder makes its picture in `receiver` (a matrix that takes the lent
// file's memory when the picture fits in it).
cv::Mat Decode(const DecodeRequest& request, int photo, cv::Mat& receiver) {
  try {
    if (request.by_name != 0) {
      return cv::imread("/proc/self/fd/" + std::to_string(photo), cv::IMREAD_COLOR);
    }
    MappedPhoto bytes(photo);
    if (!bytes.valid()) return cv::Mat();
    return cv::imdecode(bytes.Encoded(), cv::IMREAD_COLOR, &receiver);
  } catch (...) {
    // OpenCV's errors, OpenEXR's, and allocations refused by the limit.
    return cv::Mat();
  }
}

// Memory the decoders freed is kept for the next photo, as in any process,
// unless there is much of it: the library ends a process that holds more
// than its bound between photos.
constexpr uint64_t kKeptForTheNextPhoto = uint64_t{32} << 20;

}  // namespace

int DecodingProcess::Run() {
  for (;;) {
    MessageSocket::Message message;
    const MessageSocket::Status status = library_.Receive(&message);
    if (status != MessageSocket::Status::kReceived) {
      return status == MessageSocket::Status::kClosed ? 0 : 1;
    }
    const std::optional<DecodeRequest> request = ParseDecodeRequest(message.bytes);
    const size_t files = message.descriptors.size();
    if (!request || files < 1 || files > 2) return 1;
    const int lent = files == 2 ? message.descriptors[1].get() : -1;
    if (!Answer(*request, message.descriptors[0].get(), lent)) return 1;
    message.descriptors.clear();
    const std::optional<ProcessMemory> memory = ReadProcessMemory();
    if (memory && memory->own > kKeptForTheNextPhoto) ::malloc_trim(0);
  }
}

bool DecodingProcess::Answer(const DecodeRequest& request, int photo, int lent) {
  DecodeReply reply;
  reply.kind = MessageKind::kNotDecoded;
  PictureFile own;
  int sent = -1;
  if (ApplyLimits(request)) {
    cv::Mat receiver = lent >= 0 && lent_.Lend(lent) ? lent_.Receiver() : cv::Mat();
    cv::Mat picture = Decode(request, photo, receiver);
    lent_.Withdraw();
    receiver.release();
    if (!picture.empty() && picture.type() == CV_8UC3) {
      const bool in_lent = lent_.Holds(picture);
      if (in_lent || (sent = own.Write(picture)) >= 0) {
        reply.kind = MessageKind::kDecoded;
        reply.width = static_cast<uint32_t>(picture.cols);
        reply.height = static_cast<uint32_t>(picture.rows);
        reply.in_lent_file = in_lent ? 1 : 0;
      }
    }
  }
  LiftLimits();
  if (sent >= 0) return library_.Send(RecordBytes(reply), {sent});
  return library_.Send(RecordBytes(reply));
}

}  // namespace photo_decoding

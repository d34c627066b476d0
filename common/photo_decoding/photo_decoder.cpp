#include "photo_decoding/photo_decoder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "photo_decoding/decoded_picture.h"
#include "photo_decoding/protocol/process_memory.h"

namespace photo_decoding {
namespace {

using Clock = std::chrono::steady_clock;

// A helper that has not said it runs by then is taken for broken. Loading
// OpenCV's codecs takes a moment on a busy machine.
constexpr std::chrono::seconds kHelperStartTime{30};
// The helper starts and ends decoding processes at once; longer, and it is
// taken for stuck.
constexpr std::chrono::seconds kHelperAnswerTime{10};

std::string SystemText(const std::string& operation, int error) {
  return operation + ": " + std::strerror(error);
}

// Ends a child of this process, unless it has ended, or another part of the
// process has collected it (then its id may belong to another process now).
void EndChild(pid_t pid) {
  pid_t collected;
  do {
    collected = ::waitpid(pid, nullptr, WNOHANG);
  } while (collected < 0 && errno == EINTR);
  if (collected != 0) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// posix_spawn's settings for the helper: its socket on the descriptor it
// looks for, nothing to read on its standard input, no signal blocked or
// ignored as this process may have them.
class SpawnSettings {
 public:
  explicit SpawnSettings(int socket) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_adddup2(&actions_, socket, kHelperSocketFd);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

PhotoDecoder::PhotoDecoder(std::string program, LimitsRule limits)
    : program_(std::move(program)), limits_(std::move(limits)) {}

PhotoDecoder::~PhotoDecoder() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ == ::getpid()) {
    StopHelperLocked();
  } else {
    ForgetAfterForkLocked();
  }
}

std::string PhotoDecoder::ProgramBesideThisCode() {
  Dl_info info{};
  link_map* object = nullptr;
  std::string holder;
  if (::dladdr1(reinterpret_cast<void*>(&PhotoDecoder::ProgramBesideThisCode), &info,
                reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) != 0 &&
      object != nullptr && object->l_name != nullptr && object->l_name[0] != '\0') {
    holder = object->l_name;
  } else {
    holder = "/proc/self/exe";  // the code is linked into the program itself
  }
  char resolved[PATH_MAX];
  if (::realpath(holder.c_str(), resolved) != nullptr) holder = resolved;
  const size_t slash = holder.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : holder.substr(0, slash);
  return folder + "/" + kProgramName;
}

PhotoDecoder& PhotoDecoder::Shared() {
  // Never destroyed: threads may still decode while the process exits. The
  // helper ends when it finds the process gone, and its decoding processes
  // with it.
  static PhotoDecoder* const decoder = new PhotoDecoder(ProgramBesideThisCode());
  return *decoder;
}

pid_t PhotoDecoder::helper_pid() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_ == ::getpid() ? helper_ : -1;
}

bool PhotoDecoder::Start(std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != 0 && owner_ != ::getpid()) ForgetAfterForkLocked();
  return helper_ > 0 || StartHelperLocked(why);
}

bool PhotoDecoder::StartHelperLocked(std::string* why) {
  MessageSocket ours, theirs;
  if (!MessageSocket::Pair(&ours, &theirs)) {
    *why = SystemText("socketpair", errno);
    return false;
  }
  // The helper's end must not already sit where it is to be put: a
  // descriptor duplicated onto itself would stay closed on exec.
  UniqueFd moved;
  int end = theirs.fd();
  if (end == kHelperSocketFd) {
    moved = UniqueFd(::fcntl(end, F_DUPFD_CLOEXEC, kHelperSocketFd + 1));
    end = moved.get();
  }
  pid_t pid = -1;
  int spawned;
  {
    const SpawnSettings settings(end);
    char* const argv[] = {const_cast<char*>(program_.c_str()), nullptr};
    spawned = ::posix_spawn(&pid, program_.c_str(), settings.actions(), settings.attributes(), argv,
                            environ);
  }
  if (spawned != 0) {
    *why = SystemText("cannot start the photo decoder " + program_, spawned);
    return false;
  }
  theirs = MessageSocket();
  moved.Reset();
  MessageSocket::Message message;
  const MessageSocket::Status status = ours.Receive(&message, Clock::now() + kHelperStartTime);
  const std::optional<ControlMessage> ready = status == MessageSocket::Status::kReceived
                                                  ? ParseControlMessage(message.bytes)
                                                  : std::nullopt;
  if (!ready || ready->kind != MessageKind::kHelperReady || !message.descriptors.empty()) {
    EndChild(pid);
    *why = "the photo decoder " + program_ + " did not start as one (" +
           (status == MessageSocket::Status::kTimedOut ? "no word from it" : "another answer") +
           ")";
    return false;
  }
  owner_ = ::getpid();
  helper_ = pid;
  ++generation_;
  helper_socket_ = std::move(ours);
  return true;
}

void PhotoDecoder::StopHelperLocked() {
  if (helper_ > 0) EndChild(helper_);
  helper_ = -1;
  helper_socket_ = MessageSocket();
  // Their processes end with the helper.
  waiting_.clear();
}

void PhotoDecoder::ForgetAfterForkLocked() {
  // This process is a copy of the one that started the helper: the helper
  // and its decoding processes are that one's. Only the copies of the
  // descriptors are this one's.
  helper_ = -1;
  helper_socket_ = MessageSocket();
  waiting_.clear();
  owner_ = 0;
}

bool PhotoDecoder::AskHelperLocked(const ControlMessage& request, int descriptor,
                                   MessageKind answer_kind, ControlMessage* answer) {
  const std::vector<int> descriptors =
      descriptor >= 0 ? std::vector<int>{descriptor} : std::vector<int>{};
  if (!helper_socket_.Send(RecordBytes(request), descriptors)) return false;
  MessageSocket::Message message;
  if (helper_socket_.Receive(&message, Clock::now() + kHelperAnswerTime) !=
      MessageSocket::Status::kReceived) {
    return false;
  }
  const std::optional<ControlMessage> parsed = ParseControlMessage(message.bytes);
  if (!parsed || parsed->kind != answer_kind || !message.descriptors.empty()) return false;
  *answer = *parsed;
  return true;
}

std::optional<PhotoDecoder::Decoder> PhotoDecoder::TakeDecoder(std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (owner_ != 0 && owner_ != ::getpid()) ForgetAfterForkLocked();
  if (!waiting_.empty()) {
    Decoder decoder = std::move(waiting_.back());
    waiting_.pop_back();
    return decoder;
  }
  // A helper that has gone, or stops answering, is replaced once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (helper_ < 0 && !StartHelperLocked(why)) return std::nullopt;
    MessageSocket ours, theirs;
    if (!MessageSocket::Pair(&ours, &theirs)) {
      *why = SystemText("socketpair", errno);
      return std::nullopt;
    }
    ControlMessage request;
    request.kind = MessageKind::kStartDecoder;
    ControlMessage answer;
    if (AskHelperLocked(request, theirs.fd(), MessageKind::kDecoderStarted, &answer)) {
      if (answer.pid <= 0) {
        *why = "the photo decoder could not start a decoding process";
        return std::nullopt;
      }
      return Decoder{answer.pid, generation_, std::move(ours), nullptr};
    }
    StopHelperLocked();
  }
  *why = "the photo decoder " + program_ + " does not answer";
  return std::nullopt;
}

void PhotoDecoder::EndDecoder(Decoder decoder) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (helper_ < 0 || decoder.helper_generation != generation_ || owner_ != ::getpid()) return;
  // The helper kills it as soon as it reads this, before anything sent after.
  ControlMessage request;
  request.kind = MessageKind::kEndDecoder;
  request.pid = decoder.pid;
  if (!helper_socket_.Send(RecordBytes(request))) StopHelperLocked();
}

void PhotoDecoder::GiveBack(Decoder decoder) {
  const std::optional<ProcessMemory> memory = ReadProcessMemory(decoder.pid);
  const bool healthy = memory && memory->own <= kMostHeldBetweenPhotos;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (healthy && decoder.helper_generation == generation_ && owner_ == ::getpid() &&
        helper_ > 0 && waiting_.size() < kMostWaiting) {
      waiting_.push_back(std::move(decoder));
      return;
    }
  }
  EndDecoder(std::move(decoder));
}

std::shared_ptr<PictureBuffer> PhotoDecoder::FileToLend(Decoder& decoder, uint64_t bytes) {
  if (bytes == 0) return nullptr;
  // Only this decoding process holds its file: no picture handed out is on it.
  const bool free = decoder.lent != nullptr && decoder.lent.use_count() == 1;
  std::shared_ptr<PictureBuffer> lent = decoder.lent;
  if (!free || lent->capacity() < bytes) {
    std::string why;
    lent = PictureBuffer::Create(std::max(bytes, kLeastLent), &why);
  }
  decoder.lent = lent != nullptr && lent->capacity() <= kMostKeptLent ? lent : nullptr;
  return lent;
}

PhotoDecoder::Result PhotoDecoder::Await(Decoder decoder, const DecodeLimits& limits,
                                         const image_header::ImageSize& size,
                                         const std::shared_ptr<PictureBuffer>& lent) {
  Result result;
  MessageSocket::Message message;
  const MessageSocket::Status status =
      decoder.channel.Receive(&message, Clock::now() + limits.time);
  if (status == MessageSocket::Status::kTimedOut) {
    EndDecoder(std::move(decoder));
    result.outcome = Outcome::kOverTime;
    result.why = "no picture within the decoding time limit of " +
                 std::to_string(limits.time.count()) + " ms";
    return result;
  }
  if (status != MessageSocket::Status::kReceived) {
    EndDecoder(std::move(decoder));
    result.outcome = Outcome::kDecoderLost;
    result.why = "the decoding process ended before it answered";
    return result;
  }
  DecodeAnswer answer = ReadDecodeAnswer(message, size.Pixels(), lent);
  switch (answer.kind) {
    case DecodeAnswer::Kind::kPicture:
      GiveBack(std::move(decoder));
      result.outcome = Outcome::kDecoded;
      result.picture = std::move(answer.picture);
      return result;
    case DecodeAnswer::Kind::kNotDecoded:
      result.outcome = Outcome::kNotDecoded;
      result.why = "the decoder cannot read the photo within its limits";
      break;
    case DecodeAnswer::Kind::kMalformed:
      result.outcome = Outcome::kBadAnswer;
      result.why = "the decoding process answered with " + answer.why;
      break;
  }
  EndDecoder(std::move(decoder));
  return result;
}

PhotoDecoder::Result PhotoDecoder::Decode(int photo, uint64_t file_bytes,
                                          const image_header::ImageSize& size) {
  const DecodeLimits limits = limits_(size, file_bytes);
  DecodeRequest request;
  request.address_space_growth = limits.address_space_growth;
  request.cpu_seconds = limits.cpu_seconds;
  request.width = static_cast<uint32_t>(std::min<uint64_t>(size.width, UINT32_MAX));
  request.height = static_cast<uint32_t>(std::min<uint64_t>(size.height, UINT32_MAX));
  request.by_name = image_header::DecodedFromNamedFileOnly(size.format) ? 1 : 0;
  Result result;
  // A decoding process that went while it waited is replaced, once: the
  // photo never reached it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<Decoder> decoder = TakeDecoder(&result.why);
    if (!decoder) {
      result.outcome = Outcome::kUnavailable;
      return result;
    }
    const std::shared_ptr<PictureBuffer> lent =
        FileToLend(*decoder, size.Pixels() > UINT64_MAX / 3 ? 0 : size.Pixels() * 3);
    std::vector<int> files = {photo};
    if (lent != nullptr) files.push_back(lent->fd());
    if (decoder->channel.Send(RecordBytes(request), files)) {
      return Await(std::move(*decoder), limits, size, lent);
    }
    EndDecoder(std::move(*decoder));
  }
  result.outcome = Outcome::kDecoderLost;
  result.why = "decoding processes ended before they took the photo";
  return result;
}

}  // namespace photo_decoding

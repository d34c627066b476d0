#include "photo_decoding/helper/decoding_helper.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include "photo_decoding/helper/decoding_process.h"

namespace photo_decoding {
namespace {

// Ended decoding processes are collected at least this often.
constexpr std::chrono::seconds kReapInterval{1};

}  // namespace

int DecodingHelper::Run() {
  if (!Answer(MessageKind::kHelperReady, 0)) return 1;
  for (;;) {
    MessageSocket::Message message;
    const MessageSocket::Status status =
        library_.Receive(&message, std::chrono::steady_clock::now() + kReapInterval);
    ReapEnded();
    if (status == MessageSocket::Status::kTimedOut) continue;
    // The library has gone; its decoding processes end with this one.
    if (status != MessageSocket::Status::kReceived) return 0;
    const std::optional<ControlMessage> request = ParseControlMessage(message.bytes);
    if (!request) return 1;
    if (request->kind == MessageKind::kStartDecoder) {
      StartDecoder(message);
    } else if (request->kind == MessageKind::kEndDecoder) {
      EndDecoder(request->pid);
    } else {
      return 1;
    }
  }
}

void DecodingHelper::StartDecoder(MessageSocket::Message& message) {
  if (message.descriptors.size() != 1) {
    Answer(MessageKind::kDecoderStarted, 0);
    return;
  }
  MessageSocket channel(std::move(message.descriptors.front()));
  const pid_t helper = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ends with the helper, whatever ends it; a helper gone before this
    // line ran leaves nobody to serve.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != helper) ::_exit(0);
    library_.Release().Reset();
    ::_exit(DecodingProcess(std::move(channel)).Run());
  }
  if (pid > 0) decoders_.insert(pid);
  Answer(MessageKind::kDecoderStarted, pid > 0 ? pid : 0);
}

// Killed at once; collected with the others that ended, so that neither
// waits while the system takes its memory back.
void DecodingHelper::EndDecoder(pid_t pid) {
  if (decoders_.count(pid) != 0) ::kill(pid, SIGKILL);
}

void DecodingHelper::ReapEnded() {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid <= 0) return;
    decoders_.erase(pid);
  }
}

bool DecodingHelper::Answer(MessageKind kind, pid_t pid) {
  ControlMessage answer;
  answer.kind = kind;
  answer.pid = pid;
  return library_.Send(RecordBytes(answer));
}

}  // namespace photo_decoding

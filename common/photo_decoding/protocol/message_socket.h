// One end of a local socket that carries whole messages, each with the file
// descriptors sent along with it: how the in-house library talks to its
// photo-decoding processes. Nothing sent on it ever raises SIGPIPE, and every
// descriptor received is closed on exec.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "photo_decoding/protocol/unique_fd.h"

namespace photo_decoding {

class MessageSocket {
 public:
  // Larger messages, or messages with more descriptors, are refused whole.
  static constexpr size_t kMaxBytes = 256;
  static constexpr size_t kMaxDescriptors = 4;

  struct Message {
    std::string bytes;
    std::vector<UniqueFd> descriptors;
  };
  enum class Status { kReceived, kClosed, kTimedOut, kFailed };
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  MessageSocket() = default;
  explicit MessageSocket(UniqueFd fd) : fd_(std::move(fd)) {}

  // A connected pair; false (and errno) when the system has none to give.
  static bool Pair(MessageSocket* first, MessageSocket* second);

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  UniqueFd Release() { return std::move(fd_); }

  // False when the peer has gone, or the message is larger than a message may be.
  bool Send(std::string_view bytes, const std::vector<int>& descriptors = {}) const;
  // Waits for the next message until `deadline` (without one, for as long as
  // it takes). kClosed: the peer has gone. kFailed: the message was larger
  // than kMaxBytes or carried more than kMaxDescriptors; what it carried is
  // closed.
  Status Receive(Message* message, Deadline deadline = std::nullopt) const;

 private:
  bool WaitReadable(Deadline deadline, Status* status) const;

  UniqueFd fd_;
};

}  // namespace photo_decoding

/*
 * Carries one message and its descriptors per call over a Unix SOCK_SEQPACKET socket, which keeps
 * message boundaries. Send packs bytes and descriptors into a single sendmsg. Receive lets
 * WaitReadable wait out the deadline, reads without blocking, takes ownership of the descriptors
 * and only then judges the message.
 */
#include "photo_decoding/protocol/message_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace photo_decoding {
namespace {

// Milliseconds to wait in poll for `deadline`, rounded up; -1: for ever.
int PollTimeout(const MessageSocket::Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded down, 0.4 ms left would become 0 and the caller would spin until the deadline; rounded
  // up, poll sleeps 1 ms.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Keeps the count within poll's int. A wait of an hour wakes after 1000 seconds, and
  // WaitReadable polls again.
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

}  // namespace

bool MessageSocket::Pair(MessageSocket* first, MessageSocket* second) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  *first = MessageSocket(UniqueFd(ends[0]));
  *second = MessageSocket(UniqueFd(ends[1]));
  return true;
}

bool MessageSocket::Send(std::string_view bytes, const std::vector<int>& descriptors) const {
  // An empty message is refused because Receive takes zero bytes without descriptors for a closed
  // peer.
  if (bytes.empty() || bytes.size() > kMaxBytes || descriptors.size() > kMaxDescriptors) {
    return false;
  }
  iovec data{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr header{};
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)] = {};
  if (!descriptors.empty()) {
    const size_t size = sizeof(int) * descriptors.size();
    header.msg_control = control;
    header.msg_controllen = CMSG_SPACE(size);
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(rights), descriptors.data(), size);
  }
  for (;;) {
    const ssize_t sent = ::sendmsg(fd_.get(), &header, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(bytes.size());
  }
}

bool MessageSocket::WaitReadable(Deadline deadline, Status* status) const {
  for (;;) {
    pollfd ready{fd_.get(), POLLIN, 0};
    const int count = ::poll(&ready, 1, PollTimeout(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      *status = Status::kFailed;
      return false;
    }
    // A hang-up or socket error also counts as ready; recvmsg then tells which it was.
    if (count > 0) return true;
    // Zero events may only mean that the capped wait ran out, so the deadline is asked again. As
    // poll comes first, a message already waiting is received even when the deadline has passed.
    if (PollTimeout(deadline) == 0) {
      *status = Status::kTimedOut;
      return false;
    }
  }
}

MessageSocket::Status MessageSocket::Receive(Message* message, Deadline deadline) const {
  message->bytes.clear();
  message->descriptors.clear();
  Status status = Status::kFailed;
  if (!WaitReadable(deadline, &status)) return status;
  // One byte more than a message may hold tells a larger one apart.
  char data[kMaxBytes + 1];
  iovec buffer{data, sizeof data};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  msghdr header{};
  header.msg_iov = &buffer;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t received;
  do {
    // MSG_DONTWAIT keeps this from blocking past the deadline should the message be gone after
    // poll.
    received = ::recvmsg(fd_.get(), &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return errno == ECONNRESET ? Status::kClosed : Status::kFailed;
  // Whatever came, its descriptors are owned (and so closed) from here on.
  for (cmsghdr* part = CMSG_FIRSTHDR(&header); part != nullptr; part = CMSG_NXTHDR(&header, part)) {
    if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the header: where CMSG_LEN(0) is 16, a length of 24 leaves 8 bytes, two
    // descriptors.
    const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
      message->descriptors.emplace_back(fd);
    }
  }
  if (received == 0 && message->descriptors.empty()) return Status::kClosed;
  if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
      static_cast<size_t>(received) > kMaxBytes) {
    // The loop above already owns the descriptors that arrived, so clearing the vector closes
    // them.
    message->descriptors.clear();
    return Status::kFailed;
  }
  message->bytes.assign(data, static_cast<size_t>(received));
  return Status::kReceived;
}

}  // namespace photo_decoding

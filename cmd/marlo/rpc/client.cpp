/*
 * Sends gob-encoded requests over a Unix-domain stream socket and reads the answers back. Send
 * writes a header and its arguments as one run of bytes; Receive takes two values from the stream,
 * header then body. The encoder, decoder and reader live as long as the connection, so one client
 * serves one stream from start to end.
 */
#include "rpc/client.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "rpc/request_parser.h"

namespace rpc {

Client::Client(const std::string& socket_path)
    : reader_([this](char* buffer, size_t size) -> long {
        // The reader looks at fd_ only when it reads, so it can be built before the socket is
        // opened below.
        for (;;) {
          ssize_t count = ::recv(fd_, buffer, size, 0);
          if (count >= 0 || errno != EINTR) return count;
        }
      }) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The closing zero byte must fit as well: with the 108 bytes Linux gives sun_path, a path may
  // have 107 characters.
  if (socket_path.size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The message is taken before close, which may change errno. The socket is closed by hand
    // because no destructor runs for a constructor that throws.
    std::string error = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("connect " + socket_path + ": " + error);
  }
}

Client::~Client() { ::close(fd_); }

uint64_t Client::Send(const std::string& service_method, const gob::TypePtr& type,
                      const gob::Value& args) {
  uint64_t seq = next_seq_++;
  std::string bytes;
  encoder_.Encode(RequestHeaderType(), RequestHeaderToGob(RequestHeader{service_method, seq}),
                  bytes);
  encoder_.Encode(type, args, bytes);
  SendRaw(bytes);
  return seq;
}

void Client::SetTimeout(std::chrono::milliseconds timeout) {
  timeval limit{};
  // 1500 ms becomes 1 s and 500000 us. Zero means no timeout to the socket, so calls then wait
  // without end.
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void Client::SendRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a signal
    // that would end the process. A send may take only part of the bytes, hence the loop.
    ssize_t count = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    done += static_cast<size_t>(count);
  }
}

gob::Value Client::ReceiveValue() {
  for (;;) {
    MessageReader::Status status = reader_.Next(message_);
    if (status == MessageReader::Status::kEnd) throw std::runtime_error("connection closed");
    if (status == MessageReader::Status::kError) throw std::runtime_error(reader_.error());
    // A message may carry no value, so reading goes on until one does.
    std::optional<gob::Value> value = decoder_.Accept(message_);
    if (value) return std::move(*value);
  }
}

Client::Response Client::Receive() {
  Response response;
  response.header = ResponseHeaderFromGob(ReceiveValue());
  response.body = ReceiveValue();
  return response;
}

Client::Response Client::Call(const std::string& service_method, const gob::TypePtr& type,
                              const gob::Value& args) {
  // The next response is taken whatever its sequence number, so no earlier request may still be
  // unanswered.
  Send(service_method, type, args);
  return Receive();
}

bool Client::AllRead() const {
  int queued = 0;
  // SIOCOUTQ gives the sent bytes the other side has not read yet; a failed query counts as not
  // read.
  return ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && queued == 0;
}

void Client::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

bool Client::ReadsToEnd() {
  char buffer[4096];
  for (;;) {
    ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count == 0) return true;
    if (count < 0 && errno == EINTR) continue;
    // A reset also means that the server has closed; a timeout or another error gives false.
    // Responses still unread are thrown away by this loop.
    if (count < 0) return errno == ECONNRESET;
  }
}

}  // namespace rpc

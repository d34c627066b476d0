#include "rpc/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "rpc/gob/decode_error.h"
#include "rpc/gob/encoder.h"
#include "rpc/message_reader.h"
#include "rpc/records.h"
#include "rpc/request_stream.h"

namespace rpc {

// One served socket: the reading side, the encoder shared by all responses,
// and the count of calls still running.
class Server::Connection {
 public:
  Connection(int fd, size_t max_calls) : fd_(fd), max_calls_(max_calls) {}

  // Writes one whole response; the first write failure ends the connection.
  void Send(const ResponseHeader& header, const gob::TypePtr& type, const gob::Value& body) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (broken_) return;
    // The reply first, into its own buffer: a reply that cannot be encoded
    // becomes an error response instead.
    std::string reply;
    ResponseHeader sent_header = header;
    try {
      encoder_.Encode(type, body, reply);
    } catch (const std::exception& failure) {
      reply.clear();
      sent_header.error = std::string("rpc: cannot encode reply: ") + failure.what();
      encoder_.Encode(EmptyRecordType(), gob::Record{}, reply);
    }
    std::string bytes;
    encoder_.Encode(ResponseHeaderType(), ResponseHeaderToGob(sent_header), bytes);
    bytes += reply;
    if (!WriteAll(bytes)) {
      broken_ = true;
      ::shutdown(fd_, SHUT_RDWR);
    }
  }

  void SendError(const RequestHeader& request, const std::string& error) {
    Send(ResponseHeader{request.service_method, request.seq, error}, EmptyRecordType(),
         gob::Record{});
  }

  void BeginCall() {
    std::unique_lock<std::mutex> lock(calls_mutex_);
    calls_changed_.wait(lock, [this] { return running_calls_ < max_calls_; });
    ++running_calls_;
  }

  void EndCall() {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    --running_calls_;
    calls_changed_.notify_all();
  }

  void WaitForCalls() {
    std::unique_lock<std::mutex> lock(calls_mutex_);
    calls_changed_.wait(lock, [this] { return running_calls_ == 0; });
  }

  long Read(char* buffer, size_t size) {
    for (;;) {
      ssize_t count = ::recv(fd_, buffer, size, 0);
      if (count >= 0 || errno != EINTR) return count;
    }
  }

 private:
  bool WriteAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t count = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      done += static_cast<size_t>(count);
    }
    return true;
  }

  int fd_;
  size_t max_calls_;
  std::mutex write_mutex_;
  gob::Encoder encoder_;
  bool broken_ = false;
  std::mutex calls_mutex_;
  std::condition_variable calls_changed_;
  size_t running_calls_ = 0;
};

Server::~Server() { Shutdown(); }

void Server::Register(const std::string& service, const std::string& method, Handler handler) {
  services_[service][method] = std::move(handler);
}

const Handler* Server::Find(const std::string& service_method, std::string& error) const {
  size_t dot = service_method.rfind('.');
  if (dot == std::string::npos) {
    error = "rpc: service/method request ill-formed: " + service_method;
    return nullptr;
  }
  auto service = services_.find(service_method.substr(0, dot));
  if (service == services_.end()) {
    error = "rpc: can't find service " + service_method;
    return nullptr;
  }
  auto method = service->second.find(service_method.substr(dot + 1));
  if (method == service->second.end()) {
    error = "rpc: can't find method " + service_method;
    return nullptr;
  }
  return &method->second;
}

std::string Server::Accept(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::strerror(errno);
    }
    {
      std::lock_guard<std::mutex> lock(connections_mutex_);
      if (shutting_down_) {
        ::close(fd);
        return "server shut down";
      }
      ++serving_;
    }
    pool_.Submit([this, fd] { Serve(fd); });
  }
}

void Server::ServeConnection(int fd) {
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    ++serving_;
  }
  Serve(fd);
}

// The reading side of a connection. One task at a time reads from it: the
// task that has read a call hands the reading on to a new task and runs the
// call itself, so the call does not wait for another thread to wake up.
struct Server::Reading {
  Reading(int fd, size_t max_calls, size_t max_message)
      : fd(fd),
        connection(std::make_shared<Connection>(fd, max_calls)),
        reader([this](char* buffer, size_t size) { return connection->Read(buffer, size); },
               max_message),
        stream(reader) {}

  int fd;
  std::shared_ptr<Connection> connection;
  MessageReader reader;
  RequestStream stream;
};

void Server::Serve(int fd) {
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    connections_.insert(fd);
    if (shutting_down_) ::shutdown(fd, SHUT_RDWR);
  }
  ReadRequests(
      std::make_shared<Reading>(fd, limits_.max_calls_per_connection, limits_.max_message));
}

void Server::ReadRequests(std::shared_ptr<Reading> reading) {
  Connection& connection = *reading->connection;
  for (;;) {
    RequestHeader header;
    std::string error;
    if (reading->stream.ReadHeader(header, error) != RequestStream::Status::kOk) break;
    const Handler* handler = Find(header.service_method, error);
    gob::Value args;
    std::string body_error;
    RequestStream::Status body = reading->stream.ReadBody(args, body_error);
    if (handler == nullptr || body != RequestStream::Status::kOk) {
      connection.SendError(header, handler == nullptr ? error : body_error);
      if (body == RequestStream::Status::kBroken) break;
      continue;
    }
    connection.BeginCall();
    pool_.Submit([this, reading] { ReadRequests(reading); });
    RunCall(connection, *handler, header, args);
    connection.EndCall();
    return;
  }
  // No more requests: answer the calls still running, then close.
  connection.WaitForCalls();
  std::lock_guard<std::mutex> lock(connections_mutex_);
  connections_.erase(reading->fd);
  ::close(reading->fd);
  --serving_;
  connections_done_.notify_all();
}

void Server::RunCall(Connection& connection, const Handler& handler, const RequestHeader& header,
                     const gob::Value& args) {
  Reply reply;
  try {
    reply = handler(args);
  } catch (const std::exception& failure) {
    reply = Reply{failure.what(), nullptr, {}};
  }
  if (reply.error.empty()) {
    connection.Send(ResponseHeader{header.service_method, header.seq, {}}, reply.type, reply.value);
  } else {
    connection.SendError(header, reply.error);
  }
}

void Server::Shutdown() {
  std::unique_lock<std::mutex> lock(connections_mutex_);
  shutting_down_ = true;
  for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  connections_done_.wait(lock, [this] { return serving_ == 0; });
}

}  // namespace rpc

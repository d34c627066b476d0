#include "rpc/server.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "rpc/gob/encoder.h"
#include "rpc/records.h"
#include "rpc/request_parser.h"

namespace rpc {

namespace {

bool IsResourceShortage(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
         error_number == ENOMEM;
}

}  // namespace

// A request read in whole and bound for its handler.
struct Server::Call {
  RequestHeader header;
  gob::Value args;
  const Handler* handler = nullptr;
  size_t bytes = 0;  // the size its arguments arrived in
};

// One served socket. At most one worker reads it at a time (the reader);
// everything but the parser, which only the reader touches, is guarded by
// `mutex`.
class Server::Connection {
 public:
  Connection(uint64_t id, int fd, Server& server)
      : id(id),
        fd(fd),
        server(server),
        limits(server.limits_),
        workers(server.workers_),
        reply_share(limits.max_total_pending_reply_bytes /
                    std::max<size_t>(1, limits.max_connections)),
        parser(limits.max_message) {}

  const uint64_t id;
  const int fd;
  Server& server;
  const ServerLimits& limits;
  EventWorkers& workers;
  // The even share of the unsent replies of all connections.
  const size_t reply_share;
  RequestParser parser;

  std::mutex mutex;
  bool reader_busy = false;
  bool more_input = false;               // input arrived while the reader was busy
  std::atomic<bool> peer_closed{false};  // the client has ended its side
  bool input_ended = false;
  // Reading waits for room for `held`: until calls end or replies drain.
  bool paused = false;
  std::optional<Call> held;
  size_t running_calls = 0;
  size_t running_bytes = 0;
  gob::Encoder encoder;
  std::string outbox;
  size_t outbox_start = 0;
  bool watching_output = false;
  bool write_broken = false;
  bool closed = false;
  // This connection's part of the server's sum of unsent replies.
  size_t counted_unsent = 0;

  // With `mutex` held.
  size_t Unsent() const { return write_broken ? 0 : outbox.size() - outbox_start; }

  // With `mutex` held: brings the server's sum up to date. Costs nothing
  // while replies go out as they are made.
  void Recount() {
    size_t unsent = Unsent();
    if (unsent == counted_unsent) return;
    bool relieved = server.backlog_.Change(counted_unsent, unsent);
    counted_unsent = unsent;
    if (relieved) server.WakeHeldBackLater();
  }

  // With `mutex` held: whether unread replies leave room to read more
  // requests. Over the bound for all connections, a connection holding more
  // than its even share is held back, and woken once the sum falls.
  bool RepliesFit() {
    size_t unsent = Unsent();
    if (unsent > limits.max_pending_reply_bytes) return false;
    if (unsent <= reply_share || !server.backlog_.Over()) return true;
    return !server.backlog_.HoldBack(id);
  }

  // With `mutex` held. One call always fits once replies have drained.
  bool RoomFor(size_t bytes) {
    if (!RepliesFit()) return false;
    return running_calls == 0 || (running_calls < limits.max_calls_per_connection &&
                                  running_bytes + bytes <= limits.max_call_bytes_per_connection);
  }

  // With `mutex` held: takes the reader's part when reading waits only for
  // room that is there now.
  bool ResumeReading() {
    if (!paused || reader_busy || closed || !RoomFor(held ? held->bytes : 0)) return false;
    paused = false;
    reader_busy = true;
    return true;
  }

  // With `mutex` held: nothing more will be read or written.
  bool Done() const {
    bool replies_out = write_broken || outbox_start == outbox.size();
    return !closed && input_ended && !reader_busy && running_calls == 0 && replies_out;
  }

  // With `mutex` held, by the reader: gives up its part for good, so that
  // nothing more is read.
  void StopReading() {
    reader_busy = false;
    paused = false;
    held.reset();
    input_ended = true;
  }

  // With `mutex` held: nothing more is written, and ending the socket's input
  // ends the connection once its running calls are answered.
  void Break() {
    write_broken = true;
    Recount();
    if (!closed) ::shutdown(fd, SHUT_RDWR);
  }

  // With `mutex` held. Writes what the socket takes now; the rest waits for
  // the socket's next output event.
  void Flush() {
    Drain();
    Recount();
  }

  void Drain() {
    while (!write_broken && outbox_start < outbox.size()) {
      ssize_t count = ::send(fd, outbox.data() + outbox_start, outbox.size() - outbox_start,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count > 0) {
        outbox_start += static_cast<size_t>(count);
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!watching_output) watching_output = workers.WatchOutput(fd, id, true);
        if (watching_output) return;
        // Without a report of room to write the rest could never go out.
        Break();
      } else {
        // The client is gone: ending its input ends the connection.
        Break();
      }
    }
    if (watching_output) watching_output = !workers.WatchOutput(fd, id, false);
    outbox.clear();
    outbox_start = 0;
    if (outbox.capacity() > (64 << 10)) outbox.shrink_to_fit();
  }

  // Queues one whole response and writes what the socket takes.
  void Send(const ResponseHeader& header, const gob::TypePtr& type, const gob::Value& body) {
    std::lock_guard<std::mutex> lock(mutex);
    SendLocked(header, type, body);
  }

  void SendError(const RequestHeader& request, const std::string& error) {
    Send(ResponseHeader{request.service_method, request.seq, error}, EmptyRecordType(),
         gob::Record{});
  }

  // By the reader, for a request no call is made for (an unknown procedure, a
  // body that does not decode). False when unread replies now leave no room
  // to read further requests.
  bool Refuse(const RequestHeader& request, const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex);
    SendLocked(ResponseHeader{request.service_method, request.seq, error}, EmptyRecordType(),
               gob::Record{});
    return RepliesFit();
  }

  // With `mutex` held.
  void SendLocked(const ResponseHeader& header, const gob::TypePtr& type, const gob::Value& body) {
    if (closed || write_broken) return;
    // The reply first, into its own buffer: a reply that cannot be encoded
    // becomes an error response instead.
    std::string reply;
    ResponseHeader sent_header = header;
    try {
      encoder.Encode(type, body, reply);
    } catch (const std::exception& failure) {
      reply.clear();
      sent_header.error = std::string("rpc: cannot encode reply: ") + failure.what();
      encoder.Encode(EmptyRecordType(), gob::Record{}, reply);
    }
    try {
      encoder.Encode(ResponseHeaderType(), ResponseHeaderToGob(sent_header), outbox);
      outbox += reply;
    } catch (const std::bad_alloc&) {
      // A response cut short would break the stream: end the connection.
      outbox.resize(outbox_start);
      Break();
      return;
    }
    Flush();
  }
};

Server::Server(ServerLimits limits, LogFunction log)
    : limits_(limits),
      log_(std::move(log)),
      backlog_(limits.max_total_pending_reply_bytes),
      workers_(limits.workers != 0 ? limits.workers : EventWorkers::DefaultCount(),
               [this](uint64_t id, uint32_t events) { OnEvent(id, events); }) {}

Server::~Server() {
  Shutdown();
  workers_.Stop();
}

void Server::Log(const std::string& line) const {
  if (log_) {
    log_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void Server::Register(const std::string& service, const std::string& method, Handler handler) {
  Handler& stored = services_[service][method];
  stored = std::move(handler);
  methods_[service + "." + method] = &stored;
}

const Handler* Server::Find(const std::string& service_method, std::string& error) const {
  auto known = methods_.find(service_method);
  if (known != methods_.end()) return known->second;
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
  if (workers_.size() == 0) return "no worker thread could be started";
  std::chrono::milliseconds backoff{0};
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      int error_number = errno;
      if (error_number == EINTR || error_number == ECONNABORTED) continue;
      if (!IsResourceShortage(error_number)) return std::strerror(error_number);
      // Connections ending free descriptors and memory; until then the
      // waiting ones stay in the listen queue.
      backoff = std::min<std::chrono::milliseconds>(
          backoff.count() == 0 ? std::chrono::milliseconds(5) : 2 * backoff,
          std::chrono::seconds(1));
      Log(std::string("rpc: accept error: ") + std::strerror(error_number) + "; retrying in " +
          std::to_string(backoff.count()) + "ms");
      std::this_thread::sleep_for(backoff);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    {
      std::lock_guard<std::shared_mutex> lock(connections_mutex_);
      if (shutting_down_) {
        ::close(fd);
        return "server shut down";
      }
    }
    Admit(fd);
  }
}

void Server::Admit(int fd) {
  std::shared_ptr<Connection> connection;
  std::string refusal;
  {
    std::lock_guard<std::shared_mutex> lock(connections_mutex_);
    if (connections_.size() >= limits_.max_connections) {
      refusal = "too many connections (" + std::to_string(connections_.size()) + " open)";
    } else {
      try {
        connection = std::make_shared<Connection>(next_id_++, fd, *this);
        connections_.emplace(connection->id, connection);
      } catch (const std::bad_alloc&) {
        refusal = "out of memory";
      }
    }
  }
  if (connection && !workers_.Watch(fd, connection->id, refusal)) {
    Forget(connection->id);
    connection.reset();
  }
  if (connection) return;
  Log("rpc: cannot serve a new connection: " + refusal + "; closing it");
  ::close(fd);
}

std::shared_ptr<Server::Connection> Server::Find(uint64_t id) {
  std::shared_lock<std::shared_mutex> lock(connections_mutex_);
  auto found = connections_.find(id);
  return found == connections_.end() ? nullptr : found->second;
}

void Server::Forget(uint64_t id) {
  std::lock_guard<std::shared_mutex> lock(connections_mutex_);
  connections_.erase(id);
  connections_done_.notify_all();
}

void Server::OnEvent(uint64_t id, uint32_t events) {
  std::shared_ptr<Connection> connection = Find(id);
  if (!connection) return;
  bool reader = false;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    if (connection->closed) return;
    if (events & EPOLLOUT) connection->Flush();
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) connection->peer_closed = true;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
      if (connection->reader_busy) {
        connection->more_input = true;
      } else if (!connection->paused && !connection->input_ended) {
        connection->reader_busy = true;
        reader = true;
      }
    }
    if (!reader) reader = connection->ResumeReading();
  }
  if (reader) {
    Serve(connection);
  } else {
    CloseIfDone(connection);
  }
}

// As the connection's reader: reads and starts calls until there is nothing
// to read, then runs the last call found itself.
void Server::Serve(const std::shared_ptr<Connection>& connection) {
  std::vector<Call> calls;
  size_t started = 0;
  bool reading = true;  // this thread holds the reader's part
  try {
    for (;;) {
      calls.clear();
      started = 0;
      reading = true;
      ReadRequests(*connection, calls);
      bool read_again = false;
      {
        std::lock_guard<std::mutex> lock(connection->mutex);
        if (connection->more_input && !connection->paused && !connection->input_ended) {
          read_again = true;
        } else {
          connection->reader_busy = false;
          read_again = connection->ResumeReading();
        }
        connection->more_input = false;
        reading = read_again;
      }
      size_t queued = read_again || calls.empty() ? calls.size() : calls.size() - 1;
      for (; started < queued; ++started) SubmitCall(connection, std::move(calls[started]));
      if (read_again) continue;
      if (calls.empty()) {
        CloseIfDone(connection);
        return;
      }
      started = calls.size();
      RunCall(connection, calls.back());
      return;
    }
  } catch (const std::exception& failure) {
    // Memory ran short inside the server itself: the connection is ended as
    // if its client had gone, so that it never stays half served.
    Log(std::string("rpc: connection ended: ") + failure.what());
    {
      std::lock_guard<std::mutex> lock(connection->mutex);
      connection->running_calls -= calls.size() - started;
      for (size_t i = started; i < calls.size(); ++i) connection->running_bytes -= calls[i].bytes;
      // Another worker may read by now; the shut-down socket ends its part.
      if (reading) connection->StopReading();
      connection->Break();
    }
    CloseIfDone(connection);
  }
}

void Server::ReadRequests(Connection& connection, std::vector<Call>& calls) {
  static thread_local char buffer[64 << 10];
  while (ParseRequests(connection, calls)) {
    ssize_t count = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
      connection.parser.Append(std::string_view(buffer, static_cast<size_t>(count)));
      // A short read took all there was: bytes that come later bring an
      // event of their own, so asking again would only cost a system call.
      // The end of the stream may have come with the bytes, though.
      if (static_cast<size_t>(count) < sizeof buffer && !connection.peer_closed.load()) {
        ParseRequests(connection, calls);
        return;
      }
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      connection.parser.End();  // the end of the stream, or a broken one
    }
  }
}

// Takes the requests out of the bytes read so far. Returns false once
// reading stops: the input has ended, or the connection has no room for the
// next call or for more unread replies.
bool Server::ParseRequests(Connection& connection, std::vector<Call>& calls) {
  for (;;) {
    if (connection.held) {
      calls.reserve(calls.size() + 1);  // nothing can fail once the call is counted
      std::lock_guard<std::mutex> lock(connection.mutex);
      if (!connection.RoomFor(connection.held->bytes)) {
        connection.paused = true;
        return false;
      }
      ++connection.running_calls;
      connection.running_bytes += connection.held->bytes;
      calls.push_back(std::move(*connection.held));
      connection.held.reset();
    }
    RequestHeader header;
    gob::Value args;
    std::string error;
    RequestParser::Status status = connection.parser.Next(header, args, error);
    switch (status) {
      case RequestParser::Status::kNeedMore:
        return true;
      case RequestParser::Status::kRequest: {
        const Handler* handler = Find(header.service_method, error);
        if (handler == nullptr) {
          // Answered here, and counted as the replies to calls are: a client
          // that does not read stops being read.
          if (!connection.Refuse(header, error)) return Pause(connection);
          continue;
        }
        connection.held =
            Call{std::move(header), std::move(args), handler, connection.parser.last_body_bytes()};
        continue;
      }
      case RequestParser::Status::kBadBody:
      case RequestParser::Status::kBrokenBody: {
        std::string dispatch_error;
        bool known = Find(header.service_method, dispatch_error) != nullptr;
        bool fits = connection.Refuse(header, known ? error : dispatch_error);
        if (status != RequestParser::Status::kBadBody) break;
        if (!fits) return Pause(connection);
        continue;
      }
      case RequestParser::Status::kBroken:
      case RequestParser::Status::kEnd:
        break;
    }
    std::lock_guard<std::mutex> lock(connection.mutex);
    connection.input_ended = true;
    return false;
  }
}

// As the reader: reading waits until the client takes its replies.
bool Server::Pause(Connection& connection) {
  std::lock_guard<std::mutex> lock(connection.mutex);
  connection.paused = true;
  return false;
}

void Server::SubmitCall(const std::shared_ptr<Connection>& connection, Call call) {
  workers_.Submit([this, connection, call = std::move(call)] { RunCall(connection, call); });
}

// A call's answer, shared by the copies of its responder.
struct Responder::State {
  State(Server& server, std::shared_ptr<Server::Connection> connection, RequestHeader header,
        size_t bytes)
      : server(server),
        connection(std::move(connection)),
        header(std::move(header)),
        bytes(bytes) {}
  ~State() {
    if (!answered.exchange(true)) {
      server.Finish(connection, header, bytes,
                    Reply{"rpc: call ended without an answer", nullptr, {}});
    }
  }
  Server& server;
  const std::shared_ptr<Server::Connection> connection;
  const RequestHeader header;
  const size_t bytes;  // the size its arguments arrived in
  std::atomic<bool> answered{false};
};

void Responder::Answer(Reply reply) const {
  if (state_->answered.exchange(true)) return;
  state_->server.Finish(state_->connection, state_->header, state_->bytes, reply);
}

bool Responder::ClientGone() const {
  if (state_->answered.load()) return true;
  Server::Connection& connection = *state_->connection;
  std::lock_guard<std::mutex> lock(connection.mutex);
  if (connection.closed || connection.write_broken) return true;
  // Asked of the socket itself rather than of the events seen so far: the
  // answer holds from the moment the client's close returned. A peer that
  // only shut its sending side gives no hang-up and still reads its answers.
  pollfd socket{connection.fd, 0, 0};
  return ::poll(&socket, 1, 0) == 1 && (socket.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Starts the call; the handler answers it now or later.
void Server::RunCall(const std::shared_ptr<Connection>& connection, const Call& call) {
  std::shared_ptr<Responder::State> state;
  try {
    state = std::make_shared<Responder::State>(*this, connection, call.header, call.bytes);
  } catch (const std::bad_alloc&) {
    Finish(connection, call.header, call.bytes, Reply{"rpc: out of memory", nullptr, {}});
    return;
  }
  Responder responder(std::move(state));
  try {
    (*call.handler)(call.args, responder);
  } catch (const std::exception& failure) {
    responder.Fail(failure.what());
  }
}

void Server::Finish(const std::shared_ptr<Connection>& connection, const RequestHeader& header,
                    size_t bytes, const Reply& reply) {
  if (reply.error.empty()) {
    connection->Send(ResponseHeader{header.service_method, header.seq, {}}, reply.type,
                     reply.value);
  } else {
    connection->SendError(header, reply.error);
  }
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    --connection->running_calls;
    connection->running_bytes -= bytes;
    // Reading waited for this call: a worker takes it up again, whichever
    // thread answered.
    if (connection->ResumeReading() && ServeLater(connection)) return;
  }
  CloseIfDone(connection);
}

// With the connection's mutex held and the reader's part taken.
bool Server::ServeLater(const std::shared_ptr<Connection>& connection) {
  try {
    workers_.Submit([this, connection] { Serve(connection); });
    return true;
  } catch (const std::bad_alloc&) {
    // Reading could never resume: the connection ends as if its client had
    // gone.
    connection->StopReading();
    connection->Break();
    return false;
  }
}

// With a connection's mutex held: on a worker, so that no connection's lock
// is taken under another's.
void Server::WakeHeldBackLater() {
  try {
    workers_.Submit([this] { WakeHeldBack(); });
  } catch (const std::bad_alloc&) {
    // They stay held back until their own clients read.
  }
}

void Server::WakeHeldBack() {
  for (uint64_t id : backlog_.Release()) {
    std::shared_ptr<Connection> connection = Find(id);
    if (!connection) continue;
    std::lock_guard<std::mutex> lock(connection->mutex);
    if (connection->ResumeReading()) ServeLater(connection);
  }
}

void Server::CloseIfDone(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    if (!connection->Done()) return;
    connection->closed = true;
    ::close(connection->fd);
  }
  Forget(connection->id);
}

void Server::Shutdown() {
  std::unique_lock<std::shared_mutex> lock(connections_mutex_);
  shutting_down_ = true;
  for (auto& [id, connection] : connections_) {
    std::lock_guard<std::mutex> connection_lock(connection->mutex);
    if (!connection->closed) ::shutdown(connection->fd, SHUT_RDWR);
  }
  connections_done_.wait(lock, [this] { return connections_.empty(); });
}

}  // namespace rpc

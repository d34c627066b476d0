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
#include "rpc/output_queue.h"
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
  const Method* method = nullptr;
  size_t bytes = 0;    // what its decoded arguments take
  size_t room = 0;     // the most its reply may take
  size_t prepaid = 0;  // of that, taken with the room for decoding it
};

namespace {

// What a connection costs whatever it holds: its own record, its type
// tables' fixed part and the buffers kept between requests.
constexpr size_t kConnectionBytes = 4 << 10;
// The most one read of a socket takes in, and the least it is worth making
// when the budget has no room for more.
constexpr size_t kReadBytes = 64 << 10;
constexpr size_t kMinReadBytes = 4 << 10;
// Room below this for decoding a message is only looked at, not taken: such
// messages are small, and at most one per worker is decoded at a time.
constexpr size_t kLookedAtRoomBytes = 64 << 10;
// A header buffer this small is kept between replies.
constexpr size_t kKeptHeaderBytes = 16 << 10;
// What a reply may take beyond its arguments when its method says nothing,
// and what a response header takes beyond the procedure's name.
constexpr size_t kDefaultReplyRoom = 4 << 10;
constexpr size_t kResponseHeaderRoom = 64;
// How much of a procedure no service has is echoed back to the client.
constexpr size_t kEchoedNameBytes = 256;
// A drop in what one connection holds, at once, that is told as memory freed.
constexpr size_t kNotedDropBytes = 64 << 10;

// The name of a procedure no service has, as far as the client is told it:
// a name sent with the request is echoed at most in part, so that an answer
// never costs much more than the request's header.
std::string EchoedName(const std::string& name) {
  if (name.size() <= kEchoedNameBytes) return name;
  size_t cut = kEchoedNameBytes;
  // Not inside a character of several bytes.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
  return name.substr(0, cut) + "...";
}

}  // namespace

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
        budget(server.budget_),
        parser(limits.max_message, [this](size_t bytes) { return DecodeRoom(bytes); }) {
    budget.Change(0, kConnectionBytes);
  }

  const uint64_t id;
  const int fd;
  Server& server;
  const ServerLimits& limits;
  EventWorkers& workers;
  MemoryBudget& budget;
  RequestParser parser;
  // The most the reader's next read may take in, and what it has read since
  // it last told; the reader's own.
  size_t read_room = kReadBytes;
  size_t appended = 0;

  std::mutex mutex;
  bool reader_busy = false;
  bool more_input = false;               // input arrived while the reader was busy
  std::atomic<bool> peer_closed{false};  // the client has ended its side
  bool peer_gone = false;                // and will read nothing either
  bool input_ended = false;
  // Reading waits: for room for `held`, or for the budget to have `want`.
  bool paused = false;
  size_t want = 0;
  std::optional<Call> held;
  bool held_admitted = false;
  size_t running_calls = 0;
  size_t running_bytes = 0;
  gob::Encoder encoder;
  std::string header_bytes;  // the response header being encoded
  OutputQueue outbox;
  bool watching_output = false;
  bool write_broken = false;
  bool closed = false;

  // What it holds, part by part, and in all as the budget knows it. Written
  // with `mutex` held; `counted` is also looked at without it.
  size_t parser_bytes = 0;  // as the reader last told
  // Taken for the message being read: for its bytes still to come, and for
  // decoding it. A message is taken in whole or not at all, so that no
  // connection holds half a message while it waits for room for the rest.
  size_t buffer_room = 0;
  size_t decode_room = 0;
  size_t call_bytes = 0;  // decoded arguments of the held and running calls
  size_t reply_room = 0;  // what the running calls' replies may take
  std::atomic<size_t> counted{kConnectionBytes};
  // This connection's part of the server's sum of unsent replies.
  size_t counted_unsent = 0;

  // With `mutex` held.
  size_t Unsent() const { return write_broken ? 0 : outbox.size(); }

  size_t Holding() const {
    return kConnectionBytes + parser_bytes + buffer_room + decode_room + call_bytes + reply_room +
           outbox.capacity() + header_bytes.capacity();
  }

  // With `mutex` held: brings the budget, and the server's sum of unsent
  // replies, up to date. Costs nothing while both stay as they were.
  void Recount() {
    if (closed) return;  // what it held was given back as it closed
    size_t now = Holding();
    size_t before = counted.load(std::memory_order_relaxed);
    if (now != before) {
      bool relieved = budget.Change(before, now);
      counted.store(now, std::memory_order_relaxed);
      if (now < before) NoteDrop(before - now);
      if (relieved) server.WakeHeldBackLater();
    }
    size_t unsent = Unsent();
    if (unsent != counted_unsent) {
      if (unsent > counted_unsent) {
        server.unsent_.fetch_add(unsent - counted_unsent);
      } else {
        server.unsent_.fetch_sub(counted_unsent - unsent);
      }
      counted_unsent = unsent;
    }
  }

  // A large drop at once is memory freed (a big buffer gone); the small ones
  // of every call are rooms given back, and tell nothing.
  void NoteDrop(size_t bytes) {
    if (bytes >= kNotedDropBytes) server.memory_return_.Freed(bytes);
  }

  // With `mutex` held: takes `bytes` from the budget, or holds the
  // connection back until the budget could give them.
  bool TakeOrWait(size_t bytes) {
    for (;;) {
      size_t before = counted.load(std::memory_order_relaxed);
      if (budget.Take(before, bytes)) {
        counted.store(before + bytes, std::memory_order_relaxed);
        return true;
      }
      if (budget.HoldBack(id, before, bytes)) return false;
    }
  }

  // With `mutex` held: whether the budget has `bytes` now; holds the
  // connection back until it has them, when not.
  bool FitsOrWait(size_t bytes) {
    for (;;) {
      size_t held_now = counted.load(std::memory_order_relaxed);
      if (budget.Fits(held_now, bytes)) return true;
      if (budget.HoldBack(id, held_now, bytes)) return false;
    }
  }

  // By the reader, before a message is decoded.
  bool DecodeRoom(size_t bytes) {
    if (bytes <= decode_room) return true;  // taken as it was read
    if (bytes <= kLookedAtRoomBytes) {
      return budget.Fits(counted.load(std::memory_order_relaxed), bytes) || Wants(bytes);
    }
    std::lock_guard<std::mutex> lock(mutex);
    size_t more = bytes - decode_room;
    if (budget.Take(counted.load(std::memory_order_relaxed), more)) {
      counted.fetch_add(more, std::memory_order_relaxed);
      decode_room = bytes;
      return true;
    }
    want = more;
    return false;
  }

  // With `mutex` held, by the reader: what the parser holds now.
  void TellParsed() {
    parser_bytes = parser.held_bytes();
    buffer_room -= std::min(buffer_room, appended);
    appended = 0;
  }

  // With `mutex` held, by the reader, once a message was taken out: what was
  // taken to read and decode it goes, save what the call's reply may take of
  // it (at most `reply`), which is kept and returned.
  size_t TellDecoded(size_t reply) {
    size_t decoded = parser.last_body_decoded_bytes();
    size_t spare = decode_room > decoded ? decode_room - decoded : 0;
    size_t prepaid = std::min(spare, reply);
    reply_room += prepaid;
    buffer_room = 0;
    decode_room = 0;
    return prepaid;
  }

  // With `mutex` held, by the reader, when the next message has not arrived
  // whole: takes room for the rest of it and for decoding it, or holds the
  // connection back until the budget has that room.
  bool TakeMessageRoom() {
    size_t message = 0, missing = 0, buffer = 0, wanted = 0;
    if (parser.Announced(&message, &missing) && missing > 0) {
      buffer = missing;
      wanted = missing + parser.DecodeRoom(message);
    }
    size_t had = buffer_room + decode_room;
    if (wanted > had && !TakeOrWait(wanted - had)) {
      want = wanted - had;
      return false;
    }
    buffer_room = buffer;
    decode_room = wanted - buffer;
    Recount();
    return true;
  }

  bool Wants(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    want = bytes;
    return false;
  }

  // With `mutex` held: how much the next read may take in. Within its
  // allowance a connection reads on, in smaller reads, whatever the pool has
  // left: the connections holding most are the ones that wait.
  size_t ReadRoom() {
    if (buffer_room != 0) return std::min(buffer_room, kReadBytes);
    // Not knowing what comes, within its own allowance; beyond it, a little
    // from the pool, so that a message's length arrives.
    size_t held_now = counted.load(std::memory_order_relaxed);
    if (held_now + kMinReadBytes <= budget.allowance()) {
      return std::min(kReadBytes, budget.allowance() - held_now);
    }
    if (budget.Fits(held_now, kMinReadBytes)) return kMinReadBytes;
    return 0;
  }

  // With `mutex` held: whether requests may be read on, as far as replies
  // not taken go. A connection beyond its allowance while the budget is
  // spent beyond its pool (answers are counted whatever they take) waits.
  bool RepliesFit() {
    if (Unsent() > limits.max_pending_reply_bytes) return false;
    for (;;) {
      size_t held_now = counted.load(std::memory_order_relaxed);
      if (!budget.Over(held_now)) return true;
      if (budget.HoldBack(id, held_now, 0)) return false;
    }
  }

  // With `mutex` held: admits the call, taking room for its reply. One call
  // always fits the connection's own bounds once replies have drained.
  bool Admit(const Call& call) {
    if (!RepliesFit()) return false;
    if (running_calls > 0 && (running_calls >= limits.max_calls_per_connection ||
                              running_bytes + call.bytes > limits.max_call_bytes_per_connection)) {
      return false;
    }
    if (!TakeOrWait(call.room - call.prepaid)) return false;
    reply_room += call.room - call.prepaid;
    ++running_calls;
    running_bytes += call.bytes;
    return true;
  }

  // With `mutex` held: a call ended, or was never started.
  void Unadmit(size_t bytes, size_t room) {
    --running_calls;
    running_bytes -= bytes;
    call_bytes -= bytes;
    reply_room -= room;
  }

  // With `mutex` held: a connection that waits for room while its client has
  // gone altogether waits no more: nobody would read what it answered.
  void GiveUpIfGone() {
    if (!paused || reader_busy || closed || !peer_gone) return;
    StopReading();
    Break();
  }

  // With `mutex` held: takes the reader's part when reading waits only for
  // room that is there now.
  bool ResumeReading() {
    GiveUpIfGone();
    if (!paused || reader_busy || closed) return false;
    if (held) {
      if (!held_admitted) {
        if (!Admit(*held)) return false;
        held_admitted = true;
      }
    } else if (!RepliesFit() || !FitsOrWait(want)) {
      return false;
    }
    paused = false;
    reader_busy = true;
    return true;
  }

  // With `mutex` held, by the reader: reading waits until room it lacks is
  // there; false, for the reader to stop.
  bool Pause() {
    paused = true;
    return false;
  }

  // With `mutex` held: nothing more will be read or written.
  bool Done() const {
    bool replies_out = write_broken || outbox.empty();
    return !closed && input_ended && !reader_busy && running_calls == 0 && replies_out;
  }

  // With `mutex` held, by the reader: gives up its part for good, so that
  // nothing more is read.
  void StopReading() {
    reader_busy = false;
    paused = false;
    if (held) {
      if (held_admitted) {
        Unadmit(held->bytes, held->room);
      } else {
        call_bytes -= held->bytes;
        reply_room -= held->prepaid;
      }
      held.reset();
    }
    buffer_room = 0;
    decode_room = 0;
    held_admitted = false;
    input_ended = true;
    Recount();
  }

  // With `mutex` held: nothing more is written, and ending the socket's input
  // ends the connection once its running calls are answered.
  void Break() {
    write_broken = true;
    outbox.Clear();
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
    while (!write_broken && !outbox.empty()) {
      std::string_view next = outbox.Front();
      ssize_t count = ::send(fd, next.data(), next.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count > 0) {
        outbox.Consume(static_cast<size_t>(count));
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
  }

  // With `mutex` held, by the reader, for a request no call is made for (an
  // unknown procedure, a body that does not decode).
  void Refuse(const std::string& service_method, uint64_t seq, const std::string& error) {
    SendLocked(ResponseHeader{service_method, seq, error}, EmptyRecordType(), gob::Record{});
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
      header_bytes.clear();
      encoder.Encode(ResponseHeaderType(), ResponseHeaderToGob(sent_header), header_bytes);
      outbox.Append(header_bytes);
      outbox.Append(reply);
    } catch (const std::bad_alloc&) {
      // A response cut short would break the stream: end the connection.
      Break();
      return;
    }
    if (header_bytes.capacity() > kKeptHeaderBytes) std::string().swap(header_bytes);
    Flush();
  }
};

Server::Server(ServerLimits limits, LogFunction log)
    : limits_(limits),
      log_(std::move(log)),
      budget_(limits.connection_bytes, limits.shared_bytes),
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

void Server::Register(const std::string& service, const std::string& method, Handler handler,
                      ReplyRoom room, Dispatch dispatch) {
  Method& stored = services_[service][method];
  stored = Method{std::move(handler), std::move(room), dispatch};
  methods_[service + "." + method] = &stored;
}

const Server::Method* Server::Find(const std::string& service_method, std::string& error) const {
  auto known = methods_.find(service_method);
  if (known != methods_.end()) return known->second;
  size_t dot = service_method.rfind('.');
  if (dot == std::string::npos) {
    error = "rpc: service/method request ill-formed: " + EchoedName(service_method);
    return nullptr;
  }
  auto service = services_.find(service_method.substr(0, dot));
  if (service == services_.end()) {
    error = "rpc: can't find service " + EchoedName(service_method);
    return nullptr;
  }
  auto method = service->second.find(service_method.substr(dot + 1));
  if (method == service->second.end()) {
    error = "rpc: can't find method " + EchoedName(service_method);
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
    if (events & (EPOLLHUP | EPOLLERR)) connection->peer_gone = true;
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
      ReadRequests(connection, calls);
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
      for (size_t i = started; i < calls.size(); ++i) {
        connection->Unadmit(calls[i].bytes, calls[i].room);
      }
      // Another worker may read by now; the shut-down socket ends its part.
      if (reading) connection->StopReading();
      connection->Break();
    }
    CloseIfDone(connection);
  }
}

void Server::ReadRequests(const std::shared_ptr<Connection>& shared, std::vector<Call>& calls) {
  Connection& connection = *shared;
  static thread_local char buffer[kReadBytes];
  while (ParseRequests(shared, calls)) {
    size_t room = std::min(connection.read_room, sizeof buffer);
    ssize_t count = ::recv(connection.fd, buffer, room, MSG_DONTWAIT);
    if (count > 0) {
      connection.parser.Append(std::string_view(buffer, static_cast<size_t>(count)));
      connection.appended += static_cast<size_t>(count);
      // A short read took all there was: bytes that come later bring an
      // event of their own, so asking again would only cost a system call.
      // The end of the stream may have come with the bytes, though.
      if (static_cast<size_t>(count) < room && !connection.peer_closed.load()) {
        ParseRequests(shared, calls);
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
// next call, for more unread replies or in the budget.
bool Server::ParseRequests(const std::shared_ptr<Connection>& shared, std::vector<Call>& calls) {
  Connection& connection = *shared;
  for (;;) {
    if (connection.held) {
      calls.reserve(calls.size() + 1);  // nothing can fail once the call is counted
      bool now = false;
      {
        std::lock_guard<std::mutex> lock(connection.mutex);
        if (!connection.held_admitted && !connection.Admit(*connection.held)) {
          return connection.Pause();
        }
        connection.held_admitted = false;
        now = connection.held->method->dispatch == Dispatch::kInOrder;
        calls.push_back(std::move(*connection.held));
        connection.held.reset();
      }
      // Started here, before anything after it is read.
      if (now) {
        Call call = std::move(calls.back());
        calls.pop_back();
        RunCall(shared, call);
      }
    }
    RequestHeader header;
    gob::Value args;
    std::string error;
    RequestParser::Status status = connection.parser.Next(header, args, error);
    const Method* method = nullptr;
    std::string dispatch_error;
    size_t room = 0;
    bool parsed = status == RequestParser::Status::kRequest ||
                  status == RequestParser::Status::kBadBody ||
                  status == RequestParser::Status::kBrokenBody;
    if (parsed) method = Find(header.service_method, dispatch_error);
    bool starts_call = status == RequestParser::Status::kRequest && method != nullptr;
    if (starts_call)
      room = ReplyRoomOf(*method, header, args, connection.parser.last_body_decoded_bytes());
    if (status == RequestParser::Status::kNeedMore) connection.parser.Shrink();
    std::lock_guard<std::mutex> lock(connection.mutex);
    connection.TellParsed();
    size_t prepaid = 0;
    if (status != RequestParser::Status::kNeedMore && status != RequestParser::Status::kNoRoom) {
      prepaid = connection.TellDecoded(room);
    }
    switch (status) {
      case RequestParser::Status::kNeedMore:
        connection.Recount();
        connection.want = 0;
        if (connection.RepliesFit() && connection.TakeMessageRoom()) {
          connection.read_room = connection.ReadRoom();
          if (connection.read_room != 0) return true;
          // Woken once the least read is worth making fits.
          connection.want = kMinReadBytes;
          if (connection.FitsOrWait(kMinReadBytes)) continue;
        }
        return connection.Pause();
      case RequestParser::Status::kNoRoom:
        connection.Recount();
        if (connection.FitsOrWait(connection.want)) continue;
        return connection.Pause();
      case RequestParser::Status::kRequest: {
        if (method == nullptr) {
          // Answered here, and counted as the replies to calls are: a client
          // that does not read stops being read.
          connection.Refuse(EchoedName(header.service_method), header.seq, dispatch_error);
          if (connection.RepliesFit()) continue;
          return connection.Pause();
        }
        size_t bytes = connection.parser.last_body_decoded_bytes();
        connection.call_bytes += bytes;
        connection.Recount();
        connection.held = Call{std::move(header), std::move(args), method, bytes, room, prepaid};
        continue;
      }
      case RequestParser::Status::kBadBody:
      case RequestParser::Status::kBrokenBody: {
        std::string name =
            method != nullptr ? header.service_method : EchoedName(header.service_method);
        connection.Refuse(name, header.seq, method != nullptr ? error : dispatch_error);
        if (status != RequestParser::Status::kBadBody) break;
        if (connection.RepliesFit()) continue;
        return connection.Pause();
      }
      case RequestParser::Status::kBroken:
      case RequestParser::Status::kEnd:
        break;
    }
    connection.input_ended = true;
    connection.parser_bytes = connection.parser.held_bytes();
    connection.Recount();
    return false;
  }
}

size_t Server::ReplyRoomOf(const Method& method, const RequestHeader& header,
                           const gob::Value& args, size_t decoded_bytes) {
  size_t room = kDefaultReplyRoom + decoded_bytes;
  if (method.room) {
    try {
      room = method.room(args);
    } catch (const std::exception&) {
      // Arguments that do not fit the method: the call fails with that.
    }
  }
  return room + kResponseHeaderRoom + header.service_method.size();
}

void Server::SubmitCall(const std::shared_ptr<Connection>& connection, Call call) {
  workers_.Submit([this, connection, call = std::move(call)] { RunCall(connection, call); });
}

// A call's answer, shared by the copies of its responder.
struct Responder::State {
  State(Server& server, std::shared_ptr<Server::Connection> connection, RequestHeader header,
        size_t bytes, size_t room)
      : server(server),
        connection(std::move(connection)),
        header(std::move(header)),
        bytes(bytes),
        room(room) {}
  ~State() {
    if (!answered.exchange(true)) {
      server.Finish(connection, header, bytes, room,
                    Reply{"rpc: call ended without an answer", nullptr, {}});
    }
  }
  Server& server;
  const std::shared_ptr<Server::Connection> connection;
  const RequestHeader header;
  const size_t bytes;  // what its decoded arguments take
  const size_t room;   // what its reply may take
  std::atomic<bool> answered{false};
};

void Responder::Answer(Reply reply) const {
  if (state_->answered.exchange(true)) return;
  state_->server.Finish(state_->connection, state_->header, state_->bytes, state_->room, reply);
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

uint64_t Responder::client() const { return state_->connection->id; }

// Starts the call; the handler answers it now or later.
void Server::RunCall(const std::shared_ptr<Connection>& connection, const Call& call) {
  std::shared_ptr<Responder::State> state;
  try {
    state =
        std::make_shared<Responder::State>(*this, connection, call.header, call.bytes, call.room);
  } catch (const std::bad_alloc&) {
    Finish(connection, call.header, call.bytes, call.room,
           Reply{"rpc: out of memory", nullptr, {}});
    return;
  }
  Responder responder(std::move(state));
  try {
    call.method->handler(call.args, responder);
  } catch (const std::exception& failure) {
    responder.Fail(failure.what());
  }
}

void Server::Finish(const std::shared_ptr<Connection>& connection, const RequestHeader& header,
                    size_t bytes, size_t room, const Reply& reply) {
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    // The reply, once made, counts instead of the room it was given.
    connection->Unadmit(bytes, room);
    if (reply.error.empty()) {
      connection->SendLocked(ResponseHeader{header.service_method, header.seq, {}}, reply.type,
                             reply.value);
    } else {
      connection->SendLocked(ResponseHeader{header.service_method, header.seq, reply.error},
                             EmptyRecordType(), gob::Record{});
    }
    connection->Recount();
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
  for (uint64_t id : budget_.Release()) {
    std::shared_ptr<Connection> connection = Find(id);
    if (!connection) continue;
    std::lock_guard<std::mutex> lock(connection->mutex);
    if (connection->ResumeReading()) ServeLater(connection);
  }
}

void Server::CloseIfDone(const std::shared_ptr<Connection>& connection) {
  size_t held = 0;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    if (!connection->Done()) return;
    connection->closed = true;
    ::close(connection->fd);
    // What it holds goes with it.
    held = connection->counted.load(std::memory_order_relaxed);
    if (budget_.Change(held, 0)) WakeHeldBackLater();
    connection->counted.store(0, std::memory_order_relaxed);
    if (connection->counted_unsent != 0) unsent_.fetch_sub(connection->counted_unsent);
    connection->counted_unsent = 0;
  }
  memory_return_.Freed(held);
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

// A remote-procedure server over stream sockets, speaking the request and
// response framing that Go's net/rpc uses with encoding/gob.
//
// A fixed set of workers serves every connection: a worker reads a socket
// when it has bytes, starts the calls it finds (one itself, the rest queued
// for the others), and responses are written whole, one at a time, in the
// order the calls finish. A handler may keep its call's Responder and answer
// later from another thread, so a call that waits holds no worker.
// Connections, calls per connection and unread replies (of each connection,
// and of all together) are bounded, so no client can make the server take
// threads or memory without limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "rpc/event_workers.h"
#include "rpc/gob/type.h"
#include "rpc/gob/value.h"
#include "rpc/memory_budget.h"
#include "rpc/memory_return.h"

namespace rpc {

struct RequestHeader;
class Server;

// What a method gives back: an error text (empty for success) or a reply
// record of the given type.
struct Reply {
  std::string error;
  gob::TypePtr type;
  gob::Value value;
};

// The one answer a call is owed. Copies share it: the first answer counts and
// later ones are dropped. A call whose last copy goes without an answer is
// answered with an error, so that no call is left waiting for ever.
class Responder {
 public:
  void Answer(Reply reply) const;
  void Fail(std::string error) const { Answer(Reply{std::move(error), nullptr, {}}); }
  template <typename Response>
  void Succeed(const Response& response) const {
    Answer(Reply{{}, Response::GobType(), response.ToGob()});
  }
  // True once nobody can read the answer any more: the client has closed its
  // connection, or the connection broke. A half-closed client still counts.
  bool ClientGone() const;
  // Tells the calls of one connection from those of others.
  uint64_t client() const;

 private:
  friend class Server;
  struct State;
  explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Starts a call with the received argument record; answers it through the
// responder, at once or later from any thread. It may throw gob::DecodeError
// when the arguments do not fit the method; the call is then answered with
// the error's text.
using Handler = std::function<void(const gob::Value& args, const Responder& responder)>;

// How a method's calls are started: each as a task of its own, so that the
// handler may take its time; or, for a handler that returns at once (it
// answers later, from another thread), by the thread that read them, in the
// order they came, so that one connection's calls reach it in that order.
enum class Dispatch { kOwnTask, kInOrder };

// The most the reply to a call with these arguments may take, its error text
// included; judged before the call is admitted. The response header is
// counted besides.
using ReplyRoom = std::function<size_t(const gob::Value& args)>;

// Adapts a typed method that answers at once: `Request::FromGob(value)`,
// `Response::GobType()` and `response.ToGob()` convert the records; the
// method returns an error text.
template <typename Request, typename Response, typename Method>
Handler MakeHandler(Method method) {
  return [method](const gob::Value& args, const Responder& responder) {
    Request request = Request::FromGob(args);
    Response response;
    std::string error = method(request, response);
    if (!error.empty()) return responder.Fail(std::move(error));
    responder.Succeed(response);
  };
}

struct ServerLimits {
  size_t max_message = 1 << 20;
  // Calls of one connection that may run at once, and what their decoded
  // arguments take; reading waits beyond either.
  size_t max_calls_per_connection = 64;
  size_t max_call_bytes_per_connection = 4 << 20;
  // Replies written but not yet taken by a slow client, whether to calls or
  // to requests the server could not take (unknown procedures, bodies that
  // do not decode); reading its requests waits beyond this.
  size_t max_pending_reply_bytes = 4 << 20;
  // The budget of everything held for clients: each connection may hold
  // this much of its own, a connection's fixed cost included...
  size_t connection_bytes = 64 << 10;
  // ...and what they hold beyond comes out of this pool, shared by all. A
  // connection that would take more than the pool has left reads nothing
  // until the pool has room for it: its own client reads, or others' do.
  size_t shared_bytes = 64 << 20;
  // Connections served at once; a connection beyond is closed at once.
  size_t max_connections = 1024;
  // Worker threads; 0 sizes them from the cores.
  size_t workers = 0;
};

// Where the server reports what a client cannot be told: connections it
// could not serve, accept failures it waits out.
using LogFunction = std::function<void(const std::string& line)>;

class Server {
 public:
  explicit Server(ServerLimits limits = {}, LogFunction log = nullptr);
  ~Server();  // ends every connection and waits for its calls
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Methods are named "Service.Method" on the wire. Without `room`, a reply
  // may take a few kilobytes beyond the size of the arguments.
  void Register(const std::string& service, const std::string& method, Handler handler,
                ReplyRoom room = nullptr, Dispatch dispatch = Dispatch::kOwnTask);

  // Accepts connections on a listening socket until accepting fails; returns
  // the failure's text. A shortage of descriptors or memory is waited out.
  std::string Accept(int listen_fd);

  // Ends all connections being served (used when the owner goes away).
  void Shutdown();

  size_t worker_count() const { return workers_.size(); }
  // Replies written but not yet taken by their clients, over all connections.
  size_t unsent_reply_bytes() const { return unsent_.load(std::memory_order_relaxed); }
  // What the connections hold beyond their own allowances.
  size_t shared_bytes_used() const { return budget_.pool_used(); }

 private:
  friend class Responder;
  friend struct Responder::State;
  class Connection;
  struct Call;
  struct Method {
    Handler handler;
    ReplyRoom room;
    Dispatch dispatch;
  };
  void Admit(int fd);
  std::shared_ptr<Connection> Find(uint64_t id);
  void Forget(uint64_t id);
  void OnEvent(uint64_t id, uint32_t events);
  void Serve(const std::shared_ptr<Connection>& connection);
  void ReadRequests(const std::shared_ptr<Connection>& connection, std::vector<Call>& calls);
  bool ParseRequests(const std::shared_ptr<Connection>& connection, std::vector<Call>& calls);
  // The most the reply to a call may take, its header included.
  static size_t ReplyRoomOf(const Method& method, const RequestHeader& header,
                            const gob::Value& args, size_t decoded_bytes);
  void RunCall(const std::shared_ptr<Connection>& connection, const Call& call);
  void SubmitCall(const std::shared_ptr<Connection>& connection, Call call);
  // Sends a call's answer and frees its place; on whichever thread answered.
  void Finish(const std::shared_ptr<Connection>& connection, const RequestHeader& header,
              size_t bytes, size_t room, const Reply& reply);
  bool ServeLater(const std::shared_ptr<Connection>& connection);
  // Takes up reading again on the connections held back by the budget, once
  // it has room for them.
  void WakeHeldBackLater();
  void WakeHeldBack();
  void CloseIfDone(const std::shared_ptr<Connection>& connection);
  // Finds the method, or gives the error text for the client.
  const Method* Find(const std::string& service_method, std::string& error) const;
  void Log(const std::string& line) const;

  ServerLimits limits_;
  LogFunction log_;
  std::map<std::string, std::map<std::string, Method>> services_;
  // The same methods under their wire names, for the lookup of every call.
  std::map<std::string, const Method*, std::less<>> methods_;
  // Shared by the lookup of every socket event, taken whole to add or remove.
  std::shared_mutex connections_mutex_;
  std::condition_variable_any connections_done_;
  std::map<uint64_t, std::shared_ptr<Connection>> connections_;
  uint64_t next_id_ = 1;
  bool shutting_down_ = false;
  MemoryBudget budget_;
  std::atomic<size_t> unsent_{0};
  MemoryReturn memory_return_;
  // Last: its threads call into everything above.
  EventWorkers workers_;
};

}  // namespace rpc

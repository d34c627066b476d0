// A remote-procedure server over stream sockets, speaking the request and
// response framing that Go's net/rpc uses with encoding/gob.
//
// Each connection is read by a task of its own; each call runs in a task of
// its own, and responses are written whole, one at a time, in the order the
// calls finish.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "rpc/gob/type.h"
#include "rpc/gob/value.h"
#include "rpc/worker_pool.h"

namespace rpc {

struct RequestHeader;

// What a method gives back: an error text (empty for success) or a reply
// record of the given type.
struct Reply {
  std::string error;
  gob::TypePtr type;
  gob::Value value;
};

// Turns the received argument record into a reply. It may throw
// gob::DecodeError when the arguments do not fit the method.
using Handler = std::function<Reply(const gob::Value& args)>;

// Adapts a typed method: `Request::FromGob(value)`, `Response::GobType()` and
// `response.ToGob()` convert the records; the method returns an error text.
template <typename Request, typename Response, typename Method>
Handler MakeHandler(Method method) {
  return [method](const gob::Value& args) -> Reply {
    Request request = Request::FromGob(args);
    Response response;
    std::string error = method(request, response);
    if (!error.empty()) return Reply{std::move(error), nullptr, {}};
    return Reply{{}, Response::GobType(), response.ToGob()};
  };
}

struct ServerLimits {
  size_t max_message = 1 << 20;
  // Calls of one connection that may run at once; reading waits beyond it.
  size_t max_calls_per_connection = 64;
};

class Server {
 public:
  explicit Server(ServerLimits limits = {}) : limits_(limits) {}
  ~Server();  // ends every connection and waits for its calls
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Methods are named "Service.Method" on the wire.
  void Register(const std::string& service, const std::string& method, Handler handler);

  // Accepts connections on a listening socket until accepting fails, serving
  // each in its own task; returns the failure's text.
  std::string Accept(int listen_fd);

  // Serves one connected socket until its stream ends; closes it.
  void ServeConnection(int fd);

  // Ends all connections being served (used when the owner goes away).
  void Shutdown();

 private:
  class Connection;
  struct Reading;
  void Serve(int fd);
  void ReadRequests(std::shared_ptr<Reading> reading);
  void RunCall(Connection& connection, const Handler& handler, const RequestHeader& header,
               const gob::Value& args);
  // Finds the handler, or gives the error text for the client.
  const Handler* Find(const std::string& service_method, std::string& error) const;

  ServerLimits limits_;
  std::map<std::string, std::map<std::string, Handler>> services_;
  std::mutex connections_mutex_;
  std::condition_variable connections_done_;
  std::set<int> connections_;
  size_t serving_ = 0;
  bool shutting_down_ = false;
  WorkerPool pool_;
};

}  // namespace rpc

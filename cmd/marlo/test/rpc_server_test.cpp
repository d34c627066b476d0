// The remote-procedure server over a real socket: dispatch errors, decoding
// errors, response order, and streams no well-behaved client would send.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "api/face/records.h"
#include "face_test/temp_dir.h"
#include "hostile_requests.h"
#include "rpc/client.h"
#include "rpc/gob/encoder.h"
#include "rpc/gob/wire_writer.h"
#include "rpc/request_parser.h"
#include "rpc/server.h"

namespace {

using marlo::FetchFaceFeatureRequest;

// A server on a socket in a temporary directory, with a service "Test":
// Echo answers with its arguments, Wait blocks until Release is called.
class TestServer {
 public:
  explicit TestServer(rpc::ServerLimits limits = {}, rpc::LogFunction log = nullptr)
      : server_(limits, std::move(log)) {
    path_ = dir_ / "test.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 64), 0);
    auto echo = [](const FetchFaceFeatureRequest& request, FetchFaceFeatureRequest& reply) {
      reply = request;
      return request.ImagePath == "fail" ? std::string("failed on purpose") : std::string();
    };
    server_.Register("Test", "Echo",
                     rpc::MakeHandler<FetchFaceFeatureRequest, FetchFaceFeatureRequest>(echo));
    server_.Register(
        "Test", "Wait",
        rpc::MakeHandler<FetchFaceFeatureRequest, FetchFaceFeatureRequest>(
            [this](const FetchFaceFeatureRequest& request, FetchFaceFeatureRequest& reply) {
              ++waits_;
              released_.wait();
              reply = request;
              return std::string();
            }));
    server_.Register("Test", "Release",
                     rpc::MakeHandler<FetchFaceFeatureRequest, FetchFaceFeatureRequest>(
                         [this](const FetchFaceFeatureRequest&, FetchFaceFeatureRequest&) {
                           std::call_once(release_once_, [this] { release_.set_value(); });
                           return std::string();
                         }));
    acceptor_ = std::thread([this] { server_.Accept(listener_); });
  }

  ~TestServer() {
    std::call_once(release_once_, [this] { release_.set_value(); });
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
  }

  const std::string& path() const { return path_; }
  const rpc::Server& server() const { return server_; }
  // Calls of Test.Wait started so far.
  int waits() const { return waits_.load(); }
  void Release() {
    std::call_once(release_once_, [this] { release_.set_value(); });
  }

 private:
  face_test::TempDir dir_;
  std::string path_;
  int listener_ = -1;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::once_flag release_once_;
  std::atomic<int> waits_{0};
  rpc::Server server_;
  std::thread acceptor_;
};

rpc::Client::Response Call(rpc::Client& client, const std::string& method,
                           const std::string& image = "x") {
  FetchFaceFeatureRequest request{image, {1, 2}, "cfg"};
  return client.Call(method, FetchFaceFeatureRequest::GobType(), request.ToGob());
}

TEST(RpcServerTest, AnswersCallsAndEchoesMethodAndSequence) {
  TestServer server;
  rpc::Client client(server.path());
  for (int i = 0; i < 3; ++i) {
    rpc::Client::Response response = Call(client, "Test.Echo", "photo" + std::to_string(i));
    EXPECT_EQ(response.header.service_method, "Test.Echo");
    EXPECT_EQ(response.header.seq, static_cast<uint64_t>(i));
    EXPECT_EQ(response.header.error, "");
    auto echoed = FetchFaceFeatureRequest::FromGob(response.body);
    EXPECT_EQ(echoed.ImagePath, "photo" + std::to_string(i));
    EXPECT_EQ(echoed.TargetSDK, (std::vector<int64_t>{1, 2}));
  }
  rpc::Client::Response failed = Call(client, "Test.Echo", "fail");
  EXPECT_EQ(failed.header.error, "failed on purpose");
  const auto* empty = failed.body.As<rpc::gob::Record>();
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->fields.empty()) << "an empty record stands in for the reply";
}

TEST(RpcServerTest, UnknownProceduresAreAnsweredAndTheConnectionStays) {
  TestServer server;
  rpc::Client client(server.path());
  struct Case {
    const char* method;
    const char* error;
  };
  for (const Case& c : {Case{"NoDot", "rpc: service/method request ill-formed: NoDot"},
                        Case{"Other.Echo", "rpc: can't find service Other.Echo"},
                        Case{"Test.Missing", "rpc: can't find method Test.Missing"},
                        Case{"", "rpc: service/method request ill-formed: "},
                        Case{"Test.Echo.Extra", "rpc: can't find service Test.Echo.Extra"}}) {
    rpc::Client::Response response = Call(client, c.method);
    EXPECT_EQ(response.header.error, c.error);
    EXPECT_EQ(response.header.service_method, c.method);
  }
  EXPECT_EQ(Call(client, "Test.Echo").header.error, "");
}

// A procedure's name is echoed back only in part: an answer never costs much
// more than a request's header, however long the name sent.
TEST(RpcServerTest, NamesOfUnknownProceduresAreEchoedInPart) {
  TestServer server;
  rpc::Client client(server.path());
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\xc3\xa9";
  struct Case {
    const char* what;
    std::string name, echoed;
  };
  const std::vector<Case> cases = {
      {"a million letters", "Test." + std::string(1000000, 'N'),
       "Test." + std::string(251, 'N') + "..."},
      {"cut between the bytes of a letter", "Test." + accented,
       "Test." + accented.substr(0, 250) + "..."},
      {"256 bytes in all", "Test." + std::string(251, 'N'), "Test." + std::string(251, 'N')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rpc::Client::Response response = Call(client, c.name);
    EXPECT_EQ(response.header.service_method, c.echoed);
    EXPECT_EQ(response.header.error, "rpc: can't find method " + c.echoed);
  }
  EXPECT_EQ(Call(client, "Test.Echo").header.error, "");
}

// Bodies whose decoding would take far more memory than their size are
// refused as bodies that do not decode; the connection, and others, go on.
TEST(RpcServerTest, BodiesDecodingBeyondTheirRoomAreRefusedAndTheConnectionStays) {
  TestServer server;
  rpc::Client client(server.path());
  struct Case {
    const char* what;
    std::string method;
    marlo_test::Body body;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"20,000 records naming their field with 65,536 letters", "Test.Echo",
       marlo_test::LongFieldNameList(65536, 20000), "gob: decoding a "},
      {"the same, to a procedure no service has", "Test.Nowhere",
       marlo_test::LongFieldNameList(65536, 20000), "rpc: can't find method Test.Nowhere"},
      {"100,000 records of no fields", "Test.Echo", marlo_test::EmptyRecordList(100000),
       "gob: decoding a "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client.Send(c.method, c.body.type, c.body.value);
    rpc::Client::Response response = client.Receive();
    EXPECT_EQ(response.header.error.rfind(c.error_start, 0), 0u) << response.header.error;
    EXPECT_EQ(Call(client, "Test.Echo").header.error, "");
  }
  rpc::Client other(server.path());
  EXPECT_EQ(Call(other, "Test.Echo").header.error, "");
}

TEST(RpcServerTest, UndecodableBodiesAreAnsweredAndTheConnectionStays) {
  TestServer server;
  rpc::Client client(server.path());
  // A body whose ImagePath is a number.
  auto wrong =
      rpc::gob::Type::Record("Wrong", {rpc::gob::Field{"ImagePath", rpc::gob::Type::Int()}});
  rpc::gob::Record record;
  record.Add("ImagePath", int64_t{4});
  client.Send("Test.Echo", wrong, record);
  rpc::Client::Response response = client.Receive();
  EXPECT_NE(response.header.error.find("ImagePath"), std::string::npos) << response.header.error;
  EXPECT_EQ(Call(client, "Test.Echo").header.error, "");
}

TEST(RpcServerTest, ResponsesComeInTheOrderCallsFinish) {
  TestServer server;
  rpc::Client client(server.path());
  FetchFaceFeatureRequest request{"slow", {}, ""};
  uint64_t slow = client.Send("Test.Wait", FetchFaceFeatureRequest::GobType(), request.ToGob());
  uint64_t fast = client.Send("Test.Echo", FetchFaceFeatureRequest::GobType(), request.ToGob());
  EXPECT_EQ(client.Receive().header.seq, fast) << "the later call is not held up by the slow one";
  rpc::Client other(server.path());
  EXPECT_EQ(Call(other, "Test.Release").header.error, "");
  EXPECT_EQ(client.Receive().header.seq, slow);
}

TEST(RpcServerTest, BrokenStreamsEndOnlyTheirConnection) {
  TestServer server;
  std::string valid_header;
  {
    rpc::gob::Encoder encoder;
    encoder.Encode(rpc::RequestHeaderType(),
                   rpc::RequestHeaderToGob(rpc::RequestHeader{"Test.Echo", 1}), valid_header);
  }
  std::string numeric_method_header;
  {
    rpc::gob::Encoder encoder;
    auto type = rpc::gob::Type::Record("Request",
                                       {rpc::gob::Field{"ServiceMethod", rpc::gob::Type::Int()}});
    rpc::gob::Record header;
    header.Add("ServiceMethod", int64_t{7});
    encoder.Encode(type, header, numeric_method_header);
  }
  std::string big_length;
  rpc::gob::WireWriter(big_length).Uint(uint64_t{1} << 31);
  struct Case {
    const char* what;
    std::string bytes;
  };
  for (const Case& c : {
           Case{"length of more than eight bytes", "\xf0\x01"},
           Case{"message above the size bound", big_length + "abc"},
           Case{"empty message", std::string(1, '\0')},
           Case{"definition of a built-in id", "\x04\x0b\x03\x00\x00"},
           Case{"header that is no record", "\x03\x0c\x00\x02"},
           Case{"header with fields of the wrong kind", numeric_method_header},
           Case{"stream cut inside a message", "\x20\x01\x02"},
           Case{"body cut after a valid header", valid_header},
       }) {
    SCOPED_TRACE(c.what);
    rpc::Client client(server.path());
    client.SendRaw(c.bytes);
    // Streams cut short end only when the client stops writing.
    client.CloseWrite();
    EXPECT_TRUE(client.ReadsToEnd());
    rpc::Client next(server.path());
    EXPECT_EQ(Call(next, "Test.Echo").header.error, "") << "the server keeps serving";
  }
}

TEST(RpcServerTest, CallsAlreadyRunningAreAnsweredBeforeABrokenConnectionCloses) {
  TestServer server;
  rpc::Client client(server.path());
  FetchFaceFeatureRequest request{"slow", {}, ""};
  uint64_t slow = client.Send("Test.Wait", FetchFaceFeatureRequest::GobType(), request.ToGob());
  client.SendRaw("\xf0");  // a length no sender writes
  rpc::Client other(server.path());
  EXPECT_EQ(Call(other, "Test.Release").header.error, "");
  EXPECT_EQ(client.Receive().header.seq, slow);
  EXPECT_TRUE(client.ReadsToEnd());
}

TEST(RpcServerTest, ManyCallsOnOneConnectionBeyondTheRunningBounds) {
  rpc::ServerLimits few_calls;
  few_calls.max_calls_per_connection = 2;
  rpc::ServerLimits few_bytes;
  few_bytes.max_call_bytes_per_connection = 1;  // one call at a time
  for (const rpc::ServerLimits& limits : {few_calls, few_bytes}) {
    TestServer server(limits);
    rpc::Client client(server.path());
    const int kCalls = 200;
    for (int i = 0; i < kCalls; ++i) {
      FetchFaceFeatureRequest request{"p" + std::to_string(i), {i}, ""};
      client.Send("Test.Echo", FetchFaceFeatureRequest::GobType(), request.ToGob());
    }
    std::vector<bool> seen(kCalls, false);
    for (int i = 0; i < kCalls; ++i) {
      rpc::Client::Response response = client.Receive();
      ASSERT_LT(response.header.seq, static_cast<uint64_t>(kCalls));
      auto echoed = FetchFaceFeatureRequest::FromGob(response.body);
      EXPECT_EQ(echoed.ImagePath, "p" + std::to_string(response.header.seq));
      seen[response.header.seq] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kCalls);
  }
}

// Log lines kept for the test, from any thread.
class LogLines {
 public:
  rpc::LogFunction Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    };
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

size_t ThreadCount() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                       std::filesystem::directory_iterator());
}

TEST(RpcServerTest, IdleConnectionsTakeNoThreads) {
  TestServer server;
  size_t threads = ThreadCount();
  std::vector<std::unique_ptr<rpc::Client>> clients;
  for (int i = 0; i < 300; ++i) {
    clients.push_back(std::make_unique<rpc::Client>(server.path()));
    ASSERT_EQ(Call(*clients.back(), "Test.Echo").header.error, "");
  }
  EXPECT_LE(ThreadCount(), threads);
  EXPECT_EQ(Call(*clients.front(), "Test.Echo").header.error, "");
}

TEST(RpcServerTest, ConnectionsBeyondTheCapAreClosedAndLogged) {
  rpc::ServerLimits limits;
  limits.max_connections = 2;
  LogLines log;
  TestServer server(limits, log.Sink());
  auto first = std::make_unique<rpc::Client>(server.path());
  rpc::Client second(server.path());
  EXPECT_EQ(Call(*first, "Test.Echo").header.error, "");
  EXPECT_EQ(Call(second, "Test.Echo").header.error, "");

  rpc::Client refused(server.path());
  EXPECT_TRUE(refused.ReadsToEnd());
  EXPECT_TRUE(
      log.Has("rpc: cannot serve a new connection: too many connections (2 open); "
              "closing it"));
  EXPECT_EQ(Call(second, "Test.Echo").header.error, "") << "the others are served on";

  first.reset();  // frees a place once the server has seen the end
  bool served = false;
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    rpc::Client next(server.path());
    try {
      served = Call(next, "Test.Echo").header.error.empty();
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(served);
}

// A client that sends calls and never reads the answers: once its unread
// replies pass the bound, its requests wait in the socket; other clients are
// served meanwhile, and every call is answered once it reads.
TEST(RpcServerTest, AClientThatDoesNotReadHoldsUpOnlyItself) {
  rpc::ServerLimits limits;
  limits.max_pending_reply_bytes = 256 << 10;
  TestServer server(limits);
  const int kCalls = 400;
  const std::string kImage(64 << 10, 'i');
  std::string requests;
  {
    rpc::gob::Encoder encoder;
    for (int i = 0; i < kCalls; ++i) {
      encoder.Encode(rpc::RequestHeaderType(),
                     rpc::RequestHeaderToGob(rpc::RequestHeader{"Test.Echo", uint64_t(i)}),
                     requests);
      FetchFaceFeatureRequest request{kImage, {i}, ""};
      encoder.Encode(FetchFaceFeatureRequest::GobType(), request.ToGob(), requests);
    }
  }
  rpc::Client flooder(server.path());
  // About 25 MB of replies: far more than the socket buffers and the bound.
  std::thread sender([&] { flooder.SendRaw(requests); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  rpc::Client other(server.path());
  EXPECT_EQ(Call(other, "Test.Echo").header.error, "");
  std::vector<bool> seen(kCalls, false);
  for (int i = 0; i < kCalls; ++i) {
    rpc::Client::Response response = flooder.Receive();
    ASSERT_LT(response.header.seq, static_cast<uint64_t>(kCalls));
    seen[response.header.seq] = true;
  }
  sender.join();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kCalls);
}

// Waits, with a deadlock guard, until `done` holds.
template <typename Condition>
bool Eventually(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Until a figure of the server stays the same for a while: the server reads
// no more from its silent clients.
template <typename Figure>
size_t Settled(Figure figure) {
  size_t last = figure();
  for (int still = 0; still < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    size_t now = figure();
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

size_t SettledUnsentBytes(const rpc::Server& server) {
  return Settled([&] { return server.unsent_reply_bytes(); });
}

// Answers the server makes itself, to requests it cannot take, wait for the
// client under the same bound as answers to calls.
TEST(RpcServerTest, AnswersToRequestsNotTakenCountAgainstTheReplyBound) {
  // Some 4 MB of answers to unknown procedures, 1 MB to bodies.
  for (const marlo_test::RequestsNotTaken& c :
       marlo_test::RequestsNotTakenOfBothKinds("Test", "Test.Echo", 2000, 20000)) {
    SCOPED_TRACE(c.what);
    rpc::ServerLimits limits;
    limits.max_pending_reply_bytes = 64 << 10;
    TestServer server(limits);
    rpc::Client silent(server.path());
    std::thread sender([&] { silent.SendRaw(c.requests); });
    const size_t held = SettledUnsentBytes(server.server());
    EXPECT_LE(held, (64u << 10) + 4096) << "the bound and the one answer that passed it";
    EXPECT_GT(held, 0u);
    rpc::Client other(server.path());
    EXPECT_EQ(Call(other, "Test.Echo").header.error, "");
    for (int i = 0; i < c.count; ++i) {
      rpc::Client::Response response = silent.Receive();
      ASSERT_EQ(response.header.seq, static_cast<uint64_t>(i)) << "in order, none lost";
      ASSERT_EQ(response.header.error.rfind(c.error_start, 0), 0u) << response.header.error;
    }
    sender.join();
    EXPECT_TRUE(Eventually([&] { return server.server().unsent_reply_bytes() == 0; }));
  }
}

// Beyond their own allowances, connections draw on one pool: a client alone
// on its open half, others on their shares of the rest. A connection beyond
// what it may hold is no longer read; once the pool has room, it is read
// again, even while its own client still reads nothing.
TEST(RpcServerTest, AllConnectionsTogetherAreHeldToOneBound) {
  rpc::ServerLimits limits;
  limits.max_pending_reply_bytes = 1 << 20;
  const size_t pool = 256 << 10;
  limits.shared_bytes = pool;
  // What one read and one step of output may pass it by.
  const size_t slack = 128 << 10;
  TestServer server(limits);
  const int kRequests = 4000;  // some 2 MB of answers each
  const std::string requests = marlo_test::UnknownProcedureRequests("Test", kRequests);
  rpc::Client first(server.path()), second(server.path());
  std::thread first_sender([&] { first.SendRaw(requests); });
  SettledUnsentBytes(server.server());
  const size_t first_part = server.server().shared_bytes_used();
  EXPECT_GT(first_part, 64u << 10) << "it draws on the pool";
  EXPECT_LE(first_part, pool / 2 + slack) << "on its open half only; its own bound is 1 MiB";
  std::thread second_sender([&] { second.SendRaw(requests); });
  SettledUnsentBytes(server.server());
  const size_t both_parts = server.server().shared_bytes_used();
  EXPECT_GT(both_parts, first_part + (16u << 10)) << "the second draws on the reserved half";
  EXPECT_LE(both_parts, pool + slack);
  // The first client reads all its answers; as the pool empties, the second
  // is read again.
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(first.Receive().header.seq, uint64_t(i));
  first_sender.join();
  EXPECT_TRUE(Eventually(
      [&] { return server.server().shared_bytes_used() > both_parts - first_part + (16u << 10); }));
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(second.Receive().header.seq, uint64_t(i));
  second_sender.join();
}

// The arguments of calls that run, or wait, count against the budget: beyond
// it, calls are not started and their requests wait, unread, until the
// calls running end.
TEST(RpcServerTest, ArgumentsOfWaitingCallsCountAgainstTheBudget) {
  rpc::ServerLimits limits;
  limits.shared_bytes = 8 << 20;
  TestServer server(limits);
  constexpr int kClients = 40;
  std::vector<std::unique_ptr<rpc::Client>> clients;
  std::vector<std::thread> senders;
  const FetchFaceFeatureRequest large{std::string(200 << 10, 'p'), {}, ""};
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<rpc::Client>(server.path()));
    senders.emplace_back([&client = *clients.back(), &large] {
      client.Send("Test.Wait", FetchFaceFeatureRequest::GobType(), large.ToGob());
    });
  }
  // Each call takes some 600 kB: its arguments, and room for a reply twice
  // as large. The pool holds a dozen.
  ASSERT_TRUE(Eventually([&] { return server.waits() >= 1; }));
  Settled([&] { return server.server().shared_bytes_used(); });
  EXPECT_LE(server.waits(), 14) << "40 calls would hold 24 MB";
  EXPECT_LE(server.server().shared_bytes_used(), (8u << 20) + (128u << 10));
  rpc::Client other(server.path());
  EXPECT_EQ(Call(other, "Test.Echo").header.error, "") << "small calls fit their own allowance";
  server.Release();
  for (auto& client : clients) {
    rpc::Client::Response response = client->Receive();
    EXPECT_EQ(response.header.error, "");
    EXPECT_EQ(FetchFaceFeatureRequest::FromGob(response.body).ImagePath.size(), 200u << 10);
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(server.waits(), kClients);
  EXPECT_TRUE(Eventually([&] { return server.server().shared_bytes_used() == 0; }));
}

}  // namespace

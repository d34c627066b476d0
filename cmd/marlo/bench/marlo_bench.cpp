// Calls per second and latency percentiles of FetchFaceFeature through the
// real server and socket, with no engine (empty TargetSDK) and with a
// stand-in engine that writes a 2048-byte template, over 1, 16 and 64
// connections, each making one call at a time. Then the same two calls while
// another engine is saturated (hung, with a full queue of calls waiting for
// it), beside the idle figures. Then the empty call against Go's own net/rpc
// server answering the same procedures (built next to this program), the two
// measured in turn several times, with the median ratio.
//
// Usage: marlo_bench [seconds per case, default 2] [rounds against Go, default 5]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/face/face_api.h"
#include "api/face/records.h"
#include "app/rpc_registration.h"
#include "bench/bench_support.h"
#include "face_sdk/sdk/face_sdk_repo.h"
#include "rpc/client.h"
#include "rpc/server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for a real engine: a call costs one small file write and no recognition work, so the
// figures show the service's own overhead. Returning a null error means success.
class TemplateWriter : public marlo::FaceSDK {
 public:
  marlo::Error FetchFaceFeature(const std::string&, const std::string& output_path) override {
    // Built once, on the first call, and shared by later ones, so filling the 2048 bytes is not
    // part of each measured call.
    static const std::string kTemplate(2048, '\x3c');
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the call reports success.
    std::ofstream(output_path, std::ios::binary) << kTemplate;
    return nullptr;
  }
  marlo::Error ImageQualityDetection(const std::string&) override { return nullptr; }
  marlo::Error Initialize(const std::string&) override { return nullptr; }
};

class TemplateWriterFactory : public marlo::FaceSDKFactory {
 public:
  marlo::Error CreateFaceSDK(const std::string&, std::shared_ptr<marlo::FaceSDK>* sdk) override {
    *sdk = std::make_shared<TemplateWriter>();
    return nullptr;
  }
};

// An engine that holds every call until released: a hung engine. Released,
// it writes a template as the other does.
class HeldEngine : public marlo::FaceSDK {
 public:
  // Counts itself in before it blocks, so that WaitUntilHeld can tell that a call has reached the
  // engine. While released_ is true the wait returns at once and the call behaves like
  // TemplateWriter's.
  marlo::Error FetchFaceFeature(const std::string& image, const std::string& output) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++entered_;
      // changed_ serves two conditions, "a call entered" and "released", so all waiters are woken.
      // With notify_one the wakeup could go to another held call and leave WaitUntilHeld asleep.
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    // Runs after the lock is dropped, so released calls don't queue on the mutex for their file
    // writes.
    return template_writer_.FetchFaceFeature(image, output);
  }
  marlo::Error ImageQualityDetection(const std::string&) override { return nullptr; }
  marlo::Error Initialize(const std::string&) override { return nullptr; }
  // Resets entered_ too, because calls that passed through while released were also counted;
  // otherwise WaitUntilHeld could return on one of those.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = false;
    entered_ = 0;
  }
  void WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  // Starts released, so calls pass straight through until the first Hold.
  bool released_ = true;
  TemplateWriter template_writer_;
};

// Hands out the one engine it was given instead of making a new one, so that main can hold and
// release the very object the server calls.
class HeldEngineFactory : public marlo::FaceSDKFactory {
 public:
  explicit HeldEngineFactory(std::shared_ptr<HeldEngine> engine) : engine_(std::move(engine)) {}
  marlo::Error CreateFaceSDK(const std::string&, std::shared_ptr<marlo::FaceSDK>* sdk) override {
    *sdk = engine_;
    return nullptr;
  }

 private:
  std::shared_ptr<HeldEngine> engine_;
};

// The rate is summed over the connections of a run; the percentiles are in microseconds and taken
// over the calls of all connections together.
struct Figures {
  double calls_per_second;
  double p50_us, p90_us, p99_us;
};

// Runs one client thread per connection, each sending its next call only after the reply to the
// last. Threads warm up, spin until `go`, then time calls until `stop`. The request is encoded
// once up front, so building it is not in the timings.
Figures Run(const std::string& socket, int connections, const std::vector<int64_t>& engines,
            double seconds) {
  marlo::FetchFaceFeatureRequest request;
  request.ImagePath = "/photos/person.jpg";
  request.TargetSDK = engines;
  const rpc::gob::Value args = request.ToGob();
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  // One list per connection, sized before the threads start: each thread appends only to its own,
  // so no lock is needed, and the lists are read only after the joins.
  std::vector<std::vector<double>> latencies(connections);
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    // `c` is copied because the loop changes it; the rest is captured by reference, which holds
    // because the threads are joined before Run returns.
    clients.emplace_back([&, c] {
      rpc::Client client(socket);
      // Fifty untimed calls on each connection keep connection set-up and first-call costs out of
      // the latencies.
      for (int i = 0; i < 50; ++i)
        client.Call("FaceAPI.FetchFaceFeature", marlo::FetchFaceFeatureRequest::GobType(), args);
      while (!go.load()) std::this_thread::yield();
      while (!stop.load()) {
        auto start = Clock::now();
        auto response = client.Call("FaceAPI.FetchFaceFeature",
                                    marlo::FetchFaceFeatureRequest::GobType(), args);
        auto end = Clock::now();
        // A refused call would otherwise be counted as a very fast one, so a single error ends the
        // whole benchmark.
        if (!response.header.error.empty()) {
          std::fprintf(stderr, "call failed: %s\n", response.header.error.c_str());
          std::exit(1);
        }
        latencies[c].push_back(std::chrono::duration<double, std::micro>(end - start).count());
      }
    });
  }
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& client : clients) client.join();
  // Taken after the joins, because calls under way when `stop` is set still finish and are
  // counted; dividing by `seconds` alone would overstate the rate.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  // Picks an existing sample, rounding the index down: with 200 calls, p99 is index 0.99 * 199 =
  // 197.01, so 197, and p50 is index 99. A run without calls gives 0.
  auto percentile = [&](double p) {
    return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))];
  };
  return Figures{all.size() / elapsed, percentile(0.50), percentile(0.90), percentile(0.99)};
}

// Calls that wait for the held engine, `per_connection` on each connection,
// sent and left unanswered until the engine is released.
class Saturation {
 public:
  Saturation(const std::string& socket, HeldEngine& engine, int connections, int per_connection)
      : engine_(engine), per_connection_(per_connection) {
    // Must come before the first Send, or the early calls would run through the engine instead of
    // blocking in it.
    engine_.Hold();
    marlo::FetchFaceFeatureRequest request;
    request.ImagePath = "/photos/person.jpg";
    request.TargetSDK = {marlo::FaceSDKOrvi};
    for (int c = 0; c < connections; ++c) {
      clients_.push_back(std::make_unique<rpc::Client>(socket));
      for (int i = 0; i < per_connection; ++i) {
        clients_.back()->Send("FaceAPI.FetchFaceFeature",
                              marlo::FetchFaceFeatureRequest::GobType(), request.ToGob());
      }
    }
    // Returns once at least one of the calls is inside the engine, so measuring does not begin
    // while it is still free.
    engine_.WaitUntilHeld();
  }
  ~Saturation() {
    // Release comes first: the replies awaited below cannot arrive while the engine holds their
    // calls. Draining one reply per request keeps leftover work out of the next idle run.
    engine_.Release();
    for (auto& client : clients_) {
      for (int i = 0; i < per_connection_; ++i) client->Receive();
    }
  }

 private:
  HeldEngine& engine_;
  int per_connection_;
  std::vector<std::unique_ptr<rpc::Client>> clients_;
};

// Takes a copy, so the caller's order is kept. Five values give the one at index 2; four give the
// mean of those at 1 and 2.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Go's reference server on its own socket, for the life of the object.
class GoReferenceServer {
 public:
  GoReferenceServer(const std::string& program, const std::string& socket) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(socket.c_str()), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    // The new process needs time to open its socket, so a connection is tried up to 500 times with
    // 10 ms pauses, about five seconds in all. The probe client is dropped as soon as it connects.
    for (int attempt = 0; attempt < 500; ++attempt) {
      try {
        rpc::Client probe(socket);
        return;
      } catch (const std::runtime_error&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    throw std::runtime_error("Go reference server did not start");
  }
  ~GoReferenceServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Empty calls, ours and Go's in turn (which goes first alternates), so that
// the load of a shared machine falls on both alike.
void CompareWithGo(const std::string& ours, const std::string& go_program, const std::string& dir,
                   double seconds, int rounds) {
  std::string go_socket = dir + "/go_reference.sock";
  GoReferenceServer go(go_program, go_socket);
  std::printf("\nempty FetchFaceFeature against Go's net/rpc server, %d rounds, medians\n", rounds);
  std::printf("%6s %14s %14s %8s\n", "conns", "ours calls/s", "Go calls/s", "ratio");
  for (int connections : {1, 16, 64}) {
    std::vector<double> our_rates, go_rates, ratios;
    for (int round = 0; round < rounds; ++round) {
      double our_rate, go_rate;
      if (round % 2 == 0) {
        our_rate = Run(ours, connections, {}, seconds).calls_per_second;
        go_rate = Run(go_socket, connections, {}, seconds).calls_per_second;
      } else {
        go_rate = Run(go_socket, connections, {}, seconds).calls_per_second;
        our_rate = Run(ours, connections, {}, seconds).calls_per_second;
      }
      our_rates.push_back(our_rate);
      go_rates.push_back(go_rate);
      // Divided within the round, where both rates met similar load; the printed ratio is the
      // median of these, which can differ from the ratio of the two medians. Above 1 means our
      // server was faster.
      ratios.push_back(our_rate / go_rate);
    }
    std::printf("%6d %14.0f %14.0f %8.2f\n", connections, Median(our_rates), Median(go_rates),
                Median(ratios));
    std::fflush(stdout);
  }
  ::unlink(go_socket.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  // With the defaults each row of the idle-against-busy table takes 5 rounds * 2 runs * 2 s = 20
  // s, before warm-up.
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // Resolved from the running executable, so the reference server is found whatever the working
  // directory is.
  std::string go_program =
      (std::filesystem::canonical("/proc/self/exe").parent_path() / "marlo_go_reference_server")
          .string();
  // A writable array, because mkdtemp replaces the X's in place.
  char dir_template[] = "/tmp/marlo_bench_XXXXXX";
  std::string dir = ::mkdtemp(dir_template);
  std::string socket = dir + "/face_sdk.sock";

  marlo::FaceSDKRepo repo;
  repo.RegisterFaceSDKFactory(marlo::FaceSDKInhouse, std::make_shared<TemplateWriterFactory>());
  auto held = std::make_shared<HeldEngine>();
  repo.RegisterFaceSDKFactory(marlo::FaceSDKOrvi, std::make_shared<HeldEngineFactory>(held));
  marlo::FaceAPI api(dir, repo);
  int listener = bench::ListenOn(socket);
  // Declared outside the block because the acceptor thread writes it.
  std::string accept_result;
  {
    rpc::Server server;
    marlo::RegisterFaceAPI(api, server);
    std::thread acceptor([&] { accept_result = server.Accept(listener); });

    std::printf("%-28s %6s %12s %10s %10s %10s\n", "case", "conns", "calls/s", "p50 us", "p90 us",
                "p99 us");
    struct Case {
      const char* name;
      std::vector<int64_t> engines;
    };
    for (const Case& c : {Case{"empty TargetSDK", {}}, Case{"engine, 2048-byte template", {1}}}) {
      for (int connections : {1, 16, 64}) {
        Figures f = Run(socket, connections, c.engines, seconds);
        std::printf("%-28s %6d %12.0f %10.1f %10.1f %10.1f\n", c.name, connections,
                    f.calls_per_second, f.p50_us, f.p90_us, f.p99_us);
      }
    }
    // Four connections' worth of calls fill the held engine's queue: with
    // the size of its templates known, each call takes little of the
    // service's budget. Idle and busy are measured in turn, `rounds` times,
    // and the medians given.
    Run(socket, 1, {marlo::FaceSDKOrvi}, 0.1);
    std::printf("\nwhile another engine is hung with %zu calls waiting for it, beside idle; "
                "medians of %d rounds\n",
                marlo::FaceSDKRepo::kMaxWaitingCalls, rounds);
    std::printf("%-28s %6s %10s %10s %10s %10s %8s\n", "case", "conns", "idle p50", "busy p50",
                "idle p99", "busy p99", "p50 x");
    for (const Case& c : {Case{"empty TargetSDK", {}}, Case{"engine, 2048-byte template", {1}}}) {
      for (int connections : {1, 16}) {
        std::vector<double> idle_p50, busy_p50, idle_p99, busy_p99, ratios;
        for (int round = 0; round < rounds; ++round) {
          Figures idle = Run(socket, connections, c.engines, seconds);
          Figures busy;
          {
            // Sends 4 * 64 = 256 requests on connections of its own. The inner block ends its life
            // right after the busy run, so the engine is free again before the next round's idle
            // run.
            Saturation saturation(socket, *held, 4, 64);
            busy = Run(socket, connections, c.engines, seconds);
          }
          idle_p50.push_back(idle.p50_us);
          busy_p50.push_back(busy.p50_us);
          idle_p99.push_back(idle.p99_us);
          busy_p99.push_back(busy.p99_us);
          // Busy over idle for the same round: 100 us against 80 us gives 1.25, and 1.00 means the
          // hung engine costs other calls nothing.
          ratios.push_back(busy.p50_us / idle.p50_us);
        }
        std::printf("%-28s %6d %10.1f %10.1f %10.1f %10.1f %8.2f\n", c.name, connections,
                    Median(idle_p50), Median(busy_p50), Median(idle_p99), Median(busy_p99),
                    Median(ratios));
        std::fflush(stdout);
      }
    }
    if (std::filesystem::exists(go_program)) {
      CompareWithGo(socket, go_program, dir, seconds, rounds);
    } else {
      std::printf("\n%s not built (no Go toolchain): no comparison\n", go_program.c_str());
    }
    ::shutdown(listener, SHUT_RDWR);
    // The thread uses `server` by reference, so it has to finish before the block ends and
    // destroys the server.
    acceptor.join();
  }
  ::close(listener);
  ::unlink(socket.c_str());
  ::rmdir(dir.c_str());
  return 0;
}

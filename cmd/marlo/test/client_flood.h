// A flood of local clients as a hostile program makes one: many connections
// that each send a stream of requests and read nothing, all driven from one
// thread; and a well-behaved client that keeps calling meanwhile and notes
// how long its answers take.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/face/records.h"
#include "process_status.h"
#include "rpc/client.h"
#include "rpc/server.h"

namespace marlo_test {

// Raises this process's limit of open descriptors (which programs it starts
// inherit) to at least `needed`; false when the hard limit is lower.
inline bool RaiseDescriptorLimit(rlim_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= needed) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
  limit.rlim_cur = needed;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Sanitizer options for a service whose memory is measured: without them a
// sanitizer build keeps freed memory out of use for a while, gives each
// thread a second stack on the heap, and hands freed pages back to the
// system only now and then, all of it resident.
constexpr char kMeasuredServiceSanitizerOptions[] =
    "quarantine_size_mb=0:detect_stack_use_after_return=0:allocator_release_to_os_interval_ms=0";

class ClientFlood {
 public:
  ClientFlood(const std::string& socket, size_t connections,
              std::shared_ptr<const std::string> stream)
      : stream_(std::move(stream)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    for (size_t i = 0; i < connections; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        Close();
        throw std::runtime_error(std::string("flood connect: ") + std::strerror(errno));
      }
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      fds_.push_back(fd);
      sent_.push_back(0);
    }
  }
  ~ClientFlood() { Close(); }
  ClientFlood(const ClientFlood&) = delete;
  ClientFlood& operator=(const ClientFlood&) = delete;

  // Sends until every connection has sent its stream, or the service has
  // taken nothing for `still`. False when `limit` passed first.
  bool SendUntilSettled(std::chrono::milliseconds still, std::chrono::seconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    auto last_progress = Clock::now();
    while (Clock::now() < deadline) {
      std::vector<pollfd> waiting;
      std::vector<size_t> which;
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (sent_[i] < stream_->size()) {
          waiting.push_back(pollfd{fds_[i], POLLOUT, 0});
          which.push_back(i);
        }
      }
      if (waiting.empty()) return true;
      if (Clock::now() - last_progress > still) return true;
      if (::poll(waiting.data(), waiting.size(), 50) <= 0) continue;
      for (size_t k = 0; k < waiting.size(); ++k) {
        if ((waiting[k].revents & POLLOUT) == 0) continue;
        size_t i = which[k];
        size_t chunk = std::min<size_t>(64 << 10, stream_->size() - sent_[i]);
        ssize_t count = ::send(fds_[i], stream_->data() + sent_[i], chunk, MSG_NOSIGNAL);
        if (count > 0) {
          sent_[i] += static_cast<size_t>(count);
          last_progress = Clock::now();
        } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
          throw std::runtime_error(std::string("flood send: ") + std::strerror(errno));
        }
      }
    }
    return false;
  }

  // Connections that sent all of their stream.
  size_t finished() const {
    return static_cast<size_t>(std::count(sent_.begin(), sent_.end(), stream_->size()));
  }

  void Close() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::shared_ptr<const std::string> stream_;
  std::vector<int> fds_;
  std::vector<size_t> sent_;
};

// Calls the service with an empty FetchFaceFeature every 100 ms, on a
// connection of its own, for as long as it lives.
class Prober {
 public:
  explicit Prober(const std::string& socket) : client_(socket) {
    client_.SetTimeout(std::chrono::seconds(20));
    thread_ = std::thread([this] { Run(); });
  }
  ~Prober() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::chrono::milliseconds longest() const {
    return std::chrono::milliseconds(longest_ms_.load());
  }
  int calls() const { return calls_.load(); }
  std::string failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    while (!stop_) {
      const auto start = Clock::now();
      std::string error;
      try {
        error = client_
                    .Call("FaceAPI.FetchFaceFeature", marlo::FetchFaceFeatureRequest::GobType(),
                          marlo::FetchFaceFeatureRequest{}.ToGob())
                    .header.error;
      } catch (const std::exception& failure) {
        error = failure.what();
      }
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      longest_ms_ = std::max<long>(longest_ms_.load(), took);
      ++calls_;
      if (!error.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = error;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  rpc::Client client_;
  std::atomic<bool> stop_{false};
  std::atomic<long> longest_ms_{0};
  std::atomic<int> calls_{0};
  std::mutex mutex_;
  std::string failure_;
  std::thread thread_;
};

// What the service may hold for its clients by its budget: the pool shared by
// all connections, and each connection's own allowance.
inline uint64_t StatedBudget(size_t connections) {
  rpc::ServerLimits limits;
  return limits.shared_bytes + connections * limits.connection_bytes;
}

// What a flood may add to what the service holds at most: the budget, a
// sanitizer's shadow of it (an eighth) and a reply being made.
inline uint64_t FloodPeakBound(size_t connections) {
  const uint64_t budget = StatedBudget(connections);
  return budget + budget / 8 + (16u << 20);
}

// What may stay once a flood's clients have gone: a few MiB the allocator
// keeps, and at most half of what the flood added (pages that still hold
// something in use, and a sanitizer's shadow of the memory the flood used).
inline uint64_t FloodLeftOverBound(uint64_t before, uint64_t peak) {
  return (16u << 20) + (peak > before ? (peak - before) / 2 : 0);
}

// How long the prober may wait for one answer during a flood. Not a speed
// figure: a service the flood holds up keeps other clients waiting for tens of
// seconds, while a loaded machine running sanitizer builds may itself take a
// second or two for an empty call.
inline constexpr std::chrono::seconds kProberWaitBound{5};

// What a flood did to the service: what it held before, at most and once the
// clients had gone; and how the prober fared meanwhile.
struct FloodOutcome {
  uint64_t before = 0, peak = 0, after = 0;
  std::chrono::milliseconds longest{0};
  int calls = 0;
  std::string failure;
};

// Floods the service `pid` listening on `socket` with `connections` clients
// sending `stream`, until it takes no more and what it holds is steady; then
// closes them, calls `gone`, and waits until what the service holds falls
// within FloodLeftOverBound of where it started (at most 30 s). A prober calls
// throughout.
inline FloodOutcome FloodAndMeasure(const std::string& socket, pid_t pid, size_t connections,
                                    const std::string& stream,
                                    const std::function<void()>& gone = nullptr) {
  FloodOutcome outcome;
  outcome.before = ResidentBytes(pid);
  ResetPeak(pid);
  Prober prober(socket);
  {
    ClientFlood flood(socket, connections, std::make_shared<const std::string>(stream));
    if (!flood.SendUntilSettled(std::chrono::seconds(2), std::chrono::minutes(5)) ||
        !WaitUntilSteady(pid, std::chrono::seconds(3), std::chrono::minutes(3))) {
      outcome.failure = "the flood never settled";
    }
    outcome.peak = PeakBytes(pid);
  }
  if (gone) gone();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    outcome.after = ResidentBytes(pid);
  } while (outcome.after > outcome.before + FloodLeftOverBound(outcome.before, outcome.peak) &&
           std::chrono::steady_clock::now() < deadline);
  prober.Stop();
  outcome.longest = prober.longest();
  outcome.calls = prober.calls();
  if (outcome.failure.empty()) outcome.failure = prober.failure();
  return outcome;
}

// A flood of `connections` clients that the service withstood: the prober's
// calls were answered, none waited long, what the service held stayed within
// FloodPeakBound and went back once the clients had gone.
inline void ExpectFloodWithstood(const FloodOutcome& flood, size_t connections) {
  EXPECT_EQ(flood.failure, "");
  EXPECT_GT(flood.calls, 0);
  EXPECT_LT(flood.longest, kProberWaitBound) << "another client waited";
  EXPECT_LT(flood.peak, flood.before + FloodPeakBound(connections));
  EXPECT_LT(flood.after, flood.before + FloodLeftOverBound(flood.before, flood.peak))
      << "the memory went back";
}

}  // namespace marlo_test

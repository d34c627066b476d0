#include "rpc/event_workers.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace rpc {
namespace {

constexpr uint64_t kWakeId = ~uint64_t{0};
// How long a worker may stay on one task before its sockets go to the others.
constexpr std::chrono::milliseconds kStallTick{1};
// Ticks with nothing running before the watchdog sleeps until work comes.
constexpr int kIdleTicksBeforeSleep = 100;

// An event set holding the shared wake-up. Exclusive: one write wakes one
// waiting worker, not all of them. Returns -1 when none can be made.
int NewWorkerEventSet(int wake_fd) {
  int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return -1;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLEXCLUSIVE;  // level-triggered: stays ready until a worker takes it
  event.data.u64 = kWakeId;
  if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &event) == 0) return epoll_fd;
  ::close(epoll_fd);
  return -1;
}

}  // namespace

// One worker's event set and its count of started and finished jobs, odd
// while it runs one. Aligned so that workers never share a cache line.
struct alignas(64) EventWorkers::Worker {
  explicit Worker(int epoll_fd) : epoll_fd(epoll_fd) {}
  ~Worker() { ::close(epoll_fd); }
  const int epoll_fd;
  std::atomic<uint64_t> turns{0};
};

size_t EventWorkers::DefaultCount() {
  size_t cores = std::thread::hardware_concurrency();
  return std::max<size_t>(4, 2 * cores);
}

EventWorkers::EventWorkers(size_t count, EventHandler on_event) : on_event_(std::move(on_event)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  for (size_t i = 0; i < count; ++i) {
    int epoll_fd = NewWorkerEventSet(wake_fd_);
    if (epoll_fd < 0) break;  // serve with the sets there are
    workers_.push_back(std::make_unique<Worker>(epoll_fd));
  }
  if (workers_.empty() && count > 0) {
    int error_number = errno;
    ::close(wake_fd_);
    throw std::system_error(error_number, std::generic_category(), "epoll_create1");
  }
  for (const std::unique_ptr<Worker>& worker : workers_) {
    try {
      threads_.emplace_back([this, worker = worker.get()] { Work(*worker); });
    } catch (const std::system_error&) {
      break;  // serve with the threads there are
    }
  }
  // A set no thread waits on would never be served.
  workers_.resize(threads_.size());
  if (!threads_.empty()) StartWatchdog();
}

EventWorkers::~EventWorkers() {
  Stop();
  workers_.clear();
  ::close(wake_fd_);
}

int EventWorkers::EventSetOf(uint64_t id) const {
  return workers_.empty() ? -1 : workers_[id % workers_.size()]->epoll_fd;
}

bool EventWorkers::Watch(int fd, uint64_t id, std::string& error) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.u64 = id;
  if (::epoll_ctl(EventSetOf(id), EPOLL_CTL_ADD, fd, &event) == 0) return true;
  error = std::string("epoll_ctl: ") + std::strerror(errno);
  return false;
}

bool EventWorkers::WatchOutput(int fd, uint64_t id, bool output) {
  // Room to write is watched only while something waits for it: a socket is
  // writable nearly always, and each report would wake a worker for nothing.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  if (output) event.events |= EPOLLOUT;
  event.data.u64 = id;
  return ::epoll_ctl(EventSetOf(id), EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventWorkers::Wake() {
  uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void EventWorkers::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    queued_.store(tasks_.size());
  }
  Wake();
}

bool EventWorkers::TakeTask(std::function<void()>& task) {
  if (queued_.load() == 0) return false;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
    queued_.store(tasks_.size());
    more = !tasks_.empty();
  }
  // One wake-up may stand for several tasks: pass it on to the next worker.
  if (more) Wake();
  return true;
}

template <typename Job>
void EventWorkers::RunBusy(Worker& worker, Job&& job) {
  worker.turns.fetch_add(1);
  if (watchdog_asleep_.load()) WakeWatchdog();
  job();
  worker.turns.fetch_add(1);
}

void EventWorkers::Work(Worker& worker) {
  for (;;) {
    std::function<void()> task;
    if (TakeTask(task)) {
      RunBusy(worker, task);
      continue;
    }
    if (stopping_.load()) {
      Wake();  // the wake-up reaches one waiting worker: pass the stop on
      return;
    }
    // One event at a time, so that a worker never holds back events that an
    // idle worker could serve.
    epoll_event event{};
    if (::epoll_wait(worker.epoll_fd, &event, 1, -1) != 1) continue;
    if (event.data.u64 == kWakeId) {
      // Once stopping, the wake-up stays ready so that every worker sees it.
      uint64_t count = 0;
      if (!stopping_.load()) (void)::read(wake_fd_, &count, sizeof count);
      continue;
    }
    // A wake-up for a queued task may have come to this set behind the
    // event: pass it on rather than keep the task waiting for this job.
    if (queued_.load() != 0) Wake();
    RunBusy(worker, [&] { on_event_(event.data.u64, event.events); });
  }
}

void EventWorkers::StartWatchdog() {
  try {
    watchdog_ = std::thread([this] { WatchForStalls(); });
  } catch (const std::system_error&) {
    // Without it a long call holds back only the sockets of its own worker.
  }
}

void EventWorkers::WatchForStalls() {
  std::vector<uint64_t> last_turns(workers_.size(), 0);
  int idle_ticks = 0;
  std::unique_lock<std::mutex> lock(watchdog_mutex_);
  while (!watchdog_stopping_) {
    idle_ticks = AnyBusy(last_turns, true) ? 0 : idle_ticks + 1;
    // A task still queued at a tick may have lost its wake-up to a set whose
    // worker is busy.
    if (queued_.load() != 0) Wake();
    if (idle_ticks < kIdleTicksBeforeSleep) {
      watchdog_changed_.wait_for(lock, kStallTick, [this] { return watchdog_stopping_; });
      continue;
    }
    // An idle service wakes nobody: the next worker to start a job wakes the
    // watchdog. Marked asleep before the last look, so that a job started in
    // between is seen here or wakes it.
    watchdog_asleep_.store(true);
    if (!AnyBusy(last_turns, false)) {
      watchdog_changed_.wait(lock,
                             [this] { return watchdog_stopping_ || !watchdog_asleep_.load(); });
    }
    watchdog_asleep_.store(false);
    idle_ticks = 0;
  }
}

// Whether any worker runs a job; with `rescue`, the sockets of a worker on
// the same job since the last look are handed to the others.
bool EventWorkers::AnyBusy(std::vector<uint64_t>& last_turns, bool rescue) {
  bool busy = false;
  for (size_t i = 0; i < workers_.size(); ++i) {
    uint64_t turns = workers_[i]->turns.load();
    if (turns % 2 == 1) {
      busy = true;
      if (rescue && turns == last_turns[i]) Rescue(*workers_[i]);
    }
    last_turns[i] = turns;
  }
  return busy;
}

void EventWorkers::Rescue(Worker& worker) {
  epoll_event events[64];
  int count = ::epoll_wait(worker.epoll_fd, events, 64, 0);
  for (int i = 0; i < count; ++i) {
    uint64_t id = events[i].data.u64;
    uint32_t bits = events[i].events;
    if (id == kWakeId) continue;  // level-triggered: it stays for its worker
    try {
      Submit([this, id, bits] { on_event_(id, bits); });
    } catch (const std::bad_alloc&) {
      // Out of memory: the connection is served when its worker is free.
    }
  }
}

void EventWorkers::WakeWatchdog() {
  {
    std::lock_guard<std::mutex> lock(watchdog_mutex_);
    watchdog_asleep_.store(false);
  }
  watchdog_changed_.notify_one();
}

void EventWorkers::StopWatchdog() {
  if (!watchdog_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(watchdog_mutex_);
    watchdog_stopping_ = true;
  }
  watchdog_changed_.notify_one();
  watchdog_.join();
}

void EventWorkers::Stop() {
  StopWatchdog();
  if (threads_.empty()) return;
  stopping_ = true;
  Wake();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace rpc

#include "rpc/event_workers.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace rpc {
namespace {
constexpr uint64_t kWakeId = ~uint64_t{0};
}

size_t EventWorkers::DefaultCount() {
  size_t cores = std::thread::hardware_concurrency();
  return std::max<size_t>(4, 2 * cores);
}

EventWorkers::EventWorkers(size_t count, EventHandler on_event) : on_event_(std::move(on_event)) {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;  // level-triggered: stays ready until a worker takes it
  event.data.u64 = kWakeId;
  if (wake_fd_ < 0 || ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event) != 0) {
    int error_number = errno;
    if (wake_fd_ >= 0) ::close(wake_fd_);
    ::close(epoll_fd_);
    throw std::system_error(error_number, std::generic_category(), "eventfd");
  }
  for (size_t i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // serve with the threads there are
    }
  }
}

EventWorkers::~EventWorkers() {
  Stop();
  ::close(wake_fd_);
  ::close(epoll_fd_);
}

bool EventWorkers::Watch(int fd, uint64_t id, std::string& error) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.u64 = id;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0) return true;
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
  return ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event) == 0;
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
  }
  Wake();
}

bool EventWorkers::TakeTask(std::function<void()>& task) {
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
    more = !tasks_.empty();
  }
  // One wake-up may stand for several tasks: pass it on to the next worker.
  if (more) Wake();
  return true;
}

void EventWorkers::Work() {
  for (;;) {
    std::function<void()> task;
    if (TakeTask(task)) {
      task();
      continue;
    }
    if (stopping_.load()) return;
    // One event at a time, so that the events of a burst spread over the
    // workers instead of queueing behind one.
    epoll_event event{};
    if (::epoll_wait(epoll_fd_, &event, 1, -1) != 1) continue;
    if (event.data.u64 == kWakeId) {
      // Once stopping, the wake-up stays ready so that every worker sees it.
      uint64_t count = 0;
      if (!stopping_.load()) (void)::read(wake_fd_, &count, sizeof count);
      continue;
    }
    on_event_(event.data.u64, event.events);
  }
}

void EventWorkers::Stop() {
  if (threads_.empty()) return;
  stopping_ = true;
  Wake();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace rpc

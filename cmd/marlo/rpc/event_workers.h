// A fixed set of threads that serve both the readiness events of the sockets
// they watch and the tasks handed to them. No thread is made after start-up,
// so a flood of connections or calls costs queue entries, never threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rpc {

class EventWorkers {
 public:
  // Called on a worker with the id a socket was watched under and its epoll
  // event bits.
  using EventHandler = std::function<void(uint64_t id, uint32_t events)>;

  // Twice the cores, at least four: calls that wait (for an engine, for the
  // disk) leave room for the rest.
  static size_t DefaultCount();

  // Starts up to `count` threads; size() tells how many could be made.
  // Throws std::system_error when the event set itself cannot be made.
  EventWorkers(size_t count, EventHandler on_event);
  ~EventWorkers();  // Stop()
  EventWorkers(const EventWorkers&) = delete;
  EventWorkers& operator=(const EventWorkers&) = delete;

  size_t size() const { return threads_.size(); }

  // Watches the socket, edge-triggered, for input and hang-up, and for room
  // to write while `output` is set. Closing the socket ends the watch.
  bool Watch(int fd, uint64_t id, std::string& error);
  bool WatchOutput(int fd, uint64_t id, bool output);

  // Runs the task on a worker as soon as one is free.
  void Submit(std::function<void()> task);

  // Runs the tasks still queued, then ends and joins every worker.
  void Stop();

 private:
  void Work();
  bool TakeTask(std::function<void()>& task);
  void Wake();

  EventHandler on_event_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace rpc

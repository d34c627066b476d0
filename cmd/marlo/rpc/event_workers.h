// A fixed set of threads that serve both the readiness events of the sockets
// they watch and the tasks handed to them. No thread is made after start-up,
// so a flood of connections or calls costs queue entries, never threads.
//
// Each worker waits on an event set of its own, and every socket belongs to
// one worker's set: the worker that served a connection's last request is the
// one woken for the next, so its data stays in that core's caches, and no
// worker queues on a lock of the kernel shared by all. A worker caught in a
// long task would leave its sockets unserved; a watchdog thread hands their
// events to the other workers once a worker has been busy for a tick.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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

  // Twice the cores, at least four: calls that wait on the disk leave room
  // for the rest. Calls waiting for an engine wait on its own thread.
  static size_t DefaultCount();

  // Starts up to `count` threads; size() tells how many could be made.
  // Throws std::system_error when the event sets themselves cannot be made.
  EventWorkers(size_t count, EventHandler on_event);
  ~EventWorkers();  // Stop()
  EventWorkers(const EventWorkers&) = delete;
  EventWorkers& operator=(const EventWorkers&) = delete;

  size_t size() const { return threads_.size(); }

  // Watches the socket, edge-triggered, for input and hang-up, and for room
  // to write while `output` is set, in the set of the worker the id falls to.
  // Closing the socket ends the watch.
  bool Watch(int fd, uint64_t id, std::string& error);
  bool WatchOutput(int fd, uint64_t id, bool output);

  // Runs the task on a worker as soon as one is free.
  void Submit(std::function<void()> task);

  // Runs the tasks still queued, then ends and joins every worker.
  void Stop();

 private:
  struct Worker;
  void Work(Worker& worker);
  template <typename Job>
  void RunBusy(Worker& worker, Job&& job);
  bool TakeTask(std::function<void()>& task);
  void Wake();
  int EventSetOf(uint64_t id) const;
  void StartWatchdog();
  void WatchForStalls();
  bool AnyBusy(std::vector<uint64_t>& last_turns, bool rescue);
  void Rescue(Worker& worker);
  void WakeWatchdog();
  void StopWatchdog();

  EventHandler on_event_;
  int wake_fd_ = -1;
  std::vector<std::unique_ptr<Worker>> workers_;  // event sets of the started threads
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  // The queue's length, read without the lock: a worker looks for tasks on
  // every turn, and nearly always finds none.
  std::atomic<size_t> queued_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;

  std::thread watchdog_;
  std::mutex watchdog_mutex_;
  std::condition_variable watchdog_changed_;
  std::atomic<bool> watchdog_asleep_{false};
  bool watchdog_stopping_ = false;
};

}  // namespace rpc

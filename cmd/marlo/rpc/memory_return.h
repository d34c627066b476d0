// Gives the memory that the server's clients held back to the system. After a
// flood of clients has gone, what they held is free but would stay resident:
// once much has been freed and nothing more for a moment, a thread of its own
// hands the free part of the heap back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace rpc {

class MemoryReturn {
 public:
  MemoryReturn();
  ~MemoryReturn();
  MemoryReturn(const MemoryReturn&) = delete;
  MemoryReturn& operator=(const MemoryReturn&) = delete;

  // Memory of this size was freed.
  void Freed(size_t bytes);

 private:
  void Run();

  std::atomic<size_t> freed_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool due_ = false;
  bool stopping_ = false;
  uint64_t news_ = 0;  // frees told while due
  std::thread thread_;
};

}  // namespace rpc

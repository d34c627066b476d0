// Runs item(i) for i in [start, end) on a number of threads that take indices in turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace halvex {
namespace tovra {

// 0 threads: one per hardware thread (one when that is unknown). The last exception an item
// threw stops every thread after its current item and is rethrown once all have joined.
template <class Item>
void ParallelFor(uint64_t start, uint64_t end, uint64_t threads, Item item) {
  if (threads == 0) threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  if (threads == 1) {
    for (uint64_t i = start; i < end; ++i) item(i);
    return;
  }
  std::atomic<uint64_t> next(start);
  std::exception_ptr failure;
  std::mutex failure_mutex;
  std::vector<std::thread> workers;
  workers.reserve(threads);
  auto work = [&] {
    for (;;) {
      const uint64_t i = next.fetch_add(1);
      if (i >= end) break;
      try {
        item(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        failure = std::current_exception();
        next = end;
      }
    }
  };
  try {
    for (uint64_t t = 0; t < threads; ++t) workers.emplace_back(work);
  } catch (...) {
    // No more threads: the ones started finish the range, or stop when none started.
    if (workers.empty()) next = end;
    std::lock_guard<std::mutex> lock(failure_mutex);
    if (workers.empty()) failure = std::current_exception();
  }
  for (auto& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tovra
}  // namespace halvex

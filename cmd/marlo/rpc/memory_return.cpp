#include "rpc/memory_return.h"

#include <malloc.h>

#include <chrono>
#include <system_error>

// The sanitizers' allocators keep a heap of their own, which the C library's
// trim does not reach; there when a sanitizer is linked in.
extern "C" __attribute__((weak)) void __sanitizer_purge_allocator();

namespace rpc {
namespace {

// Freed memory worth handing back, and how long the frees must have stopped
// first, so that a flood going away is handed back once, not per client.
constexpr size_t kWorthReturningBytes = 1 << 20;
constexpr std::chrono::milliseconds kQuiet{200};

void ReturnFreeHeap() {
  if (__sanitizer_purge_allocator != nullptr) {
    __sanitizer_purge_allocator();
    return;
  }
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace

MemoryReturn::MemoryReturn() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Without it the memory stays with the process, as it would anyway.
  }
}

MemoryReturn::~MemoryReturn() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void MemoryReturn::Freed(size_t bytes) {
  size_t freed = freed_.fetch_add(bytes) + bytes;
  if (freed < kWorthReturningBytes) return;
  std::lock_guard<std::mutex> lock(mutex_);
  due_ = true;
  ++news_;
  changed_.notify_one();
}

void MemoryReturn::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return due_ || stopping_; });
    if (stopping_) return;
    // Until the frees have stopped for a moment.
    for (uint64_t seen = news_ - 1; seen != news_ && !stopping_;) {
      seen = news_;
      changed_.wait_for(lock, kQuiet, [this] { return stopping_; });
    }
    if (stopping_) return;
    due_ = false;
    freed_ = 0;
    lock.unlock();
    ReturnFreeHeap();
    lock.lock();
  }
}

}  // namespace rpc

// The bytes of replies written but not yet taken by their clients, summed over
// all connections, and the connections held back from reading while the sum
// is above its bound, to be woken once it falls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace rpc {

class ReplyBacklog {
 public:
  explicit ReplyBacklog(size_t bound) : bound_(bound) {}

  // One connection's unsent bytes went from `before` to `after`. True when
  // this brought the sum down to the bound while connections are held back:
  // the caller wakes them.
  bool Change(size_t before, size_t after);

  bool Over() const { return total_.load() > bound_; }

  // Holds the connection back, to be woken when the sum falls. False when it
  // has fallen meanwhile: the connection may read on.
  bool HoldBack(uint64_t id);

  // The connections held back, who are no longer.
  std::vector<uint64_t> Release();

  size_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  const size_t bound_;
  // Sequentially consistent, with `holding_`: a connection held back after
  // the sum fell sees it has fallen, or the one that made it fall sees the
  // connection held back.
  std::atomic<size_t> total_{0};
  std::atomic<bool> holding_{false};
  std::mutex mutex_;
  std::set<uint64_t> held_;
};

}  // namespace rpc

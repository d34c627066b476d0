// What the server holds for its clients, against one figure: each connection
// may hold an allowance of its own, and what connections hold beyond their
// allowances comes out of one pool shared by all. The first half of the pool
// goes to whichever connection asks; the second half only to connections
// holding no more than their share of it (that half divided among the
// connections drawing on the pool), so that clients which never read cannot
// take it all from the others. A connection that would take more than this
// allows waits, reading nothing, and is woken once the pool has room for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace rpc {

class MemoryBudget {
 public:
  MemoryBudget(size_t allowance, size_t pool) : allowance_(allowance), pool_(pool) {}

  // A connection holding `held` would take `more`: true, and counted, when
  // the budget allows it.
  bool Take(size_t held, size_t more);

  // Whether the budget would allow it now; counts nothing.
  bool Fits(size_t held, size_t more) const;

  // Whether a connection holding `held` holds more than the budget allows
  // now: what connections are given unasked (answers to their requests) is
  // counted whatever it takes, and they read nothing more while this holds.
  bool Over(size_t held) const;

  // A connection's holding went from `before` to `after`, asked or not. True
  // when this gave the pool room for a connection held back: the caller
  // wakes them.
  bool Change(size_t before, size_t after);

  // Holds the connection back until the budget allows it `more` beyond
  // `held`. False when it does meanwhile: the connection may go on.
  bool HoldBack(uint64_t id, size_t held, size_t more);

  // The connections held back, who are no longer.
  std::vector<uint64_t> Release();

  // What the connections hold beyond their allowances.
  size_t pool_used() const { return used_.load(std::memory_order_relaxed); }
  size_t allowance() const { return allowance_; }
  size_t pool() const { return pool_; }

 private:
  size_t Beyond(size_t held) const { return held > allowance_ ? held - allowance_ : 0; }
  // The highest use of the pool at which a connection holding `held` may
  // take `more`.
  size_t Level(size_t held, size_t more) const;
  // Counts the connections drawing on the pool as one starts or stops.
  void Draw(size_t before, size_t after);
  // With `mutex_` held: sets `level_` from the connections held back.
  void MarkLevel();

  const size_t allowance_;
  const size_t pool_;
  // Sequentially consistent, with `level_`: a connection held back after the
  // pool's use fell sees it has fallen, or the one that made it fall sees
  // the connection held back.
  std::atomic<size_t> used_{0};
  std::atomic<size_t> drawing_{0};
  // One above the highest use at or below which a connection held back
  // fits; 0 while none is. Any fall that ends at or below it wakes them all.
  std::atomic<size_t> level_{0};
  std::mutex mutex_;
  std::map<uint64_t, size_t> held_;  // by id, the use at which each fits
};

}  // namespace rpc

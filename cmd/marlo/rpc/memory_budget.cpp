/*
 * Decides how much of a shared pool each connection may use and remembers which ones wait for it.
 * Level works out a limit that the other checks compare with the current use, and when Change
 * returns true, Release hands over the waiting ids. Callers report their own holdings, so the
 * totals stay right only if each `before` or `held` matches what was counted last.
 */
#include "rpc/memory_budget.h"

#include <algorithm>
#include <limits>

namespace rpc {

size_t MemoryBudget::Level(size_t held, size_t more) const {
  size_t after = Beyond(held + more);
  if (after == 0) return std::numeric_limits<size_t>::max();  // within its allowance
  size_t extra = after - Beyond(held);
  size_t half = pool_ / 2;
  // Anything fits an empty pool, so that nothing is refused for good.
  size_t level = 0;
  // With a pool of 100, going from 10 to 20 beyond the allowance gives 50 - 10 = 40 here. If two
  // connections draw, the share is 25, which covers 20, and the level rises to 90.
  if (extra <= half) level = half - extra;
  size_t drawing = drawing_.load() + (Beyond(held) == 0 ? 1 : 0);
  size_t share = half / std::max<size_t>(1, drawing);
  if (after <= share && extra <= pool_) level = std::max(level, pool_ - extra);
  return level;
}

void MemoryBudget::Draw(size_t before, size_t after) {
  if (before == 0 && after != 0) drawing_.fetch_add(1);
  if (before != 0 && after == 0) drawing_.fetch_sub(1);
}

bool MemoryBudget::Take(size_t held, size_t more) {
  size_t was = Beyond(held), now = Beyond(held + more);
  if (now == was) return true;
  size_t level = Level(held, more);
  size_t used = used_.load();
  do {
    // A failed exchange reloads `used`, so the limit is tested again before anything is added.
    if (used > level) return false;
  } while (!used_.compare_exchange_weak(used, used + (now - was)));
  Draw(was, now);
  return true;
}

bool MemoryBudget::Fits(size_t held, size_t more) const {
  return Beyond(held + more) == Beyond(held) || used_.load() <= Level(held, more);
}

bool MemoryBudget::Over(size_t held) const {
  return Beyond(held) != 0 && used_.load() > Level(held, 0);
}

bool MemoryBudget::Change(size_t before, size_t after) {
  size_t was = Beyond(before), now = Beyond(after);
  Draw(was, now);
  if (now >= was) {
    if (now > was) used_.fetch_add(now - was);
    return false;
  }
  size_t fell = was - now;
  size_t used_now = used_.fetch_sub(fell) - fell;
  size_t marked = level_.load();
  return marked != 0 && used_now <= marked - 1;
}

bool MemoryBudget::HoldBack(uint64_t id, size_t held, size_t more) {
  size_t level = Level(held, more);
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the use is read; checking first could miss a fall in between, and the
  // connection would not be woken.
  held_[id] = level;
  MarkLevel();
  if (used_.load() > level) return true;
  held_.erase(id);
  MarkLevel();
  return false;
}

void MemoryBudget::MarkLevel() {
  size_t highest = 0;
  for (const auto& [id, level] : held_) {
    // The maximum is kept as it is, since adding one would wrap to 0, which means none waits.
    highest = std::max(highest, level == std::numeric_limits<size_t>::max() ? level : level + 1);
  }
  level_.store(highest);
}

std::vector<uint64_t> MemoryBudget::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  level_.store(0);
  std::vector<uint64_t> held;
  held.reserve(held_.size());
  for (const auto& [id, level] : held_) held.push_back(id);
  held_.clear();
  return held;
}

}  // namespace rpc

/*
 * Sums unsent reply bytes and reports the crossing at which held-back connections are to be
 * released.
 */
#include "rpc/reply_backlog.h"

#include <iterator>

namespace rpc {

bool ReplyBacklog::Change(size_t before, size_t after) {
  if (after >= before) {
    total_.fetch_add(after - before);
    return false;
  }
  size_t fell = before - after;
  size_t was = total_.fetch_sub(fell);
  // While connections are held and the bound is 100, 120 falling to 90 gives true, 90 falling to
  // 80 false.
  return was > bound_ && was - fell <= bound_ && holding_.load();
}

bool ReplyBacklog::HoldBack(uint64_t id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.insert(id);
    holding_.store(true);
  }
  return Over();
}

std::vector<uint64_t> ReplyBacklog::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_.store(false);
  std::vector<uint64_t> held(held_.begin(), held_.end());
  held_.clear();
  return held;
}

}  // namespace rpc

#include "HandlerCalls.h"

#include <chrono>
#include <thread>

namespace {

// The innermost handler scope of this thread; each scope links to the one it is nested in.
thread_local const HandlerCalls::Scope* t_innermost = nullptr;

// A handler waits for another caller's hold of the API lock, looking now and then whether
// something that waits for the handlers has taken it meanwhile, and for a second at most: the
// handler's thread may hold a lock of the object's own while the handler runs, which the API
// lock's holder may be waiting for.
constexpr std::chrono::milliseconds kHandlerLockPoll{1};
constexpr std::chrono::milliseconds kHandlerLockLimit{1000};

}  // namespace

HandlerCalls::Scope::Scope(const HandlerCalls& calls) : calls_(&calls), outer_(t_innermost) {
  t_innermost = this;
}

HandlerCalls::Scope::~Scope() { t_innermost = outer_; }

HandlerCalls::Waiting::Waiting(HandlerCalls& calls) : calls_(calls) {
  calls_.waiting_.fetch_add(1);
}

HandlerCalls::Waiting::~Waiting() { calls_.waiting_.fetch_sub(1); }

bool HandlerCalls::InHandler() const {
  for (const Scope* scope = t_innermost; scope != nullptr; scope = scope->outer_) {
    if (scope->calls_ == this) return true;
  }
  return false;
}

std::unique_lock<std::recursive_mutex> HandlerCalls::Lock(std::recursive_mutex& mutex) const {
  if (!InHandler()) return std::unique_lock<std::recursive_mutex>(mutex);
  const auto deadline = std::chrono::steady_clock::now() + kHandlerLockLimit;
  std::unique_lock<std::recursive_mutex> lock(mutex, std::try_to_lock);
  while (!lock.owns_lock()) {
    if (waiting_.load() > 0 || std::chrono::steady_clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(kHandlerLockPoll);
    lock.try_lock();
  }
  return lock;
}

#include "HandlerCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

TEST(HandlerCallsTest, AThreadRunsAHandlerOfAnObjectOnlyWithinItsScope) {
  HandlerCalls first;
  HandlerCalls second;
  EXPECT_FALSE(first.InHandler());
  {
    const HandlerCalls::Scope outer(first);
    EXPECT_TRUE(first.InHandler());
    EXPECT_FALSE(second.InHandler());
    {
      // A handler of the first object calls the second, whose handler runs on this thread too.
      const HandlerCalls::Scope inner(second);
      EXPECT_TRUE(first.InHandler());
      EXPECT_TRUE(second.InHandler());
    }
    EXPECT_FALSE(second.InHandler());
    // Other threads run no handler.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return first.InHandler(); }).get());
  }
  EXPECT_FALSE(first.InHandler());
}

// How the thread that holds the API lock keeps it: for a moment, or until the handler's call
// has ended (a holder that waits for what the handler's thread holds), marked as waiting for
// the handlers, as Finalize is, or not.
enum class Hold { kForAMoment, kWaitingForTheHandlers, kForGood };

// Whether a handler's call takes `api` while another thread holds it as `hold` says.
bool AHandlerTakesTheLock(HandlerCalls& calls, std::recursive_mutex& api, Hold hold) {
  std::promise<void> held;
  std::atomic<bool> handler_done{false};
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> lock(api);
    std::optional<HandlerCalls::Waiting> marked;
    if (hold == Hold::kWaitingForTheHandlers) marked.emplace(calls);
    held.set_value();
    if (hold == Hold::kForAMoment) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
      while (!handler_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  held.get_future().wait();
  bool taken = false;
  {
    const HandlerCalls::Scope handler(calls);
    taken = calls.Lock(api).owns_lock();
  }
  handler_done = true;
  holder.join();
  return taken;
}

// The API lock held by another thread: a handler's call waits for it as any call does, unless
// its holder waits for the handlers, when the call is refused at once.
TEST(HandlerCallsTest, AHandlerWaitsForTheLockUnlessItsHolderWaitsForTheHandlers) {
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "the holder waits for the handlers" : "an ordinary holder");
    HandlerCalls calls;
    std::recursive_mutex api;
    EXPECT_EQ(AHandlerTakesTheLock(calls, api,
                                   waiting ? Hold::kWaitingForTheHandlers : Hold::kForAMoment),
              !waiting);
    // Outside a handler the lock is taken as usual.
    EXPECT_TRUE(calls.Lock(api).owns_lock());
  }
}

// A holder that keeps the lock for good: the handler's call gives up after a bounded wait
// instead of waiting with it for ever.
TEST(HandlerCallsTest, AHandlerNeverWaitsForTheLockForGood) {
  HandlerCalls calls;
  std::recursive_mutex api;
  EXPECT_FALSE(AHandlerTakesTheLock(calls, api, Hold::kForGood));
}

}  // namespace

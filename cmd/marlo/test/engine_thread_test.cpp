// An engine's own thread: the calls waiting for it are served client by
// client in turn, each client's in its order, and it stops cleanly.
#include "face_sdk/sdk/engine_thread.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using marlo::EngineThread;

// The calls' names, in the order the engine ran them.
class ServedCalls {
 public:
  std::function<void()> Call(const std::string& name) {
    // The name is noted when the engine runs the call, not when it is posted, so names_ shows the
    // order of service. The lock is needed because the calls run on the engine's thread.
    return [this, name] {
      std::lock_guard<std::mutex> lock(mutex_);
      names_.push_back(name);
    };
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

// Holds the engine inside a call of `client` until released.
class HeldEngine {
 public:
  void Hold(EngineThread& engine, uint64_t client) {
    ASSERT_EQ(engine.Post(client,
                          [this] {
                            entered_.set_value();
                            opened_.wait();
                          }),
              nullptr);
    // Returns only once the call is running and so has left the queue; what is posted afterwards
    // has to wait behind it. The promises can be set once, so a HeldEngine serves for one hold.
    entered_.get_future().wait();
  }
  void Open() { open_.set_value(); }

 private:
  std::promise<void> entered_;
  std::promise<void> open_;
  // Must stand after open_, from which it is initialised.
  std::shared_future<void> opened_ = open_.get_future().share();
};

TEST(EngineThreadTest, WaitingClientsAreServedInTurn) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, std::string>> posted;  // while client 1 runs
    std::vector<std::string> served;
  };
  // In the first case client 1 has just run, so it goes behind the others: b1, c1, then a1. Client
  // 3 still has c2 and comes after client 1, which leaves a2 and a3 for the end.
  const std::vector<Case> cases = {
      {"one client's pile behind others' single calls",
       {{1, "a1"}, {1, "a2"}, {1, "a3"}, {2, "b1"}, {3, "c1"}, {3, "c2"}},
       {"b1", "c1", "a1", "c2", "a2", "a3"}},
      {"a client alone runs straight through, in its order",
       {{1, "a1"}, {1, "a2"}, {1, "a3"}},
       {"a1", "a2", "a3"}},
      {"the client that ran goes last, also when it sent first",
       {{2, "b1"}, {2, "b2"}, {1, "a1"}},
       {"b1", "a1", "b2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineThread engine(256);
    ServedCalls served;
    HeldEngine gate;
    // Holding as client 1 makes it the client that ran last when the gate opens.
    gate.Hold(engine, 1);
    for (const auto& [client, name] : c.posted) {
      ASSERT_EQ(engine.Post(client, served.Call(name)), nullptr);
    }
    EXPECT_TRUE(engine.Busy());
    gate.Open();
    engine.Stop();  // once the calls waiting have run
    EXPECT_EQ(served.names(), c.served);
  }
}

TEST(EngineThreadTest, ACallGoingOnLaterWaitsForTheOtherClientsTurns) {
  EngineThread engine(256);
  ServedCalls served;
  HeldEngine gate;
  gate.Hold(engine, 1);
  std::promise<void> last;
  ASSERT_EQ(engine.Post(1,
                        [&] {
                          served.Call("a1 first part")();
                          ASSERT_EQ(engine.Post(3, served.Call("c1")), nullptr);
                          // The requeued part goes behind a2, which the same client already has
                          // waiting, and c1 gets its turn before both.
                          engine.Requeue(1, [&] {
                            served.Call("a1 second part")();
                            last.set_value();
                          });
                        }),
            nullptr);
  ASSERT_EQ(engine.Post(1, served.Call("a2")), nullptr);
  ASSERT_EQ(engine.Post(2, served.Call("b1")), nullptr);
  gate.Open();
  // Set by the second part, the last to run, so the names are complete here.
  last.get_future().wait();
  EXPECT_EQ(served.names(),
            (std::vector<std::string>{"b1", "a1 first part", "c1", "a2", "a1 second part"}));
}

TEST(EngineThreadTest, TheQueueIsBoundedAndAStoppedEngineTakesNoCalls) {
  // The bound counts waiting calls only: the held call is running, b1 and c1 fill the two places,
  // and d1 is refused.
  EngineThread engine(2);
  ServedCalls served;
  HeldEngine gate;
  gate.Hold(engine, 1);
  EXPECT_EQ(engine.Post(2, served.Call("b1")), nullptr);
  EXPECT_EQ(engine.Post(3, served.Call("c1")), nullptr);
  marlo::Error full = engine.Post(4, served.Call("d1"));
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->Text(), "engine busy: 2 calls already waiting");
  gate.Open();
  engine.Stop();
  // The refused d1 must not show up here.
  EXPECT_EQ(served.names(), (std::vector<std::string>{"b1", "c1"})) << "the waiting calls ran";
  marlo::Error stopped = engine.Post(2, served.Call("b2"));
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(stopped->Text(), "engine stopped");
}

}  // namespace

/*
 * Feeds events to the dispatchers and checks which worker delivers them, in what order, and what
 * becomes of events that carry no task or are still queued at destruction. The test thread queues
 * events through the Dispatch calls, worker threads call the recording handler, and the test polls
 * the handler's count before it copies the records out. That record list is shared between the
 * threads and is reached only under a mutex. A handler must be declared before its dispatcher, so
 * that it outlives the workers calling it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AsyncCameraRecognizerEventDispatcher.h"
#include "PersonRecognizerEventDispatcher.h"
#include "RecognizerDetectTask.h"
#include "RecognizerEventDispatcher.h"
#include "RecognizerExtractTask.h"
#include "face_test/refused_threads.h"

namespace {

// Records every event: its name, worker and the image index of its task (or its code).
class RecordingRecognizerHandler : public RecognizerEventHandler {
 public:
  // For finish events value is the image index, or -1 for an empty task; for errors it is the
  // code. OnEventTrackFinish mixes both of its tasks into the number. ctx is whatever the
  // dispatcher passed, which the tests expect to be the worker's index counted from 0.
  struct Event {
    std::string name;
    uint64_t ctx;
    int64_t value;
  };

  // Returns a copy made under the lock, so a test can walk the records while workers still append
  // to the list.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  std::atomic<int> delayMs{0};
  // Counts events that entered the handler, while Count() counts those already recorded. An event
  // that sleeps or waits at the gate shows up only here, which lets a test see that it is running.
  std::atomic<int> started{0};
  // The first `gate` events wait (up to 10 s) until that many are being handled at once: each
  // waiting worker holds its event, so the next ones must go to the other workers, however the
  // machine schedules them.
  int gate = 0;

// #Op turns the method name into the recorded string, so the names the tests compare are exactly
// those of the overridden methods.
#define RECORDING_FINISH(Op, Record)                                        \
  void Op(uint64_t ctx, const std::shared_ptr<Record>& task) override {     \
    Add(#Op, ctx, task ? static_cast<int64_t>(task->GetImageIndex()) : -1); \
  }
#define RECORDING_ERROR(Op) \
  void Op(uint64_t ctx, int32_t code) override { Add(#Op, ctx, code); }
  RECORDING_FINISH(OnEventDetectionFinish, RecognizerDetectTask)
  RECORDING_ERROR(OnEventDetectionError)
  RECORDING_FINISH(OnEventExtractionFinish, RecognizerExtractTask)
  RECORDING_ERROR(OnEventExtractionError)
  RECORDING_ERROR(OnEventTrackError)
  RECORDING_FINISH(OnEventIdExtractionFinish, RecognizerExtractTask)
  RECORDING_ERROR(OnEventIdExtractionError)
  RECORDING_FINISH(OnEventPoseExtractionFinish, RecognizerExtractTask)
  RECORDING_ERROR(OnEventPoseExtractionError)
  RECORDING_FINISH(OnEventAttrExtractionFinish, RecognizerExtractTask)
  RECORDING_ERROR(OnEventAttrExtractionError)
  RECORDING_FINISH(OnEventMaskIdExtractionFinish, RecognizerExtractTask)
  RECORDING_ERROR(OnEventMaskIdExtractionError)
  RECORDING_FINISH(OnEventMaskPoseExtractionFinish, RecognizerExtractTask)
  RECORDING_ERROR(OnEventMaskPoseExtractionError)
  RECORDING_FINISH(OnEventMaskAttrExtractionFinish, RecognizerExtractTask)
  RECORDING_ERROR(OnEventMaskAttrExtractionError)
#undef RECORDING_FINISH
#undef RECORDING_ERROR
  void OnEventTrackFinish(uint64_t ctx, const std::shared_ptr<RecognizerDetectTask>& detect,
                          const std::shared_ptr<RecognizerExtractTask>& extract) override {
    // Adds 100 when a detect task is present: with one, image 3 gives 103, and without one it
    // gives 3. A missing extract task counts as -1, so a detect task alone would give 99.
    Add("OnEventTrackFinish", ctx,
        (detect ? 100 : 0) + (extract ? static_cast<int64_t>(extract->GetImageIndex()) : -1));
  }

 private:
  void Add(const char* name, uint64_t ctx, int64_t value) {
    // The atomic increment gives each event its own number from 1 upwards, even when workers
    // arrive together. With gate at 0 no number is low enough to wait.
    const int order = ++started;
    if (order <= gate) WaitAtGate();
    // Sleeps before taking the lock, so a slow event holds up neither the other workers nor a test
    // calling Count(). The record is appended last, which makes Count() a count of finished
    // events.
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({name, ctx, value});
  }
  void WaitAtGate() {
    std::unique_lock<std::mutex> lock(gateMutex_);
    ++atGate_;
    gateOpen_.notify_all();
    // The predicate is checked under the lock, so the last arrival passes straight through and an
    // early notification is not lost. After 10 s the event goes on regardless: too few workers
    // lead to a failed test and not to a hang.
    gateOpen_.wait_for(lock, std::chrono::seconds(10), [this] { return atGate_ >= gate; });
  }
  std::mutex mutex_;
  std::vector<Event> events_;
  std::mutex gateMutex_;
  std::condition_variable gateOpen_;
  int atGate_ = 0;
};

std::shared_ptr<RecognizerDetectTask> DispatchDetect(uint32_t image) {
  return std::make_shared<RecognizerDetectTask>(0, image, 0, 0, nullptr);
}
std::shared_ptr<RecognizerExtractTask> DispatchExtract(uint32_t image) {
  return std::make_shared<RecognizerExtractTask>(0, image, 0, 0, std::vector<HVF::FaceBox>(),
                                                 std::vector<HVF::HVFFace84pt>(),
                                                 std::vector<HVF::FaceMaskOcclusion>(), nullptr);
}

// Polls up to 500 times, 10 ms apart, so about 5 s at least before it gives up. More events than
// asked for also count as success; a test that needs an exact number checks it afterwards.
bool DispatcherWaitForEvents(RecordingRecognizerHandler& handler, size_t count) {
  for (int i = 0; i < 500 && handler.Count() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return handler.Count() >= count;
}

TEST(RecognizerEventDispatcherTest, ThreeWorkersShareTheEvents) {
  RecordingRecognizerHandler handler;
  // Set before the dispatcher exists, because workers read this plain int without a lock. The
  // first three events each hold their worker until the third arrives, so three different workers
  // must have taken one; the other nine may go to any of them.
  handler.gate = 3;
  // Starts at a value other than the expected one, so the 0 checked below must have been written
  // by the constructor.
  int32_t result = -5;
  RecognizerEventDispatcher dispatcher(3, &handler, &result);
  ASSERT_EQ(result, 0);
  for (uint32_t i = 0; i < 12; ++i)
    EXPECT_TRUE(dispatcher.DispatchEventIdExtractionFinish(DispatchExtract(i)));
  ASSERT_TRUE(DispatcherWaitForEvents(handler, 12));
  std::set<uint64_t> contexts;
  for (const auto& event : handler.Events()) contexts.insert(event.ctx);
  EXPECT_EQ(contexts, (std::set<uint64_t>{0, 1, 2}));
}

TEST(RecognizerEventDispatcherTest, OneWorkerKeepsTheOrder) {
  RecordingRecognizerHandler handler;
  RecognizerEventDispatcher dispatcher(1, &handler, nullptr);
  EXPECT_TRUE(dispatcher.DispatchEventDetectionFinish(DispatchDetect(1)));
  EXPECT_TRUE(dispatcher.DispatchEventExtractionError(-1));
  // With no detect task nothing is added to the extract task's index, hence the plain 3 expected
  // below.
  EXPECT_TRUE(dispatcher.DispatchEventTrackFinish(nullptr, DispatchExtract(3)));
  EXPECT_TRUE(dispatcher.DispatchEventMaskAttrExtractionFinish(DispatchExtract(4)));
  // Has to be an ASSERT, since the lines below index four records.
  ASSERT_TRUE(DispatcherWaitForEvents(handler, 4));
  const auto events = handler.Events();
  EXPECT_EQ(events[0].name, "OnEventDetectionFinish");
  EXPECT_EQ(events[0].value, 1);
  EXPECT_EQ(events[1].name, "OnEventExtractionError");
  EXPECT_EQ(events[1].value, -1);
  EXPECT_EQ(events[2].name, "OnEventTrackFinish");
  EXPECT_EQ(events[2].value, 3) << "an empty detect task is passed on";
  EXPECT_EQ(events[3].name, "OnEventMaskAttrExtractionFinish");
  for (const auto& event : events) EXPECT_EQ(event.ctx, 0u);
}

// An event without its needed task is accepted, as the true results show, but never reaches the
// handler. For a track event the extract task is the needed one; the test above shows that an
// empty detect task is passed on.
TEST(RecognizerEventDispatcherTest, EmptyTaskReferencesAreNotHandled) {
  RecordingRecognizerHandler handler;
  RecognizerEventDispatcher dispatcher(1, &handler, nullptr);
  EXPECT_TRUE(dispatcher.DispatchEventDetectionFinish(nullptr));
  EXPECT_TRUE(dispatcher.DispatchEventTrackFinish(DispatchDetect(1), nullptr));
  // Works as an end marker: a single worker keeps the order, so once this error is recorded the
  // two events before it have been dealt with.
  EXPECT_TRUE(dispatcher.DispatchEventPoseExtractionError(-7));
  ASSERT_TRUE(DispatcherWaitForEvents(handler, 1));
  // Leaves time for a stray record to turn up before the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto events = handler.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "OnEventPoseExtractionError");
  EXPECT_EQ(events[0].value, -7);
}

TEST(RecognizerEventDispatcherTest, NoWorkersDiscardsTheEvents) {
  RecordingRecognizerHandler handler;
  // A weak reference doesn't keep the task alive. Once the inner block has ended both the local
  // pointer and the dispatcher, it can only be expired if the queue's reference is gone too.
  std::weak_ptr<RecognizerDetectTask> held;
  {
    int32_t result = -5;
    RecognizerEventDispatcher dispatcher(0, &handler, &result);
    EXPECT_EQ(result, 0);
    auto task = DispatchDetect(1);
    held = task;
    EXPECT_TRUE(dispatcher.DispatchEventDetectionFinish(task));
  }
  EXPECT_TRUE(held.expired()) << "the queued event released its task";
  EXPECT_EQ(handler.Count(), 0u);
}

TEST(RecognizerEventDispatcherTest, DestructionWaitsForTheRunningEventAndDropsTheRest) {
  RecordingRecognizerHandler handler;
  // Keeps the first event busy long enough for the second to be queued behind it and for the
  // destructor to begin meanwhile.
  handler.delayMs = 200;
  std::weak_ptr<RecognizerExtractTask> queued;
  {
    RecognizerEventDispatcher dispatcher(1, &handler, nullptr);
    EXPECT_TRUE(dispatcher.DispatchEventExtractionFinish(DispatchExtract(1)));
    // Waits until the worker is inside the handler. Without this the dispatcher could be destroyed
    // while the first event is still queued, and that one would be dropped as well.
    for (int i = 0; i < 500 && handler.started == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(handler.started, 1);
    auto task = DispatchExtract(2);
    queued = task;
    EXPECT_TRUE(dispatcher.DispatchEventExtractionFinish(task));
  }
  EXPECT_EQ(handler.Count(), 1u) << "the running event finished, the queued one was dropped";
  EXPECT_TRUE(queued.expired());
}

// Every dispatcher of the SDK answers a worker thread it cannot start with -1, instead of
// letting the platform's error end the process. Workers are never started, so no handler is needed.
TEST(RecognizerEventDispatcherTest, EveryDispatcherAnswersAThreadThatCannotStart) {
  const std::vector<std::pair<std::string, std::function<int32_t()>>> dispatchers = {
      {"recognizer",
       [] {
         int32_t result = -5;
         RecognizerEventDispatcher dispatcher(2, nullptr, &result);
         return result;
       }},
      {"person recognizer",
       [] {
         int32_t result = -5;
         PersonRecognizerEventDispatcher dispatcher(2, nullptr, &result);
         return result;
       }},
      {"camera recognizer",
       [] {
         int32_t result = -5;
         AsyncCameraRecognizerEventDispatcher dispatcher(2, nullptr, &result);
         // This dispatcher starts its workers in a separate Start(), so a constructor error is
         // returned first and the thread failure is expected from either step.
         return result != 0 ? result : dispatcher.Start();
       }},
  };
  // Runs in a child process because the address space limit hits the whole process and would
  // disturb the other tests. The returned text names the dispatcher that gave the wrong answer.
  face_test::ExpectInChildProcess([&]() -> std::string {
    {
      // Lives in the inner block, so the squeeze is over before the second loop starts the same
      // dispatchers again.
      face_test::AddressSpaceSqueeze squeeze;
      if (!squeeze.active()) return "the address space could not be squeezed";
      for (const auto& [name, start] : dispatchers) {
        if (start() != -1) return name + ": no -1 without room for a worker";
      }
    }
    // Shows that the -1 came from the lack of room and not from the null handler or the worker
    // count, which are the same in both loops.
    for (const auto& [name, start] : dispatchers) {
      if (start() != 0) return name + ": no start once there is room again";
    }
    return "";
  });
}

}  // namespace

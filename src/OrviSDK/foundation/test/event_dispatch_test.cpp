/*
 * Follows recognizer events from dispatcher to handler at three levels. Event tasks are first
 * called directly on a thread context, then queued for a group of workers, then sent through the
 * dispatchers' own operations. In all of these a handler built from the macros below writes what
 * it received to an EventDispatchTestLog, and the test compares that with tables of rows. The log
 * is shared between worker threads and the test, so the threaded tests poll it with a deadline.
 * The last two tests cover a restart without workers and the locking of RouteEvent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AsyncCameraRecognizerEventDispatcher.h"
#include "AsyncCameraRecognizerEventTasks.h"
#include "AsyncPersonCameraRecognizerEventDispatcher.h"
#include "AsyncPersonCameraRecognizerEventTasks.h"
#include "PersonRecognizerEventDispatcher.h"
#include "PersonRecognizerEventTasks.h"
#include "RecognizerEventDispatcher.h"
#include "RecognizerEventTasks.h"
#include "hv_utility/thread/base_thread/base_task_queue.h"
#include "hv_utility/thread/base_thread/multi_thread_queue_mgr.h"
#include "hv_utility/thread/base_thread/worker_thread.h"

namespace {

// The records belong to the recognizers and are only carried by the dispatch: a reference that
// shares an unrelated owner stands in for one, and only its address is ever compared.
template <typename Record>
std::shared_ptr<Record> EventDispatchTestRecord() {
  // Making a real record would need its full type and its inputs. The int gives an address that no
  // other living record shares, which is all the comparisons need.
  auto owner = std::make_shared<int>(0);
  // The aliasing constructor shares the int's reference count but hands out the Record pointer.
  // Destroying the last reference frees the int and never runs a Record destructor. Nothing may
  // read through the pointer, because only an int lies behind it.
  return std::shared_ptr<Record>(owner, reinterpret_cast<Record*>(owner.get()));
}

// What one handler call received. Finish events leave code at 0, error events leave both pointers
// null, and only track events fill second. The pointers are for comparison and keep nothing alive.
struct EventDispatchTestCall {
  std::string operation;
  uint64_t ctx_id;
  const void* first;
  const void* second;
  int32_t code;
};

// Collects calls from worker threads while the test's thread empties it, hence the lock in both
// methods.
class EventDispatchTestLog {
 public:
  void Add(EventDispatchTestCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<EventDispatchTestCall> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving into the return value leaves calls_ empty, so a call is handed out once. The lock is
    // released only after the move, so no Add can fall in between.
    return std::move(calls_);
  }

 private:
  std::mutex mutex_;
  std::vector<EventDispatchTestCall> calls_;
};

// One row per event task: how to make it with a record (or code), and what it must call.
template <typename Ctx>
struct EventDispatchTestRow {
  // The class name of the task, which its name() must return.
  std::string name;
  std::string operation;
  // Makes a new task on each call. False asks for a task without its record, and error rows ignore
  // the flag because they carry only a code.
  std::function<std::shared_ptr<EventTask<Ctx>>(bool with_record)> make;
  // The addresses the handler must see. They stay valid because the make function of the same row
  // holds the records.
  const void* first;
  const void* second;
  int32_t code;
  // True when a task made without its record must refuse to run. Rows with false skip that step.
  bool needs_record;
};

// A finish task carries one record; made without it, it must drop its event.
template <typename Ctx, typename Task, typename Record>
EventDispatchTestRow<Ctx> EventDispatchTestFinishRow(const char* name, const char* operation) {
  // Captured by the function below, so the record lives as long as the row and its address cannot
  // be reused for another row's record.
  auto record = EventDispatchTestRecord<Record>();
  return {name,
          operation,
          [record](bool with_record) -> std::shared_ptr<EventTask<Ctx>> {
            return std::make_shared<Task>(with_record ? record : nullptr);
          },
          record.get(),
          nullptr,
          0,
          true};
}

// A track task needs only its extraction record; its detection record is passed on as it is.
template <typename Ctx, typename Task, typename DetectRecord, typename ExtractRecord>
EventDispatchTestRow<Ctx> EventDispatchTestTrackRow(const char* name, const char* operation) {
  auto detect = EventDispatchTestRecord<DetectRecord>();
  auto extract = EventDispatchTestRecord<ExtractRecord>();
  return {name,
          operation,
          [detect, extract](bool with_record) -> std::shared_ptr<EventTask<Ctx>> {
            // Only the extraction record is left out on request. The detection record is passed
            // both times, so a refusal can come only from the missing extraction.
            return std::make_shared<Task>(detect, with_record ? extract : nullptr);
          },
          detect.get(),
          extract.get(),
          0,
          true};
}

// The code goes both into the task and into the expected row. Within one table the codes differ,
// so a task that delivered another row's code would be noticed.
template <typename Ctx, typename Task>
EventDispatchTestRow<Ctx> EventDispatchTestErrorRow(const char* name, const char* operation,
                                                    int32_t code) {
  return {name,
          operation,
          [code](bool) -> std::shared_ptr<EventTask<Ctx>> { return std::make_shared<Task>(code); },
          nullptr,
          nullptr,
          code,
          false};
}

// Each handler operation logs its name, the worker's index and what the event carries.
#define EVENT_DISPATCH_TEST_FINISH(Operation, Record)                             \
  void Operation(uint64_t ctx_id, const std::shared_ptr<Record>& task) override { \
    this->log_->Add({#Operation, ctx_id, task.get(), nullptr, 0});                \
  }
// #Operation turns the method's name into the logged text, so the two cannot drift apart. The
// override makes the build fail if the handler interface does not declare the operation with this
// signature.
#define EVENT_DISPATCH_TEST_ERROR(Operation)                       \
  void Operation(uint64_t ctx_id, int32_t code) override {         \
    this->log_->Add({#Operation, ctx_id, nullptr, nullptr, code}); \
  }
// The name is fixed because OnEventTrackFinish is the one operation here that receives two
// records. Both addresses are logged in the order of the parameters, so swapped records would
// show. Writing this->log_ is needed in the macros because in the class templates log_ may come
// from a base that depends on the template arguments, where a bare name is not looked up.
#define EVENT_DISPATCH_TEST_TRACK(DetectRecord, ExtractRecord)                                 \
  void OnEventTrackFinish(uint64_t ctx_id, const std::shared_ptr<DetectRecord>& detect_task,   \
                          const std::shared_ptr<ExtractRecord>& extract_task) override {       \
    this->log_->Add({"OnEventTrackFinish", ctx_id, detect_task.get(), extract_task.get(), 0}); \
  }

// Logs the detection events of any handler interface that declares them with `Detect`.
template <typename Handler, typename Detect>
class EventDispatchTestDetectionHandler : public Handler {
 public:
  // The handler keeps only the pointer, so the log must be declared before the handler and outlive
  // it.
  explicit EventDispatchTestDetectionHandler(EventDispatchTestLog* log) : log_(log) {}
  EVENT_DISPATCH_TEST_FINISH(OnEventDetectionFinish, Detect)
  EVENT_DISPATCH_TEST_ERROR(OnEventDetectionError)

 protected:
  EventDispatchTestLog* log_;
};

// Also logs the face recognizers' extraction and tracking events.
template <typename Handler, typename Detect, typename Extract>
class EventDispatchTestFaceHandler : public EventDispatchTestDetectionHandler<Handler, Detect> {
 public:
  using EventDispatchTestDetectionHandler<Handler, Detect>::EventDispatchTestDetectionHandler;
  // A new operation in the handler interface needs a line here, a row in the task table and a row
  // in the dispatch table, along with the row counts passed by the tests.
  EVENT_DISPATCH_TEST_FINISH(OnEventExtractionFinish, Extract)
  EVENT_DISPATCH_TEST_ERROR(OnEventExtractionError)
  EVENT_DISPATCH_TEST_TRACK(Detect, Extract)
  EVENT_DISPATCH_TEST_ERROR(OnEventTrackError)
  EVENT_DISPATCH_TEST_FINISH(OnEventIdExtractionFinish, Extract)
  EVENT_DISPATCH_TEST_ERROR(OnEventIdExtractionError)
  EVENT_DISPATCH_TEST_FINISH(OnEventPoseExtractionFinish, Extract)
  EVENT_DISPATCH_TEST_ERROR(OnEventPoseExtractionError)
  EVENT_DISPATCH_TEST_FINISH(OnEventAttrExtractionFinish, Extract)
  EVENT_DISPATCH_TEST_ERROR(OnEventAttrExtractionError)
  EVENT_DISPATCH_TEST_FINISH(OnEventMaskIdExtractionFinish, Extract)
  EVENT_DISPATCH_TEST_ERROR(OnEventMaskIdExtractionError)
  EVENT_DISPATCH_TEST_FINISH(OnEventMaskPoseExtractionFinish, Extract)
  EVENT_DISPATCH_TEST_ERROR(OnEventMaskPoseExtractionError)
  EVENT_DISPATCH_TEST_FINISH(OnEventMaskAttrExtractionFinish, Extract)
  EVENT_DISPATCH_TEST_ERROR(OnEventMaskAttrExtractionError)
};

using EventDispatchTestRecognizerEventHandler =
    EventDispatchTestFaceHandler<RecognizerEventHandler, RecognizerDetectTask,
                                 RecognizerExtractTask>;

// Pairs each task class with the operation it must call. The names are given as text because
// name() and the log are compared as text. Nine kinds of event with a finish and an error task
// each make the 18 rows that the test expects.
std::vector<EventDispatchTestRow<RecognizerEventThreadContext>>
EventDispatchTestRowsOfRecognizerEventThreadContext() {
  using Ctx = RecognizerEventThreadContext;
  using Detect = RecognizerDetectTask;
  using Extract = RecognizerExtractTask;
  return {
      EventDispatchTestFinishRow<Ctx, RecognizerDetectionFinishEventTask, Detect>(
          "RecognizerDetectionFinishEventTask", "OnEventDetectionFinish"),
      EventDispatchTestErrorRow<Ctx, RecognizerDetectionErrorEventTask>(
          "RecognizerDetectionErrorEventTask", "OnEventDetectionError", -4),
      EventDispatchTestFinishRow<Ctx, RecognizerExtractionFinishEventTask, Extract>(
          "RecognizerExtractionFinishEventTask", "OnEventExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, RecognizerExtractionErrorEventTask>(
          "RecognizerExtractionErrorEventTask", "OnEventExtractionError", -6),
      EventDispatchTestTrackRow<Ctx, RecognizerTrackFinishEventTask, Detect, Extract>(
          "RecognizerTrackFinishEventTask", "OnEventTrackFinish"),
      EventDispatchTestErrorRow<Ctx, RecognizerTrackErrorEventTask>(
          "RecognizerTrackErrorEventTask", "OnEventTrackError", -8),
      EventDispatchTestFinishRow<Ctx, RecognizerIdExtractionFinishEventTask, Extract>(
          "RecognizerIdExtractionFinishEventTask", "OnEventIdExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, RecognizerIdExtractionErrorEventTask>(
          "RecognizerIdExtractionErrorEventTask", "OnEventIdExtractionError", -10),
      EventDispatchTestFinishRow<Ctx, RecognizerPoseExtractionFinishEventTask, Extract>(
          "RecognizerPoseExtractionFinishEventTask", "OnEventPoseExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, RecognizerPoseExtractionErrorEventTask>(
          "RecognizerPoseExtractionErrorEventTask", "OnEventPoseExtractionError", -12),
      EventDispatchTestFinishRow<Ctx, RecognizerAttrExtractionFinishEventTask, Extract>(
          "RecognizerAttrExtractionFinishEventTask", "OnEventAttrExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, RecognizerAttrExtractionErrorEventTask>(
          "RecognizerAttrExtractionErrorEventTask", "OnEventAttrExtractionError", -14),
      EventDispatchTestFinishRow<Ctx, RecognizerMaskIdExtractionFinishEventTask, Extract>(
          "RecognizerMaskIdExtractionFinishEventTask", "OnEventMaskIdExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, RecognizerMaskIdExtractionErrorEventTask>(
          "RecognizerMaskIdExtractionErrorEventTask", "OnEventMaskIdExtractionError", -16),
      EventDispatchTestFinishRow<Ctx, RecognizerMaskPoseExtractionFinishEventTask, Extract>(
          "RecognizerMaskPoseExtractionFinishEventTask", "OnEventMaskPoseExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, RecognizerMaskPoseExtractionErrorEventTask>(
          "RecognizerMaskPoseExtractionErrorEventTask", "OnEventMaskPoseExtractionError", -18),
      EventDispatchTestFinishRow<Ctx, RecognizerMaskAttrExtractionFinishEventTask, Extract>(
          "RecognizerMaskAttrExtractionFinishEventTask", "OnEventMaskAttrExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, RecognizerMaskAttrExtractionErrorEventTask>(
          "RecognizerMaskAttrExtractionErrorEventTask", "OnEventMaskAttrExtractionError", -20),
  };
}

// Adds the five operations that only the camera recognizer has to the common face events. The
// quality check and the quality verification carry the same record type, so the logged operation
// name is what tells them apart.
class EventDispatchTestAsyncCameraRecognizerEventHandler
    : public EventDispatchTestFaceHandler<AsyncCameraRecognizerEventHandler, OrviDetectTask,
                                          OrviExtractTask> {
 public:
  using EventDispatchTestFaceHandler::EventDispatchTestFaceHandler;
  EVENT_DISPATCH_TEST_FINISH(OnEventFaceImageExtraction, OrviFaceImageExtractTask)
  EVENT_DISPATCH_TEST_FINISH(OnEventImageExtraction, OrviImageExtractTask)
  EVENT_DISPATCH_TEST_FINISH(OnEventFaceQualityCheck, OrviQualityCheckTask)
  EVENT_DISPATCH_TEST_FINISH(OnEventFaceQualityVerifyFinish, OrviQualityCheckTask)
  EVENT_DISPATCH_TEST_ERROR(OnEventFaceQualityVerifyError)
};

// The table has 23 rows: the 18 face events and five more for images and quality. Some of the
// latter have no error partner, so the rows do not come in pairs throughout.
std::vector<EventDispatchTestRow<AsyncCameraRecognizerEventThreadContext>>
EventDispatchTestRowsOfAsyncCameraRecognizerEventThreadContext() {
  using Ctx = AsyncCameraRecognizerEventThreadContext;
  using Extract = OrviExtractTask;
  using Quality = OrviQualityCheckTask;
  return {
      EventDispatchTestFinishRow<Ctx, AsyncDetectionFinishEventTask, OrviDetectTask>(
          "AsyncDetectionFinishEventTask", "OnEventDetectionFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncDetectionErrorEventTask>(
          "AsyncDetectionErrorEventTask", "OnEventDetectionError", -4),
      EventDispatchTestFinishRow<Ctx, AsyncExtractionFinishEventTask, Extract>(
          "AsyncExtractionFinishEventTask", "OnEventExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncExtractionErrorEventTask>(
          "AsyncExtractionErrorEventTask", "OnEventExtractionError", -6),
      EventDispatchTestFinishRow<Ctx, AsyncIdExtractionFinishEventTask, Extract>(
          "AsyncIdExtractionFinishEventTask", "OnEventIdExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncIdExtractionErrorEventTask>(
          "AsyncIdExtractionErrorEventTask", "OnEventIdExtractionError", -8),
      EventDispatchTestFinishRow<Ctx, AsyncPoseExtractionFinishEventTask, Extract>(
          "AsyncPoseExtractionFinishEventTask", "OnEventPoseExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncPoseExtractionErrorEventTask>(
          "AsyncPoseExtractionErrorEventTask", "OnEventPoseExtractionError", -10),
      EventDispatchTestFinishRow<Ctx, AsyncAttrExtractionFinishEventTask, Extract>(
          "AsyncAttrExtractionFinishEventTask", "OnEventAttrExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncAttrExtractionErrorEventTask>(
          "AsyncAttrExtractionErrorEventTask", "OnEventAttrExtractionError", -12),
      EventDispatchTestFinishRow<Ctx, AsyncMaskIdExtractionFinishEventTask, Extract>(
          "AsyncMaskIdExtractionFinishEventTask", "OnEventMaskIdExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncMaskIdExtractionErrorEventTask>(
          "AsyncMaskIdExtractionErrorEventTask", "OnEventMaskIdExtractionError", -14),
      EventDispatchTestTrackRow<Ctx, AsyncTrackFinishEventTask, OrviDetectTask, Extract>(
          "AsyncTrackFinishEventTask", "OnEventTrackFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncTrackErrorEventTask>("AsyncTrackErrorEventTask",
                                                               "OnEventTrackError", -16),
      EventDispatchTestFinishRow<Ctx, AsyncFaceImageExtractionEventTask, OrviFaceImageExtractTask>(
          "AsyncFaceImageExtractionEventTask", "OnEventFaceImageExtraction"),
      EventDispatchTestFinishRow<Ctx, AsyncImageExtractionEventTask, OrviImageExtractTask>(
          "AsyncImageExtractionEventTask", "OnEventImageExtraction"),
      EventDispatchTestFinishRow<Ctx, AsyncFaceQualityCheckEventTask, Quality>(
          "AsyncFaceQualityCheckEventTask", "OnEventFaceQualityCheck"),
      EventDispatchTestFinishRow<Ctx, AsyncFaceQualityVerifyFinishEventTask, Quality>(
          "AsyncFaceQualityVerifyFinishEventTask", "OnEventFaceQualityVerifyFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncFaceQualityVerifyErrorEventTask>(
          "AsyncFaceQualityVerifyErrorEventTask", "OnEventFaceQualityVerifyError", -21),
      EventDispatchTestFinishRow<Ctx, AsyncMaskPoseExtractionFinishEventTask, Extract>(
          "AsyncMaskPoseExtractionFinishEventTask", "OnEventMaskPoseExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncMaskPoseExtractionErrorEventTask>(
          "AsyncMaskPoseExtractionErrorEventTask", "OnEventMaskPoseExtractionError", -23),
      EventDispatchTestFinishRow<Ctx, AsyncMaskAttrExtractionFinishEventTask, Extract>(
          "AsyncMaskAttrExtractionFinishEventTask", "OnEventMaskAttrExtractionFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncMaskAttrExtractionErrorEventTask>(
          "AsyncMaskAttrExtractionErrorEventTask", "OnEventMaskAttrExtractionError", -25),
  };
}

using EventDispatchTestPersonRecognizerEventHandler =
    EventDispatchTestDetectionHandler<PersonRecognizerEventHandler, PersonRecognizerDetectTask>;

// Persons are only detected, so one finish task and one error task make up the whole table.
std::vector<EventDispatchTestRow<PersonRecognizerEventThreadContext>>
EventDispatchTestRowsOfPersonRecognizerEventThreadContext() {
  using Ctx = PersonRecognizerEventThreadContext;
  return {
      EventDispatchTestFinishRow<Ctx, PersonRecognizerDetectionFinishEventTask,
                                 PersonRecognizerDetectTask>(
          "PersonRecognizerDetectionFinishEventTask", "OnEventDetectionFinish"),
      EventDispatchTestErrorRow<Ctx, PersonRecognizerDetectionErrorEventTask>(
          "PersonRecognizerDetectionErrorEventTask", "OnEventDetectionError", -4),
  };
}

using EventDispatchTestAsyncPersonCameraRecognizerEventHandler =
    EventDispatchTestDetectionHandler<AsyncPersonCameraRecognizerEventHandler,
                                      OrviPersonDetectTask>;

#undef EVENT_DISPATCH_TEST_FINISH
#undef EVENT_DISPATCH_TEST_ERROR
#undef EVENT_DISPATCH_TEST_TRACK

// The camera variant of the person table has its own task and record types but must reach handler
// operations of the same names.
std::vector<EventDispatchTestRow<AsyncPersonCameraRecognizerEventThreadContext>>
EventDispatchTestRowsOfAsyncPersonCameraRecognizerEventThreadContext() {
  using Ctx = AsyncPersonCameraRecognizerEventThreadContext;
  return {
      EventDispatchTestFinishRow<Ctx, AsyncPersonDetectionFinishEventTask, OrviPersonDetectTask>(
          "AsyncPersonDetectionFinishEventTask", "OnEventDetectionFinish"),
      EventDispatchTestErrorRow<Ctx, AsyncPersonDetectionErrorEventTask>(
          "AsyncPersonDetectionErrorEventTask", "OnEventDetectionError", -4),
  };
}

// Runs each task against no context, a context with a handler and a context without one, and
// finally a task that lacks its record. Every step empties the log, so what the next step finds
// there is its own. One task object serves the first three runs, which means that it must not give
// its record away: the run on the unhandled context expects true again.
template <typename Ctx>
void EventDispatchTestRunRows(const std::vector<EventDispatchTestRow<Ctx>>& rows,
                              size_t expected_rows, Ctx& context, Ctx& unhandled,
                              EventDispatchTestLog& log) {
  // Guards against a row lost or added by accident. As an ASSERT it leaves only this function, and
  // the calling test goes on.
  ASSERT_EQ(rows.size(), expected_rows);
  EXPECT_TRUE(context.create());
  for (const EventDispatchTestRow<Ctx>& row : rows) {
    SCOPED_TRACE(row.name);
    auto task = row.make(true);
    EXPECT_EQ(task->name(), row.name);
    // A task that has not run yet reports false as its result and has no event to signal
    // completion.
    EXPECT_FALSE(task->getResult());
    EXPECT_EQ(task->getCompleteEvent(), nullptr);
    // Without a context there is no handler to reach, so the task must return false and log
    // nothing.
    EXPECT_FALSE((*task)(nullptr));
    EXPECT_TRUE(log.Take().empty());

    EXPECT_TRUE((*task)(&context));
    const std::vector<EventDispatchTestCall> calls = log.Take();
    // Has to stop here on a mismatch, because the checks below read calls[0].
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, row.operation);
    // The index must be that of the context the task ran on, for example 5 in the first test, and
    // not a fixed or default value.
    EXPECT_EQ(calls[0].ctx_id, context.GetCtxId());
    EXPECT_EQ(calls[0].first, row.first);
    EXPECT_EQ(calls[0].second, row.second);
    EXPECT_EQ(calls[0].code, row.code);

    // Without a handler the context drops the event; the task still did its part.
    EXPECT_TRUE((*task)(&unhandled));
    EXPECT_TRUE(log.Take().empty());

    if (row.needs_record) {
      // A finish or track task without its record must fail before it reaches the handler, even
      // though the context has one.
      auto bare = row.make(false);
      EXPECT_FALSE((*bare)(&context));
      EXPECT_TRUE(log.Take().empty());
    }
  }
}

// Runs the 18 recognizer tasks on this thread, with no queue or worker involved. Index 5 was given
// to the context and must arrive as the handler's first argument.
TEST(EventDispatchTest, RecognizerTasksForwardWithTheWorkersIndex) {
  EventDispatchTestLog log;
  EventDispatchTestRecognizerEventHandler handler(&log);
  RecognizerEventThreadContext context("RecognizerEventDispatcher", 5, &handler);
  // Its own index, 6, would show up in the log if an event slipped through without a handler.
  RecognizerEventThreadContext unhandled("RecognizerEventDispatcher", 6, nullptr);
  EventDispatchTestRunRows(EventDispatchTestRowsOfRecognizerEventThreadContext(), 18, context,
                           unhandled, log);
}

// The same run for the 23 camera tasks. Index 2 differs from the other contexts' values, so it
// cannot be right by chance of a zero default.
TEST(EventDispatchTest, CameraRecognizerTasksForwardWithTheWorkersIndex) {
  EventDispatchTestLog log;
  EventDispatchTestAsyncCameraRecognizerEventHandler handler(&log);
  AsyncCameraRecognizerEventThreadContext context("CameraRecognizerEventDispatcher", 2, &handler);
  AsyncCameraRecognizerEventThreadContext unhandled("CameraRecognizerEventDispatcher", 3, nullptr);
  EventDispatchTestRunRows(EventDispatchTestRowsOfAsyncCameraRecognizerEventThreadContext(), 23,
                           context, unhandled, log);
}

// Covers both person recognizers, which differ in task and context types but share the pair of
// detection events.
TEST(EventDispatchTest, PersonRecognizerTasksForwardWithTheWorkersIndex) {
  EventDispatchTestLog log;
  EventDispatchTestPersonRecognizerEventHandler handler(&log);
  PersonRecognizerEventThreadContext context("CameraRecognizerEventDispatcher", 1, &handler);
  PersonRecognizerEventThreadContext unhandled("CameraRecognizerEventDispatcher", 0, nullptr);
  EventDispatchTestRunRows(EventDispatchTestRowsOfPersonRecognizerEventThreadContext(), 2, context,
                           unhandled, log);

  // Can share the log with the first handler because each step of the previous run has already
  // emptied it.
  EventDispatchTestAsyncPersonCameraRecognizerEventHandler camera_handler(&log);
  AsyncPersonCameraRecognizerEventThreadContext camera_context(
      "PersonCameraRecognizerEventDispatcher", 4, &camera_handler);
  AsyncPersonCameraRecognizerEventThreadContext camera_unhandled(
      "PersonCameraRecognizerEventDispatcher", 0, nullptr);
  EventDispatchTestRunRows(EventDispatchTestRowsOfAsyncPersonCameraRecognizerEventThreadContext(),
                           2, camera_context, camera_unhandled, log);
}

// Puts 300 events into one queue served by three workers and checks that each event is handled
// exactly once, whichever worker takes it.
TEST(EventDispatchTest, WorkersOfAGroupHandEventsOnWithTheirOwnIndex) {
  using Queue =
      hv_utility::thread::BaseThread::BaseTaskQueue<AsyncCameraRecognizerEventThreadContext, bool,
                                                    false>;
  using Group =
      hv_utility::thread::BaseThread::MultiThreadQueueMgr<AsyncCameraRecognizerEventThreadContext,
                                                          bool, false>;
  EventDispatchTestLog log;
  EventDispatchTestAsyncCameraRecognizerEventHandler handler(&log);
  auto queue = std::make_shared<Queue>();
  std::vector<std::shared_ptr<AsyncCameraRecognizerEventThreadContext>> contexts;
  // The contexts get the indexes 0, 1 and 2 and share one handler, so the handler can be called
  // from several threads at a time. The log's mutex is what makes that work.
  for (uint64_t i = 0; i < 3; ++i) {
    contexts.push_back(std::make_shared<AsyncCameraRecognizerEventThreadContext>(
        "CameraRecognizerEventDispatcher", i, &handler));
  }
  Group group;
  ASSERT_TRUE(group.create(contexts, queue));
  // Drops the test's own references before any event is queued, so the workers have to live on the
  // references held by the group.
  contexts.clear();
  constexpr int kEvents = 300;
  // The loop counter serves as the error code and so marks each event: the codes 0 to 299 occur
  // once each.
  for (int i = 0; i < kEvents; ++i) queue->push(std::make_shared<AsyncDetectionErrorEventTask>(i));
  std::vector<EventDispatchTestCall> calls;
  // An upper limit for a run in which events get lost. Normally the loop ends as soon as all calls
  // have arrived.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (calls.size() < static_cast<size_t>(kEvents) &&
         std::chrono::steady_clock::now() < deadline) {
    // Take hands over what has gathered so far, so the calls of several rounds are joined here, in
    // no particular order across workers.
    for (EventDispatchTestCall& call : log.Take()) calls.push_back(std::move(call));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Comes before the ASSERT, which would otherwise leave the test with the group not yet stopped.
  group.stop();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kEvents));
  std::set<int32_t> codes;
  for (const EventDispatchTestCall& call : calls) {
    EXPECT_EQ(call.operation, "OnEventDetectionError");
    // Which worker gets an event depends on scheduling, so the test only requires an index from 0
    // to 2.
    EXPECT_LT(call.ctx_id, 3u);
    codes.insert(call.code);
  }
  // With 300 calls counted above, 300 different codes mean that none was delivered twice and none
  // is missing.
  EXPECT_EQ(codes.size(), static_cast<size_t>(kEvents));
}

// One dispatch operation and the handler operation its event must reach.
template <typename Dispatcher>
struct EventDispatchTestDispatch {
  // Compared with the logged operation, and also shown when the dispatch itself is refused.
  std::string operation;
  // Returns the dispatcher's own answer, which the run expects to be true for every row.
  std::function<bool(Dispatcher&)> dispatch;
};

// Works for all four dispatchers, since each names its record type as DetectRecord. It is the
// complete table for the person recognizers and the start of the one for the face recognizers.
template <typename Dispatcher>
std::vector<EventDispatchTestDispatch<Dispatcher>> EventDispatchTestDetectionDispatches() {
  // The lambda copies this reference, so the record outlives this function and remains valid while
  // the event waits in the queue.
  auto detect = EventDispatchTestRecord<typename Dispatcher::DetectRecord>();
  return {
      {"OnEventDetectionFinish",
       [=](Dispatcher& d) { return d.DispatchEventDetectionFinish(detect); }},
      {"OnEventDetectionError", [](Dispatcher& d) { return d.DispatchEventDetectionError(-1); }},
  };
}

// Adds 16 rows to the two detection rows, which gives the 18 that the recognizer test expects. The
// error codes run from -1 to -9 but are not compared in the dispatch run. What the tasks carry is
// checked by the task tables above.
template <typename Dispatcher>
std::vector<EventDispatchTestDispatch<Dispatcher>> EventDispatchTestFaceDispatches() {
  auto rows = EventDispatchTestDetectionDispatches<Dispatcher>();
  auto detect = EventDispatchTestRecord<typename Dispatcher::DetectRecord>();
  auto extract = EventDispatchTestRecord<typename Dispatcher::ExtractRecord>();
  const std::vector<EventDispatchTestDispatch<Dispatcher>> face = {
      {"OnEventExtractionFinish",
       [=](Dispatcher& d) { return d.DispatchEventExtractionFinish(extract); }},
      {"OnEventExtractionError", [](Dispatcher& d) { return d.DispatchEventExtractionError(-2); }},
      {"OnEventTrackFinish",
       [=](Dispatcher& d) { return d.DispatchEventTrackFinish(detect, extract); }},
      {"OnEventTrackError", [](Dispatcher& d) { return d.DispatchEventTrackError(-3); }},
      {"OnEventIdExtractionFinish",
       [=](Dispatcher& d) { return d.DispatchEventIdExtractionFinish(extract); }},
      {"OnEventIdExtractionError",
       [](Dispatcher& d) { return d.DispatchEventIdExtractionError(-4); }},
      {"OnEventPoseExtractionFinish",
       [=](Dispatcher& d) { return d.DispatchEventPoseExtractionFinish(extract); }},
      {"OnEventPoseExtractionError",
       [](Dispatcher& d) { return d.DispatchEventPoseExtractionError(-5); }},
      {"OnEventAttrExtractionFinish",
       [=](Dispatcher& d) { return d.DispatchEventAttrExtractionFinish(extract); }},
      {"OnEventAttrExtractionError",
       [](Dispatcher& d) { return d.DispatchEventAttrExtractionError(-6); }},
      {"OnEventMaskIdExtractionFinish",
       [=](Dispatcher& d) { return d.DispatchEventMaskIdExtractionFinish(extract); }},
      {"OnEventMaskIdExtractionError",
       [](Dispatcher& d) { return d.DispatchEventMaskIdExtractionError(-7); }},
      {"OnEventMaskPoseExtractionFinish",
       [=](Dispatcher& d) { return d.DispatchEventMaskPoseExtractionFinish(extract); }},
      {"OnEventMaskPoseExtractionError",
       [](Dispatcher& d) { return d.DispatchEventMaskPoseExtractionError(-8); }},
      {"OnEventMaskAttrExtractionFinish",
       [=](Dispatcher& d) { return d.DispatchEventMaskAttrExtractionFinish(extract); }},
      {"OnEventMaskAttrExtractionError",
       [](Dispatcher& d) { return d.DispatchEventMaskAttrExtractionError(-9); }},
  };
  // Appended in table order, which matters because the run compares the calls with the rows by
  // position.
  rows.insert(rows.end(), face.begin(), face.end());
  return rows;
}

// The calls logged until `count` have come, or a minute has passed.
std::vector<EventDispatchTestCall> EventDispatchTestAwaitCalls(EventDispatchTestLog& log,
                                                               size_t count) {
  // May return fewer calls than asked for when the time runs out, or more when the last Take
  // brings several, so callers have to check the size.
  std::vector<EventDispatchTestCall> calls;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The size is tested first, so calls that complete the count in the last round are not lost to
  // the deadline.
  while (calls.size() < count && std::chrono::steady_clock::now() < deadline) {
    for (EventDispatchTestCall& call : log.Take()) calls.push_back(std::move(call));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return calls;
}

// Dispatches every row on a dispatcher of one worker, which keeps their order.
template <typename Dispatcher, typename Handler>
void EventDispatchTestRunDispatches(const char* context_name,
                                    const std::vector<EventDispatchTestDispatch<Dispatcher>>& rows,
                                    size_t expected_rows) {
  // Catches an operation that was forgotten in the table before any thread is started.
  ASSERT_EQ(rows.size(), expected_rows);
  EventDispatchTestLog log;
  Handler handler(&log);
  // Starts with a value other than 0, so that the check after the constructor proves that the
  // dispatcher has written its result.
  int32_t result = -5;
  // Declared after the log and the handler, so it is destroyed before them and its worker does not
  // outlive what it calls.
  Dispatcher dispatcher(1, &handler, &result);
  ASSERT_EQ(result, 0);
  for (const EventDispatchTestDispatch<Dispatcher>& row : rows) {
    EXPECT_TRUE(row.dispatch(dispatcher)) << row.operation;
  }
  // Waits for the worker, since a dispatch returning true says only that the event was accepted
  // and not that it was handled.
  const std::vector<EventDispatchTestCall> calls = EventDispatchTestAwaitCalls(log, rows.size());
  // The loop below indexes both lists with the same i, so they must have the same length.
  ASSERT_EQ(calls.size(), rows.size()) << context_name;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(calls[i].operation, rows[i].operation) << context_name;
    // The single worker has index 0.
    EXPECT_EQ(calls[i].ctx_id, 0u);
  }
}

// Goes through the four dispatchers with their matching handlers. A dispatch operation that queued
// the wrong kind of task would be logged under another operation's name at its position.
TEST(EventDispatchTest, EveryDispatchOperationReachesTheHandlerOperationOfItsEvent) {
  EventDispatchTestRunDispatches<RecognizerEventDispatcher,
                                 EventDispatchTestRecognizerEventHandler>(
      "recognizer", EventDispatchTestFaceDispatches<RecognizerEventDispatcher>(), 18);

  using Camera = AsyncCameraRecognizerEventDispatcher;
  auto camera = EventDispatchTestFaceDispatches<Camera>();
  // One record serves both the check and the verification rows, which is enough here because this
  // run compares names and not addresses.
  auto quality = EventDispatchTestRecord<OrviQualityCheckTask>();
  auto image = EventDispatchTestRecord<OrviImageExtractTask>();
  auto faceImages = EventDispatchTestRecord<OrviFaceImageExtractTask>();
  // The five rows that only the camera dispatcher has bring the 18 face rows to 23.
  camera.insert(
      camera.end(),
      {{"OnEventFaceQualityCheck",
        [=](Camera& d) { return d.DispatchEventFaceQualityCheck(quality); }},
       {"OnEventFaceQualityVerifyFinish",
        [=](Camera& d) { return d.DispatchEventFaceQualityVerifyFinish(quality); }},
       {"OnEventFaceQualityVerifyError",
        [](Camera& d) { return d.DispatchEventFaceQualityVerifyError(-10); }},
       {"OnEventImageExtraction", [=](Camera& d) { return d.DispatchEventImageExtraction(image); }},
       {"OnEventFaceImageExtraction",
        [=](Camera& d) { return d.DispatchEventFaceImagesExtraction(faceImages); }}});
  EventDispatchTestRunDispatches<Camera, EventDispatchTestAsyncCameraRecognizerEventHandler>(
      "camera recognizer", camera, 23);

  EventDispatchTestRunDispatches<PersonRecognizerEventDispatcher,
                                 EventDispatchTestPersonRecognizerEventHandler>(
      "person recognizer", EventDispatchTestDetectionDispatches<PersonRecognizerEventDispatcher>(),
      2);
  EventDispatchTestRunDispatches<AsyncPersonCameraRecognizerEventDispatcher,
                                 EventDispatchTestAsyncPersonCameraRecognizerEventHandler>(
      "person camera recognizer",
      EventDispatchTestDetectionDispatches<AsyncPersonCameraRecognizerEventDispatcher>(), 2);
}

// A recognizer's dispatcher whose later starts can be refused their worker threads.
class EventDispatchTestRefusingDispatcher : public RecognizerEventDispatcher {
 public:
  using RecognizerEventDispatcher::RecognizerEventDispatcher;
  // The base constructor runs before this member is set and before the override below applies, so
  // a start made there is not affected. The flag takes effect for calls to Start on the finished
  // object.
  bool refuse_workers = false;

 protected:
  bool startWorker(hv_utility::thread::BaseThread::WorkerThread<RecognizerEventThreadContext, bool,
                                                                false>& worker) override {
    // With the flag set the thread is not started at all, and false tells the caller that this
    // worker is missing.
    return !refuse_workers && worker.StartThread();
  }
};

// Starts a dispatcher normally, makes a second Start fail and then sends an event. The event has
// to arrive, so a failed start must leave the running worker and its queue in use.
TEST(EventDispatchTest, ARefusedRestartKeepsHandingEventsToTheRunningWorkers) {
  EventDispatchTestLog log;
  EventDispatchTestRecognizerEventHandler handler(&log);
  int32_t result = -5;
  EventDispatchTestRefusingDispatcher dispatcher(1, &handler, &result);
  ASSERT_EQ(result, 0);
  dispatcher.refuse_workers = true;
  // The refusal must be reported to the caller, not hidden behind the workers that still run.
  EXPECT_EQ(dispatcher.Start(), -1);
  ASSERT_TRUE(dispatcher.DispatchEventDetectionError(-1));
  // If the event had gone to a new queue without a worker, nothing would arrive and this wait
  // would end after a minute with an empty list.
  const std::vector<EventDispatchTestCall> calls = EventDispatchTestAwaitCalls(log, 1);
  ASSERT_EQ(calls.size(), 1u) << "the event went to a queue that no worker serves";
  EXPECT_EQ(calls[0].operation, "OnEventDetectionError");
}

// A recognizer's route for one event: queued under the slot's lock when the slot holds a
// dispatcher, handled on the calling thread with the lock released when it holds none.
TEST(EventDispatchTest, AnEventIsDispatchedUnderTheSlotLockOrHandledWithoutIt) {
  // An empty type is enough, because RouteEvent hands the dispatcher to the callback and the
  // callback decides the result.
  struct Refusing {};
  // The mutex is recursive, so the thread that holds it could lock it again. Asking from the same
  // thread would therefore always find it free.
  std::recursive_mutex mutex;
  // Whether another thread could take the slot's lock at this moment.
  auto lockIsFree = [&mutex] {
    // launch::async forces a thread of its own, where a deferred call would run on the asking
    // thread. get() waits for the answer, so the probe describes the moment of the call.
    return std::async(std::launch::async, [&mutex] {
             if (!mutex.try_lock()) return false;
             // Only the thread that took the lock may release it, and it must do so before it ends
             // or RouteEvent could not take the lock again.
             mutex.unlock();
             return true;
           }).get();
  };
  std::shared_ptr<Refusing> none;
  bool handled = false;
  // With an empty slot the event is handled by the last callback, on this thread, and the result
  // is FR_OK. The probe inside the callback reports whether the lock was released by then.
  EXPECT_EQ(RouteEvent(
                mutex, none, [](Refusing&) { return true; },
                [&] { handled = lockIsFree(); }),
            FR_OK);
  EXPECT_TRUE(handled) << "handled inline, with the lock released";

  auto dispatcher = std::make_shared<Refusing>();
  // The dispatcher's answer decides the result: true gives FR_OK and false gives FR_OUT_OF_MEMORY.
  // A refusal must not fall back to handling the event inline.
  for (const bool accepts : {true, false}) {
    bool dispatchedUnderLock = false;
    handled = false;
    EXPECT_EQ(RouteEvent(
                  mutex, dispatcher,
                  [&](Refusing&) {
                    // Holding the lock during the dispatch keeps other threads that honour it from
                    // replacing the slot's dispatcher halfway through.
                    dispatchedUnderLock = !lockIsFree();
                    return accepts;
                  },
                  [&] { handled = true; }),
              accepts ? FR_OK : FR_OUT_OF_MEMORY);
    EXPECT_TRUE(dispatchedUnderLock);
    EXPECT_FALSE(handled) << "a slot with a dispatcher never handles inline";
  }
}

}  // namespace

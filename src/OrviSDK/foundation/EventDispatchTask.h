// The event tasks of every dispatcher: each carries what its event carries and, run with a
// worker's context, hands it to that context's handler operation with the worker's index.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "hv_utility/thread/base_thread/base_task.h"

template <typename Ctx>
using EventTask = hv_utility::thread::BaseThread::BaseTask<Ctx, bool, false>;

// The event task class that carries the event of handler operation kOperation: what a dispatcher
// queues for that event. Each task class declared with the macros below names itself here.
template <auto kOperation>
struct EventTaskFor;

// A finish event with one result record; false without a context or a record.
template <typename Ctx, typename Record, auto kOperation>
class RecordEventTask : public EventTask<Ctx> {
 public:
  RecordEventTask(const char* name, std::shared_ptr<Record> record)
      : EventTask<Ctx>(name, false), record_(std::move(record)) {}

  bool operator()(Ctx* ctx) override {
    if (ctx == nullptr || !record_) return false;
    (ctx->*kOperation)(ctx->GetCtxId(), record_);
    return true;
  }

 private:
  std::shared_ptr<Record> record_;
};

// A track finish event: the detection record, then the extraction record. Only the extraction
// record is required.
template <typename Ctx, typename DetectRecord, typename ExtractRecord, auto kOperation>
class TrackEventTask : public EventTask<Ctx> {
 public:
  TrackEventTask(const char* name, std::shared_ptr<DetectRecord> detect,
                 std::shared_ptr<ExtractRecord> extract)
      : EventTask<Ctx>(name, false), detect_(std::move(detect)), extract_(std::move(extract)) {}
  bool operator()(Ctx* ctx) override {
    if (ctx == nullptr || !extract_) return false;
    (ctx->*kOperation)(ctx->GetCtxId(), detect_, extract_);
    return true;
  }

 private:
  std::shared_ptr<DetectRecord> detect_;
  // Declared last, so released first.
  std::shared_ptr<ExtractRecord> extract_;
};

// An error event with its code; false only without a context.
template <typename Ctx, auto kOperation>
class ErrorEventTask : public EventTask<Ctx> {
 public:
  ErrorEventTask(const char* name, int32_t code) : EventTask<Ctx>(name, false), code_(code) {}

  bool operator()(Ctx* ctx) override {
    if (ctx == nullptr) return false;
    (ctx->*kOperation)(ctx->GetCtxId(), code_);
    return true;
  }

 private:
  int32_t code_;
};

// Each concrete task is named after its own class and is the task of its handler operation.
#define ORVI_EVENT_TASK_FOR(Handler, Operation, Class) \
  template <>                                          \
  struct EventTaskFor<&Handler::Operation> {           \
    using Type = Class;                                \
  }

#define ORVI_RECORD_EVENT_TASK(Class, Ctx, Handler, Record, Operation)                             \
  class Class : public RecordEventTask<Ctx, Record, &Handler::Operation> {                         \
   public:                                                                                         \
    explicit Class(std::shared_ptr<Record> record) : RecordEventTask(#Class, std::move(record)) {} \
  };                                                                                               \
  ORVI_EVENT_TASK_FOR(Handler, Operation, Class)

#define ORVI_TRACK_EVENT_TASK(Class, Ctx, Handler, DetectRecord, ExtractRecord, Operation)     \
  class Class : public TrackEventTask<Ctx, DetectRecord, ExtractRecord, &Handler::Operation> { \
   public:                                                                                     \
    Class(std::shared_ptr<DetectRecord> detect, std::shared_ptr<ExtractRecord> extract)        \
        : TrackEventTask(#Class, std::move(detect), std::move(extract)) {}                     \
  };                                                                                           \
  ORVI_EVENT_TASK_FOR(Handler, Operation, Class)

#define ORVI_ERROR_EVENT_TASK(Class, Ctx, Handler, Operation)      \
  class Class : public ErrorEventTask<Ctx, &Handler::Operation> {  \
   public:                                                         \
    explicit Class(int32_t code) : ErrorEventTask(#Class, code) {} \
  };                                                               \
  ORVI_EVENT_TASK_FOR(Handler, Operation, Class)

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AsyncCameraRecognizerEventTasks.h"
#include "AsyncPersonCameraRecognizerEventTasks.h"
#include "PersonRecognizerEventTasks.h"
#include "RecognizerEventTasks.h"
#include "hv_utility/thread/base_thread/base_task_queue.h"
#include "hv_utility/thread/base_thread/multi_thread_queue_mgr.h"

namespace {

// The records belong to the recognizers and are only carried by the dispatch: a reference that
// shares an unrelated owner stands in for one, and only its address is ever compared.
template <typename Record>
std::shared_ptr<Record> EventDispatchTestRecord() {
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<Record>(owner, reinterpret_cast<Record*>(owner.get()));
}

struct EventDispatchTestCall {
  std::string operation;
  uint64_t ctx_id;
  const void* first;
  const void* second;
  int32_t code;
};

class EventDispatchTestLog {
 public:
  void Add(EventDispatchTestCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<EventDispatchTestCall> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(calls_);
  }

 private:
  std::mutex mutex_;
  std::vector<EventDispatchTestCall> calls_;
};

// One row per event task: how to make it with a record (or code), and what it must call.
template <typename Ctx>
struct EventDispatchTestRow {
  std::string name;
  std::string operation;
  std::function<std::shared_ptr<EventTask<Ctx>>(bool with_record)> make;
  const void* first;
  const void* second;
  int32_t code;
  bool needs_record;
};

class EventDispatchTestRecognizerEventHandler : public RecognizerEventHandler {
 public:
  explicit EventDispatchTestRecognizerEventHandler(EventDispatchTestLog* log) : log_(log) {}
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<RecognizerDetectTask>& task) override {
    log_->Add({"OnEventDetectionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventDetectionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventExtractionFinish(uint64_t ctx_id,
                               const std::shared_ptr<RecognizerExtractTask>& task) override {
    log_->Add({"OnEventExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventTrackFinish(uint64_t ctx_id, const std::shared_ptr<RecognizerDetectTask>& detect_task,
                          const std::shared_ptr<RecognizerExtractTask>& extract_task) override {
    log_->Add({"OnEventTrackFinish", ctx_id, detect_task.get(), extract_task.get(), 0});
  }
  void OnEventTrackError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventTrackError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventIdExtractionFinish(uint64_t ctx_id,
                                 const std::shared_ptr<RecognizerExtractTask>& task) override {
    log_->Add({"OnEventIdExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventIdExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventIdExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventPoseExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<RecognizerExtractTask>& task) override {
    log_->Add({"OnEventPoseExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventPoseExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventPoseExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventAttrExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<RecognizerExtractTask>& task) override {
    log_->Add({"OnEventAttrExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventAttrExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventAttrExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventMaskIdExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventMaskIdExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventMaskPoseExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventMaskPoseExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventMaskAttrExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventMaskAttrExtractionError", ctx_id, nullptr, nullptr, code});
  }

  void OnEventMaskIdExtractionFinish(uint64_t ctx_id,
                                     const std::shared_ptr<RecognizerExtractTask>& task) override {
    log_->Add({"OnEventMaskIdExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventMaskPoseExtractionFinish(
      uint64_t ctx_id, const std::shared_ptr<RecognizerExtractTask>& task) override {
    log_->Add({"OnEventMaskPoseExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventMaskAttrExtractionFinish(
      uint64_t ctx_id, const std::shared_ptr<RecognizerExtractTask>& task) override {
    log_->Add({"OnEventMaskAttrExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }

 private:
  EventDispatchTestLog* log_;
};

std::vector<EventDispatchTestRow<RecognizerEventThreadContext>>
EventDispatchTestRowsOfRecognizerEventThreadContext() {
  std::vector<EventDispatchTestRow<RecognizerEventThreadContext>> rows;
  {
    auto record = EventDispatchTestRecord<RecognizerDetectTask>();
    rows.push_back(
        {"RecognizerDetectionFinishEventTask", "OnEventDetectionFinish",
         [record](bool with_record) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
           return std::make_shared<RecognizerDetectionFinishEventTask>(with_record ? record
                                                                                   : nullptr);
         },
         record.get(), nullptr, 0, true});
  }
  rows.push_back({"RecognizerDetectionErrorEventTask", "OnEventDetectionError",
                  [](bool) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
                    return std::make_shared<RecognizerDetectionErrorEventTask>(-4);
                  },
                  nullptr, nullptr, -4, false});
  {
    auto record = EventDispatchTestRecord<RecognizerExtractTask>();
    rows.push_back(
        {"RecognizerExtractionFinishEventTask", "OnEventExtractionFinish",
         [record](bool with_record) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
           return std::make_shared<RecognizerExtractionFinishEventTask>(with_record ? record
                                                                                    : nullptr);
         },
         record.get(), nullptr, 0, true});
  }
  rows.push_back({"RecognizerExtractionErrorEventTask", "OnEventExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
                    return std::make_shared<RecognizerExtractionErrorEventTask>(-6);
                  },
                  nullptr, nullptr, -6, false});
  {
    auto detect = EventDispatchTestRecord<RecognizerDetectTask>();
    auto extract = EventDispatchTestRecord<RecognizerExtractTask>();
    rows.push_back({"RecognizerTrackFinishEventTask", "OnEventTrackFinish",
                    [detect, extract](bool with_record)
                        -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
                      return std::make_shared<RecognizerTrackFinishEventTask>(
                          detect, with_record ? extract : nullptr);
                    },
                    detect.get(), extract.get(), 0, true});
  }
  rows.push_back({"RecognizerTrackErrorEventTask", "OnEventTrackError",
                  [](bool) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
                    return std::make_shared<RecognizerTrackErrorEventTask>(-8);
                  },
                  nullptr, nullptr, -8, false});
  {
    auto record = EventDispatchTestRecord<RecognizerExtractTask>();
    rows.push_back(
        {"RecognizerIdExtractionFinishEventTask", "OnEventIdExtractionFinish",
         [record](bool with_record) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
           return std::make_shared<RecognizerIdExtractionFinishEventTask>(with_record ? record
                                                                                      : nullptr);
         },
         record.get(), nullptr, 0, true});
  }
  rows.push_back({"RecognizerIdExtractionErrorEventTask", "OnEventIdExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
                    return std::make_shared<RecognizerIdExtractionErrorEventTask>(-10);
                  },
                  nullptr, nullptr, -10, false});
  {
    auto record = EventDispatchTestRecord<RecognizerExtractTask>();
    rows.push_back(
        {"RecognizerPoseExtractionFinishEventTask", "OnEventPoseExtractionFinish",
         [record](bool with_record) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
           return std::make_shared<RecognizerPoseExtractionFinishEventTask>(with_record ? record
                                                                                        : nullptr);
         },
         record.get(), nullptr, 0, true});
  }
  rows.push_back({"RecognizerPoseExtractionErrorEventTask", "OnEventPoseExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
                    return std::make_shared<RecognizerPoseExtractionErrorEventTask>(-12);
                  },
                  nullptr, nullptr, -12, false});
  {
    auto record = EventDispatchTestRecord<RecognizerExtractTask>();
    rows.push_back(
        {"RecognizerAttrExtractionFinishEventTask", "OnEventAttrExtractionFinish",
         [record](bool with_record) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
           return std::make_shared<RecognizerAttrExtractionFinishEventTask>(with_record ? record
                                                                                        : nullptr);
         },
         record.get(), nullptr, 0, true});
  }
  rows.push_back({"RecognizerAttrExtractionErrorEventTask", "OnEventAttrExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
                    return std::make_shared<RecognizerAttrExtractionErrorEventTask>(-14);
                  },
                  nullptr, nullptr, -14, false});
  {
    auto record = EventDispatchTestRecord<RecognizerExtractTask>();
    rows.push_back(
        {"RecognizerMaskIdExtractionFinishEventTask", "OnEventMaskIdExtractionFinish",
         [record](bool with_record) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
           return std::make_shared<RecognizerMaskIdExtractionFinishEventTask>(
               with_record ? record : nullptr);
         },
         record.get(), nullptr, 0, true});
  }
  rows.push_back({"RecognizerMaskIdExtractionErrorEventTask", "OnEventMaskIdExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
                    return std::make_shared<RecognizerMaskIdExtractionErrorEventTask>(-16);
                  },
                  nullptr, nullptr, -16, false});
  {
    auto record = EventDispatchTestRecord<RecognizerExtractTask>();
    rows.push_back(
        {"RecognizerMaskPoseExtractionFinishEventTask", "OnEventMaskPoseExtractionFinish",
         [record](bool with_record) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
           return std::make_shared<RecognizerMaskPoseExtractionFinishEventTask>(
               with_record ? record : nullptr);
         },
         record.get(), nullptr, 0, true});
  }
  rows.push_back({"RecognizerMaskPoseExtractionErrorEventTask", "OnEventMaskPoseExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
                    return std::make_shared<RecognizerMaskPoseExtractionErrorEventTask>(-18);
                  },
                  nullptr, nullptr, -18, false});
  {
    auto record = EventDispatchTestRecord<RecognizerExtractTask>();
    rows.push_back(
        {"RecognizerMaskAttrExtractionFinishEventTask", "OnEventMaskAttrExtractionFinish",
         [record](bool with_record) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
           return std::make_shared<RecognizerMaskAttrExtractionFinishEventTask>(
               with_record ? record : nullptr);
         },
         record.get(), nullptr, 0, true});
  }
  rows.push_back({"RecognizerMaskAttrExtractionErrorEventTask", "OnEventMaskAttrExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<RecognizerEventThreadContext>> {
                    return std::make_shared<RecognizerMaskAttrExtractionErrorEventTask>(-20);
                  },
                  nullptr, nullptr, -20, false});
  return rows;
}

class EventDispatchTestAsyncCameraRecognizerEventHandler
    : public AsyncCameraRecognizerEventHandler {
 public:
  explicit EventDispatchTestAsyncCameraRecognizerEventHandler(EventDispatchTestLog* log)
      : log_(log) {}
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<OrviDetectTask>& task) override {
    log_->Add({"OnEventDetectionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventDetectionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventExtractionFinish(uint64_t ctx_id,
                               const std::shared_ptr<OrviExtractTask>& task) override {
    log_->Add({"OnEventExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventIdExtractionFinish(uint64_t ctx_id,
                                 const std::shared_ptr<OrviExtractTask>& task) override {
    log_->Add({"OnEventIdExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventIdExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventIdExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventPoseExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<OrviExtractTask>& task) override {
    log_->Add({"OnEventPoseExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventPoseExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventPoseExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventAttrExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<OrviExtractTask>& task) override {
    log_->Add({"OnEventAttrExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventAttrExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventAttrExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventMaskIdExtractionFinish(uint64_t ctx_id,
                                     const std::shared_ptr<OrviExtractTask>& task) override {
    log_->Add({"OnEventMaskIdExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventMaskIdExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventMaskIdExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventTrackFinish(uint64_t ctx_id, const std::shared_ptr<OrviDetectTask>& detect_task,
                          const std::shared_ptr<OrviExtractTask>& extract_task) override {
    log_->Add({"OnEventTrackFinish", ctx_id, detect_task.get(), extract_task.get(), 0});
  }
  void OnEventTrackError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventTrackError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventImageExtraction(uint64_t ctx_id,
                              const std::shared_ptr<OrviImageExtractTask>& task) override {
    log_->Add({"OnEventImageExtraction", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventFaceQualityCheck(uint64_t ctx_id,
                               const std::shared_ptr<OrviQualityCheckTask>& task) override {
    log_->Add({"OnEventFaceQualityCheck", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventFaceQualityVerifyError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventFaceQualityVerifyError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventMaskPoseExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<OrviExtractTask>& task) override {
    log_->Add({"OnEventMaskPoseExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventMaskPoseExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventMaskPoseExtractionError", ctx_id, nullptr, nullptr, code});
  }
  void OnEventMaskAttrExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<OrviExtractTask>& task) override {
    log_->Add({"OnEventMaskAttrExtractionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventMaskAttrExtractionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventMaskAttrExtractionError", ctx_id, nullptr, nullptr, code});
  }

  void OnEventFaceImageExtraction(uint64_t ctx_id,
                                  const std::shared_ptr<OrviFaceImageExtractTask>& task) override {
    log_->Add({"OnEventFaceImageExtraction", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventFaceQualityVerifyFinish(uint64_t ctx_id,
                                      const std::shared_ptr<OrviQualityCheckTask>& task) override {
    log_->Add({"OnEventFaceQualityVerifyFinish", ctx_id, task.get(), nullptr, 0});
  }

 private:
  EventDispatchTestLog* log_;
};

std::vector<EventDispatchTestRow<AsyncCameraRecognizerEventThreadContext>>
EventDispatchTestRowsOfAsyncCameraRecognizerEventThreadContext() {
  std::vector<EventDispatchTestRow<AsyncCameraRecognizerEventThreadContext>> rows;
  {
    auto record = EventDispatchTestRecord<OrviDetectTask>();
    rows.push_back({"AsyncDetectionFinishEventTask", "OnEventDetectionFinish",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncDetectionFinishEventTask>(with_record ? record
                                                                                         : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  rows.push_back({"AsyncDetectionErrorEventTask", "OnEventDetectionError",
                  [](bool) -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                    return std::make_shared<AsyncDetectionErrorEventTask>(-4);
                  },
                  nullptr, nullptr, -4, false});
  {
    auto record = EventDispatchTestRecord<OrviExtractTask>();
    rows.push_back({"AsyncExtractionFinishEventTask", "OnEventExtractionFinish",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncExtractionFinishEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  rows.push_back({"AsyncExtractionErrorEventTask", "OnEventExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                    return std::make_shared<AsyncExtractionErrorEventTask>(-6);
                  },
                  nullptr, nullptr, -6, false});
  {
    auto record = EventDispatchTestRecord<OrviExtractTask>();
    rows.push_back({"AsyncIdExtractionFinishEventTask", "OnEventIdExtractionFinish",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncIdExtractionFinishEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  rows.push_back({"AsyncIdExtractionErrorEventTask", "OnEventIdExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                    return std::make_shared<AsyncIdExtractionErrorEventTask>(-8);
                  },
                  nullptr, nullptr, -8, false});
  {
    auto record = EventDispatchTestRecord<OrviExtractTask>();
    rows.push_back({"AsyncPoseExtractionFinishEventTask", "OnEventPoseExtractionFinish",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncPoseExtractionFinishEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  rows.push_back({"AsyncPoseExtractionErrorEventTask", "OnEventPoseExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                    return std::make_shared<AsyncPoseExtractionErrorEventTask>(-10);
                  },
                  nullptr, nullptr, -10, false});
  {
    auto record = EventDispatchTestRecord<OrviExtractTask>();
    rows.push_back({"AsyncAttrExtractionFinishEventTask", "OnEventAttrExtractionFinish",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncAttrExtractionFinishEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  rows.push_back({"AsyncAttrExtractionErrorEventTask", "OnEventAttrExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                    return std::make_shared<AsyncAttrExtractionErrorEventTask>(-12);
                  },
                  nullptr, nullptr, -12, false});
  {
    auto record = EventDispatchTestRecord<OrviExtractTask>();
    rows.push_back({"AsyncMaskIdExtractionFinishEventTask", "OnEventMaskIdExtractionFinish",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncMaskIdExtractionFinishEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  rows.push_back({"AsyncMaskIdExtractionErrorEventTask", "OnEventMaskIdExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                    return std::make_shared<AsyncMaskIdExtractionErrorEventTask>(-14);
                  },
                  nullptr, nullptr, -14, false});
  {
    auto detect = EventDispatchTestRecord<OrviDetectTask>();
    auto extract = EventDispatchTestRecord<OrviExtractTask>();
    rows.push_back({"AsyncTrackFinishEventTask", "OnEventTrackFinish",
                    [detect, extract](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncTrackFinishEventTask>(
                          detect, with_record ? extract : nullptr);
                    },
                    detect.get(), extract.get(), 0, true});
  }
  rows.push_back({"AsyncTrackErrorEventTask", "OnEventTrackError",
                  [](bool) -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                    return std::make_shared<AsyncTrackErrorEventTask>(-16);
                  },
                  nullptr, nullptr, -16, false});
  {
    auto record = EventDispatchTestRecord<OrviFaceImageExtractTask>();
    rows.push_back({"AsyncFaceImageExtractionEventTask", "OnEventFaceImageExtraction",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncFaceImageExtractionEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  {
    auto record = EventDispatchTestRecord<OrviImageExtractTask>();
    rows.push_back({"AsyncImageExtractionEventTask", "OnEventImageExtraction",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncImageExtractionEventTask>(with_record ? record
                                                                                         : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  {
    auto record = EventDispatchTestRecord<OrviQualityCheckTask>();
    rows.push_back({"AsyncFaceQualityCheckEventTask", "OnEventFaceQualityCheck",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncFaceQualityCheckEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  {
    auto record = EventDispatchTestRecord<OrviQualityCheckTask>();
    rows.push_back({"AsyncFaceQualityVerifyFinishEventTask", "OnEventFaceQualityVerifyFinish",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncFaceQualityVerifyFinishEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  rows.push_back({"AsyncFaceQualityVerifyErrorEventTask", "OnEventFaceQualityVerifyError",
                  [](bool) -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                    return std::make_shared<AsyncFaceQualityVerifyErrorEventTask>(-21);
                  },
                  nullptr, nullptr, -21, false});
  {
    auto record = EventDispatchTestRecord<OrviExtractTask>();
    rows.push_back({"AsyncMaskPoseExtractionFinishEventTask", "OnEventMaskPoseExtractionFinish",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncMaskPoseExtractionFinishEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  rows.push_back({"AsyncMaskPoseExtractionErrorEventTask", "OnEventMaskPoseExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                    return std::make_shared<AsyncMaskPoseExtractionErrorEventTask>(-23);
                  },
                  nullptr, nullptr, -23, false});
  {
    auto record = EventDispatchTestRecord<OrviExtractTask>();
    rows.push_back({"AsyncMaskAttrExtractionFinishEventTask", "OnEventMaskAttrExtractionFinish",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                      return std::make_shared<AsyncMaskAttrExtractionFinishEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  rows.push_back({"AsyncMaskAttrExtractionErrorEventTask", "OnEventMaskAttrExtractionError",
                  [](bool) -> std::shared_ptr<EventTask<AsyncCameraRecognizerEventThreadContext>> {
                    return std::make_shared<AsyncMaskAttrExtractionErrorEventTask>(-25);
                  },
                  nullptr, nullptr, -25, false});
  return rows;
}

class EventDispatchTestPersonRecognizerEventHandler : public PersonRecognizerEventHandler {
 public:
  explicit EventDispatchTestPersonRecognizerEventHandler(EventDispatchTestLog* log) : log_(log) {}
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<PersonRecognizerDetectTask>& task) override {
    log_->Add({"OnEventDetectionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventDetectionError", ctx_id, nullptr, nullptr, code});
  }

 private:
  EventDispatchTestLog* log_;
};

std::vector<EventDispatchTestRow<PersonRecognizerEventThreadContext>>
EventDispatchTestRowsOfPersonRecognizerEventThreadContext() {
  std::vector<EventDispatchTestRow<PersonRecognizerEventThreadContext>> rows;
  {
    auto record = EventDispatchTestRecord<PersonRecognizerDetectTask>();
    rows.push_back({"PersonRecognizerDetectionFinishEventTask", "OnEventDetectionFinish",
                    [record](bool with_record)
                        -> std::shared_ptr<EventTask<PersonRecognizerEventThreadContext>> {
                      return std::make_shared<PersonRecognizerDetectionFinishEventTask>(
                          with_record ? record : nullptr);
                    },
                    record.get(), nullptr, 0, true});
  }
  rows.push_back({"PersonRecognizerDetectionErrorEventTask", "OnEventDetectionError",
                  [](bool) -> std::shared_ptr<EventTask<PersonRecognizerEventThreadContext>> {
                    return std::make_shared<PersonRecognizerDetectionErrorEventTask>(-4);
                  },
                  nullptr, nullptr, -4, false});
  return rows;
}

class EventDispatchTestAsyncPersonCameraRecognizerEventHandler
    : public AsyncPersonCameraRecognizerEventHandler {
 public:
  explicit EventDispatchTestAsyncPersonCameraRecognizerEventHandler(EventDispatchTestLog* log)
      : log_(log) {}
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<OrviPersonDetectTask>& task) override {
    log_->Add({"OnEventDetectionFinish", ctx_id, task.get(), nullptr, 0});
  }
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override {
    log_->Add({"OnEventDetectionError", ctx_id, nullptr, nullptr, code});
  }

 private:
  EventDispatchTestLog* log_;
};

std::vector<EventDispatchTestRow<AsyncPersonCameraRecognizerEventThreadContext>>
EventDispatchTestRowsOfAsyncPersonCameraRecognizerEventThreadContext() {
  std::vector<EventDispatchTestRow<AsyncPersonCameraRecognizerEventThreadContext>> rows;
  {
    auto record = EventDispatchTestRecord<OrviPersonDetectTask>();
    rows.push_back(
        {"AsyncPersonDetectionFinishEventTask", "OnEventDetectionFinish",
         [record](bool with_record)
             -> std::shared_ptr<EventTask<AsyncPersonCameraRecognizerEventThreadContext>> {
           return std::make_shared<AsyncPersonDetectionFinishEventTask>(with_record ? record
                                                                                    : nullptr);
         },
         record.get(), nullptr, 0, true});
  }
  rows.push_back(
      {"AsyncPersonDetectionErrorEventTask", "OnEventDetectionError",
       [](bool) -> std::shared_ptr<EventTask<AsyncPersonCameraRecognizerEventThreadContext>> {
         return std::make_shared<AsyncPersonDetectionErrorEventTask>(-4);
       },
       nullptr, nullptr, -4, false});
  return rows;
}

template <typename Ctx>
void EventDispatchTestRunRows(const std::vector<EventDispatchTestRow<Ctx>>& rows,
                              size_t expected_rows, Ctx& context, Ctx& unhandled,
                              EventDispatchTestLog& log) {
  ASSERT_EQ(rows.size(), expected_rows);
  EXPECT_TRUE(context.create());
  for (const EventDispatchTestRow<Ctx>& row : rows) {
    SCOPED_TRACE(row.name);
    auto task = row.make(true);
    EXPECT_EQ(task->name(), row.name);
    EXPECT_FALSE(task->getResult());
    EXPECT_EQ(task->getCompleteEvent(), nullptr);
    EXPECT_FALSE((*task)(nullptr));
    EXPECT_TRUE(log.Take().empty());

    EXPECT_TRUE((*task)(&context));
    const std::vector<EventDispatchTestCall> calls = log.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, row.operation);
    EXPECT_EQ(calls[0].ctx_id, context.GetCtxId());
    EXPECT_EQ(calls[0].first, row.first);
    EXPECT_EQ(calls[0].second, row.second);
    EXPECT_EQ(calls[0].code, row.code);

    // Without a handler the context drops the event; the task still did its part.
    EXPECT_TRUE((*task)(&unhandled));
    EXPECT_TRUE(log.Take().empty());

    if (row.needs_record) {
      auto bare = row.make(false);
      EXPECT_FALSE((*bare)(&context));
      EXPECT_TRUE(log.Take().empty());
    }
  }
}

TEST(EventDispatchTest, RecognizerTasksForwardWithTheWorkersIndex) {
  EventDispatchTestLog log;
  EventDispatchTestRecognizerEventHandler handler(&log);
  RecognizerEventThreadContext context("RecognizerEventDispatcher", 5, &handler);
  RecognizerEventThreadContext unhandled("RecognizerEventDispatcher", 6, nullptr);
  EventDispatchTestRunRows(EventDispatchTestRowsOfRecognizerEventThreadContext(), 18, context,
                           unhandled, log);
}

TEST(EventDispatchTest, CameraRecognizerTasksForwardWithTheWorkersIndex) {
  EventDispatchTestLog log;
  EventDispatchTestAsyncCameraRecognizerEventHandler handler(&log);
  AsyncCameraRecognizerEventThreadContext context("CameraRecognizerEventDispatcher", 2, &handler);
  AsyncCameraRecognizerEventThreadContext unhandled("CameraRecognizerEventDispatcher", 3, nullptr);
  EventDispatchTestRunRows(EventDispatchTestRowsOfAsyncCameraRecognizerEventThreadContext(), 23,
                           context, unhandled, log);
}

TEST(EventDispatchTest, PersonRecognizerTasksForwardWithTheWorkersIndex) {
  EventDispatchTestLog log;
  EventDispatchTestPersonRecognizerEventHandler handler(&log);
  PersonRecognizerEventThreadContext context("CameraRecognizerEventDispatcher", 1, &handler);
  PersonRecognizerEventThreadContext unhandled("CameraRecognizerEventDispatcher", 0, nullptr);
  EventDispatchTestRunRows(EventDispatchTestRowsOfPersonRecognizerEventThreadContext(), 2, context,
                           unhandled, log);

  EventDispatchTestAsyncPersonCameraRecognizerEventHandler camera_handler(&log);
  AsyncPersonCameraRecognizerEventThreadContext camera_context(
      "PersonCameraRecognizerEventDispatcher", 4, &camera_handler);
  AsyncPersonCameraRecognizerEventThreadContext camera_unhandled(
      "PersonCameraRecognizerEventDispatcher", 0, nullptr);
  EventDispatchTestRunRows(EventDispatchTestRowsOfAsyncPersonCameraRecognizerEventThreadContext(),
                           2, camera_context, camera_unhandled, log);
}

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
  for (uint64_t i = 0; i < 3; ++i) {
    contexts.push_back(std::make_shared<AsyncCameraRecognizerEventThreadContext>(
        "CameraRecognizerEventDispatcher", i, &handler));
  }
  Group group;
  ASSERT_TRUE(group.create(contexts, queue));
  contexts.clear();
  constexpr int kEvents = 300;
  for (int i = 0; i < kEvents; ++i) queue->push(std::make_shared<AsyncDetectionErrorEventTask>(i));
  std::vector<EventDispatchTestCall> calls;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (calls.size() < static_cast<size_t>(kEvents) &&
         std::chrono::steady_clock::now() < deadline) {
    for (EventDispatchTestCall& call : log.Take()) calls.push_back(std::move(call));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  group.stop();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kEvents));
  std::set<int32_t> codes;
  for (const EventDispatchTestCall& call : calls) {
    EXPECT_EQ(call.operation, "OnEventDetectionError");
    EXPECT_LT(call.ctx_id, 3u);
    codes.insert(call.code);
  }
  EXPECT_EQ(codes.size(), static_cast<size_t>(kEvents));
}

}  // namespace

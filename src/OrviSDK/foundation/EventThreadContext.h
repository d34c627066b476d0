// The worker context shared by every event dispatcher: it is the handler interface itself and
// forwards each event, unchanged, to the handler it was given. The handlers inherit the event
// sets they share (EventHandler.h); their forwarding is written once below, for any handler that
// inherits them with its own task records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "hv_utility/thread/base_thread/base_thread_context.h"

template <typename Handler>
class EventThreadContext : public hv_utility::thread::BaseThread::BaseThreadContext,
                           public Handler {
 public:
  using EventHandler = Handler;

  // `handler` is not owned and may be null: events are then dropped.
  EventThreadContext(const std::string& name, uint64_t ctx_id, Handler* handler)
      : BaseThreadContext(name), ctx_id_(ctx_id), handler_(handler) {}

  // Nothing to prepare on the worker's thread.
  bool create() override { return true; }
  uint64_t GetCtxId() const { return ctx_id_; }

 protected:
  // `operation` is a member of Handler or of an event set it inherits.
  template <typename Operation, typename... Args>
  void Forward(Operation operation, uint64_t ctx_id, Args&&... args) {
    if (handler_ != nullptr) (handler_->*operation)(ctx_id, std::forward<Args>(args)...);
  }

 private:
  uint64_t ctx_id_;
  Handler* handler_;
};

// Forwards the detection events: OnEventDetectionFinish and OnEventDetectionError.
template <typename Handler, typename DetectTask>
class DetectionEventThreadContext : public EventThreadContext<Handler> {
 public:
  using DetectRecord = DetectTask;
  using EventThreadContext<Handler>::EventThreadContext;

  void OnEventDetectionFinish(uint64_t ctx_id, const std::shared_ptr<DetectTask>& task) override {
    this->Forward(&Handler::OnEventDetectionFinish, ctx_id, task);
  }
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override {
    this->Forward(&Handler::OnEventDetectionError, ctx_id, code);
  }
};

// Forwards the detection events and those of the face recognizers' extraction and tracking.
template <typename Handler, typename DetectTask, typename ExtractTask>
class FaceEventThreadContext : public DetectionEventThreadContext<Handler, DetectTask> {
 public:
  using ExtractRecord = ExtractTask;
  using DetectionEventThreadContext<Handler, DetectTask>::DetectionEventThreadContext;

  void OnEventExtractionFinish(uint64_t ctx_id, const std::shared_ptr<ExtractTask>& task) override {
    this->Forward(&Handler::OnEventExtractionFinish, ctx_id, task);
  }
  void OnEventExtractionError(uint64_t ctx_id, int32_t code) override {
    this->Forward(&Handler::OnEventExtractionError, ctx_id, code);
  }
  void OnEventTrackFinish(uint64_t ctx_id, const std::shared_ptr<DetectTask>& detect_task,
                          const std::shared_ptr<ExtractTask>& extract_task) override {
    this->Forward(&Handler::OnEventTrackFinish, ctx_id, detect_task, extract_task);
  }
  void OnEventTrackError(uint64_t ctx_id, int32_t code) override {
    this->Forward(&Handler::OnEventTrackError, ctx_id, code);
  }
  void OnEventIdExtractionFinish(uint64_t ctx_id,
                                 const std::shared_ptr<ExtractTask>& task) override {
    this->Forward(&Handler::OnEventIdExtractionFinish, ctx_id, task);
  }
  void OnEventIdExtractionError(uint64_t ctx_id, int32_t code) override {
    this->Forward(&Handler::OnEventIdExtractionError, ctx_id, code);
  }
  void OnEventPoseExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<ExtractTask>& task) override {
    this->Forward(&Handler::OnEventPoseExtractionFinish, ctx_id, task);
  }
  void OnEventPoseExtractionError(uint64_t ctx_id, int32_t code) override {
    this->Forward(&Handler::OnEventPoseExtractionError, ctx_id, code);
  }
  void OnEventAttrExtractionFinish(uint64_t ctx_id,
                                   const std::shared_ptr<ExtractTask>& task) override {
    this->Forward(&Handler::OnEventAttrExtractionFinish, ctx_id, task);
  }
  void OnEventAttrExtractionError(uint64_t ctx_id, int32_t code) override {
    this->Forward(&Handler::OnEventAttrExtractionError, ctx_id, code);
  }
  void OnEventMaskIdExtractionFinish(uint64_t ctx_id,
                                     const std::shared_ptr<ExtractTask>& task) override {
    this->Forward(&Handler::OnEventMaskIdExtractionFinish, ctx_id, task);
  }
  void OnEventMaskIdExtractionError(uint64_t ctx_id, int32_t code) override {
    this->Forward(&Handler::OnEventMaskIdExtractionError, ctx_id, code);
  }
  void OnEventMaskPoseExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<ExtractTask>& task) override {
    this->Forward(&Handler::OnEventMaskPoseExtractionFinish, ctx_id, task);
  }
  void OnEventMaskPoseExtractionError(uint64_t ctx_id, int32_t code) override {
    this->Forward(&Handler::OnEventMaskPoseExtractionError, ctx_id, code);
  }
  void OnEventMaskAttrExtractionFinish(uint64_t ctx_id,
                                       const std::shared_ptr<ExtractTask>& task) override {
    this->Forward(&Handler::OnEventMaskAttrExtractionFinish, ctx_id, task);
  }
  void OnEventMaskAttrExtractionError(uint64_t ctx_id, int32_t code) override {
    this->Forward(&Handler::OnEventMaskAttrExtractionError, ctx_id, code);
  }
};

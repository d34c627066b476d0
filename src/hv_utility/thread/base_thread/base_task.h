// One unit of work of the task-queue framework, shared between its maker, the queue and the
// worker that runs it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "hv_utility/thread/hv_event.h"

namespace hv_utility {
namespace thread {
namespace BaseThread {

template <typename Ctx, typename R, R kDefaultResult>
class BaseTask {
 public:
  // Keeps the part of `name` after its last ':', so a qualified class name gives the bare one.
  BaseTask(const std::string& name, bool with_complete_event)
      : complete_event_(with_complete_event ? std::make_shared<HVEvent>(false, false) : nullptr),
        abort_event_(std::make_shared<HVEvent>(true, false)),
        name_(BareName(name)) {}
  virtual ~BaseTask() = default;
  BaseTask(const BaseTask&) = delete;
  BaseTask& operator=(const BaseTask&) = delete;

  virtual std::string name() const { return name_; }
  // The work; it must not let an exception escape, the framework catches none.
  virtual R operator()(Ctx* ctx) = 0;

  // As HVEvent::Wait on the completion event (all ones waits without limit). Waiting on a task
  // made without a completion event is a usage error: std::system_error with EPERM.
  virtual bool wait(uint32_t ms) {
    if (!complete_event_) {
      throw std::system_error(EPERM, std::generic_category(), "task has no completion event");
    }
    return complete_event_->Wait(static_cast<int32_t>(ms));
  }
  virtual void complete() {
    if (complete_event_) complete_event_->Set();
  }
  virtual std::shared_ptr<HVEvent> getCompleteEvent() { return complete_event_; }

  // Only raises the flag: a running task is not interrupted, it may poll isAbort.
  virtual void abort() { abort_event_->Set(); }
  virtual bool isAbort() { return abort_event_->Wait(0); }
  virtual std::shared_ptr<HVEvent> getAbortEvent() { return abort_event_; }

  virtual void setResult(R result) { result_ = result; }
  virtual R getResult() { return result_; }

 private:
  static std::string BareName(const std::string& name) {
    const size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
  }

  std::shared_ptr<HVEvent> complete_event_;
  std::shared_ptr<HVEvent> abort_event_;
  std::string name_;
  R result_ = kDefaultResult;
};

}  // namespace BaseThread
}  // namespace thread
}  // namespace hv_utility

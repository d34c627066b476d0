// The worker context shared by every event dispatcher: it is the handler interface itself and
// forwards each event, unchanged, to the handler it was given.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "hv_utility/thread/base_thread/base_thread_context.h"

template <typename Handler>
class EventThreadContext : public hv_utility::thread::BaseThread::BaseThreadContext,
                           public Handler {
 public:
  // `handler` is not owned and may be null: events are then dropped.
  EventThreadContext(const std::string& name, uint64_t ctx_id, Handler* handler)
      : BaseThreadContext(name), ctx_id_(ctx_id), handler_(handler) {}

  // Nothing to prepare on the worker's thread.
  bool create() override { return true; }
  uint64_t GetCtxId() const { return ctx_id_; }

 protected:
  template <typename... Params, typename... Args>
  void Forward(void (Handler::*operation)(uint64_t, Params...), uint64_t ctx_id, Args&&... args) {
    if (handler_ != nullptr) (handler_->*operation)(ctx_id, std::forward<Args>(args)...);
  }

 private:
  uint64_t ctx_id_;
  Handler* handler_;
};

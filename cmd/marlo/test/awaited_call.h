// The outcome of one call of the service object, awaited on the caller's
// thread: the procedures end their calls on whichever thread finished them.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "api/face/face_api.h"

namespace marlo_test {

template <typename Reply>
class AwaitedCall {
 public:
  marlo::CallEnd<Reply> End() {
    return {[outcome = outcome_](marlo::Error error, Reply reply) {
      outcome->set_value({std::move(error), std::move(reply)});
    }};
  }
  // The error text, empty on success.
  std::string Wait(Reply* reply = nullptr) {
    auto [error, got] = outcome_->get_future().get();
    if (reply) *reply = std::move(got);
    return error ? error->Text() : "";
  }

 private:
  std::shared_ptr<std::promise<std::pair<marlo::Error, Reply>>> outcome_ =
      std::make_shared<std::promise<std::pair<marlo::Error, Reply>>>();
};

// Runs a procedure of `api` and waits for its end; the error text, "ok" on
// success.
template <typename Request, typename Reply>
std::string CallAndWait(marlo::FaceAPI& api,
                        void (marlo::FaceAPI::*procedure)(Request, marlo::CallEnd<Reply>),
                        Request request, Reply* reply) {
  AwaitedCall<Reply> call;
  (api.*procedure)(std::move(request), call.End());
  std::string error = call.Wait(reply);
  return error.empty() ? "ok" : error;
}

}  // namespace marlo_test

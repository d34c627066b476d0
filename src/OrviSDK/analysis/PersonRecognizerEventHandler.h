// The event handler of the person recognizer for images, as far as its event dispatch calls it; the
// recognizer completes it. The first argument of every operation is the worker's index (0 when
// an event is handled inline). The task records belong to the recognizer; dispatch only carries
// shared references to them.
#pragma once

#include <cstdint>
#include <memory>

class PersonRecognizerDetectTask;

class PersonRecognizerEventHandler {
 public:
  virtual ~PersonRecognizerEventHandler() = default;
  virtual void OnEventDetectionFinish(uint64_t ctx_id,
                                      const std::shared_ptr<PersonRecognizerDetectTask>& task) = 0;
  virtual void OnEventDetectionError(uint64_t ctx_id, int32_t code) = 0;
};

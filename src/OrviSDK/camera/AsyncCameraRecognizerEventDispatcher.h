// The camera recognizer's event dispatcher: one pool of workers per kind of event.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "AsyncCameraRecognizerEventTasks.h"
#include "EventDispatcher.h"

// Adds the quality and image events to the shared face event dispatcher, which is set up for this
// recognizer's thread context. The worker count is clamped before the cast to unsigned: -3 becomes
// 0, where a bare cast would give 4294967293.
class AsyncCameraRecognizerEventDispatcher
    : public FaceEventDispatcher<AsyncCameraRecognizerEventThreadContext> {
 public:
  // A negative worker count starts none.
  AsyncCameraRecognizerEventDispatcher(int32_t workers, AsyncCameraRecognizerEventHandler* handler,
                                       int32_t* result)
      : FaceEventDispatcher("CameraRecognizerEventDispatcher",
                            static_cast<uint32_t>(std::max(workers, 0)), handler, result) {}

  // The events only the camera recognizer has.
  bool DispatchEventFaceQualityCheck(const std::shared_ptr<OrviQualityCheckTask>& task) {
    // The handler method is a template argument, fixed at compile time. It takes a context id
    // before the task, which callers here do not supply.
    return DispatchEvent<&Handler::OnEventFaceQualityCheck>(task);
  }
  bool DispatchEventFaceQualityVerifyFinish(const std::shared_ptr<OrviQualityCheckTask>& task) {
    return DispatchEvent<&Handler::OnEventFaceQualityVerifyFinish>(task);
  }
  bool DispatchEventFaceQualityVerifyError(int32_t code) {
    // Passes the bare code, as the handler method takes no record.
    return DispatchEvent<&Handler::OnEventFaceQualityVerifyError>(code);
  }
  bool DispatchEventImageExtraction(const std::shared_ptr<OrviImageExtractTask>& task) {
    return DispatchEvent<&Handler::OnEventImageExtraction>(task);
  }
  bool DispatchEventFaceImagesExtraction(const std::shared_ptr<OrviFaceImageExtractTask>& task) {
    return DispatchEvent<&Handler::OnEventFaceImageExtraction>(task);
  }
};

// The camera recognizer's event dispatcher: one pool of workers per kind of event.
#pragma once

#include <cstdint>
#include <memory>

#include "AsyncCameraRecognizerEventTasks.h"
#include "EventDispatcher.h"

class AsyncCameraRecognizerEventDispatcher
    : public EventDispatcher<AsyncCameraRecognizerEventThreadContext,
                             AsyncCameraRecognizerEventHandler> {
 public:
  AsyncCameraRecognizerEventDispatcher(int32_t workers, AsyncCameraRecognizerEventHandler* handler,
                                       int32_t* result)
      : EventDispatcher("CameraRecognizerEventDispatcher", workers, handler, result) {}

  bool DispatchEventDetectionFinish(const std::shared_ptr<OrviDetectTask>& task);
  bool DispatchEventDetectionError(int32_t code);
  bool DispatchEventExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  bool DispatchEventExtractionError(int32_t code);
  bool DispatchEventTrackFinish(const std::shared_ptr<OrviDetectTask>& detect,
                                const std::shared_ptr<OrviExtractTask>& extract);
  bool DispatchEventTrackError(int32_t code);
  bool DispatchEventIdExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  bool DispatchEventIdExtractionError(int32_t code);
  bool DispatchEventPoseExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  bool DispatchEventPoseExtractionError(int32_t code);
  bool DispatchEventAttrExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  bool DispatchEventAttrExtractionError(int32_t code);
  bool DispatchEventMaskIdExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  bool DispatchEventMaskIdExtractionError(int32_t code);
  bool DispatchEventMaskPoseExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  bool DispatchEventMaskPoseExtractionError(int32_t code);
  bool DispatchEventMaskAttrExtractionFinish(const std::shared_ptr<OrviExtractTask>& task);
  bool DispatchEventMaskAttrExtractionError(int32_t code);
  bool DispatchEventFaceQualityCheck(const std::shared_ptr<OrviQualityCheckTask>& task);
  bool DispatchEventFaceQualityVerifyFinish(const std::shared_ptr<OrviQualityCheckTask>& task);
  bool DispatchEventFaceQualityVerifyError(int32_t code);
  bool DispatchEventImageExtraction(const std::shared_ptr<OrviImageExtractTask>& task);
  bool DispatchEventFaceImagesExtraction(const std::shared_ptr<OrviFaceImageExtractTask>& task);
};

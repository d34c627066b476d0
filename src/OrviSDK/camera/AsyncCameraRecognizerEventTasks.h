// The event tasks of the camera recognizer's event dispatchers, one per event.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "AsyncCameraRecognizerEventThreadContext.h"
#include "EventDispatchTask.h"

// The arguments are the task class to define, the thread context, the handler interface, the
// record type and, last, the handler method the event is for. The dispatcher names the task class
// when it posts, so each class defined here pairs one dispatch method with one handler method.
ORVI_RECORD_EVENT_TASK(AsyncDetectionFinishEventTask, AsyncCameraRecognizerEventThreadContext,
                       AsyncCameraRecognizerEventHandler, OrviDetectTask, OnEventDetectionFinish);
// The error form has no record type: the dispatcher gives such a task only an int32_t code.
ORVI_ERROR_EVENT_TASK(AsyncDetectionErrorEventTask, AsyncCameraRecognizerEventThreadContext,
                      AsyncCameraRecognizerEventHandler, OnEventDetectionError);
ORVI_RECORD_EVENT_TASK(AsyncExtractionFinishEventTask, AsyncCameraRecognizerEventThreadContext,
                       AsyncCameraRecognizerEventHandler, OrviExtractTask, OnEventExtractionFinish);
ORVI_ERROR_EVENT_TASK(AsyncExtractionErrorEventTask, AsyncCameraRecognizerEventThreadContext,
                      AsyncCameraRecognizerEventHandler, OnEventExtractionError);
// From here on several events share OrviExtractTask, so the handler method in the last argument is
// what tells them apart. When adding one by copying, change both the class name and that method.
ORVI_RECORD_EVENT_TASK(AsyncIdExtractionFinishEventTask, AsyncCameraRecognizerEventThreadContext,
                       AsyncCameraRecognizerEventHandler, OrviExtractTask,
                       OnEventIdExtractionFinish);
ORVI_ERROR_EVENT_TASK(AsyncIdExtractionErrorEventTask, AsyncCameraRecognizerEventThreadContext,
                      AsyncCameraRecognizerEventHandler, OnEventIdExtractionError);
ORVI_RECORD_EVENT_TASK(AsyncPoseExtractionFinishEventTask, AsyncCameraRecognizerEventThreadContext,
                       AsyncCameraRecognizerEventHandler, OrviExtractTask,
                       OnEventPoseExtractionFinish);
ORVI_ERROR_EVENT_TASK(AsyncPoseExtractionErrorEventTask, AsyncCameraRecognizerEventThreadContext,
                      AsyncCameraRecognizerEventHandler, OnEventPoseExtractionError);
ORVI_RECORD_EVENT_TASK(AsyncAttrExtractionFinishEventTask, AsyncCameraRecognizerEventThreadContext,
                       AsyncCameraRecognizerEventHandler, OrviExtractTask,
                       OnEventAttrExtractionFinish);
ORVI_ERROR_EVENT_TASK(AsyncAttrExtractionErrorEventTask, AsyncCameraRecognizerEventThreadContext,
                      AsyncCameraRecognizerEventHandler, OnEventAttrExtractionError);
// Masked faces have their own id, pose and attribute events, but the record type is the same as
// for the unmasked ones.
ORVI_RECORD_EVENT_TASK(AsyncMaskIdExtractionFinishEventTask,
                       AsyncCameraRecognizerEventThreadContext, AsyncCameraRecognizerEventHandler,
                       OrviExtractTask, OnEventMaskIdExtractionFinish);
ORVI_ERROR_EVENT_TASK(AsyncMaskIdExtractionErrorEventTask, AsyncCameraRecognizerEventThreadContext,
                      AsyncCameraRecognizerEventHandler, OnEventMaskIdExtractionError);
// Takes two record types, detection first and extraction second, the order in which
// DispatchEventTrackFinish passes its arguments.
ORVI_TRACK_EVENT_TASK(AsyncTrackFinishEventTask, AsyncCameraRecognizerEventThreadContext,
                      AsyncCameraRecognizerEventHandler, OrviDetectTask, OrviExtractTask,
                      OnEventTrackFinish);
// A failed track reports a single code and neither of the two records.
ORVI_ERROR_EVENT_TASK(AsyncTrackErrorEventTask, AsyncCameraRecognizerEventThreadContext,
                      AsyncCameraRecognizerEventHandler, OnEventTrackError);
// Posted by DispatchEventFaceImagesExtraction, whose name has the plural. Neither image event has
// an error task in this list.
ORVI_RECORD_EVENT_TASK(AsyncFaceImageExtractionEventTask, AsyncCameraRecognizerEventThreadContext,
                       AsyncCameraRecognizerEventHandler, OrviFaceImageExtractTask,
                       OnEventFaceImageExtraction);
// Uses OrviImageExtractTask, a different type from the OrviFaceImageExtractTask above, so the two
// records cannot be swapped unnoticed.
ORVI_RECORD_EVENT_TASK(AsyncImageExtractionEventTask, AsyncCameraRecognizerEventThreadContext,
                       AsyncCameraRecognizerEventHandler, OrviImageExtractTask,
                       OnEventImageExtraction);
// The check and the verification share OrviQualityCheckTask and differ in the handler method; only
// the verification has an error task.
ORVI_RECORD_EVENT_TASK(AsyncFaceQualityCheckEventTask, AsyncCameraRecognizerEventThreadContext,
                       AsyncCameraRecognizerEventHandler, OrviQualityCheckTask,
                       OnEventFaceQualityCheck);
ORVI_RECORD_EVENT_TASK(AsyncFaceQualityVerifyFinishEventTask,
                       AsyncCameraRecognizerEventThreadContext, AsyncCameraRecognizerEventHandler,
                       OrviQualityCheckTask, OnEventFaceQualityVerifyFinish);
ORVI_ERROR_EVENT_TASK(AsyncFaceQualityVerifyErrorEventTask, AsyncCameraRecognizerEventThreadContext,
                      AsyncCameraRecognizerEventHandler, OnEventFaceQualityVerifyError);
// The remaining mask events follow the same pattern as the mask id pair: a finish task with the
// extraction record and an error task with a code.
ORVI_RECORD_EVENT_TASK(AsyncMaskPoseExtractionFinishEventTask,
                       AsyncCameraRecognizerEventThreadContext, AsyncCameraRecognizerEventHandler,
                       OrviExtractTask, OnEventMaskPoseExtractionFinish);
ORVI_ERROR_EVENT_TASK(AsyncMaskPoseExtractionErrorEventTask,
                      AsyncCameraRecognizerEventThreadContext, AsyncCameraRecognizerEventHandler,
                      OnEventMaskPoseExtractionError);
ORVI_RECORD_EVENT_TASK(AsyncMaskAttrExtractionFinishEventTask,
                       AsyncCameraRecognizerEventThreadContext, AsyncCameraRecognizerEventHandler,
                       OrviExtractTask, OnEventMaskAttrExtractionFinish);
ORVI_ERROR_EVENT_TASK(AsyncMaskAttrExtractionErrorEventTask,
                      AsyncCameraRecognizerEventThreadContext, AsyncCameraRecognizerEventHandler,
                      OnEventMaskAttrExtractionError);

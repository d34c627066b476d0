// The event tasks of the image face recognizer's event dispatcher, one per event.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "EventDispatchTask.h"
#include "RecognizerEventThreadContext.h"

// The record type must agree with the one DispatchEventDetectionFinish passes, because Dispatch
// constructs this task from that shared pointer.
ORVI_RECORD_EVENT_TASK(RecognizerDetectionFinishEventTask, RecognizerEventThreadContext,
                       RecognizerEventHandler, RecognizerDetectTask, OnEventDetectionFinish);
// Error tasks are constructed from the int32_t code alone, so the event itself does not tell which
// frame failed.
ORVI_ERROR_EVENT_TASK(RecognizerDetectionErrorEventTask, RecognizerEventThreadContext,
                      RecognizerEventHandler, OnEventDetectionError);
// Extraction events carry the extract record. It and the detect record are sibling classes, so one
// cannot stand in for the other.
ORVI_RECORD_EVENT_TASK(RecognizerExtractionFinishEventTask, RecognizerEventThreadContext,
                       RecognizerEventHandler, RecognizerExtractTask, OnEventExtractionFinish);
ORVI_ERROR_EVENT_TASK(RecognizerExtractionErrorEventTask, RecognizerEventThreadContext,
                      RecognizerEventHandler, OnEventExtractionError);
// Detect record first, extract record second: the same order in which DispatchEventTrackFinish
// passes them.
ORVI_TRACK_EVENT_TASK(RecognizerTrackFinishEventTask, RecognizerEventThreadContext,
                      RecognizerEventHandler, RecognizerDetectTask, RecognizerExtractTask,
                      OnEventTrackFinish);
ORVI_ERROR_EVENT_TASK(RecognizerTrackErrorEventTask, RecognizerEventThreadContext,
                      RecognizerEventHandler, OnEventTrackError);
// The identity, pose and attribute events share one record type, so the handler method named last
// is what routes each to its own callback.
ORVI_RECORD_EVENT_TASK(RecognizerIdExtractionFinishEventTask, RecognizerEventThreadContext,
                       RecognizerEventHandler, RecognizerExtractTask, OnEventIdExtractionFinish);
ORVI_ERROR_EVENT_TASK(RecognizerIdExtractionErrorEventTask, RecognizerEventThreadContext,
                      RecognizerEventHandler, OnEventIdExtractionError);
ORVI_RECORD_EVENT_TASK(RecognizerPoseExtractionFinishEventTask, RecognizerEventThreadContext,
                       RecognizerEventHandler, RecognizerExtractTask, OnEventPoseExtractionFinish);
ORVI_ERROR_EVENT_TASK(RecognizerPoseExtractionErrorEventTask, RecognizerEventThreadContext,
                      RecognizerEventHandler, OnEventPoseExtractionError);
ORVI_RECORD_EVENT_TASK(RecognizerAttrExtractionFinishEventTask, RecognizerEventThreadContext,
                       RecognizerEventHandler, RecognizerExtractTask, OnEventAttrExtractionFinish);
ORVI_ERROR_EVENT_TASK(RecognizerAttrExtractionErrorEventTask, RecognizerEventThreadContext,
                      RecognizerEventHandler, OnEventAttrExtractionError);
// Masked-face results have events of their own because plain and masked models can both report on
// one extract record, in either order.
ORVI_RECORD_EVENT_TASK(RecognizerMaskIdExtractionFinishEventTask, RecognizerEventThreadContext,
                       RecognizerEventHandler, RecognizerExtractTask,
                       OnEventMaskIdExtractionFinish);
ORVI_ERROR_EVENT_TASK(RecognizerMaskIdExtractionErrorEventTask, RecognizerEventThreadContext,
                      RecognizerEventHandler, OnEventMaskIdExtractionError);
// The record's StorePoses sorts out which faces this result may overwrite, so this event needs no
// ordering against the plain pose event.
ORVI_RECORD_EVENT_TASK(RecognizerMaskPoseExtractionFinishEventTask, RecognizerEventThreadContext,
                       RecognizerEventHandler, RecognizerExtractTask,
                       OnEventMaskPoseExtractionFinish);
ORVI_ERROR_EVENT_TASK(RecognizerMaskPoseExtractionErrorEventTask, RecognizerEventThreadContext,
                      RecognizerEventHandler, OnEventMaskPoseExtractionError);
ORVI_RECORD_EVENT_TASK(RecognizerMaskAttrExtractionFinishEventTask, RecognizerEventThreadContext,
                       RecognizerEventHandler, RecognizerExtractTask,
                       OnEventMaskAttrExtractionFinish);
// As with the other errors, only the code travels; marking the failed bits on a record is a
// separate step, through SetResultError.
ORVI_ERROR_EVENT_TASK(RecognizerMaskAttrExtractionErrorEventTask, RecognizerEventThreadContext,
                      RecognizerEventHandler, OnEventMaskAttrExtractionError);

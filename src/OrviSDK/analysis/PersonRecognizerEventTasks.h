// The event tasks of the person recognizer's event dispatcher, one per event.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "EventDispatchTask.h"
#include "PersonRecognizerEventThreadContext.h"

ORVI_RECORD_EVENT_TASK(PersonRecognizerDetectionFinishEventTask, PersonRecognizerEventThreadContext,
                       PersonRecognizerEventHandler, PersonRecognizerDetectTask,
                       OnEventDetectionFinish);
ORVI_ERROR_EVENT_TASK(PersonRecognizerDetectionErrorEventTask, PersonRecognizerEventThreadContext,
                      PersonRecognizerEventHandler, OnEventDetectionError);

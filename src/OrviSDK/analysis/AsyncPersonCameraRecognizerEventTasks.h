// The event tasks of the person camera recognizer's event dispatcher, one per event.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "AsyncPersonCameraRecognizerEventThreadContext.h"
#include "EventDispatchTask.h"

ORVI_RECORD_EVENT_TASK(AsyncPersonDetectionFinishEventTask,
                       AsyncPersonCameraRecognizerEventThreadContext,
                       AsyncPersonCameraRecognizerEventHandler, OrviPersonDetectTask,
                       OnEventDetectionFinish);
ORVI_ERROR_EVENT_TASK(AsyncPersonDetectionErrorEventTask,
                      AsyncPersonCameraRecognizerEventThreadContext,
                      AsyncPersonCameraRecognizerEventHandler, OnEventDetectionError);

// The event handler of the person camera recognizer, as far as its event dispatch calls it; the
// recognizer completes it.
#pragma once

#include "EventHandler.h"

class OrviPersonDetectTask;

class AsyncPersonCameraRecognizerEventHandler
    : public DetectionEventHandler<OrviPersonDetectTask> {};

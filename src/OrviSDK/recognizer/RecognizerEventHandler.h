// The event handler of the image face recognizer, as far as its event dispatch calls it; the
// recognizer completes it.
#pragma once

#include "EventHandler.h"

class RecognizerDetectTask;
class RecognizerExtractTask;

class RecognizerEventHandler
    : public FaceEventHandler<RecognizerDetectTask, RecognizerExtractTask> {};

// The event handler of the person recognizer for images, as far as its event dispatch calls it;
// the recognizer completes it.
#pragma once

#include "EventHandler.h"

class PersonRecognizerDetectTask;

class PersonRecognizerEventHandler : public DetectionEventHandler<PersonRecognizerDetectTask> {};

/*
 * Derives an empty type from Bridge, as Camera and Spoof do.
 */
#pragma once

#include "Bridge.h"

struct Recognizer : Bridge {};

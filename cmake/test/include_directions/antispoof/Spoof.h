/*
 * Derives an empty type from Bridge, whose full definition Bridge.h must supply.
 */
#pragma once

#include "Bridge.h"

struct Spoof : Bridge {};

/*
 * Derives an empty type from Bridge, and through it from Base.
 */
#pragma once

#include "Bridge.h"

struct Camera : Bridge {};

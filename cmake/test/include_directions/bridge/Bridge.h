/*
 * Derives an empty type from Base, so including it brings Base.h.
 */
#pragma once

#include "Base.h"

struct Bridge : Base {};

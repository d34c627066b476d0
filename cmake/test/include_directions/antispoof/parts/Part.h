/*
 * Extends Spoof by one empty level, reaching up to the parent folder.
 */
#pragma once

#include "../Spoof.h"

struct Part : Spoof {};

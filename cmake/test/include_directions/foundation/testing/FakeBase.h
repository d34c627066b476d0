/*
 * Declares an empty type, unrelated to Base by inheritance or include.
 */
#pragma once

struct FakeBase {};

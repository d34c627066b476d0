/*
 * Declares an empty type and includes nothing, so it stands alone.
 */
#pragma once

struct SpoofFixture {};

/*
 * Declares an empty type that depends on no other header.
 */
#pragma once

struct Common {};

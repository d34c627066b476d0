/*
 * Declares an empty type with no base and no includes.
 */
#pragma once

struct BridgeBench {};

// Result codes of the SQLite access layer.
#pragma once

// The layer's own code: a scalar query gave no row or no column.
constexpr int CPPSQLITE_ERROR = 1000;

// SQLite's symbolic name of a primary code (0 to 25, 100, 101), "CPPSQLITE_ERROR" for 1000 and
// "UNKNOWN_ERROR" for anything else.
const char* errorCodeAsString(int code);

/*
 * Turns result codes into names for messages, by table lookup for the low codes and by comparison
 * for the few outside that range.
 */
#include "sqlite/CppSQLite3Error.h"

namespace {

// The position is the code, so the order must not change: entry 5 is SQLITE_BUSY. Extended codes
// such as 2067 lie past the end and give "UNKNOWN_ERROR".
constexpr const char* kSQLitePrimaryCodeNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",   "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
    "SQLITE_BUSY",     "SQLITE_LOCKED",  "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
    "SQLITE_IOERR",    "SQLITE_CORRUPT", "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL", "SQLITE_EMPTY",   "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",  "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
    "SQLITE_RANGE"};

}  // namespace

const char* errorCodeAsString(int code) {
  constexpr int kNamedCodes = sizeof(kSQLitePrimaryCodeNames) / sizeof(kSQLitePrimaryCodeNames[0]);
  if (code >= 0 && code < kNamedCodes) return kSQLitePrimaryCodeNames[code];
  if (code == 100) return "SQLITE_ROW";
  if (code == 101) return "SQLITE_DONE";
  if (code == CPPSQLITE_ERROR) return "CPPSQLITE_ERROR";
  return "UNKNOWN_ERROR";
}

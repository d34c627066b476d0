/*
 * Keeps one text allocated by SQLite; format frees the old one first, so no argument may point
 * into it.
 */
#include "sqlite/CppSQLite3Buffer.h"

#include <sqlite3.h>

#include <cstdarg>

CppSQLite3Buffer::~CppSQLite3Buffer() { clear(); }

const char* CppSQLite3Buffer::format(const char* pattern, ...) {
  clear();
  va_list args;
  va_start(args, pattern);
  text_ = sqlite3_vmprintf(pattern, args);
  va_end(args);
  return text_;
}

void CppSQLite3Buffer::clear() {
  if (text_ != nullptr) sqlite3_free(text_);
  text_ = nullptr;
}

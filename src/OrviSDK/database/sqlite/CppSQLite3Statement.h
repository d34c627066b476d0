// One compiled SQL statement with bound parameters; reusable after each execDML.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "sqlite/CppSQLite3Query.h"

class CppSQLite3Statement {
 public:
  CppSQLite3Statement() = default;
  // Owns `statement`, which may be null (a text that did not compile).
  CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement);
  virtual ~CppSQLite3Statement();
  // Moving hands the statement over; a statement the target holds is finalized first.
  CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
  CppSQLite3Statement(const CppSQLite3Statement&) = delete;
  CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;

  bool isValid() const { return statement_ != nullptr; }

  // Parameter indexes start at 1. Values are copied by SQLite; a failed bind leaves the parameter
  // as it was.
  void bind(int index, const char* value);
  void bind(int index, int value);
  void bind(int index, int64_t value);
  void bind(int index, double value);
  void bind(int index, const unsigned char* blob, int length);
  void bindNull(int index);

  // Steps once and resets: the number of changed rows, or -1 when the step did not finish the
  // statement (a row included).
  int execDML();
  // A cursor that does not own the statement; a failing step gives an empty cursor.
  CppSQLite3Query execQuery();
  int reset();
  int finalize();

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

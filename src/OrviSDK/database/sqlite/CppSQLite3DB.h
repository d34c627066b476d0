// One SQLite connection. No operation throws; results are SQLite's codes, plus CPPSQLITE_ERROR
// (1000) for a scalar query without a value. Without an open connection the operations answer
// SQLITE_MISUSE (21).
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "sqlite/CppSQLite3Error.h"
#include "sqlite/CppSQLite3Query.h"
#include "sqlite/CppSQLite3Statement.h"
#include "sqlite/CppSQLite3Table.h"

class CppSQLite3DB {
 public:
  static constexpr int kDefaultBusyTimeoutMs = 60000;

  CppSQLite3DB() = default;
  virtual ~CppSQLite3DB();
  // A copy would share the handle and close it twice.
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

  // Opens or creates the file for reading and writing; a connection already open is closed
  // first.
  int open(const char* path);
  // Forgets the handle even when closing fails; 0 when nothing was open.
  int close();
  bool isOpen() const { return db_ != nullptr; }

  // Runs every statement of the text; on success writes the changed rows through `changes`.
  int execDML(const char* sql, int* changes = nullptr);
  // Compiles the first statement and steps it once; on 0 the cursor owns the statement. On
  // failure the cursor is left as it was.
  int execQuery(CppSQLite3Query& cursor, const char* sql);
  // Column 0 of the first row as an integer (0 for null); CPPSQLITE_ERROR without one, leaving
  // `value` untouched.
  int execScalar(int& value, const char* sql);
  // The table name is bound, never written into the SQL text.
  int tableExists(bool& exists, const char* table);
  // An empty table on failure.
  CppSQLite3Table getTable(const char* sql);
  // Holds no statement when the text does not compile.
  CppSQLite3Statement compileStatement(const char* sql);
  // The bare compiled statement, or null; the caller finalizes it.
  sqlite3_stmt* compile(const char* sql);

  int64_t lastRowId() const;
  // Mode: 0 passive, 1 full, 2 restart, 3 truncate; all attached databases.
  int checkPoint(int mode);
  void setBusyTimeout(int milliseconds);

 private:
  // A compiled query with one row read: column 0 as an integer, as execScalar answers.
  static int scalarOfFirstRow(CppSQLite3Query& cursor, int& value);

  sqlite3* db_ = nullptr;
  int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
};

/*
 * Wraps the sqlite3 C calls around a single connection handle: open sets it, close clears it, and
 * the operations that need it test it first. SQL text is either run whole (execDML, getTable) or
 * goes through compile, which yields one statement that execQuery, execScalar and tableExists read
 * through a cursor. The busy timeout is kept beside the handle because SQLite holds it per
 * connection, so the next open has to apply it again.
 */
#include "sqlite/CppSQLite3DB.h"

CppSQLite3DB::~CppSQLite3DB() { close(); }

int CppSQLite3DB::open(const char* path) {
  close();
  if (path == nullptr) return SQLITE_MISUSE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open(path, &db);
  if (rc != SQLITE_OK) {
    // SQLite hands back a handle even when opening fails.
    sqlite3_close(db);
    return rc;
  }
  // Set only after success, so a failed open leaves the object closed, whatever was open before.
  db_ = db;
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  return SQLITE_OK;
}

int CppSQLite3DB::close() {
  if (db_ == nullptr) return SQLITE_OK;
  // A statement still open keeps the connection until it is finalized, instead of leaking it.
  const int rc = sqlite3_close_v2(db_);
  db_ = nullptr;
  return rc;
}

int CppSQLite3DB::execDML(const char* sql, int* changes) {
  if (db_ == nullptr || sql == nullptr) return SQLITE_MISUSE;
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  sqlite3_free(message);
  // sqlite3_changes counts the last INSERT, UPDATE or DELETE alone: a text with two single-row
  // inserts reports 1, not 2.
  if (rc == SQLITE_OK && changes != nullptr) *changes = sqlite3_changes(db_);
  return rc;
}

int CppSQLite3DB::execQuery(CppSQLite3Query& cursor, const char* sql) {
  sqlite3_stmt* statement = compile(sql);
  // compile reports just null, so a syntax error also comes back as SQLITE_MISUSE.
  if (statement == nullptr) return SQLITE_MISUSE;
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
    // The step above has already fetched the first row, so a caller reads first and calls nextRow
    // afterwards.
    cursor = CppSQLite3Query(statement, rc == SQLITE_DONE, true);
    return SQLITE_OK;
  }
  sqlite3_finalize(statement);
  return rc;
}

int CppSQLite3DB::scalarOfFirstRow(CppSQLite3Query& cursor, int& value) {
  if (cursor.eof() || cursor.numFields() < 1) return CPPSQLITE_ERROR;
  value = cursor.getIntField(0, 0);
  cursor.finalize();
  return SQLITE_OK;
}

int CppSQLite3DB::execScalar(int& value, const char* sql) {
  CppSQLite3Query cursor;
  const int rc = execQuery(cursor, sql);
  if (rc != SQLITE_OK) return rc;
  return scalarOfFirstRow(cursor, value);
}

int CppSQLite3DB::tableExists(bool& exists, const char* table) {
  CppSQLite3Statement statement =
      compileStatement("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?;");
  if (!statement.isValid() || table == nullptr) return SQLITE_MISUSE;
  statement.bind(1, table);
  // The cursor borrows the statement. Being declared later it is destroyed first, so its reset
  // comes before the statement is finalized. A failed step gives an empty cursor and hence
  // CPPSQLITE_ERROR.
  CppSQLite3Query cursor = statement.execQuery();
  int count = 0;
  const int rc = scalarOfFirstRow(cursor, count);
  if (rc == SQLITE_OK) exists = count > 0;
  return rc;
}

CppSQLite3Table CppSQLite3DB::getTable(const char* sql) {
  if (db_ == nullptr || sql == nullptr) return CppSQLite3Table();
  char** results = nullptr;
  int rows = 0;
  int columns = 0;
  char* message = nullptr;
  const int rc = sqlite3_get_table(db_, sql, &results, &rows, &columns, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) {
    sqlite3_free_table(results);
    return CppSQLite3Table();
  }
  return CppSQLite3Table(results, rows, columns);
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const char* sql) {
  return CppSQLite3Statement(db_, compile(sql));
}

sqlite3_stmt* CppSQLite3DB::compile(const char* sql) {
  if (db_ == nullptr || sql == nullptr) return nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

int64_t CppSQLite3DB::lastRowId() const {
  return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

int CppSQLite3DB::checkPoint(int mode) {
  if (db_ == nullptr) return SQLITE_MISUSE;
  return sqlite3_wal_checkpoint_v2(db_, nullptr, mode, nullptr, nullptr);
}

void CppSQLite3DB::setBusyTimeout(int milliseconds) {
  busyTimeoutMs_ = milliseconds;
  if (db_ != nullptr) sqlite3_busy_timeout(db_, busyTimeoutMs_);
}

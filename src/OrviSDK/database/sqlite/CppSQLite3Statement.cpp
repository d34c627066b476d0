/*
 * Binds values to a compiled statement and runs it, either for its change count or as a source of
 * rows. The object owns the statement, while the connection is borrowed and serves just to read
 * the change count. execQuery lends the statement to a cursor, so the object must outlive that
 * cursor, and a new bind has to wait until the cursor has ended or reset was called.
 */
#include "sqlite/CppSQLite3Statement.h"

#include <utility>

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* statement)
    : db_(db), statement_(statement) {}

CppSQLite3Statement::~CppSQLite3Statement() { finalize(); }

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statement_(std::exchange(other.statement_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
  if (this != &other) {
    finalize();
    db_ = std::exchange(other.db_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

void CppSQLite3Statement::bind(int index, const char* value) {
  // A null text binds SQL NULL. Bindings survive a reset, so a repeated run needs to bind just the
  // values that differ.
  if (statement_ != nullptr) sqlite3_bind_text(statement_, index, value, -1, SQLITE_TRANSIENT);
}

void CppSQLite3Statement::bind(int index, int value) {
  if (statement_ != nullptr) sqlite3_bind_int(statement_, index, value);
}

void CppSQLite3Statement::bind(int index, int64_t value) {
  if (statement_ != nullptr) sqlite3_bind_int64(statement_, index, value);
}

void CppSQLite3Statement::bind(int index, double value) {
  if (statement_ != nullptr) sqlite3_bind_double(statement_, index, value);
}

void CppSQLite3Statement::bind(int index, const unsigned char* blob, int length) {
  if (statement_ != nullptr) sqlite3_bind_blob(statement_, index, blob, length, SQLITE_TRANSIENT);
}

void CppSQLite3Statement::bindNull(int index) {
  if (statement_ != nullptr) sqlite3_bind_null(statement_, index);
}

int CppSQLite3Statement::execDML() {
  if (statement_ == nullptr) return -1;
  const int rc = sqlite3_step(statement_);
  // The reset comes before the result is judged, so a failed step or an unread row also leaves the
  // statement ready for another run.
  sqlite3_reset(statement_);
  if (rc != SQLITE_DONE) return -1;
  return sqlite3_changes(db_);
}

CppSQLite3Query CppSQLite3Statement::execQuery() {
  if (statement_ == nullptr) return CppSQLite3Query();
  const int rc = sqlite3_step(statement_);
  // The last argument is the ownership flag: with true, both the cursor and this object would
  // finalize the statement.
  if (rc == SQLITE_ROW) return CppSQLite3Query(statement_, false, false);
  if (rc == SQLITE_DONE) return CppSQLite3Query(statement_, true, false);
  sqlite3_reset(statement_);
  return CppSQLite3Query();
}

int CppSQLite3Statement::reset() {
  // A code other than 0 here repeats the error of the preceding step; it does not mean that the
  // reset failed.
  return statement_ != nullptr ? sqlite3_reset(statement_) : SQLITE_MISUSE;
}

int CppSQLite3Statement::finalize() {
  if (statement_ == nullptr) return SQLITE_OK;
  const int rc = sqlite3_finalize(statement_);
  statement_ = nullptr;
  return rc;
}

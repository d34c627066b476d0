/*
 * Walks the rows of a compiled statement and reads the columns of the current one. The statement
 * arrives already stepped once, so the first row is current at construction and nextRow moves on
 * from there. Getters by name look up the index and pass it to the getter by index, where an
 * unknown name (-1) fails the range check and ends in the default. The ownership flag decides
 * whether the statement is finalized or merely reset when the cursor lets go of it.
 */
#include "sqlite/CppSQLite3Query.h"

#include <cstring>
#include <utility>

// A null statement forces the end state and 0 columns, so the getters stop at their own checks
// before they reach SQLite.
CppSQLite3Query::CppSQLite3Query(sqlite3_stmt* statement, bool eof, bool owns)
    : statement_(statement),
      eof_(eof || statement == nullptr),
      columns_(statement != nullptr ? sqlite3_column_count(statement) : 0),
      owns_(owns) {}

CppSQLite3Query::~CppSQLite3Query() { release(); }

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      eof_(std::exchange(other.eof_, true)),
      columns_(std::exchange(other.columns_, 0)),
      owns_(std::exchange(other.owns_, false)) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  if (this != &other) {
    // The old statement must go before the members are overwritten, or its handle would be lost.
    // The self-assignment test keeps this from releasing the very statement being moved.
    release();
    statement_ = std::exchange(other.statement_, nullptr);
    eof_ = std::exchange(other.eof_, true);
    columns_ = std::exchange(other.columns_, 0);
    owns_ = std::exchange(other.owns_, false);
  }
  return *this;
}

void CppSQLite3Query::nextRow() {
  // Stepping a statement past its end would start it over.
  if (statement_ == nullptr || eof_) {
    eof_ = true;
    return;
  }
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) {
    eof_ = false;
  } else if (rc == SQLITE_DONE) {
    eof_ = true;
  } else {
    // An error also drops the statement and sets the column count to 0, so after the loop
    // numFields() tells a failure (0) from a normal end.
    finalize();
  }
}

// release leaves the end flag and the column count alone, so they are cleared here; the move
// assignment overwrites them itself.
void CppSQLite3Query::finalize() {
  release();
  eof_ = true;
  columns_ = 0;
}

// A statement the cursor does not own belongs to a CppSQLite3Statement, which is only reset.
void CppSQLite3Query::release() {
  if (statement_ == nullptr) return;
  if (owns_) {
    sqlite3_finalize(statement_);
  } else {
    // The reset ends the read and lets the owner bind and step the statement again.
    sqlite3_reset(statement_);
  }
  statement_ = nullptr;
  owns_ = false;
}

int CppSQLite3Query::fieldIndex(const char* name) const {
  if (statement_ == nullptr || name == nullptr) return -1;
  for (int column = 0; column < columns_; ++column) {
    const char* columnName = sqlite3_column_name(statement_, column);
    // The comparison is case-sensitive and the first match wins, so of two columns with the same
    // name the second can be reached by index only.
    if (columnName != nullptr && std::strcmp(columnName, name) == 0) return column;
  }
  return -1;
}

const char* CppSQLite3Query::fieldName(int column) const {
  if (statement_ == nullptr || column < 0 || column >= columns_) return nullptr;
  return sqlite3_column_name(statement_, column);
}

const char* CppSQLite3Query::fieldDeclType(int column) const {
  if (statement_ == nullptr || column < 0 || column >= columns_) return nullptr;
  return sqlite3_column_decltype(statement_, column);
}

int CppSQLite3Query::fieldDataType(int column) const {
  // The end check matters here: names stay readable after the last row, but there is no value to
  // ask for. The value getters depend on this through hasValue.
  if (statement_ == nullptr || eof_ || column < 0 || column >= columns_) return SQLITE_NULL;
  return sqlite3_column_type(statement_, column);
}

bool CppSQLite3Query::fieldIsNull(int column) const { return fieldDataType(column) == SQLITE_NULL; }

bool CppSQLite3Query::fieldIsNull(const char* name) const { return fieldIsNull(fieldIndex(name)); }

bool CppSQLite3Query::hasValue(int column) const { return !fieldIsNull(column); }

const char* CppSQLite3Query::fieldValue(int column) const {
  if (!hasValue(column)) return nullptr;
  // The text belongs to SQLite and lasts until the next step, reset or finalize, so a caller who
  // needs it longer must copy it.
  return reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
}

const char* CppSQLite3Query::fieldValue(const char* name) const {
  return fieldValue(fieldIndex(name));
}

int CppSQLite3Query::getIntField(int column, int defaultValue) const {
  // SQLite converts other types and keeps the low 32 bits of a larger integer: 4294967297 reads as
  // 1. getInt64Field returns it whole.
  return hasValue(column) ? sqlite3_column_int(statement_, column) : defaultValue;
}

int CppSQLite3Query::getIntField(const char* name, int defaultValue) const {
  return getIntField(fieldIndex(name), defaultValue);
}

int64_t CppSQLite3Query::getInt64Field(int column, int defaultValue) const {
  return hasValue(column) ? sqlite3_column_int64(statement_, column) : defaultValue;
}

int64_t CppSQLite3Query::getInt64Field(const char* name, int defaultValue) const {
  return getInt64Field(fieldIndex(name), defaultValue);
}

double CppSQLite3Query::getFloatField(int column, double defaultValue) const {
  return hasValue(column) ? sqlite3_column_double(statement_, column) : defaultValue;
}

double CppSQLite3Query::getFloatField(const char* name, double defaultValue) const {
  return getFloatField(fieldIndex(name), defaultValue);
}

const char* CppSQLite3Query::getStringField(int column, const char* defaultValue) const {
  const char* value = fieldValue(column);
  return value != nullptr ? value : defaultValue;
}

const char* CppSQLite3Query::getStringField(const char* name, const char* defaultValue) const {
  return getStringField(fieldIndex(name), defaultValue);
}

const unsigned char* CppSQLite3Query::getBlobField(int column, int& length) const {
  length = 0;
  if (!hasValue(column)) return nullptr;
  const void* blob = sqlite3_column_blob(statement_, column);
  // The size is asked for after the blob, so that it describes the form the pointer refers to. A
  // blob of zero length gives a null pointer with length 0, just like a null value.
  length = sqlite3_column_bytes(statement_, column);
  return static_cast<const unsigned char*>(blob);
}

const unsigned char* CppSQLite3Query::getBlobField(const char* name, int& length) const {
  return getBlobField(fieldIndex(name), length);
}

/*
 * Gives random access by row to a query result held in memory as one flat array of strings. setRow
 * picks the current row, and the typed getters convert the text that fieldValue finds there. The
 * strings belong to the array, so pointers handed out end with the table or with an assignment to
 * it.
 */
#include "sqlite/CppSQLite3Table.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <utility>

// Without an array both counts become 0, whatever was passed in, so the counts never promise cells
// that do not exist.
CppSQLite3Table::CppSQLite3Table(char** results, int rows, int columns)
    : results_(results),
      rows_(results != nullptr ? rows : 0),
      columns_(results != nullptr ? columns : 0) {}

CppSQLite3Table::~CppSQLite3Table() { release(); }

CppSQLite3Table::CppSQLite3Table(CppSQLite3Table&& other) noexcept
    : results_(std::exchange(other.results_, nullptr)),
      rows_(std::exchange(other.rows_, 0)),
      columns_(std::exchange(other.columns_, 0)),
      currentRow_(std::exchange(other.currentRow_, 0)) {}

CppSQLite3Table& CppSQLite3Table::operator=(CppSQLite3Table&& other) noexcept {
  if (this != &other) {
    release();
    results_ = std::exchange(other.results_, nullptr);
    rows_ = std::exchange(other.rows_, 0);
    columns_ = std::exchange(other.columns_, 0);
    // The current row moves along, so the target goes on reading where the source stood.
    currentRow_ = std::exchange(other.currentRow_, 0);
  }
  return *this;
}

void CppSQLite3Table::release() {
  // The array comes from sqlite3_get_table and has to go back through its matching function; free
  // or sqlite3_free would not fit its layout.
  if (results_ != nullptr) sqlite3_free_table(results_);
  results_ = nullptr;
  rows_ = 0;
  columns_ = 0;
  currentRow_ = 0;
}

void CppSQLite3Table::setRow(int row) {
  if (row >= 0 && row < rows_) currentRow_ = row;
}

int CppSQLite3Table::fieldIndex(const char* name) const {
  if (results_ == nullptr || name == nullptr) return -1;
  for (int column = 0; column < columns_; ++column) {
    // The first columns_ entries are the column names, so names can be looked up without reference
    // to the current row.
    if (results_[column] != nullptr && std::strcmp(results_[column], name) == 0) return column;
  }
  return -1;
}

const char* CppSQLite3Table::fieldName(int column) const {
  if (results_ == nullptr || column < 0 || column >= columns_) return nullptr;
  return results_[column];
}

const char* CppSQLite3Table::fieldValue(int column) const {
  if (results_ == nullptr || rows_ == 0 || column < 0 || column >= columns_) return nullptr;
  // The 1 skips the row of names. With 3 columns, row 1 and column 2 this is (1 + 1) * 3 + 2 =
  // entry 8. The test for 0 rows above is needed because currentRow_ is 0 even then.
  return results_[(currentRow_ + 1) * columns_ + column];
}

const char* CppSQLite3Table::fieldValue(const char* name) const {
  return fieldValue(fieldIndex(name));
}

bool CppSQLite3Table::fieldIsNull(int column) const { return fieldValue(column) == nullptr; }

bool CppSQLite3Table::fieldIsNull(const char* name) const { return fieldIsNull(fieldIndex(name)); }

int CppSQLite3Table::getIntField(int column, int defaultValue) const {
  const char* value = fieldValue(column);
  // The default stands for a null value or a bad column only. Text that is no number gives 0, and
  // "12abc" gives 12.
  return value != nullptr ? std::atoi(value) : defaultValue;
}

int CppSQLite3Table::getIntField(const char* name, int defaultValue) const {
  return getIntField(fieldIndex(name), defaultValue);
}

double CppSQLite3Table::getFloatField(int column, double defaultValue) const {
  const char* value = fieldValue(column);
  return value != nullptr ? std::strtod(value, nullptr) : defaultValue;
}

double CppSQLite3Table::getFloatField(const char* name, double defaultValue) const {
  return getFloatField(fieldIndex(name), defaultValue);
}

const char* CppSQLite3Table::getStringField(int column, const char* defaultValue) const {
  const char* value = fieldValue(column);
  return value != nullptr ? value : defaultValue;
}

const char* CppSQLite3Table::getStringField(const char* name, const char* defaultValue) const {
  return getStringField(fieldIndex(name), defaultValue);
}

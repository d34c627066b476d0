// The whole text result of one query, fetched at once. Getters never fail: a bad row, column or
// name gives the caller's default.
#pragma once

class CppSQLite3Table {
 public:
  CppSQLite3Table() = default;
  // Takes the result array of sqlite3_get_table (column names first, then the rows).
  CppSQLite3Table(char** results, int rows, int columns);
  virtual ~CppSQLite3Table();
  CppSQLite3Table(CppSQLite3Table&& other) noexcept;
  CppSQLite3Table& operator=(CppSQLite3Table&& other) noexcept;
  CppSQLite3Table(const CppSQLite3Table&) = delete;
  CppSQLite3Table& operator=(const CppSQLite3Table&) = delete;

  int numFields() const { return columns_; }
  int numRows() const { return rows_; }
  // A row outside 0 to numRows() - 1 is ignored.
  void setRow(int row);

  // -1 for an unknown name.
  int fieldIndex(const char* name) const;
  const char* fieldName(int column) const;
  // Null for a null value or a bad column.
  const char* fieldValue(int column) const;
  const char* fieldValue(const char* name) const;
  bool fieldIsNull(int column) const;
  bool fieldIsNull(const char* name) const;
  int getIntField(int column, int defaultValue = 0) const;
  int getIntField(const char* name, int defaultValue = 0) const;
  double getFloatField(int column, double defaultValue = 0.0) const;
  double getFloatField(const char* name, double defaultValue = 0.0) const;
  const char* getStringField(int column, const char* defaultValue = "") const;
  const char* getStringField(const char* name, const char* defaultValue = "") const;

 private:
  void release();

  char** results_ = nullptr;
  int rows_ = 0;
  int columns_ = 0;
  int currentRow_ = 0;
};

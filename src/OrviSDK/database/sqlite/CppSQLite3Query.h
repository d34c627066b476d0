// The cursor over the rows of one query. Getters never fail: a missing statement, an unknown
// column or a null value gives the caller's default.
#pragma once

#include <sqlite3.h>

#include <cstdint>

class CppSQLite3Query {
 public:
  // No statement, at its end.
  CppSQLite3Query() = default;
  // `owns`: the cursor finalizes the statement when it ends.
  CppSQLite3Query(sqlite3_stmt* statement, bool eof, bool owns);
  virtual ~CppSQLite3Query();
  // Moving hands the statement over and leaves the source without one; a statement the target
  // owns is finalized first.
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;

  bool eof() const { return eof_; }
  // Makes the next row current. A failing step ends the cursor, so a read loop always ends; at
  // the end it stays there.
  void nextRow();
  void finalize();

  int numFields() const { return columns_; }
  // -1 for an unknown name.
  int fieldIndex(const char* name) const;
  // Null for a bad index.
  const char* fieldName(int column) const;
  const char* fieldDeclType(int column) const;
  // SQLITE_NULL (5) for a bad index.
  int fieldDataType(int column) const;
  // True for a bad index.
  bool fieldIsNull(int column) const;
  bool fieldIsNull(const char* name) const;

  const char* fieldValue(int column) const;
  const char* fieldValue(const char* name) const;
  int getIntField(int column, int defaultValue = 0) const;
  int getIntField(const char* name, int defaultValue = 0) const;
  int64_t getInt64Field(int column, int defaultValue = 0) const;
  int64_t getInt64Field(const char* name, int defaultValue = 0) const;
  double getFloatField(int column, double defaultValue = 0.0) const;
  double getFloatField(const char* name, double defaultValue = 0.0) const;
  const char* getStringField(int column, const char* defaultValue = "") const;
  const char* getStringField(const char* name, const char* defaultValue = "") const;
  // Null with length 0 for a null value, a bad column or no statement.
  const unsigned char* getBlobField(int column, int& length) const;
  const unsigned char* getBlobField(const char* name, int& length) const;

 private:
  bool hasValue(int column) const;
  void release();

  sqlite3_stmt* statement_ = nullptr;
  bool eof_ = true;
  int columns_ = 0;
  bool owns_ = false;
};

// Holds the lock of a CSQ3BaseDB for its own lifetime and hands out the base's connection.
#pragma once

class CSQ3BaseDB;
class CppSQLite3DB;

class CSQ3BaseDBAutoLock {
 public:
  // On an open base, locks it and sets *db to its connection; on a closed or null base sets *db
  // to null and locks nothing. A null `db` does nothing.
  CSQ3BaseDBAutoLock(CSQ3BaseDB* base, CppSQLite3DB** db);
  ~CSQ3BaseDBAutoLock();
  CSQ3BaseDBAutoLock(const CSQ3BaseDBAutoLock&) = delete;
  CSQ3BaseDBAutoLock& operator=(const CSQ3BaseDBAutoLock&) = delete;

 private:
  CSQ3BaseDB* base_ = nullptr;
  CppSQLite3DB* db_ = nullptr;
};

// The base of a database class that owns one SQLite file: it opens the file, lets the derived
// class check and create its schema, and serialises users of the connection on one mutex.
#pragma once

#include <mutex>
#include <string>

#include "sqlite/CppSQLite3DB.h"

class CSQ3BaseDBAutoLock;

class CSQ3BaseDB {
 public:
  CSQ3BaseDB() = default;
  virtual ~CSQ3BaseDB();
  CSQ3BaseDB(const CSQ3BaseDB&) = delete;
  CSQ3BaseDB& operator=(const CSQ3BaseDB&) = delete;

  // True on success; `empty` is set when the schema is missing.
  virtual bool IsEmptyDB(bool& empty) = 0;
  virtual bool CreateDB() = 0;
  virtual bool DropDB() = 0;
  virtual bool DeleteDB() = 0;

  // Opens the file at the path set by the derived class and creates the schema when missing;
  // true at once when already open. InitDB and CloseDB take no lock: they run while no other
  // thread uses the base.
  bool InitDB();
  // The close result, or 0 when not open.
  int CloseDB();
  bool IsOpen() const { return open_; }

  // Null when not open; otherwise locks the mutex, which ReleaseDB unlocks.
  CppSQLite3DB* AcquireDB();
  // Unlocks only when *db is not null, then sets it to null.
  void ReleaseDB(CppSQLite3DB** db);

 protected:
  void SetDBPath(const std::string& path) { dbPath_ = path; }
  const std::string& DBPath() const { return dbPath_; }
  // For the derived class's schema operations, which run inside InitDB.
  CppSQLite3DB& Database() { return db_; }

 private:
  friend class CSQ3BaseDBAutoLock;

  CppSQLite3DB db_;
  // Not recursive: one thread must not hold two locks on the same base.
  std::mutex mutex_;
  bool open_ = false;
  std::string dbPath_;
};

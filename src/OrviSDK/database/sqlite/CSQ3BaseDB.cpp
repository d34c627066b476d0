/*
 * Ties use of the connection to open_, which InitDB sets, CloseDB clears and AcquireDB tests
 * before locking.
 */
#include "sqlite/CSQ3BaseDB.h"

CSQ3BaseDB::~CSQ3BaseDB() { CloseDB(); }

bool CSQ3BaseDB::InitDB() {
  if (open_) return true;
  if (db_.open(dbPath_.c_str()) != SQLITE_OK) return false;
  // Set before the schema check, because CloseDB does nothing while open_ is false.
  open_ = true;
  bool empty = false;
  if (!IsEmptyDB(empty) || (empty && !CreateDB())) {
    CloseDB();
    return false;
  }
  return true;
}

int CSQ3BaseDB::CloseDB() {
  if (!open_) return SQLITE_OK;
  open_ = false;
  return db_.close();
}

CppSQLite3DB* CSQ3BaseDB::AcquireDB() {
  if (!open_) return nullptr;
  mutex_.lock();
  return &db_;
}

void CSQ3BaseDB::ReleaseDB(CppSQLite3DB** db) {
  if (db == nullptr) return;
  if (*db != nullptr) mutex_.unlock();
  *db = nullptr;
}

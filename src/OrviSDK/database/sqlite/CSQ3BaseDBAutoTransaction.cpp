#include "sqlite/CSQ3BaseDBAutoTransaction.h"

#include "sqlite/CppSQLite3DB.h"

CSQ3BaseDBAutoTransaction::CSQ3BaseDBAutoTransaction(CppSQLite3DB* db, int* result) {
  const int rc = Begin(db);
  if (result != nullptr) *result = rc;
}

CSQ3BaseDBAutoTransaction::~CSQ3BaseDBAutoTransaction() {
  if (db_ != nullptr) db_->execDML("ROLLBACK");
}

int CSQ3BaseDBAutoTransaction::Begin(CppSQLite3DB* db) {
  if (db == nullptr) return SQLITE_MISUSE;
  // Every transaction of the face database writes. Taking the write lock at the start lets the
  // busy timeout apply while another connection writes: a deferred transaction that read first
  // and must then write after another connection committed is answered busy at once.
  const int rc = db->execDML("BEGIN IMMEDIATE TRANSACTION");
  if (rc == SQLITE_OK) db_ = db;
  return rc;
}

int CSQ3BaseDBAutoTransaction::End() {
  if (db_ == nullptr) return SQLITE_OK;
  const int rc = db_->execDML("END TRANSACTION");
  if (rc == SQLITE_OK) db_ = nullptr;
  return rc;
}

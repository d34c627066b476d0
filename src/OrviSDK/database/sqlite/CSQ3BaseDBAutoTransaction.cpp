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
  const int rc = db->execDML("BEGIN TRANSACTION");
  if (rc == SQLITE_OK) db_ = db;
  return rc;
}

int CSQ3BaseDBAutoTransaction::End() {
  if (db_ == nullptr) return SQLITE_OK;
  const int rc = db_->execDML("END TRANSACTION");
  if (rc == SQLITE_OK) db_ = nullptr;
  return rc;
}

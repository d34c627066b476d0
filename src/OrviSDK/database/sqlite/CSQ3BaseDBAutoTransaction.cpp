#include "sqlite/CSQ3BaseDBAutoTransaction.h"

#include "sqlite/CppSQLite3DB.h"

CSQ3BaseDBAutoTransaction::CSQ3BaseDBAutoTransaction(CppSQLite3DB* db, int* result) {
  const int rc = Begin(db);
  if (result != nullptr) *result = rc;
}

CSQ3BaseDBAutoTransaction::~CSQ3BaseDBAutoTransaction() { Rollback(); }

void CSQ3BaseDBAutoTransaction::Rollback() {
  if (db_ != nullptr) db_->execDML("ROLLBACK");
  db_ = nullptr;
}

int CSQ3BaseDBAutoTransaction::Begin(CppSQLite3DB* db) {
  // Taking the write lock at the start lets the busy timeout apply while another connection
  // writes: a deferred transaction that read first and must then write after another connection
  // committed is answered busy at once.
  return Start(db, "BEGIN IMMEDIATE TRANSACTION");
}

// The snapshot is taken by the first read. A read transaction never writes, so it never meets
// the busy answer above.
int CSQ3BaseDBAutoTransaction::BeginRead(CppSQLite3DB* db) {
  return Start(db, "BEGIN DEFERRED TRANSACTION");
}

int CSQ3BaseDBAutoTransaction::Start(CppSQLite3DB* db, const char* statement) {
  if (db == nullptr) return SQLITE_MISUSE;
  const int rc = db->execDML(statement);
  if (rc == SQLITE_OK) {
    db_ = db;
    begun_ = std::chrono::steady_clock::now();
  }
  return rc;
}

std::chrono::steady_clock::duration CSQ3BaseDBAutoTransaction::HeldFor() const {
  if (db_ == nullptr) return std::chrono::steady_clock::duration::zero();
  return std::chrono::steady_clock::now() - begun_;
}

int CSQ3BaseDBAutoTransaction::End() {
  if (db_ == nullptr) return SQLITE_OK;
  const int rc = db_->execDML("END TRANSACTION");
  if (rc == SQLITE_OK) db_ = nullptr;
  return rc;
}

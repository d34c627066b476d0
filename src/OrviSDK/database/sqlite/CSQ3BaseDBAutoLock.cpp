/*
 * Locks a base's mutex for one scope; a non-null db_ records that the destructor has a lock to
 * undo.
 */
#include "sqlite/CSQ3BaseDBAutoLock.h"

#include "sqlite/CSQ3BaseDB.h"

CSQ3BaseDBAutoLock::CSQ3BaseDBAutoLock(CSQ3BaseDB* base, CppSQLite3DB** db) : base_(base) {
  if (db == nullptr) return;
  *db = nullptr;
  if (base_ == nullptr || !base_->IsOpen()) return;
  base_->mutex_.lock();
  db_ = &base_->db_;
  *db = db_;
}

CSQ3BaseDBAutoLock::~CSQ3BaseDBAutoLock() {
  if (db_ != nullptr) base_->mutex_.unlock();
}

// One transaction that rolls back at scope end unless End committed it: a write transaction,
// holding the database's write lock from its start, or a read transaction, one snapshot of the
// file for every read until End, which no writer waits for.
#pragma once

#include <chrono>

class CppSQLite3DB;

class CSQ3BaseDBAutoTransaction {
 public:
  CSQ3BaseDBAutoTransaction() = default;
  // Begins a transaction and, when `result` is given, stores the code there.
  CSQ3BaseDBAutoTransaction(CppSQLite3DB* db, int* result);
  ~CSQ3BaseDBAutoTransaction();
  CSQ3BaseDBAutoTransaction(const CSQ3BaseDBAutoTransaction&) = delete;
  CSQ3BaseDBAutoTransaction& operator=(const CSQ3BaseDBAutoTransaction&) = delete;

  // For a default-made object; SQLite's code.
  int Begin(CppSQLite3DB* db);
  int BeginRead(CppSQLite3DB* db);
  // Commits; on failure the transaction stays open and rolls back at scope end. 0 when no
  // transaction is open.
  int End();
  // Rolls back at once.
  void Rollback();
  // How long the transaction has been open (0 when none is).
  std::chrono::steady_clock::duration HeldFor() const;

 private:
  int Start(CppSQLite3DB* db, const char* statement);

  CppSQLite3DB* db_ = nullptr;
  std::chrono::steady_clock::time_point begun_;
};

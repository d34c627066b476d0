// One write transaction, holding the database's write lock from its start, that rolls back at
// scope end unless End committed it.
#pragma once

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
  // Commits; on failure the transaction stays open and rolls back at scope end. 0 when no
  // transaction is open.
  int End();

 private:
  CppSQLite3DB* db_ = nullptr;
};

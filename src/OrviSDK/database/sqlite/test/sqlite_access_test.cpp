/*
 * Exercises a C++ wrapper around SQLite against real files in temporary folders: statements,
 * cursors, bound values, whole tables, locking and recovery. Most tests share a fixture that opens
 * a small three-row database before each one, so row counts and ids in the checks start from those
 * rows. Later tests add a second connection to force a busy commit, and a child process that is
 * killed in mid-transaction. The last ones drive the base class for databases through a small
 * subclass that counts schema calls and can be told to fail.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>

#include "face_test/temp_dir.h"
#include "sqlite/CppSQLite3.h"

namespace {

// Member order matters: path_ is built from dir_, and destruction runs in reverse, so the
// connection goes before the folder that holds its file.
class SQLiteAccessTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db_.open(path_.c_str()), SQLITE_OK);
    // The rows get ids 1, 2 and 3. Row 'b' has a NULL n and no row has data, which the tests for
    // defaults rely on.
    ASSERT_EQ(db_.execDML("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT UNIQUE, n INTEGER,"
                          " data BLOB);"
                          "INSERT INTO t(name, n) VALUES('a', 1), ('b', NULL), ('c', 3);"),
              SQLITE_OK);
  }

  face_test::TempDir dir_;
  std::string path_ = dir_ / "test.db";
  CppSQLite3DB db_;
};

TEST_F(SQLiteAccessTest, ExecDMLReportsCodesAndChanges) {
  // The value -77 marks a count that was not written: a failing statement must leave the caller's
  // variable alone, while a statement that matches no row must write 0.
  struct Case {
    const char* sql;
    int rc;
    int changes;
  };
  // The cases run in order on one database. The second touches 'a' and 'c' only, as 'b' is NULL.
  // In the last, the UPDATE changes three rows and the DELETE one, and the expected 1 shows that
  // the count is that of the last statement, not the sum of 4.
  const Case cases[] = {
      {"UPDATE t SET n = 9 WHERE name = 'none'", SQLITE_OK, 0},
      {"UPDATE t SET n = n + 1 WHERE n IS NOT NULL", SQLITE_OK, 2},
      {"INSERT INTO t(name) VALUES('a')", SQLITE_CONSTRAINT, -77},
      {"DELETE FROM missing", SQLITE_ERROR, -77},
      {"UPDATE t SET n = 0; DELETE FROM t WHERE name = 'c'", SQLITE_OK, 1},
  };
  for (const Case& c : cases) {
    int changes = -77;
    EXPECT_EQ(db_.execDML(c.sql, &changes), c.rc) << c.sql;
    EXPECT_EQ(changes, c.changes) << c.sql;
  }
  // The count is optional, so a null pointer must be accepted.
  EXPECT_EQ(db_.execDML("UPDATE t SET n = 1", nullptr), SQLITE_OK);
}

TEST_F(SQLiteAccessTest, QueriesAndScalars) {
  CppSQLite3Query cursor;
  EXPECT_EQ(db_.execQuery(cursor, "SELECT * FROM t WHERE id < 0"), SQLITE_OK);
  EXPECT_TRUE(cursor.eof());

  CppSQLite3Query fresh;
  // A query that cannot be prepared, here for want of the table, answers SQLITE_MISUSE, whereas
  // execDML above passes on SQLITE_ERROR for a missing table.
  EXPECT_EQ(db_.execQuery(fresh, "SELECT * FROM tt"), SQLITE_MISUSE);
  EXPECT_TRUE(fresh.eof());
  // A failing query leaves a cursor that holds a row untouched.
  ASSERT_EQ(db_.execQuery(cursor, "SELECT name FROM t ORDER BY id"), SQLITE_OK);
  // The misspelt keyword is deliberate: it makes the query fail to compile while the cursor stands
  // on row 'a'.
  EXPECT_EQ(db_.execQuery(cursor, "SELEC name FROM t"), SQLITE_MISUSE);
  ASSERT_FALSE(cursor.eof());
  EXPECT_STREQ(cursor.getStringField("name"), "a");

  int value = 42;
  EXPECT_EQ(db_.execScalar(value, "SELECT count(*) FROM t"), SQLITE_OK);
  EXPECT_EQ(value, 3);
  value = 42;
  // No row at all is an error and keeps the old value, unlike a row holding NULL, which succeeds
  // and writes 0 as checked below.
  EXPECT_EQ(db_.execScalar(value, "SELECT n FROM t WHERE id < 0"), CPPSQLITE_ERROR);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(db_.execScalar(value, "SELECT count(*) FROM tt"), SQLITE_MISUSE);
  EXPECT_EQ(db_.execScalar(value, "SELECT n FROM t WHERE name = 'b'"), SQLITE_OK);
  EXPECT_EQ(value, 0);
}

TEST_F(SQLiteAccessTest, FieldGettersGiveDefaults) {
  // Zero bytes at both ends show that the blob is stored and read by its length and not cut at a
  // terminator.
  const unsigned char blob[] = {0, 1, 2, 0};
  CppSQLite3Statement update = db_.compileStatement("UPDATE t SET data = ? WHERE name = ?");
  update.bind(1, blob, 4);
  update.bind(2, "a");
  // A compiled statement's execDML returns the number of changed rows, or -1 on failure, not an
  // SQLite result code.
  ASSERT_EQ(update.execDML(), 1);

  CppSQLite3Query cursor;
  ASSERT_EQ(db_.execQuery(cursor, "SELECT id, name, n, data FROM t ORDER BY id"), SQLITE_OK);
  EXPECT_EQ(cursor.getInt64Field("missing", 7), 7);
  // Column names are matched by case: "N" is not found and gives the default 7, while "n" gives
  // the stored 1.
  EXPECT_EQ(cursor.getIntField("N", 7), 7);
  EXPECT_EQ(cursor.getIntField("n", 7), 1);
  int length = -1;
  const unsigned char* data = cursor.getBlobField("data", length);
  ASSERT_EQ(length, 4);
  EXPECT_EQ(std::memcmp(data, blob, 4), 0);
  // A missing column must also reset the length, which still holds 4 from the call before.
  EXPECT_EQ(cursor.getBlobField("missing", length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(cursor.fieldIndex("name"), 1);
  EXPECT_EQ(cursor.fieldIndex("nope"), -1);
  // The result has four columns, so index 9 is out of range and is reported as NULL.
  EXPECT_EQ(cursor.fieldDataType(9), SQLITE_NULL);

  // Row 'b' has NULL in both n and data, so the getters give the caller's default, or a null
  // pointer with length 0 for the blob.
  cursor.nextRow();
  ASSERT_FALSE(cursor.eof());
  EXPECT_EQ(cursor.getInt64Field("n", 7), 7);
  EXPECT_TRUE(cursor.fieldIsNull("n"));
  EXPECT_STREQ(cursor.getStringField("n", "none"), "none");
  EXPECT_EQ(cursor.getBlobField("data", length), nullptr);
  EXPECT_EQ(length, 0);
  // The first step reaches row 'c', the second goes past the end, where getters fall back to their
  // defaults.
  cursor.nextRow();
  cursor.nextRow();
  EXPECT_TRUE(cursor.eof());
  EXPECT_EQ(cursor.getIntField("n", 5), 5);
}

TEST_F(SQLiteAccessTest, StepFailingMidResultEndsTheCursor) {
  CppSQLite3Query cursor;
  // abs() of the smallest 64-bit integer overflows and raises an SQLite error when row 2 is
  // computed. The value is written as a subtraction because its positive half does not fit an
  // integer literal. Row 1 is fine, so execQuery itself succeeds and the failure comes from
  // nextRow.
  ASSERT_EQ(db_.execQuery(cursor,
                          "SELECT CASE WHEN id = 2 THEN abs(-9223372036854775807 - 1) ELSE id END"
                          " AS v FROM t ORDER BY id"),
            SQLITE_OK);
  ASSERT_FALSE(cursor.eof());
  EXPECT_EQ(cursor.getIntField("v"), 1);
  cursor.nextRow();
  EXPECT_TRUE(cursor.eof());
  EXPECT_EQ(cursor.getIntField("v", -3), -3);
  // Moving again after the error must not run the query afresh and bring row 1 back.
  cursor.nextRow();
  EXPECT_TRUE(cursor.eof());
}

// Both kinds of cursor: one that owns its statement and one over a compiled statement.
TEST_F(SQLiteAccessTest, CursorStaysAtTheEnd) {
  CppSQLite3Statement select = db_.compileStatement("SELECT id FROM t ORDER BY id");
  ASSERT_TRUE(select.isValid());
  CppSQLite3Query owning;
  ASSERT_EQ(db_.execQuery(owning, "SELECT id FROM t ORDER BY id"), SQLITE_OK);
  // The second cursor runs over select, which is declared first and so outlives it.
  CppSQLite3Query cursors[] = {std::move(owning), select.execQuery()};
  for (CppSQLite3Query& cursor : cursors) {
    int rows = 0;
    for (; !cursor.eof(); cursor.nextRow()) ++rows;
    EXPECT_EQ(rows, 3);
    // SQLite starts a finished statement over when it is stepped again. Without a guard the first
    // extra nextRow would show id 1 instead of the default -3.
    for (int i = 0; i < 3; ++i) {
      cursor.nextRow();
      EXPECT_TRUE(cursor.eof()) << i;
      EXPECT_EQ(cursor.getIntField(0, -3), -3) << i;
    }
  }
}

// A connection closed while a statement is still open goes once that statement is finalized;
// the leak check sees one that stays.
TEST_F(SQLiteAccessTest, CloseWithAStatementStillOpen) {
  CppSQLite3Statement select = db_.compileStatement("SELECT name FROM t ORDER BY id");
  ASSERT_TRUE(select.isValid());
  EXPECT_EQ(db_.close(), SQLITE_OK);
  EXPECT_FALSE(db_.isOpen());
  // The same object opens the file anew while select still belongs to the earlier connection.
  // select is a local, so it is finalized when the test body ends, before the fixture's members
  // go.
  EXPECT_EQ(db_.open(path_.c_str()), SQLITE_OK);
  int value = 0;
  EXPECT_EQ(db_.execScalar(value, "SELECT count(*) FROM t"), SQLITE_OK);
  EXPECT_EQ(value, 3);
}

TEST_F(SQLiteAccessTest, StatementsAreReusable) {
  CppSQLite3Statement insert = db_.compileStatement("INSERT INTO t(name, n) VALUES(?, ?)");
  ASSERT_TRUE(insert.isValid());
  insert.bind(1, "d");
  // The value needs more than 32 bits, so a narrowing on the way in or out would show in the read
  // below.
  insert.bind(2, int64_t{1} << 40);
  EXPECT_EQ(insert.execDML(), 1);
  EXPECT_EQ(db_.lastRowId(), 4);
  insert.bind(1, "e");
  insert.bindNull(2);
  EXPECT_EQ(insert.execDML(), 1);
  // Nothing is bound anew here: the bindings "e" and NULL survive the run before, which is why the
  // same name is inserted twice.
  EXPECT_EQ(insert.execDML(), -1);  // the same name again violates the constraint

  CppSQLite3Statement select = db_.compileStatement("SELECT n FROM t WHERE name = ?");
  select.bind(1, "d");
  // Running a SELECT that yields a row as DML is refused with -1, yet the statement stays usable
  // and keeps its binding "d" for execQuery below.
  EXPECT_EQ(select.execDML(), -1);
  CppSQLite3Query cursor = select.execQuery();
  ASSERT_FALSE(cursor.eof());
  EXPECT_EQ(cursor.getInt64Field("n"), int64_t{1} << 40);

  CppSQLite3Statement broken = db_.compileStatement("INSERT INTO nowhere VALUES(1)");
  EXPECT_FALSE(broken.isValid());
  // An invalid statement can still be run: it answers -1, or a cursor already at its end.
  EXPECT_EQ(broken.execDML(), -1);
  EXPECT_TRUE(broken.execQuery().eof());

  // Assigning over a statement finalizes the old one; the sanitizer sees any leak.
  CppSQLite3Statement moved = db_.compileStatement("SELECT 1");
  moved = db_.compileStatement("SELECT 2");
  moved = std::move(insert);
  EXPECT_TRUE(moved.isValid());
  EXPECT_FALSE(insert.isValid());  // NOLINT(bugprone-use-after-move)
}

TEST_F(SQLiteAccessTest, TableNamesAndFormattedTextAreQuoted) {
  bool exists = false;
  EXPECT_EQ(db_.tableExists(exists, "t"), SQLITE_OK);
  EXPECT_TRUE(exists);
  // Pasted raw into a query, this name would make the condition true for any row and report a
  // table that does not exist.
  EXPECT_EQ(db_.tableExists(exists, "t' OR '1'='1"), SQLITE_OK);
  EXPECT_FALSE(exists);

  CppSQLite3Buffer sql;
  // %Q doubles inner quotes and adds the outer ones, while %q only doubles them, so the format
  // string must supply the outer pair. A null text becomes the bare word NULL under %Q.
  sql.format("INSERT INTO t(name, n) VALUES(%Q, %lld)", "it's'); DROP TABLE t; --", 5LL);
  EXPECT_EQ(db_.execDML(sql), SQLITE_OK);
  sql.format("SELECT n FROM t WHERE name = '%q'", "it's'); DROP TABLE t; --");
  int value = 0;
  EXPECT_EQ(db_.execScalar(value, sql), SQLITE_OK);
  EXPECT_EQ(value, 5);
  EXPECT_STREQ(sql.format("%Q", static_cast<const char*>(nullptr)), "NULL");
  sql.clear();
  EXPECT_EQ(sql.c_str(), nullptr);
}

TEST_F(SQLiteAccessTest, WholeTables) {
  CppSQLite3Table table = db_.getTable("SELECT name, n FROM t ORDER BY id");
  ASSERT_EQ(table.numRows(), 3);
  ASSERT_EQ(table.numFields(), 2);
  EXPECT_STREQ(table.fieldName(1), "n");
  table.setRow(1);
  EXPECT_TRUE(table.fieldIsNull("n"));
  EXPECT_EQ(table.getIntField("n", 8), 8);
  // Valid rows are 0 to 2. Row 3 is ignored and the table stays on row 1, hence "b".
  table.setRow(3);
  EXPECT_STREQ(table.getStringField(0), "b");
  table.setRow(2);
  EXPECT_EQ(table.getIntField("n"), 3);
  // There is no such column, so the query fails and gives a table without rows, whose values read
  // as null pointers.
  CppSQLite3Table empty = db_.getTable("SELECT nothing");
  EXPECT_EQ(empty.numRows(), 0);
  EXPECT_EQ(empty.fieldValue(0), nullptr);
}

TEST_F(SQLiteAccessTest, ClosedConnectionAnswersMisuse) {
  EXPECT_EQ(db_.close(), SQLITE_OK);
  // Closing twice is allowed, and the second call still answers SQLITE_OK.
  EXPECT_EQ(db_.close(), SQLITE_OK);
  CppSQLite3Query cursor;
  int value = 1;
  bool exists = false;
  EXPECT_EQ(db_.execDML("SELECT 1"), SQLITE_MISUSE);
  EXPECT_EQ(db_.execQuery(cursor, "SELECT 1"), SQLITE_MISUSE);
  EXPECT_EQ(db_.execScalar(value, "SELECT 1"), SQLITE_MISUSE);
  EXPECT_EQ(db_.tableExists(exists, "t"), SQLITE_MISUSE);
  EXPECT_EQ(db_.checkPoint(3), SQLITE_MISUSE);
  EXPECT_FALSE(db_.compileStatement("SELECT 1").isValid());
  EXPECT_EQ(db_.lastRowId(), 0);
  // SQLite creates a missing file but not missing folders. After the failed open the object must
  // count as closed.
  EXPECT_EQ(db_.open((dir_ / "no/such/folder/x.db").c_str()), SQLITE_CANTOPEN);
  EXPECT_FALSE(db_.isOpen());
}

TEST_F(SQLiteAccessTest, WriteAheadLogCheckpoint) {
  EXPECT_EQ(db_.execDML("PRAGMA journal_mode=WAL"), SQLITE_OK);
  EXPECT_EQ(db_.execDML("INSERT INTO t(name) VALUES('w')"), SQLITE_OK);
  EXPECT_EQ(db_.checkPoint(3), SQLITE_OK);
}

TEST(SQLiteAccessLayer, ThreadSafeLibraryAndCodeNames) {
  // Zero would mean a library built without its mutexes.
  EXPECT_NE(sqlite3_threadsafe(), 0);
  const std::pair<int, const char*> names[] = {
      {0, "SQLITE_OK"},          {5, "SQLITE_BUSY"},    {19, "SQLITE_CONSTRAINT"},
      {21, "SQLITE_MISUSE"},     {25, "SQLITE_RANGE"},  {26, "UNKNOWN_ERROR"},
      {28, "UNKNOWN_ERROR"},     {100, "SQLITE_ROW"},   {101, "SQLITE_DONE"},
      {1000, "CPPSQLITE_ERROR"}, {-1, "UNKNOWN_ERROR"},
  };
  for (const auto& [code, name] : names) EXPECT_STREQ(errorCodeAsString(code), name) << code;
}

// A second connection in the middle of reading holds a shared lock, so the first cannot commit.
TEST_F(SQLiteAccessTest, TransactionEndingBusyRollsBack) {
  CppSQLite3DB reader;
  ASSERT_EQ(reader.open(path_.c_str()), SQLITE_OK);
  // The commit below is meant to fail, so a wait of 50 ms keeps the test short.
  db_.setBusyTimeout(50);
  {
    // Starting from -1 proves that the constructor wrote the result of its BEGIN.
    int rc = -1;
    CSQ3BaseDBAutoTransaction transaction(&db_, &rc);
    ASSERT_EQ(rc, SQLITE_OK);
    ASSERT_EQ(db_.execDML("INSERT INTO t(name) VALUES('new')"), SQLITE_OK);
    CppSQLite3Query cursor;
    ASSERT_EQ(reader.execQuery(cursor, "SELECT * FROM t"), SQLITE_OK);
    // The cursor must stay on a row while End runs, since finishing the read would release the
    // shared lock and let the commit through.
    ASSERT_FALSE(cursor.eof());
    EXPECT_EQ(transaction.End(), SQLITE_BUSY);
  }
  int count = 0;
  EXPECT_EQ(reader.execScalar(count, "SELECT count(*) FROM t"), SQLITE_OK);
  EXPECT_EQ(count, 3);
  // SQLite refuses a BEGIN inside a transaction, so success here shows that the busy End rolled
  // back.
  EXPECT_EQ(db_.execDML("BEGIN"), SQLITE_OK);  // no transaction was left open
  EXPECT_EQ(db_.execDML("ROLLBACK"), SQLITE_OK);

  {
    CSQ3BaseDBAutoTransaction transaction(&db_, nullptr);
    ASSERT_EQ(db_.execDML("INSERT INTO t(name) VALUES('kept')"), SQLITE_OK);
    EXPECT_EQ(transaction.End(), SQLITE_OK);
    ASSERT_EQ(db_.execDML("INSERT INTO t(name) VALUES('after')"), SQLITE_OK);
    // The first End already committed, so 'after' went in on its own and this End has nothing left
    // to do. Both rows stay: 3 + 2 = 5.
    EXPECT_EQ(transaction.End(), SQLITE_OK);
  }
  EXPECT_EQ(db_.execScalar(count, "SELECT count(*) FROM t"), SQLITE_OK);
  EXPECT_EQ(count, 5);

  // A BEGIN that fails inside another transaction remembers nothing, so it never rolls the
  // outer one back.
  ASSERT_EQ(db_.execDML("BEGIN"), SQLITE_OK);
  {
    int rc = 0;
    CSQ3BaseDBAutoTransaction nested(&db_, &rc);
    EXPECT_EQ(rc, SQLITE_ERROR);
    EXPECT_EQ(nested.End(), SQLITE_OK);
  }
  // COMMIT fails when no transaction is open, so this success shows that the outer one survived
  // the nested object.
  EXPECT_EQ(db_.execDML("COMMIT"), SQLITE_OK);
  int rc = 0;
  CSQ3BaseDBAutoTransaction none(nullptr, &rc);
  EXPECT_EQ(rc, SQLITE_MISUSE);
}

// A child process dies by SIGKILL inside an open transaction: the committed rows stay, the open
// transaction is gone, and the file is sound.
TEST(SQLiteInterruptedWrite, KilledWriterLeavesASoundFile) {
  for (const char* mode : {"DELETE", "WAL"}) {
    face_test::TempDir dir;
    const std::string path = dir / "killed.db";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CppSQLite3DB db;
      // Two rows of 5000 bytes are committed before the transaction starts; these are what must
      // survive.
      std::string setup = std::string("PRAGMA journal_mode=") + mode +
                          ";CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB);"
                          "INSERT INTO t(v) VALUES(randomblob(5000)), (randomblob(5000));";
      // The open transaction grows 2 rows to 4, then to 8, and rewrites them to 7000 bytes, so
      // both new and changed rows would give a partial write away. On failure the child leaves
      // with _exit, which skips the parent's test clean-up it inherited.
      if (db.open(path.c_str()) != SQLITE_OK || db.execDML(setup.c_str()) != SQLITE_OK ||
          db.execDML("BEGIN; INSERT INTO t(v) SELECT randomblob(5000) FROM t; "
                     "INSERT INTO t(v) SELECT randomblob(5000) FROM t;"
                     "UPDATE t SET v = zeroblob(7000);") != SQLITE_OK) {
        ::_exit(1);
      }
      (void)!::write(ready[1], "x", 1);
      // The child holds the transaction open until it is killed; returning would let destructors
      // end it in an orderly way.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the transaction's writes are done. If the child fails first, its end of the pipe
    // closes and read returns 0, because the parent has already closed its own write end.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << mode;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child makes sure it is gone, and its file locks with it, before the file is
    // opened again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    CppSQLite3DB db;
    ASSERT_EQ(db.open(path.c_str()), SQLITE_OK);
    int count = 0;
    // The committed rows alone have 5000 bytes. A surviving insert would raise the count above 2,
    // and a surviving update would lower it.
    EXPECT_EQ(db.execScalar(count, "SELECT count(*) FROM t WHERE length(v) = 5000"), SQLITE_OK);
    EXPECT_EQ(count, 2) << mode;
    CppSQLite3Query check;
    ASSERT_EQ(db.execQuery(check, "PRAGMA integrity_check"), SQLITE_OK);
    EXPECT_STREQ(check.getStringField(0), "ok") << mode;
  }
}

// A schema of one table, with counters of the schema calls.
class CountingBaseDB : public CSQ3BaseDB {
 public:
  explicit CountingBaseDB(const std::string& path) { SetDBPath(path); }
  ~CountingBaseDB() override = default;

  // The return value tells whether the check worked, and the answer goes to empty, which is left
  // unset on failure. The counter rises first, so failed checks count too.
  bool IsEmptyDB(bool& empty) override {
    ++emptyChecks;
    if (failEmptyCheck) return false;
    bool exists = false;
    if (Database().tableExists(exists, "faces") != SQLITE_OK) return false;
    empty = !exists;
    return true;
  }
  bool CreateDB() override {
    ++creates;
    // With failCreate set the table is not made, so a later InitDB still finds the database empty
    // and tries again.
    return !failCreate && Database().execDML("CREATE TABLE faces(id INTEGER)") == SQLITE_OK;
  }
  bool DropDB() override { return Database().execDML("DROP TABLE faces") == SQLITE_OK; }
  // The file is removed only after the connection has closed without error.
  bool DeleteDB() override { return CloseDB() == SQLITE_OK && ::unlink(DBPath().c_str()) == 0; }

  int emptyChecks = 0;
  int creates = 0;
  bool failEmptyCheck = false;
  bool failCreate = false;
};

TEST(CSQ3BaseDBTest, InitDBSteps) {
  face_test::TempDir dir;
  // The folder does not exist, so opening fails and InitDB must stop before it asks about the
  // schema.
  CountingBaseDB bad(dir / "missing/x.db");
  EXPECT_FALSE(bad.InitDB());
  EXPECT_FALSE(bad.IsOpen());
  EXPECT_EQ(bad.emptyChecks, 0);

  CountingBaseDB base(dir / "base.db");
  base.failCreate = true;
  EXPECT_FALSE(base.InitDB());
  EXPECT_FALSE(base.IsOpen());
  base.failCreate = false;
  ASSERT_TRUE(base.InitDB());
  // One check and one create come from the failed attempt, one of each from the successful one.
  // The next InitDB finds the base open and repeats neither.
  EXPECT_EQ(base.emptyChecks, 2);
  EXPECT_EQ(base.creates, 2);
  EXPECT_TRUE(base.InitDB());
  EXPECT_EQ(base.emptyChecks, 2);
  EXPECT_EQ(base.CloseDB(), SQLITE_OK);
  EXPECT_EQ(base.CloseDB(), SQLITE_OK);

  ASSERT_TRUE(base.InitDB());
  EXPECT_EQ(base.creates, 2);  // the schema exists now
  base.CloseDB();
  // A failed check must close the connection that InitDB has just opened. DeleteDB then works on a
  // closed base, since closing again answers SQLITE_OK.
  base.failEmptyCheck = true;
  EXPECT_FALSE(base.InitDB());
  EXPECT_FALSE(base.IsOpen());
  EXPECT_TRUE(base.DeleteDB());
}

TEST(CSQ3BaseDBTest, LocksOnlyAnOpenBase) {
  face_test::TempDir dir;
  CountingBaseDB base(dir / "base.db");
  // A non-null dummy that is never dereferenced: it shows that the lock clears the pointer when
  // the base is not open.
  CppSQLite3DB* db = reinterpret_cast<CppSQLite3DB*>(1);
  {
    CSQ3BaseDBAutoLock lock(&base, &db);
    EXPECT_EQ(db, nullptr);
    CSQ3BaseDBAutoLock none(nullptr, &db);
    CSQ3BaseDBAutoLock noOut(&base, nullptr);
    EXPECT_EQ(base.AcquireDB(), nullptr);
  }
  ASSERT_TRUE(base.InitDB());
  // The optional lets the lock be released by reset in the middle of the test, while the other
  // thread waits.
  std::optional<CSQ3BaseDBAutoLock> lock(std::in_place, &base, &db);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->execDML("INSERT INTO faces VALUES(1)"), SQLITE_OK);
  auto other = std::async(std::launch::async, [&base] {
    CppSQLite3DB* acquired = base.AcquireDB();
    const bool got = acquired != nullptr;
    // ReleaseDB takes the pointer's address and clears it, so the caller is not left with a
    // connection it no longer holds.
    base.ReleaseDB(&acquired);
    return got && acquired == nullptr;
  });
  // The timeout is the expected result: AcquireDB in the other thread blocks while the lock is
  // held. The ten seconds after the release are only an upper bound for a slow machine.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  lock.reset();
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

}  // namespace

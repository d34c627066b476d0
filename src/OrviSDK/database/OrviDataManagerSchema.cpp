// The file and schema of "orvi.fdb": location, connection settings, tables, version and
// upgrade, and the maintenance operations. The statement texts are part of the file format.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "LogMessage.h"
#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "hv_utility/file/dir_utils.h"
#include "sqlite/CSQ3BaseDBAutoLock.h"
#include "sqlite/CSQ3BaseDBAutoTransaction.h"
#include "sqlite/CppSQLite3Buffer.h"

namespace {

constexpr const char kSchemaStatus[] =
    "CREATE TABLE IF NOT EXISTS OV_status (id INTEGER PRIMARY KEY AUTOINCREMENT, key_name TEXT, "
    "key_value TEXT)";
// Single-quoted literals: the same row, without SQLite's leniency for double-quoted strings.
constexpr const char kSchemaVersionRow[] =
    "INSERT INTO OV_status (key_name, key_value) VALUES ('version', '102')";
constexpr const char* kSchemaTables[] = {
    "CREATE TABLE IF NOT EXISTS OV_collection (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)",
    "CREATE INDEX collection_name ON OV_collection (name)",
    "CREATE TABLE IF NOT EXISTS OV_collection_info (collection_id INTEGER PRIMARY KEY NOT NULL "
    "UNIQUE, info BLOB,user_data BLOB)",
    "CREATE TABLE IF NOT EXISTS OV_face (id INTEGER PRIMARY KEY AUTOINCREMENT, collection_id "
    "INTEGER NOT NULL, face_feature BLOB NOT NULL, feature_size INTEGER NOT NULL, feature_type "
    "INTEGER NOT NULL, feature_sub_type INTEGER NOT NULL)",
    "CREATE INDEX face_collection_id ON OV_face (collection_id ASC)",
    "CREATE TABLE IF NOT EXISTS OV_face_info (face_id INTEGER PRIMARY KEY NOT NULL UNIQUE, "
    "collection_id INTEGER NOT NULL, info BLOB, user_data BLOB)",
    "CREATE INDEX face_info_collection_id ON OV_face_info (collection_id ASC)",
};
constexpr const char kSchemaHistory[] =
    "CREATE TABLE IF NOT EXISTS ov_history (id INTEGER PRIMARY KEY AUTOINCREMENT, action_type "
    "INTEGER NOT NULL, target_collection_id INTEGER NOT NULL, target_face_id INTEGER NOT NULL, "
    "feature_type INTEGER NOT NULL, feature_sub_type INTEGER NOT NULL, feature_invalid_marker "
    "INTEGER NOT NULL)";
constexpr const char* kSchemaDropIndexes[] = {
    "DROP INDEX face_collection_id",
    "DROP INDEX face_info_collection_id",
    "DROP INDEX collection_name",
};
constexpr const char* kSchemaUserTables[] = {"OV_collection", "OV_collection_info", "OV_face",
                                             "OV_face_info"};
constexpr const char kSchemaCountStatus[] =
    "SELECT COUNT(*) FROM sqlite_master WHERE name='OV_status'";

bool SchemaIsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A whole decimal text within the 32-bit range.
bool SchemaParseVersion(const char* text, int* version) {
  if (text == nullptr || text[0] == 0) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != 0 || value < INT_MIN || value > INT_MAX) return false;
  *version = static_cast<int>(value);
  return true;
}

void SchemaDropIndexes(CppSQLite3DB* db) {
  for (const char* statement : kSchemaDropIndexes) db->execDML(statement);
}

// The collection and face tables with their indexes, and the history table when missing.
bool SchemaCreateTables(CppSQLite3DB* db) {
  for (const char* statement : kSchemaTables) {
    if (db->execDML(statement) != SQLITE_OK) return false;
  }
  return db->execDML(kSchemaHistory) == SQLITE_OK;
}

// Whether the status table exists; false also when that cannot be read.
bool SchemaHasStatus(CppSQLite3DB* db, bool* exists) {
  int count = 0;
  if (db->execScalar(count, kSchemaCountStatus) != SQLITE_OK) return false;
  *exists = count > 0;
  return true;
}

bool SchemaHasVersionRow(CppSQLite3DB* db, bool* exists) {
  CppSQLite3Query query;
  if (db->execQuery(query, "SELECT key_value FROM OV_status WHERE key_name='version'") !=
      SQLITE_OK) {
    return false;
  }
  *exists = !query.eof();
  return true;
}

}  // namespace

bool OrviDataManager::IsEmptyDB(bool& empty) {
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return false;
  int count = 0;
  if (db->execScalar(count, kSchemaCountStatus) != SQLITE_OK) return false;
  if (count == 0) {
    empty = true;
    return true;
  }
  CppSQLite3Query query;
  if (db->execQuery(query, "SELECT key_value FROM OV_status WHERE key_name='version'") !=
      SQLITE_OK) {
    return false;
  }
  if (query.eof()) {
    query.finalize();
    // Another program opening the file at the same time may add the row first.
    CSQ3BaseDBAutoTransaction transaction;
    bool exists = false;
    if (transaction.Begin(db) != SQLITE_OK || !SchemaHasVersionRow(db, &exists) ||
        (!exists && db->execDML(kSchemaVersionRow) != SQLITE_OK) ||
        transaction.End() != SQLITE_OK) {
      return false;
    }
    empty = false;
    return true;
  }
  int version = 0;
  if (!SchemaParseVersion(query.getStringField(0), &version)) return false;
  query.finalize();
  if (version < kSchemaVersion && !UpgradeDB(version, kSchemaVersion)) return false;
  empty = false;
  return true;
}

bool OrviDataManager::UpgradeDB(int from, int to) {
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return false;
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return false;
  if (from <= 101 && db->execDML(kSchemaHistory) != SQLITE_OK) return false;
  CppSQLite3Buffer sql;
  const std::string version = std::to_string(to);
  if (sql.format("UPDATE OV_status SET key_value=%Q WHERE key_name='version'", version.c_str()) ==
          nullptr ||
      db->execDML(sql) != SQLITE_OK) {
    return false;
  }
  return transaction.End() == SQLITE_OK;
}

bool OrviDataManager::CreateDB() { return CreateDBImpl(true); }

bool OrviDataManager::CreateDBImpl(bool withStatus) {
  CppSQLite3DB* db = nullptr;
  CSQ3BaseDBAutoLock lock(this, &db);
  if (db == nullptr) return false;
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return false;
  if (withStatus) {
    // Another program creating the same new file may have done so while this one waited for
    // the write lock: its schema is whole, and creating it again would fail.
    bool created = false;
    if (!SchemaHasStatus(db, &created)) return false;
    if (created) return transaction.End() == SQLITE_OK;
    if (db->execDML(kSchemaStatus) != SQLITE_OK || db->execDML(kSchemaVersionRow) != SQLITE_OK) {
      return false;
    }
  }
  if (!SchemaCreateTables(db)) return false;
  return transaction.End() == SQLITE_OK;
}

bool OrviDataManager::DropDB() {
  CppSQLite3DB* db = nullptr;
  CSQ3BaseDBAutoLock lock(this, &db);
  if (db == nullptr) return false;
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return false;
  db->execDML("DROP TABLE OV_status");
  for (const char* table : kSchemaUserTables) {
    db->execDML((std::string("DROP TABLE ") + table).c_str());
  }
  db->execDML("DROP TABLE OV_history");
  SchemaDropIndexes(db);
  transaction.End();
  return true;
}

bool OrviDataManager::DeleteDB() {
  CppSQLite3DB* db = nullptr;
  CSQ3BaseDBAutoLock lock(this, &db);
  if (db == nullptr) return false;
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return false;
  if (db->execDML("DELETE FROM OV_status") != SQLITE_OK) return false;
  for (const char* table : kSchemaUserTables) {
    if (db->execDML((std::string("DELETE FROM ") + table).c_str()) != SQLITE_OK) return false;
  }
  if (db->execDML("DELETE FROM OV_history") != SQLITE_OK) return false;
  SchemaDropIndexes(db);
  return transaction.End() == SQLITE_OK;
}

int32_t OrviDataManager::InitDatabase(const char* dataPath, const char* password) {
  if (dataPath == nullptr || !SchemaIsDirectory(dataPath)) return FR_FAIL;
  // The face vectors are personal data: the folder and every file of the database are closed to
  // other users of the device.
  const std::string directory = std::string(dataPath) + "/Halvex/OrviSDK/db";
  if (!hv_utility::fileutils::CreatePrivateDirs(directory)) return FR_FAIL;
  const std::string file = directory + "/orvi.fdb";
  // An open file is kept only when it is this folder's: another folder's would take its changes.
  if (IsOpen() && DBPath() != file) {
    CloseDB();
    databaseOpen_ = false;
  }
  SetDBPath(file);
  if (!InitDB()) return FR_DATABASE_ERROR;
  hv_utility::fileutils::EnablePrivateFilePermission(DBPath());
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  db->execDML("PRAGMA synchronous = 1");
  db->execDML("PRAGMA temp_store = 2");
  db->execDML("PRAGMA journal_mode=WAL");
  int32_t rc = CheckDatabaseEncryption(password, encrypted_);
  if (rc < 0) return rc;
  rc = LoadCollectionsCache();
  if (rc < 0) return rc;
  hv_utility::fileutils::EnablePrivateFilePermission(DBPath() + "-shm");
  hv_utility::fileutils::EnablePrivateFilePermission(DBPath() + "-wal");
  databaseOpen_ = true;
  return FR_OK;
}

int32_t OrviDataManager::ClearAllData() {
  {
    CppSQLite3DB* db = nullptr;
    CSQ3BaseDBAutoLock lock(this, &db);
    if (db == nullptr) return FR_DATABASE_ERROR;
    // Dropped and made again in one transaction: no other connection ever finds the tables
    // missing.
    CSQ3BaseDBAutoTransaction transaction;
    if (transaction.Begin(db) != SQLITE_OK) return FR_DATABASE_ERROR;
    for (const char* table : kSchemaUserTables) {
      db->execDML((std::string("DROP TABLE ") + table).c_str());
    }
    SchemaDropIndexes(db);
    if (!SchemaCreateTables(db)) return FR_DATABASE_ERROR;
    // Every scheme's cache holds dropped faces under ids that new faces take again: no cache of
    // this folder stays valid, whichever scheme and preference clears. Its history rows may
    // stay: the first export after this one removes them, and none is replayed before it.
    if (CacheHistory::RemoveAllTimestamps(db) != SQLITE_OK) return FR_DATABASE_ERROR;
    RemoveAllCacheFiles();
    if (transaction.End() != SQLITE_OK) return FR_DATABASE_ERROR;
  }
  // The caller's own clear needs no telling: its ids of before are not made stale. Ids made
  // stale by an earlier clear of another connection stay so.
  loadedSchemaVersion_ = -1;
  LoadCollectionsCache();
  return FR_OK;
}

int32_t OrviDataManager::ClearAllHistory() {
  CppSQLite3DB* db = nullptr;
  CSQ3BaseDBAutoLock lock(this, &db);
  if (db != nullptr) db->execDML("DELETE from OV_history");
  return FR_OK;
}

int32_t OrviDataManager::CheckPoint() {
  CppSQLite3DB* db = nullptr;
  CSQ3BaseDBAutoLock lock(this, &db);
  if (db == nullptr || db->checkPoint(3) != SQLITE_OK) return FR_DATABASE_ERROR;
  return FR_OK;
}

/*
 * Keeps the SQLite records that tell which export a scheme's cache files hold and what has changed
 * since. A scheme is a pair of type and subtype, and its key in OV_status is built from its info
 * file name, so reading, writing and removing a timestamp all meet on the same row. That row is
 * also the switch for history: IsRecorded reads it, and a caller appends with WriteRow while it
 * exists. The functions here neither begin nor commit a transaction.
 */
#include "facedb/CacheHistory.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "sqlite/CppSQLite3Buffer.h"
#include "sqlite/CppSQLite3DB.h"

namespace {

// RemoveAllTimestamps spells out this text and its length, 13, in its SQL. Both places must change
// together, or the rows would no longer be found there.
constexpr char kTimestampPrefix[] = "cacheSaveTime";

// Type 3 with subtype 1 gives "cacheSaveTimeindex_info3_1.dat". Index 0 leaves the index out, so a
// scheme has one key however many data files it has.
std::string TimestampKey(int32_t type, int32_t subType) {
  return kTimestampPrefix + CacheHistory::CacheFileName(type, subType, 0, true);
}

// Runs the change `pattern` with the scheme's timestamp key filled in as %Q.
int ExecuteForKey(CppSQLite3DB* db, const char* pattern, int32_t type, int32_t subType) {
  const std::string key = TimestampKey(type, subType);
  CppSQLite3Buffer sql;
  // %Q adds the quotes and doubles any quote inside the text, so patterns must not put their own
  // quotes around it.
  if (sql.format(pattern, key.c_str()) == nullptr) return SQLITE_NOMEM;
  return db->execDML(sql);
}

// Skips the decimal digits at `at`; false when there are none.
bool SkipDigits(const std::string& text, size_t* at) {
  // The cast below matters for bytes above 127: as negative values they would be undefined input
  // for isdigit.
  const size_t start = *at;
  while (*at < text.size() && std::isdigit(static_cast<unsigned char>(text[*at])) != 0) ++*at;
  return *at > start;
}

// On a mismatch `at` stays where it was, so a caller can try another text at the same place.
// compare throws for a start beyond the end, but both skip helpers advance only over characters
// they matched, which keeps `at` within the text.
bool SkipText(const std::string& text, const char* expected, size_t* at) {
  const std::string wanted(expected);
  if (text.compare(*at, wanted.size(), wanted) != 0) return false;
  *at += wanted.size();
  return true;
}

}  // namespace

std::string CacheHistory::CacheFileName(int32_t type, int32_t subType, int index, bool info) {
  std::string name = info ? "index_info" : "index_data";
  name += std::to_string(type) + "_" + std::to_string(subType);
  // Index 2 of type 3, subtype 1 gives "index_data3_1_2.dat"; an index of 0 or below gives
  // "index_data3_1.dat".
  if (index > 0) name += "_" + std::to_string(index);
  return name + ".dat";
}

bool CacheHistory::IsCacheFileName(const std::string& name) {
  size_t at = 0;
  if (!SkipText(name, "index_info", &at) && !SkipText(name, "index_data", &at)) return false;
  if (!SkipDigits(name, &at) || !SkipText(name, "_", &at) || !SkipDigits(name, &at)) return false;
  // The index is optional, but an underscore commits to it: "index_data3_1_.dat" is refused.
  if (SkipText(name, "_", &at) && !SkipDigits(name, &at)) return false;
  if (!SkipText(name, ".dat", &at)) return false;
  return at == name.size() || SkipText(name, ".tmp", &at);
}

int CacheHistory::ReadTimestamp(CppSQLite3DB* db, int32_t type, int32_t subType,
                                Timestamp* out) {
  *out = Timestamp();
  const std::string key = TimestampKey(type, subType);
  CppSQLite3Buffer sql;
  // Should several rows share the key, the lowest id wins each time, so a later update by id hits
  // the row that was read.
  if (sql.format("SELECT id, key_value FROM OV_status WHERE key_name=%Q ORDER BY id LIMIT 1",
                 key.c_str()) == nullptr) {
    return SQLITE_NOMEM;
  }
  CppSQLite3Query query;
  const int rc = db->execQuery(query, sql);
  // A missing row is no error: the answer is SQLITE_OK with `out` at its defaults, and callers
  // tell the case by rowId 0.
  if (rc != SQLITE_OK || query.eof()) return rc;
  out->rowId = query.getInt64Field(0);
  out->value = query.getStringField(1);
  return SQLITE_OK;
}

int CacheHistory::WriteTimestamp(CppSQLite3DB* db, int32_t type, int32_t subType,
                                 const std::string& value) {
  Timestamp current;
  int rc = ReadTimestamp(db, type, subType, &current);
  if (rc != SQLITE_OK) return rc;
  CppSQLite3Buffer sql;
  if (current.rowId == 0) {
    const std::string key = TimestampKey(type, subType);
    sql.format("INSERT INTO OV_status (key_name, key_value) VALUES (%Q, %Q)", key.c_str(),
               value.c_str());
  } else {
    sql.format("UPDATE OV_status SET key_value=%Q WHERE id=%lld", value.c_str(),
               static_cast<long long>(current.rowId));
  }
  // One test covers the format call of either branch above, since neither checks its own result.
  return sql.c_str() == nullptr ? SQLITE_NOMEM : db->execDML(sql);
}

// With now = 1700000000, a previous "1699999990" gives "1700000000", while a previous "1700000000"
// gives "1700000001". If the clock was set back, the values go on counting up from the previous
// one.
std::string CacheHistory::NextTimestampValue(const Timestamp& previous, int64_t now) {
  if (previous.rowId == 0 || previous.value.empty()) return std::to_string(now);
  // strtoll sets errno on overflow but does not clear it on success, so an old error would be
  // taken for a new one.
  errno = 0;
  char* end = nullptr;
  const long long last = std::strtoll(previous.value.c_str(), &end, 10);
  // Text with trailing characters or out of range cannot be counted on from, and INT64_MAX has no
  // successor without overflow; these cases start again from `now`.
  if (errno != 0 || *end != 0 || last < now || last == INT64_MAX) return std::to_string(now);
  return std::to_string(last + 1);
}

int CacheHistory::RemoveTimestamp(CppSQLite3DB* db, int32_t type, int32_t subType) {
  return ExecuteForKey(db, "DELETE FROM OV_status WHERE key_name=%Q", type, subType);
}

int CacheHistory::RemoveAllTimestamps(CppSQLite3DB* db) {
  // substr, not LIKE: LIKE ignores case and reads "_" as any character.
  return db->execDML("DELETE FROM OV_status WHERE substr(key_name, 1, 13) = 'cacheSaveTime'");
}

int CacheHistory::IsRecorded(CppSQLite3DB* db, int32_t type, int32_t subType, bool* recorded) {
  Timestamp timestamp;
  // After a failed read the timestamp is still at its defaults, so `recorded` becomes false; only
  // the returned code tells this from a scheme without an export.
  const int rc = ReadTimestamp(db, type, subType, &timestamp);
  *recorded = timestamp.rowId != 0;
  return rc;
}

int CacheHistory::WriteRow(CppSQLite3DB* db, int32_t type, int32_t subType, const Change& change,
                           int64_t* rowId) {
  CppSQLite3Statement statement = db->compileStatement(
      "INSERT INTO ov_history(action_type, target_collection_id, target_face_id, feature_type, "
      "feature_sub_type, feature_invalid_marker) VALUES(?, ?, ?, ?, ?, ?)");
  if (!statement.isValid()) return SQLITE_ERROR;
  // Parameters count from 1 and follow the column list of the INSERT, so a new column needs its
  // place in both.
  statement.bind(1, change.action);
  statement.bind(2, change.collectionId);
  statement.bind(3, change.faceId);
  statement.bind(4, type);
  statement.bind(5, subType);
  statement.bind(6, change.marker);
  // The result is taken as a row count here, not as a SQLite code. On failure `rowId` is left
  // untouched.
  if (statement.execDML() < 1) return SQLITE_ERROR;
  *rowId = db->lastRowId();
  return SQLITE_OK;
}

int CacheHistory::RemoveRows(CppSQLite3DB* db, int32_t type, int32_t subType) {
  CppSQLite3Buffer sql;
  if (sql.format("DELETE FROM ov_history WHERE feature_type=%d AND feature_sub_type=%d", type,
                 subType) == nullptr) {
    return SQLITE_NOMEM;
  }
  return db->execDML(sql);
}

// Appends to `ids`, which must come in empty: the closing comparison counts the entries already
// there too and would answer SQLITE_ERROR.
int CacheHistory::StoredFaces(CppSQLite3DB* db, int32_t type, int32_t subType,
                              std::vector<int64_t>* ids) {
  CppSQLite3Buffer sql;
  if (sql.format("SELECT id FROM OV_face WHERE feature_type=%d AND feature_sub_type=%d ORDER BY id",
                 type, subType) == nullptr) {
    return SQLITE_NOMEM;
  }
  {
    // The inner scope ends the cursor before the buffer is formatted again and the count is run.
    CppSQLite3Query query;
    const int rc = db->execQuery(query, sql);
    if (rc != SQLITE_OK) return rc;
    for (; !query.eof(); query.nextRow()) ids->push_back(query.getInt64Field(0));
  }
  // A cursor ends quietly on a failed step: the count shows whether every row was read.
  int count = -1;
  if (sql.format("SELECT COUNT(*) FROM OV_face WHERE feature_type=%d AND feature_sub_type=%d", type,
                 subType) == nullptr) {
    return SQLITE_NOMEM;
  }
  const int rc = db->execScalar(count, sql);
  if (rc != SQLITE_OK) return rc;
  // A count still at -1 turns into the largest size_t and so cannot pass for a complete read.
  return static_cast<size_t>(count) == ids->size() ? SQLITE_OK : SQLITE_ERROR;
}

int CacheHistory::SchemaVersion(CppSQLite3DB* db, int* version) {
  return db->execScalar(*version, "PRAGMA schema_version");
}

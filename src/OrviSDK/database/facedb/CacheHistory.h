// The fast-search cache of one database folder is shared by every program and object that opens
// the database: the cache files of a feature scheme hold one export, the scheme's timestamp row in
// OV_status names that export, and the scheme's rows of ov_history bring it up to date. A change
// writes its row while its face's scheme has an export; an export replaces the scheme's rows by
// the difference between its own seekers and the database, so the files and the rows together
// always give the database's faces, whoever changed them and when.
//
// The statements run inside the caller's transaction and answer SQLite's codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CppSQLite3DB;

class CacheHistory {
 public:
  // History actions (action_type).
  static constexpr int kCollectionDeleted = 1;
  static constexpr int kCollectionCreated = 2;
  static constexpr int kFaceDeleted = 4;
  static constexpr int kFaceAdded = 5;

  // A scheme's timestamp row as read: its row id (0 when there is none) and its text.
  struct Timestamp {
    int64_t rowId = 0;
    std::string value;
  };
  // One history row of a scheme.
  struct Change {
    int action;
    int64_t collectionId;
    int64_t faceId;
    int marker;
  };

  // "index_info" or "index_data", the type, "_", the subtype, "_" and the index when above 0,
  // then ".dat".
  static std::string CacheFileName(int32_t type, int32_t subType, int index, bool info);
  // True for a name CacheFileName makes for some scheme, and for the temporary files of an
  // export of one.
  static bool IsCacheFileName(const std::string& name);

  static int ReadTimestamp(CppSQLite3DB* db, int32_t type, int32_t subType, Timestamp* out);
  static int WriteTimestamp(CppSQLite3DB* db, int32_t type, int32_t subType,
                            const std::string& value);
  // The text of an export at `now` (seconds): above the previous one's, so that no two exports
  // of a scheme share a text even within one second.
  static std::string NextTimestampValue(const Timestamp& previous, int64_t now);
  static int RemoveTimestamp(CppSQLite3DB* db, int32_t type, int32_t subType);
  // Every scheme's: no cache of the folder stays valid.
  static int RemoveAllTimestamps(CppSQLite3DB* db);

  // Whether a change of a face of this scheme writes its history row now: only while the
  // scheme has an export.
  static int IsRecorded(CppSQLite3DB* db, int32_t type, int32_t subType, bool* recorded);
  // Appends one row; its id goes to `rowId`.
  static int WriteRow(CppSQLite3DB* db, int32_t type, int32_t subType, const Change& change,
                      int64_t* rowId);
  static int RemoveRows(CppSQLite3DB* db, int32_t type, int32_t subType);
  // The ids of the scheme's faces in the file, ascending.
  static int StoredFaces(CppSQLite3DB* db, int32_t type, int32_t subType,
                         std::vector<int64_t>* ids);
  // SQLite's count of schema changes: the tables are dropped and made again only by a clear,
  // after which ids are handed out again.
  static int SchemaVersion(CppSQLite3DB* db, int* version);
};

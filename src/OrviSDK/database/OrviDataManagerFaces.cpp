// Collections and faces: creation, deletion, listing, names and features, and the history row
// of each change. A change commits its rows together with its history row, and only then touches
// the cache and the seekers, so that an interrupted process leaves the file and the exported
// seekers' history in step.
#include <algorithm>
#include <cstring>
#include <new>

#include "CharString.h"
#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "FaceUtils.h"
#include "LogMessage.h"
#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "facedb/StoredFaceFeature.h"
#include "sqlite/CSQ3BaseDBAutoTransaction.h"
#include "sqlite/CppSQLite3Binary.h"
#include "sqlite/CppSQLite3Buffer.h"

namespace {

// Runs one change with one id filled into `pattern`: 0, -2, or -31 (logged when the file refuses
// writes).
int32_t FacesExecute(CppSQLite3DB* db, const char* pattern, int64_t id) {
  // The pattern must hold exactly one %lld; the id is its only argument.
  CppSQLite3Buffer sql;
  if (sql.format(pattern, static_cast<long long>(id)) == nullptr) return FR_OUT_OF_MEMORY;
  return OrviDataManager::ExecuteChange(db, sql);
}

// The paging rule of the three listing queries over the ids in ascending order; `matches`
// filters the entries that count.
template <class Ids, class Matches>
int32_t FacesPage(const Ids& all, int64_t start, int64_t* ids, int* count, int64_t* next,
                  Matches matches) {
  // `count` is both input and output: the room the caller offers on entry, the number of ids
  // delivered on return.
  const int wanted = *count;
  // No filter can match more entries than exist, so a start at or past the total is the end of the
  // list without a walk.
  if (start >= static_cast<int64_t>(all.size())) {
    *count = 0;
    if (next != nullptr) *next = -1;
    return FR_OK;
  }
  auto it = all.begin();
  // `start` counts matching entries, not positions in the map. With a name filter, a start of 2
  // passes over two collections of that name and however many others lie between them.
  for (int64_t skipped = 0; it != all.end() && skipped < start; ++it) {
    if (matches(*it)) ++skipped;
  }
  int taken = 0;
  while (taken < wanted && it != all.end()) {
    if (matches(*it)) {
      // A null `ids` is allowed: the walk still counts, and the caller learns only the numbers.
      // Example with five matching entries, start 2 and count 3: the third to fifth are taken and
      // next becomes 5; the following call with start 5 returns count 0 and next -1.
      if (ids != nullptr) ids[taken] = it->first;
      ++taken;
    }
    ++it;
  }
  *count = taken;
  // Fewer than wanted means the list ran out while taking.
  if (next != nullptr) *next = taken < wanted ? -1 : start + taken;
  return FR_OK;
}

// No exception leaves a public call: memory that runs out before the commit rolls the change back,
// and the steps after it reserve what they need before the commit, so they cannot run out.
template <class Call>
int32_t FacesGuarded(Call call) {
  // Only a lack of memory is turned into a result code. Locals of the call, among them its
  // transaction and lock, are unwound before the handler returns.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

}  // namespace

// Tells whether a query selects at least one row, without reading it. `found` is written only on
// success, so callers must test the result first.
int32_t OrviDataManager::RowExists(CppSQLite3DB* db, const char* sql, bool* found) {
  CppSQLite3Query query;
  if (sql == nullptr || db->execQuery(query, sql) != SQLITE_OK) return FR_DATABASE_ERROR;
  *found = !query.eof();
  return FR_OK;
}

int32_t OrviDataManager::CollectionExists(CppSQLite3DB* db, int64_t id) {
  CppSQLite3Buffer sql;
  sql.format("SELECT id FROM OV_collection WHERE id=%lld LIMIT 1", static_cast<long long>(id));
  bool found = false;
  const int32_t rc = RowExists(db, sql, &found);
  if (rc < 0) return rc;
  // A missing collection is reported as a bad argument, not as a database error, so callers can
  // pass the negative result straight on.
  return found ? FR_OK : FR_INVALID_ARGUMENT;
}

// Reads the key fields of a face from the file, not the cache, so faces the cache does not hold
// are found too. A missing row is no error: the record is left in its default state, and callers
// test its collection id for 0.
int32_t OrviDataManager::LookUpFace(CppSQLite3DB* db, int64_t faceId, StoredFace* out) {
  CppSQLite3Buffer sql;
  sql.format(
      "SELECT id, collection_id, feature_type, feature_sub_type FROM OV_face WHERE id=%lld LIMIT 1",
      static_cast<long long>(faceId));
  CppSQLite3Query query;
  if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) return FR_DATABASE_ERROR;
  *out = StoredFace();
  if (query.eof()) return FR_OK;
  *out = {query.getInt64Field(0), query.getInt64Field(1), query.getIntField(2),
          query.getIntField(3)};
  return FR_OK;
}

// Appends to `out` without clearing it, in ascending face id. DeleteFaceCollectionUnguarded
// depends on reading this list before it deletes the rows.
int32_t OrviDataManager::FacesOfCollection(CppSQLite3DB* db, int64_t collectionId,
                                           std::vector<StoredFace>* out) {
  CppSQLite3Buffer sql;
  sql.format(
      "SELECT id, collection_id, feature_type, feature_sub_type FROM OV_face WHERE "
      "collection_id=%lld ORDER BY id",
      static_cast<long long>(collectionId));
  CppSQLite3Query query;
  if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) return FR_DATABASE_ERROR;
  for (; !query.eof(); query.nextRow()) {
    out->push_back({query.getInt64Field(0), query.getInt64Field(1), query.getIntField(2),
                    query.getIntField(3)});
  }
  return FR_OK;
}

// Writes the history row of a change when the cache of the given scheme is recorded. It opens no
// transaction of its own: callers run it inside theirs, so that the row and the change are
// committed or undone together.
int32_t OrviDataManager::AddHistory(int action, int64_t collectionId, int64_t faceId, int marker,
                                    int32_t type, int32_t subType, int64_t* rowId) {
  int64_t written = 0;
  // Lets callers that do not need the row id pass null. The id is zeroed before any exit, so 0
  // means that no history row was written, which UndoAddedFace relies on.
  if (rowId == nullptr) rowId = &written;
  *rowId = 0;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  // Decided at each write and inside its transaction, not once at load: another program may
  // export or remove the cache at any time, and SQLite's write lock orders that against this
  // change. The row is kept for the scheme of the face it concerns, whose cache holds that face.
  bool recorded = false;
  if (CacheHistory::IsRecorded(db, type, subType, &recorded) != SQLITE_OK) {
    return FR_DATABASE_ERROR;
  }
  // 1 means that nothing had to be recorded and is not a failure. Callers therefore compare with <
  // 0; a test against FR_OK would abort every change made without a recorded cache.
  if (!recorded) return 1;
  const CacheHistory::Change change{action, collectionId, faceId, marker};
  if (CacheHistory::WriteRow(db, type, subType, change, rowId) != SQLITE_OK) {
    return WriteFailure();
  }
  return FR_OK;
}

int32_t OrviDataManager::CreateFaceCollection(const char* name, int64_t* id) {
  if (name == nullptr || id == nullptr) return FR_INVALID_ARGUMENT;
  // Arguments are checked before the guarded part, which takes the lock and may allocate.
  return FacesGuarded([&] { return CreateFaceCollectionUnguarded(name, id); });
}

int32_t OrviDataManager::CreateFaceCollectionUnguarded(const char* name, int64_t* id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CSQ3BaseDBAutoTransaction transaction;
  // No ids are named because the caller refers to no existing collection.
  const int32_t begun = BeginCall(&transaction, db, true, NamedIds());
  if (begun != FR_OK) return begun;
  CppSQLite3Buffer sql;
  // %Q adds the surrounding quotes and doubles the quotes within, so a name such as O'Neil is
  // stored unchanged.
  if (sql.format("INSERT INTO OV_collection (name) VALUES (%Q)", name) == nullptr) {
    return FR_OUT_OF_MEMORY;
  }
  if (const int32_t rc = ExecuteChange(db, sql); rc < 0) return rc;
  // Read before AddHistory, whose own insert on this connection would replace the last row id.
  const int64_t newId = db->lastRowId();
  // A collection has no feature type of its own, so its change is recorded under the scheme this
  // object works with.
  if (AddHistory(CacheHistory::kCollectionCreated, newId, 0, 0, featureType_, featureSubType_,
                 nullptr) < 0) {
    return FR_DATABASE_ERROR;
  }
  // The cache entry is made before the commit and moved in after it, which allocates nothing.
  CollectionMap made;
  made[newId].name = name;
  // Any return before this point leaves the transaction uncommitted, and neither the cache nor the
  // caller's id has been touched.
  if (transaction.End() != SQLITE_OK) return FR_DATABASE_ERROR;
  // Inserting a map node does nothing when the key is present, so an old entry under a reused id
  // has to go first.
  collections_.erase(newId);
  collections_.insert(made.extract(newId));
  HandOutCollections(&newId, 1);
  *id = newId;
  return FR_OK;
}

int32_t OrviDataManager::DeleteFaceCollection(int64_t id) {
  return FacesGuarded([&] { return DeleteFaceCollectionUnguarded(id); });
}

// Deletes the rows, records each face and then the collection, commits, and only then removes the
// cached faces from the seekers and the cache. A collection missing from the cache but present in
// the file is deleted as well.
int32_t OrviDataManager::DeleteFaceCollectionUnguarded(int64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CSQ3BaseDBAutoTransaction transaction;
  int32_t rc = BeginCall(&transaction, db, true, NamedCollection(id));
  if (rc != FR_OK) return rc;
  rc = CollectionExists(db, id);
  if (rc < 0) return rc;
  std::vector<StoredFace> stored;
  // The faces must be listed before the deletes below, since their ids and schemes are needed for
  // the history and can no longer be read afterwards.
  rc = FacesOfCollection(db, id, &stored);
  if (rc < 0) return rc;
  auto cached = collections_.find(id);
  // Rows that refer to a face or collection go before the row they refer to, with the collection
  // itself last. The last pattern filters on id, the others on collection_id.
  const char* statements[] = {
      "DELETE FROM OV_face_info WHERE collection_id=%lld",
      "DELETE FROM OV_face WHERE collection_id=%lld",
      "DELETE FROM OV_collection_info WHERE collection_id=%lld",
      "DELETE FROM OV_collection WHERE id=%lld",
  };
  for (const char* statement : statements) {
    rc = FacesExecute(db, statement, id);
    if (rc < 0) return rc;
  }
  // Every face of the collection goes, of whatever scheme and whoever added it: the cache of its
  // scheme must learn of each, not only of the faces this object holds.
  for (const StoredFace& face : stored) {
    // The invalid marker is computed from the cached feature. A face that is only in the file is
    // recorded with marker 0.
    const CachedFaceFeature* held = nullptr;
    if (cached != collections_.end()) {
      auto found = cached->second.faces.find(face.id);
      if (found != cached->second.faces.end()) held = &found->second;
    }
    const int marker = held != nullptr ? static_cast<int>(GetFeatureInvalidMarker(*held)) : 0;
    // The scheme comes from the face's own row, not from this object, because one collection may
    // hold faces of several schemes.
    if (AddHistory(CacheHistory::kFaceDeleted, id, face.id, marker, face.featureType,
                   face.featureSubType, nullptr) < 0) {
      return FR_DATABASE_ERROR;
    }
  }
  if (AddHistory(CacheHistory::kCollectionDeleted, id, 0, 0, featureType_, featureSubType_,
                 nullptr) < 0) {
    return FR_DATABASE_ERROR;
  }
  // Without a record of the ids that go, a later clear could not refuse them: room for it is made
  // now, and the change undone when there is none.
  if (cached != collections_.end() &&
      (!staleFaces_.ReserveDropped(cached->second.faces.size()) ||
       !staleCollections_.ReserveDropped(1))) {
    return FR_OUT_OF_MEMORY;
  }
  // Up to here a failure leaves both file and cache as they were. From here the deletion stands,
  // and the rest only brings memory in line with it.
  if (transaction.End() != SQLITE_OK) return FR_DATABASE_ERROR;
  if (cached == collections_.end()) return FR_OK;
  bool seekerFailed = false;
  for (const auto& face : cached->second.faces) {
    // A refused removal does not end the loop: the other faces still have to be taken out and
    // recorded as dropped. The flag makes ReloadAfterDeletion rebuild from the database.
    if (fastSearch_) seekerFailed |= RemoveFaceFromSeekers(face.first, face.second) < 0;
    staleFaces_.Dropped(face.first);
  }
  staleCollections_.Dropped(id);
  // Erased last, since the loop above walks the faces this entry owns.
  collections_.erase(cached);
  return ReloadAfterDeletion(seekerFailed);
}

int32_t OrviDataManager::QueryFaceCollection(int64_t start, int64_t* ids, int* count,
                                             int64_t* next) {
  if (count == nullptr || start < 0) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  // Checked before the cache is read, as the listing is answered from collections_ and runs no
  // query of its own.
  if (const int32_t rc = CheckCall(NamedIds()); rc != FR_OK) return rc;
  const int32_t rc = FacesPage(collections_, start, ids, count, next,
                               [](const CollectionMap::value_type&) { return true; });
  // After FacesPage, count holds the number of ids delivered, no longer the room offered.
  HandOutCollections(ids, *count);
  return rc;
}

int32_t OrviDataManager::QueryFaceCollectionByName(const char* name, int64_t start, int64_t* ids,
                                                   int* count, int64_t* next) {
  // The name must be given; an empty string is a valid one and lists the collections with an empty
  // name.
  if (name == nullptr || count == nullptr || start < 0) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  if (const int32_t rc = CheckCall(NamedIds()); rc != FR_OK) return rc;
  const int32_t rc = FacesPage(
      collections_, start, ids, count, next,
      [name](const CollectionMap::value_type& entry) { return entry.second.name == name; });
  HandOutCollections(ids, *count);
  return rc;
}

int32_t OrviDataManager::QueryFace(int64_t collectionId, int64_t start, int64_t* ids, int* count,
                                   int64_t* next) {
  if (count == nullptr || start < 0) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  // A listing answers from the content it finds, the new one after a clear, but not under a
  // collection id that may have named another collection before it.
  if (const int32_t rc = CheckCall(NamedCollection(collectionId)); rc != FR_OK) return rc;
  auto collection = collections_.find(collectionId);
  // An unknown collection is an error, while a known one without faces succeeds with count 0 and
  // next -1.
  if (collection == collections_.end()) return FR_INVALID_ARGUMENT;
  const int32_t rc =
      FacesPage(collection->second.faces, start, ids, count, next,
                [](const std::pair<const int64_t, CachedFaceFeature>&) { return true; });
  HandOutFaces(ids, *count);
  return rc;
}

int32_t OrviDataManager::GetFaceCollectionName(int64_t id, BaseObject::ICharString** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  if (const int32_t rc = CheckCall(NamedCollection(id)); rc != FR_OK) return rc;
  auto collection = collections_.find(id);
  if (collection == collections_.end()) return FR_INVALID_ARGUMENT;
  // The caller gets its own string object, made from the cached name while the lock is held.
  if (!BaseObject::CharString::CreateInstance(collection->second.name.c_str(), out)) {
    return FR_OUT_OF_MEMORY;
  }
  return FR_OK;
}

int32_t OrviDataManager::SetFaceCollectionName(int64_t id, const char* name) {
  if (name == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  // Copied before the change and swapped into the cache after it, which allocates nothing.
  std::string cachedName;
  // The copy is the one step here that can throw, so it alone is guarded, and it fails before the
  // file is touched.
  if (FacesGuarded([&] {
        cachedName = name;
        return FR_OK;
      }) != FR_OK) {
    return FR_OUT_OF_MEMORY;
  }
  const int32_t rc = InCheckedWriteTransaction(db, NamedCollection(id), [&]() -> int32_t {
    CppSQLite3Buffer sql;
    if (sql.format("UPDATE OV_collection SET name=%Q WHERE id=%lld", name,
                   static_cast<long long>(id)) == nullptr) {
      return FR_OUT_OF_MEMORY;
    }
    return ExecuteChange(db, sql);
  });
  if (rc < 0) return rc;
  // Looked up only after the transaction has succeeded, so a failed UPDATE leaves the old name in
  // the cache. A collection the cache does not hold needs no further step.
  auto collection = collections_.find(id);
  if (collection != collections_.end()) collection->second.name.swap(cachedName);
  return FR_OK;
}

int32_t OrviDataManager::GetFaceCollectionFromFace(int64_t faceId, int64_t* collectionId) {
  if (collectionId == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  if (const int32_t rc = CheckCall(NamedFaces(&faceId, 1)); rc != FR_OK) return rc;
  // Answered from the cache alone: a face that is only in the file gives FR_INVALID_ARGUMENT here,
  // although LookUpFace would find it. FindCachedFace also fills in the collection id.
  if (FindCachedFace(faceId, collectionId) == nullptr) return FR_INVALID_ARGUMENT;
  HandOutCollections(collectionId, 1);
  return FR_OK;
}

int32_t OrviDataManager::AddFace(int64_t collectionId, const FR_FaceFeature* feature,
                                 int64_t* faceId) {
  if (feature == nullptr || faceId == nullptr) return FR_INVALID_ARGUMENT;
  // The declared size is compared first, so featureSize is not read from a structure too small to
  // hold it. The upper limit keeps later copies within the feature array.
  if (feature->size < sizeof(FR_FaceFeature) ||
      feature->featureSize > StoredFaceFeature::kMaxFloats) {
    return FR_INCONSISTENT_VERSION;
  }
  return FacesGuarded([&] { return AddFaceUnguarded(collectionId, feature, faceId); });
}

// The face is committed to the file first and enters seekers and cache afterwards. Since that
// second part can still fail, the new face is then deleted again by UndoAddedFace, and its id is
// handed out only when both parts have succeeded.
int32_t OrviDataManager::AddFaceUnguarded(int64_t collectionId, const FR_FaceFeature* feature,
                                          int64_t* faceId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  // For a combined scheme the parts are checked before any database work, so an incomplete feature
  // costs no write transaction.
  if (combinedScheme_) {
    std::unique_ptr<FaceUtils::CombinedFaceFeature> combined = Split(*feature);
    if (!combined) return FR_FEATURE_INCOMPLETE;
    uint32_t valid = 0;
    for (uint32_t i = 0; i < combined->GetNumOfFaceFeatures(); ++i) {
      valid += combined->IsFaceFeatureValid(i) ? 1 : 0;
    }
    // With three parts of which two are valid, the face is accepted when maskedFeatureEnrollment_
    // is set and refused otherwise. With no valid part it is refused in both cases.
    const bool enough =
        maskedFeatureEnrollment_ ? valid > 0 : valid == combined->GetNumOfFaceFeatures();
    if (!enough) return FR_FEATURE_INCOMPLETE;
  }
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CSQ3BaseDBAutoTransaction transaction;
  int32_t rc = BeginCall(&transaction, db, true, NamedCollection(collectionId));
  if (rc != FR_OK) return rc;
  rc = CollectionExists(db, collectionId);
  if (rc < 0) return rc;
  std::vector<uint8_t> record;
  rc = SerializeFaceFeature(*feature, &record);
  if (rc < 0) return rc;
  // Owns the encoded bytes bound below, so it has to outlive the execution of the statement.
  CppSQLite3Binary binary;
  binary.setBinary(record.data(), static_cast<int>(record.size()));
  const unsigned char* encoded = binary.getEncoded();
  if (encoded == nullptr) return FR_OUT_OF_MEMORY;
  CppSQLite3Statement statement = db->compileStatement(
      "INSERT INTO OV_face (collection_id, face_feature, feature_size, feature_type, "
      "feature_sub_type) VALUES (?,?,?,?,?)");
  if (!statement.isValid()) return FR_DATABASE_ERROR;
  statement.bind(1, collectionId);
  statement.bind(2, encoded, binary.getEncodedLength());
  // Stored next to the record because GetFaceFeature treats a row whose feature size is 0 as
  // having no feature.
  statement.bind(3, static_cast<int>(feature->featureSize));
  statement.bind(4, feature->featureType);
  statement.bind(5, feature->featureSubType);
  if (statement.execDML() < 1) return WriteFailure();
  statement.finalize();
  // Taken before the history row is inserted on the same connection, which would change the last
  // row id.
  const int64_t newId = db->lastRowId();
  const int marker = static_cast<int>(GetFeatureInvalidMarker(*feature));
  int64_t historyId = 0;
  // The collection id is passed as 0 for an added face. The history row's id is kept so that an
  // undo can remove exactly that row.
  if (AddHistory(CacheHistory::kFaceAdded, 0, newId, marker, feature->featureType,
                 feature->featureSubType, &historyId) < 0) {
    return FR_DATABASE_ERROR;
  }
  // A face of a collection the cache does not hold is recorded as dropped after the commit.
  if (!staleFaces_.ReserveDropped(1)) return FR_OUT_OF_MEMORY;
  // After this commit a plain return of an error would leave the face in the file, so later
  // failures go through the undo below.
  if (transaction.End() != SQLITE_OK) return FR_DATABASE_ERROR;
  auto collection = collections_.find(collectionId);
  if (collection != collections_.end()) {
    // Caught here and not left to FacesGuarded, because the committed row still has to be taken
    // back when memory runs out.
    try {
      CachedFaceFeature cached(collectionId, *feature);
      // The seekers come before the cache, and get a pointer to the entry, so whatever they change
      // in it is part of the copy stored below.
      if (fastSearch_) rc = AddFaceToSeekers(newId, &cached);
      if (rc >= 0) {
        collection->second.faces[newId] = cached;
        scanFeatures_.Add(collectionId, newId, cached);
      }
    } catch (const std::bad_alloc&) {
      rc = FR_OUT_OF_MEMORY;
    }
    if (rc < 0) {
      // The face was never handed out: take it back out of the seekers and the file.
      if (fastSearch_) RemoveFaceFromSeekers(newId, CachedFaceFeature());
      const int32_t undone = UndoAddedFace(db, newId, historyId);
      // An undo that fails outranks the original error, because the caller must learn that the
      // file still holds the face.
      if (undone < 0) {
        ORVI_LOG(ERROR) << "face " << newId << " stays in the file after its seeker step failed";
        return undone;
      }
      return rc;
    }
  }
  // A face of a collection the cache does not hold is handed out all the same.
  if (collection == collections_.end()) staleFaces_.Dropped(newId);
  HandOutFaces(&newId, 1);
  *faceId = newId;
  return FR_OK;
}

// Removes a face's info row and then its own row. It opens no transaction and writes no history;
// both are left to the callers.
int32_t OrviDataManager::DeleteFaceRows(CppSQLite3DB* db, int64_t faceId) {
  const char* statements[] = {"DELETE FROM OV_face_info WHERE face_id=%lld",
                              "DELETE FROM OV_face WHERE id=%lld"};
  for (const char* statement : statements) {
    const int32_t rc = FacesExecute(db, statement, faceId);
    if (rc < 0) return rc;
  }
  return FR_OK;
}

// Takes back a face that AddFaceUnguarded has already committed, in a transaction of its own. The
// history row is removed too, so that the record does not mention a face that was never handed
// out.
int32_t OrviDataManager::UndoAddedFace(CppSQLite3DB* db, int64_t faceId, int64_t historyId) {
  CSQ3BaseDBAutoTransaction transaction;
  bool cleared = false;
  if (transaction.Begin(db) != SQLITE_OK || ClearedSinceLoad(db, &cleared) != FR_OK) {
    return FR_DATABASE_ERROR;
  }
  // After a clear the id may name another program's new face; the face itself went with the clear.
  if (cleared) return FR_OK;
  int32_t rc = DeleteFaceRows(db, faceId);
  // 0 means that AddHistory wrote no row, as when no cache is recorded.
  if (rc == FR_OK && historyId > 0) {
    rc = FacesExecute(db, "DELETE FROM ov_history WHERE id=%lld", historyId);
  }
  if (rc < 0) return rc;
  return transaction.End() == SQLITE_OK ? FR_OK : FR_DATABASE_ERROR;
}

int32_t OrviDataManager::DeleteFace(int64_t faceId) {
  // DeleteFaces takes the same mutex again, which works because it is recursive.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  const int64_t ids[] = {faceId};
  return DeleteFaces(ids, 1);
}

int32_t OrviDataManager::DeleteFaces(const int64_t* faceIds, int64_t number) {
  // A null list is accepted when number is 0 or less; the loop then deletes nothing.
  if (number > 0 && faceIds == nullptr) return FR_INVALID_ARGUMENT;
  return FacesGuarded([&] { return DeleteFacesUnguarded(faceIds, number); });
}

// All or nothing in the file: one unknown id abandons the whole transaction, and the cache is
// still untouched then. The rows are collected first and applied to cache and seekers after the
// commit.
int32_t OrviDataManager::DeleteFacesUnguarded(const int64_t* faceIds, int64_t number) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  // Declared outside the inner block, which ends the transaction's lifetime before the cache work
  // that needs this list.
  std::vector<StoredFace> deleted;
  {
    CSQ3BaseDBAutoTransaction transaction;
    const int32_t begun =
        BeginCall(&transaction, db, true, NamedFaces(faceIds, std::max<int64_t>(number, 0)));
    if (begun != FR_OK) return begun;
    for (int64_t i = 0; i < number; ++i) {
      StoredFace face;
      int32_t rc = LookUpFace(db, faceIds[i], &face);
      if (rc < 0) return rc;
      // This also catches an id given twice: for {5, 5} the first pass deletes row 5, the second
      // lookup in the same transaction finds nothing, and neither deletion is committed.
      if (face.collectionId == 0) return FR_INVALID_ARGUMENT;
      rc = DeleteFaceRows(db, faceIds[i]);
      if (rc < 0) return rc;
      int64_t cachedCollection = 0;
      // The cache still holds the face at this point, so its marker can be read although its row
      // is already deleted.
      const CachedFaceFeature* cached = FindCachedFace(faceIds[i], &cachedCollection);
      const int marker = cached != nullptr ? static_cast<int>(GetFeatureInvalidMarker(*cached)) : 0;
      if (AddHistory(CacheHistory::kFaceDeleted, face.collectionId, faceIds[i], marker,
                     face.featureType, face.featureSubType, nullptr) < 0) {
        return FR_DATABASE_ERROR;
      }
      deleted.push_back(face);
    }
    // Without a record of the ids that go, a later clear could not refuse them.
    if (!staleFaces_.ReserveDropped(deleted.size())) return FR_OUT_OF_MEMORY;
    if (transaction.End() != SQLITE_OK) return FR_DATABASE_ERROR;
  }
  int32_t result = FR_OK;
  for (const StoredFace& face : deleted) {
    auto collection = collections_.find(face.collectionId);
    // Faces the cache does not hold needed only their rows deleted.
    if (collection == collections_.end()) continue;
    auto cached = collection->second.faces.find(face.id);
    if (cached == collection->second.faces.end()) continue;
    if (fastSearch_) {
      // The first seeker error is remembered, but the loop goes on, because the rows of all these
      // faces are already gone.
      const int32_t rc = RemoveFaceFromSeekers(face.id, cached->second);
      if (rc < 0 && result == FR_OK) result = rc;
    }
    // Uses the room reserved before the commit, so recording the id needs no memory here.
    staleFaces_.Dropped(face.id);
    collection->second.faces.erase(cached);
  }
  const int32_t rc = ReloadAfterDeletion(result < 0);
  // A failed reload takes precedence; otherwise the first seeker error, if any, is returned.
  return rc < 0 ? rc : result;
}

// Shared last step of both deletions, run after the commit. It tries the cheap way, repacking the
// seekers where needed, and falls back to loading everything from the database again.
int32_t OrviDataManager::ReloadAfterDeletion(bool seekerFailed) {
  // Done on each path, because the scan features may still contain the deleted faces.
  scanFeatures_.Invalidate();
  // Seekers whose deleted elements have come to outnumber the live ones, among which new faces
  // can be cut off, are made anew (SeekersMostlyDeleted).
  try {
    // Without fast search, too, the cheap way is skipped and the cache is loaded anew.
    if (fastSearch_ && !seekerFailed && RepackMostlyDeletedSeekers() == FR_OK) return FR_OK;
  } catch (const std::bad_alloc&) {
    // Rebuilt from the database below, which reports a lack of memory itself.
  }
  // Seekers that refused a removal, or a repack, are rebuilt from the database, so that no
  // deleted face is found again.
  const int32_t rc = LoadCollectionsCache();
  return rc < 0 ? rc : FR_OK;
}

// Public form without a collection: it checks the id inside a read transaction and keeps that open
// while the other overload, called with -1 for any collection, reads the feature.
int32_t OrviDataManager::GetFaceFeature(int64_t faceId, FR_FaceFeature* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  if (out->size < sizeof(FR_FaceFeature)) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CSQ3BaseDBAutoTransaction snapshot;
  const int32_t begun = BeginCall(&snapshot, db, false, NamedFaces(&faceId, 1));
  if (begun != FR_OK) return begun;
  return GetFaceFeature(-1, faceId, out);
}

// Rebuilds a feature from the vectors the seekers hold. `out` is written only on success, so after
// FR_NOT_FOUND the caller can still read the same feature from the database.
int32_t OrviDataManager::GetFeatureFromSeekers(int64_t faceId, FR_FaceFeature* out) {
  if (seekers_.empty()) return FR_NOT_FOUND;
  // Asks the seeker twice: first without a buffer to learn the length, then with one of that
  // length. At least one float is allocated so that the second call has a real buffer even for
  // length 0, and the result is cut to kMaxFloats so that the copies below stay within
  // featureData.
  auto readSeeker = [&](size_t i, std::vector<float>* values) {
    if (!seekers_[i]) return false;
    uint32_t size = 0;
    if (halvex::HalvexFailed(seekers_[i]->GetFeatureVector(faceId, &size, nullptr))) return false;
    values->assign(std::max<uint32_t>(size, 1), 0.0f);
    if (halvex::HalvexFailed(seekers_[i]->GetFeatureVector(faceId, &size, values->data()))) {
      return false;
    }
    values->resize(std::min<uint32_t>(size, StoredFaceFeature::kMaxFloats));
    return true;
  };
  std::vector<float> values;
  if (!combinedScheme_) {
    // A simple scheme uses only the first seeker.
    if (!readSeeker(0, &values)) return FR_NOT_FOUND;
    std::memset(out, 0, sizeof(FR_FaceFeature));
    out->size = sizeof(FR_FaceFeature);
    out->featureType = featureType_;
    out->featureSubType = featureSubType_;
    out->featureSize = static_cast<uint32_t>(values.size());
    std::memcpy(out->featureData, values.data(), values.size() * sizeof(float));
    return FR_OK;
  }
  const auto& schemes = combinedScheme_->GetFeatureSchemes();
  int32_t status = 0;
  // Seeker i holds part i of the combined scheme, so both lists are walked with one index.
  FaceUtils::CombinedFaceFeature combined(featureType_, featureSubType_, schemes, &status);
  if (status < 0) return FR_NOT_FOUND;
  // On the heap and reused for each part, and cleared at every turn so that no values of a longer
  // previous part remain.
  std::unique_ptr<FR_FaceFeature> part(new FR_FaceFeature());
  for (size_t i = 0; i < seekers_.size() && i < schemes.size(); ++i) {
    // One missing part makes the whole feature unavailable from the seekers; a partly filled
    // feature is not returned.
    if (!readSeeker(i, &values)) return FR_NOT_FOUND;
    std::memset(part.get(), 0, sizeof(FR_FaceFeature));
    part->size = sizeof(FR_FaceFeature);
    part->featureType = schemes[i].featureType;
    part->featureSubType = schemes[i].featureSubType;
    part->featureSize = static_cast<uint32_t>(values.size());
    std::memcpy(part->featureData, values.data(), values.size() * sizeof(float));
    if (combined.SetFaceFeature(static_cast<uint32_t>(i), *part) < 0) return FR_NOT_FOUND;
  }
  std::memcpy(out, combined.GetCombinedFaceFeature(), sizeof(FR_FaceFeature));
  return FR_OK;
}

// Tries three sources in turn: the feature kept in the cache, then the seekers, then the row in
// the file. A collection id of -1 searches every cached collection.
int32_t OrviDataManager::GetFaceFeature(int64_t collectionId, int64_t faceId, FR_FaceFeature* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  if (out->size < sizeof(FR_FaceFeature)) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  const CachedFaceFeature* cached = nullptr;
  if (collectionId == -1) {
    cached = FindCachedFace(faceId, nullptr);
  } else {
    auto collection = collections_.find(collectionId);
    if (collection != collections_.end()) {
      auto face = collection->second.faces.find(faceId);
      if (face != collection->second.faces.end()) cached = &face->second;
    }
  }
  // A cached face may come without its feature data, in which case the entry only shows that the
  // face is known and the search goes on.
  if (cached != nullptr && cached->feature) {
    std::memcpy(out, cached->feature.get(), sizeof(FR_FaceFeature));
    return FR_OK;
  }
  // The seekers are asked only for a face the cache holds.
  if (fastSearch_ && cached != nullptr) {
    try {
      if (GetFeatureFromSeekers(faceId, out) == FR_OK) return FR_OK;
    } catch (const std::bad_alloc&) {
      return FR_OUT_OF_MEMORY;
    }
  }
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CppSQLite3Buffer sql;
  // The query goes by face id alone: the given collection narrows the cache lookup but not this
  // one.
  sql.format(
      "SELECT collection_id, face_feature, feature_size, feature_type, feature_sub_type FROM "
      "OV_face WHERE id=%lld",
      static_cast<long long>(faceId));
  CppSQLite3Query query;
  if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) return FR_DATABASE_ERROR;
  // A missing row, a collection id of 0 and a feature size of 0 are all answered alike, as is an
  // empty blob below.
  if (query.eof() || query.getInt64Field(0) == 0 || query.getIntField(2) == 0) {
    return FR_INVALID_ARGUMENT;
  }
  int length = 0;
  const unsigned char* blob = query.getBlobField(1, length);
  if (blob == nullptr || length <= 0) return FR_INVALID_ARGUMENT;
  std::memset(out, 0, sizeof(FR_FaceFeature));
  out->size = sizeof(FR_FaceFeature);
  try {
    std::vector<uint8_t> bytes;
    // The column holds the encoded record, so it is decoded first and then unpacked into the
    // structure, which was cleared above so that no old values of the caller remain.
    if (!DecodeColumn(blob, length, &bytes)) return FR_INCONSISTENT_VERSION;
    return DeserializeFaceFeature(bytes, out);
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

// Collections, faces, their custom data and the in-memory collection cache. A change commits
// its rows together with its history row, and only then touches the cache and the seekers, so
// that an interrupted process leaves the file and the exported seekers' history in step.
#include <algorithm>
#include <cstring>
#include <new>

#include "Blob.h"
#include "CharString.h"
#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "FaceUtils.h"
#include "LogMessage.h"
#include "LogProfile.h"
#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "facedb/StoredFaceFeature.h"
#include "sqlite/CSQ3BaseDBAutoTransaction.h"
#include "sqlite/CppSQLite3Binary.h"
#include "sqlite/CppSQLite3Buffer.h"

namespace {

constexpr const char kFacesUserData[] = "user_data";
constexpr int kFacesHistoryCollectionDeleted = 1;
constexpr int kFacesHistoryCollectionCreated = 2;
constexpr int kFacesHistoryFaceDeleted = 4;
constexpr int kFacesHistoryFaceAdded = 5;

// The custom data columns that may be named in SQL text.
bool FacesColumnAllowed(const char* column) {
  return column != nullptr && std::strcmp(column, kFacesUserData) == 0;
}

// 0 with `found`, or -31.
int32_t FacesRowExists(CppSQLite3DB* db, const char* sql, bool* found) {
  CppSQLite3Query query;
  if (sql == nullptr || db->execQuery(query, sql) != SQLITE_OK) return FR_DATABASE_ERROR;
  *found = !query.eof();
  return FR_OK;
}

int32_t FacesCollectionExists(CppSQLite3DB* db, int64_t id) {
  CppSQLite3Buffer sql;
  sql.format("SELECT id FROM OV_collection WHERE id=%lld LIMIT 1", static_cast<long long>(id));
  bool found = false;
  const int32_t rc = FacesRowExists(db, sql, &found);
  if (rc < 0) return rc;
  return found ? FR_OK : FR_INVALID_ARGUMENT;
}

// Runs one change with one id filled into `pattern`: 0, -2, or -31 (logged when the file refuses
// writes).
int32_t FacesExecute(CppSQLite3DB* db, const char* pattern, int64_t id) {
  CppSQLite3Buffer sql;
  if (sql.format(pattern, static_cast<long long>(id)) == nullptr) return FR_OUT_OF_MEMORY;
  const int rc = db->execDML(sql);
  if (rc == SQLITE_READONLY) return OrviDataManager::WriteFailure();
  return rc == SQLITE_OK ? FR_OK : FR_DATABASE_ERROR;
}

// The face's collection id, 0 when the face row is missing; -31 on a failed query.
int32_t FacesCollectionOfFace(CppSQLite3DB* db, int64_t faceId, int64_t* collectionId) {
  CppSQLite3Buffer sql;
  sql.format("SELECT id, collection_id FROM OV_face WHERE id=%lld LIMIT 1",
             static_cast<long long>(faceId));
  CppSQLite3Query query;
  if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) return FR_DATABASE_ERROR;
  *collectionId = query.eof() ? 0 : query.getInt64Field(1);
  return FR_OK;
}

// The paging rule of the three listing queries over the ids in ascending order; `matches`
// filters the entries that count.
template <class Ids, class Matches>
int32_t FacesPage(const Ids& all, int64_t start, int64_t* ids, int* count, int64_t* next,
                  Matches matches) {
  const int wanted = *count;
  if (start >= static_cast<int64_t>(all.size())) {
    *count = 0;
    if (next != nullptr) *next = -1;
    return FR_OK;
  }
  auto it = all.begin();
  for (int64_t skipped = 0; it != all.end() && skipped < start; ++it) {
    if (matches(*it)) ++skipped;
  }
  int taken = 0;
  while (taken < wanted && it != all.end()) {
    if (matches(*it)) {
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

int32_t FacesMakeBlob(const unsigned char* value, int length, BaseObject::IBlob** out) {
  std::vector<uint8_t> bytes;
  if (!OrviDataManager::DecodeColumn(value, length, &bytes) || bytes.empty()) return FR_NOT_FOUND;
  if (!BaseObject::Blob::CreateInstance(bytes.data(), static_cast<uint32_t>(bytes.size()), out)) {
    return FR_OUT_OF_MEMORY;
  }
  return FR_OK;
}

// The custom data value the query `sql` selects: -31 on a failed query, -10 without a row.
int32_t FacesReadBlob(CppSQLite3DB* db, const CppSQLite3Buffer& sql, BaseObject::IBlob** out) {
  CppSQLite3Query query;
  if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) return FR_DATABASE_ERROR;
  if (query.eof()) return FR_NOT_FOUND;
  int length = 0;
  const unsigned char* value = query.getBlobField(0, length);
  return FacesMakeBlob(value, length, out);
}

}  // namespace

uint32_t OrviDataManager::SubSchemeCount() const {
  return combinedScheme_ ? static_cast<uint32_t>(combinedScheme_->GetFeatureSchemes().size()) : 1;
}

std::unique_ptr<FaceUtils::CombinedFaceFeature> OrviDataManager::Split(
    const FR_FaceFeature& feature) const {
  if (!combinedScheme_) return nullptr;
  const auto& schemes = combinedScheme_->GetFeatureSchemes();
  int32_t status = 0;
  std::unique_ptr<FaceUtils::CombinedFaceFeature> combined(
      new (std::nothrow) FaceUtils::CombinedFaceFeature(
          &feature, schemes.data(), static_cast<uint32_t>(schemes.size()), false, &status));
  if (!combined || status < 0) return nullptr;
  return combined;
}

uint64_t OrviDataManager::GetFeatureInvalidMarker(const FR_FaceFeature& feature) const {
  if (!combinedScheme_) return 1;
  if (!Split(feature)) return 0;
  const uint32_t count = std::min<uint32_t>(SubSchemeCount(), 64);
  return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

uint64_t OrviDataManager::GetFeatureInvalidMarker(const CachedFaceFeature& cached) const {
  if (!combinedScheme_) return 0;
  if (!cached.feature) return cached.invalidMarker;
  std::unique_ptr<FaceUtils::CombinedFaceFeature> combined = Split(*cached.feature);
  if (!combined) return 0;
  CachedFaceFeature marks;
  marks.SetCombinedFaceFeatureValid(*combined);
  return marks.invalidMarker;
}

CachedFaceFeature* OrviDataManager::FindCachedFace(int64_t faceId, int64_t* collectionId) {
  for (auto& collection : collections_) {
    auto face = collection.second.faces.find(faceId);
    if (face == collection.second.faces.end()) continue;
    if (collectionId != nullptr) *collectionId = collection.first;
    return &face->second;
  }
  return nullptr;
}

int32_t OrviDataManager::AddHistory(int action, int64_t collectionId, int64_t faceId, int marker) {
  if (!history_) return 1;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CppSQLite3Statement statement = db->compileStatement(
      "INSERT INTO ov_history(action_type, target_collection_id, target_face_id, feature_type, "
      "feature_sub_type, feature_invalid_marker) VALUES(?, ?, ?, ?, ?, ?)");
  if (!statement.isValid()) return FR_DATABASE_ERROR;
  statement.bind(1, action);
  statement.bind(2, collectionId);
  statement.bind(3, faceId);
  statement.bind(4, featureType_);
  statement.bind(5, featureSubType_);
  statement.bind(6, marker);
  if (statement.execDML() < 1) return WriteFailure();
  return FR_OK;
}

int32_t OrviDataManager::LoadFaceRow(int64_t faceId, int64_t collectionId,
                                     const unsigned char* blob, int length, bool rebuild) {
  if (blob == nullptr || length <= 0) return FR_INVALID_ARGUMENT;
  std::vector<uint8_t> bytes;
  if (!DecodeColumn(blob, length, &bytes)) return FR_OK;
  CachedFaceFeature cached(collectionId);
  if (DeserializeFaceFeature(bytes, cached.feature.get()) != FR_OK) return FR_OK;
  auto collection = collections_.find(collectionId);
  if (collection == collections_.end()) return FR_OK;
  if (rebuild) {
    if (combinedScheme_) {
      std::unique_ptr<FaceUtils::CombinedFaceFeature> combined = Split(*cached.feature);
      if (!combined) return FR_OK;
      const uint32_t count = std::min<uint32_t>(combined->GetNumOfFaceFeatures(),
                                                static_cast<uint32_t>(seekers_.size()));
      for (uint32_t i = 0; i < count; ++i) {
        if (!combined->IsFaceFeatureValid(i) || !seekers_[i]) continue;
        seekers_[i]->Add(faceId, collectionId, static_cast<uint32_t>(combined->GetFeatureSize(i)),
                         combined->GetFeatureData(i));
      }
      cached.SetCombinedFaceFeatureValid(*combined);
    } else {
      if (seekers_.empty() || !seekers_[0] ||
          halvex::HalvexFailed(seekers_[0]->Add(faceId, collectionId, cached.feature->featureSize,
                                                cached.feature->featureData))) {
        return FR_OK;
      }
    }
    cached.feature.reset();
  }
  collection->second.faces[faceId] = cached;
  return FR_OK;
}

int32_t OrviDataManager::LoadCollectionsCache() {
  FreeCollectionsCache();
  ORVI_LOG_PROFILE(VERBOSE, 0, "Profile Load Cache", loadProfile) << "LoadCollectionsCache ";
  bool rebuild = false;
  if (fastSearch_) {
    bool imported = false;
    if (importCache_) {
      imported = LoadSeekerData() >= 0;
      // Nothing read from refused cache files may stay in the seekers.
      if (!imported) CreateSeekers();
    }
    if (!imported) {
      ClearSeekerData();
      rebuild = true;
    }
  } else {
    // Exported seekers learn of the changes made without them from the history alone: it is kept
    // for as long as their files exist, and the next fast load replays it.
    history_ = CacheFilesExist();
  }
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  try {
    {
      CppSQLite3Query query;
      if (db->execQuery(query, "SELECT id, name FROM OV_collection") != SQLITE_OK) {
        return FR_DATABASE_ERROR;
      }
      for (; !query.eof(); query.nextRow()) {
        CachedFaceCollection& collection = collections_[query.getInt64Field(0)];
        collection.name = query.getStringField(1);
        collection.faces.clear();
      }
    }
    if (rebuild) SetForceUpdateIndex(1);
    for (int64_t offset = 0;;) {
      ORVI_LOG_PROFILE(VERBOSE, 0, "Profile Load Cache Request", pageProfile)
          << "offset " << offset;
      CppSQLite3Buffer sql;
      sql.format(
          "SELECT id, face_feature, collection_id FROM OV_face WHERE feature_type = %d AND "
          "feature_sub_type = %d LIMIT %lld OFFSET %lld",
          featureType_, featureSubType_, static_cast<long long>(kFacePageSize),
          static_cast<long long>(offset));
      CppSQLite3Query query;
      if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) {
        return FR_DATABASE_ERROR;
      }
      int64_t rows = 0;
      for (; !query.eof(); query.nextRow(), ++rows) {
        int length = 0;
        const unsigned char* blob = query.getBlobField(1, length);
        const int32_t rc =
            LoadFaceRow(query.getInt64Field(0), query.getInt64Field(2), blob, length, rebuild);
        if (rc < 0) return rc;
      }
      if (rebuild) BuildSeekerIndexes();
      if (rows < kFacePageSize) break;
      offset += rows;
    }
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  return FR_OK;
}

int32_t OrviDataManager::CreateFaceCollection(const char* name, int64_t* id) {
  if (name == nullptr || id == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return FR_DATABASE_ERROR;
  CppSQLite3Buffer sql;
  if (sql.format("INSERT INTO OV_collection (name) VALUES (%Q)", name) == nullptr) {
    return FR_OUT_OF_MEMORY;
  }
  const int rc = db->execDML(sql);
  if (rc == SQLITE_READONLY) return WriteFailure();
  if (rc != SQLITE_OK) return FR_DATABASE_ERROR;
  const int64_t newId = db->lastRowId();
  if (AddHistory(kFacesHistoryCollectionCreated, newId, 0, 0) < 0) return FR_DATABASE_ERROR;
  if (transaction.End() != SQLITE_OK) return FR_DATABASE_ERROR;
  CachedFaceCollection& collection = collections_[newId];
  collection.name = name;
  collection.faces.clear();
  *id = newId;
  return FR_OK;
}

int32_t OrviDataManager::DeleteFaceCollection(int64_t id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  int32_t rc = FacesCollectionExists(db, id);
  if (rc < 0) return rc;
  auto cached = collections_.find(id);
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return FR_DATABASE_ERROR;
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
  if (cached != collections_.end()) {
    for (const auto& face : cached->second.faces) {
      const int marker = static_cast<int>(GetFeatureInvalidMarker(face.second));
      if (AddHistory(kFacesHistoryFaceDeleted, id, face.first, marker) < 0) {
        return FR_DATABASE_ERROR;
      }
    }
  }
  if (AddHistory(kFacesHistoryCollectionDeleted, id, 0, 0) < 0) return FR_DATABASE_ERROR;
  if (transaction.End() != SQLITE_OK) return FR_DATABASE_ERROR;
  if (cached == collections_.end()) return FR_OK;
  bool seekerFailed = false;
  if (fastSearch_) {
    for (const auto& face : cached->second.faces) {
      seekerFailed |= RemoveFaceFromSeekers(face.first, face.second) < 0;
    }
  }
  collections_.erase(cached);
  return ReloadAfterDeletion(seekerFailed);
}

int32_t OrviDataManager::QueryFaceCollection(int64_t start, int64_t* ids, int* count,
                                             int64_t* next) {
  if (count == nullptr || start < 0) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  return FacesPage(collections_, start, ids, count, next,
                   [](const CollectionMap::value_type&) { return true; });
}

int32_t OrviDataManager::QueryFaceCollectionByName(const char* name, int64_t start, int64_t* ids,
                                                   int* count, int64_t* next) {
  if (name == nullptr || count == nullptr || start < 0) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  return FacesPage(
      collections_, start, ids, count, next,
      [name](const CollectionMap::value_type& entry) { return entry.second.name == name; });
}

int32_t OrviDataManager::QueryFace(int64_t collectionId, int64_t start, int64_t* ids, int* count,
                                   int64_t* next) {
  if (count == nullptr || start < 0) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  auto collection = collections_.find(collectionId);
  if (collection == collections_.end()) return FR_INVALID_ARGUMENT;
  return FacesPage(collection->second.faces, start, ids, count, next,
                   [](const std::pair<const int64_t, CachedFaceFeature>&) { return true; });
}

int32_t OrviDataManager::GetFaceCollectionName(int64_t id, BaseObject::ICharString** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  auto collection = collections_.find(id);
  if (collection == collections_.end()) return FR_INVALID_ARGUMENT;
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
  CppSQLite3Buffer sql;
  if (sql.format("UPDATE OV_collection SET name=%Q WHERE id=%lld", name,
                 static_cast<long long>(id)) == nullptr) {
    return FR_OUT_OF_MEMORY;
  }
  const int rc = db->execDML(sql);
  if (rc == SQLITE_READONLY) return WriteFailure();
  if (rc != SQLITE_OK) return FR_DATABASE_ERROR;
  auto collection = collections_.find(id);
  if (collection != collections_.end()) collection->second.name = name;
  return FR_OK;
}

int32_t OrviDataManager::GetFaceCollectionFromFace(int64_t faceId, int64_t* collectionId) {
  if (collectionId == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  return FindCachedFace(faceId, collectionId) != nullptr ? FR_OK : FR_INVALID_ARGUMENT;
}

int32_t OrviDataManager::SetFaceCollectionCustomData(int64_t id, const uint8_t* data,
                                                     uint32_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  return SetFaceCollectionBlob(id, kFacesUserData, data, size);
}

int32_t OrviDataManager::GetFaceCollectionCustomData(int64_t id, BaseObject::IBlob** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  return GetFaceCollectionBlob(id, kFacesUserData, out);
}

int32_t OrviDataManager::SetFaceCustomData(int64_t faceId, const uint8_t* data, uint32_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  return SetFaceBlob(faceId, kFacesUserData, data, size);
}

int32_t OrviDataManager::GetFaceCustomData(int64_t faceId, BaseObject::IBlob** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  return GetFaceBlob(faceId, kFacesUserData, out);
}

namespace {

// Binds the custom data value (encoded, or NULL for none) as parameter 1 and runs the
// statement; -2, -31 or 0.
int32_t FacesWriteBlob(CppSQLite3Statement& statement, const uint8_t* data, uint32_t size) {
  CppSQLite3Binary binary;
  if (data != nullptr && size > 0) {
    if (size > static_cast<uint32_t>(INT32_MAX / 2)) return FR_INVALID_ARGUMENT;
    binary.setBinary(data, static_cast<int>(size));
    const unsigned char* encoded = binary.getEncoded();
    if (encoded == nullptr) return FR_OUT_OF_MEMORY;
    statement.bind(1, encoded, binary.getEncodedLength());
  } else {
    statement.bindNull(1);
  }
  if (statement.execDML() < 1) return OrviDataManager::WriteFailure();
  return FR_OK;
}

}  // namespace

int32_t OrviDataManager::SetFaceCollectionBlob(int64_t id, const char* column, const uint8_t* data,
                                               uint32_t size) {
  if (!FacesColumnAllowed(column)) return FR_INVALID_ARGUMENT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  int32_t rc = FacesCollectionExists(db, id);
  if (rc < 0) return rc;
  CppSQLite3Buffer sql;
  sql.format("SELECT collection_id FROM OV_collection_info WHERE collection_id=%lld",
             static_cast<long long>(id));
  bool found = false;
  rc = FacesRowExists(db, sql, &found);
  if (rc < 0) return rc;
  const char* pattern = found ? "UPDATE OV_collection_info SET %q=? WHERE collection_id=?"
                              : "INSERT INTO OV_collection_info (%q, collection_id) VALUES (?,?)";
  if (sql.format(pattern, column) == nullptr) return FR_OUT_OF_MEMORY;
  CppSQLite3Statement statement = db->compileStatement(sql);
  if (!statement.isValid()) return FR_DATABASE_ERROR;
  statement.bind(2, id);
  return FacesWriteBlob(statement, data, size);
}

int32_t OrviDataManager::GetFaceCollectionBlob(int64_t id, const char* column,
                                               BaseObject::IBlob** out) {
  if (!FacesColumnAllowed(column)) return FR_INVALID_ARGUMENT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CppSQLite3Buffer sql;
  sql.format("SELECT %q FROM OV_collection_info WHERE collection_id=%lld", column,
             static_cast<long long>(id));
  return FacesReadBlob(db, sql, out);
}

int32_t OrviDataManager::SetFaceBlob(int64_t faceId, const char* column, const uint8_t* data,
                                     uint32_t size) {
  if (!FacesColumnAllowed(column)) return FR_INVALID_ARGUMENT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  int64_t collectionId = 0;
  int32_t rc = FacesCollectionOfFace(db, faceId, &collectionId);
  if (rc < 0) return rc;
  if (collectionId == 0) return FR_INVALID_ARGUMENT;
  rc = FacesCollectionExists(db, collectionId);
  if (rc < 0) return rc;
  CppSQLite3Buffer sql;
  sql.format(
      "SELECT collection_id, face_id FROM OV_face_info WHERE collection_id=%lld AND "
      "face_id=%lld ",
      static_cast<long long>(collectionId), static_cast<long long>(faceId));
  bool found = false;
  rc = FacesRowExists(db, sql, &found);
  if (rc < 0) return rc;
  const char* pattern =
      found ? "UPDATE OV_face_info SET %q=? WHERE collection_id=? AND face_id=?"
            : "INSERT INTO OV_face_info (%q, collection_id, face_id) VALUES (?,?,?)";
  if (sql.format(pattern, column) == nullptr) return FR_OUT_OF_MEMORY;
  CppSQLite3Statement statement = db->compileStatement(sql);
  if (!statement.isValid()) return FR_DATABASE_ERROR;
  statement.bind(2, collectionId);
  statement.bind(3, faceId);
  return FacesWriteBlob(statement, data, size);
}

int32_t OrviDataManager::GetFaceBlob(int64_t faceId, const char* column, BaseObject::IBlob** out) {
  if (!FacesColumnAllowed(column)) return FR_INVALID_ARGUMENT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CppSQLite3Buffer sql;
  sql.format("SELECT %q FROM OV_face_info WHERE face_id=%lld", column,
             static_cast<long long>(faceId));
  return FacesReadBlob(db, sql, out);
}

int32_t OrviDataManager::AddFaceToSeekers(int64_t faceId, CachedFaceFeature* cached) {
  const int64_t collectionId = cached->collectionId;
  if (combinedScheme_) {
    std::unique_ptr<FaceUtils::CombinedFaceFeature> combined = Split(*cached->feature);
    if (!combined) return FR_INVALID_ARGUMENT;
    const uint32_t count = std::min<uint32_t>(combined->GetNumOfFaceFeatures(),
                                              static_cast<uint32_t>(seekers_.size()));
    for (uint32_t i = 0; i < count; ++i) {
      if (!combined->IsFaceFeatureValid(i) || !seekers_[i]) continue;
      halvex::Result rc =
          seekers_[i]->Add(faceId, collectionId, static_cast<uint32_t>(combined->GetFeatureSize(i)),
                           combined->GetFeatureData(i));
      if (!halvex::HalvexFailed(rc)) rc = seekers_[i]->BuildIndex(0);
      if (halvex::HalvexFailed(rc)) return halvex::HVToFRResult(rc);
    }
    cached->SetCombinedFaceFeatureValid(*combined);
  } else {
    if (seekers_.empty() || !seekers_[0]) return FR_NOT_INIT;
    halvex::Result rc = seekers_[0]->Add(faceId, collectionId, cached->feature->featureSize,
                                         cached->feature->featureData);
    if (!halvex::HalvexFailed(rc)) rc = seekers_[0]->BuildIndex(0);
    if (halvex::HalvexFailed(rc)) return halvex::HVToFRResult(rc);
  }
  cached->feature.reset();
  return FR_OK;
}

int32_t OrviDataManager::RemoveFaceFromSeekers(int64_t faceId, const CachedFaceFeature& cached) {
  std::vector<bool> holds(seekers_.size(), true);
  if (combinedScheme_) {
    if (cached.feature) {
      std::unique_ptr<FaceUtils::CombinedFaceFeature> combined = Split(*cached.feature);
      if (!combined) return FR_FEATURE_INCOMPLETE;
      for (size_t i = 0; i < holds.size(); ++i) {
        holds[i] = i < combined->GetNumOfFaceFeatures() &&
                   combined->IsFaceFeatureValid(static_cast<uint32_t>(i));
      }
    } else {
      for (size_t i = 0; i < holds.size(); ++i) {
        holds[i] = cached.IsFaceFeatureValid(static_cast<uint32_t>(i));
      }
    }
  }
  int32_t result = FR_OK;
  for (size_t i = 0; i < seekers_.size(); ++i) {
    if (!holds[i] || !seekers_[i]) continue;
    halvex::Result rc = seekers_[i]->Remove(faceId);
    if (!halvex::HalvexFailed(rc)) rc = seekers_[i]->BuildIndex(0);
    if (halvex::HalvexFailed(rc) && result == FR_OK) result = halvex::HVToFRResult(rc);
  }
  return result;
}

int32_t OrviDataManager::AddFace(int64_t collectionId, const FR_FaceFeature* feature,
                                 int64_t* faceId) {
  if (feature == nullptr || faceId == nullptr) return FR_INVALID_ARGUMENT;
  if (feature->size < sizeof(FR_FaceFeature) ||
      feature->featureSize > StoredFaceFeature::kMaxFloats) {
    return FR_INCONSISTENT_VERSION;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  if (combinedScheme_) {
    std::unique_ptr<FaceUtils::CombinedFaceFeature> combined = Split(*feature);
    if (!combined) return FR_FEATURE_INCOMPLETE;
    uint32_t valid = 0;
    for (uint32_t i = 0; i < combined->GetNumOfFaceFeatures(); ++i) {
      valid += combined->IsFaceFeatureValid(i) ? 1 : 0;
    }
    const bool enough =
        maskedFeatureEnrollment_ ? valid > 0 : valid == combined->GetNumOfFaceFeatures();
    if (!enough) return FR_FEATURE_INCOMPLETE;
  }
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  int32_t rc = FacesCollectionExists(db, collectionId);
  if (rc < 0) return rc;
  std::vector<uint8_t> record;
  rc = SerializeFaceFeature(*feature, &record);
  if (rc < 0) return rc;
  CppSQLite3Binary binary;
  binary.setBinary(record.data(), static_cast<int>(record.size()));
  const unsigned char* encoded = binary.getEncoded();
  if (encoded == nullptr) return FR_OUT_OF_MEMORY;
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return FR_DATABASE_ERROR;
  CppSQLite3Statement statement = db->compileStatement(
      "INSERT INTO OV_face (collection_id, face_feature, feature_size, feature_type, "
      "feature_sub_type) VALUES (?,?,?,?,?)");
  if (!statement.isValid()) return FR_DATABASE_ERROR;
  statement.bind(1, collectionId);
  statement.bind(2, encoded, binary.getEncodedLength());
  statement.bind(3, static_cast<int>(feature->featureSize));
  statement.bind(4, feature->featureType);
  statement.bind(5, feature->featureSubType);
  if (statement.execDML() < 1) return WriteFailure();
  statement.finalize();
  const int64_t newId = db->lastRowId();
  const int marker = static_cast<int>(GetFeatureInvalidMarker(*feature));
  const int32_t historyRc = AddHistory(kFacesHistoryFaceAdded, 0, newId, marker);
  if (historyRc < 0) return FR_DATABASE_ERROR;
  const int64_t historyId = historyRc == FR_OK ? db->lastRowId() : 0;
  if (transaction.End() != SQLITE_OK) return FR_DATABASE_ERROR;
  auto collection = collections_.find(collectionId);
  if (collection != collections_.end()) {
    try {
      CachedFaceFeature cached(collectionId, *feature);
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
      if (undone < 0) {
        ORVI_LOG(ERROR) << "face " << newId << " stays in the file after its seeker step failed";
        return undone;
      }
      return rc;
    }
  }
  *faceId = newId;
  return FR_OK;
}

int32_t OrviDataManager::DeleteFaceRows(CppSQLite3DB* db, int64_t faceId) {
  const char* statements[] = {"DELETE FROM OV_face_info WHERE face_id=%lld",
                              "DELETE FROM OV_face WHERE id=%lld"};
  for (const char* statement : statements) {
    const int32_t rc = FacesExecute(db, statement, faceId);
    if (rc < 0) return rc;
  }
  return FR_OK;
}

int32_t OrviDataManager::UndoAddedFace(CppSQLite3DB* db, int64_t faceId, int64_t historyId) {
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return FR_DATABASE_ERROR;
  int32_t rc = DeleteFaceRows(db, faceId);
  if (rc == FR_OK && historyId > 0) {
    rc = FacesExecute(db, "DELETE FROM ov_history WHERE id=%lld", historyId);
  }
  if (rc < 0) return rc;
  return transaction.End() == SQLITE_OK ? FR_OK : FR_DATABASE_ERROR;
}

int32_t OrviDataManager::DeleteFace(int64_t faceId) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  const int64_t ids[] = {faceId};
  return DeleteFaces(ids, 1);
}

int32_t OrviDataManager::DeleteFaces(const int64_t* faceIds, int64_t number) {
  if (number > 0 && faceIds == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  struct Deleted {
    int64_t faceId, collectionId;
  };
  std::vector<Deleted> deleted;
  {
    CSQ3BaseDBAutoTransaction transaction;
    if (transaction.Begin(db) != SQLITE_OK) return FR_DATABASE_ERROR;
    for (int64_t i = 0; i < number; ++i) {
      int64_t collectionId = 0;
      int32_t rc = FacesCollectionOfFace(db, faceIds[i], &collectionId);
      if (rc < 0) return rc;
      if (collectionId == 0) return FR_INVALID_ARGUMENT;
      rc = DeleteFaceRows(db, faceIds[i]);
      if (rc < 0) return rc;
      int64_t cachedCollection = 0;
      const CachedFaceFeature* cached = FindCachedFace(faceIds[i], &cachedCollection);
      const int marker = cached != nullptr ? static_cast<int>(GetFeatureInvalidMarker(*cached)) : 0;
      if (AddHistory(kFacesHistoryFaceDeleted, collectionId, faceIds[i], marker) < 0) {
        return FR_DATABASE_ERROR;
      }
      deleted.push_back({faceIds[i], collectionId});
    }
    if (transaction.End() != SQLITE_OK) return FR_DATABASE_ERROR;
  }
  int32_t result = FR_OK;
  for (const Deleted& face : deleted) {
    auto collection = collections_.find(face.collectionId);
    if (collection == collections_.end()) continue;
    auto cached = collection->second.faces.find(face.faceId);
    if (cached == collection->second.faces.end()) continue;
    if (fastSearch_) {
      const int32_t rc = RemoveFaceFromSeekers(face.faceId, cached->second);
      if (rc < 0 && result == FR_OK) result = rc;
    }
    collection->second.faces.erase(cached);
  }
  const int32_t rc = ReloadAfterDeletion(result < 0);
  return rc < 0 ? rc : result;
}

int32_t OrviDataManager::ReloadAfterDeletion(bool seekerFailed) {
  scanFeatures_.Invalidate();
  // Seekers that refused a removal are rebuilt, so that no deleted face is found again.
  if (fastSearch_ && !seekerFailed) return FR_OK;
  const int32_t rc = LoadCollectionsCache();
  return rc < 0 ? rc : FR_OK;
}

int32_t OrviDataManager::GetFaceFeature(int64_t faceId, FR_FaceFeature* out) {
  return GetFaceFeature(-1, faceId, out);
}

int32_t OrviDataManager::GetFeatureFromSeekers(int64_t faceId, FR_FaceFeature* out) {
  if (seekers_.empty()) return FR_NOT_FOUND;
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
  FaceUtils::CombinedFaceFeature combined(featureType_, featureSubType_, schemes, &status);
  if (status < 0) return FR_NOT_FOUND;
  std::unique_ptr<FR_FaceFeature> part(new FR_FaceFeature());
  for (size_t i = 0; i < seekers_.size() && i < schemes.size(); ++i) {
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
  if (cached != nullptr && cached->feature) {
    std::memcpy(out, cached->feature.get(), sizeof(FR_FaceFeature));
    return FR_OK;
  }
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
  sql.format(
      "SELECT collection_id, face_feature, feature_size, feature_type, feature_sub_type FROM "
      "OV_face WHERE id=%lld",
      static_cast<long long>(faceId));
  CppSQLite3Query query;
  if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) return FR_DATABASE_ERROR;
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
    if (!DecodeColumn(blob, length, &bytes)) return FR_INCONSISTENT_VERSION;
    return DeserializeFaceFeature(bytes, out);
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

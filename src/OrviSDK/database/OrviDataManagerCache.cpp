// The in-memory collection cache: its load from the file, with the seekers rebuilt from the same
// rows when their cache files were not imported; the clear check of every public call; a face's
// way into and out of the seekers; and the invalid markers that record which sub-features the
// seekers hold.
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "LogMessage.h"
#include "LogProfile.h"
#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "sqlite/CSQ3BaseDBAutoTransaction.h"
#include "sqlite/CppSQLite3Buffer.h"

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

int32_t OrviDataManager::LoadFaceRow(int64_t faceId, int64_t collectionId,
                                     const unsigned char* blob, int length, bool rebuild) {
  if (blob == nullptr || length <= 0) return FR_INVALID_ARGUMENT;
  std::vector<uint8_t> bytes;
  if (!DecodeColumn(blob, length, &bytes)) return FR_OK;
  CachedFaceFeature cached(collectionId);
  if (DeserializeFaceFeature(bytes, cached.feature.get()) != FR_OK) return FR_OK;
  auto collection = collections_.find(collectionId);
  if (collection == collections_.end()) return FR_OK;
  // A face the seekers cannot take is skipped.
  if (rebuild && QueueFaceForSeekers(faceId, &cached) < 0) return FR_OK;
  collection->second.faces[faceId] = cached;
  return FR_OK;
}

int32_t OrviDataManager::QueueFaceForSeekers(int64_t faceId, CachedFaceFeature* cached) {
  const int64_t collectionId = cached->collectionId;
  if (combinedScheme_) {
    std::unique_ptr<FaceUtils::CombinedFaceFeature> combined = Split(*cached->feature);
    if (!combined) return FR_INVALID_ARGUMENT;
    const uint32_t count = std::min<uint32_t>(combined->GetNumOfFaceFeatures(),
                                              static_cast<uint32_t>(seekers_.size()));
    for (uint32_t i = 0; i < count; ++i) {
      if (!combined->IsFaceFeatureValid(i) || !seekers_[i]) continue;
      const halvex::Result rc =
          seekers_[i]->Add(faceId, collectionId, static_cast<uint32_t>(combined->GetFeatureSize(i)),
                           combined->GetFeatureData(i));
      if (halvex::HalvexFailed(rc)) return halvex::HVToFRResult(rc);
    }
    cached->SetCombinedFaceFeatureValid(*combined);
  } else {
    if (seekers_.empty() || !seekers_[0]) return FR_NOT_INIT;
    const halvex::Result rc = seekers_[0]->Add(faceId, collectionId, cached->feature->featureSize,
                                               cached->feature->featureData);
    if (halvex::HalvexFailed(rc)) return halvex::HVToFRResult(rc);
  }
  cached->feature.reset();
  return FR_OK;
}

int32_t OrviDataManager::AddFaceToSeekers(int64_t faceId, CachedFaceFeature* cached) {
  const int32_t rc = QueueFaceForSeekers(faceId, cached);
  if (rc < 0) return rc;
  for (auto& seeker : seekers_) {
    if (!seeker) continue;
    const halvex::Result built = seeker->BuildIndex(0);
    if (halvex::HalvexFailed(built)) return halvex::HVToFRResult(built);
  }
  return FR_OK;
}

// Another connection's ClearAllData drops and makes the tables again, so ids start again at 1:
// faces loaded before it would be answered under ids that now name other people. Any change of
// the file's schema counts.
int32_t OrviDataManager::FollowClear() {
  ORVI_LOG(INFO) << " The database was cleared by another connection. Load it again.";
  const int32_t rc = LoadCollectionsCache();
  return rc < 0 ? rc : FR_OK;
}

int32_t OrviDataManager::ClearedSinceLoad(CppSQLite3DB* db, bool* cleared) const {
  int version = -1;
  if (CacheHistory::SchemaVersion(db, &version) != SQLITE_OK) return FR_DATABASE_ERROR;
  *cleared = version != loadedSchemaVersion_;
  return FR_OK;
}

bool OrviDataManager::NamesStaleId(const NamedIds& ids) const {
  if (staleCollections_.Contains(ids.collection)) return true;
  if (staleFaces_.Empty()) return false;
  for (int64_t i = 0; i < ids.faceCount; ++i) {
    if (staleFaces_.Contains(ids.faces[i])) return true;
  }
  return false;
}

void OrviDataManager::HandOutCollections(const int64_t* ids, int count) {
  for (int i = 0; ids != nullptr && i < count && !staleCollections_.Empty(); ++i) {
    staleCollections_.Release(ids[i]);
  }
}

void OrviDataManager::HandOutFaces(const int64_t* ids, int count) {
  for (int i = 0; ids != nullptr && i < count && !staleFaces_.Empty(); ++i) {
    staleFaces_.Release(ids[i]);
  }
}

int32_t OrviDataManager::BeginCall(CSQ3BaseDBAutoTransaction* transaction, CppSQLite3DB* db,
                                   bool write, const NamedIds& ids) {
  // A clear found here is followed, and the call begins again on the new content; a file
  // cleared again each time is refused.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int begun = write ? transaction->Begin(db) : transaction->BeginRead(db);
    if (begun != SQLITE_OK) return FR_DATABASE_ERROR;
    bool cleared = false;
    if (ClearedSinceLoad(db, &cleared) != FR_OK) {
      transaction->Rollback();
      return FR_DATABASE_ERROR;
    }
    if (cleared) {
      transaction->Rollback();
      const int32_t rc = FollowClear();
      if (rc < 0) return rc;
      continue;
    }
    if (!NamesStaleId(ids)) return FR_OK;
    transaction->Rollback();
    return kClearedElsewhere;
  }
  return kClearedElsewhere;
}

int32_t OrviDataManager::CheckCall(const NamedIds& ids) {
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  bool cleared = false;
  if (ClearedSinceLoad(db, &cleared) != FR_OK) return FR_DATABASE_ERROR;
  if (cleared) {
    const int32_t rc = FollowClear();
    if (rc < 0) return rc;
  }
  return NamesStaleId(ids) ? kClearedElsewhere : FR_OK;
}

void OrviDataManager::HeldIds(std::vector<int64_t>* collections,
                              std::vector<int64_t>* faces) const {
  collections->reserve(collections_.size());
  for (const auto& collection : collections_) {
    collections->push_back(collection.first);
    for (const auto& face : collection.second.faces) faces->push_back(face.first);
  }
}

int32_t OrviDataManager::LoadCollectionsCache() {
  // Any id of a cache loaded under another schema version may have been handed out, and may now
  // name something else; so may those of a cache whose reload failed, which no check can follow.
  const int heldVersion = loadedSchemaVersion_;
  std::vector<int64_t> heldCollections, heldFaces;
  try {
    if (heldVersion != -1) HeldIds(&heldCollections, &heldFaces);
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  // The old ids are recorded after the load, which replaces the cache: room for them is made
  // first, so that recording them cannot run short.
  if (heldVersion != -1 && (!staleCollections_.ReserveForReload(&heldCollections) ||
                            !staleFaces_.ReserveForReload(&heldFaces))) {
    return FR_OUT_OF_MEMORY;
  }
  const int32_t rc = LoadCacheAndSeekers();
  if (heldVersion == -1) return rc;
  try {
    if (loadedSchemaVersion_ != heldVersion) {
      staleCollections_.Cleared(std::move(heldCollections));
      staleFaces_.Cleared(std::move(heldFaces));
    } else {
      staleCollections_.Dropped(std::move(heldCollections));
      staleFaces_.Dropped(std::move(heldFaces));
    }
  } catch (const std::bad_alloc&) {
    // Without the old ids no call could be checked against them: the object must start again.
    CloseDatabase();
    return FR_OUT_OF_MEMORY;
  }
  return rc;
}

int32_t OrviDataManager::LoadCacheAndSeekers() {
  FreeCollectionsCache();
  loadedSchemaVersion_ = -1;
  ORVI_LOG_PROFILE(VERBOSE, 0, "Profile Load Cache", loadProfile) << "LoadCollectionsCache ";
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  // The cache files are read under the write lock, with the timestamp that vouches for them;
  // the rows are read in one snapshot without it, and the index is built with no transaction
  // open: another connection's write waits at most for the files to be read.
  bool imported = false;
  int importedVersion = -1;
  if (fastSearch_ && importCache_) {
    imported = LoadSeekerData(&importedVersion) >= 0;
    // Nothing read from refused cache files may stay in the seekers.
    if (!imported) CreateSeekers();
  }
  if (fastSearch_ && !imported) ClearSeekerData();
  int version = -1;
  int32_t rc = FR_OK;
  try {
    rc = ReadCacheSnapshot(db, fastSearch_ && !imported, &version);
    if (rc < 0) return rc;
    bool exportNeeded = false;
    if (imported && version != importedVersion) {
      // The schema changed between the files and the rows: the files may hold faces of a
      // cleared file under ids the rows give to others.
      RebuildSeekersFromCache();
    } else if (imported) {
      exportNeeded = ReconcileSeekers();
    } else if (fastSearch_) {
      BuildSeekerIndexes();
    }
    loadedSchemaVersion_ = version;
    if (exportNeeded) ExportLoadedSeekers();
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  return FR_OK;
}

int32_t OrviDataManager::ReadCacheSnapshot(CppSQLite3DB* db, bool rebuild, int* schemaVersion) {
  CSQ3BaseDBAutoTransaction snapshot;
  if (snapshot.BeginRead(db) != SQLITE_OK ||
      CacheHistory::SchemaVersion(db, schemaVersion) != SQLITE_OK) {
    return FR_DATABASE_ERROR;
  }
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
  // Pages follow the ids: rows of one snapshot, each read once.
  int64_t total = 0;
  for (int64_t after = std::numeric_limits<int64_t>::min();;) {
    ORVI_LOG_PROFILE(VERBOSE, 0, "Profile Load Cache Request", pageProfile) << "after " << after;
    CppSQLite3Buffer sql;
    sql.format(
        "SELECT id, face_feature, collection_id FROM OV_face WHERE feature_type = %d AND "
        "feature_sub_type = %d AND id > %lld ORDER BY id LIMIT %lld",
        featureType_, featureSubType_, static_cast<long long>(after),
        static_cast<long long>(kFacePageSize));
    CppSQLite3Query query;
    if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) {
      return FR_DATABASE_ERROR;
    }
    int64_t rows = 0;
    for (; !query.eof(); query.nextRow(), ++rows) {
      after = query.getInt64Field(0);
      int length = 0;
      const unsigned char* blob = query.getBlobField(1, length);
      const int32_t rc = LoadFaceRow(after, query.getInt64Field(2), blob, length, rebuild);
      if (rc < 0) return rc;
    }
    total += rows;
    if (rows < kFacePageSize) break;
    // A full page is built before the next is read, so the pending vectors stay bounded.
    if (rebuild) BuildSeekerIndexes();
  }
  // A cursor ends quietly on a failed step: the count shows whether every row was read.
  CppSQLite3Buffer sql;
  sql.format("SELECT COUNT(*) FROM OV_face WHERE feature_type = %d AND feature_sub_type = %d",
             featureType_, featureSubType_);
  int count = -1;
  if (sql.c_str() == nullptr || db->execScalar(count, sql) != SQLITE_OK || count != total) {
    return FR_DATABASE_ERROR;
  }
  return snapshot.End() == SQLITE_OK ? FR_OK : FR_DATABASE_ERROR;
}

int32_t OrviDataManager::RemoveFaceFromSeekers(int64_t faceId, const CachedFaceFeature& cached) {
  // Called after a deletion's commit: memory that runs out fails the step, which the caller
  // repairs by a reload, and throws nothing.
  try {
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
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

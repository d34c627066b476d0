// The in-memory collection cache: its load from the file, with the seekers rebuilt from the same
// rows when their cache files were not imported; a face's way into and out of the seekers; and
// the invalid markers that record which sub-features the seekers hold.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "LogProfile.h"
#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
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

// Another connection's ClearAllData drops and makes the tables again, so ids start again at 1:
// faces loaded before it would be answered under ids that now name other people. Noted before
// the load reads anything, a clear during the load only costs one more load.
int32_t OrviDataManager::ReloadIfClearedElsewhere() {
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  int version = -1;
  if (CacheHistory::SchemaVersion(db, &version) != SQLITE_OK) return FR_DATABASE_ERROR;
  if (version == loadedSchemaVersion_) return FR_OK;
  ORVI_LOG(INFO) << " The database was cleared by another connection. Load it again.";
  const int32_t rc = LoadCollectionsCache();
  return rc < 0 ? rc : FR_OK;
}

int32_t OrviDataManager::LoadCollectionsCache() {
  FreeCollectionsCache();
  ORVI_LOG_PROFILE(VERBOSE, 0, "Profile Load Cache", loadProfile) << "LoadCollectionsCache ";
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  // An import and the collection cache read after it see the file in one state: the write lock
  // keeps every other connection's change, export and removal out until both are done, so the
  // seekers hold exactly the faces the cache lists.
  CSQ3BaseDBAutoTransaction importing;
  bool rebuild = false;
  if (fastSearch_) {
    bool imported = false;
    if (importCache_ && importing.Begin(db) == SQLITE_OK) {
      imported = LoadSeekerData() >= 0;
      if (!imported) {
        importing.End();
        // Nothing read from refused cache files may stay in the seekers.
        CreateSeekers();
      }
    }
    if (!imported) {
      ClearSeekerData();
      NoteLoadedSchema(db);
      rebuild = true;
    }
  } else {
    NoteLoadedSchema(db);
  }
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
  importing.End();
  return FR_OK;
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

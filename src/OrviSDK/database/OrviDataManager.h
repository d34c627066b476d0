// The face database object (type id 29). Collections and faces live in the SQLite file
// "orvi.fdb"; an in-memory cache answers listings and scans, and one fast-search seeker per
// feature sub-scheme answers searches over all collections. Every change goes to the file
// first (one transaction where several rows change), then the cache, then the seekers, then
// one row of the change history that lets exported seekers be brought up to date at import.
//
// All public operations serialise on one recursive main lock; the performance lock and the
// non-recursive lock of the database base nest inside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OrviSDK/FR_Records.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviDataManager.h"
#include "RefCountedObject.h"
#include "facedb/CacheHistory.h"
#include "facedb/CachedFaceFeature.h"
#include "facedb/CachedFeatureArray.h"
#include "facedb/FaceDatabaseKeys.h"
#include "facedb/StaleIdSet.h"
#include "sqlite/CSQ3BaseDB.h"
#include "sqlite/CSQ3BaseDBAutoTransaction.h"
#include "tovra/tovra.h"

namespace FaceUtils {
class CombinedFaceFeature;
class CombinedFaceFeatureScheme;
}  // namespace FaceUtils

class OrviDataManager : public BaseObject::RefCountedObject<IOrviDataManager, IOrviDataManagerEx>,
                        public CSQ3BaseDB {
 public:
  static bool CreateInstance(IOrviDataManager** out);
  // Id 1: IOrviDataManager; id 2: IOrviDataManagerEx.
  bool QueryInterface(const uint32_t& id, void** out) override;

  int32_t Initialize(const FR_DataManagerConfig* config,
                     const FR_FaceFeatureScheme* scheme) override;
  int32_t Finalize() override;
  int32_t GetPrecisionThreshold(int level, float* out) override;
  int32_t SetProperty(const char* key, void* value, void* reserved) override;
  int32_t GetProperty(const char* key, void* value, void* reserved) override;
  int32_t CreateFaceCollection(const char* name, int64_t* id) override;
  int32_t DeleteFaceCollection(int64_t id) override;
  int32_t QueryFaceCollection(int64_t start, int64_t* ids, int* count, int64_t* next) override;
  int32_t QueryFaceCollectionByName(const char* name, int64_t start, int64_t* ids, int* count,
                                    int64_t* next) override;
  int32_t SetFaceCollectionCustomData(int64_t id, const uint8_t* data, uint32_t size) override;
  int32_t GetFaceCollectionCustomData(int64_t id, BaseObject::IBlob** out) override;
  int32_t GetFaceCollectionName(int64_t id, BaseObject::ICharString** out) override;
  int32_t SetFaceCollectionName(int64_t id, const char* name) override;
  int32_t SearchSimilarFace(float threshold, int64_t collectionId, const FR_FaceFeature* query,
                            FR_SimilarFaceResult* results, int* count) override;
  int32_t AddFace(int64_t collectionId, const FR_FaceFeature* feature, int64_t* faceId) override;
  int32_t DeleteFace(int64_t faceId) override;
  int32_t QueryFace(int64_t collectionId, int64_t start, int64_t* ids, int* count,
                    int64_t* next) override;
  int32_t GetFaceCollectionFromFace(int64_t faceId, int64_t* collectionId) override;
  int32_t SetFaceCustomData(int64_t faceId, const uint8_t* data, uint32_t size) override;
  int32_t GetFaceCustomData(int64_t faceId, BaseObject::IBlob** out) override;
  int32_t GetFaceFeature(int64_t faceId, FR_FaceFeature* out) override;
  int32_t DeleteFaces(const int64_t* faceIds, int64_t number) override;

  // Schema of "orvi.fdb".
  bool IsEmptyDB(bool& empty) override;
  bool CreateDB() override;
  bool DropDB() override;
  bool DeleteDB() override;
  bool CreateDBImpl(bool withStatus);
  bool UpgradeDB(int from, int to);
  int32_t InitDatabase(const char* dataPath, const char* password);
  int32_t ClearAllData();
  int32_t ClearAllHistory();
  int32_t CheckPoint();

  // The same as the "Performance" property, without the main lock.
  int32_t GetPerformanceStatus(FR_PerformanceStatus* out);

  // The bytes of a stored column value in the zero-free encoding; false when it is not one.
  static bool DecodeColumn(const unsigned char* value, int length, std::vector<uint8_t>* out);

  // Logs the ERROR record of a write that the file refused and gives -31.
  static int32_t WriteFailure();
  // Runs one change: 0, or -31 when it fails or `sql` is null (logged when the file refuses
  // writes).
  static int32_t ExecuteChange(CppSQLite3DB* db, const char* sql);
  // SQLite's code of a change as a result code, in the same way.
  static int32_t ChangeResult(int sqliteCode);

  // One search candidate: squared distance until the results are written.
  struct Candidate;

  static constexpr int kSchemaVersion = 102;
  static constexpr int64_t kFacePageSize = 100000;
  // The answer of a call naming an id that this object may have handed out before another
  // program cleared the database, and that may now name something else (see StaleIdSet).
  static constexpr int32_t kClearedElsewhere = FR_UNEXPECTED;

 protected:
  ~OrviDataManager() override;

 private:
  using CollectionMap = std::map<int64_t, CachedFaceCollection>;

  // The ids a public call names, checked after another program's clear: a collection (0 for
  // none) and faces.
  struct NamedIds {
    int64_t collection = 0;
    const int64_t* faces = nullptr;
    int64_t faceCount = 0;
  };
  static NamedIds NamedCollection(int64_t id) { return NamedIds{id, nullptr, 0}; }
  static NamedIds NamedFaces(const int64_t* ids, int64_t count) {
    return NamedIds{0, ids, count};
  }

  // The public changes within the guard that turns memory running out into FR_OUT_OF_MEMORY.
  int32_t CreateFaceCollectionUnguarded(const char* name, int64_t* id);
  int32_t DeleteFaceCollectionUnguarded(int64_t id);
  int32_t AddFaceUnguarded(int64_t collectionId, const FR_FaceFeature* feature, int64_t* faceId);
  int32_t DeleteFacesUnguarded(const int64_t* faceIds, int64_t number);

  // The one clear check of a public call, inside the transaction it begins (a write transaction,
  // or a read one when `write` is false): when another connection cleared the file since the
  // cache was loaded, the cache is loaded anew first. A call naming an id of the object's stale
  // sets is then refused with kClearedElsewhere and does nothing. 0 to go on; otherwise the code
  // to answer, with the transaction rolled back.
  int32_t BeginCall(CSQ3BaseDBAutoTransaction* transaction, CppSQLite3DB* db, bool write,
                    const NamedIds& ids);
  // The same for a call that reads only the cache.
  int32_t CheckCall(const NamedIds& ids);
  // Loads the cache again after another connection's clear.
  int32_t FollowClear();
  // Whether the file's schema changed since the cache was loaded (another connection's clear, or
  // no cache loaded): 0 with the answer in `cleared`, or -31 when it cannot be read.
  int32_t ClearedSinceLoad(CppSQLite3DB* db, bool* cleared) const;
  bool NamesStaleId(const NamedIds& ids) const;
  // The caller learns what these ids name now: they may be named again.
  void HandOutCollections(const int64_t* ids, int count);
  void HandOutFaces(const int64_t* ids, int count);

  // Runs `change` inside one write transaction, committed when it answers 0 or more: what it
  // reads cannot change before it writes, and a busy file is waited for.
  template <class Change>
  static int32_t InWriteTransaction(CppSQLite3DB* db, Change&& change) {
    CSQ3BaseDBAutoTransaction transaction;
    if (transaction.Begin(db) != SQLITE_OK) return FR_DATABASE_ERROR;
    const int32_t rc = change();
    if (rc < 0) return rc;
    return transaction.End() == SQLITE_OK ? rc : FR_DATABASE_ERROR;
  }
  // The same for a public call, in the transaction BeginCall begins.
  template <class Change>
  int32_t InCheckedWriteTransaction(CppSQLite3DB* db, const NamedIds& ids, Change&& change) {
    CSQ3BaseDBAutoTransaction transaction;
    const int32_t begun = BeginCall(&transaction, db, true, ids);
    if (begun != FR_OK) return begun;
    const int32_t rc = change();
    if (rc < 0) return rc;
    return transaction.End() == SQLITE_OK ? rc : FR_DATABASE_ERROR;
  }

  // Stored feature records and the database keys.
  int32_t SerializeFaceFeature(const FR_FaceFeature& feature, std::vector<uint8_t>* out);
  int32_t DeserializeFaceFeature(const std::vector<uint8_t>& bytes, FR_FaceFeature* out);
  int32_t VerifyFaceFeature(const std::vector<uint8_t>& bytes, const FaceDatabaseKeys& keys);
  int32_t CheckDatabaseEncryption(const char* password, bool& encrypted);
  // One pass of the check; without `mayWrite` a check that must write answers
  // kEncryptionNeedsWrite instead.
  static constexpr int32_t kEncryptionNeedsWrite = 2;
  int32_t CheckEncryption(CppSQLite3DB* db, const char* password, bool mayWrite, bool& encrypted);
  int32_t SetUpEncryption(CppSQLite3DB* db, const char* password, bool& encrypted);
  int32_t ChangeDatabasePassword(const char* password);

  // Collections and faces.
  // 0 with `found`, or -31.
  static int32_t RowExists(CppSQLite3DB* db, const char* sql, bool* found);
  // 0 for a collection row, -4 without one, -31 on a failed query.
  static int32_t CollectionExists(CppSQLite3DB* db, int64_t id);
  // A face row as stored: its collection (0 when the row is missing) and feature scheme.
  struct StoredFace {
    int64_t id = 0;
    int64_t collectionId = 0;
    int32_t featureType = 0;
    int32_t featureSubType = 0;
  };
  static int32_t LookUpFace(CppSQLite3DB* db, int64_t faceId, StoredFace* out);
  // The faces of a collection, in ascending id, whatever their scheme.
  static int32_t FacesOfCollection(CppSQLite3DB* db, int64_t collectionId,
                                   std::vector<StoredFace>* out);
  // A face's feature from the cache, the seekers or the file, without the clear check: internal
  // readers never load the cache again under their caller.
  int32_t GetFaceFeature(int64_t collectionId, int64_t faceId, FR_FaceFeature* out);
  int32_t GetFeatureFromSeekers(int64_t faceId, FR_FaceFeature* out);
  int32_t SetFaceCollectionBlob(int64_t id, const char* column, const uint8_t* data, uint32_t size);
  int32_t GetFaceCollectionBlob(int64_t id, const char* column, BaseObject::IBlob** out);
  int32_t SetFaceBlob(int64_t faceId, const char* column, const uint8_t* data, uint32_t size);
  int32_t GetFaceBlob(int64_t faceId, const char* column, BaseObject::IBlob** out);
  // Appends a history row for a change of a face of the given scheme (or of a collection, with
  // this object's scheme), inside the change's transaction, when that scheme has an export: 0
  // with the row's id, 1 when no row is kept, or -31.
  int32_t AddHistory(int action, int64_t collectionId, int64_t faceId, int marker, int32_t type,
                     int32_t subType, int64_t* rowId);
  // Loads the cache and the seekers. When the file's schema changed since the cache was loaded
  // (another connection's clear), or the load fails, the ids the cache held become stale.
  int32_t LoadCollectionsCache();
  // The load itself: the cache files under the write lock, the rows in one read transaction, and
  // the index built with no transaction open.
  int32_t LoadCacheAndSeekers();
  // The ids of the collections and faces the cache holds.
  void HeldIds(std::vector<int64_t>* collections, std::vector<int64_t>* faces) const;
  // The collections and this scheme's faces of one snapshot of the file, and its schema version;
  // with `rebuild` every face is handed to the seekers.
  int32_t ReadCacheSnapshot(CppSQLite3DB* db, bool rebuild, int* schemaVersion);
  int32_t LoadFaceRow(int64_t faceId, int64_t collectionId, const unsigned char* blob, int length,
                      bool rebuild);
  // Hands a face's feature to the seekers, to be inserted by the next build, and drops it from
  // the cache entry: 0, -4 for a combined feature that does not split, or a seeker's refusal.
  int32_t QueueFaceForSeekers(int64_t faceId, CachedFaceFeature* cached);
  int32_t AddFaceToSeekers(int64_t faceId, CachedFaceFeature* cached);
  int32_t RemoveFaceFromSeekers(int64_t faceId, const CachedFaceFeature& cached);
  int32_t DeleteFaceRows(CppSQLite3DB* db, int64_t faceId);
  // Takes a face whose seeker step failed back out of the file, with its history row (0: none).
  int32_t UndoAddedFace(CppSQLite3DB* db, int64_t faceId, int64_t historyId);
  // After rows were deleted: the scan mirror is dropped, and with fast search off, or when a
  // seeker refused a removal, the cache and the seekers are loaded again from the file.
  int32_t ReloadAfterDeletion(bool seekerFailed);
  uint64_t GetFeatureInvalidMarker(const FR_FaceFeature& feature) const;
  uint64_t GetFeatureInvalidMarker(const CachedFaceFeature& cached) const;
  CachedFaceFeature* FindCachedFace(int64_t faceId, int64_t* collectionId);
  // Splits `feature` against the sub-schemes; null when it does not split.
  std::unique_ptr<FaceUtils::CombinedFaceFeature> Split(const FR_FaceFeature& feature) const;
  uint32_t SubSchemeCount() const;

  // Fast-search seekers and their cache files.
  void FreeCollectionsCache();
  void CreateSeekers();
  std::string GetTovraCacheName(int index, bool info) const;
  std::string CacheDirectory() const;
  int32_t PrepareCacheDirectory(std::string* directory);
  halvex::Dict SeekerParams(size_t index, int faceCount) const;
  int32_t SaveSeekerData();
  // SaveSeekerData without its checks, inside a write transaction that the caller ends (a
  // failure leaves it to roll back), also while the database is being loaded.
  int32_t ExportSeekers(CppSQLite3DB* db);
  // Writes the seekers and the info file naming `stamp` under temporary names, checks them, and
  // renames them into place.
  int32_t WriteCacheFiles(const std::string& directory, const std::string& stamp);
  // Imports the cache files under the write lock, with the timestamp check; the schema version
  // they were read under goes to `schemaVersion`.
  int32_t LoadSeekerData(int* schemaVersion);
  // Brings imported seekers to the faces of the cache: faces they lack are added, faces the
  // cache does not list removed. True when they must be made anew and exported.
  bool ReconcileSeekers();
  // New seekers of the cache's faces, which hand them their features.
  void RebuildSeekersFromCache();
  // Exports the seekers of a load that found them mostly deleted, when the file was not cleared
  // since; a failure leaves the earlier export in use.
  void ExportLoadedSeekers();
  bool SeekersMostlyDeleted();
  int32_t RepackMostlyDeletedSeekers();
  static bool CopyLiveFaces(halvex::tovra::Seeker* from, halvex::tovra::Seeker* to);
  // Replaces this scheme's history rows by the changes that bring the seekers to the file's
  // faces; inside the export's transaction.
  int32_t WriteHistoryOfSeekers(CppSQLite3DB* db);
  // The faces the seekers hold, with their collections; false when a seeker cannot list them.
  bool SeekerFaces(std::map<int64_t, int64_t>* faces);
  static bool SeekerFacesOf(halvex::tovra::Seeker* seeker, std::map<int64_t, int64_t>* faces);
  // Commits an export's transaction and gives waiting writers of other connections their turn.
  static int32_t EndExport(CSQ3BaseDBAutoTransaction* transaction);
  // Temporary files that exports of this scheme killed midway left behind.
  void RemoveExportTemporaries(const std::string& directory);
  int32_t ClearSeekerData();
  // ClearSeekerData without its checks: whatever the preference.
  int32_t RemoveCacheFiles();
  // The cache files of every scheme in this folder.
  void RemoveAllCacheFiles();
  int32_t Reindex();
  void BuildSeekerIndexes();
  void SetForceUpdateIndex(uint32_t value);

  // Similarity search.
  static bool AddFaceCandidate(float maxDistance, int64_t collectionId, int64_t faceId,
                               float distance, int maxCount, std::vector<Candidate>* heap);
  int32_t CompareFaceFeatureToDistance(const FR_FaceFeature& a, const FR_FaceFeature& b,
                                       float* distance) const;
  int32_t CompareFaceFeatureToConfidence(const FR_FaceFeature& a, const FR_FaceFeature& b,
                                         float* confidence) const;
  float ConvertConfidence(float confidence, uint32_t index) const;
  int32_t SearchBySeeker(uint32_t index, const FR_FaceFeature& query,
                         const FaceUtils::CombinedFaceFeature* combinedQuery, float threshold,
                         int maxCount, std::vector<Candidate>* heap);
  // A face's feature from wherever it is held, into a record zeroed here; false when unreadable.
  bool ReadFaceFeature(int64_t collectionId, int64_t faceId, FR_FaceFeature* out);
  bool SeekerDistance(int64_t faceId, const FR_FaceFeature& query, float* distance);
  // The scan mirror of the cache, made again when a change dropped it.
  const CachedFeatureArray& ScanFeatures();
  // Offers the mirror's faces [first, last) of the query's kind; a face whose feature the cache
  // does not hold is read when `readMissing` is set, else skipped. True when the scan stopped.
  bool ScanFeatureRange(std::pair<size_t, size_t> range, bool readMissing,
                        const FR_FaceFeature& query, float maxDistance, int maxCount,
                        std::vector<Candidate>* heap);
  void ScanAllCollections(const FR_FaceFeature& query, float maxDistance, int maxCount,
                          std::vector<Candidate>* heap);
  int32_t ScanCollection(int64_t collectionId, const FR_FaceFeature& query, float maxDistance,
                         int maxCount, std::vector<Candidate>* heap);

  // Closes the file and forgets everything read from it; the object is then not initialised.
  void CloseDatabase();

  // The connection, taken through the database lock and released at once: the main lock keeps
  // users apart. Null while the database is closed.
  CppSQLite3DB* Connection();

  std::string appDataPath_;
  std::string appBundlePath_;
  std::string appCachePath_;
  FR_FaceFeatureScheme scheme_{};
  uint32_t featureSize_ = 512;
  int32_t featureType_ = 0;
  int32_t featureSubType_ = 0;
  std::shared_ptr<FaceUtils::CombinedFaceFeatureScheme> combinedScheme_;
  FaceDatabaseKeys keys_;
  bool databaseOpen_ = false;
  bool initialized_ = false;
  bool profiling_ = false;
  std::unique_ptr<FR_PerformanceStatus> performance_;
  bool fastSearch_ = false;
  bool halfSeeker_ = true;
  bool maskedFeatureEnrollment_ = false;
  bool encrypted_ = false;
  std::recursive_mutex performanceMutex_;
  std::recursive_mutex mutex_;
  std::vector<halvex::tovra::SpTovra> engines_;
  std::vector<halvex::tovra::SpSeeker> seekers_;
  CollectionMap collections_;
  CachedFeatureArray scanFeatures_;  // every change of collections_ goes to it as well
  bool importCache_ = true;
  // The file's schema version when the cache was loaded (-1: none). A clear by another connection
  // changes it, and ids are handed out again after it.
  int loadedSchemaVersion_ = -1;
  // Ids the cache held (or held and dropped since the clear before) when a load found the file
  // cleared by another connection, less those handed out since; calls naming them are refused until the next Initialize. Guarded by the
  // main lock like the cache, so no listing or search sees them change under it.
  StaleIdSet staleCollections_;
  StaleIdSet staleFaces_;
};

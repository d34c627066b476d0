// The fast-search seekers and their cache files beside the database: export, import with the
// timestamp check and the history replay, and removal. Only the file names this data manager
// makes itself are ever read or deleted, whatever an info file lists. Several programs may share
// the folder: the files are written, read and removed only under the database's write lock,
// together with the timestamp and history rows that go with them (CacheHistory).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "FaceUtils.h"
#include "LogMessage.h"
#include "LogProfile.h"
#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "hv_utility/file/dir_utils.h"
#include "sqlite/CSQ3BaseDBAutoTransaction.h"
#include "sqlite/CppSQLite3Buffer.h"
#include "tovra/tovra_keys.h"

namespace {

constexpr uint32_t kSeekersHnswM = 72;
constexpr uint32_t kSeekersEfConstruction = 200;
constexpr uint32_t kSeekersEfSearch = 400;
constexpr int64_t kSeekersElementStep = 100000;

bool SeekersIsRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

uint64_t SeekersMinElements(int64_t faceCount) {
  if (faceCount <= kSeekersElementStep) return 0;
  const float pages = static_cast<float>(faceCount) / static_cast<float>(kSeekersElementStep);
  return static_cast<uint64_t>(static_cast<int64_t>(pages + 0.5f) * kSeekersElementStep +
                               kSeekersElementStep);
}

// A new, empty file next to `path` that no other process or link can have prepared; its name
// goes to `temporary`. False when it cannot be made.
bool SeekersMakeTemporary(const std::string& path, std::string* temporary) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::ostringstream name;
    name << path << ".tmp" << ::getpid() << "_"
         << std::chrono::steady_clock::now().time_since_epoch().count() << "_" << attempt;
    const int fd =
        ::open(name.str().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    ::close(fd);
    *temporary = name.str();
    return true;
  }
  return false;
}

// Writes `text` whole into `path`, which must be the empty file SeekersMakeTemporary made, and
// flushes it to the disk.
bool SeekersWriteTemporary(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool ok = written == text.size() && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool SeekersSyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void SeekersSyncDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Every line of the file, the last one also without a line end; false when it cannot be read.
bool SeekersReadLines(const std::string& path, std::vector<std::string>* lines) {
  if (!SeekersIsRegularFile(path)) return false;
  std::ifstream input(path);
  if (!input.is_open()) return false;
  std::string line;
  while (std::getline(input, line)) lines->push_back(line);
  return !input.bad();
}

}  // namespace

std::string OrviDataManager::GetTovraCacheName(int index, bool info) const {
  return CacheHistory::CacheFileName(featureType_, featureSubType_, index, info);
}

std::string OrviDataManager::CacheDirectory() const {
  return appDataPath_ + "/Halvex/OrviSDK/db/cache";
}

// The cache files hold the face vectors in the clear: like the database they are closed to
// other users of the device.
int32_t OrviDataManager::PrepareCacheDirectory(std::string* directory) {
  *directory = CacheDirectory();
  return hv_utility::fileutils::CreatePrivateDirs(*directory) ? FR_OK : FR_FAIL;
}

void OrviDataManager::FreeCollectionsCache() {
  collections_.clear();
  scanFeatures_.Invalidate();
  if (fastSearch_) CreateSeekers();
}

void OrviDataManager::CreateSeekers() {
  int faceCount = 0;
  if (CppSQLite3DB* db = Connection()) {
    CppSQLite3Buffer sql;
    sql.format(
        "SELECT COUNT(*) AS faceCount FROM OV_face WHERE feature_type=%d AND "
        "feature_sub_type=%d",
        featureType_, featureSubType_);
    if (sql.c_str() == nullptr || db->execScalar(faceCount, sql) != SQLITE_OK) faceCount = 0;
  }
  for (size_t i = 0; i < engines_.size() && i < seekers_.size(); ++i) {
    const halvex::Dict params = SeekerParams(i, faceCount);
    halvex::Result rc = halvex::E_HALVEX_FAIL;
    if (halfSeeker_) {
      rc = engines_[i]->Create(halvex::tovra::kSpFastHalfHnswSeeker, halvex::Any(&seekers_[i]),
                               params);
      if (!halvex::HalvexFailed(rc)) {
        ORVI_LOG(INFO) << " create half fhnsw seeker " << i << " success";
        continue;
      }
      ORVI_LOG(WARNING) << " Failed to create half fhnsw seeker: " << rc
                        << ". Retry to create fhnsw seeker.";
      halfSeeker_ = false;
    }
    rc = engines_[i]->Create(halvex::tovra::kSpFastHnswSeeker, halvex::Any(&seekers_[i]), params);
    if (halvex::HalvexFailed(rc)) break;
  }
}

halvex::Dict OrviDataManager::SeekerParams(size_t index, int faceCount) const {
  uint32_t dimension = featureSize_;
  if (combinedScheme_) {
    const auto& schemes = combinedScheme_->GetFeatureSchemes();
    dimension =
        FaceUtils::GetFeatureSizeByType(schemes[index].featureType, schemes[index].featureSubType);
  }
  halvex::Dict params;
  params.Set(halvex::tovra::kUInt32Dimension, halvex::Any(dimension));
  params.Set(halvex::tovra::kUInt32HnswM, halvex::Any(kSeekersHnswM));
  params.Set(halvex::tovra::kUInt32HnswEfConstruction, halvex::Any(kSeekersEfConstruction));
  params.Set(halvex::tovra::kUInt32HnswEfSearch, halvex::Any(kSeekersEfSearch));
  params.Set(halvex::tovra::kUInt32HnswProfileLevel, halvex::Any(uint32_t{0}));
  params.Set(halvex::tovra::kSizeTypeMinElementSize,
             halvex::Any(uint64_t{SeekersMinElements(faceCount)}));
  params.Set(halvex::tovra::kBoolTempFileCache, halvex::Any(false));
  return params;
}

void OrviDataManager::BuildSeekerIndexes() {
  ORVI_LOG_PROFILE(VERBOSE, 0, "Profile Build Index Request", buildProfile) << "BuildIndex ";
  for (auto& seeker : seekers_) {
    if (!seeker) continue;
    if (!halvex::HalvexFailed(seeker->BuildIndex(0))) {
      uint32_t off = 0;
      seeker->SetProperty(halvex::tovra::kUInt32ForceUpdateIndex, &off, nullptr);
    }
  }
}

void OrviDataManager::SetForceUpdateIndex(uint32_t value) {
  for (auto& seeker : seekers_) {
    if (seeker) seeker->SetProperty(halvex::tovra::kUInt32ForceUpdateIndex, &value, nullptr);
  }
}

int32_t OrviDataManager::SaveSeekerData() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ORVI_LOG(INFO) << "SaveSeekerData";
  if (!fastSearch_) return FR_NOT_SUPPORT;
  if (seekers_.empty() || !initialized_) return FR_NOT_INIT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_NOT_INIT;
  const int32_t reloaded = ReloadIfClearedElsewhere();
  if (reloaded < 0) return reloaded;
  // The timestamp, the history and the files change together under the write lock: another
  // connection's change comes wholly before the export, and is in the history written here, or
  // after it, and finds the timestamp and writes its own row.
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return FR_FAIL;
  const int32_t rc = ExportSeekers(db);
  if (rc < 0) return rc;
  // Should the commit fail, the files name a time the database does not: the next load
  // refuses them and rebuilds.
  return transaction.End() == SQLITE_OK ? FR_OK : FR_FAIL;
}

int32_t OrviDataManager::ExportSeekers(CppSQLite3DB* db) {
  std::string directory;
  if (PrepareCacheDirectory(&directory) < 0) return FR_FAIL;
  const auto started = std::chrono::steady_clock::now();
  CacheHistory::Timestamp previous;
  int schemaVersion = -1;
  if (CacheHistory::ReadTimestamp(db, featureType_, featureSubType_, &previous) != SQLITE_OK ||
      CacheHistory::SchemaVersion(db, &schemaVersion) != SQLITE_OK) {
    return FR_FAIL;
  }
  if (schemaVersion != loadedSchemaVersion_) {
    ORVI_LOG(ERROR) << " The database was cleared since the seekers were loaded. Initialize again"
                       " before exporting.";
    return FR_FAIL;
  }
  const std::string stamp =
      CacheHistory::NextTimestampValue(previous, static_cast<int64_t>(std::time(nullptr)));
  if (ChangeResult(CacheHistory::WriteTimestamp(db, featureType_, featureSubType_, stamp)) < 0 ||
      WriteHistoryOfSeekers(db) < 0) {
    return FR_FAIL;
  }
  const int32_t rc = WriteCacheFiles(directory, stamp);
  if (rc < 0) return rc;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  ORVI_LOG(INFO) << "Spend " << elapsed << " ms to complete export";
  ORVI_LOG(INFO) << "Complete to reset history";
  return FR_OK;
}

int32_t OrviDataManager::WriteCacheFiles(const std::string& directory, const std::string& stamp) {
  // Every file is written under a name of its own first: a failed or interrupted export leaves
  // the earlier export as it was, and a crash between the renames leaves no info file, which
  // only costs a rebuild.
  std::vector<std::string> finals, temporaries;
  auto dropTemporaries = [&temporaries]() {
    for (const std::string& path : temporaries) ::unlink(path.c_str());
  };
  for (size_t i = 0; i < seekers_.size(); ++i) {
    if (!seekers_[i]) continue;
    const std::string path = directory + "/" + GetTovraCacheName(static_cast<int>(i), false);
    std::string temporary;
    if (!SeekersMakeTemporary(path, &temporary)) {
      dropTemporaries();
      return FR_FAIL;
    }
    temporaries.push_back(temporary);
    const halvex::Result rc = seekers_[i]->Export(temporary.c_str());
    if (halvex::HalvexFailed(rc)) {
      dropTemporaries();
      return halvex::HVToFRResult(rc);
    }
    if (!SeekersSyncFile(temporary)) {
      ORVI_LOG(ERROR) << " The exported file " << path << " is incomplete.";
      dropTemporaries();
      return FR_FAIL;
    }
    finals.push_back(path);
  }
  std::string info;
  for (const std::string& path : finals) info += path + "\n";
  info += stamp;
  const std::string infoPath = directory + "/" + GetTovraCacheName(0, true);
  std::string infoTemporary;
  if (!SeekersMakeTemporary(infoPath, &infoTemporary)) {
    dropTemporaries();
    return FR_FAIL;
  }
  temporaries.push_back(infoTemporary);
  if (!SeekersWriteTemporary(infoTemporary, info)) {
    dropTemporaries();
    return FR_FAIL;
  }
  ::unlink(infoPath.c_str());
  SeekersSyncDirectory(directory);
  for (size_t i = 0; i < finals.size(); ++i) {
    if (::rename(temporaries[i].c_str(), finals[i].c_str()) != 0) {
      dropTemporaries();
      return FR_FAIL;
    }
    hv_utility::fileutils::EnablePrivateFilePermission(finals[i]);
  }
  if (::rename(infoTemporary.c_str(), infoPath.c_str()) != 0) {
    dropTemporaries();
    return FR_FAIL;
  }
  hv_utility::fileutils::EnablePrivateFilePermission(infoPath);
  SeekersSyncDirectory(directory);
  return FR_OK;
}

// The seekers hold the faces this object loaded, with its own changes since. Other connections
// may have added or deleted faces of the scheme meanwhile, with or without history rows, and
// another export may have removed rows: the rows that bring these seekers to the file are the
// difference between the two, read under the export's write lock.
int32_t OrviDataManager::WriteHistoryOfSeekers(CppSQLite3DB* db) {
  std::vector<int64_t> stored;
  std::map<int64_t, int64_t> held;
  if (CacheHistory::StoredFaces(db, featureType_, featureSubType_, &stored) != SQLITE_OK ||
      !SeekerFaces(&held) ||
      ChangeResult(CacheHistory::RemoveRows(db, featureType_, featureSubType_)) < 0) {
    return FR_DATABASE_ERROR;
  }
  std::vector<CacheHistory::Change> changes;
  for (const int64_t id : stored) {
    if (held.erase(id) == 0) changes.push_back({CacheHistory::kFaceAdded, 0, id, 0});
  }
  for (const auto& face : held) {
    changes.push_back({CacheHistory::kFaceDeleted, face.second, face.first, 0});
  }
  for (const CacheHistory::Change& change : changes) {
    int64_t row = 0;
    if (ChangeResult(CacheHistory::WriteRow(db, featureType_, featureSubType_, change, &row)) < 0) {
      return FR_DATABASE_ERROR;
    }
  }
  return FR_OK;
}

bool OrviDataManager::SeekerFaces(std::map<int64_t, int64_t>* faces) {
  for (auto& seeker : seekers_) {
    if (!seeker) continue;
    uint64_t count = seeker->GetNumOfFeatureInfos();
    if (count == 0) continue;
    std::vector<int64_t> ids(count), labels(count);
    if (halvex::HalvexFailed(
            seeker->GetFeatureInfo(0, &count, nullptr, ids.data(), labels.data()))) {
      return false;
    }
    for (uint64_t i = 0; i < count && i < ids.size(); ++i) (*faces)[ids[i]] = labels[i];
  }
  return true;
}

// Runs inside the write transaction of the cache load (LoadCollectionsCache): no export, removal
// or change of another connection comes between the files, the timestamp and the history read
// here.
int32_t OrviDataManager::LoadSeekerData() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ORVI_LOG(INFO) << "LoadSeekerData";
  if (!fastSearch_) return FR_NOT_SUPPORT;
  if (seekers_.empty()) return FR_NOT_INIT;
  std::string directory;
  if (PrepareCacheDirectory(&directory) < 0) return FR_FAIL;
  const std::string infoPath = directory + "/" + GetTovraCacheName(0, true);
  std::vector<std::string> lines;
  if (!SeekersReadLines(infoPath, &lines)) return FR_FAIL;
  // Files an earlier build left open to others are closed before they are read.
  hv_utility::fileutils::EnablePrivateFilePermission(infoPath);
  if (lines.size() < seekers_.size()) return FR_FAIL;
  for (size_t i = 0; i < seekers_.size(); ++i) {
    const std::string expected = directory + "/" + GetTovraCacheName(static_cast<int>(i), false);
    if (lines[i] != expected || !SeekersIsRegularFile(expected) || !seekers_[i]) {
      ORVI_LOG(ERROR) << " The cache info names an unexpected data file. Ignore the cache.";
      return FR_FAIL;
    }
    hv_utility::fileutils::EnablePrivateFilePermission(expected);
    ORVI_LOG(INFO) << " import " << lines[i];
    const halvex::Result rc = seekers_[i]->Import(lines[i].c_str());
    if (halvex::HalvexFailed(rc)) return halvex::HVToFRResult(rc);
  }
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CacheHistory::Timestamp timestamp;
  if (CacheHistory::ReadTimestamp(db, featureType_, featureSubType_, &timestamp) != SQLITE_OK) {
    return FR_DATABASE_ERROR;
  }
  if (lines.size() > seekers_.size()) {
    if (lines[seekers_.size()] != timestamp.value) {
      ORVI_LOG(ERROR) << " The DB timestamp is different with cache. Ignore the cache.";
      return FR_FAIL;
    }
  } else {
    ORVI_LOG(WARNING) << " No timestamp in cache info. Ignore this checking.";
  }
  NoteLoadedSchema(db);
  return ReplaySeekerHistory(db);
}

// The rows of this scheme's faces only: those of other schemes concern faces these seekers never
// hold. An export writes rows for faces that others added before it and its files lack, so a
// later deletion of a face the files hold may lie above the added faces' bound: every deleted
// face is removed (removing one the seekers lack does nothing).
int32_t OrviDataManager::ReplaySeekerHistory(CppSQLite3DB* db) {
  int64_t bound = 0;
  bool bounded = false;
  {
    CppSQLite3Buffer sql;
    sql.format(
        "SELECT id, action_type, target_collection_id, target_face_id, feature_invalid_marker "
        "FROM ov_history WHERE feature_type=%d AND feature_sub_type=%d",
        featureType_, featureSubType_);
    CppSQLite3Query query;
    if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) {
      return FR_DATABASE_ERROR;
    }
    for (; !query.eof(); query.nextRow()) {
      const int action = query.getIntField(1);
      const int64_t faceId = query.getInt64Field(3);
      if (action == CacheHistory::kFaceAdded) {
        bound = bounded ? std::min(bound, faceId) : faceId;
        bounded = true;
      } else if (action == CacheHistory::kFaceDeleted) {
        const uint64_t marker = static_cast<uint32_t>(query.getIntField(4));
        for (size_t i = 0; i < seekers_.size(); ++i) {
          if (((marker >> i) & 1u) != 0 || !seekers_[i]) continue;
          if (!halvex::HalvexFailed(seekers_[i]->Remove(faceId))) seekers_[i]->BuildIndex(0);
        }
      }
    }
  }
  if (SeekersMostlyDeleted()) return CompactSeekers(db);
  if (bounded && bound > 0) return LoadFaceToSeeker(bound);
  return FR_OK;
}

void OrviDataManager::NoteLoadedSchema(CppSQLite3DB* db) {
  if (CacheHistory::SchemaVersion(db, &loadedSchemaVersion_) != SQLITE_OK) {
    loadedSchemaVersion_ = -1;
  }
}

// Deleted faces stay in an index as elements that every search walks and that still take the
// places of live faces in the graph's links. Once they outnumber the live faces, new faces find
// few live neighbours to hang on, and hnswlib's pruning of the crowded link lists can cut them
// off. Rebuilding then costs one insertion per live face, after at least as many deletions.
namespace {

bool SeekerMostlyDeleted(halvex::tovra::Seeker& seeker) {
  uint64_t elements = 0;
  if (halvex::HalvexFailed(
          seeker.SetProperty(halvex::tovra::kUInt64CurrentNumOfElements, &elements, nullptr))) {
    return false;
  }
  const uint64_t live = seeker.GetNumOfFeatureInfos();
  return elements > live && elements - live > live;
}

}  // namespace

bool OrviDataManager::SeekersMostlyDeleted() {
  for (auto& seeker : seekers_) {
    if (seeker && SeekerMostlyDeleted(*seeker)) return true;
  }
  return false;
}

// Within a session the seekers are made anew from their own live faces, not from the database:
// what the object lists stays as it loaded it.
int32_t OrviDataManager::RepackMostlyDeletedSeekers() {
  for (size_t i = 0; i < seekers_.size() && i < engines_.size(); ++i) {
    if (!seekers_[i] || !SeekerMostlyDeleted(*seekers_[i])) continue;
    ORVI_LOG(INFO) << " Most faces of index " << i << " are deleted. Make it anew.";
    halvex::tovra::SpSeeker fresh;
    const auto live = static_cast<int>(seekers_[i]->GetNumOfFeatureInfos());
    const char* kind =
        halfSeeker_ ? halvex::tovra::kSpFastHalfHnswSeeker : halvex::tovra::kSpFastHnswSeeker;
    if (halvex::HalvexFailed(
            engines_[i]->Create(kind, halvex::Any(&fresh), SeekerParams(i, live))) ||
        !fresh || !CopyLiveFaces(seekers_[i].Get(), fresh.Get()) ||
        halvex::HalvexFailed(fresh->BuildIndex(0))) {
      return FR_FAIL;
    }
    seekers_[i] = fresh;
  }
  return FR_OK;
}

bool OrviDataManager::CopyLiveFaces(halvex::tovra::Seeker* from, halvex::tovra::Seeker* to) {
  constexpr uint64_t kPage = 256;
  std::vector<int64_t> ids(kPage), labels(kPage);
  std::vector<float> vector;
  for (uint64_t start = 0;;) {
    uint64_t count = kPage, next = 0;
    if (halvex::HalvexFailed(from->GetFeatureInfo(start, &count, &next, ids.data(),
                                                  labels.data()))) {
      return false;
    }
    for (uint64_t j = 0; j < count; ++j) {
      uint32_t dim = 0;
      if (halvex::HalvexFailed(from->GetFeatureVector(ids[j], &dim, nullptr))) return false;
      vector.assign(std::max<uint32_t>(dim, 1), 0.0f);
      if (halvex::HalvexFailed(from->GetFeatureVector(ids[j], &dim, vector.data())) ||
          halvex::HalvexFailed(to->Add(ids[j], labels[j], dim, vector.data()))) {
        return false;
      }
    }
    if (count < kPage) return true;
    start = next;
  }
}

// Makes the seekers again from the database alone and exports them, so that the next start
// imports them compact. It runs inside the load's transaction: a savepoint takes the export's
// rows back when the export fails, so that the earlier export and its history stay valid.
int32_t OrviDataManager::CompactSeekers(CppSQLite3DB* db) {
  ORVI_LOG(INFO) << " Most faces of the imported index are deleted. Rebuild it from the database.";
  CreateSeekers();
  const int32_t rc = LoadFaceToSeeker(std::numeric_limits<int64_t>::min());
  if (rc < 0) return rc;
  const bool saved = db->execDML("SAVEPOINT compact") == SQLITE_OK;
  if (!saved || ExportSeekers(db) < 0) {
    ORVI_LOG(WARNING) << " Failed to export the rebuilt index.";
    if (saved) db->execDML("ROLLBACK TO compact");
  }
  if (saved) db->execDML("RELEASE compact");
  return FR_OK;
}

// A face the imported files already hold may be read again: an export writes rows for faces
// others added before it, whose ids may lie below faces it holds. Such a face is not added anew:
// hnswlib would update the element in place, reading link lists that elements without upper
// levels lack.
bool OrviDataManager::SeekerHolds(size_t index, int64_t faceId) {
  uint32_t size = 0;
  return index >= seekers_.size() || !seekers_[index] ||
         !halvex::HalvexFailed(seekers_[index]->GetFeatureVector(faceId, &size, nullptr));
}

int32_t OrviDataManager::LoadFaceToSeeker(int64_t firstFaceId) {
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  for (int64_t start = firstFaceId;;) {
    CppSQLite3Buffer sql;
    sql.format(
        "SELECT id, face_feature, collection_id FROM OV_face WHERE feature_type = %d AND "
        "feature_sub_type = %d AND id >= %lld LIMIT %lld",
        featureType_, featureSubType_, static_cast<long long>(start),
        static_cast<long long>(kFacePageSize));
    CppSQLite3Query query;
    if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) {
      return FR_DATABASE_ERROR;
    }
    int64_t rows = 0;
    int64_t lastId = start;
    try {
      for (; !query.eof(); query.nextRow(), ++rows) {
        const int64_t faceId = query.getInt64Field(0);
        const int64_t collectionId = query.getInt64Field(2);
        lastId = std::max(lastId, faceId);
        int length = 0;
        const unsigned char* blob = query.getBlobField(1, length);
        if (blob == nullptr || length <= 0) return FR_INVALID_ARGUMENT;
        if (!combinedScheme_ && SeekerHolds(0, faceId)) continue;
        std::vector<uint8_t> bytes;
        CachedFaceFeature cached(collectionId);
        if (!DecodeColumn(blob, length, &bytes) ||
            DeserializeFaceFeature(bytes, cached.feature.get()) != FR_OK || !fastSearch_) {
          continue;
        }
        if (combinedScheme_) {
          std::unique_ptr<FaceUtils::CombinedFaceFeature> combined = Split(*cached.feature);
          if (!combined) continue;
          for (uint32_t j = 0; j < combined->GetNumOfFaceFeatures() && j < seekers_.size(); ++j) {
            if (!combined->IsFaceFeatureValid(j) || SeekerHolds(j, faceId)) continue;
            seekers_[j]->Add(faceId, collectionId,
                             static_cast<uint32_t>(combined->GetFeatureSize(j)),
                             combined->GetFeatureData(j));
          }
        } else if (!seekers_.empty() && seekers_[0]) {
          seekers_[0]->Add(faceId, collectionId, cached.feature->featureSize,
                           cached.feature->featureData);
        }
      }
    } catch (const std::bad_alloc&) {
      return FR_OUT_OF_MEMORY;
    }
    if (fastSearch_) BuildSeekerIndexes();
    // Pages follow the ids, so gaps between them never read a row twice.
    if (rows < kFacePageSize) break;
    start = lastId + 1;
  }
  return FR_OK;
}

int32_t OrviDataManager::ClearSeekerData() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ORVI_LOG(INFO) << "ClearSeekerData";
  if (appDataPath_.empty()) return FR_NOT_INIT;
  if (!fastSearch_) return FR_NOT_SUPPORT;
  return RemoveCacheFiles();
}

int32_t OrviDataManager::RemoveCacheFiles() {
  std::string directory;
  if (PrepareCacheDirectory(&directory) < 0) return FR_FAIL;
  const std::string infoPath = directory + "/" + GetTovraCacheName(0, true);
  struct stat info {};
  if (::lstat(infoPath.c_str(), &info) != 0) return 1;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_NOT_INIT;
  // Under the write lock, with the timestamp and this scheme's history rows: no import reads the
  // files while they go, and no later change keeps a row for a cache that is gone. The rows of
  // other schemes stay for their caches.
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK ||
      CacheHistory::RemoveTimestamp(db, featureType_, featureSubType_) != SQLITE_OK ||
      CacheHistory::RemoveRows(db, featureType_, featureSubType_) != SQLITE_OK) {
    return FR_FAIL;
  }
  // Only the data files of this scheme are removed, whatever the info file lists.
  for (uint32_t i = 0; i < SubSchemeCount(); ++i) {
    const std::string path = directory + "/" + GetTovraCacheName(static_cast<int>(i), false);
    if (::unlink(path.c_str()) == 0) ORVI_LOG(INFO) << "Success to remove cache file " << path;
  }
  if (::unlink(infoPath.c_str()) != 0) return FR_FAIL;
  ORVI_LOG(INFO) << "Success to remove cache file " << infoPath;
  return transaction.End() == SQLITE_OK ? FR_OK : FR_FAIL;
}

void OrviDataManager::RemoveAllCacheFiles() {
  for (const std::string& path : hv_utility::fileutils::ReadDirectory(CacheDirectory())) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!CacheHistory::IsCacheFileName(name) || !SeekersIsRegularFile(path)) continue;
    if (::unlink(path.c_str()) == 0) ORVI_LOG(INFO) << "Success to remove cache file " << path;
  }
}

int32_t OrviDataManager::Reindex() {
  if (fastSearch_) return FR_OK;
  const int32_t rc = LoadCollectionsCache();
  return rc > 0 ? FR_OK : rc;
}

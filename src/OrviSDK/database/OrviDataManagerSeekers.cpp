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
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "FaceUtils.h"
#include "LogMessage.h"
#include "LogProfile.h"
#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "hv_utility/file/dir_utils.h"
#include "hv_utility/file/fd_file.h"
#include "sqlite/CSQ3BaseDBAutoTransaction.h"
#include "sqlite/CppSQLite3Buffer.h"
#include "tovra/tovra_keys.h"

namespace {

constexpr uint32_t kSeekersHnswM = 72;
constexpr uint32_t kSeekersEfConstruction = 200;
constexpr uint32_t kSeekersEfSearch = 400;
constexpr int64_t kSeekersElementStep = 100000;
// An info file lists the data files and a timestamp.
constexpr uint64_t kSeekersInfoMaxSize = 1 << 20;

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
// goes to `temporary` and, when `file` is given, its descriptor to `file`. False when it cannot be
// made.
bool SeekersMakeTemporary(const std::string& path, std::string* temporary,
                          hv_utility::FdFile* file = nullptr) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::ostringstream name;
    name << path << ".tmp" << ::getpid() << "_"
         << std::chrono::steady_clock::now().time_since_epoch().count() << "_" << attempt;
    hv_utility::FdFile made(
        ::open(name.str().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.IsValid()) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (file != nullptr) *file = std::move(made);
    *temporary = name.str();
    return true;
  }
  return false;
}

// Writes `text` whole into the empty temporary `file` through the descriptor it was made with
// (the folder's group may put another file at its name), flushes it to the disk and closes it.
bool SeekersWriteTemporary(hv_utility::FdFile* file, const std::string& text) {
  const bool ok = file->WriteAll(text.data(), text.size()) == static_cast<int64_t>(text.size()) &&
                  ::fsync(file->fd()) == 0;
  return file->Close() && ok;
}

// Flushes the temporary at `path`, which another program wrote: one of this user's own files,
// reached without a link, with no second name.
bool SeekersSyncFile(const std::string& path) {
  namespace fu = hv_utility::fileutils;
  hv_utility::FdFile file;
  return fu::OpenSharedFile(path, O_RDONLY, &file, fu::kPrivateFileMode,
                            fu::Owner::kEffectiveUser) == fu::SharedFileStatus::kOpened &&
         ::fsync(file.fd()) == 0;
}

void SeekersSyncDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Every line of the file, the last one also without a line end; false when it cannot be read.
// Read as the other cache files are: never through a link, a second name or a FIFO.
bool SeekersReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::string text;
  if (hv_utility::fileutils::ReadSharedFile(path, kSeekersInfoMaxSize, &text) !=
      hv_utility::fileutils::SharedFileStatus::kOpened) {
    return false;
  }
  std::istringstream input(text);
  std::string line;
  while (std::getline(input, line)) lines->push_back(line);
  return true;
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
  // The timestamp, the history and the files change together under the write lock: another
  // connection's change comes wholly before the export, and is in the history written here, or
  // after it, and finds the timestamp and writes its own row.
  CSQ3BaseDBAutoTransaction transaction;
  const int32_t begun = BeginCall(&transaction, db, true, NamedIds());
  if (begun != FR_OK) return begun == FR_DATABASE_ERROR ? FR_FAIL : begun;
  const int32_t rc = ExportSeekers(db);
  if (rc < 0) return rc;
  // Should the commit fail, the files name a time the database does not: the next load
  // refuses them and rebuilds.
  return EndExport(&transaction) == SQLITE_OK ? FR_OK : FR_FAIL;
}

// SQLite's busy wait polls at intervals of up to 100 ms: a program that exports again at once
// would take the lock back before any waiting writer looks. The pause, as long as the export
// held the lock but at most 120 ms, lets each of them in between.
int32_t OrviDataManager::EndExport(CSQ3BaseDBAutoTransaction* transaction) {
  const auto held = transaction->HeldFor();
  const int rc = transaction->End();
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
      held, std::chrono::milliseconds(120)));
  return rc;
}

int32_t OrviDataManager::ExportSeekers(CppSQLite3DB* db) {
  std::string directory;
  if (PrepareCacheDirectory(&directory) < 0) return FR_FAIL;
  const auto started = std::chrono::steady_clock::now();
  CacheHistory::Timestamp previous;
  if (CacheHistory::ReadTimestamp(db, featureType_, featureSubType_, &previous) != SQLITE_OK) {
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

// Exports run under the write lock, one at a time: a temporary file of this scheme found now was
// left by an export that never finished.
void OrviDataManager::RemoveExportTemporaries(const std::string& directory) {
  std::vector<std::string> names{GetTovraCacheName(0, true)};
  for (uint32_t i = 0; i < SubSchemeCount(); ++i) {
    names.push_back(GetTovraCacheName(static_cast<int>(i), false));
  }
  for (const std::string& path : hv_utility::fileutils::ReadDirectory(directory)) {
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const std::string& final : names) {
      if (name.compare(0, final.size() + 4, final + ".tmp") != 0 || !SeekersIsRegularFile(path)) {
        continue;
      }
      if (::unlink(path.c_str()) == 0) ORVI_LOG(INFO) << "Success to remove cache file " << path;
      break;
    }
  }
}

int32_t OrviDataManager::WriteCacheFiles(const std::string& directory, const std::string& stamp) {
  // Every file is written under a name of its own first: a failed or interrupted export leaves
  // the earlier export as it was, and a crash between the renames leaves no info file, which
  // only costs a rebuild.
  RemoveExportTemporaries(directory);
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
  hv_utility::FdFile infoFile;
  if (!SeekersMakeTemporary(infoPath, &infoTemporary, &infoFile)) {
    dropTemporaries();
    return FR_FAIL;
  }
  temporaries.push_back(infoTemporary);
  if (!SeekersWriteTemporary(&infoFile, info)) {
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
    if (seeker && !SeekerFacesOf(seeker.Get(), faces)) return false;
  }
  return true;
}

// A seeker without faces may have no index yet, which is no error.
bool OrviDataManager::SeekerFacesOf(halvex::tovra::Seeker* seeker,
                                    std::map<int64_t, int64_t>* faces) {
  uint64_t count = seeker->GetNumOfFeatureInfos();
  if (count == 0) return true;
  std::vector<int64_t> ids(count), labels(count);
  if (halvex::HalvexFailed(seeker->GetFeatureInfo(0, &count, nullptr, ids.data(), labels.data()))) {
    return false;
  }
  for (uint64_t i = 0; i < count && i < ids.size(); ++i) (*faces)[ids[i]] = labels[i];
  return true;
}

// The files are read under the write lock: no export or removal of another connection comes
// between them and the timestamp that vouches for them.
int32_t OrviDataManager::LoadSeekerData(int* schemaVersion) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ORVI_LOG(INFO) << "LoadSeekerData";
  if (!fastSearch_) return FR_NOT_SUPPORT;
  if (seekers_.empty()) return FR_NOT_INIT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return FR_DATABASE_ERROR;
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
  CacheHistory::Timestamp timestamp;
  if (CacheHistory::ReadTimestamp(db, featureType_, featureSubType_, &timestamp) != SQLITE_OK ||
      CacheHistory::SchemaVersion(db, schemaVersion) != SQLITE_OK) {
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
  return transaction.End() == SQLITE_OK ? FR_OK : FR_DATABASE_ERROR;
}

// Ids are never handed out twice while the tables last, and the files' timestamp ties them to
// the tables they were exported from: the faces the seekers must gain or lose are the difference
// between what they hold and what the cache lists, whatever changes the history rows record and
// whoever made them.
bool OrviDataManager::ReconcileSeekers() {
  std::vector<std::set<int64_t>> held(seekers_.size());
  for (size_t i = 0; i < seekers_.size(); ++i) {
    std::map<int64_t, int64_t> faces;
    if (!seekers_[i] || !SeekerFacesOf(seekers_[i].Get(), &faces)) {
      RebuildSeekersFromCache();
      return true;
    }
    for (const auto& face : faces) held[i].insert(face.first);
  }
  // The cache's faces each seeker must hold, and which of them it lacks.
  std::vector<std::vector<std::pair<int64_t, const CachedFaceFeature*>>> missing(seekers_.size());
  for (const auto& collection : collections_) {
    for (const auto& face : collection.second.faces) {
      const FR_FaceFeature* feature = face.second.feature.get();
      if (feature == nullptr) continue;
      std::unique_ptr<FaceUtils::CombinedFaceFeature> combined;
      if (combinedScheme_ && !(combined = Split(*feature))) continue;
      for (size_t i = 0; i < seekers_.size(); ++i) {
        if (combined && (i >= combined->GetNumOfFaceFeatures() ||
                         !combined->IsFaceFeatureValid(static_cast<uint32_t>(i)))) {
          continue;
        }
        if (held[i].erase(face.first) == 0) missing[i].emplace_back(face.first, &face.second);
      }
    }
  }
  // Deletions first: the road of the insertions depends on how much of the index is dead.
  for (size_t i = 0; i < seekers_.size(); ++i) {
    if (held[i].empty()) continue;
    for (const int64_t id : held[i]) seekers_[i]->Remove(id);
    seekers_[i]->BuildIndex(0);
  }
  if (SeekersMostlyDeleted()) {
    ORVI_LOG(INFO) << " Most faces of the imported index are deleted. Make it anew.";
    RebuildSeekersFromCache();
    return true;
  }
  for (size_t i = 0; i < seekers_.size(); ++i) {
    for (const auto& face : missing[i]) {
      const FR_FaceFeature& feature = *face.second->feature;
      if (!combinedScheme_) {
        seekers_[i]->Add(face.first, face.second->collectionId, feature.featureSize,
                         feature.featureData);
        continue;
      }
      std::unique_ptr<FaceUtils::CombinedFaceFeature> combined = Split(feature);
      const auto part = static_cast<uint32_t>(i);
      seekers_[i]->Add(face.first, face.second->collectionId,
                       static_cast<uint32_t>(combined->GetFeatureSize(part)),
                       combined->GetFeatureData(part));
    }
  }
  BuildSeekerIndexes();
  return false;
}

void OrviDataManager::RebuildSeekersFromCache() {
  CreateSeekers();
  SetForceUpdateIndex(1);
  for (auto& collection : collections_) {
    for (auto face = collection.second.faces.begin(); face != collection.second.faces.end();) {
      if (face->second.feature && QueueFaceForSeekers(face->first, &face->second) < 0) {
        face = collection.second.faces.erase(face);
      } else {
        ++face;
      }
    }
  }
  BuildSeekerIndexes();
}

// Under the write lock again, and only for the export itself: the history it writes is the
// difference between the rebuilt seekers and the file of that moment, so the changes other
// connections made since the rows were read are kept.
void OrviDataManager::ExportLoadedSeekers() {
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return;
  CSQ3BaseDBAutoTransaction transaction;
  bool cleared = true;
  if (transaction.Begin(db) != SQLITE_OK || ClearedSinceLoad(db, &cleared) != FR_OK || cleared ||
      ExportSeekers(db) < 0 || EndExport(&transaction) != SQLITE_OK) {
    ORVI_LOG(WARNING) << " Failed to export the rebuilt index.";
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
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_NOT_INIT;
  // Under the write lock, with the timestamp and this scheme's history rows: no import reads the
  // files while they go, no export of another program loses its temporaries while it writes
  // them, and no later change keeps a row for a cache that is gone. The rows of other schemes
  // stay for their caches.
  CSQ3BaseDBAutoTransaction transaction;
  if (transaction.Begin(db) != SQLITE_OK) return FR_FAIL;
  RemoveExportTemporaries(directory);
  const std::string infoPath = directory + "/" + GetTovraCacheName(0, true);
  struct stat info {};
  if (::lstat(infoPath.c_str(), &info) != 0) return transaction.End() == SQLITE_OK ? 1 : FR_FAIL;
  if (CacheHistory::RemoveTimestamp(db, featureType_, featureSubType_) != SQLITE_OK ||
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

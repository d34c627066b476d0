/*
 * Takes the face database object from closed to open and back, and answers its string-keyed
 * properties. Initialize validates the caller's structures and makes the engines in local
 * variables, moves them into the members, opens the database, and sets initialized_ only once
 * InitDatabase has succeeded. CloseDatabase is the way back, shared by a failed open and by
 * Finalize, which the destructor also runs. The public entry points serialise on mutex_; the
 * performance record has its own lock, taken inside mutex_ when it is reached through GetProperty.
 */
#include "OrviDataManager.h"

#include <cstring>

#include "CombinedFaceFeatureScheme.h"
#include "ErrorMessage.h"
#include "FaceUtils.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviSDK/FR_Result.h"
#include "hv_utility/file/dir_utils.h"
#include "sqlite/CSQ3BaseDBAutoLock.h"

namespace {

// The least `size` a caller's configuration may state; a larger one passes, a smaller one is
// refused before the fields behind it are read.
constexpr uint32_t kManagerConfigSize = 64;

// A null path becomes an empty one, so Initialize refuses both with the same empty() test, and
// std::string is never built from null.
std::string ManagerText(const char* text) { return text != nullptr ? text : ""; }

// Reads a single byte, any nonzero value being true. The pointer must not be null, which
// SetProperty ensures through readsBool.
bool ManagerReadBool(void* value) { return *static_cast<const uint8_t*>(value) != 0; }

// A property result: codes above 0 are success for the caller.
int32_t ManagerPropertyResult(int32_t rc) { return rc > 0 ? FR_OK : rc; }

}  // namespace

bool OrviDataManager::CreateInstance(IOrviDataManager** out) {
  return BaseObject::CreateRefCounted<OrviDataManager>(out);
}

OrviDataManager::~OrviDataManager() {
  // Within a destructor this virtual call resolves to this class's own Finalize. It takes and
  // releases mutex_ itself before the lock below.
  Finalize();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  collections_.clear();
  seekers_.clear();
  engines_.clear();
  performance_.reset();
  keys_.Forget();
  combinedScheme_.reset();
  CloseDB();
}

// The casts matter because `out` is untyped: each interface is a different base subobject, so the
// pointer handed out must already be the one for the requested id.
bool OrviDataManager::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviDataManager*>(this), out);
  if (id == 2) return HandOut(static_cast<IOrviDataManagerEx*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

CppSQLite3DB* OrviDataManager::Connection() {
  CppSQLite3DB* db = AcquireDB();
  // A copy is kept because ReleaseDB receives the address of `db` and may change it.
  CppSQLite3DB* connection = db;
  ReleaseDB(&db);
  return connection;
}

int32_t OrviDataManager::Initialize(const FR_DataManagerConfig* config,
                                    const FR_FaceFeatureScheme* scheme) {
  if (config == nullptr || scheme == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < kManagerConfigSize) return FR_INCONSISTENT_VERSION;
  bool supported = false;
  OndraUtils::IsSupportedExtractModelSpeedLevel(
      OndraUtils::ToExtractModelSpeedLevel(scheme->featureType, scheme->featureSubType),
      &supported);
  if (!supported) return FR_NOT_SUPPORT_DEPRECATED;
  int32_t status = 0;
  auto combined = std::make_shared<FaceUtils::CombinedFaceFeatureScheme>(scheme, &status);
  // A scheme that does not split is no error: it counts as one sub-scheme and combinedScheme_
  // stays null, which Split and SubSchemeCount rely on.
  if (status < 0) combined.reset();
  const uint32_t subSchemes =
      combined ? static_cast<uint32_t>(combined->GetFeatureSchemes().size()) : 1;

  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string bundlePath = ManagerText(config->appBundlePath);
  const std::string dataPath = ManagerText(config->appDataPath);
  const std::string cachePath = ManagerText(config->appCachePath);
  ORVI_LOG(INFO) << "preference=" << config->preference << ","
                 << "appBundlePath=" << bundlePath << "appDataPath=" << dataPath
                 << "appCachePath=" << cachePath;
  // The whole configuration is checked, and every engine made, before anything changes: a
  // refused call leaves an open object working on its file and its cache folder as before.
  const char* password = config->useDatabasePassword ? config->databasePassword : nullptr;
  if (bundlePath.empty() || dataPath.empty() || cachePath.empty() ||
      (config->useDatabasePassword && (password == nullptr || password[0] == 0))) {
    return FR_CONFIG_ERROR;
  }
  const bool fastSearch = (config->preference & kDataManagerPreferenceNoFastSearch) == 0;
  // One engine per sub-scheme: a combined scheme of 3 gives 3 engines, a plain one gives 1. With
  // fast search off the vector is empty, the loop is skipped, and seekers_ is sized to 0 as well.
  std::vector<halvex::tovra::SpTovra> engines(fastSearch ? subSchemes : 0);
  for (auto& engine : engines) {
    const halvex::Result rc = CreateTovra(&engine);
    if (halvex::HalvexFailed(rc)) return halvex::HVToFRResult(rc);
  }
  appBundlePath_ = bundlePath;
  appDataPath_ = dataPath;
  appCachePath_ = cachePath;
  fastSearch_ = fastSearch;
  featureType_ = scheme->featureType;
  featureSubType_ = scheme->featureSubType;
  featureSize_ = FaceUtils::GetFeatureSizeByType(featureType_, featureSubType_);
  // After the swap the local vector holds the previous engines, which therefore live until this
  // call returns.
  engines_.swap(engines);
  seekers_.resize(engines_.size());
  combinedScheme_ = combined;
  std::memcpy(&scheme_, scheme, sizeof(scheme_));
  // A new start: the caller learns every id anew from it.
  loadedSchemaVersion_ = -1;
  // With the loaded version at -1, LoadCollectionsCache records none of the ids held before as
  // stale, so these sets are not refilled from the earlier session.
  staleCollections_.Clear();
  staleFaces_.Clear();
  const int32_t rc = InitDatabase(appDataPath_.c_str(), password);
  if (rc < 0) {
    // A refused open (a wrong password among others) leaves no file open behind it: nothing may
    // read or change a database that was not opened as it asks.
    CloseDatabase();
    combinedScheme_.reset();
    ORVI_LOG(ERROR) << LOG::generateLogMessage(rc, true, "");
    return rc;
  }
  initialized_ = true;
  return FR_OK;
}

// Takes no lock, so the caller must hold mutex_. Paths, scheme and engines stay set; initialized_
// is what marks the object as closed.
void OrviDataManager::CloseDatabase() {
  CloseDB();
  FreeCollectionsCache();
  loadedSchemaVersion_ = -1;
  staleCollections_.Clear();
  staleFaces_.Clear();
  keys_.Forget();
  encrypted_ = false;
  databaseOpen_ = false;
  initialized_ = false;
}

int32_t OrviDataManager::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  CloseDatabase();
  if (!DBPath().empty()) hv_utility::fileutils::EnablePrivateFilePermission(DBPath());
  return FR_OK;
}

int32_t OrviDataManager::GetPrecisionThreshold(int level, float* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The state is tested before the range: level 9 on a closed object gives FR_NOT_INIT, on an open
  // one FR_INVALID_ARGUMENT.
  if (!initialized_) return FR_NOT_INIT;
  if (level < 0 || level > 4) return FR_INVALID_ARGUMENT;
  *out = scheme_.precisionThreshold[level];
  return FR_OK;
}

// What `value` points to depends on the key: a one-byte flag, a password string, or nothing for
// the keys that only start an action. An unknown key gives FR_INVALID_ARGUMENT.
int32_t OrviDataManager::SetProperty(const char* key, void* value, void* /*reserved*/) {
  if (key == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::string name(key);
  const bool readsBool = name == "Profiling" ||
                         name == "FaceDataManager::SetMaskedFeatureEnrollment" ||
                         name == "FaceDataManager::EnableImportFastSearchCache";
  if (readsBool && value == nullptr) return FR_INVALID_ARGUMENT;
  if (name == "Profiling") {
    profiling_ = ManagerReadBool(value);
    return FR_OK;
  }
  if (name == "FaceDataManager::SetMaskedFeatureEnrollment") {
    maskedFeatureEnrollment_ = ManagerReadBool(value);
    return FR_OK;
  }
  if (name == "FaceDataManager::ChangeDatabasePassword") {
    if (value == nullptr) return FR_INVALID_ARGUMENT;
    return ManagerPropertyResult(ChangeDatabasePassword(static_cast<const char*>(value)));
  }
  if (name == "FaceDataManager::ClearAllData") {
    return initialized_ ? ManagerPropertyResult(ClearAllData()) : FR_NOT_INIT;
  }
  if (name == "FaceDataManager::SyncAllData") return initialized_ ? CheckPoint() : FR_NOT_INIT;
  if (name == "FaceDataManager::ExportFastSearchCache") {
    return ManagerPropertyResult(SaveSeekerData());
  }
  if (name == "FaceDataManager::EnableImportFastSearchCache") {
    // The switch governs the next load whatever the state; the cache files belong to the
    // database this object opened, so only an open object removes them.
    importCache_ = ManagerReadBool(value);
    if (importCache_) return FR_OK;
    // The switch is already off at this point, so FR_NOT_INIT says only that no files were
    // removed.
    if (!initialized_) return FR_NOT_INIT;
    ClearSeekerData();
    return FR_OK;
  }
  return FR_INVALID_ARGUMENT;
}

int32_t OrviDataManager::GetProperty(const char* key, void* value, void* /*reserved*/) {
  if (key == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (std::strcmp(key, "Performance") != 0) return FR_INVALID_ARGUMENT;
  return GetPerformanceStatus(static_cast<FR_PerformanceStatus*>(value));
}

// Takes only performanceMutex_, so a direct call need not wait for a long operation holding
// mutex_. The caller must fill in `size` beforehand; the copy then overwrites it with the stored
// record's own.
int32_t OrviDataManager::GetPerformanceStatus(FR_PerformanceStatus* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  if (out->size < sizeof(FR_PerformanceStatus)) return FR_INCONSISTENT_VERSION;
  std::lock_guard<std::recursive_mutex> lock(performanceMutex_);
  if (!performance_) return FR_UNEXPECTED;
  std::memcpy(out, performance_.get(), sizeof(FR_PerformanceStatus));
  return FR_OK;
}

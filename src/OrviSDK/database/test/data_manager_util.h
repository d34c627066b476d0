// Helpers of the face database tests: a data manager over a temporary data folder, features,
// and direct access to the SQLite file the way another program would read it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "face_test/temp_dir.h"
#include "hv_utility/file/dir_utils.h"
#include "orvi_test_util.h"

namespace data_manager_test {

constexpr int32_t kPlainType = 9;  // 512 floats
constexpr int32_t kOtherPlainType = 8;  // 512 floats as well: a second scheme on one file
constexpr uint32_t kDim = 512;
constexpr const char kPassword[] = "Secret-pass'1";
constexpr uint32_t kNoFastSearch = kDataManagerPreferenceNoFastSearch;

inline FR_FaceFeatureScheme PlainScheme(int32_t type = kPlainType) {
  FR_FaceFeatureScheme scheme{};
  scheme.size = sizeof(scheme);
  const float thresholds[5] = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f};
  for (int i = 0; i < 5; ++i) scheme.precisionThreshold[i] = thresholds[i];
  scheme.featureType = type;
  return scheme;
}

// A unit vector of 512 floats drawn from `seed`.
inline std::unique_ptr<FR_FaceFeature> RandomFeature(uint32_t seed, int32_t type = kPlainType) {
  std::unique_ptr<FR_FaceFeature> feature(new FR_FaceFeature());
  feature->size = sizeof(FR_FaceFeature);
  feature->featureType = type;
  feature->featureSize = kDim;
  std::mt19937 random(seed);
  std::normal_distribution<float> normal;
  double sum = 0;
  for (uint32_t i = 0; i < kDim; ++i) {
    feature->featureData[i] = normal(random);
    sum += feature->featureData[i] * feature->featureData[i];
  }
  const float scale = static_cast<float>(1.0 / std::sqrt(sum));
  for (uint32_t i = 0; i < kDim; ++i) feature->featureData[i] *= scale;
  return feature;
}

// cos(angle) e0 + sin(angle) e1: its squared distance to e0 is 2 - 2 cos(angle).
inline std::unique_ptr<FR_FaceFeature> AngleFeature(double angle) {
  std::unique_ptr<FR_FaceFeature> feature(new FR_FaceFeature());
  feature->size = sizeof(FR_FaceFeature);
  feature->featureType = kPlainType;
  feature->featureSize = kDim;
  feature->featureData[0] = static_cast<float>(std::cos(angle));
  feature->featureData[1] = static_cast<float>(std::sin(angle));
  return feature;
}

using ManagerPtr = BaseObject::scoped_refptr<IOrviDataManager>;

inline ManagerPtr NewManager() {
  IOrviDataManager* raw = nullptr;
  EXPECT_TRUE(OrviDataManager::CreateInstance(&raw));
  ManagerPtr manager(raw);
  raw->Release();
  return manager;
}

// One data folder and the configuration that points at it.
class DataFolder {
 public:
  FR_DataManagerConfig Config(const char* password = nullptr, uint32_t preference = 0) const {
    FR_DataManagerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = path_.c_str();
    config.appDataPath = path_.c_str();
    config.appCachePath = path_.c_str();
    config.useDatabasePassword = password != nullptr;
    config.databasePassword = password;
    config.preference = preference;
    return config;
  }
  std::string Path() const { return path_; }
  std::string DbDir() const { return path_ + "/Halvex/OrviSDK/db"; }
  std::string DbFile() const { return DbDir() + "/orvi.fdb"; }
  std::string CacheDir() const { return DbDir() + "/cache"; }

  // A manager initialised on this folder; the result code through `rc`.
  ManagerPtr Open(int32_t* rc, const char* password = nullptr, uint32_t preference = 0,
                  int32_t type = kPlainType) const {
    ManagerPtr manager = NewManager();
    const FR_DataManagerConfig config = Config(password, preference);
    const FR_FaceFeatureScheme scheme = PlainScheme(type);
    *rc = manager->Initialize(&config, &scheme);
    return manager;
  }
  // With the plain scheme of `type` and no password.
  ManagerPtr OpenScheme(int32_t type, uint32_t preference) const {
    int32_t rc = -100;
    ManagerPtr manager = Open(&rc, nullptr, preference, type);
    EXPECT_EQ(rc, FR_OK);
    return manager;
  }
  ManagerPtr Open(const char* password = nullptr, uint32_t preference = 0) const {
    int32_t rc = -100;
    ManagerPtr manager = Open(&rc, password, preference);
    EXPECT_EQ(rc, FR_OK);
    return manager;
  }

 private:
  face_test::TempDir dir_;
  std::string path_ = dir_.path().string();
};

// Direct SQLite access for checks and for preparing files.
class RawDb {
 public:
  explicit RawDb(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  int Exec(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // Column 0 of every row as text ("NULL" for null).
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return values;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      values.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(statement);
    return values;
  }
  std::string Value(const std::string& sql) {
    const std::vector<std::string> values = Column(sql);
    return values.empty() ? std::string("<none>") : values[0];
  }
  std::vector<uint8_t> Blob(const std::string& sql) {
    std::vector<uint8_t> bytes;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return bytes;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
      bytes.assign(data, data + sqlite3_column_bytes(statement, 0));
    }
    sqlite3_finalize(statement);
    return bytes;
  }
  int SetBlob(const std::string& sql, const std::vector<uint8_t>& bytes) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return -1;
    sqlite3_bind_blob(statement, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? 0 : rc;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The object records (live faces) and the elements (deleted ones included) of an index file.
struct IndexCounts {
  uint64_t objects = 0;
  uint64_t elements = 0;
};

inline IndexCounts ReadIndexCounts(const std::string& path) {
  const std::string bytes = orvi_test::ReadText(path);
  IndexCounts counts;
  if (bytes.size() < 12) return counts;
  std::memcpy(&counts.objects, bytes.data() + 4, sizeof counts.objects);
  const size_t elementsAt = 12 + 16 * counts.objects + 16;
  if (bytes.size() >= elementsAt + 8) {
    std::memcpy(&counts.elements, bytes.data() + elementsAt, sizeof counts.elements);
  }
  return counts;
}

// Adds `count` random faces to `collection`, with seeds from `firstSeed`; their ids.
inline std::vector<int64_t> AddRandomFaces(IOrviDataManager* manager, int64_t collection, int count,
                                           uint32_t firstSeed, int32_t type = kPlainType) {
  std::vector<int64_t> ids;
  for (int i = 0; i < count; ++i) {
    int64_t id = 0;
    EXPECT_EQ(manager->AddFace(collection, RandomFeature(firstSeed + i, type).get(), &id), FR_OK);
    ids.push_back(id);
  }
  return ids;
}

// A fast-search manager on `folder` with collection 1 "c" holding `faces` faces (ids and seeds 1
// to `faces`) and an export of them.
inline ManagerPtr ExportedFolder(const DataFolder& folder, int faces = 100) {
  ManagerPtr manager = folder.Open();
  int64_t collection = 0;
  EXPECT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
  AddRandomFaces(manager.get(), collection, faces, 1);
  EXPECT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
            FR_OK);
  return manager;
}

// The best match of `query` over all collections: its face id, or the result code when negative.
inline int64_t BestMatch(IOrviDataManager* manager, const FR_FaceFeature& query,
                         float threshold = 0.9f) {
  FR_SimilarFaceResult result{};
  result.size = sizeof(result);
  int count = 1;
  const int32_t rc = manager->SearchSimilarFace(threshold, -1, &query, &result, &count);
  return rc == FR_OK ? result.faceId : rc;
}

}  // namespace data_manager_test

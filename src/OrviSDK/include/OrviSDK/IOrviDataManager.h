// Public interface of the face database (type id 29): collections of faces with custom data,
// stored in "orvi.fdb" below the application data folder, optionally encrypted under a database
// password, and searched by similarity with or without the fast nearest-neighbour index.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceFeature.h"

struct FR_DataManagerConfig {
  uint32_t size;  // at least 64
  uint32_t reserved0;
  const char* appBundlePath;
  const char* appDataPath;  // the database lies in <appDataPath>/Halvex/OrviSDK/db
  const char* appCachePath;
  const void* reserved1;
  bool useDatabasePassword;
  uint8_t padding0[7];
  const char* databasePassword;  // 6 to 100 letters, digits or +*$^()[]{}.?!@#%,':;_-
  uint32_t preference;           // bit value 2: no fast search
  uint32_t padding1;
};
static_assert(sizeof(FR_DataManagerConfig) == 64, "FR_DataManagerConfig is 64 bytes");
static_assert(offsetof(FR_DataManagerConfig, appDataPath) == 16, "FR_DataManagerConfig layout");
static_assert(offsetof(FR_DataManagerConfig, useDatabasePassword) == 40,
              "FR_DataManagerConfig layout");
static_assert(offsetof(FR_DataManagerConfig, databasePassword) == 48,
              "FR_DataManagerConfig layout");
static_assert(offsetof(FR_DataManagerConfig, preference) == 56, "FR_DataManagerConfig layout");

constexpr uint32_t kDataManagerPreferenceNoFastSearch = 2;

struct FR_SimilarFaceResult {
  uint32_t size;  // at least 32
  uint32_t reserved0;
  int64_t collectionId;
  int64_t faceId;
  float confidence;  // 0 to 1
  uint32_t reserved1;
};
static_assert(sizeof(FR_SimilarFaceResult) == 32, "FR_SimilarFaceResult is 32 bytes");
static_assert(offsetof(FR_SimilarFaceResult, confidence) == 24, "FR_SimilarFaceResult layout");

// QueryInterface id 1. Paging: pass `next` back as `start` until it is -1.
class IOrviDataManager : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_DataManagerConfig* config,
                             const FR_FaceFeatureScheme* scheme) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t GetPrecisionThreshold(int level, float* out) = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* reserved) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* reserved) = 0;
  virtual int32_t CreateFaceCollection(const char* name, int64_t* id) = 0;
  virtual int32_t DeleteFaceCollection(int64_t id) = 0;
  virtual int32_t QueryFaceCollection(int64_t start, int64_t* ids, int* count, int64_t* next) = 0;
  virtual int32_t QueryFaceCollectionByName(const char* name, int64_t start, int64_t* ids,
                                            int* count, int64_t* next) = 0;
  virtual int32_t SetFaceCollectionCustomData(int64_t id, const uint8_t* data, uint32_t size) = 0;
  virtual int32_t GetFaceCollectionCustomData(int64_t id, BaseObject::IBlob** out) = 0;
  virtual int32_t GetFaceCollectionName(int64_t id, BaseObject::ICharString** out) = 0;
  virtual int32_t SetFaceCollectionName(int64_t id, const char* name) = 0;
  virtual int32_t SearchSimilarFace(float threshold, int64_t collectionId,
                                    const FR_FaceFeature* query, FR_SimilarFaceResult* results,
                                    int* count) = 0;
  virtual int32_t AddFace(int64_t collectionId, const FR_FaceFeature* feature, int64_t* faceId) = 0;
  virtual int32_t DeleteFace(int64_t faceId) = 0;
  virtual int32_t QueryFace(int64_t collectionId, int64_t start, int64_t* ids, int* count,
                            int64_t* next) = 0;
  virtual int32_t GetFaceCollectionFromFace(int64_t faceId, int64_t* collectionId) = 0;
  virtual int32_t SetFaceCustomData(int64_t faceId, const uint8_t* data, uint32_t size) = 0;
  virtual int32_t GetFaceCustomData(int64_t faceId, BaseObject::IBlob** out) = 0;
  virtual int32_t GetFaceFeature(int64_t faceId, FR_FaceFeature* out) = 0;
};

// QueryInterface id 2.
class IOrviDataManagerEx : public BaseObject::IRefCountedObject {
 public:
  // All or nothing: an unknown id gives -4 and deletes none of the given faces.
  virtual int32_t DeleteFaces(const int64_t* faceIds, int64_t number) = 0;
};

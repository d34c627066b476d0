// Public interface of the 2D liveness detector: whether the faces of one ordinary colour frame
// are live, judged by the N anti-spoofing plug-in after checks of face size, head pose and
// distance from the image border. Per-face status values are FR_LivenessStatus.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/IOrviLivenessDetector.h"

// Bits of FR_2DLivenessDetectorConfig::preference.
enum FR_2DLivenessPreference : uint32_t {
  FR_2D_LIVENESS_PREFERENCE_GPU = 2,
  FR_2D_LIVENESS_PREFERENCE_ENHANCED = 4,  // the plug-in's flip-average mode
};

struct FR_2DLivenessDetectorConfig {
  uint32_t size;  // at least 56
  const char* appBundlePath;
  const char* appDataPath;  // must not be empty
  const char* appCachePath;
  int32_t detectLevel;  // -3 to 3
  uint32_t preference;  // FR_2DLivenessPreference bits
  uint32_t environment;  // camera type, 0 or 1
  uint32_t reserved;
  uint8_t gpuId;
};

// Each array holds `count` entries.
struct FR_2DLivenessDetectConfig {
  uint32_t size;  // at least 40
  const FR_FaceInfo* faceInfos;
  const FR_FaceLandmark* faceLandmarks;
  const FR_Pose* facePoses;
  uint32_t count;
};

struct FR_Face2DLivenessResult {
  uint32_t size;     // at least 12; not written
  uint32_t status;   // FR_LivenessStatus
  float confidence;  // the plug-in's score; 0 for a face that failed the checks
};

class IOrvi2DLivenessDetector : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_2DLivenessDetectorConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t Detect(const FR_Image* image, const FR_2DLivenessDetectConfig* config,
                         FR_Face2DLivenessResult* results) = 0;
};

static_assert(sizeof(FR_2DLivenessDetectorConfig) == 56 &&
                  offsetof(FR_2DLivenessDetectorConfig, appBundlePath) == 8 &&
                  offsetof(FR_2DLivenessDetectorConfig, detectLevel) == 32 &&
                  offsetof(FR_2DLivenessDetectorConfig, preference) == 36 &&
                  offsetof(FR_2DLivenessDetectorConfig, environment) == 40 &&
                  offsetof(FR_2DLivenessDetectorConfig, gpuId) == 48,
              "FR_2DLivenessDetectorConfig layout");
static_assert(sizeof(FR_2DLivenessDetectConfig) == 40 &&
                  offsetof(FR_2DLivenessDetectConfig, faceLandmarks) == 16 &&
                  offsetof(FR_2DLivenessDetectConfig, facePoses) == 24 &&
                  offsetof(FR_2DLivenessDetectConfig, count) == 32,
              "FR_2DLivenessDetectConfig layout");
static_assert(sizeof(FR_Face2DLivenessResult) == 12, "FR_Face2DLivenessResult layout");

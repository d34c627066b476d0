// Public interface of the 2D anti-spoofing detectors and the records that drive them: one
// initialisation record, then one per-frame record per face.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_Records.h"

struct FR_2DASEnvironmentInfo {
  uint32_t size;
  float values[5];  // each detector that reads them names their meaning
};

struct FR_2DASDetectorConfig {
  uint32_t size;              // at least 48
  const char* appBundlePath;  // where the plug-in libraries and their models lie
  const char* appDataPath;    // the cache folder is made below it; must not be empty
  const char* appCachePath;   // handed on to the plug-ins unchanged
  uint8_t reserved[8];
  int16_t hardwarePreference;
};

struct FR_2DASDetectConfig {
  uint32_t size;  // at least 48
  const FR_FaceInfo* faceInfo;
  const FR_FaceFeature* faceFeature;  // carried, never read
  const FR_FaceLandmark* faceLandmark;
  const FR_FaceAttribute* faceAttribute;  // the pose
  const FR_2DASEnvironmentInfo* environment;
};

static_assert(sizeof(FR_2DASEnvironmentInfo) == 24, "FR_2DASEnvironmentInfo layout");
static_assert(sizeof(FR_2DASDetectorConfig) == 48 &&
                  offsetof(FR_2DASDetectorConfig, appCachePath) == 24 &&
                  offsetof(FR_2DASDetectorConfig, hardwarePreference) == 40,
              "FR_2DASDetectorConfig layout");
static_assert(sizeof(FR_2DASDetectConfig) == 48 && offsetof(FR_2DASDetectConfig, environment) == 40,
              "FR_2DASDetectConfig layout");

// One region of the motion detector's overlay list ("FR:2DAS:M:ROI"). Kinds: 0 not measured,
// 1 measured, 2 large face-relative difference, 3 live evidence or a passed check, 4 small
// face-relative difference, 5 spoof evidence or a failed check.
struct FR_2DAS_Roi {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
  int16_t kind;
};
static_assert(sizeof(FR_2DAS_Roi) == 10, "FR_2DAS_Roi layout");

constexpr uint32_t FR_2DAS_DETECTOR_CONFIG_MIN_SIZE = 48;
constexpr uint32_t FR_2DAS_DETECT_CONFIG_MIN_SIZE = 48;

// The verdict of Detect.
enum FR_2DASVerdict : int32_t {
  FR_2DAS_VERDICT_NONE = 0,  // still collecting, or the frame was skipped
  FR_2DAS_VERDICT_SPOOF = 1,
  FR_2DAS_VERDICT_LIVE = 2,
};

// What a plug-in detector did with its last frame.
enum FR_2DASFrameState : int32_t {
  FR_2DAS_FRAME_ANALYSED = 0,
  FR_2DAS_FRAME_FACE_TOO_SMALL = 1,
  FR_2DAS_FRAME_POSE_OUT_OF_RANGE = 4,
  FR_2DAS_FRAME_WINDOW_DECIDED = 8,
};

enum FR_2DASSecurityLevel : int32_t {
  FR_2DAS_SECURITY_LEVEL_0 = 0,
  FR_2DAS_SECURITY_LEVEL_1 = 1,
  FR_2DAS_SECURITY_LEVEL_2 = 2,
};

class IOrvi2DASDetector : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_2DASDetectorConfig* config) = 0;
  virtual int32_t Reset(int32_t type) = 0;
  virtual int32_t Finalize() = 0;
  virtual void SetStatus(int32_t status) = 0;
  virtual int32_t GetStatus() = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                         int32_t* verdict) = 0;
};

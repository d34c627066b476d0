// What the scoring plug-ins of the voting detectors (FNN, N, RN and the background-model
// detector) answer to: the slots of their instance and the records exchanged with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/FR_Records.h"

struct HVIpCam2DASInitConfig {
  uint32_t size;  // 48
  const char* appBundlePath;
  const char* cacheFolder;
  const char* appCachePath;
  uint8_t hardwarePreference;  // 1 asks for the GPU
  uint8_t hardwareOption;
  int32_t modelConfiguration;
  const char* roleName;  // "Spoofing" or "Liveness" for N, else null
};

struct HVIpCam2DASFaceInput {
  uint32_t size;  // 48
  const FR_FaceLandmark* landmark;
  float yaw;
  float pitch;
  float roll;
  const FR_FaceInfo* faceInfo;
  uint8_t judge;  // 1 analyse this face, 0 skip it
};

struct HVIpCam2DASResult {
  uint8_t flag;  // the plug-in's own decision, non-zero = live
  float score;   // -1 when there is none
};

static_assert(sizeof(HVIpCam2DASInitConfig) == 48 &&
                  offsetof(HVIpCam2DASInitConfig, hardwarePreference) == 32 &&
                  offsetof(HVIpCam2DASInitConfig, hardwareOption) == 33 &&
                  offsetof(HVIpCam2DASInitConfig, modelConfiguration) == 36 &&
                  offsetof(HVIpCam2DASInitConfig, roleName) == 40,
              "plug-in initialisation record layout");
static_assert(sizeof(HVIpCam2DASFaceInput) == 48 && offsetof(HVIpCam2DASFaceInput, yaw) == 16 &&
                  offsetof(HVIpCam2DASFaceInput, faceInfo) == 32 &&
                  offsetof(HVIpCam2DASFaceInput, judge) == 40,
              "plug-in input record layout");
static_assert(sizeof(HVIpCam2DASResult) == 8 && offsetof(HVIpCam2DASResult, score) == 4,
              "plug-in result record layout");

class IHVIpCam2DASDetector {
 public:
  virtual ~IHVIpCam2DASDetector() = default;
  virtual int32_t Initialize(const HVIpCam2DASInitConfig* config) = 0;
  virtual int32_t Detect(const FR_Image* image, const HVIpCam2DASFaceInput* faces,
                         HVIpCam2DASResult* results, uint32_t count) = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
};

// The factory export ("HVIpCam2DASCreateInstance", "HV2DASRNCreateInstance"): fills *out with a
// new instance, or leaves it null.
using HVIpCam2DASFactory = int32_t (*)(IHVIpCam2DASDetector** out);

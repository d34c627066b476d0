// What the near-infrared scoring plug-in ("libHVNirDetector.so") answers to: the slots of its
// instance and the records exchanged with it. Its results are the liveness records of the
// public liveness interface, written by the plug-in per face.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/IOrviLivenessDetector.h"

namespace NIR {

struct HVNirCam2DASInitConfig {
  uint32_t size;  // 48
  const char* appBundlePath;
  const char* cacheFolder;
  const char* appCachePath;
  const char* cameraId;
  uint8_t useGpu;
  uint8_t gpuId;
  uint32_t maskDetection;  // 1 to look for masks
};

struct HVNirCam2DASDetectInput {
  uint32_t size;  // 64
  uint32_t faceCount;
  const FR_FaceLandmark* faceLandmarks;
  const FR_Pose* facePoses;
  const FR_FaceInfo* firstFace;  // null, or the first face box as a face record
  uint32_t faceCountAgain;
  uint32_t reserved;
  const FR_FaceLandmark* faceLandmarksAgain;
  const FR_Pose* facePosesAgain;
  const FR_FaceInfo* faceInfos;  // null, or the client's face records
};

static_assert(sizeof(HVNirCam2DASInitConfig) == 48 &&
                  offsetof(HVNirCam2DASInitConfig, cameraId) == 32 &&
                  offsetof(HVNirCam2DASInitConfig, useGpu) == 40 &&
                  offsetof(HVNirCam2DASInitConfig, gpuId) == 41 &&
                  offsetof(HVNirCam2DASInitConfig, maskDetection) == 44,
              "near-infrared plug-in initialisation record layout");
static_assert(sizeof(HVNirCam2DASDetectInput) == 64 &&
                  offsetof(HVNirCam2DASDetectInput, faceLandmarks) == 8 &&
                  offsetof(HVNirCam2DASDetectInput, firstFace) == 24 &&
                  offsetof(HVNirCam2DASDetectInput, faceCountAgain) == 32 &&
                  offsetof(HVNirCam2DASDetectInput, faceLandmarksAgain) == 40 &&
                  offsetof(HVNirCam2DASDetectInput, faceInfos) == 56,
              "near-infrared plug-in detect input layout");

class IHVNirCam2DASDetector {
 public:
  virtual ~IHVNirCam2DASDetector() = default;
  virtual int32_t Initialize(const HVNirCam2DASInitConfig* config) = 0;
  virtual int32_t Detect(const FR_Image* image, const FR_InfraredImage* infrared,
                         const HVNirCam2DASDetectInput* input, FR_FaceLivenessResult* results) = 0;
};

// The factory export "HVNirCam2DASCreateInstance": fills *out with a new instance, or leaves it
// null.
using HVNirCam2DASFactory = int32_t (*)(IHVNirCam2DASDetector** out);

}  // namespace NIR

// The near-infrared detector: a thin binding of the near-infrared scoring plug-in. It checks the
// liveness records, hands them to the plug-in and lets the plug-in write the per-face results;
// it keeps no votes, tracks and settings of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HVNirCam2DASDetector.h"
#include "OrviSDK/IOrviLivenessDetector.h"
#include "PluginLibrary.h"

class Orvi2DASDetectorNIR {
 public:
  Orvi2DASDetectorNIR() = default;
  ~Orvi2DASDetectorNIR();
  Orvi2DASDetectorNIR(const Orvi2DASDetectorNIR&) = delete;
  Orvi2DASDetectorNIR& operator=(const Orvi2DASDetectorNIR&) = delete;

  // -4 null record, -7 short record, -9 null or empty bundle or data folder, -1 when the cache
  // folder cannot be made, -8 when the plug-in cannot be loaded, made or initialised.
  int32_t Initialize(const FR_LivenessDetectorConfig* config);
  int32_t Finalize();
  int32_t Reset();
  // Every key is accepted and changes nothing.
  int32_t SetProperty(const char* key, void* value, void* extra);
  int32_t GetProperty(const char* key, void* value, void* extra);
  // 0 for the one infrared format the plug-in reads, else -11.
  int32_t CheckImageFormat(uint32_t format) const;

  // The plug-in writes one result per face; `count` faces are described by `config`. Take no
  // lock: a caller must not run them beside Initialize or Finalize.
  int32_t Detect(const FR_LivenessDetectConfig* config, const FR_Image* image,
                 const FR_Rectangle* faces, uint32_t count, FR_FaceLivenessResult* results);
  // As Detect, and the plug-in also gets the first face box and the client's face records.
  int32_t DetectEx(const FR_LivenessDetectConfig* config, const FR_Image* image,
                   const FR_Rectangle* faces, const FR_FaceInfo* faceInfos, uint32_t count,
                   FR_FaceLivenessResult* results);

 private:
  int32_t InitializeLocked(const FR_LivenessDetectorConfig& config);
  int32_t CheckDetectArgs(const FR_LivenessDetectConfig* config, uint32_t count,
                          const FR_FaceLivenessResult* results) const;
  int32_t RunPlugin(const FR_LivenessDetectConfig& config, const FR_Image* image,
                    const FR_FaceInfo* firstFace, const FR_FaceInfo* faceInfos, uint32_t count,
                    FR_FaceLivenessResult* results);

  std::recursive_mutex mutex_;
  std::string bundlePath_;
  std::string cacheFolder_;
  std::string cachePath_;
  std::string cameraId_;
  std::shared_ptr<PluginLibrary> library_;
  std::shared_ptr<NIR::IHVNirCam2DASDetector> instance_;
};

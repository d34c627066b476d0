// Liveness of the faces of one ordinary colour frame, judged by the N anti-spoofing plug-in once
// each face has passed checks of its size, head pose and distance from the image border.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "2das/HVNDetectorLib.h"
#include "OrviSDK/IOrvi2DLivenessDetector.h"
#include "RefCountedObject.h"

class Orvi2DLivenessDetector : public BaseObject::RefCountedObject<IOrvi2DLivenessDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DLivenessDetector** out);
  Orvi2DLivenessDetector() = default;

  bool QueryInterface(const uint32_t& id, void** out) override;
  int32_t Initialize(const FR_2DLivenessDetectorConfig* config) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_Image* image, const FR_2DLivenessDetectConfig* config,
                 FR_Face2DLivenessResult* results) override;

  int32_t SetCameraType(uint32_t type);
  // 0 when the face may be judged, else its FR_LivenessStatus.
  static uint32_t CheckFace(uint32_t width, uint32_t height, const FR_FaceInfo& face,
                            const FR_Pose& pose);
  // The threshold Detect applies when no custom one is set.
  static float DefaultThreshold(int32_t detectLevel);
  // The plug-in's model configuration and security level for a detect level in -3..3.
  static int32_t ModelConfiguration(int32_t detectLevel);
  static int32_t SecurityLevelOf(int32_t detectLevel);

  // Operations that nothing in the library calls.
  static int32_t ConvertSecurityLevel(int32_t level);
  int32_t SetFlipAvgMode(int32_t mode);
  int32_t SetExpandRate(float rate);
  int32_t GetPerformanceStatus(FR_PerformanceStatus* status);
  int32_t GetSecurityLevelThreshold(int32_t level, float* threshold);

 private:
  ~Orvi2DLivenessDetector() override;

  struct FaceRecords;
  int32_t InitializeLocked(const FR_2DLivenessDetectorConfig& config);
  int32_t CreatePlugin(const std::shared_ptr<HVNDetectorLib>& library, int32_t detectLevel);
  int32_t ThresholdProperty(void* value, const void* extra);
  int32_t PluginThreshold(int32_t level, float* threshold);
  int32_t DetectLocked(const FR_Image& image, const FR_2DLivenessDetectConfig& config,
                       FR_Face2DLivenessResult* results);

  std::recursive_mutex measurementMutex_;
  std::recursive_mutex mutex_;
  std::string bundlePath_;
  std::string cacheDir_;
  std::string cachePath_;
  uint32_t reserved_ = 0;
  uint8_t gpu_ = 0;
  uint8_t gpuId_ = 0;
  std::shared_ptr<HVNDetectorLib> library_;
  std::shared_ptr<IHVIpCam2DASDetector> plugin_;
  bool initialized_ = false;
  int32_t detectLevel_ = 0;
  uint32_t cameraType_ = 0;
  float customThreshold_ = 0.0f;
  bool profiling_ = false;
  std::unique_ptr<FR_PerformanceStatus> lastMeasurement_;
};

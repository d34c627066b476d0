// The frame motion detector (type id 4 of the object factory): keeps the outside motion engine of
// libTrack.so set up for the current frame geometry, scan direction and region, and maps the
// engine's codes to the SDK's.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "MotionDetect.h"
#include "MotionDetectLib.h"
#include "OrviSDK/IOrviMotionDetector.h"
#include "RefCountedObject.h"

class OrviMotionDetector : public BaseObject::RefCountedObject<IOrviMotionDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviMotionDetector** out);
  // Id 1 gives IOrviMotionDetector.
  bool QueryInterface(const uint32_t& id, void** out) override;

  int32_t Initialize(const FR_MotionDetectorConfig* config) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_MotionDetectConfig* config, const FR_Image* image, bool* motion) override;
  int32_t SetSensitivity(uint32_t sensitivity) override;
  int32_t SetNoMotionThreshold(uint32_t threshold) override;

  // The SDK's code for an engine code: 5 is the positive answer 1, unknown codes are -1.
  static int32_t ToMotionResult(int32_t engineCode);

 protected:
  ~OrviMotionDetector() override;

 private:
  // Initialize under the lock, after Finalize.
  int32_t SetUp(const FR_MotionDetectorConfig& config);
  // Uninitialize, Initialize and SetFrameInfo for the image, then the scan flag; the frame cache
  // is filled only when every step succeeded, so a failed set-up is tried again next time.
  int32_t SetUpEngine(const FR_MotionDetectConfig& config, const FR_Image& image);
  int32_t SendInverseScan(bool inverseScan);
  int32_t SendRegion(const FR_MotionDetectConfig& config, const FR_Image& image, bool force);
  bool FrameChanged(const FR_MotionDetectConfig& config, const FR_Image& image) const;
  void ResetFrameCache();

  std::string m_appBundlePath;
  std::string m_appDataPath;
  std::string m_appCachePath;
  std::recursive_mutex m_mutex;
  std::shared_ptr<MotionDetectLib> m_spDetectLib;
  std::shared_ptr<MotionDetect> m_spDetector;
  // The frame the engine was last set up for, pixels left out.
  FR_Image m_frameInfo{sizeof(FR_Image), nullptr, 0, 0, 0, 0, 0};
  bool m_inverseScan = false;
  float m_region[4] = {0.0f, 0.0f, 1.0f, 1.0f};
};

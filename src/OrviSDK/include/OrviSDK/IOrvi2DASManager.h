// Public interface of the 2D anti-spoofing managers, which run several detectors on one frame and
// merge their verdicts (records and values of OrviSDK/IOrvi2DASDetector.h).
#pragma once

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/IOrvi2DASDetector.h"

class IOrvi2DASManager : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_2DASDetectorConfig* config) = 0;
  virtual int32_t Reset(int32_t type) = 0;
  virtual int32_t Finalize() = 0;
  virtual void SetStatus(int32_t status) = 0;
  virtual int32_t GetStatus() = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image, int32_t* verdict,
                         double hfControl) = 0;
};

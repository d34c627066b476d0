// The 2D anti-spoofing manager without screen detection (type id 34 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrvi2DASManager.h"
#include "RefCountedObject.h"

class Orvi2DASWithoutScreenManager : public BaseObject::RefCountedObject<IOrvi2DASManager> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DASManager** out);
  // Id 1 gives IOrvi2DASManager.
  bool QueryInterface(const uint32_t& id, void** out) override;

  // Not built yet: every operation answers -3.
  int32_t Initialize(const FR_2DASDetectorConfig*) override { return -3; }
  int32_t Reset(int32_t) override { return -3; }
  int32_t Finalize() override { return -3; }
  void SetStatus(int32_t) override {}
  int32_t GetStatus() override { return 0; }
  int32_t SetProperty(const char*, void*, void*) override { return -3; }
  int32_t GetProperty(const char*, void*, void*) override { return -3; }
  int32_t Detect(const FR_2DASDetectConfig*, const FR_Image*, int32_t*, double) override {
    return -3;
  }
};

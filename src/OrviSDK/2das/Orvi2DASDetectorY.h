// The turn-head multi-frame 2D anti-spoofing detector (type id 57 of the object factory).
#pragma once

#include <cstdint>

#include "OrviSDK/IOrvi2DASDetector.h"
#include "RefCountedObject.h"

class Orvi2DASDetectorY : public BaseObject::RefCountedObject<IOrvi2DASDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DASDetector** out);
  // Id 1 gives IOrvi2DASDetector.
  bool QueryInterface(const uint32_t& id, void** out) override;

  // Not built yet: every operation answers -3.
  int32_t Initialize(const FR_2DASDetectorConfig*) override { return -3; }
  int32_t Reset(int32_t) override { return -3; }
  int32_t Finalize() override { return -3; }
  void SetStatus(int32_t) override {}
  int32_t GetStatus() override { return 0; }
  int32_t SetProperty(const char*, void*, void*) override { return -3; }
  int32_t GetProperty(const char*, void*, void*) override { return -3; }
  int32_t Detect(const FR_2DASDetectConfig*, const FR_Image*, int32_t*) override { return -3; }
};

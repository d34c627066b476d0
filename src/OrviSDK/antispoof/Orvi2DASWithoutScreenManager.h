// The 2D anti-spoofing manager without screen detection (type id 34 of the object factory): runs
// N and FNN on every frame; an FNN spoof wins, else N's verdict stands.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Orvi2DASDetectorMakers.h"
#include "Orvi2DASDumpFile.h"
#include "OrviSDK/IOrvi2DASManager.h"
#include "RefCountedObject.h"

class Orvi2DASWithoutScreenManager : public BaseObject::RefCountedObject<IOrvi2DASManager> {
 public:
  static constexpr int32_t kN = 0x200;
  static constexpr int32_t kFnn = 0x800;

  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrvi2DASManager** out);
  Orvi2DASWithoutScreenManager();

  // Id 1 gives IOrvi2DASManager.
  bool QueryInterface(const uint32_t& id, void** out) override;
  int32_t Initialize(const FR_2DASDetectorConfig* config) override;
  int32_t Reset(int32_t type) override;
  int32_t Finalize() override;
  void SetStatus(int32_t status) override;
  int32_t GetStatus() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  // `hfControl` is not read.
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image, int32_t* verdict,
                 double hfControl) override;

  // Replaces how the next Initialize makes the detectors (only N and FNN are read).
  void UseDetectorMakers(Orvi2DASDetectorMakers makers);
  std::string DumpFolder() { return dump_.folder(); }

 protected:
  ~Orvi2DASWithoutScreenManager() override;

 private:
  int32_t SetManagerProperty(const char* key, void* value, void* extra);
  int32_t GetManagerProperty(const char* key, void* value, void* extra);
  // Forwards a threshold to N and keeps it when N takes it (or there is no N).
  int32_t SetThreshold(const char* key, void* value, float* stored);

  std::recursive_mutex mutex_;
  Orvi2DASDetectorMakers makers_;
  Orvi2DASDetectorHolder n_, fnn_;
  int32_t enableMask_ = 0;
  int32_t reportMask_ = 0;
  Orvi2DASDumpFile dump_;
  uint8_t hardwareN_ = 0;
  uint8_t hardwareFnn_ = 0;
  float spoofingThreshold_ = 0.5f;
  float livenessThreshold_ = -1.0f;  // N keeps its own
};

// The 2D anti-spoofing manager without screen detection (type id 34 of the object factory): runs
// N and FNN on every frame; an FNN spoof wins, else N's verdict stands.
#pragma once

#include <cstdint>

#include "Orvi2DASManagerBase.h"

class Orvi2DASWithoutScreenManager : public Orvi2DASManagerBase<Orvi2DASWithoutScreenManager> {
 public:
  static constexpr int32_t kN = 0x200;
  static constexpr int32_t kFnn = 0x800;

  Orvi2DASWithoutScreenManager() = default;

  int32_t Reset(int32_t type) override;
  int32_t Finalize() override;
  void SetStatus(int32_t status) override;
  int32_t GetStatus() override;
  // `hfControl` is not read.
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image, int32_t* verdict,
                 double hfControl) override;

 protected:
  ~Orvi2DASWithoutScreenManager() override;

 private:
  friend class Orvi2DASManagerBase<Orvi2DASWithoutScreenManager>;

  // Only N and FNN of the makers are read.
  int32_t InitializeDetectors(const FR_2DASDetectorConfig& record);
  int32_t SetManagerProperty(const char* key, void* value, void* extra);
  int32_t GetManagerProperty(const char* key, void* value, void* extra);
  // Forwards a threshold to N and keeps it when N takes it (or there is no N).
  int32_t SetThreshold(const char* key, void* value, float* stored);

  Orvi2DASDetectorHolder n_, fnn_;
  uint8_t hardwareN_ = 0;
  uint8_t hardwareFnn_ = 0;
  float spoofingThreshold_ = 0.5f;
  float livenessThreshold_ = -1.0f;  // N keeps its own
};

// The 2D anti-spoofing manager (type id 12 of the object factory): runs N, FNN, RN, HF and MV on
// every frame in that order and merges their verdicts into one, with masks of the detectors that
// reported a spoof or confirmed a live face.
#pragma once

#include <cstdint>

#include "Orvi2DASManagerBase.h"

class Orvi2DASManager : public Orvi2DASManagerBase<Orvi2DASManager> {
 public:
  // Bits of the enable mask and the report masks.
  static constexpr int32_t kHf = 0x2;
  static constexpr int32_t kMv = 0x40;
  static constexpr int32_t kRnReport = 0x80;
  static constexpr int32_t kN = 0x200;
  static constexpr int32_t kFnn = 0x800;
  static constexpr int32_t kRnEnable = 0x1000;

  Orvi2DASManager() = default;

  int32_t Reset(int32_t type) override;
  int32_t Finalize() override;
  void SetStatus(int32_t status) override;
  int32_t GetStatus() override;
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image, int32_t* verdict,
                 double hfControl) override;

 protected:
  ~Orvi2DASManager() override;

 private:
  friend class Orvi2DASManagerBase<Orvi2DASManager>;

  int32_t InitializeDetectors(const FR_2DASDetectorConfig& record);
  // Runs one detector; its answer, with its result in *result.
  int32_t RunDetector(IOrvi2DASDetector* detector, const FR_2DASDetectConfig* config,
                      const FR_Image* image, int32_t* result);
  // Steps 8 on of the merge; the answer of Detect.
  int32_t Merge(const FR_2DASDetectConfig* config, const FR_Image* image, int32_t* verdict,
                int32_t fnn, int32_t n, int32_t rn, int32_t hf);
  int32_t SetManagerProperty(const char* key, void* value, void* extra);
  int32_t GetManagerProperty(const char* key, void* value, void* extra);
  void SetDump(bool on);

  Orvi2DASDetectorHolder n_, fnn_, hf_, mv_, rn_;
  uint8_t spoofJump_ = 1;
  int32_t livenessReportMask_ = 0;
  int32_t hfResetType_ = 11;
  uint8_t hardwareN_ = 0;
  uint8_t hardwareFnn_ = 0;
  uint8_t hardwareRn_ = 0;
  uint8_t cameraFlag_ = 0;
  uint8_t flashFlag_ = 0;
  double hfControl_ = 0.0;
};

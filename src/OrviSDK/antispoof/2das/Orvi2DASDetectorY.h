// The turn-head detector Y (type id 57 of the object factory): every frame goes to the
// multi-frame plug-in, which scores four head actions; the client chooses the action to judge
// ("FR:2DAS:Y:A") and a score above one half makes the frame live. For action 4 a pass level of 1
// also demands two live frames in a row and a real pitch sweep over the last ten frames.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "HVMF2DASDetector.h"
#include "Orvi2DASDetectorBase.h"
#include "Orvi2DASProfiler.h"
#include "PluginLibrary.h"

class Orvi2DASDetectorY : public Orvi2DASDetectorBase<Orvi2DASDetectorY> {
 public:
  Orvi2DASDetectorY() = default;

  // Forgets the chosen action, the histories and the plug-in's own frames.
  int32_t Reset(int32_t type) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                 int32_t* verdict) override;
  // The same as GetProperty("Performance").
  int32_t GetPerformance(FR_PerformanceStatus* status);

  // One frame through the plug-in; `verdict` is the frame's own verdict.
  int32_t DetectTurnHeadTDN(const FR_2DASDetectConfig* config, const FR_Image* image,
                            int32_t* verdict);
  // The pass level 1 verdict of action 4 after adding this frame.
  int32_t CheckPassMechanism(const FR_2DASDetectConfig* config, int32_t verdict);

 protected:
  ~Orvi2DASDetectorY() override;

 private:
  friend class Orvi2DASDetectorBase<Orvi2DASDetectorY>;

  int32_t InitializeDetector(const FR_2DASDetectorConfig& config);
  void ClearJudgement();

  Orvi2DASProfiler profiler_;
  // The instance goes before the library it came from.
  std::shared_ptr<PluginLibrary> library_;
  std::shared_ptr<IHVMF2DASDetector> plugin_;
  std::string bundlePath_;
  std::string cacheFolder_;
  std::string cachePath_;
  uint8_t profiling_ = 0;
  bool initialised_ = false;
  int32_t action_ = 0;
  int32_t livenessPassLevel_ = 0;
  std::deque<int32_t> verdictHistory_;
  std::deque<float> pitchHistory_;
  float score_ = 0.0f;
  HVMF2DASResult last_{};
};

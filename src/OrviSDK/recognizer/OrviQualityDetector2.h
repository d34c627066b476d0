// The face photo quality detector (type id 9 of the object factory): judges, per face of a
// still photo, whether it is fit to serve as an enrollment photo, through the engine's quality
// verifier.
#pragma once

#include <cstdint>
#include <vector>

#include "OndraBlockingExtractors.h"
#include "OrviSDK/IOrviQualityDetector.h"
#include "OrviStillImageDetector.h"

class OrviQualityDetector2
    : public OrviStillImageDetector<OrviQualityDetector2, IOrviQualityDetector,
                                    FR_QualityDetectorConfig,
                                    OndraHelper::HVFFaceQualityVerifier> {
 public:
  int32_t Detect(const FR_QualityDetectConfig* config, const FR_Image* image,
                 FR_QualityDetectResult* results) override;
  bool GetHasQualityCheck() override { return m_hasQualityCheck; }

  // The public record of one engine verdict for a request's checks and level threshold.
  static FR_QualityDetectResult MapVerdict(const HVF::FR_QualityDetectResult& verdict,
                                           uint32_t checks, int32_t threshold);
  // The engine switches a request's check bits turn on.
  static HVF::HVFFaceQualityCheckingConfig ToCheckingConfig(uint32_t checks);
  // Engine blur level 0 is blurred (level 0), 1 intermediate, anything else sharp (2).
  static void GetBlurQuality(int32_t engineLevel, bool* blurred, int32_t* level);

 private:
  friend OrviStillImageDetector;
  friend class OrviQualityDetector2TestAccess;

  static const char* EngineOptionKey();
  static const OrviStillImageTexts& WorkerTexts();
  static HVF::HVFFaceQualityConfig WorkerConfig(const OrviStillImageSettings& settings);
  int32_t DetectQuality(const FR_Image* image, const FR_QualityDetectConfig* config,
                        std::vector<FR_QualityDetectResult>* results);

  bool m_hasQualityCheck = false;
};

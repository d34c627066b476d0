// Helpers that several 2D anti-spoofing detectors share: display scores in 0..1 made from a
// detector's raw result, and whether the capture environment is too bright for a flash test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/IOrvi2DASDetector.h"

// What the score mappings read of one detector result.
struct FR_2DASScoreConfig {
  uint32_t size;  // at least 48
  float score;
  float threshold;
  float secondScore;
  uint8_t reserved[20];
  int32_t count;  // frames or votes in favour
  int32_t total;  // what `count` is a part of
  int32_t kind;   // selects the mapping
};
static_assert(sizeof(FR_2DASScoreConfig) == 48 && offsetof(FR_2DASScoreConfig, secondScore) == 12 &&
                  offsetof(FR_2DASScoreConfig, count) == 36 &&
                  offsetof(FR_2DASScoreConfig, kind) == 44,
              "FR_2DASScoreConfig layout");

class Orvi2DASUtils {
 public:
  static constexpr uint32_t kScoreConfigMinSize = 48;

  // Each mapping answers -4 for a null record or out, -7 for a short record, else 0 with the
  // score written or the mapping's own refusal (nothing written then).
  // Kinds 7, 8 and 10; -3 for any other.
  static int32_t ScoreUI(const FR_2DASScoreConfig* config, double* out);
  // Kinds 4 to 6 from the second score; -4 for kinds 1 to 3; else ScoreUI.
  static int32_t ScoreSD(const FR_2DASScoreConfig* config, double* out);
  // Kinds 1 to 6; else ScoreUI.
  static int32_t ScoreRF(const FR_2DASScoreConfig* config, double* out);
  // Kind 9, kinds 1 to 6 as ScoreRF; else ScoreUI.
  static int32_t ScoreMap(const FR_2DASScoreConfig* config, double* out);

  // 1 when the frame's environment measures tell of over-exposure, 0 when not; -4 for a null
  // record or environment, -7 for a short record.
  static int32_t IsEnvironmentOverExposure(const FR_2DASDetectConfig* config);

 private:
  static int32_t CheckScoreArgs(const FR_2DASScoreConfig* config, const double* out);
  // 0.85 at the threshold rising to 0.95 at a score of 1.
  static double AboveThreshold(float score, float threshold);
};

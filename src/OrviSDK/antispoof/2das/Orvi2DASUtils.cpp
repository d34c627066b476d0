/*
 * Maps a detector's raw result to a display score by arithmetic that the record's kind selects.
 * ScoreMap handles kind 9 itself and passes kinds 1 to 6 to ScoreRF and the rest to ScoreUI, where
 * ScoreSD and ScoreRF also send kinds they do not handle. No state is kept between calls.
 */
#include "Orvi2DASUtils.h"

int32_t Orvi2DASUtils::CheckScoreArgs(const FR_2DASScoreConfig* config, const double* out) {
  if (config == nullptr || out == nullptr) return -4;
  if (config->size < kScoreConfigMinSize) return -7;
  return 0;
}

// A score of 0.8 with threshold 0.6 lies 0.2 into a range of 0.4, which gives 0.9.
double Orvi2DASUtils::AboveThreshold(float score, float threshold) {
  const float above = score - threshold;
  const double range = 1.0 - static_cast<double>(threshold);
  // A threshold of 1 leaves no range above it; the score then sits at the threshold's value
  // rather than becoming infinite or not a number.
  if (range == 0.0) return 0.85;
  return 0.85 + 0.1 * static_cast<double>(above) / range;
}

int32_t Orvi2DASUtils::ScoreUI(const FR_2DASScoreConfig* config, double* out) {
  if (const int32_t checked = CheckScoreArgs(config, out); checked != 0) return checked;
  // Adds at most 0.05 while count <= total: 3 of 5 gives 0.03, so kind 8 yields 0.83. A total of 0
  // adds nothing instead of dividing by zero.
  const double share =
      config->total == 0 ? 0.0 : 0.05 * config->count / static_cast<double>(config->total);
  switch (config->kind) {
    case 7:
      *out = 0.75 * config->score;
      return 0;
    case 8:
      *out = 0.8 + share;
      return 0;
    case 10:
      *out = share + (config->score >= config->threshold
                          ? AboveThreshold(config->score, config->threshold)
                          : 0.8);
      return 0;
    default:
      return -3;
  }
}

int32_t Orvi2DASUtils::ScoreSD(const FR_2DASScoreConfig* config, double* out) {
  if (const int32_t checked = CheckScoreArgs(config, out); checked != 0) return checked;
  switch (config->kind) {
    case 1:
    case 2:
    case 3:
      // Refused here, because ScoreUI would answer -3 instead.
      return -4;
    case 4:
    case 6:
      *out = 0.4 * config->secondScore;
      return 0;
    case 5:
      *out = 0.6 + 0.4 * config->secondScore;
      return 0;
    default:
      return ScoreUI(config, out);
  }
}

int32_t Orvi2DASUtils::ScoreRF(const FR_2DASScoreConfig* config, double* out) {
  if (const int32_t checked = CheckScoreArgs(config, out); checked != 0) return checked;
  switch (config->kind) {
    // Kinds 1 and 2 mirror each other around 0.5: a score of 0.4 gives 0.3 and 0.7.
    case 1:
      *out = 0.5 - 0.5 * config->score;
      return 0;
    case 2:
      *out = 0.5 + 0.5 * config->score;
      return 0;
    case 3:
    case 4:
    case 6:
      *out = 0.4 * config->secondScore;
      return 0;
    case 5:
      *out = 0.6 + 0.4 * config->secondScore;
      return 0;
    default:
      return ScoreUI(config, out);
  }
}

int32_t Orvi2DASUtils::ScoreMap(const FR_2DASScoreConfig* config, double* out) {
  if (const int32_t checked = CheckScoreArgs(config, out); checked != 0) return checked;
  if (config->kind == 9) {
    *out = config->score >= config->threshold ? AboveThreshold(config->score, config->threshold)
                                              : 0.75 * config->score;
    return 0;
  }
  if (config->kind >= 1 && config->kind <= 6) return ScoreRF(config, out);
  return ScoreUI(config, out);
}

int32_t Orvi2DASUtils::IsEnvironmentOverExposure(const FR_2DASDetectConfig* config) {
  if (config == nullptr) return -4;
  if (config->size < FR_2DAS_DETECT_CONFIG_MIN_SIZE) return -7;
  if (config->environment == nullptr) return -4;
  // Floats 4 and 5 of the environment are its exposure measures.
  const float saturated = config->environment->values[4];
  const float brightness = config->environment->values[3];
  // Either measure is enough, and a negative first one never counts: 80 with 100 gives 1, -1 with
  // 449 gives 0.
  return (saturated >= 0.0f && saturated <= 80.0f) || brightness >= 450.0f ? 1 : 0;
}

// The score mappings and the over-exposure test of the 2D anti-spoofing utilities, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "2das/Orvi2DASUtils.h"

namespace {

// Selects the mapping a table row is for, so that one loop can drive all four. The number shows up
// in the failure trace.
enum class ScoreFunction { kUI, kSD, kRF, kMap };

// One row of the table. Rows are filled by position, so a change in the order of the fields
// silently shifts the values of every row.
struct ScoreCase {
  ScoreFunction function;
  int32_t kind;
  float score, threshold, secondScore;
  int32_t count, total;
  int32_t result;
  double expected;  // ignored unless result is 0
};

int32_t CallScore(ScoreFunction function, const FR_2DASScoreConfig* config, double* out) {
  switch (function) {
    case ScoreFunction::kUI:
      return Orvi2DASUtils::ScoreUI(config, out);
    case ScoreFunction::kSD:
      return Orvi2DASUtils::ScoreSD(config, out);
    case ScoreFunction::kRF:
      return Orvi2DASUtils::ScoreRF(config, out);
    case ScoreFunction::kMap:
      return Orvi2DASUtils::ScoreMap(config, out);
  }
  // No expected result is 1, so a function without a branch above fails its row instead of passing
  // by chance.
  return 1;
}

// Copies only the inputs of a row; result and expected stay behind for the comparison. The record
// is zeroed first and given its full size, which the mappings check.
FR_2DASScoreConfig ScoreRecord(const ScoreCase& c) {
  FR_2DASScoreConfig config{};
  config.size = sizeof(FR_2DASScoreConfig);
  config.score = c.score;
  config.threshold = c.threshold;
  config.secondScore = c.secondScore;
  config.count = c.count;
  config.total = c.total;
  config.kind = c.kind;
  return config;
}

TEST(Orvi2DASUtilsTest, ScoreMappingsByKind) {
  using F = ScoreFunction;
  // The share of votes adds up to 0.05: 3 of 6 gives 0.8 + 0.05 * 0.5 = 0.825, and a total of 0
  // adds nothing instead of dividing by it. Kinds 4 and 6 scale the second score to 0.4 * 0.5 =
  // 0.2, kind 5 lifts that to 0.8. The functions differ in the kinds they take: 9 is refused by
  // ScoreUI but mapped by ScoreMap, 1 to 3 give -4 in ScoreSD, and 11 gives -3 in all four.
  const ScoreCase cases[] = {
      {F::kUI, 7, 0.4f, 0, 0, 0, 0, 0, 0.75 * 0.4f},
      {F::kUI, 8, 0, 0, 0, 3, 6, 0, 0.825},
      {F::kUI, 8, 0, 0, 0, 3, 0, 0, 0.8},
      // At the threshold 0.85, at a score of 1 0.95, both plus the share of votes.
      {F::kUI, 10, 0.6f, 0.6f, 0, 2, 4, 0, 0.025 + 0.85},
      {F::kUI, 10, 1.0f, 0.6f, 0, 0, 0, 0, 0.95},
      {F::kUI, 10, 0.5f, 0.6f, 0, 4, 4, 0, 0.05 + 0.8},
      {F::kUI, 11, 0.5f, 0.6f, 0, 0, 0, -3, 0},
      {F::kUI, 9, 0.5f, 0.6f, 0, 0, 0, -3, 0},
      {F::kSD, 4, 0.1f, 0, 0.5f, 0, 0, 0, 0.4 * 0.5},
      {F::kSD, 6, 0.1f, 0, 0.25f, 0, 0, 0, 0.4 * 0.25},
      {F::kSD, 5, 0.1f, 0, 0.5f, 0, 0, 0, 0.6 + 0.4 * 0.5},
      {F::kSD, 1, 0.4f, 0, 0, 0, 0, -4, 0},
      {F::kSD, 2, 0.4f, 0, 0, 0, 0, -4, 0},
      {F::kSD, 3, 0.4f, 0, 0, 0, 0, -4, 0},
      {F::kSD, 7, 0.4f, 0, 0, 0, 0, 0, 0.75 * 0.4f},
      {F::kSD, 11, 0.4f, 0, 0, 0, 0, -3, 0},
      {F::kRF, 1, 0.4f, 0, 0, 0, 0, 0, 0.5 - 0.5 * 0.4f},
      {F::kRF, 2, 0.4f, 0, 0, 0, 0, 0, 0.7},
      {F::kRF, 3, 0.4f, 0, 0.5f, 0, 0, 0, 0.2},
      {F::kRF, 5, 0.4f, 0, 0.5f, 0, 0, 0, 0.8},
      {F::kRF, 8, 0, 0, 0, 1, 2, 0, 0.825},
      {F::kRF, 11, 0.4f, 0, 0, 0, 0, -3, 0},
      {F::kMap, 9, 0.5f, 0.6f, 0, 0, 0, 0, 0.375},
      {F::kMap, 9, 0.6f, 0.6f, 0, 0, 0, 0, 0.85},
      {F::kMap, 9, 1.0f, 0.6f, 0, 0, 0, 0, 0.95},
      {F::kMap, 2, 0.4f, 0, 0, 0, 0, 0, 0.7},
      {F::kMap, 6, 0.4f, 0, 0.5f, 0, 0, 0, 0.2},
      {F::kMap, 10, 0.5f, 0.6f, 0, 0, 0, 0, 0.8},
      {F::kMap, 11, 0.4f, 0, 0, 0, 0, -3, 0},
      // A threshold of 1 leaves no range above it: the threshold's own value, not a NaN.
      {F::kMap, 9, 1.0f, 1.0f, 0, 0, 0, 0, 0.85},
  };
  for (const ScoreCase& c : cases) {
    SCOPED_TRACE("function " + std::to_string(static_cast<int>(c.function)) + " kind " +
                 std::to_string(c.kind));
    const FR_2DASScoreConfig config = ScoreRecord(c);
    // A value that no mapping in the table yields, so any write on a refused row shows.
    double out = -123.0;
    ASSERT_EQ(CallScore(c.function, &config, &out), c.result);
    if (c.result == 0) {
      // The tolerance is needed because inputs such as 0.4f are not exactly 0.4 once widened to
      // double.
      EXPECT_NEAR(out, c.expected, 1e-6);
    } else {
      EXPECT_EQ(out, -123.0) << "a refused mapping writes nothing";
    }
  }
}

// Uses kind 7, which all four functions accept, so each refusal comes from the pointer or the size
// and not from the kind.
TEST(Orvi2DASUtilsTest, ScoreRecordChecks) {
  for (ScoreFunction function :
       {ScoreFunction::kUI, ScoreFunction::kSD, ScoreFunction::kRF, ScoreFunction::kMap}) {
    SCOPED_TRACE(static_cast<int>(function));
    FR_2DASScoreConfig config = ScoreRecord({function, 7, 0.4f, 0, 0, 0, 0, 0, 0});
    double out = -1.0;
    EXPECT_EQ(CallScore(function, nullptr, &out), -4);
    EXPECT_EQ(CallScore(function, &config, nullptr), -4);
    // Anything below the full 48 bytes is refused, whether by eight bytes or by one, and the
    // output stays untouched.
    config.size = 40;
    EXPECT_EQ(CallScore(function, &config, &out), -7);
    config.size = 47;
    EXPECT_EQ(CallScore(function, &config, &out), -7);
    EXPECT_EQ(out, -1.0);
    config.size = 48;
    EXPECT_EQ(CallScore(function, &config, &out), 0);
  }
}

// The rows fit one rule: over-exposed if the brightness reaches 450, or if the saturated value
// lies from 0 to 80 inclusive. So (449, 80.5) gives 0, (450, -1) gives 1, and (1000, 200) gives 1
// through brightness alone. A NaN fails every comparison and so never counts as over-exposed.
TEST(Orvi2DASUtilsTest, OverExposureTable) {
  struct Case {
    float brightness;  // float 4
    float saturated;   // float 5
    int32_t expected;
  };
  const Case cases[] = {
      {0, 80.0f, 1},      {449.0f, 80.5f, 0}, {450.0f, -1.0f, 1}, {449.0f, -1.0f, 0},
      {0, 0.0f, 1},       {0, 50.0f, 1},      {0, -0.001f, 0},    {1000.0f, 200.0f, 1},
      {0, NAN, 0},        {NAN, 100.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.brightness) + " " + std::to_string(c.saturated));
    // Only the last two of the five values vary; the first three are fixed filler.
    FR_2DASEnvironmentInfo environment{sizeof(FR_2DASEnvironmentInfo), {1, 2, 3, 0, 0}};
    environment.values[3] = c.brightness;
    environment.values[4] = c.saturated;
    FR_2DASDetectConfig config{};
    config.size = sizeof(FR_2DASDetectConfig);
    config.environment = &environment;
    EXPECT_EQ(Orvi2DASUtils::IsEnvironmentOverExposure(&config), c.expected);
  }
}

TEST(Orvi2DASUtilsTest, OverExposureRefusesMissingRecords) {
  FR_2DASDetectConfig config{};
  config.size = sizeof(FR_2DASDetectConfig);
  EXPECT_EQ(Orvi2DASUtils::IsEnvironmentOverExposure(nullptr), -4);
  EXPECT_EQ(Orvi2DASUtils::IsEnvironmentOverExposure(&config), -4);
  // A saturated value of 10 would count as over-exposed in a complete record, so the -7 below can
  // only come from the size.
  FR_2DASEnvironmentInfo environment{sizeof(FR_2DASEnvironmentInfo), {0, 0, 0, 0, 10}};
  config.environment = &environment;
  config.size = 47;
  EXPECT_EQ(Orvi2DASUtils::IsEnvironmentOverExposure(&config), -7);
}

}  // namespace

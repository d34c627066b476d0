/*
 * Compares the threshold lookup with expected values written out here, so a changed entry fails
 * with its level and name. Three literal arrays hold the low, medium and high tables, and a zero
 * array serves levels that have none. One test drives each listed level and name through both
 * forms of the lookup, and the other asks for names out of range.
 */
#include "face_level_thresholds.h"

#include <array>

#include <gtest/gtest.h>

namespace qoral {
namespace kovis {
namespace {

using Name = FaceLevelThresholds::Name;
using Table = FaceLevelThresholds::ThresholdTable;

// The index into each array below is the numeric value of the name, so the order of the entries
// matters.
constexpr int kNameCount = 16;

// Expected values per name, in name order, for the low, medium and high tables.
constexpr std::array<float, kNameCount> kLow = {0.5f, 32.f,  32.f,   0.01f, 0.016f, 85.f,
                                                80.f, 70.f,  0.985f, 0.65f, 0.65f,  0.85f,
                                                1.0f, 0.45f, 1.3f,   1.35f};
constexpr std::array<float, kNameCount> kMedium = {0.5f, 40.f,  40.f,   0.02f, 0.033f, 45.f,
                                                   45.f, 45.f,  0.985f, 0.65f, 0.65f,  0.85f,
                                                   0.9f, 0.35f, 1.35f,  1.45f};
constexpr std::array<float, kNameCount> kHigh = {0.65f, 64.f,  64.f,   0.03f, 0.05f, 45.f,
                                                 30.f,  30.f,  0.985f, 0.65f, 0.45f, 0.65f,
                                                 0.8f,  0.25f, 1.45f,  1.67f};
constexpr std::array<float, kNameCount> kZero{};

struct LevelCase {
  RecognitionLevel level;
  const std::array<float, kNameCount>* expected;
};

// Critical shares the high table, auto shares the medium one, and both none and the unlisted value
// 9 read zero.
TEST(FaceLevelThresholdsTest, EveryLevelReadsItsTable) {
  const LevelCase cases[] = {
      {RecognitionLevel::kLow, &kLow},
      {RecognitionLevel::kMedium, &kMedium},
      {RecognitionLevel::kHigh, &kHigh},
      {RecognitionLevel::kCritical, &kHigh},
      {RecognitionLevel::kAuto, &kMedium},
      {RecognitionLevel::kNone, &kZero},
      {static_cast<RecognitionLevel>(9), &kZero},
  };
  for (const LevelCase& c : cases) {
    for (int i = 0; i < kNameCount; ++i) {
      const auto name = static_cast<Name>(i);
      EXPECT_FLOAT_EQ(Table::Get(name, c.level), (*c.expected)[i])
          << "level " << static_cast<int>(c.level) << " name " << i;
      EXPECT_EQ(Table::Get({name, c.level}), Table::Get(name, c.level));
    }
  }
}

TEST(FaceLevelThresholdsTest, UnknownNameReadsZero) {
  // Tested names run from 0 to 15, so 16 and -1 are the nearest values past each end.
  EXPECT_EQ(Table::Get(static_cast<Name>(16), RecognitionLevel::kHigh), 0.0f);
  EXPECT_EQ(Table::Get(static_cast<Name>(-1), RecognitionLevel::kLow), 0.0f);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

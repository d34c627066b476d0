// Record layouts are fixed by static_asserts in the headers; these tests cover the values that
// new records start with.
#include <gtest/gtest.h>

#include <cstring>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"
#include "ondra/api/hvf_workers.h"

namespace HVF {
namespace {

// Looks at the raw bytes instead of the members, so padding and fields a test does not name are
// covered too. Meant for trivially copyable records, as memcpy requires.
template <typename Record>
bool AllBytesZero(const Record& record) {
  unsigned char bytes[sizeof(Record)];
  std::memcpy(bytes, &record, sizeof(Record));
  for (unsigned char byte : bytes) {
    if (byte != 0) return false;
  }
  return true;
}

TEST(HvfRecordsTest, NewQualityResultReadsBlurLevelTwoAndZeroElsewhere) {
  const FR_QualityDetectResult result;
  EXPECT_EQ(result.blur_level, FACE_BLUR_LEVEL_2);
  FR_QualityDetectResult zero_blur = result;
  // Blur level is the one field with a non-zero start value; once it is cleared the remaining
  // bytes must be zero.
  zero_blur.blur_level = 0;
  EXPECT_TRUE(AllBytesZero(zero_blur));
}

TEST(HvfRecordsTest, ValueInitialisedResultsAreZeroInEveryBlock) {
  EXPECT_TRUE(AllBytesZero(HVFFaceAttr{}));
  EXPECT_TRUE(AllBytesZero(HVFPersonAttr{}));
  EXPECT_TRUE(AllBytesZero(FaceBox{}));
  EXPECT_TRUE(AllBytesZero(FaceAttrParameter{}));
}

TEST(HvfRecordsTest, ConfigurationsBeginWithTheCommonPrefix) {
  HVFFaceAttrConfig attr{};
  attr.inferenceEngine = HVF_IE_NCNN;
  // The implicit conversion compiles because HVFFaceAttrConfig derives from HVFConfig; equal
  // addresses then show that the prefix sits at offset 0.
  const HVFConfig* prefix = &attr;
  EXPECT_EQ(static_cast<const void*>(prefix), static_cast<const void*>(&attr));
  EXPECT_EQ(prefix->inferenceEngine, HVF_IE_NCNN);

  HVFTrackerConfig tracker{};
  EXPECT_EQ(static_cast<const void*>(&tracker), static_cast<const void*>(&tracker.detector));
}

}  // namespace
}  // namespace HVF

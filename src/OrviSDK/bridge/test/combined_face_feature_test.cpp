/*
 * Tests combined face records, which pack several features into the float array of one
 * FR_FaceFeature behind a table of contents, and combined schemes, which carry a second threshold
 * table as metadata bytes. Helpers build schemes and simple features whose distances can be worked
 * out by hand. The tests then pin the exact layout, spoil copies of a good record one field at a
 * time, and check how a comparison chooses between the normal and the mask feature. Exact numbers
 * matter because other code must be able to read the same records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "FaceUtils.h"
#include "OrviSDK/FR_Result.h"

namespace {

using FaceUtils::CombinedFaceFeature;
using FaceUtils::CombinedFaceFeatureScheme;

// Fills at most five thresholds; those not given stay 0 because the scheme starts zeroed, so an
// empty list gives an all-zero table.
FR_FaceFeatureScheme MakeScheme(int32_t type, int32_t subType, std::vector<float> thresholds) {
  FR_FaceFeatureScheme scheme{};
  scheme.size = sizeof(scheme);
  scheme.featureType = type;
  scheme.featureSubType = subType;
  for (size_t i = 0; i < 5 && i < thresholds.size(); ++i) {
    scheme.precisionThreshold[i] = thresholds[i];
  }
  return scheme;
}

// Both tables run from high to low, and each mask threshold lies 0.05 above its normal
// counterpart, which makes converted confidences easy to work out.
const std::vector<float> kNormalThresholds = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f};
const std::vector<float> kMaskThresholds = {0.95f, 0.85f, 0.75f, 0.65f, 0.55f};

// The order fixes the slots: index 0 is the normal feature with 1024 floats, index 1 the mask
// feature with 512.
std::vector<FR_FaceFeatureScheme> NormalAndMask() {
  return {MakeScheme(7, 0, kNormalThresholds), MakeScheme(3, 2, kMaskThresholds)};
}

// Makes a feature that is zero except for a 1 at position hot. Two of them with the same hot have
// distance 0, with different ones a squared distance of 2. The count is only recorded, so it may
// exceed the array, as one case below needs.
std::unique_ptr<FR_FaceFeature> MakePlain(int32_t type, int32_t subType, uint32_t count,
                                          uint32_t hot) {
  std::unique_ptr<FR_FaceFeature> feature(new FR_FaceFeature());
  feature->size = sizeof(FR_FaceFeature);
  feature->featureType = type;
  feature->featureSubType = subType;
  feature->featureSize = count;
  feature->featureData[hot] = 1.0f;
  return feature;
}

// A record starts with a header word and two words per slot, type and size, followed by the slots'
// floats. For 1024 and 512 floats that makes 1 + 2 * 2 + 1024 + 512 = 1541.
TEST(CombinedFaceFeatureTest, LayoutOfANewRecord) {
  int32_t result = -100;
  CombinedFaceFeature combined(7, 2, NormalAndMask(), &result);
  ASSERT_EQ(result, FR_OK);
  const FR_FaceFeature* record = combined.GetCombinedFaceFeature();
  EXPECT_EQ(record->size, 8208u);
  EXPECT_EQ(record->featureSize, 1541u);
  // The header holds the marker 0xCF in its low byte and the slot count above it: 207 + 2 * 256 =
  // 719.
  EXPECT_EQ(record->featureData[0], 719.0f);
  EXPECT_EQ(record->featureData[1], 7.0f);
  EXPECT_EQ(record->featureData[2], 1024.0f);
  // A type word is the type plus 256 times the subtype: 3 + 2 * 256 = 515.
  EXPECT_EQ(record->featureData[3], 515.0f);
  EXPECT_EQ(record->featureData[4], 512.0f);
  EXPECT_EQ(combined.GetNumOfFaceFeatures(), 2u);
  EXPECT_EQ(combined.GetFeatureSubType(1), 2);
  EXPECT_FALSE(combined.IsFaceFeatureValid(0));
  EXPECT_EQ(combined.GetFeatureData(0), nullptr);

  ASSERT_EQ(combined.SetFaceFeature(0, *MakePlain(7, 0, 1024, 3)), FR_OK);
  ASSERT_EQ(combined.SetFaceFeature(1, *MakePlain(3, 2, 512, 4)), FR_OK);
  // Filling a slot adds the valid flag, 65536, to its type word: 65536 + 7 = 65543 and 65536 + 515
  // = 66051.
  EXPECT_EQ(record->featureData[1], 65543.0f);
  EXPECT_EQ(record->featureData[3], 66051.0f);
  // Slot 0 starts right after the five table words, and slot 1 follows at 5 + 1024 = 1029.
  EXPECT_EQ(combined.GetFeatureData(0), record->featureData + 5);
  EXPECT_EQ(combined.GetFeatureData(1), record->featureData + 1029);
  EXPECT_EQ(record->featureData[5 + 3], 1.0f);
  EXPECT_EQ(record->featureData[1029 + 4], 1.0f);
  EXPECT_EQ(CombinedFaceFeature::Load(record, combined.GetFeatureSchemes(), 2), FR_OK);

  ASSERT_EQ(combined.SetFaceFeatureValid(1, false), FR_OK);
  EXPECT_FALSE(combined.IsFaceFeatureValid(1));
  // Once the flag is cleared the slot gives a null pointer, so callers must check for null before
  // reading.
  EXPECT_EQ(combined.GetFeatureData(1), nullptr);
}

TEST(CombinedFaceFeatureTest, BuildingFailures) {
  const FR_FaceFeatureScheme big = MakeScheme(7, 0, kNormalThresholds);
  int32_t result = 0;
  // Three slots of 1024 floats need 1 + 6 + 3072 = 3079, more than the 2048 available. The object
  // still owns a record, but one with only its size set and no slots.
  CombinedFaceFeature tooBig(7, 2, {big, big, big}, &result);
  EXPECT_EQ(result, FR_OUT_OF_MEMORY);
  const FR_FaceFeature* record = tooBig.GetCombinedFaceFeature();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->size, 8208u);
  EXPECT_EQ(record->featureSize, 0u);
  EXPECT_EQ(record->featureType, 0);
  EXPECT_EQ(record->featureData[0], 0.0f);
  EXPECT_EQ(tooBig.GetNumOfFaceFeatures(), 0u);

  // A table of contents that alone would not fit is refused before anything is written.
  std::vector<FR_FaceFeatureScheme> many(1100, MakeScheme(0, 0, {}));
  // The table by itself would take 1 + 2 * 1100 = 2201 words.
  CombinedFaceFeature tooMany(7, 2, many, &result);
  EXPECT_EQ(result, FR_OUT_OF_MEMORY);

  FR_FaceFeatureScheme small = big;
  // One byte short of the full 296. Two 1024-float slots would not fit either, so the expected
  // code also shows that the scheme size is reported ahead of the lack of room.
  small.size = 295;
  CombinedFaceFeature smallScheme(7, 2, {big, small}, &result);
  EXPECT_EQ(result, FR_INCONSISTENT_VERSION);

  CombinedFaceFeature empty(7, 2, {}, &result);
  EXPECT_EQ(result, FR_INVALID_ARGUMENT);
}

// A feature goes into a slot only if type, subtype and float count all match what the slot was
// built for. Borrowed records cannot be changed at all.
TEST(CombinedFaceFeatureTest, SetFaceFeatureRules) {
  int32_t result = 0;
  std::vector<FR_FaceFeatureScheme> schemes = {MakeScheme(999, 0, kNormalThresholds),
                                               MakeScheme(3, 2, kMaskThresholds),
                                               MakeScheme(42, 0, kMaskThresholds)};
  CombinedFaceFeature combined(999, 2, schemes, &result);
  ASSERT_EQ(result, FR_OK);
  // A type word has one byte for the type, so 999 is stored as 999 - 3 * 256 = 231, and a feature
  // of type 999 no longer matches its own slot.
  EXPECT_EQ(combined.GetFeatureType(0), 231);
  // An unknown type and subtype pair gets a slot of zero floats.
  EXPECT_EQ(combined.GetFeatureSize(2), 0);

  struct Case {
    const char* name;
    uint32_t index;
    int32_t type, subType;
    uint32_t count;
    int32_t result;
  };
  // The cases share one record and run in order; the last two are accepted, and the checks below
  // rely on the slots they fill.
  const Case cases[] = {
      {"type 999 against byte 231", 0, 999, 0, 1024, FR_INCONSISTENT_VERSION},
      {"511 floats into 512", 1, 3, 2, 511, FR_INCONSISTENT_VERSION},
      {"subtype differs", 1, 3, 0, 512, FR_INCONSISTENT_VERSION},
      {"beyond capacity", 1, 3, 2, 2049, FR_INCONSISTENT_VERSION},
      {"index n", 3, 3, 2, 512, FR_INDEX_OUT_OF_RANGE},
      {"unknown pair, empty slot", 2, 42, 0, 0, FR_OK},
      {"right slot", 1, 3, 2, 512, FR_OK},
  };
  for (const Case& c : cases) {
    auto feature = MakePlain(c.type, c.subType, c.count, 0);
    EXPECT_EQ(combined.SetFaceFeature(c.index, *feature), c.result) << c.name;
  }
  // A slot without floats can still be marked valid.
  EXPECT_TRUE(combined.IsFaceFeatureValid(2));
  EXPECT_EQ(combined.SetFaceFeatureValid(3, true), FR_INDEX_OUT_OF_RANGE);

  // With true the object uses the caller's record directly and both setters fail, so the caller's
  // data stays unchanged.
  CombinedFaceFeature borrowed(combined.GetCombinedFaceFeature(), combined.GetFeatureSchemes(), 3,
                               true, &result);
  ASSERT_EQ(result, FR_OK);
  EXPECT_EQ(borrowed.SetFaceFeature(1, *MakePlain(3, 2, 512, 0)), FR_FAIL);
  EXPECT_EQ(borrowed.SetFaceFeatureValid(1, false), FR_FAIL);
  EXPECT_EQ(borrowed.GetCombinedFaceFeature(), combined.GetCombinedFaceFeature());

  // With false the object works on its own copy, so clearing a flag here does not show in the
  // original.
  CombinedFaceFeature copied(combined.GetCombinedFaceFeature(), combined.GetFeatureSchemes(), 3,
                             false, &result);
  ASSERT_EQ(result, FR_OK);
  EXPECT_NE(copied.GetCombinedFaceFeature(), combined.GetCombinedFaceFeature());
  EXPECT_EQ(copied.SetFaceFeatureValid(1, false), FR_OK);
  EXPECT_TRUE(combined.IsFaceFeatureValid(1));
}

// Each case changes one field of a good record, so the expected code can only come from that
// field.
TEST(CombinedFaceFeatureTest, LoadRejections) {
  int32_t result = 0;
  const auto schemes = NormalAndMask();
  CombinedFaceFeature combined(7, 2, schemes, &result);
  // No slot has been filled, yet the record is valid: the last check of this test loads it with
  // success.
  const FR_FaceFeature good = *combined.GetCombinedFaceFeature();

  struct Case {
    const char* name;
    void (*spoil)(FR_FaceFeature*);
    int32_t result;
  };
  // 0x2CE has a wrong marker byte, and 0x3CF claims three slots against two schemes. The words are
  // floats, so fractions, negative numbers, NaN and values too large for an integer must be
  // refused before they are used as counts. A featureSize of 1540 is one less than the table adds
  // up to.
  const Case cases[] = {
      {"header byte 0xCE", [](FR_FaceFeature* f) { f->featureData[0] = 0x2CE; }, -7},
      {"count byte 3", [](FR_FaceFeature* f) { f->featureData[0] = 0x3CF; }, -7},
      {"negative header", [](FR_FaceFeature* f) { f->featureData[0] = -1; }, -7},
      {"header not an integer", [](FR_FaceFeature* f) { f->featureData[0] = 719.5f; }, -7},
      {"header NaN", [](FR_FaceFeature* f) { f->featureData[0] = std::nanf(""); }, -7},
      {"subtype 0", [](FR_FaceFeature* f) { f->featureSubType = 0; }, -4},
      {"type 0", [](FR_FaceFeature* f) { f->featureType = 0; }, -4},
      {"size 8207", [](FR_FaceFeature* f) { f->size = 8207; }, -7},
      {"featureSize 0", [](FR_FaceFeature* f) { f->featureSize = 0; }, -7},
      {"featureSize below header", [](FR_FaceFeature* f) { f->featureSize = 4; }, -7},
      {"featureSize beyond capacity", [](FR_FaceFeature* f) { f->featureSize = 5000; }, -7},
      {"sum differs", [](FR_FaceFeature* f) { f->featureSize = 1540; }, -7},
      {"negative size word", [](FR_FaceFeature* f) { f->featureData[4] = -512; }, -7},
      {"huge size word", [](FR_FaceFeature* f) { f->featureData[2] = 1e30f; }, -7},
  };
  for (const Case& c : cases) {
    FR_FaceFeature spoiled = good;
    c.spoil(&spoiled);
    CombinedFaceFeature loaded(&spoiled, schemes.data(), 2, true, &result);
    EXPECT_EQ(result, c.result) << c.name;
    // After a refused load the object holds no record, and its getters answer null or 0 instead of
    // touching the spoiled data.
    EXPECT_EQ(loaded.GetCombinedFaceFeature(), nullptr) << c.name;
    EXPECT_EQ(loaded.GetNumOfFaceFeatures(), 0u) << c.name;
    EXPECT_EQ(loaded.GetFeatureData(0), nullptr) << c.name;
  }
  EXPECT_EQ(CombinedFaceFeature::Load(&good, nullptr, 2), FR_INVALID_ARGUMENT);
  EXPECT_EQ(CombinedFaceFeature::Load(&good, schemes.data(), 2), FR_OK);
}

// Compare uses the normal features when both sides have a valid one. Otherwise it compares the
// mask features and converts the result to the normal scale, so that callers can apply one set of
// thresholds.
TEST(CombinedFaceFeatureTest, ComparePicksTheNormalPairElseMapsTheMaskPair) {
  const auto schemes = NormalAndMask();
  int32_t result = 0;
  CombinedFaceFeature a(7, 2, schemes, &result);
  CombinedFaceFeature b(7, 2, schemes, &result);
  // Normal pair: squared distance 2, confidence 0.5; mask pair: distance 1, confidence 0.75.
  a.SetFaceFeature(0, *MakePlain(7, 0, 1024, 0));
  b.SetFaceFeature(0, *MakePlain(7, 0, 1024, 1));
  a.SetFaceFeature(1, *MakePlain(3, 2, 512, 0));
  // An all-zero feature against a single 1 gives distance 1; confidence falls by a quarter for
  // each unit of squared distance.
  auto zeros = MakePlain(3, 2, 512, 0);
  zeros->featureData[0] = 0.0f;
  b.SetFaceFeature(1, *zeros);

  float confidence = -1;
  ASSERT_EQ(a.Compare(b, &confidence), FR_OK);
  // The mask pair is valid too but is ignored; it would have given 0.7.
  EXPECT_FLOAT_EQ(confidence, 0.5f);

  // Clearing the flag on one side is enough to rule out the normal pair.
  ASSERT_EQ(a.SetFaceFeatureValid(0, false), FR_OK);
  ASSERT_EQ(a.Compare(b, &confidence), FR_OK);
  // Mask confidence 0.75 from the mask scheme onto the normal one.
  EXPECT_NEAR(confidence,
              CombinedFaceFeature::ConvertConfidenceFromScheme(0.75f, schemes[0], schemes[1]),
              1e-6);
  // 0.75 is the third mask threshold, so it becomes the third normal threshold, 0.7.
  EXPECT_NEAR(confidence, 0.7f, 1e-5);

  ASSERT_EQ(a.SetFaceFeatureValid(1, false), FR_OK);
  // Now a has no valid slot, so no pair is left to compare.
  EXPECT_EQ(a.Compare(b, &confidence), FR_FEATURE_SIZE_MISMATCH);
  EXPECT_EQ(a.Compare(b, nullptr), FR_INVALID_ARGUMENT);

  CombinedFaceFeature single(7, 2, {schemes[0]}, &result);
  // Records with different numbers of slots cannot be compared, even if they share the first
  // scheme.
  EXPECT_EQ(a.Compare(single, &confidence), FR_INCONSISTENT_VERSION);
  FR_FaceFeature broken = *a.GetCombinedFaceFeature();
  broken.featureData[0] = 0x2CE;
  CombinedFaceFeature none(&broken, schemes.data(), 2, true, &result);
  // An object whose load failed can still be compared; it reports an error.
  EXPECT_EQ(none.Compare(b, &confidence), FR_INCONSISTENT_VERSION);
}

// The same comparison starting from plain records: CompareFaceFeature is given the schemes and has
// to load both sides itself.
TEST(CombinedFaceFeatureTest, CompareFaceFeatureOnCombinedRecords) {
  const auto schemes = NormalAndMask();
  int32_t result = 0;
  CombinedFaceFeature a(7, 2, schemes, &result);
  CombinedFaceFeature b(7, 2, schemes, &result);
  a.SetFaceFeature(0, *MakePlain(7, 0, 1024, 0));
  b.SetFaceFeature(0, *MakePlain(7, 0, 1024, 0));
  float confidence = -1;
  ASSERT_EQ(FaceUtils::CompareFaceFeature(a.GetCombinedFaceFeature(), b.GetCombinedFaceFeature(),
                                          schemes, &confidence),
            FR_OK);
  // Identical features have distance 0 and so full confidence; the unfilled mask slots do not get
  // in the way.
  EXPECT_FLOAT_EQ(confidence, 1.0f);

  FR_FaceFeature broken = *b.GetCombinedFaceFeature();
  broken.featureData[0] = 0x2CE;
  EXPECT_EQ(
      FaceUtils::CompareFaceFeature(a.GetCombinedFaceFeature(), &broken, schemes, &confidence),
      FR_INCONSISTENT_VERSION);
}

TEST(CombinedFaceFeatureTest, ConvertConfidenceFromScheme) {
  const FR_FaceFeatureScheme from = MakeScheme(7, 0, kNormalThresholds);
  const FR_FaceFeatureScheme to = MakeScheme(7, 0, kMaskThresholds);
  struct Case {
    float x, expected;
  };
  for (const Case& c : {Case{0.75f, 0.80f}, Case{0.95f, 0.975f}, Case{0.25f, 0.275f},
                        Case{0.9f, 0.95f}, Case{0.5f, 0.55f}, Case{1.0f, 1.0f}}) {
    // The target scheme comes before the source scheme in the argument list; swapping them
    // reverses the conversion.
    EXPECT_NEAR(CombinedFaceFeature::ConvertConfidenceFromScheme(c.x, to, from), c.expected, 1e-5)
        << c.x;
  }
  // Flat segments and the bounds of the scale.
  const FR_FaceFeatureScheme flat = MakeScheme(7, 0, {1.0f, 0.8f, 0.8f, 0.6f, 0.0f});
  // Here the first threshold is itself 1.0, so the input maps to the target's first threshold,
  // 0.95, and not to 1.
  EXPECT_FLOAT_EQ(CombinedFaceFeature::ConvertConfidenceFromScheme(1.0f, to, flat), 0.95f);
  // Two equal thresholds leave a segment of zero width, where interpolation would divide by zero;
  // the higher of the two targets, 0.85, is taken.
  EXPECT_FLOAT_EQ(CombinedFaceFeature::ConvertConfidenceFromScheme(0.8f, to, flat), 0.85f);
  EXPECT_FLOAT_EQ(CombinedFaceFeature::ConvertConfidenceFromScheme(-0.1f, to, flat), 0.0f);

  // The fixed seed makes the same tables and inputs come up on each run, so a failure can be
  // repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int round = 0; round < 200; ++round) {
    std::vector<float> thresholds(5);
    for (float& value : thresholds) value = unit(random);
    std::sort(thresholds.begin(), thresholds.end(), std::greater<float>());
    // Tables with equal neighbours are skipped, as a flat segment has no unique way back. For the
    // others, converting from a scheme to itself must return the input.
    if (std::adjacent_find(thresholds.begin(), thresholds.end()) != thresholds.end()) continue;
    const FR_FaceFeatureScheme scheme = MakeScheme(7, 0, thresholds);
    const float x = unit(random);
    EXPECT_NEAR(CombinedFaceFeature::ConvertConfidenceFromScheme(x, scheme, scheme), x, 1e-5);
  }
}

// Building puts the normal thresholds in the record's own table and the mask scheme in its
// metadata; parsing gives back both as separate schemes.
TEST(CombinedFaceFeatureSchemeTest, BuildAndParse) {
  int32_t result = 0;
  CombinedFaceFeatureScheme built(7, 2, 1, NormalAndMask(), &result);
  ASSERT_EQ(result, FR_OK);
  const FR_FaceFeatureScheme& record = built.GetCombinedFaceFeatureScheme();
  EXPECT_EQ(record.size, 296u);
  EXPECT_EQ(record.combinedVersion, 1);
  // The metadata has a fixed length; MaskMetadataBytes below spells out its content.
  EXPECT_EQ(record.metadataSize, 41u);
  EXPECT_EQ(record.featureType, 7);
  EXPECT_EQ(record.precisionThreshold[0], 0.9f);

  CombinedFaceFeatureScheme parsed(&record, &result);
  ASSERT_EQ(result, FR_OK);
  const auto& schemes = parsed.GetFeatureSchemes();
  ASSERT_EQ(schemes.size(), 2u);
  EXPECT_EQ(schemes[0].featureType, 7);
  EXPECT_EQ(schemes[0].featureSubType, 0);
  EXPECT_EQ(schemes[1].featureType, 3);
  EXPECT_EQ(schemes[1].featureSubType, 2);
  // The schemes that come out are plain ones, no longer marked as combined, and carry the full
  // struct size so that they can be passed on.
  EXPECT_EQ(schemes[1].combinedVersion, 0);
  EXPECT_EQ(schemes[1].size, 296u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(schemes[0].precisionThreshold[i], kNormalThresholds[i]);
    EXPECT_EQ(schemes[1].precisionThreshold[i], kMaskThresholds[i]);
  }

  // The list starts with an unrelated entry, which shows that loading replaces the content instead
  // of adding to it.
  std::vector<FR_FaceFeatureScheme> list = {MakeScheme(1, 1, {})};
  ASSERT_EQ(FaceUtils::LoadFaceFeatureSchemes(&record, &list), FR_OK);
  EXPECT_EQ(list.size(), 2u);
  const FR_FaceFeatureScheme plain = MakeScheme(9, 0, kNormalThresholds);
  ASSERT_EQ(FaceUtils::LoadFaceFeatureSchemes(&plain, &list), FR_OK);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].featureType, 9);
  // A null scheme is not an error and leaves the list as it was, here with one entry.
  EXPECT_EQ(FaceUtils::LoadFaceFeatureSchemes(nullptr, &list), FR_OK);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(FaceUtils::LoadFaceFeatureSchemes(&plain, nullptr), FR_INVALID_ARGUMENT);
  FR_FaceFeatureScheme small = plain;
  small.size = 295;
  EXPECT_EQ(FaceUtils::LoadFaceFeatureSchemes(&small, &list), FR_INCONSISTENT_VERSION);
}

// Both directions are covered: building with an unsupported version or too few schemes, and
// parsing records with one spoiled field.
TEST(CombinedFaceFeatureSchemeTest, Rejections) {
  int32_t result = 0;
  CombinedFaceFeatureScheme version2(7, 2, 2, NormalAndMask(), &result);
  EXPECT_EQ(result, FR_NOT_SUPPORT);
  // A combined scheme needs the normal and the mask scheme; one alone is refused.
  CombinedFaceFeatureScheme one(7, 2, 1, {NormalAndMask()[0]}, &result);
  EXPECT_EQ(result, FR_INVALID_ARGUMENT);

  CombinedFaceFeatureScheme built(7, 2, 1, NormalAndMask(), &result);
  const FR_FaceFeatureScheme good = built.GetCombinedFaceFeatureScheme();
  struct Case {
    const char* name;
    void (*spoil)(FR_FaceFeatureScheme*);
    int32_t result;
  };
  // Only a metadata size of exactly 41 is accepted, so 40 and 42 fail as well as the extremes.
  // Byte 20 is the threshold count, which must be 5, and byte 0 is the low byte of the metadata's
  // version, which must not be 0.
  const Case cases[] = {
      {"version 2", [](FR_FaceFeatureScheme* s) { s->combinedVersion = 2; }, -11},
      {"size 295", [](FR_FaceFeatureScheme* s) { s->size = 295; }, -7},
      {"metadata 0", [](FR_FaceFeatureScheme* s) { s->metadataSize = 0; }, -7},
      {"metadata 257", [](FR_FaceFeatureScheme* s) { s->metadataSize = 257; }, -7},
      {"metadata 42", [](FR_FaceFeatureScheme* s) { s->metadataSize = 42; }, -7},
      {"metadata 40", [](FR_FaceFeatureScheme* s) { s->metadataSize = 40; }, -7},
      {"count 6", [](FR_FaceFeatureScheme* s) { s->metadata[20] = 6; }, -7},
      {"count 4", [](FR_FaceFeatureScheme* s) { s->metadata[20] = 4; }, -7},
      {"version 0", [](FR_FaceFeatureScheme* s) { s->metadata[0] = 0; }, -7},
  };
  for (const Case& c : cases) {
    FR_FaceFeatureScheme spoiled = good;
    c.spoil(&spoiled);
    CombinedFaceFeatureScheme parsed(&spoiled, &result);
    EXPECT_EQ(result, c.result) << c.name;
  }
  CombinedFaceFeatureScheme nothing(nullptr, &result);
  EXPECT_EQ(result, FR_INVALID_ARGUMENT);
}

// Pins the bytes: version, main type, main subtype, mask type and mask subtype as little-endian
// 32-bit integers, then the count byte 5 and five floats.
TEST(CombinedFaceFeatureSchemeTest, MaskMetadataBytes) {
  std::vector<uint8_t> bytes;
  // These values have short exact float forms that are easy to find in the bytes: 1.0 is 3F800000
  // and -2.0 is C0000000, stored lowest byte first.
  const FR_FaceFeatureScheme mask = MakeScheme(3, 2, {1.0f, 0.5f, 0.25f, 0.0f, -2.0f});
  ASSERT_EQ(CombinedFaceFeatureScheme::SerializeMaskMetadata(7, 0, mask, &bytes), FR_OK);
  const std::vector<uint8_t> expected = {
      1,    0,    0,    0,    7,    0,    0,    0,    0,    0,    0,    0,    3,    0,
      0,    0,    2,    0,    0,    0,    5,    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00,
      0x3F, 0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(CombinedFaceFeatureScheme::SerializeMaskMetadata(7, 0, mask, nullptr),
            FR_INVALID_ARGUMENT);

  // The subtype starts at -1 because the expected value is 0, which an untouched variable would
  // otherwise match.
  int32_t mainType = 0, mainSubType = -1;
  FR_FaceFeatureScheme out = MakeScheme(0, 0, {});
  ASSERT_EQ(CombinedFaceFeatureScheme::DeserializeMaskMetadata(bytes.data(), bytes.size(),
                                                               &mainType, &mainSubType, &out),
            FR_OK);
  EXPECT_EQ(mainType, 7);
  EXPECT_EQ(mainSubType, 0);
  // 20 bytes are the five floats; comparing bits shows that they come back without rounding.
  EXPECT_EQ(std::memcmp(out.precisionThreshold, mask.precisionThreshold, 20), 0);
  // The output scheme's size is checked as well, so callers must set it before the call.
  out.size = 295;
  EXPECT_EQ(CombinedFaceFeatureScheme::DeserializeMaskMetadata(bytes.data(), bytes.size(),
                                                               &mainType, &mainSubType, &out),
            FR_INCONSISTENT_VERSION);
  EXPECT_EQ(CombinedFaceFeatureScheme::DeserializeMaskMetadata(bytes.data(), bytes.size(), nullptr,
                                                               &mainSubType, &out),
            FR_INVALID_ARGUMENT);
}

}  // namespace

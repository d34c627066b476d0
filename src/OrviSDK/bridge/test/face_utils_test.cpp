/*
 * Pins down the FaceUtils conversions, feature serialization and comparison against literal
 * numbers and bytes, so that a change to the stored format or to a result code shows up here.
 * MakeFeature builds a valid record, which a test then serializes, reads back, compares or spoils
 * one field at a time. The Serialize helpers turn the returned blob into a plain byte vector and
 * release it, so the tests own ordinary memory. Records carry their own struct size and float
 * count, and many of the rejection tests rest on those two fields.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "FaceUtils.h"
#include "OrviSDK/FR_Result.h"

namespace {

using FeatureBytes = std::vector<uint8_t>;

// Builds a record with its size field set and a ramp of values. The count is stored as given even
// when it exceeds the array, so that tests can make oversized records, but the fill stops at the
// capacity. The steps of 0.25 are exact in float, which lets the round trips compare with memcmp.
template <class Record>
std::unique_ptr<Record> MakeFeature(int32_t type, int32_t subType, uint32_t count) {
  std::unique_ptr<Record> feature(new Record());
  feature->size = sizeof(Record);
  feature->featureType = type;
  feature->featureSubType = subType;
  feature->featureSize = count;
  const uint32_t capacity = sizeof(feature->featureData) / sizeof(float);
  for (uint32_t i = 0; i < count && i < capacity; ++i) feature->featureData[i] = 0.25f * i - 3.0f;
  return feature;
}

// Copies the contents before releasing the blob. The caller must not use the blob afterwards.
FeatureBytes BlobBytes(BaseObject::IBlob* blob) {
  FeatureBytes bytes(blob->GetPtr(), blob->GetPtr() + blob->GetSize());
  blob->Release();
  return bytes;
}

// Uses EXPECT because the fatal ASSERT macros only work in functions returning void. A failed call
// that leaves the blob null gives an empty vector, so callers that index the bytes check the size
// first where it matters.
FeatureBytes SerializeFace(const FR_FaceFeature& feature) {
  BaseObject::IBlob* blob = nullptr;
  EXPECT_EQ(FaceUtils::SerializeFaceFeature(feature, &blob), FR_OK);
  return blob != nullptr ? BlobBytes(blob) : FeatureBytes();
}

FeatureBytes SerializeSpeech(const FR_SpeechFeature& feature) {
  BaseObject::IBlob* blob = nullptr;
  EXPECT_EQ(FaceUtils::SerializeSpeechFeature(feature, &blob), FR_OK);
  return blob != nullptr ? BlobBytes(blob) : FeatureBytes();
}

// Writes the value in little-endian order whatever the host's order: 7 at offset 0 gives 07 00 00
// 00. The caller must leave four bytes from the offset on.
void PutU32(FeatureBytes* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(FaceUtilsTest, DistanceAndConfidence) {
  // The expected values follow 1 - distance / 4, with a floor at 0 but no ceiling: distance 5
  // would give -0.25 and becomes 0, while -4 gives 2.
  EXPECT_FLOAT_EQ(FaceUtils::ConvertDistanceToConfidence(0), 1.0f);
  EXPECT_FLOAT_EQ(FaceUtils::ConvertDistanceToConfidence(2), 0.5f);
  EXPECT_FLOAT_EQ(FaceUtils::ConvertDistanceToConfidence(4), 0.0f);
  EXPECT_FLOAT_EQ(FaceUtils::ConvertDistanceToConfidence(5), 0.0f);
  EXPECT_FLOAT_EQ(FaceUtils::ConvertDistanceToConfidence(-4), 2.0f);
  // The inverse, 4 * (1 - confidence), has no clamp here: -1 gives 8.
  EXPECT_FLOAT_EQ(FaceUtils::ConvertConfidenceToDistance(0.5f), 2.0f);
  EXPECT_FLOAT_EQ(FaceUtils::ConvertConfidenceToDistance(-1.0f), 8.0f);

  std::vector<float> a(513), b(513);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = 0.01f * i;
    // Each pair differs by 0.5 with alternating sign, so every term squares to 0.25 while the
    // plain differences would nearly cancel out.
    b[i] = a[i] + ((i % 2 != 0) ? 0.5f : -0.5f);
  }
  float out = -1;
  // Unequal lengths and a null input return false and leave the output at its earlier value.
  EXPECT_FALSE(FaceUtils::SquaredEuclideanDistanceNormalized(a.data(), 512, b.data(), 511, &out));
  EXPECT_FALSE(FaceUtils::SquaredEuclideanDistanceNormalized(nullptr, 1, b.data(), 1, &out));
  EXPECT_EQ(out, -1.0f);
  // 513 floats: a tail after the four-lane loop.
  ASSERT_TRUE(FaceUtils::SquaredEuclideanDistanceNormalized(a.data(), 513, b.data(), 513, &out));
  // The result is the plain sum, 128.25, not divided by the length. The tolerance covers the
  // rounding of the inputs.
  EXPECT_NEAR(out, 513 * 0.25, 1e-3);
  // Two empty vectors are valid input with distance 0, unlike the mismatched lengths above.
  ASSERT_TRUE(FaceUtils::SquaredEuclideanDistanceNormalized(a.data(), 0, b.data(), 0, &out));
  EXPECT_EQ(out, 0.0f);
}

TEST(FaceUtilsTest, ConfidenceToSimilarityOnACalibrationCurve) {
  const float distances[] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.2f, 1.6f, 2.0f};
  const float similarities[] = {1.0f, 0.95f, 0.9f, 0.8f, 0.7f, 0.5f, 0.1f, 0.0f};
  using FaceUtils::SimilarityRounding;
  // The count shortens only the distance list; the similarity list keeps its 8 entries.
  const auto similarity = [&](float confidence, SimilarityRounding rounding, size_t count = 8) {
    return FaceUtils::ConvertConfidenceToSimilarity(distances, count, similarities, 8, confidence,
                                                    rounding);
  };
  // The points between calibration distances are pinned through the recognizers' and the feature
  // helper's own tests. Their fused slope and stepwise rounding part in the last bit here; each
  // keeps its own.
  EXPECT_EQ(similarity(0.504f, SimilarityRounding::kFused), 0x1.062502p-8f);
  // Confidence 0.504 is distance 1.984, between 1.6 and 2.0, so the similarity is 0.1 * 0.016 /
  // 0.4, about 0.004. The two modes differ by a single unit in the last place, which
  // EXPECT_FLOAT_EQ would let pass; hence the exact comparison.
  EXPECT_EQ(similarity(0.504f, SimilarityRounding::kStepwise), 0x1.0625p-8f);
  // A shorter distance list ends the walk early, at the last similarity.
  EXPECT_EQ(similarity(0.75f, SimilarityRounding::kFused, 3), 0.0f);
  // Below the first point the first similarity counts, but never above 1.
  const float above[] = {1.5f};
  // Confidence 0.975 is distance 0.1, below the only point at 0.2, so the 1.5 is taken and then
  // capped.
  EXPECT_EQ(FaceUtils::ConvertConfidenceToSimilarity(distances, 1, above, 1, 0.975f,
                                                     SimilarityRounding::kStepwise),
            1.0f);
}

// The float count depends on type and subtype together: type 3 has 512 floats with subtype 2 but
// none with subtype 0. A pair without an entry gives 0. The levels refused are exactly 20 to 24
// among those tried, with 19 and 25 marking the edges.
TEST(FaceUtilsTest, SizeTableAndVpuLevels) {
  struct Case {
    int32_t type, subType;
    uint32_t floats;
  };
  const Case cases[] = {{8, 0, 512}, {15, 0, 512}, {7, 0, 1024}, {999, 0, 1024},
                        {3, 2, 512}, {14, 2, 512}, {7, 2, 0},    {9, 2, 0},
                        {3, 0, 0},   {999, 2, 0},  {12, 1, 0},   {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(FaceUtils::GetFeatureSizeByType(c.type, c.subType), c.floats)
        << c.type << "/" << c.subType;
  }
  for (int level : {19, 25, 0, -1, 999}) EXPECT_TRUE(FaceUtils::GetVPUSupportCapability(level));
  for (int level = 20; level <= 24; ++level) {
    EXPECT_FALSE(FaceUtils::GetVPUSupportCapability(level));
  }
}

TEST(FaceUtilsTest, SerializedFaceFeatureBytes) {
  auto feature = MakeFeature<FR_FaceFeature>(9, 0, 512);
  const FeatureBytes bytes = SerializeFace(*feature);
  // 16 header bytes, 2 count bytes and 512 floats of 4 bytes each.
  ASSERT_EQ(bytes.size(), 2066u);
  // Four little-endian 32-bit fields come first: the version, a record kind (1 here, 2 for
  // speech), the type and the subtype. The count follows with its high byte first and the top bit
  // set to mark the two-byte form: 512 is 0x0200, stored as 82 00.
  const FeatureBytes head = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x82, 0x00};
  EXPECT_EQ(FeatureBytes(bytes.begin(), bytes.begin() + 18), head);
  // Float 0 is -3.0 (0xC0400000), little-endian.
  EXPECT_EQ(FeatureBytes(bytes.begin() + 18, bytes.begin() + 22),
            (FeatureBytes{0x00, 0x00, 0x40, 0xC0}));

  auto out = MakeFeature<FR_FaceFeature>(0, 0, 0);
  ASSERT_EQ(FaceUtils::DeserializeFaceFeature(bytes.data(), bytes.size(), out.get()), FR_OK);
  EXPECT_EQ(out->featureType, 9);
  EXPECT_EQ(out->featureSubType, 0);
  EXPECT_EQ(out->featureSize, 512u);
  EXPECT_EQ(std::memcmp(out->featureData, feature->featureData, 512 * sizeof(float)), 0);

  // Counts below 128 take one byte, so the empty record is 17 bytes long and the one with 1024
  // floats is 4114. The pair 7/2 has size 0 in the size table, yet it serializes: the record's own
  // count decides, not the table.
  for (uint32_t count : {0u, 1024u, 2048u}) {
    auto sized = MakeFeature<FR_FaceFeature>(7, 2, count);
    const FeatureBytes other = SerializeFace(*sized);
    EXPECT_EQ(other.size(), 16 + (count < 128 ? 1 : 2) + 4 * count);
    ASSERT_EQ(FaceUtils::DeserializeFaceFeature(other.data(), other.size(), out.get()), FR_OK);
    EXPECT_EQ(out->featureSize, count);
  }
  auto full = MakeFeature<FR_FaceFeature>(7, 0, 2048);
  // 2048 is 0x0800, so its high byte with the marker bit is 0x88.
  EXPECT_EQ(SerializeFace(*full)[16], 0x88);
}

TEST(FaceUtilsTest, SpeechFeatureRoundTrip) {
  auto speech = MakeFeature<FR_SpeechFeature>(1, 0, 8192);
  const FeatureBytes bytes = SerializeSpeech(*speech);
  // A full speech record is 32786 bytes. Its count, 8192 or 0x2000, still fits the two-byte form
  // as A0 00.
  ASSERT_EQ(bytes.size(), 16 + 2 + 4 * 8192u);
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(bytes[16], 0xA0);
  EXPECT_EQ(bytes[17], 0x00);
  auto out = MakeFeature<FR_SpeechFeature>(0, 0, 0);
  ASSERT_EQ(FaceUtils::DeserializeSpeechFeature(bytes.data(), bytes.size(), out.get()), FR_OK);
  EXPECT_EQ(out->featureSize, 8192u);
  EXPECT_EQ(std::memcmp(out->featureData, speech->featureData, sizeof(out->featureData)), 0);
}

TEST(FaceUtilsTest, DeserializeRejections) {
  auto feature = MakeFeature<FR_FaceFeature>(9, 0, 512);
  const FeatureBytes face = SerializeFace(*feature);
  auto speech = MakeFeature<FR_SpeechFeature>(9, 0, 512);
  const FeatureBytes speechBytes = SerializeSpeech(*speech);

  FeatureBytes longer = face;
  longer.push_back(0);
  const FeatureBytes shorter(face.begin(), face.end() - 1);
  // The buffer is resized to match its count of 2049, so the length agrees and only the record's
  // capacity of 2048 can cause the rejection.
  FeatureBytes count2049 = face;
  count2049[16] = 0x88;
  count2049[17] = 0x01;
  count2049.resize(18 + 4 * 2049, 0);
  FeatureBytes version0 = face;
  PutU32(&version0, 0, 0);
  FeatureBytes headerOnly(face.begin(), face.begin() + 10);

  struct Case {
    const char* name;
    FeatureBytes bytes;
    bool speech;
  };
  const Case cases[] = {
      {"one byte more", longer, false},     {"one byte less", shorter, false},
      {"face bytes to speech", face, true}, {"speech bytes to face", speechBytes, false},
      {"count 2049", count2049, false},     {"version 0", version0, false},
      {"empty", FeatureBytes(), false},     {"cut in the header", headerOnly, false},
  };
  for (const Case& c : cases) {
    // data() of an empty vector may be null, and a null pointer is a different error. A real
    // address keeps this case about the length alone.
    static const uint8_t kNothing = 0;
    const uint8_t* data = c.bytes.empty() ? &kNothing : c.bytes.data();
    // The values 5, 5 and 3 are markers: a rejected buffer must leave the type and count of the
    // output record as they were.
    auto out = MakeFeature<FR_FaceFeature>(5, 5, 3);
    auto outSpeech = MakeFeature<FR_SpeechFeature>(5, 5, 3);
    const int32_t result =
        c.speech ? FaceUtils::DeserializeSpeechFeature(data, c.bytes.size(), outSpeech.get())
                 : FaceUtils::DeserializeFaceFeature(data, c.bytes.size(), out.get());
    EXPECT_EQ(result, FR_INCONSISTENT_VERSION) << c.name;
    EXPECT_EQ(out->featureType, 5) << c.name;
    EXPECT_EQ(out->featureSize, 3u) << c.name;
    EXPECT_EQ(outSpeech->featureSize, 3u) << c.name;
  }

  // Version 7 is accepted although the serializer writes 1, so the check must not become a test
  // for equality.
  FeatureBytes version7 = face;
  PutU32(&version7, 0, 7);
  auto out = MakeFeature<FR_FaceFeature>(0, 0, 0);
  EXPECT_EQ(FaceUtils::DeserializeFaceFeature(version7.data(), version7.size(), out.get()), FR_OK);

  // The output record's own size field is an input too. One byte less than the 8208 of a full
  // record is refused even with good bytes.
  out->size = 8207;
  EXPECT_EQ(FaceUtils::DeserializeFaceFeature(face.data(), face.size(), out.get()),
            FR_INCONSISTENT_VERSION);
  EXPECT_EQ(FaceUtils::DeserializeFaceFeature(nullptr, 4, out.get()), FR_INVALID_ARGUMENT);
  EXPECT_EQ(FaceUtils::DeserializeFaceFeature(face.data(), face.size(), nullptr),
            FR_INVALID_ARGUMENT);
}

TEST(FaceUtilsTest, SerializeRejections) {
  auto feature = MakeFeature<FR_FaceFeature>(9, 0, 512);
  EXPECT_EQ(FaceUtils::SerializeFaceFeature(*feature, nullptr), FR_INVALID_ARGUMENT);
  BaseObject::IBlob* blob = nullptr;
  feature->size = 8207;
  EXPECT_EQ(FaceUtils::SerializeFaceFeature(*feature, &blob), FR_INCONSISTENT_VERSION);
  // The right size is put back so that the count, one past the capacity, is the only thing wrong.
  feature->size = 8208;
  feature->featureSize = 2049;
  EXPECT_EQ(FaceUtils::SerializeFaceFeature(*feature, &blob), FR_INCONSISTENT_VERSION);
  auto speech = MakeFeature<FR_SpeechFeature>(1, 0, 8193);
  EXPECT_EQ(FaceUtils::SerializeSpeechFeature(*speech, &blob), FR_INCONSISTENT_VERSION);
  speech->featureSize = 10;
  speech->size = 32783;
  EXPECT_EQ(FaceUtils::SerializeSpeechFeature(*speech, &blob), FR_INCONSISTENT_VERSION);
  // None of the failed calls above handed out a blob, so there is nothing to release.
  EXPECT_EQ(blob, nullptr);
}

TEST(FaceUtilsTest, ComparePlainFeatures) {
  auto a = MakeFeature<FR_FaceFeature>(9, 0, 512);
  auto b = MakeFeature<FR_FaceFeature>(9, 0, 512);
  std::memset(a->featureData, 0, sizeof(a->featureData));
  std::memset(b->featureData, 0, sizeof(b->featureData));
  a->featureData[0] = 1;
  b->featureData[1] = 1;  // squared distance 2
  std::vector<FR_FaceFeatureScheme> one(1);
  float confidence = -1;
  ASSERT_EQ(FaceUtils::CompareFaceFeature(a.get(), b.get(), one, &confidence), FR_OK);
  EXPECT_FLOAT_EQ(confidence, 0.5f);
  // Comparing a record with itself gives distance 0, and an empty scheme list is accepted as well.
  ASSERT_EQ(FaceUtils::CompareFaceFeature(a.get(), a.get(), {}, &confidence), FR_OK);
  EXPECT_FLOAT_EQ(confidence, 1.0f);

  struct Case {
    const char* name;
    int32_t type, subType;
    uint32_t sizeB;
    size_t schemes;
    int32_t result;
  };
  // In the last case the counts 4096 and 512 differ as well, so its result shows that the capacity
  // check comes before the size comparison. Type 3 subtype 0 compares although the size table
  // gives it 0 floats.
  const Case cases[] = {
      {"sizes 512 and 1024", 9, 0, 1024, 1, FR_FEATURE_SIZE_MISMATCH},
      {"two schemes, plain records", 9, 0, 512, 2, FR_INCONSISTENT_VERSION},
      {"type 3 subtype 0 has a level", 3, 0, 512, 1, FR_OK},
      {"unknown model", 7, 1, 512, 1, FR_NOT_SUPPORT_DEPRECATED},
      {"beyond capacity", 9, 0, 4096, 1, FR_INCONSISTENT_VERSION},
  };
  for (const Case& c : cases) {
    a->featureType = b->featureType = c.type;
    a->featureSubType = b->featureSubType = c.subType;
    b->featureSize = c.sizeB;
    std::vector<FR_FaceFeatureScheme> schemes(c.schemes);
    EXPECT_EQ(FaceUtils::CompareFaceFeature(a.get(), b.get(), schemes, &confidence), c.result)
        << c.name;
  }
  // The loop leaves its last case in both records, so the valid state is restored before each
  // field is spoiled. Types 8 and 9 are reported as a size mismatch even though both records hold
  // 512 floats.
  b->featureSize = 512;
  a->featureType = b->featureType = 9;
  a->featureSubType = b->featureSubType = 0;
  b->featureType = 8;
  EXPECT_EQ(FaceUtils::CompareFaceFeature(a.get(), b.get(), one, &confidence),
            FR_FEATURE_SIZE_MISMATCH);
  b->featureType = 9;
  b->size = 8207;
  EXPECT_EQ(FaceUtils::CompareFaceFeature(a.get(), b.get(), one, &confidence),
            FR_INCONSISTENT_VERSION);
  EXPECT_EQ(FaceUtils::CompareFaceFeature(a.get(), nullptr, one, &confidence), FR_INVALID_ARGUMENT);
  EXPECT_EQ(FaceUtils::CompareFaceFeature(a.get(), a.get(), one, nullptr), FR_INVALID_ARGUMENT);
}

}  // namespace

// Serialised features and combined records come back from callers and database files: any
// bytes must be accepted or refused cleanly, and what is accepted must survive a round trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "FaceUtils.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Reads a record from the input, writes it out and reads that back; the second record must hold
// the same number of floats with the same bits.
template <class Record>
void FuzzFeatureRoundTrip(const uint8_t* data, size_t size,
                          int32_t (*deserialize)(const uint8_t*, uint32_t, Record*),
                          int32_t (*serialize)(const Record&, BaseObject::IBlob**)) {
  std::unique_ptr<Record> first(new Record());
  first->size = sizeof(Record);
  // Refusing the input is a valid outcome. Once it is accepted, each later failure aborts, which
  // the fuzzer reports as a crash.
  if (deserialize(data, static_cast<uint32_t>(size), first.get()) != FR_OK) return;
  BaseObject::IBlob* blob = nullptr;
  if (serialize(*first, &blob) != FR_OK) std::abort();
  std::unique_ptr<Record> second(new Record());
  second->size = sizeof(Record);
  if (deserialize(blob->GetPtr(), blob->GetSize(), second.get()) != FR_OK) std::abort();
  // Released only after the second read, which takes its bytes straight from the blob.
  blob->Release();
  // Comparing bytes instead of floats lets a NaN match itself; the size is checked first so that
  // memcmp covers the same length in both records.
  if (second->featureSize != first->featureSize ||
      std::memcmp(second->featureData, first->featureData, 4 * first->featureSize) != 0) {
    std::abort();
  }
}

void FuzzMaskMetadata(const uint8_t* data, size_t size) {
  int32_t mainType = 0, mainSubType = 0;
  FR_FaceFeatureScheme mask{};
  mask.size = sizeof(mask);
  if (FaceUtils::CombinedFaceFeatureScheme::DeserializeMaskMetadata(
          data, static_cast<uint32_t>(size), &mainType, &mainSubType, &mask) != FR_OK) {
    return;
  }
  std::vector<uint8_t> bytes;
  FaceUtils::CombinedFaceFeatureScheme::SerializeMaskMetadata(mainType, mainSubType, mask, &bytes);
  // Accepted metadata has one fixed length: five 4-byte integers, a count byte and five 4-byte
  // floats, 20 + 1 + 20 = 41.
  if (bytes.size() != 41) std::abort();
}

// The bytes become the floats of a combined record over a normal and a mask sub-scheme.
void FuzzCombinedRecord(const uint8_t* data, size_t size) {
  std::unique_ptr<FR_FaceFeature> record(new FR_FaceFeature());
  record->size = sizeof(FR_FaceFeature);
  record->featureType = 7;
  record->featureSubType = 2;
  // 2048 floats fill the record. Ten input bytes give two floats, and the two bytes left over are
  // dropped.
  const size_t floats = std::min<size_t>(size / 4, 2048);
  std::memcpy(record->featureData, data, floats * 4);
  record->featureSize = static_cast<uint32_t>(floats);
  FR_FaceFeatureScheme schemes[2] = {};
  schemes[0].size = schemes[1].size = sizeof(FR_FaceFeatureScheme);
  schemes[0].featureType = 7;
  schemes[1].featureType = 3;
  schemes[1].featureSubType = 2;
  int32_t result = 0;
  // The true makes the object work on the record in place, so the pointers it returns can be
  // checked against the record's own array below.
  FaceUtils::CombinedFaceFeature combined(record.get(), schemes, 2, true, &result);
  if (result != FR_OK) return;
  for (uint32_t i = 0; i < combined.GetNumOfFaceFeatures(); ++i) {
    const float* values = combined.GetFeatureData(i);
    const int32_t count = combined.GetFeatureSize(i);
    // A null pointer stands for a slot without a valid feature; any other slot must end within the
    // 2048 floats.
    if (values != nullptr && values + count > record->featureData + 2048) std::abort();
  }
  // The result and confidence are ignored: these calls only have to get through arbitrary floats,
  // NaN included, without a fault.
  float confidence = 0;
  combined.Compare(combined, &confidence);
  const std::vector<FR_FaceFeatureScheme> list(schemes, schemes + 2);
  FaceUtils::CompareFaceFeature(record.get(), record.get(), list, &confidence);
}

}  // namespace

// The first byte picks the target and the rest is its input: a first byte of 6 gives 6 % 4 = 2,
// the mask metadata. Empty input has no such byte and is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 4) {
    case 0:
      FuzzFeatureRoundTrip<FR_FaceFeature>(rest, length, FaceUtils::DeserializeFaceFeature,
                                           FaceUtils::SerializeFaceFeature);
      break;
    case 1:
      FuzzFeatureRoundTrip<FR_SpeechFeature>(rest, length, FaceUtils::DeserializeSpeechFeature,
                                             FaceUtils::SerializeSpeechFeature);
      break;
    case 2:
      FuzzMaskMetadata(rest, length);
      break;
    default:
      FuzzCombinedRecord(rest, length);
      break;
  }
  return 0;
}

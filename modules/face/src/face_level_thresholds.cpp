/*
 * Looks up a float threshold by name and recognition level. Three constant tables serve five
 * levels: TableOf chooses the table and Get searches it. An unknown level or a name without an
 * entry yields 0, so a new name needs an entry in all three tables.
 */
#include "face_level_thresholds.h"

namespace qoral {
namespace kovis {

using Name = FaceLevelThresholds::Name;
using ThresholdTable = FaceLevelThresholds::ThresholdTable;

// The table is a local static, built on the first call and kept until the program ends. That makes
// it usable during other static initialisation, and pointers to it stay valid while the program
// runs.
const ThresholdTable::Table& ThresholdTable::lowTable() {
  static const Table table{
      {Name::kDetectConfidence, 0.5f},
      {Name::kMinFaceWidth, 32.0f},
      {Name::kMinFaceHeight, 32.0f},
      {Name::kMinFaceWidthRatio, 0.01f},
      {Name::kMinFaceHeightRatio, 0.016f},
      {Name::kMaxYaw, 85.0f},
      {Name::kMaxRoll, 80.0f},
      {Name::kMaxPitch, 70.0f},
      {Name::kVerifyInvalidCropped, 0.985f},
      {Name::kVerifyOccluded, 0.65f},
      {Name::kVerifyBlurMotion, 0.65f},
      {Name::kVerifyBlurFocus, 0.85f},
      {Name::kVerifyBadPose, 1.0f},
      {Name::kVerifyNonFace, 0.45f},
      {Name::kSearchSimilarity, 1.3f},
      {Name::kStrongSimilarity, 1.35f},
  };
  return table;
}

// Compared with the low table, faces must be larger (40 against 32) and turned less (yaw 45
// against 85), while detection confidence and both blur limits are the same.
const ThresholdTable::Table& ThresholdTable::mediumTable() {
  static const Table table{
      {Name::kDetectConfidence, 0.5f},
      {Name::kMinFaceWidth, 40.0f},
      {Name::kMinFaceHeight, 40.0f},
      {Name::kMinFaceWidthRatio, 0.02f},
      {Name::kMinFaceHeightRatio, 0.033f},
      {Name::kMaxYaw, 45.0f},
      {Name::kMaxRoll, 45.0f},
      {Name::kMaxPitch, 45.0f},
      {Name::kVerifyInvalidCropped, 0.985f},
      {Name::kVerifyOccluded, 0.65f},
      {Name::kVerifyBlurMotion, 0.65f},
      {Name::kVerifyBlurFocus, 0.85f},
      {Name::kVerifyBadPose, 0.9f},
      {Name::kVerifyNonFace, 0.35f},
      {Name::kSearchSimilarity, 1.35f},
      {Name::kStrongSimilarity, 1.45f},
  };
  return table;
}

// Stricter than the medium table in most entries, but kMaxYaw stays at 45, and the invalid-crop
// and occlusion limits are equal in all three tables.
const ThresholdTable::Table& ThresholdTable::highTable() {
  static const Table table{
      {Name::kDetectConfidence, 0.65f},
      {Name::kMinFaceWidth, 64.0f},
      {Name::kMinFaceHeight, 64.0f},
      {Name::kMinFaceWidthRatio, 0.03f},
      {Name::kMinFaceHeightRatio, 0.05f},
      {Name::kMaxYaw, 45.0f},
      {Name::kMaxRoll, 30.0f},
      {Name::kMaxPitch, 30.0f},
      {Name::kVerifyInvalidCropped, 0.985f},
      {Name::kVerifyOccluded, 0.65f},
      {Name::kVerifyBlurMotion, 0.45f},
      {Name::kVerifyBlurFocus, 0.65f},
      {Name::kVerifyBadPose, 0.8f},
      {Name::kVerifyNonFace, 0.25f},
      {Name::kSearchSimilarity, 1.45f},
      {Name::kStrongSimilarity, 1.67f},
  };
  return table;
}

const ThresholdTable::Table* ThresholdTable::TableOf(RecognitionLevel level) {
  switch (level) {
    case RecognitionLevel::kLow:
      return &lowTable();
    case RecognitionLevel::kMedium:
    // The automatic level has no table of its own and behaves exactly like medium.
    case RecognitionLevel::kAuto:
      return &mediumTable();
    case RecognitionLevel::kHigh:
    // Critical gives the same thresholds as high, so a change to the high table affects both
    // levels.
    case RecognitionLevel::kCritical:
      return &highTable();
    // Reached by values outside the five levels, for example an integer cast to the enum. Get
    // turns the null into 0.
    default:
      return nullptr;
  }
}

// For {kMinFaceWidth, kAuto} the medium table is searched and 40 comes back. No table stores 0, so
// a result of 0 means that the lookup failed.
float ThresholdTable::Get(const std::pair<Name, RecognitionLevel>& key) {
  const Table* table = TableOf(key.second);
  if (table == nullptr) return 0.0f;
  const auto entry = table->find(key.first);
  return entry == table->end() ? 0.0f : entry->second;
}

float ThresholdTable::Get(Name name, RecognitionLevel level) { return Get({name, level}); }

}  // namespace kovis
}  // namespace qoral

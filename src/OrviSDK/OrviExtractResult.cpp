/*
 * Decodes a binary face payload into the boxes, landmarks and features of OrviExtractResult. Parse
 * checks the sizes, then passes each face's records to the FillSei helpers, which read fields at
 * fixed offsets and clamp coordinates to the caller's frame size. Flag bits in the payload choose
 * the parts to copy, and those still set at the end become m_featureOption.
 */
#include "OrviExtractResult.h"

#include <algorithm>
#include <cstring>

#include "LogMessage.h"

namespace {

// Copies the bytes out because a payload field need not be aligned for its type; they are taken in
// the host's byte order.
template <class Value>
Value ReadSeiValue(const uint8_t* at) {
  Value value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// A coordinate kept inside 0..extent-1 (0 for an empty extent).
float ClampSeiCoordinate(int32_t value, uint32_t extent) {
  // Widened before the subtraction so that a large extent stays positive. With extent 640, -5
  // becomes 0 and 700 becomes 639.
  const int64_t last = extent > 0 ? static_cast<int64_t>(extent) - 1 : 0;
  return static_cast<float>(std::min<int64_t>(std::max<int64_t>(value, 0), last));
}

void FillSeiFaceBox(const uint8_t* info, uint32_t width, uint32_t height, HVF::FaceBox* box) {
  box->x = ClampSeiCoordinate(ReadSeiValue<int16_t>(info + 12), width);
  box->y = ClampSeiCoordinate(ReadSeiValue<int16_t>(info + 14), height);
  // The far edge is kept from falling before the near one: at width 640, x 700 clamps to 639, so a
  // stored xe of 600 is raised to 639.
  box->xe = std::max(box->x, ClampSeiCoordinate(ReadSeiValue<int16_t>(info + 16), width));
  box->ye = std::max(box->y, ClampSeiCoordinate(ReadSeiValue<int16_t>(info + 18), height));
  box->score = ReadSeiValue<float>(info + 4);
}

void FillSeiLandmarks(const uint8_t* landmark, uint32_t width, uint32_t height, HVF::FaceBox* box) {
  constexpr uint32_t kPointsUsed = 5;
  // With fewer than five points the landmarks keep the defaults Parse assigned.
  if (ReadSeiValue<uint32_t>(landmark + 4) < kPointsUsed) return;
  HVF::HVFPoint* points[kPointsUsed] = {&box->landmarks.eyeLeft, &box->landmarks.eyeRight,
                                        &box->landmarks.nose, &box->landmarks.mouthLeft,
                                        &box->landmarks.mouthRight};
  for (uint32_t i = 0; i < kPointsUsed; ++i) {
    // A point is two 16-bit values after an 8-byte prefix, so point 2 has x at offset 16 and y at
    // 18.
    const uint8_t* point = landmark + 8 + 4 * i;
    points[i]->x = ClampSeiCoordinate(ReadSeiValue<int16_t>(point), width);
    points[i]->y = ClampSeiCoordinate(ReadSeiValue<int16_t>(point + 2), height);
  }
}

void FillSeiFeature(const uint8_t* feature, HVF::HVFFeatureVector* vector) {
  const uint32_t count =
      std::min<uint32_t>(ReadSeiValue<uint32_t>(feature + 12), HVF::kMaxFaceFeatureLength);
  vector->length = count;
  std::memcpy(vector->values, feature + 16, sizeof(float) * count);
}

}  // namespace

bool OrviExtractResult::Parse(const uint8_t* payload, uint32_t length, uint32_t width,
                              uint32_t height) {
  if (payload == nullptr || length < kHeaderSize) {
    ORVI_LOG(ERROR) << "buffer size is unexpected: " << length;
    return false;
  }
  const uint32_t count = ReadSeiValue<uint32_t>(payload + 16);
  uint32_t flags = ReadSeiValue<uint32_t>(payload + 20);
  const uint64_t available = static_cast<uint64_t>(length) - kHeaderSize;
  if (available < kBytesPerFace * count) {
    ORVI_LOG(ERROR) << "Parse face info failed due to face count is " << count
                    << " and face buffer size is " << available << " for extra size "
                    << kBytesPerFace;
    return false;
  }
  m_faceBoxes.assign(count, HVF::FaceBox{});
  m_faceAttrs.assign(count, HVF::HVFFaceAttr{});
  // The records lie in three runs, all infos, then all landmarks, then all features, not grouped
  // by face.
  const uint8_t* infos = payload + kHeaderSize;
  const uint8_t* landmarks = infos + kFaceInfoSize * count;
  const uint8_t* features = landmarks + kLandmarkSize * count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* info = infos + kFaceInfoSize * i;
    const uint8_t* landmark = landmarks + kLandmarkSize * i;
    const uint8_t* feature = features + kFeatureSize * i;
    // Each record opens with its own size. A larger size passes, but the step to the next record
    // stays fixed.
    if (ReadSeiValue<uint32_t>(info) < kFaceInfoSize ||
        ReadSeiValue<uint32_t>(landmark) < kLandmarkSize ||
        ReadSeiValue<uint32_t>(feature) < kFeatureSize) {
      ORVI_LOG(ERROR) << "Get unexpected structure in face info when parsing face data";
      return false;
    }
    if (flags & kFlagFaceBoxes) FillSeiFaceBox(info, width, height, &m_faceBoxes[i]);
    if (flags & kFlagLandmarks) FillSeiLandmarks(landmark, width, height, &m_faceBoxes[i]);
    if (flags & kFlagFeatures) {
      m_featureType = ReadSeiValue<int32_t>(feature + 4);
      m_featureSubType = ReadSeiValue<int32_t>(feature + 8);
      constexpr int32_t kMaskedFaceSubType = 2;
      if (m_featureSubType == kMaskedFaceSubType) {
        ORVI_LOG(INFO) << "Unsupported face mask feature type: " << m_featureSubType;
        // Stops feature copying for the remaining faces too, and keeps the bit out of
        // m_featureOption.
        flags &= ~kFlagFeatures;
      } else {
        FillSeiFeature(feature, &m_faceAttrs[i].feature);
      }
    }
  }
  m_featureOption = static_cast<int32_t>(flags);
  return true;
}

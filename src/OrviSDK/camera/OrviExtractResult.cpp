/*
 * Decodes the face payload of a frame into engine face boxes and feature vectors. The header gives
 * a face count and flags; the records follow, grouped by kind, and the flags choose which of them
 * are converted. The total size is checked before anything is allocated, and each record's own
 * size before it is used. The option flags are stored last, so a caller should use the results
 * only after Parse returns true.
 */
#include "OrviExtractResult.h"

#include <algorithm>
#include <cstring>

#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviSDK/FR_Records.h"

namespace {

template <class Value>
Value ReadSeiValue(const uint8_t* at) {
  Value value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// The records are laid out as FR_FaceInfo and FR_FaceLandmark; the payload keeps no alignment,
// so they are copied out. An empty frame is taken as one pixel so coordinates clamp to 0
// (the conversion leaves coordinates unbounded when it has no frame to fit into).
struct SeiFrameSize {
  uint32_t width;
  uint32_t height;
  uint32_t frameWidth;
  uint32_t frameHeight;
};

// Raises empty image sides to 1, and if either frame side is 0 drops both: 640 x 480 in a frame of
// 1920 x 0 becomes 640 x 480 in 640 x 480.
SeiFrameSize SeiSizes(uint32_t width, uint32_t height, uint32_t frameWidth, uint32_t frameHeight) {
  const uint32_t w = std::max<uint32_t>(width, 1);
  const uint32_t h = std::max<uint32_t>(height, 1);
  // Without a frame size the image is its own frame.
  if (frameWidth == 0 || frameHeight == 0) return {w, h, w, h};
  return {w, h, frameWidth, frameHeight};
}

void FillSeiFaceBox(const uint8_t* info, const SeiFrameSize& size, HVF::FaceBox* box) {
  static_assert(sizeof(FR_FaceInfo) == OrviExtractResult::kFaceInfoSize, "SEI face info record");
  const FR_FaceInfo record = ReadSeiValue<FR_FaceInfo>(info);
  OndraUtils::ToHVFFaceBox(record, size.width, size.height, size.frameWidth, size.frameHeight, box);
}

// A record with fewer than five points leaves the box as it is.
void FillSeiLandmarks(const uint8_t* landmark, const SeiFrameSize& size, HVF::FaceBox* box) {
  static_assert(sizeof(FR_FaceLandmark) == OrviExtractResult::kLandmarkSize,
                "SEI landmark record");
  const FR_FaceLandmark record = ReadSeiValue<FR_FaceLandmark>(landmark);
  OndraUtils::ToHVFFaceBox(record, size.width, size.height, size.frameWidth, size.frameHeight,
                           box);
}

void FillSeiFeature(const uint8_t* feature, HVF::HVFFeatureVector* vector) {
  // The length sits at byte 12 and the values start at byte 16. The cap keeps a large length in
  // the payload from writing past the vector's values.
  const uint32_t count =
      std::min<uint32_t>(ReadSeiValue<uint32_t>(feature + 12), HVF::kMaxFaceFeatureLength);
  vector->length = count;
  std::memcpy(vector->values, feature + 16, sizeof(float) * count);
}

}  // namespace

bool OrviExtractResult::Parse(const uint8_t* payload, uint32_t length, uint32_t width,
                              uint32_t height) {
  return Parse(payload, length, width, height, 0, 0);
}

bool OrviExtractResult::Parse(const uint8_t* payload, uint32_t length, uint32_t width,
                              uint32_t height, uint32_t frameWidth, uint32_t frameHeight) {
  const SeiFrameSize size = SeiSizes(width, height, frameWidth, frameHeight);
  if (payload == nullptr || length < kHeaderSize) {
    ORVI_LOG(ERROR) << "buffer size is unexpected: " << length;
    return false;
  }
  const uint32_t count = ReadSeiValue<uint32_t>(payload + 16);
  uint32_t flags = ReadSeiValue<uint32_t>(payload + 20);
  const uint64_t available = static_cast<uint64_t>(length) - kHeaderSize;
  // The arithmetic is 64-bit, so a huge count cannot wrap round and pass. One face takes 24 + 408
  // + 8208 = 8640 bytes, so two need 17280 after the header.
  if (available < kBytesPerFace * count) {
    ORVI_LOG(ERROR) << "Parse face info failed due to face count is " << count
                    << " and face buffer size is " << available << " for extra size "
                    << kBytesPerFace;
    return false;
  }
  m_faceBoxes.assign(count, HVF::FaceBox{});
  m_faceAttrs.assign(count, HVF::HVFFaceAttr{});
  // All infos come first, then all landmarks, then all features. With two faces they start at
  // bytes 24, 72 and 888.
  const uint8_t* infos = payload + kHeaderSize;
  const uint8_t* landmarks = infos + kFaceInfoSize * count;
  const uint8_t* features = landmarks + kLandmarkSize * count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* info = infos + kFaceInfoSize * i;
    const uint8_t* landmark = landmarks + kLandmarkSize * i;
    const uint8_t* feature = features + kFeatureSize * i;
    // Each record begins with its own size. A larger one is accepted, but the step to the next
    // record stays fixed. Failing here leaves the faces before this one already filled in.
    if (ReadSeiValue<uint32_t>(info) < kFaceInfoSize ||
        ReadSeiValue<uint32_t>(landmark) < kLandmarkSize ||
        ReadSeiValue<uint32_t>(feature) < kFeatureSize) {
      ORVI_LOG(ERROR) << "Get unexpected structure in face info when parsing face data";
      return false;
    }
    if (flags & kFlagFaceBoxes) FillSeiFaceBox(info, size, &m_faceBoxes[i]);
    if (flags & kFlagLandmarks) FillSeiLandmarks(landmark, size, &m_faceBoxes[i]);
    if (flags & kFlagFeatures) {
      m_featureType = ReadSeiValue<int32_t>(feature + 4);
      m_featureSubType = ReadSeiValue<int32_t>(feature + 8);
      constexpr int32_t kMaskedFaceSubType = 2;
      if (m_featureSubType == kMaskedFaceSubType) {
        ORVI_LOG(INFO) << "Unsupported face mask feature type: " << m_featureSubType;
        // Clearing the flag stops feature reading for the remaining faces too and keeps it out of
        // the stored option: 14 becomes 6. Boxes and landmarks are still read.
        flags &= ~kFlagFeatures;
      } else {
        FillSeiFeature(feature, &m_faceAttrs[i].feature);
      }
    }
  }
  m_featureOption = static_cast<int32_t>(flags);
  return true;
}

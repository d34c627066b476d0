// Face boxes and feature vectors that a camera found itself and embedded in its stream.
#pragma once

#include <cstdint>
#include <vector>

#include "ondra/api/hvf_records.h"

class OrviExtractResult {
 public:
  // Reads the SEI face-data payload of one frame of width x height pixels. False, with one
  // ERROR line, for a payload too short for its face count or holding a malformed record.
  bool Parse(const uint8_t* payload, uint32_t length, uint32_t width, uint32_t height);
  // As above for a frame image of width x height kept in an engine frame of frameWidth x
  // frameHeight: the boxes and points come out in the engine frame's pixels, as the engine's own
  // detections do.
  bool Parse(const uint8_t* payload, uint32_t length, uint32_t width, uint32_t height,
             uint32_t frameWidth, uint32_t frameHeight);

  uint32_t GetFaceCount() const { return static_cast<uint32_t>(m_faceBoxes.size()); }
  const std::vector<HVF::FaceBox>& GetFaceBoxs() const { return m_faceBoxes; }
  const std::vector<HVF::HVFFaceAttr>& GetFaceAttrs() const { return m_faceAttrs; }
  int32_t GetFeatureOption() const { return m_featureOption; }
  int32_t GetFeatureType() const { return m_featureType; }
  int32_t GetFeatureSubType() const { return m_featureSubType; }

  // Flag bits of the payload header.
  static constexpr uint32_t kFlagFaceBoxes = 2;
  static constexpr uint32_t kFlagLandmarks = 4;
  static constexpr uint32_t kFlagFeatures = 8;
  // Bytes of the payload header and of the three records of one face.
  static constexpr uint64_t kHeaderSize = 24;
  static constexpr uint64_t kFaceInfoSize = 24;
  static constexpr uint64_t kLandmarkSize = 408;
  static constexpr uint64_t kFeatureSize = 8208;
  static constexpr uint64_t kBytesPerFace = kFaceInfoSize + kLandmarkSize + kFeatureSize;

 private:
  std::vector<HVF::FaceBox> m_faceBoxes;
  std::vector<HVF::HVFFaceAttr> m_faceAttrs;
  int32_t m_featureOption = 0;
  int32_t m_featureType = 0;
  int32_t m_featureSubType = 0;
};

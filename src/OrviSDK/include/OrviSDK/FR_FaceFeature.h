// Face and speech feature records and the scheme that tells how two features of one model
// family are judged. Every record starts with its own size.
#pragma once

#include <cstddef>
#include <cstdint>

struct FR_FaceFeature {
  uint32_t size;  // 8208; readers accept any value of at least that
  int32_t featureType;
  int32_t featureSubType;  // 0 plain, 2 masked or combined
  uint32_t featureSize;    // valid floats in featureData, at most 2048
  float featureData[2048];
};

// Laid out as FR_FaceFeature, with room for 8192 floats.
struct FR_SpeechFeature {
  uint32_t size;  // 32784
  int32_t featureType;
  int32_t featureSubType;
  uint32_t featureSize;
  float featureData[8192];
};

struct FR_FaceFeatureScheme {
  uint32_t size;  // 296
  // Confidences at false-accept rates 1e-6 .. 1e-2, strictest first.
  float precisionThreshold[5];
  int32_t featureType;
  int32_t featureSubType;
  int32_t combinedVersion;  // 1: metadata describes a second, mask sub-scheme
  uint32_t metadataSize;
  uint8_t metadata[256];
};

static_assert(sizeof(FR_FaceFeature) == 8208, "FR_FaceFeature is 8208 bytes");
static_assert(offsetof(FR_FaceFeature, featureType) == 4, "FR_FaceFeature layout");
static_assert(offsetof(FR_FaceFeature, featureSubType) == 8, "FR_FaceFeature layout");
static_assert(offsetof(FR_FaceFeature, featureSize) == 12, "FR_FaceFeature layout");
static_assert(offsetof(FR_FaceFeature, featureData) == 16, "FR_FaceFeature layout");
static_assert(sizeof(FR_SpeechFeature) == 32784, "FR_SpeechFeature is 32784 bytes");
static_assert(offsetof(FR_SpeechFeature, featureSize) == 12, "FR_SpeechFeature layout");
static_assert(offsetof(FR_SpeechFeature, featureData) == 16, "FR_SpeechFeature layout");
static_assert(sizeof(FR_FaceFeatureScheme) == 296, "FR_FaceFeatureScheme is 296 bytes");
static_assert(offsetof(FR_FaceFeatureScheme, precisionThreshold) == 4, "scheme layout");
static_assert(offsetof(FR_FaceFeatureScheme, featureType) == 24, "scheme layout");
static_assert(offsetof(FR_FaceFeatureScheme, featureSubType) == 28, "scheme layout");
static_assert(offsetof(FR_FaceFeatureScheme, combinedVersion) == 32, "scheme layout");
static_assert(offsetof(FR_FaceFeatureScheme, metadataSize) == 36, "scheme layout");
static_assert(offsetof(FR_FaceFeatureScheme, metadata) == 40, "scheme layout");

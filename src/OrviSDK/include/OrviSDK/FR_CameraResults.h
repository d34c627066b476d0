// Records the camera recognizer hands to its result handler with each detection and extraction,
// and the requests the handler fills in answer. Every pointer, and every array they point at, is
// valid only during the handler call; the handler changes the arrays in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_Records.h"

// Plain data for both directions of a handler call: the results records carry the image size and
// per-face arrays out, and the request records carry options, face selections and image crops
// back. Requests hold no face count, so their per-face arrays can only be sized by the faceCount
// of the results they answer. Fields sit at fixed offsets with the padding spelled out as reserved
// members, and the assertions at the end stop the build when an edit moves a checked one.
struct FR_DetectResults {
  uint32_t size;
  uint32_t imageWidth;
  uint32_t imageHeight;
  uint32_t faceCount;
  FR_FaceInfo* faceInfos;
  FR_FaceLandmark* faceLandmarks;
};

struct FR_DetectExtractRequest {
  uint32_t size;
  int32_t extractOptions;
  uint8_t* extractFaces;  // nonzero selects the face
  int32_t advancedExtractOptions;
  uint32_t reserved;
  uint8_t* advancedExtractFaces;
  uint8_t extractImage;
  // Fills byte 33 so that imageRect, which needs only 2-byte alignment, starts at 34; it ends at
  // 42, and reserved3 then brings imageScale to 44.
  uint8_t reserved2;
  FR_Rectangle imageRect;
  uint16_t reserved3;
  float imageScale;
  int32_t imageMemoryType;
  uint8_t extractFaceImages;
  uint8_t reserved4[3];
  FR_Rectangle* faceImageRects;
  float* faceImageScales;
  int32_t* faceImageMemoryTypes;
};

struct FR_ExtractResults {
  uint32_t size;
  uint32_t imageWidth;
  uint32_t imageHeight;
  uint32_t faceCount;
  uint8_t isAdvanced;
  uint8_t reserved[7];
  FR_FaceInfo* faceInfos;
  FR_FaceLandmark* faceLandmarks;
  // Entries are full 8208-byte records, so stepping through them needs the definition in
  // FR_FaceFeature.h, not just the forward declaration in FR_Records.h.
  FR_FaceFeature* faceFeatures;
  FR_FaceAttribute* faceAttributes;
};

// The first 64 bytes have the layout of FR_ExtractRequest.
struct FR_AdvancedExtractRequest {
  uint32_t size;
  int32_t extractOptions;
  uint8_t* extractFaces;
  uint8_t extractImage;
  uint8_t reserved;
  FR_Rectangle imageRect;
  uint16_t reserved2;
  float imageScale;
  int32_t imageMemoryType;
  uint8_t extractFaceImages;
  uint8_t reserved3[3];
  FR_Rectangle* faceImageRects;
  float* faceImageScales;
  int32_t* faceImageMemoryTypes;
  // First field past the shared 64 bytes; a field inserted above it would shift that common
  // prefix.
  uint8_t checkQuality;
  uint8_t reserved4[7];
  uint8_t* qualityCheckFaces;
  int32_t qualityChecks;
  int32_t minQualityLevel;
  int32_t blurMode;
  uint32_t reserved5;
};

// Assumes 8-byte pointers: four 4-byte fields take 16 bytes and two pointers 16 more, giving 32.
// With 4-byte pointers the sum is 24 and the build stops.
static_assert(sizeof(FR_DetectResults) == 32, "FR_DetectResults layout");
static_assert(offsetof(FR_DetectResults, faceLandmarks) == 24, "FR_DetectResults layout");
static_assert(sizeof(FR_DetectExtractRequest) == 80, "FR_DetectExtractRequest layout");
static_assert(offsetof(FR_DetectExtractRequest, advancedExtractFaces) == 24, "request layout");
static_assert(offsetof(FR_DetectExtractRequest, imageRect) == 34, "request layout");
static_assert(offsetof(FR_DetectExtractRequest, imageScale) == 44, "request layout");
static_assert(offsetof(FR_DetectExtractRequest, extractFaceImages) == 52, "request layout");
static_assert(offsetof(FR_DetectExtractRequest, faceImageRects) == 56, "request layout");
static_assert(offsetof(FR_DetectExtractRequest, faceImageMemoryTypes) == 72, "request layout");
static_assert(sizeof(FR_ExtractResults) == 56, "FR_ExtractResults layout");
// The flag at 16 plus seven reserved bytes reaches 24, a multiple of 8, where the pointers begin.
static_assert(offsetof(FR_ExtractResults, isAdvanced) == 16, "FR_ExtractResults layout");
static_assert(offsetof(FR_ExtractResults, faceInfos) == 24, "FR_ExtractResults layout");
static_assert(offsetof(FR_ExtractResults, faceAttributes) == 48, "FR_ExtractResults layout");
static_assert(sizeof(FR_AdvancedExtractRequest) == 96, "FR_AdvancedExtractRequest layout");
static_assert(offsetof(FR_AdvancedExtractRequest, imageRect) == 18, "request layout");
static_assert(offsetof(FR_AdvancedExtractRequest, imageScale) == 28, "request layout");
static_assert(offsetof(FR_AdvancedExtractRequest, extractFaceImages) == 36, "request layout");
static_assert(offsetof(FR_AdvancedExtractRequest, faceImageRects) == 40, "request layout");
// faceImageMemoryTypes starts at 56 and takes 8 bytes, so the shared prefix ends exactly here.
static_assert(offsetof(FR_AdvancedExtractRequest, checkQuality) == 64, "request layout");
static_assert(offsetof(FR_AdvancedExtractRequest, qualityCheckFaces) == 72, "request layout");
static_assert(offsetof(FR_AdvancedExtractRequest, qualityChecks) == 80, "request layout");
static_assert(offsetof(FR_AdvancedExtractRequest, blurMode) == 88, "request layout");

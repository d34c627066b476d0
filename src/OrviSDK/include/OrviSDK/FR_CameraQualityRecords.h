// What the camera recognizer hands its result handler once the faces of a frame have been
// checked, and the request the handler fills in for the frame's next extraction. The layouts
// cross the library boundary and are checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/IOrviQualityDetector.h"

// One entry per face in every array; the arrays are valid only during the handler's call.
struct FR_QualityCheckResults {
  uint32_t size;  // 56
  uint32_t imageWidth;
  uint32_t imageHeight;
  uint32_t faceCount;
  FR_FaceInfo* faceInfos;
  FR_FaceLandmark* faceLandmarks;
  FR_FaceFeature* faceFeatures;
  FR_FaceAttribute* faceAttributes;
  FR_QualityDetectResult* qualityResults;
};

// The handler's answer: the recognizer reads the scalars back and the arrays in place (one entry
// per face; null without faces).
struct FR_ExtractRequest {
  uint32_t size;           // 64
  int32_t extractOptions;  // request bits of a further, advanced extraction
  uint8_t* extractFaces;   // a nonzero byte selects its face
  uint8_t extractImage;
  uint8_t reserved;
  FR_Rectangle imageRect;  // image coordinates
  uint8_t reserved2[2];
  float imageScale;
  int32_t imageMemoryType;
  uint8_t extractFaceImages;
  uint8_t reserved3[3];
  FR_Rectangle* faceImageRects;
  float* faceImageScales;
  int32_t* faceImageMemoryTypes;
};

static_assert(sizeof(FR_QualityCheckResults) == 56 &&
                  offsetof(FR_QualityCheckResults, faceInfos) == 16 &&
                  offsetof(FR_QualityCheckResults, qualityResults) == 48,
              "FR_QualityCheckResults layout");
static_assert(sizeof(FR_ExtractRequest) == 64 && offsetof(FR_ExtractRequest, extractFaces) == 8 &&
                  offsetof(FR_ExtractRequest, extractImage) == 16 &&
                  offsetof(FR_ExtractRequest, imageRect) == 18 &&
                  offsetof(FR_ExtractRequest, imageScale) == 28 &&
                  offsetof(FR_ExtractRequest, imageMemoryType) == 32 &&
                  offsetof(FR_ExtractRequest, extractFaceImages) == 36 &&
                  offsetof(FR_ExtractRequest, faceImageRects) == 40 &&
                  offsetof(FR_ExtractRequest, faceImageScales) == 48 &&
                  offsetof(FR_ExtractRequest, faceImageMemoryTypes) == 56,
              "FR_ExtractRequest layout");

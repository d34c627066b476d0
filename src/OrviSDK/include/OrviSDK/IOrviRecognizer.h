// Public interface of the image face recognizer.
#pragma once

#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_Records.h"

struct FR_RecognizerConfig;

// Request of ExtractFace; a larger record is accepted.
struct FR_ExtractConfig {
  uint32_t size;  // at least 8
  uint32_t extractOptions;
};

class IOrviRecognizer : public BaseObject::IRefCountedObject {
 public:
  // An object that does not offer an operation answers -3 (not implemented).
  virtual int32_t Initialize(const FR_RecognizerConfig* /*config*/) { return -3; }
  virtual int32_t Finalize() { return -3; }
  virtual int32_t GetFeatureScheme(FR_FaceFeatureScheme* /*scheme*/) { return -3; }
  virtual int32_t SetProperty(const char* /*key*/, void* /*value*/, void* /*reserved*/) {
    return -3;
  }
  virtual int32_t GetProperty(const char* /*key*/, void* /*value*/, void* /*input*/) { return -3; }
  virtual int32_t GetExtractionOption(int32_t /*option*/, uint32_t* /*value*/) { return -3; }
  virtual int32_t SetExtractionOption(int32_t /*option*/, uint32_t /*value*/) { return -3; }
  virtual int32_t ExtractFace(const FR_ExtractConfig* /*config*/, const FR_Image* /*images*/,
                              uint32_t /*imageCount*/, uint32_t* /*faceCounts*/) {
    return -3;
  }
  virtual int32_t GetFaceInfo(uint32_t /*imageIndex*/, uint32_t /*faceIndex*/,
                              FR_FaceInfo* /*info*/) {
    return -3;
  }
  virtual int32_t GetFaceLandmark(uint32_t /*imageIndex*/, uint32_t /*faceIndex*/,
                                  FR_FaceLandmark* /*landmark*/) {
    return -3;
  }
  virtual int32_t GetFaceAttribute(uint32_t /*imageIndex*/, uint32_t /*faceIndex*/,
                                   FR_FaceAttribute* /*attribute*/) {
    return -3;
  }
  virtual int32_t GetFaceFeature(uint32_t /*imageIndex*/, uint32_t /*faceIndex*/,
                                 FR_FaceFeature* /*feature*/) {
    return -3;
  }
  virtual int32_t CompareFaceFeature(const FR_FaceFeature* /*a*/, const FR_FaceFeature* /*b*/,
                                     float* /*confidence*/) {
    return -3;
  }
};

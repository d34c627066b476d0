// Public interfaces of the general helper (type id 401): the SDK version, face blurring and the
// serialised form of face and speech features.
#pragma once

#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_Records.h"

// QueryInterface id 3.
class IOrviHelper : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t SerializeFaceFeature(const FR_FaceFeature& feature, BaseObject::IBlob** out) = 0;
  virtual int32_t DeserializeFaceFeature(const uint8_t* bytes, uint32_t length,
                                         FR_FaceFeature* out) = 0;
  // Blurs each face box of the image in place: mode 0 as a rectangle, mode 1 as the inscribed
  // ellipse; `scale` grows or shrinks each box about its centre.
  virtual int32_t BlurFace(FR_Image* image, const FR_FaceInfo* faces, uint32_t count, int mode,
                           float scale) = 0;
  // As above, writing into `destination`, which must match the source's size and format.
  virtual int32_t BlurFace(FR_Image* source, FR_Image* destination, const FR_FaceInfo* faces,
                           uint32_t count, int mode, float scale) = 0;
  virtual int32_t GetSDKVersion(BaseObject::ICharString** out) = 0;
};

// QueryInterface id 2.
class IOrviSpeechHelper : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t SerializeSpeechFeature(const FR_SpeechFeature& feature,
                                         BaseObject::IBlob** out) = 0;
  virtual int32_t DeserializeSpeechFeature(const uint8_t* bytes, uint32_t length,
                                           FR_SpeechFeature* out) = 0;
};

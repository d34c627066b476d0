// The general helper object (type id 401 of the object factory). It has no engine behind it.
#pragma once

#include <cstdint>
#include <mutex>

#include "OrviSDK/IOrviHelper.h"
#include "RefCountedObject.h"

class OrviHelper : public BaseObject::RefCountedObject<IOrviHelper, IOrviSpeechHelper> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviHelper** out);
  // Id 3 gives IOrviHelper, id 2 IOrviSpeechHelper.
  bool QueryInterface(const uint32_t& id, void** out) override;

  int32_t SerializeFaceFeature(const FR_FaceFeature& feature, BaseObject::IBlob** out) override;
  int32_t DeserializeFaceFeature(const uint8_t* bytes, uint32_t length,
                                 FR_FaceFeature* out) override;
  int32_t BlurFace(FR_Image* image, const FR_FaceInfo* faces, uint32_t count, int mode,
                   float scale) override;
  int32_t BlurFace(FR_Image* source, FR_Image* destination, const FR_FaceInfo* faces,
                   uint32_t count, int mode, float scale) override;
  int32_t GetSDKVersion(BaseObject::ICharString** out) override;

  int32_t SerializeSpeechFeature(const FR_SpeechFeature& feature, BaseObject::IBlob** out) override;
  int32_t DeserializeSpeechFeature(const uint8_t* bytes, uint32_t length,
                                   FR_SpeechFeature* out) override;

 private:
  std::recursive_mutex mutex_;
};

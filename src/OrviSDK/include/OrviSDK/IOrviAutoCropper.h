// Public interface of the automatic cropper: finds the quarter turn under which a photo shows an
// upright, good face, and cuts portrait crops of a requested size around a face box. Records
// start with their own size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_Records.h"

struct FR_AutoCropperConfig {
  uint32_t size;
  const char* appBundlePath;  // holds libOrviSDK.so and its models; none of the three may be empty
  const char* appDataPath;
  const char* appCachePath;
  uint32_t maxFrameWidth;   // 0 means 1280 for the recognizer
  uint32_t maxFrameHeight;  // 0 means 1280 for the recognizer
  uint32_t batchSize;       // preferred detection and extraction batch size
  float minFaceWidthRatio;
  uint32_t reserved;
  uint32_t flags;  // 0x2: prefer the GPU
};

struct FR_AutoCropConfig {
  uint32_t size;
  float faceHeightRatio;  // share of the crop height taken by the face box, above 0
  float topMarginRatio;  // share of the crop height above the face box; the two add up to at most 1
  FR_Rectangle faceBox;  // in the photo that is cropped
};

static_assert(sizeof(FR_AutoCropperConfig) == 56 &&
                  offsetof(FR_AutoCropperConfig, appBundlePath) == 8 &&
                  offsetof(FR_AutoCropperConfig, maxFrameWidth) == 32 &&
                  offsetof(FR_AutoCropperConfig, minFaceWidthRatio) == 44 &&
                  offsetof(FR_AutoCropperConfig, flags) == 52,
              "FR_AutoCropperConfig layout");
static_assert(sizeof(FR_AutoCropConfig) == 20 && offsetof(FR_AutoCropConfig, faceBox) == 12,
              "FR_AutoCropConfig layout");

// Images handed in are read during the call only. An out image names its buffer, width and height
// and the channels per pixel its buffer has room for: the buffer must hold width x height x the
// photo's channels bytes (3 for BGR, 4 for BGRA photos), and `channels` below the photo's is
// refused with -4. The record is then filled with what was written (size, stride, channels and
// pixel format 3 for BGR, 1 for BGRA).
class IOrviAutoCropper : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_AutoCropperConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  // No keys exist: -4 for a null key, else 0.
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
  // Keeps the best-turned copy of a BGR or BGRA photo; -10 when no turn shows a face (the photo is
  // then kept as it is). The outs give the kept photo's size, its face count and the chosen face.
  virtual int32_t AutoRotate(const FR_Image* image, uint32_t* width, uint32_t* height,
                             uint32_t* faceCount, uint32_t* faceIndex) = 0;
  // The kept photo, shrunk to fit the record's width and height when larger.
  virtual int32_t GetRotateImage(FR_Image* out) = 0;
  virtual int32_t GetFaceInfo(uint32_t faceIndex, FR_FaceInfo* info) = 0;
  // A crop of the kept photo, or of `in`, resized to the out record's width and height; white
  // where the crop leaves the photo.
  virtual int32_t AutoCrop(const FR_AutoCropConfig* config, FR_Image* out) = 0;
  virtual int32_t AutoCrop(const FR_AutoCropConfig* config, const FR_Image* in, FR_Image* out) = 0;
};

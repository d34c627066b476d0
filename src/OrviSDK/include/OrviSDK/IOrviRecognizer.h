// Public interfaces of the image face recognizer and the records that configure it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_Records.h"

// Bits of FR_RecognizerConfig::preference; 0 runs everything on the CPU.
enum FR_RECOGNIZER_PREFERENCE : int32_t {
  // Detection and extraction have separate bits, so the two stages can be given different devices:
  // 0x2 | 0x8 = 0xA names NV_GPU for both. The distance within a pair varies (0x2 to 0x8, 0x20 to
  // 0x40, 0x100 to 0x2000), so an extraction bit cannot be had by shifting the detection bit.
  FR_PREFERENCE_DETECTION_NV_GPU = 0x2,
  FR_PREFERENCE_EXTRACTION_NV_GPU = 0x8,
  FR_PREFERENCE_DETECTION_VPU = 0x20,
  FR_PREFERENCE_EXTRACTION_VPU = 0x40,
  FR_PREFERENCE_VPU_HDDL = 0x80,
  FR_PREFERENCE_DETECTION_MTK_NP3 = 0x100,
  FR_PREFERENCE_DETECTION_SNPE = 0x200,
  FR_PREFERENCE_EXTRACTION_SNPE = 0x400,
  FR_PREFERENCE_DETECTION_NXP = 0x800,
  FR_PREFERENCE_EXTRACTION_NXP = 0x1000,
  FR_PREFERENCE_EXTRACTION_MTK_NP3 = 0x2000,
  FR_PREFERENCE_DETECTION_SNPE_DSP = 0x4000,
  FR_PREFERENCE_EXTRACTION_SNPE_DSP = 0x8000,
  FR_PREFERENCE_DETECTION_MTK_NP6 = 0x10000,
  FR_PREFERENCE_EXTRACTION_MTK_NP6 = 0x20000,
};

// Bits of FR_RecognizerConfig::featurePreference; 0 asks for everything.
enum FR_FEATURE_PREFERENCE : int32_t {
  // Since 0 already asks for everything, naming bits narrows the set: 0x2 | 0x4 = 0x6 asks for
  // identity and pose. These values differ from the request bits further down, where pose is 0x80,
  // so one mask must not be passed for the other.
  FR_FEATURE_PREFERENCE_IDENTITY = 0x2,
  FR_FEATURE_PREFERENCE_POSE = 0x4,
  FR_FEATURE_PREFERENCE_ATTRIBUTES = 0x8,
  FR_FEATURE_PREFERENCE_MASKED_FACE = 0x10,
};

// size comes first so that the receiver can tell how much record it was given before it reads the
// rest. Four bytes of padding follow size, three follow gpuId, and the last field ends at byte 92,
// so four more close the record at 96.
struct FR_RecognizerConfig {
  uint32_t size;  // at least 96
  const char* appBundlePath;
  const char* appDataPath;
  const char* appCachePath;
  int32_t preference;
  int32_t detectionModelSpeedLevel;  // 0 automatic, 1, 2, 3 (fast), 999
  int32_t maxDetectionThreads;
  int32_t extractionModelSpeedLevel;  // 0 automatic, -1 none, 10 to 24, 999
  int32_t maxExtractionThreads;
  int32_t mode;  // 0 or 1
  uint8_t gpuId;
  uint32_t maxFrameWidth;   // 0: 1280; at most 4096
  uint32_t maxFrameHeight;  // 0: 1280; at most 4096
  uint32_t minFaceWidth;    // pixels; 0: 112
  int32_t detectOutputOrder;
  uint32_t preferredDetectionBatchSize;
  uint32_t preferredExtractionBatchSize;
  // With a frame width of 1280, a ratio of 0.1 stands for 128 pixels and minFaceWidth no longer
  // counts. Zero or a negative ratio leaves the pixel value in force.
  float minFaceWidthRatio;  // of maxFrameWidth; wins over minFaceWidth when positive
  int32_t featurePreference;
};

// Ten 4-byte fields leave no padding here. The field order is not that of FR_RecognizerConfig, so
// values must be carried over by name and not as a block.
struct FR_RecognizerEngineInfo {
  uint32_t size;  // at least 40
  int32_t detectionModelSpeedLevel;
  int32_t detectionEngineMode;
  int32_t extractionModelSpeedLevel;  // -1 without a feature model
  int32_t extractionEngineMode;       // 0 without a feature model
  uint32_t maxFrameWidth;
  uint32_t maxFrameHeight;
  uint32_t detectionBatchSize;
  uint32_t extractionBatchSize;  // 0 without a feature model
  float minFaceWidthRatio;
};

// A client may be compiled apart from the library, and a moved field would then be read from the
// wrong bytes without an error; these checks make it a failed build instead. They assume 8-byte
// pointers: with 4-byte ones appBundlePath would sit at offset 4.
static_assert(sizeof(FR_RecognizerConfig) == 96, "FR_RecognizerConfig layout");
static_assert(offsetof(FR_RecognizerConfig, appBundlePath) == 8 &&
                  offsetof(FR_RecognizerConfig, appCachePath) == 24 &&
                  offsetof(FR_RecognizerConfig, preference) == 32 &&
                  offsetof(FR_RecognizerConfig, mode) == 52 &&
                  offsetof(FR_RecognizerConfig, gpuId) == 56 &&
                  offsetof(FR_RecognizerConfig, maxFrameWidth) == 60 &&
                  offsetof(FR_RecognizerConfig, detectOutputOrder) == 72 &&
                  offsetof(FR_RecognizerConfig, minFaceWidthRatio) == 84 &&
                  offsetof(FR_RecognizerConfig, featurePreference) == 88,
              "FR_RecognizerConfig layout");
static_assert(sizeof(FR_RecognizerEngineInfo) == 40 &&
                  offsetof(FR_RecognizerEngineInfo, extractionModelSpeedLevel) == 12 &&
                  offsetof(FR_RecognizerEngineInfo, maxFrameWidth) == 20 &&
                  offsetof(FR_RecognizerEngineInfo, extractionBatchSize) == 32 &&
                  offsetof(FR_RecognizerEngineInfo, minFaceWidthRatio) == 36,
              "FR_RecognizerEngineInfo layout");

// Request bits of FR_DetectConfig and FR_ExtractConfig.
enum FR_RECOGNIZER_REQUEST : uint32_t {
  // The bits are combined with |: feature, age and gender together are 0x8 | 0x20 | 0x40 = 0x68.
  FR_RECOGNIZER_REQUEST_MASK_CHECK = 0x1,
  FR_RECOGNIZER_REQUEST_FEATURE = 0x8,
  FR_RECOGNIZER_REQUEST_EMOTION = 0x10,
  FR_RECOGNIZER_REQUEST_AGE = 0x20,
  FR_RECOGNIZER_REQUEST_GENDER = 0x40,
  FR_RECOGNIZER_REQUEST_POSE = 0x80,
  FR_RECOGNIZER_REQUEST_MASK_FEATURE = 0x100,
};

// Request of DetectFace; a larger record is accepted.
struct FR_DetectConfig {
  uint32_t size;  // at least 8
  uint32_t detectOptions;
};

// Request of ExtractFace; a larger record is accepted.
struct FR_ExtractConfig {
  uint32_t size;  // at least 8
  uint32_t extractOptions;
};

// Interface id 1.
class IOrviRecognizer : public BaseObject::IRefCountedObject {
 public:
  // The declaration order of the virtual methods fixes the slots that already built clients call
  // through, so inserting or reordering one makes them call the wrong method.
  virtual int32_t Initialize(const FR_RecognizerConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t GetFeatureScheme(FR_FaceFeatureScheme* scheme) = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* reserved) = 0;
  // The key alone settles what value must point to, because a void pointer carries neither type
  // nor length and the compiler cannot check it.
  virtual int32_t GetProperty(const char* key, void* value, void* input) = 0;
  virtual int32_t GetExtractionOption(int32_t option, uint32_t* value) = 0;
  virtual int32_t SetExtractionOption(int32_t option, uint32_t value) = 0;
  virtual int32_t ExtractFace(const FR_ExtractConfig* config, const FR_Image* images,
                              uint32_t imageCount, uint32_t* faceCounts) = 0;
  virtual int32_t GetFaceInfo(uint32_t imageIndex, uint32_t faceIndex, FR_FaceInfo* info) = 0;
  virtual int32_t GetFaceLandmark(uint32_t imageIndex, uint32_t faceIndex,
                                  FR_FaceLandmark* landmark) = 0;
  virtual int32_t GetFaceAttribute(uint32_t imageIndex, uint32_t faceIndex,
                                   FR_FaceAttribute* attribute) = 0;
  virtual int32_t GetFaceFeature(uint32_t imageIndex, uint32_t faceIndex,
                                 FR_FaceFeature* feature) = 0;
  virtual int32_t CompareFaceFeature(const FR_FaceFeature* a, const FR_FaceFeature* b,
                                     float* confidence) = 0;
};

// Interface id 2: detection and extraction as two calls.
class IOrviRecognizerEx : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t DetectFace(const FR_DetectConfig* config, const FR_Image* image,
                             uint32_t* faceCount) = 0;
  // faceCount is the only length passed and covers both arrays, so infos and landmarks need an
  // entry for the same faces at the same index.
  virtual int32_t ExtractFace(const FR_ExtractConfig* config, const FR_Image* image,
                              const FR_FaceInfo* infos, const FR_FaceLandmark* landmarks,
                              uint32_t faceCount) = 0;
};

// Interface id 100.
class IOrviStabilizer : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t GetStabilizedFaceAttribute(uint32_t imageIndex, uint32_t faceIndex,
                                             uint32_t option, FR_FaceAttribute* attribute) = 0;
  virtual int32_t GetStabilizedFaceFeature(uint32_t imageIndex, uint32_t faceIndex,
                                           FR_FaceFeature* feature) = 0;
  // The motion trackers build an id from the channel in the upper 16 bits and a sequence number in
  // the lower 16: channel 2, sequence 5 is 0x00020005.
  virtual int32_t GetMotionTrackId(uint32_t imageIndex, uint32_t faceIndex, uint32_t* trackId) = 0;
};

// Interface id 101: the anti-spoofing mode.
class IOrviRecognizerPrivate : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t InitializeFor2DASMode(const FR_RecognizerConfig* config) = 0;
  virtual int32_t FinalizeFor2DASMode() = 0;
  virtual int32_t CheckCapabilitiesFor2DASMode() = 0;
  virtual int32_t GetAlignedFace(uint32_t imageIndex, uint32_t faceIndex, uint8_t* pixels) = 0;
};

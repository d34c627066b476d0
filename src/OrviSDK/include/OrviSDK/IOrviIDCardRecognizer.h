// Public interface of the ID-card recognizer, its scan result and their records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/IOrviImage.h"

struct FR_FaceFeature;
class IOrviRecognizer;

// Bits of FR_IDCardRecognizerConfig::flags.
enum FR_IDCARD_RECOGNIZER_FLAG : uint32_t {
  FR_IDCARD_RECOGNIZER_FRONT_FORGERY = 0x2,
  FR_IDCARD_RECOGNIZER_BACK_FORGERY = 0x4,
  FR_IDCARD_RECOGNIZER_FRAME_DETECTOR = 0x8,
  FR_IDCARD_RECOGNIZER_OCR = 0x10,
};

struct FR_IDCardRecognizerConfig {
  uint32_t size;  // at least 64
  uint32_t reserved0;
  const char* appBundlePath;  // the engines' libraries and their "pattern" and "comodel" folders
  const char* appDataPath;
  const char* appCachePath;
  uint32_t pluginFlags;  // 0x2 goes to the forgery plug-in as a flag byte
  uint8_t pluginOption;
  uint8_t reserved1[11];
  const char* cardModel;  // "TW_ID", "TW_HEALTH_ID" or "TW_ARC_ID"
  uint32_t flags;         // FR_IDCARD_RECOGNIZER_FLAG
  uint32_t padding;
};

// Bits of FR_IDCardDetectConfig::flags.
enum FR_IDCARD_DETECT_FLAG : uint32_t {
  FR_IDCARD_DETECT_CORNERS = 0x2,
  FR_IDCARD_DETECT_HEAD_SHOT = 0x4,
  FR_IDCARD_DETECT_HEAD_SHOT_FEATURE = 0x8,
  FR_IDCARD_DETECT_FORGERY = 0x10,
  FR_IDCARD_DETECT_SKIP_FRAME = 0x20,
};
// Bit of FR_IDCardScanConfig::flags.
constexpr uint32_t FR_IDCARD_SCAN_SKIP_FRAME = 0x2;

enum FR_IDCARD_SIDE : uint32_t { FR_IDCARD_SIDE_FRONT = 1, FR_IDCARD_SIDE_BACK = 2 };

struct FR_IDCardDetectConfig {
  uint32_t size;  // at least 20
  uint32_t flags;
  uint32_t side;
  uint8_t restart;  // non-zero: a new card starts
  uint8_t reserved[3];
  uint32_t imageCount;  // Scan: images in the array (0 counts as 1); Detect: 1 means one image
};
using FR_IDCardScanConfig = FR_IDCardDetectConfig;

struct FR_IDCardCorner {
  int16_t x;
  int16_t y;
};

// Bits of FR_IDCardDetectResult::flags.
enum FR_IDCARD_RESULT_FLAG : uint32_t {
  FR_IDCARD_RESULT_CORNERS = 0x2,
  FR_IDCARD_RESULT_HEAD_SHOT = 0x4,
  FR_IDCARD_RESULT_HEAD_SHOT_FEATURE = 0x8,
  FR_IDCARD_RESULT_FORGERY_DETAIL = 0x10,
};

struct FR_IDCardDetectResult {
  uint32_t size;               // at least 60
  int32_t realness;            // 0 unknown, 1 genuine, 2 forged
  uint32_t flags;              // FR_IDCARD_RESULT_FLAG
  FR_IDCardCorner corners[4];  // top-left, top-right, bottom-right, bottom-left
  int32_t cardWidth;
  int32_t cardHeight;
  FR_Rectangle headShotRect;
  float forgeryScore1;  // 1 passed, 0 failed, 0.5 unknown
  float forgeryScore2;
  float forgeryScore3;
  float score;  // genuineness from 0 to 1
};

static_assert(sizeof(FR_IDCardRecognizerConfig) == 64 &&
                  offsetof(FR_IDCardRecognizerConfig, pluginFlags) == 32 &&
                  offsetof(FR_IDCardRecognizerConfig, pluginOption) == 36 &&
                  offsetof(FR_IDCardRecognizerConfig, cardModel) == 48 &&
                  offsetof(FR_IDCardRecognizerConfig, flags) == 56,
              "FR_IDCardRecognizerConfig layout");
static_assert(sizeof(FR_IDCardDetectConfig) == 20 &&
                  offsetof(FR_IDCardDetectConfig, restart) == 12 &&
                  offsetof(FR_IDCardDetectConfig, imageCount) == 16,
              "FR_IDCardDetectConfig layout");
static_assert(sizeof(FR_IDCardDetectResult) == 60 &&
                  offsetof(FR_IDCardDetectResult, corners) == 12 &&
                  offsetof(FR_IDCardDetectResult, cardWidth) == 28 &&
                  offsetof(FR_IDCardDetectResult, headShotRect) == 36 &&
                  offsetof(FR_IDCardDetectResult, forgeryScore1) == 44 &&
                  offsetof(FR_IDCardDetectResult, score) == 56,
              "FR_IDCardDetectResult layout");

// Status of a scan result.
enum FR_IDCARD_SCAN_STATUS : int32_t {
  FR_IDCARD_SCAN_FIELDS_READ = 1,
  FR_IDCARD_SCAN_MORE_IMAGES = 2,
};

// The printed fields of one scanned card side, as texts under keys such as "TWID:FRONT:NAME".
class IOrviIDCardScanResult : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t GetStatus() = 0;
  // 0 with a new string for the caller, -4 for a null or absent key, -2 without memory.
  virtual int32_t GetString(const char* key, BaseObject::ICharString** out) = 0;
  // No field of a card is a number, a blob or an object: these always answer -4.
  virtual int32_t GetUInt32(const char* key, uint32_t* value) = 0;
  virtual int32_t GetUInt64(const char* key, uint64_t* value) = 0;
  virtual int32_t GetFloat(const char* key, float* value) = 0;
  virtual int32_t GetBlob(const char* key, BaseObject::IBlob** out) = 0;
  virtual int32_t GetRefObject(const char* key, BaseObject::IRefCountedObject** out) = 0;
};

class IOrviIDCardRecognizer : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_IDCardRecognizerConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* reserved) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* reserved) = 0;
  // Forgets the verdicts of both sides of the current card.
  virtual int32_t ResetStatus() = 0;
  // 0, 1 when the card is a copy, or a negative code. `recognizer` finds the head shot;
  // `feature` and `cardImage` may be null.
  virtual int32_t Detect(const FR_IDCardDetectConfig* config, const FR_Image* image,
                         IOrviRecognizer* recognizer, FR_IDCardDetectResult* result,
                         FR_FaceFeature* feature, IOrviImage** cardImage) = 0;
  // 0, 1 when more images are needed, or a negative code. `cardImage` may be null.
  virtual int32_t Scan(const FR_IDCardScanConfig* config, const FR_Image* images,
                       IOrviIDCardScanResult** result, IOrviImage** cardImage) = 0;
};

// What the forgery plug-in ("libHVIDForgeryDetector2.so") answers to: its instance, made by
// HVIDForgeryDetector2CreateInstance, and the records exchanged with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/FR_Records.h"

namespace IDForgery2Detect {

// The result carries this as a plain int32_t filled by the plug-in, so the type does not rule out
// other values.
enum ResultType : int32_t { kUnknown = 0, kForged = 1, kGenuine = 2, kCopy = 3 };

struct IDForgery2DetectResult {
  int32_t type;  // ResultType
  float score;
};

}  // namespace IDForgery2Detect

namespace IdCard {

// Instance kinds.
constexpr uint32_t kForgeryKindFront = 2;
// The kind is 2 or 4, whereas the request's `front` is 1 or 0; the two encodings are not
// interchangeable.
constexpr uint32_t kForgeryKindBack = 4;

// Passed to the plug-in by pointer, so field order, widths and reserved bytes are part of the
// binary interface. Two 4-byte fields and four pointers fill bytes 0 to 39, the flags and padding
// lead to `kind` at 44, and the last 15 bytes complete 64.
struct HVIDForgeryDetector2Config {
  uint32_t size;  // 64
  uint32_t reserved0;
  const char* appBundlePath;
  const char* cacheFolder;
  const char* appCachePath;
  const char* patternFolder;
  uint8_t pluginFlag;  // 0 or 1
  uint8_t pluginOption;
  uint8_t reserved1[2];
  uint32_t kind;
  uint8_t moduleVersion;
  uint8_t reserved2[15];
};

// The six reserved bytes after `front` bring `headShot` to offset 16, on a pointer boundary.
struct HVIDForgeryDetector2Request {
  const FR_Image* image;
  uint8_t firstFrame;
  uint8_t front;  // 1 front, 0 back
  uint8_t reserved0[6];
  const FR_Rectangle* headShot;
  uint32_t singleImage;
  uint32_t reserved1;
};

// These hold only with 8-byte pointers: with 4-byte ones patternFolder would sit at 20, not 32,
// and the build stops here.
static_assert(sizeof(HVIDForgeryDetector2Config) == 64 &&
                  offsetof(HVIDForgeryDetector2Config, patternFolder) == 32 &&
                  offsetof(HVIDForgeryDetector2Config, pluginFlag) == 40 &&
                  offsetof(HVIDForgeryDetector2Config, pluginOption) == 41 &&
                  offsetof(HVIDForgeryDetector2Config, kind) == 44 &&
                  offsetof(HVIDForgeryDetector2Config, moduleVersion) == 48,
              "forgery plug-in initialisation record layout");
static_assert(sizeof(HVIDForgeryDetector2Request) == 32 &&
                  offsetof(HVIDForgeryDetector2Request, firstFrame) == 8 &&
                  offsetof(HVIDForgeryDetector2Request, front) == 9 &&
                  offsetof(HVIDForgeryDetector2Request, headShot) == 16 &&
                  offsetof(HVIDForgeryDetector2Request, singleImage) == 24,
              "forgery plug-in request layout");
static_assert(sizeof(IDForgery2Detect::IDForgery2DetectResult) == 8,
              "forgery plug-in result layout");

// Destroyed through its deleting destructor.
class IHVIDForgeryDetector2 {
 public:
  virtual ~IHVIDForgeryDetector2() = default;
  // 0 on success.
  virtual int32_t Initialize(const HVIDForgeryDetector2Config* config) = 0;
  // Calls go by position in the virtual table. Under the Itanium C++ ABI the destructor takes
  // entries 0 and 1 and Initialize 2, so this one keeps Detect at 4.
  virtual int32_t Reserved3() = 0;
  // Negative on failure.
  virtual int32_t Detect(const HVIDForgeryDetector2Request* request,
                         IDForgery2Detect::IDForgery2DetectResult* result) = 0;
  // This and the next hold entries 5 and 6, which keeps SetDumpFolder at 7.
  virtual int32_t Reserved5() = 0;
  virtual int32_t Reserved6() = 0;
  // Null switches the dump off.
  virtual bool SetDumpFolder(const char* folder) = 0;
};

// "HVIDForgeryDetector2CreateInstance".
using HVIDForgeryDetector2Factory = int32_t (*)(IHVIDForgeryDetector2** out);

}  // namespace IdCard

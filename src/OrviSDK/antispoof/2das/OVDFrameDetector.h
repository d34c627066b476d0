// What the card-frame detector library ("libHVFDetector.so") answers to: its reference-counted
// object, made by OVDCreateInstance, and the records exchanged with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_Records.h"

struct OVD_Rectangle {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
};

// One corner of the frame found.
struct OVD_LineInfo {
  uint32_t size;  // 12
  int16_t x;
  int16_t y;
  uint8_t reserved[4];  // zero on input
};

struct OVD_InitConfig {
  uint32_t size;  // 4
};

struct OVD_DetectInput {
  uint32_t size;  // 32
  uint32_t boxCount;
  const OVD_Rectangle* boxes;
  uint32_t reserved0;
  uint64_t reserved1;
};

static_assert(sizeof(OVD_Rectangle) == 8, "OVD_Rectangle layout");
static_assert(sizeof(OVD_LineInfo) == 12 && offsetof(OVD_LineInfo, x) == 4, "OVD_LineInfo layout");
static_assert(sizeof(OVD_DetectInput) == 32 && offsetof(OVD_DetectInput, boxes) == 8 &&
                  offsetof(OVD_DetectInput, reserved1) == 24,
              "OVD_DetectInput layout");

// Negative answers are failures.
class IOVDFrameDetector : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const OVD_InitConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* reserved) = 0;
  virtual int32_t GetProperty(const char* key, void* value, void* reserved) = 0;
  // Fills up to *count corners clockwise from the top-left and sets *count.
  virtual int32_t Detect(const OVD_DetectInput* input, const FR_Image* image, OVD_LineInfo* corners,
                         uint32_t* count, float* confidence) = 0;
};

// "OVDCreateInstance": kind 1 makes a frame detector with one reference for the caller.
using OVDFactory = int32_t (*)(int32_t kind, IOVDFrameDetector** out);

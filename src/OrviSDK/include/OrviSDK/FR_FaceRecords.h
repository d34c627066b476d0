// Face and person records of the public surface, in image pixels. Each starts with its own size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrviSDK/FR_Records.h"

struct FR_Rectangle {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
};

// Bits of FR_FaceInfo::validFlags.
enum FR_FACE_INFO_VALID : uint32_t {
  FR_FACE_INFO_VALID_MASK_OCCLUSION = 0x1,
  FR_FACE_INFO_VALID_CONFIDENCE = 0x2,
  FR_FACE_INFO_VALID_RECTANGLE = 0x4,
};

struct FR_PersonInfo {
  uint32_t size;
  float confidence;
  int32_t boxType;
  FR_Rectangle rect;
};

struct FR_PersonReidInfo {
  uint32_t size;
  float confidence;
  uint64_t reserved0;
  uint64_t trackId;
  uint32_t reserved1;
  FR_Rectangle rect;
};

static_assert(sizeof(FR_PersonInfo) == 20, "FR_PersonInfo layout");
static_assert(sizeof(FR_PersonReidInfo) == 40 && offsetof(FR_PersonReidInfo, trackId) == 16 &&
                  offsetof(FR_PersonReidInfo, rect) == 28,
              "FR_PersonReidInfo layout");

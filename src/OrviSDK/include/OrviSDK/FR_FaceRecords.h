// Face and person records of the public surface, in image pixels. Each starts with its own size.
#pragma once

#include <cstddef>
#include <cstdint>

struct FR_Rectangle {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
};

struct FR_Point {
  int16_t x;
  int16_t y;
};

// Bits of FR_FaceInfo::validFlags.
enum FR_FACE_INFO_VALID : uint32_t {
  FR_FACE_INFO_VALID_MASK_OCCLUSION = 0x1,
  FR_FACE_INFO_VALID_CONFIDENCE = 0x2,
  FR_FACE_INFO_VALID_RECTANGLE = 0x4,
};

struct FR_FaceInfo {
  uint32_t size;
  float confidence;
  uint32_t validFlags;
  FR_Rectangle rect;
  uint32_t maskOcclusion;  // bit i: occlusion entry i
};

constexpr uint32_t FR_MAX_LANDMARK_POINTS = 100;

struct FR_FaceLandmark {
  uint32_t size;
  uint32_t numOfPoints;
  FR_Point points[FR_MAX_LANDMARK_POINTS];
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

static_assert(sizeof(FR_FaceInfo) == 24, "FR_FaceInfo layout");
static_assert(sizeof(FR_FaceLandmark) == 408, "FR_FaceLandmark layout");
static_assert(sizeof(FR_PersonInfo) == 20, "FR_PersonInfo layout");
static_assert(sizeof(FR_PersonReidInfo) == 40 && offsetof(FR_PersonReidInfo, trackId) == 16 &&
                  offsetof(FR_PersonReidInfo, rect) == 28,
              "FR_PersonReidInfo layout");

// Public records that several interfaces of libOrviSDK share. Every record starts with its own
// byte size, which each entry point compares with the least it knows; the layouts cross the
// library boundary and are checked below.
#pragma once

#include <cstddef>
#include <cstdint>

enum FR_PixelFormat : uint32_t {
  FR_PIXEL_FORMAT_BGRA = 1,
  FR_PIXEL_FORMAT_RGBA = 2,
  FR_PIXEL_FORMAT_BGR = 3,
  FR_PIXEL_FORMAT_RGB = 4,
};

struct FR_Image {
  uint32_t size;
  void* data;
  uint32_t width;
  uint32_t height;
  uint32_t stride;  // bytes per row
  uint32_t channels;
  uint32_t pixelFormat;  // FR_PixelFormat, or a value that only some objects accept
};

// One image per face of a frame; `images` is null when `count` is 0.
struct FR_FaceImages {
  uint32_t size;
  uint32_t count;
  FR_Image* images;
};

struct FR_FaceInfo {
  uint32_t size;
  float confidence;
  uint32_t validFlags;
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
  uint32_t maskOcclusion;
};

struct FR_FacePoint {
  int16_t x;
  int16_t y;
};

constexpr uint32_t FR_MAX_LANDMARK_POINTS = 100;

struct FR_FaceLandmark {
  uint32_t size;
  uint32_t pointCount;
  FR_FacePoint points[FR_MAX_LANDMARK_POINTS];
};

struct FR_FaceAttribute {
  uint32_t size;
  uint32_t flags;
  float age;
  int32_t emotion;
  int32_t gender;
  float yaw;
  float pitch;
  float roll;
  uint32_t emotionConfidenceCount;
  float emotionConfidences[100];
  uint32_t genderConfidenceCount;
  float genderConfidences[100];
};

struct FR_FaceFeature;

struct FR_PerformanceStatus {
  uint32_t size;
  uint64_t times[6];  // milliseconds; the last one is the whole call
};

static_assert(sizeof(FR_Image) == 40 && offsetof(FR_Image, data) == 8 &&
                  offsetof(FR_Image, pixelFormat) == 32,
              "FR_Image layout");
static_assert(sizeof(FR_FaceImages) == 16 && offsetof(FR_FaceImages, images) == 8,
              "FR_FaceImages layout");
static_assert(sizeof(FR_FaceInfo) == 24 && offsetof(FR_FaceInfo, left) == 12 &&
                  offsetof(FR_FaceInfo, maskOcclusion) == 20,
              "FR_FaceInfo layout");
static_assert(sizeof(FR_FaceLandmark) == 408 && offsetof(FR_FaceLandmark, points) == 8,
              "FR_FaceLandmark layout");
static_assert(sizeof(FR_FaceAttribute) == 840 && offsetof(FR_FaceAttribute, yaw) == 20 &&
                  offsetof(FR_FaceAttribute, genderConfidences) == 440,
              "FR_FaceAttribute layout");
static_assert(sizeof(FR_PerformanceStatus) == 56 && offsetof(FR_PerformanceStatus, times) == 8,
              "FR_PerformanceStatus layout");

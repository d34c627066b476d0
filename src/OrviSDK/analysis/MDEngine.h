// The contract of the outside motion engine libTrack.so, as the motion detector calls it. Engine
// codes go through OrviMotionDetector's result mapping; 0 is success.
#pragma once

#include <cstdint>

// Geometry of the frames the engine is given.
struct MDVideoInfo {
  uint32_t width;
  uint32_t height;
  uint32_t stride;        // bytes per row
  uint32_t bitsPerPixel;  // channels x 8
  uint32_t colorKind;     // 1 four-channel (BGRA, RGBA), 2 three-channel (BGR, RGB)
};

static_assert(sizeof(MDVideoInfo) == 20, "MDVideoInfo layout");

// The destructors are the engine's own; an engine is only ever handed back by ReleaseMDEngine.
class MDEngine {
 public:
  virtual ~MDEngine() = default;
  virtual int32_t Initialize() = 0;
  virtual int32_t Uninitialize() = 0;
  virtual int32_t SetFrameInfo(const MDVideoInfo* info) = 0;
  virtual int32_t SetInverseScan(bool inverse) = 0;
  virtual int32_t SetSensitivity(int32_t sensitivity) = 0;  // 0 to 100
  // Fractions of the frame's width and height.
  virtual int32_t SetDetectRect(float left, float top, float right, float bottom) = 0;
  virtual int32_t SetNoMotionThreshold(uint32_t threshold) = 0;  // above 0
  // Writes *motion on success.
  virtual int32_t Detect(const uint8_t* pixels, bool* motion) = 0;
};

extern "C" {
// Exports of libTrack.so.
using CreateMDEngineFn = bool (*)(MDEngine** engine);
using ReleaseMDEngineFn = void (*)(MDEngine** engine);
}

// Video frames that the recognizers hand to the engine: the frames, their allocator and the
// renderer that draws a region of a frame into a caller's buffer. Records start with their size.
#pragma once

#include <cstdint>

#include "OrviSDK/BaseObject.h"
#include "OrviSDK/FR_FaceRecords.h"

// Frame types: 1 CPU memory, 2 GPU memory. Formats: 1 BGR, 3 RGB, 5 NV12, 6 RGBA, 7 YUY2, 8 BGRA.
struct FR_VideoFrameAllocatorConfig {
  uint32_t size;
  uint32_t width;
  uint32_t height;
  uint32_t maxNumOfFrames;
  uint32_t numOfFrames;
  int32_t gpuId;
  int32_t frameType;
};

struct FR_VideoFrameAllocateConfig {
  uint32_t size;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  int32_t frameType;
  int32_t frameFormat;
  uint32_t outputWidth;   // 0: the width
  uint32_t outputHeight;  // 0: the height
};

struct FR_VideoFrameAllocateInfo {
  uint32_t size;
  uint32_t frameWidth;
  uint32_t frameHeight;
  uint32_t outputWidth;
  uint32_t outputHeight;
};

struct FR_VideoFrameAllocatorStatus {
  uint32_t size;
  uint32_t availableFrames;
  uint32_t maxNumOfFrames;
  int32_t gpuId;
  int32_t frameType;
};

struct FR_VideoFrameRendererConfig {
  uint32_t size;
  uint32_t width;
  uint32_t height;
  int32_t gpuId;
  int32_t frameType;
};

struct FR_VideoFrameRendererStatus {
  uint32_t size;
  int32_t gpuId;
  int32_t frameType;
  uint32_t reserved[2];
};

struct FR_VideoFrameRenderConfig {
  uint32_t size;
  FR_Rectangle cropRect;  // output coordinates; all 0: the whole image
  uint32_t outputWidth;
  uint32_t outputHeight;
  uint32_t reserved;
  int32_t frameType;
  int32_t frameFormat;
};

static_assert(sizeof(FR_VideoFrameAllocatorConfig) == 28, "FR_VideoFrameAllocatorConfig layout");
static_assert(sizeof(FR_VideoFrameAllocateConfig) == 32, "FR_VideoFrameAllocateConfig layout");
static_assert(sizeof(FR_VideoFrameAllocateInfo) == 20, "FR_VideoFrameAllocateInfo layout");
static_assert(sizeof(FR_VideoFrameAllocatorStatus) == 20, "FR_VideoFrameAllocatorStatus layout");
static_assert(sizeof(FR_VideoFrameRendererConfig) == 20, "FR_VideoFrameRendererConfig layout");
static_assert(sizeof(FR_VideoFrameRendererStatus) == 20, "FR_VideoFrameRendererStatus layout");
static_assert(sizeof(FR_VideoFrameRenderConfig) == 32, "FR_VideoFrameRenderConfig layout");

constexpr const char FR_VIDEO_FRAME_ALLOCATOR_GET_STATUS[] = "VideoFrameAllocator::GetStatus";

class IOrviVideoFrame : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t GetInfo(FR_VideoFrameAllocateInfo* info) = 0;
  // The engine frame, without a reference: valid while the video frame lives.
  virtual int32_t GetNativeFrame(void** frame) = 0;
};

class IOrviVideoFrameAllocator : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_VideoFrameAllocatorConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t AllocateFrame(const FR_VideoFrameAllocateConfig* config, void* pixels,
                                IOrviVideoFrame** frame) = 0;
  virtual int32_t GetStatus(FR_VideoFrameAllocatorStatus* status) = 0;
  virtual int32_t SetMaxNumOfFrames(uint32_t max_frames) = 0;
  virtual int32_t SetProperty(const char* key, void* value, void* extra) = 0;
  // FR_VIDEO_FRAME_ALLOCATOR_GET_STATUS: value an FR_VideoFrameAllocatorStatus*, extra a
  // uint32_t* time limit in milliseconds for getting the allocator's lock.
  virtual int32_t GetProperty(const char* key, void* value, void* extra) = 0;
};

class IOrviVideoFrameRenderer : public BaseObject::IRefCountedObject {
 public:
  virtual int32_t Initialize(const FR_VideoFrameRendererConfig* config) = 0;
  virtual int32_t Finalize() = 0;
  virtual int32_t RenderBuffer(const FR_VideoFrameRenderConfig* config, IOrviVideoFrame* frame,
                               void* buffer) = 0;
  virtual int32_t GetStatus(FR_VideoFrameRendererStatus* status) = 0;
};

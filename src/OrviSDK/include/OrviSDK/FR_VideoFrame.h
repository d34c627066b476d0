// Records that travel with the frames a camera module delivers.
#pragma once

#include <cstddef>
#include <cstdint>

struct FR_VideoFrameInfo {
  uint32_t size;  // at least 32
  uint32_t reserved;
  uint64_t frameNumber;
  uint64_t timestamp;
  uint64_t reserved2;
};

// Face data that a camera embedded in its stream (SEI), handed over with its frame.
struct FR_VideoFrameData {
  uint32_t size;  // 24
  uint32_t reserved;
  uint8_t* payload;
  uint32_t payloadLength;  // bytes
  uint32_t reserved2;
};

static_assert(sizeof(FR_VideoFrameInfo) == 32, "FR_VideoFrameInfo is 32 bytes");
static_assert(offsetof(FR_VideoFrameInfo, timestamp) == 16, "FR_VideoFrameInfo layout");
static_assert(sizeof(FR_VideoFrameData) == 24, "FR_VideoFrameData is 24 bytes");
static_assert(offsetof(FR_VideoFrameData, payloadLength) == 16, "FR_VideoFrameData layout");

// The engine-side resources the person recognizers size for themselves: frame allocators in CPU
// or GPU memory, the GPU frame pool's size, the frame renderers' configuration and the test for
// a usable NVIDIA GPU.
#pragma once

#include <cstdint>
#include <memory>

#include "HVOndra.h"
#include "NVCUDALib.h"
#include "OrviEngineSupport.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "ondra/api/hvf_config.h"

namespace PersonFrameResources {

constexpr uint32_t kDefaultFrameWidth = 1920;
constexpr uint32_t kDefaultFrameHeight = 1080;

// The image recognizer's allocator: width/height 0 mean 1920 x 1080, frames 0 means 8. GPU
// frames log the device memory before and after.
int32_t CreateFrameAllocator(const std::shared_ptr<HVOndra>& ondra, int32_t frame_type,
                             NVCUDALib* cuda, int32_t gpu_id, uint32_t width, uint32_t height,
                             uint32_t frames, IOrviVideoFrameAllocator** out);

// The camera recognizer's allocators: type 1 CPU, 2 GPU, else -4. `cameras` sizes the pool.
int32_t CreateCameraFrameAllocator(const std::shared_ptr<HVOndra>& ondra, int32_t frame_type,
                                   NVCUDALib* cuda, int32_t gpu_id, uint32_t width, uint32_t height,
                                   uint32_t cameras, IOrviVideoFrameAllocator** out);
int32_t CreateCPUFrameAllocator(const std::shared_ptr<HVOndra>& ondra, uint32_t width,
                                uint32_t height, uint32_t cameras, IOrviVideoFrameAllocator** out);
int32_t CreateGPUFrameAllocator(const std::shared_ptr<HVOndra>& ondra, NVCUDALib* cuda,
                                int32_t gpu_id, uint32_t width, uint32_t height, uint32_t cameras,
                                IOrviVideoFrameAllocator** out);

// How many GPU frames a pool gets for `cameras` cameras of width x height (defaults applied by
// the caller) with `free_bytes` of `total_bytes` device memory; -2 in *frames' place when the
// free memory cannot hold the base count. `pool_bytes` receives the pool's byte budget.
struct GpuFrameCount {
  int32_t result = 0;
  uint32_t frames = 0;
  uint64_t pool_bytes = 0;
};
GpuFrameCount CountGpuFrames(uint32_t cameras, uint32_t width, uint32_t height, uint64_t free_bytes,
                             uint64_t total_bytes);

// A usable NVIDIA GPU: driver 11.3 or later and a device of compute capability 5 or more.
inline bool IsSupportGpu() { return OrviEngineSupport::IsSupportGpu(); }
// The number of CUDA devices when IsSupportGpu holds, else 0.
int32_t NumOfGpuDevices();

// The configuration each frame renderer of the camera recognizer gets.
HVF::HVFConfig RendererConfig(bool gpu, int32_t gpu_id);

}  // namespace PersonFrameResources

/*
 * Sizes and creates the frame pools of the person recognizers and fills in the configuration of
 * their renderers. Camera pools are sized from the number of cameras; for GPU frames the device
 * memory is read first and CountGpuFrames turns it into a frame count. Each path then fills one
 * allocator configuration and leaves the creation to OrviEngineSupport. Nothing is kept between
 * calls.
 */
#include "PersonFrameResources.h"

#include <algorithm>

#include "LogMessage.h"
#include "OrviEngineSupport.h"

namespace PersonFrameResources {
namespace {

constexpr uint32_t kImageDefaultFrames = 8;
constexpr uint32_t kCameraDefaultFrames = 32;
// Upper limit of a GPU pool when the camera count is 0; otherwise the limit is twice the number of
// cameras.
constexpr uint32_t kCameraDefaultCap = 384;
// Budget per pixel for sizing the pool: a 1920 x 1080 frame counts as 6 * 1920 * 1080 = 12,441,600
// bytes.
constexpr uint64_t kPersonFrameBytesPerPixel = 6;
constexpr int kPersonFrameTypeCpu = 1;
constexpr int kPersonFrameTypeGpu = 2;

// Rounds down to whole units of 1,048,576 bytes; used for the log text only.
uint64_t PersonFrameMiB(uint64_t bytes) { return bytes >> 20; }

// A zero width or height is replaced on its own, so 0 x 720 becomes 1920 x 720. The frame count is
// taken as given: callers replace a zero first.
FR_VideoFrameAllocatorConfig PersonFrameConfig(uint32_t width, uint32_t height, uint32_t frames,
                                               int32_t gpu_id, int32_t frame_type) {
  FR_VideoFrameAllocatorConfig config{};
  config.size = sizeof(config);
  config.width = width != 0 ? width : kDefaultFrameWidth;
  config.height = height != 0 ? height : kDefaultFrameHeight;
  config.maxNumOfFrames = frames;
  config.numOfFrames = 0;
  config.gpuId = gpu_id;
  config.frameType = frame_type;
  return config;
}

}  // namespace

// The requested number of frames is passed on without comparing it with the free memory here,
// unlike CreateGPUFrameAllocator.
int32_t CreateFrameAllocator(const std::shared_ptr<HVOndra>& ondra, int32_t frame_type,
                             NVCUDALib* cuda, int32_t gpu_id, uint32_t width, uint32_t height,
                             uint32_t frames, IOrviVideoFrameAllocator** out) {
  return OrviEngineSupport::CreateFrameAllocator(
      ondra, cuda,
      PersonFrameConfig(width, height, frames != 0 ? frames : kImageDefaultFrames, gpu_id,
                        frame_type),
      out);
}

int32_t CreateCameraFrameAllocator(const std::shared_ptr<HVOndra>& ondra, int32_t frame_type,
                                   NVCUDALib* cuda, int32_t gpu_id, uint32_t width, uint32_t height,
                                   uint32_t cameras, IOrviVideoFrameAllocator** out) {
  int32_t result = -4;
  if (frame_type == kPersonFrameTypeCpu) {
    result = CreateCPUFrameAllocator(ondra, width, height, cameras, out);
  } else if (frame_type == kPersonFrameTypeGpu) {
    result = CreateGPUFrameAllocator(ondra, cuda, gpu_id, width, height, cameras, out);
  }
  // Positive codes become 0, so a caller sees either 0 or a negative code.
  return std::min(result, 0);
}

// Uses one frame per camera, or 32 when the camera count is 0, where the GPU pool starts from two
// per camera.
int32_t CreateCPUFrameAllocator(const std::shared_ptr<HVOndra>& ondra, uint32_t width,
                                uint32_t height, uint32_t cameras, IOrviVideoFrameAllocator** out) {
  return OrviEngineSupport::MakeFrameAllocator(
      ondra,
      PersonFrameConfig(width, height, cameras != 0 ? cameras : kCameraDefaultFrames, 0,
                        kPersonFrameTypeCpu),
      out);
}

// Starts from a base count of two frames per camera, at most 32, and raises it when memory allows.
// Example with 6 GiB free of 8 GiB at 1920 x 1080: the reserve is 3,435,973,836 bytes and the pool
// 3,006,477,108, enough for 241 frames. 4 cameras get 8 frames, 20 cameras get 40 instead of the
// base 32, and 0 cameras get 241.
GpuFrameCount CountGpuFrames(uint32_t cameras, uint32_t width, uint32_t height, uint64_t free_bytes,
                             uint64_t total_bytes) {
  GpuFrameCount count;
  // The 64-bit factor keeps the doubling from wrapping for large camera counts.
  const uint64_t doubled = 2ull * cameras;
  count.frames =
      cameras == 0 ? kCameraDefaultFrames : static_cast<uint32_t>(std::min<uint64_t>(doubled, 32));
  const uint64_t cap = cameras == 0 ? kCameraDefaultCap : doubled;
  // Without a memory reading there is nothing to check against, so the base count is returned with
  // a pool size of 0.
  if (total_bytes == 0) return count;
  // 64-bit arithmetic throughout: a 32-bit frame size wraps for large frames.
  const uint64_t frame_bytes = kPersonFrameBytesPerPixel * width * height;
  if (frame_bytes == 0) return count;
  if (free_bytes < count.frames * frame_bytes) {
    count.result = -2;
    return count;
  }
  // Two fifths of the device memory stay outside the pool. The comparison below also keeps the
  // unsigned subtraction from wrapping when less than that is free; the base count then stands.
  const uint64_t reserve = 10 * total_bytes / 25;
  if (free_bytes > reserve) {
    count.pool_bytes = free_bytes - reserve;
    // The budget can only raise the count. A pool smaller than the base count leaves the base in
    // place, since the check above has shown that it fits in the free memory.
    if (count.frames * frame_bytes < count.pool_bytes) {
      count.frames = static_cast<uint32_t>(std::min(count.pool_bytes / frame_bytes, cap));
    }
  }
  return count;
}

int32_t CreateGPUFrameAllocator(const std::shared_ptr<HVOndra>& ondra, NVCUDALib* cuda,
                                int32_t gpu_id, uint32_t width, uint32_t height, uint32_t cameras,
                                IOrviVideoFrameAllocator** out) {
  if (out == nullptr) return -4;
  // The defaults are needed here already: a zero size would make the frame size 0 and
  // CountGpuFrames would skip its memory check.
  const uint32_t frame_width = width != 0 ? width : kDefaultFrameWidth;
  const uint32_t frame_height = height != 0 ? height : kDefaultFrameHeight;
  const OrviEngineSupport::GpuMemory memory = OrviEngineSupport::ReadGpuMemory(cuda, gpu_id);
  OrviEngineSupport::LogGpuMemoryBefore(gpu_id, memory);
  const GpuFrameCount count =
      CountGpuFrames(cameras, frame_width, frame_height, memory.freeBytes, memory.totalBytes);
  if (count.result < 0) return count.result;
  // A total of 0 means that no pool size was computed, so the text leaves it out.
  if (memory.totalBytes == 0) {
    ORVI_LOG(VERBOSE) << "Allocate Frame: GPU " << gpu_id
                      << ", Frame Pool Alloc Frames: " << count.frames << " frames.";
  } else {
    ORVI_LOG(VERBOSE) << "Allocate Frame: GPU " << gpu_id
                      << ", Frame Pool Alloc Pool Size: " << PersonFrameMiB(count.pool_bytes)
                      << " MB. Alloc Frames: " << count.frames << " frames.";
  }
  const int32_t result = OrviEngineSupport::MakeFrameAllocator(
      ondra,
      PersonFrameConfig(frame_width, frame_height, count.frames, gpu_id, kPersonFrameTypeGpu), out);
  if (result == 0) OrviEngineSupport::LogGpuMemoryAfter(cuda, gpu_id);
  return result;
}

int32_t NumOfGpuDevices() {
  NVCUDALib cuda;
  // The order of the conditions matters: the version is queried only after the library has loaded,
  // and the devices are counted only if the version suffices. The library is closed in every case.
  const int32_t count =
      cuda.Load() != nullptr && cuda.IsCudaSupported(11, 3) ? cuda.GetCudaDeviceCount() : 0;
  cuda.Close();
  return count;
}

HVF::HVFConfig RendererConfig(bool gpu, int32_t gpu_id) {
  HVF::HVFConfig config{};
  config.inferenceEngine = gpu ? HVF::HVF_IE_HARDWARE_DNN : HVF::HVF_IE_SOFTWARE_DNN;
  // The field holds eight bits. The engine set-up passes an id that is already uint8_t, so nothing
  // is lost on that path.
  config.gpuId = static_cast<uint8_t>(gpu_id);
  config.targetDevice = static_cast<HVF::TargetDevice>(0);
  return config;
}

}  // namespace PersonFrameResources

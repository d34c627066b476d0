#include "PersonFrameResources.h"

#include <algorithm>
#include <new>

#include "CudaDriverApi.h"
#include "LogMessage.h"
#include "OrviVideoFrameAllocator.h"

namespace PersonFrameResources {
namespace {

constexpr uint32_t kImageDefaultFrames = 8;
constexpr uint32_t kCameraDefaultFrames = 32;
constexpr uint32_t kCameraDefaultCap = 384;
constexpr uint64_t kPersonFrameBytesPerPixel = 6;
constexpr int kPersonFrameTypeCpu = 1;
constexpr int kPersonFrameTypeGpu = 2;

using PersonCuDeviceTotalMem_t = cuda_driver::CUresult (*)(size_t* bytes, cuda_driver::CUdevice);

uint64_t PersonFrameMiB(uint64_t bytes) { return bytes >> 20; }

// The device's total memory straight from the driver; 0 on any failure.
uint64_t PersonFrameDeviceTotal(NVCUDALib* cuda, int32_t gpu_id) {
  void* library = cuda == nullptr ? nullptr : cuda->Load();
  auto init = cuda_driver::Symbol<cuda_driver::cuInit_t>(library, "cuInit");
  auto get_device = cuda_driver::Symbol<cuda_driver::cuDeviceGet_t>(library, "cuDeviceGet");
  auto total_mem = cuda_driver::Symbol<PersonCuDeviceTotalMem_t>(library, "cuDeviceTotalMem_v2");
  cuda_driver::CUdevice device = 0;
  size_t bytes = 0;
  if (init == nullptr || init(0) != 0 || get_device == nullptr ||
      get_device(&device, gpu_id) != 0 || total_mem == nullptr || total_mem(&bytes, device) != 0) {
    return 0;
  }
  return bytes;
}

struct PersonFrameMemory {
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  uint64_t device_bytes = 0;
};

PersonFrameMemory PersonFrameReadMemory(NVCUDALib* cuda, int32_t gpu_id) {
  PersonFrameMemory memory;
  if (cuda == nullptr || !cuda->GetDeviceMemInfo(gpu_id, &memory.free_bytes, &memory.total_bytes)) {
    memory.free_bytes = 0;
    memory.total_bytes = 0;
  }
  memory.device_bytes = PersonFrameDeviceTotal(cuda, gpu_id);
  return memory;
}

void PersonFrameLogBefore(int32_t gpu_id, const PersonFrameMemory& memory) {
  if (memory.total_bytes != 0) {
    ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpu_id
                      << ", CUDA Free Memory:" << PersonFrameMiB(memory.free_bytes) << " MB.";
    ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpu_id
                      << ", CUDA Total Memory:" << PersonFrameMiB(memory.total_bytes) << " MB.";
  }
  if (memory.device_bytes != 0) {
    ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpu_id
                      << ", Device Total Memory:" << PersonFrameMiB(memory.device_bytes) << " MB.";
  }
}

void PersonFrameLogAfter(NVCUDALib* cuda, int32_t gpu_id) {
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  if (cuda != nullptr && cuda->GetDeviceMemInfo(gpu_id, &free_bytes, &total_bytes) &&
      total_bytes != 0) {
    ORVI_LOG(VERBOSE) << "Allocate Frame After: GPU " << gpu_id
                      << ", CUDA Free Memory:" << PersonFrameMiB(free_bytes) << " MB.";
  }
}

// Makes and initialises one allocator; the out slot's earlier allocator is released.
int32_t PersonFrameMakeAllocator(const std::shared_ptr<HVOndra>& ondra,
                                 const FR_VideoFrameAllocatorConfig& config,
                                 IOrviVideoFrameAllocator** out) {
  IOrviVideoFrameAllocator* allocator = nullptr;
  if (!OrviVideoFrameAllocator::CreateInstance(ondra, &allocator)) return -2;
  const int32_t result = allocator->Initialize(&config);
  if (result < 0) {
    allocator->Release();
    return result;
  }
  if (*out != nullptr) (*out)->Release();
  *out = allocator;
  return 0;
}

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

int32_t CreateFrameAllocator(const std::shared_ptr<HVOndra>& ondra, int32_t frame_type,
                             NVCUDALib* cuda, int32_t gpu_id, uint32_t width, uint32_t height,
                             uint32_t frames, IOrviVideoFrameAllocator** out) {
  if (out == nullptr) return -4;
  const FR_VideoFrameAllocatorConfig config = PersonFrameConfig(
      width, height, frames != 0 ? frames : kImageDefaultFrames, gpu_id, frame_type);
  if (frame_type == kPersonFrameTypeGpu) {
    PersonFrameLogBefore(gpu_id, PersonFrameReadMemory(cuda, gpu_id));
    ORVI_LOG(VERBOSE) << "Allocate Frame: GPU " << gpu_id
                      << ", Frame Pool Alloc Frames: " << config.maxNumOfFrames << " frames.";
  } else {
    ORVI_LOG(VERBOSE) << "Allocate Frame: CPU, Frame Pool Alloc Frames: " << config.maxNumOfFrames
                      << " frames.";
  }
  const int32_t result = PersonFrameMakeAllocator(ondra, config, out);
  if (result == 0 && frame_type == kPersonFrameTypeGpu) PersonFrameLogAfter(cuda, gpu_id);
  return result;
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
  return std::min(result, 0);
}

int32_t CreateCPUFrameAllocator(const std::shared_ptr<HVOndra>& ondra, uint32_t width,
                                uint32_t height, uint32_t cameras, IOrviVideoFrameAllocator** out) {
  if (out == nullptr) return -4;
  return PersonFrameMakeAllocator(
      ondra,
      PersonFrameConfig(width, height, cameras != 0 ? cameras : kCameraDefaultFrames, 0,
                        kPersonFrameTypeCpu),
      out);
}

GpuFrameCount CountGpuFrames(uint32_t cameras, uint32_t width, uint32_t height, uint64_t free_bytes,
                             uint64_t total_bytes) {
  GpuFrameCount count;
  const uint64_t doubled = 2ull * cameras;
  count.frames =
      cameras == 0 ? kCameraDefaultFrames : static_cast<uint32_t>(std::min<uint64_t>(doubled, 32));
  const uint64_t cap = cameras == 0 ? kCameraDefaultCap : doubled;
  if (total_bytes == 0) return count;
  // 64-bit arithmetic throughout: a 32-bit frame size wraps for large frames.
  const uint64_t frame_bytes = kPersonFrameBytesPerPixel * width * height;
  if (frame_bytes == 0) return count;
  if (free_bytes < count.frames * frame_bytes) {
    count.result = -2;
    return count;
  }
  const uint64_t reserve = 10 * total_bytes / 25;
  if (free_bytes > reserve) {
    count.pool_bytes = free_bytes - reserve;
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
  const uint32_t frame_width = width != 0 ? width : kDefaultFrameWidth;
  const uint32_t frame_height = height != 0 ? height : kDefaultFrameHeight;
  const PersonFrameMemory memory = PersonFrameReadMemory(cuda, gpu_id);
  PersonFrameLogBefore(gpu_id, memory);
  const GpuFrameCount count =
      CountGpuFrames(cameras, frame_width, frame_height, memory.free_bytes, memory.total_bytes);
  if (count.result < 0) return count.result;
  if (memory.total_bytes == 0) {
    ORVI_LOG(VERBOSE) << "Allocate Frame: GPU " << gpu_id
                      << ", Frame Pool Alloc Frames: " << count.frames << " frames.";
  } else {
    ORVI_LOG(VERBOSE) << "Allocate Frame: GPU " << gpu_id
                      << ", Frame Pool Alloc Pool Size: " << PersonFrameMiB(count.pool_bytes)
                      << " MB. Alloc Frames: " << count.frames << " frames.";
  }
  const int32_t result = PersonFrameMakeAllocator(
      ondra,
      PersonFrameConfig(frame_width, frame_height, count.frames, gpu_id, kPersonFrameTypeGpu), out);
  if (result == 0) PersonFrameLogAfter(cuda, gpu_id);
  return result;
}

bool IsSupportGpu() {
  NVCUDALib cuda;
  const bool supported = cuda.Load() != nullptr && cuda.IsCudaSupported(11, 3);
  cuda.Close();
  return supported;
}

int32_t NumOfGpuDevices() {
  NVCUDALib cuda;
  const int32_t count =
      cuda.Load() != nullptr && cuda.IsCudaSupported(11, 3) ? cuda.GetCudaDeviceCount() : 0;
  cuda.Close();
  return count;
}

HVF::HVFConfig RendererConfig(bool gpu, int32_t gpu_id) {
  HVF::HVFConfig config{};
  config.inferenceEngine = gpu ? HVF::HVF_IE_HARDWARE_DNN : HVF::HVF_IE_SOFTWARE_DNN;
  config.gpuId = static_cast<uint8_t>(gpu_id);
  config.targetDevice = static_cast<HVF::TargetDevice>(0);
  return config;
}

}  // namespace PersonFrameResources

#include "OrviEngineSupport.h"

#include <new>

#include "CudaDriverApi.h"
#include "ErrorMessage.h"
#include "LogMessage.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoFrameAllocator.h"
#include "hv_utility/file/dir_utils.h"
#include "hv_utility/file/path.h"

namespace {

constexpr uint32_t kEngineSupportDefaultFrameSide = 1280;
constexpr uint32_t kEngineSupportDefaultFrames = 8;
constexpr int32_t kEngineSupportGpuMemory = 2;

// The device's whole memory as the driver reports it for the device itself.
bool EngineSupportDeviceTotalMiB(NVCUDALib& cuda, uint32_t gpuId, uint64_t* totalMiB) {
  void* library = cuda.Load();
  auto init = cuda_driver::Symbol<cuda_driver::cuInit_t>(library, "cuInit");
  auto get_device = cuda_driver::Symbol<cuda_driver::cuDeviceGet_t>(library, "cuDeviceGet");
  auto total_mem =
      cuda_driver::Symbol<cuda_driver::cuDeviceTotalMem_t>(library, "cuDeviceTotalMem_v2");
  cuda_driver::CUdevice device = 0;
  size_t bytes = 0;
  if (init == nullptr || init(0) != 0 || get_device == nullptr ||
      get_device(&device, static_cast<int>(gpuId)) != 0 || total_mem == nullptr ||
      total_mem(&bytes, device) != 0) {
    return false;
  }
  *totalMiB = static_cast<uint64_t>(bytes) >> 20;
  return true;
}

struct EngineSupportAcceleratorCheck {
  int32_t bit;
  bool detector;
  OrviEngineSupport::Accelerator accelerator;
  const char* refusal;
};

constexpr EngineSupportAcceleratorCheck kEngineSupportAcceleratorChecks[] = {
    {0x200, true, OrviEngineSupport::kAcceleratorSnpe,
     "Inference engine of SNPE for device is not supported!!"},
    {0x400, false, OrviEngineSupport::kAcceleratorSnpe,
     "Inference engine of SNPE for device is not supported!!"},
    {0x100, true, OrviEngineSupport::kAcceleratorMtkNp3,
     "Inference engine of MTK NP3 for device is not supported!!"},
    {0x2000, false, OrviEngineSupport::kAcceleratorMtkNp3,
     "Inference engine of MTK NP3 for device is not supported!!"},
    {0x10000, true, OrviEngineSupport::kAcceleratorMtkNp6,
     "Inference engine of MTK NP6 for device is not supported!!"},
    {0x20000, false, OrviEngineSupport::kAcceleratorMtkNp6,
     "Inference engine of MTK NP6 for device is not supported!!"},
    {0x4000, true, OrviEngineSupport::kAcceleratorSnpeDsp,
     "Inference engine of SNPE DSP for device is not supported!!"},
    {0x8000, false, OrviEngineSupport::kAcceleratorSnpeDsp,
     "Inference engine of SNPE DSP for device is not supported!!"},
};

// The refusal of a model that cannot run on the accelerator of `bit` whatever the device says.
const char* EngineSupportModelRefusal(int32_t bit, int32_t level) {
  if (bit == 0x400 && (level == 2 || level == 4)) {
    return "Inference engine of SNPE for H1/H2 model is not supported!!";
  }
  if (bit == 0x8000 && (level == 10 || (level >= 13 && level <= 15) || level == 18 ||
                        level == 19 || level == 20)) {
    return "Inference engine of SNPE DSP for H5/VH5/H6/VH6/H10 model is not supported!!";
  }
  return nullptr;
}

}  // namespace

const char* OrviEngineSupport::CheckAccelerators(
    int32_t group, int32_t speedLevel, const std::function<bool(bool detector)>& probeFails,
    const std::function<void(Accelerator, bool)>& mark) {
  for (const EngineSupportAcceleratorCheck& check : kEngineSupportAcceleratorChecks) {
    if ((group & check.bit) == 0) continue;
    const char* refusal = EngineSupportModelRefusal(check.bit, speedLevel);
    if (refusal == nullptr && probeFails(check.detector)) refusal = check.refusal;
    mark(check.accelerator, refusal == nullptr);
    if (refusal != nullptr) return refusal;
  }
  return nullptr;
}

bool OrviEngineSupport::IsSupportGpu() {
  NVCUDALib cuda;
  const bool supported = cuda.IsCudaSupported(11, 3);
  cuda.Close();
  return supported;
}

int32_t OrviEngineSupport::QueryVpuCount(HVF::TargetDevice device, uint32_t* count,
                                         HVOndra* engine) {
  if (engine == nullptr || count == nullptr) return FR_INVALID_ARGUMENT;
  if (engine->engine == nullptr || engine->InitializeOnce() != 0) return FR_FAIL;
  return engine->QueryOpenvinoVpuCount(device, count) ? FR_OK : FR_FAIL;
}

const char* OrviEngineSupport::DeviceName(int32_t engineType, HVF::TargetDevice device) {
  if (engineType == HVF::HVF_IE_HARDWARE_DNN) return "NV_GPU";
  if (engineType == HVF::HVF_IE_OPENVINO) {
    return device == HVF::TARGET_DEVICE_VPU ? "INTEL_MOVIDIUS_VPU_MYRIAD"
                                            : "INTEL_MOVIDIUS_VPU_HDDL";
  }
  return "";
}

int32_t OrviEngineSupport::CovertMemoryErrorLogAndRet(int32_t engineType,
                                                      HVF::TargetDevice device) {
  ORVI_LOG(ERROR) << LOG::generateLogMessage(FR_OUT_OF_MEMORY, true,
                                             DeviceName(engineType, device));
  return FR_OUT_OF_MEMORY;
}

bool OrviEngineSupport::DeviceTotalMiB(NVCUDALib& cuda, uint32_t gpuId, uint64_t* totalMiB) {
  return EngineSupportDeviceTotalMiB(cuda, gpuId, totalMiB);
}

bool OrviEngineSupport::GpuMemoryMiB(NVCUDALib& cuda, uint32_t gpuId, uint64_t* freeMiB,
                                     uint64_t* totalMiB) {
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  if (!cuda.GetDeviceMemInfo(static_cast<int>(gpuId), &free_bytes, &total_bytes)) return false;
  *freeMiB = free_bytes >> 20;
  *totalMiB = total_bytes >> 20;
  return true;
}

int32_t OrviEngineSupport::CreateFrameAllocator(const std::shared_ptr<HVOndra>& engine,
                                                int32_t memoryKind, NVCUDALib& cuda, uint32_t gpuId,
                                                uint32_t width, uint32_t height, uint32_t frames,
                                                IOrviVideoFrameAllocator** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  FR_VideoFrameAllocatorConfig config{};
  config.size = sizeof(config);
  config.width = width != 0 ? width : kEngineSupportDefaultFrameSide;
  config.height = height != 0 ? height : kEngineSupportDefaultFrameSide;
  config.numOfFrames = frames != 0 ? frames : kEngineSupportDefaultFrames;
  config.maxNumOfFrames = config.numOfFrames;
  config.gpuId = static_cast<int32_t>(gpuId);
  config.frameType = memoryKind;
  const bool gpu = memoryKind == kEngineSupportGpuMemory;
  if (gpu) {
    uint64_t free_mib = 0;
    uint64_t total_mib = 0;
    if (GpuMemoryMiB(cuda, gpuId, &free_mib, &total_mib)) {
      ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpuId
                        << ", CUDA Free Memory:" << free_mib << " MB.";
      ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpuId
                        << ", CUDA Total Memory:" << total_mib << " MB.";
    }
    uint64_t device_mib = 0;
    if (EngineSupportDeviceTotalMiB(cuda, gpuId, &device_mib)) {
      ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpuId
                        << ", Device Total Memory:" << device_mib << " MB.";
    }
    ORVI_LOG(VERBOSE) << "Allocate Frame: GPU " << gpuId
                      << ", Frame Pool Alloc Frames: " << config.numOfFrames << " frames.";
  } else {
    ORVI_LOG(VERBOSE) << "Allocate Frame: CPU, Frame Pool Alloc Frames: " << config.numOfFrames
                      << " frames.";
  }
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator;
  if (!OrviVideoFrameAllocator::CreateInstance(engine, allocator.put())) return FR_OUT_OF_MEMORY;
  const int32_t result = allocator->Initialize(&config);
  if (result != FR_OK) return result;
  if (gpu) {
    uint64_t free_mib = 0;
    uint64_t total_mib = 0;
    if (GpuMemoryMiB(cuda, gpuId, &free_mib, &total_mib)) {
      ORVI_LOG(VERBOSE) << "Allocate Frame After: GPU " << gpuId
                        << ", CUDA Free Memory:" << free_mib << " MB.";
    }
  }
  if (*out != nullptr) (*out)->Release();
  *out = allocator.release();
  return FR_OK;
}

int32_t OrviEngineSupport::DescriptionMissing(const std::string& modelDir) {
  std::string missing = "a FaceAttr.json or Detect.json below " + modelDir +
                        ", or a model's entry in one of them or in model.json";
  for (const char* name : {"model.json", "common/FaceAttr.json"}) {
    if (hv_utility::fileutils::Path::exists(modelDir + name)) continue;
    missing = modelDir + name;
    break;
  }
  ORVI_LOG(ERROR) << "Model description file is missing!! " << missing;
  return FR_RUNTIME_FILE_NOT_COMPLETE;
}

int32_t OrviEngineSupport::RuntimeFileFailure(int32_t lastError, const char* missingModel,
                                              const std::string& modelDir) {
  if (lastError == kLastErrorNetwork) {
    ORVI_LOG(ERROR) << missingModel;
    return FR_RUNTIME_FILE_NOT_COMPLETE;
  }
  if (lastError == kLastErrorDescription) return DescriptionMissing(modelDir);
  return FR_OK;
}

bool OrviEngineSupport::MakeCacheDataDir(const std::string& appDataPath, std::string* dir) {
  namespace fu = hv_utility::fileutils;
  fu::Path path(appDataPath);
  for (const char* part : {"Halvex", "OrviSDK", "CacheData"}) {
    path += part;
    if (fu::Path::dirExists(path)) continue;
    if (!fu::CreateDirs(path) || !fu::EnableFilePermissionForAll(path, true)) return false;
  }
  *dir = path.str() + "/";
  return true;
}

/*
 * Answers the device questions of an engine set-up from fixed bit tables, the CUDA driver and the
 * engine itself. PreferenceGroups orders the accelerator bits, and the engine and device functions
 * turn one such group into the two numbers a configuration takes; they have to be read together,
 * since different accelerators can share an engine type or a device. CheckAccelerators then asks
 * the caller's probe about the bits in its table. The rest builds the frame pool, with GPU memory
 * logged around the allocation, and turns failures into a log line and an SDK code.
 */
#include "OrviEngineSupport.h"

#include <initializer_list>
#include <new>

#include "CacheDataFolder.h"
#include "CudaDriverApi.h"
#include "ErrorMessage.h"
#include "LogMessage.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoFrameAllocator.h"
#include "hv_utility/file/path.h"

namespace {

constexpr uint32_t kEngineSupportDefaultFrameSide = 1280;
constexpr uint32_t kEngineSupportDefaultFrames = 8;
// The frameType value for GPU memory; CreateFrameAllocator logs the GPU's memory for this kind
// alone.
constexpr int32_t kEngineSupportGpuMemory = 2;

// The device's whole memory as the driver reports it for the device itself; 0 when it cannot
// tell.
uint64_t EngineSupportDeviceTotal(NVCUDALib* cuda, uint32_t gpuId) {
  void* library = cuda != nullptr ? cuda->Load() : nullptr;
  auto init = cuda_driver::Symbol<cuda_driver::cuInit_t>(library, "cuInit");
  auto get_device = cuda_driver::Symbol<cuda_driver::cuDeviceGet_t>(library, "cuDeviceGet");
  auto total_mem =
      cuda_driver::Symbol<cuda_driver::cuDeviceTotalMem_t>(library, "cuDeviceTotalMem_v2");
  cuda_driver::CUdevice device = 0;
  size_t bytes = 0;
  // The order of the tests matters: cuInit must succeed before other driver calls work, and
  // cuDeviceGet fills `device` before cuDeviceTotalMem reads it. Each entry point is checked for
  // null just before its call, so an older or absent driver ends in 0.
  if (init == nullptr || init(0) != 0 || get_device == nullptr ||
      get_device(&device, static_cast<int>(gpuId)) != 0 || total_mem == nullptr ||
      total_mem(&bytes, device) != 0) {
    return 0;
  }
  return bytes;
}

// Rounds down, so less than 1048576 bytes shows as 0.
uint64_t EngineSupportMiB(uint64_t bytes) { return bytes >> 20; }

// An accelerator's bit and the engine type it selects.
struct EngineSupportEngineRow {
  int32_t bit;
  int32_t engine;
};

// The first matching row wins, so the order of the rows settles a group with several bits. A row
// whose bit is 0 never matches, which lets a layout leave an accelerator out.
int32_t EngineSupportFirstEngine(int32_t group,
                                 std::initializer_list<EngineSupportEngineRow> rows) {
  for (const EngineSupportEngineRow& row : rows) {
    if ((group & row.bit) != 0) return row.engine;
  }
  return 0;
}

// Takes effect only beside a VPU bit: it changes that device from 5 to 6 and selects no device by
// itself.
constexpr int32_t kEngineSupportHddlBit = 0x80;

// NVIDIA, MTK and engine-11 groups all end at device 2, so for them the engine type alone tells
// the hardware apart. If both SNPE bits are set, the DSP wins with 10.
int32_t EngineSupportDevice(int32_t group, int32_t vpuBit, int32_t snpeDspBit, int32_t snpeBit) {
  if ((group & vpuBit) != 0) return (group & kEngineSupportHddlBit) != 0 ? 6 : 5;
  if ((group & snpeDspBit) != 0) return 10;
  return (group & snpeBit) != 0 ? 3 : 2;
}

// One row per bit: `detector` picks which probe the bit needs, so an accelerator has one row for
// the detector and one for the extractor.
struct EngineSupportAcceleratorCheck {
  int32_t bit;
  bool detector;
  OrviEngineSupport::Accelerator accelerator;
  const char* refusal;
};

// The row order is the order of the walk and thus decides which refusal is reported when several
// accelerators would fail. The engine-11 bits 0x800 and 0x1000 have no row, so they pass
// CheckAccelerators without a probe.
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
  // Only extractor bits are tested here; a detector bit always goes on to the probe. Level 4 is
  // refused for bit 0x400 but not for 0x8000, and level 14 the other way round.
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

// The detector and extractor bits of an accelerator share a group, so both are tried in the same
// attempt. SNPE and SNPE DSP also share one, which means that a refusal of either moves past both.
std::vector<OrviEngineSupport::PreferenceGroup> OrviEngineSupport::PreferenceGroups(
    const PreferenceLayout& layout) {
  return {{layout.detectorVpu | layout.extractorVpu | kEngineSupportHddlBit, true},
          {0x100 | 0x2000, false},
          {0x10000 | 0x20000, false},
          {0x200 | 0x400 | 0x4000 | 0x8000, false},
          {0x800 | 0x1000, false},
          {layout.detectorGpu | layout.extractorGpu, true}};
}

// SNPE (0x200) and SNPE DSP (0x4000) both give 9; DetectorDevice separates them with 3 and 10.
int32_t OrviEngineSupport::DetectorEngine(int32_t group, const PreferenceLayout& layout) {
  return EngineSupportFirstEngine(group, {{layout.detectorVpu, 5},
                                          {0x100, 10},
                                          {0x10000, 13},
                                          {0x200, 9},
                                          {0x800, 11},
                                          {0x4000, 9},
                                          {layout.detectorGpu, 1}});
}

// The GPU comes second here but last for the detector. That matters only for a group that mixes
// GPU bits with those of a later row; such a group can give the two different engines.
int32_t OrviEngineSupport::ExtractorEngine(int32_t group, const PreferenceLayout& layout) {
  return EngineSupportFirstEngine(group, {{layout.extractorVpu, 5},
                                          {layout.extractorGpu, 1},
                                          {0x400, 9},
                                          {0x2000, 10},
                                          {0x20000, 13},
                                          {0x1000, 11},
                                          {0x8000, 9}});
}

int32_t OrviEngineSupport::DetectorDevice(int32_t group, const PreferenceLayout& layout) {
  return EngineSupportDevice(group, layout.detectorVpu, 0x4000, 0x200);
}

int32_t OrviEngineSupport::ExtractorDevice(int32_t group, const PreferenceLayout& layout) {
  return EngineSupportDevice(group, layout.extractorVpu, 0x8000, 0x400);
}

// The braces value-initialise the structure first, so fields not set below hold no leftover data.
// Callers that move to an accelerator must replace both the engine and the device.
HVF::HVFFaceAttrConfig OrviEngineSupport::DefaultAttrConfig() {
  HVF::HVFFaceAttrConfig config{};
  config.inferenceEngine = HVF::HVF_IE_SOFTWARE_DNN;
  config.targetDevice = HVF::TARGET_DEVICE_CPU;
  config.feature_model_id = 14;
  config.normalize_feature = true;
  config.enable_emotion = true;
  config.enable_age = true;
  config.enable_gender = true;
  config.enable_three_class = true;
  config.landmark_model_id = 3;
  return config;
}

// For group 0x600 at speed level 4, bit 0x200 is probed as the detector. If that passes,
// mark(SNPE, true) is called; bit 0x400 is then refused by its level without a probe, and
// mark(SNPE, false) follows. One accelerator can thus be marked twice, with the refusal last.
const char* OrviEngineSupport::CheckAccelerators(
    int32_t group, int32_t speedLevel, const std::function<bool(bool detector)>& probeFails,
    const std::function<void(Accelerator, bool)>& mark) {
  for (const EngineSupportAcceleratorCheck& check : kEngineSupportAcceleratorChecks) {
    if ((group & check.bit) == 0) continue;
    const char* refusal = EngineSupportModelRefusal(check.bit, speedLevel);
    if (refusal == nullptr && probeFails(check.detector)) refusal = check.refusal;
    // Marked before the return so that the refusal itself is recorded. Accelerators after it in
    // the table get no mark at all, so the caller needs a starting value for them.
    mark(check.accelerator, refusal == nullptr);
    if (refusal != nullptr) return refusal;
  }
  return nullptr;
}

bool OrviEngineSupport::IsSupportGpu() {
  NVCUDALib cuda;
  // The answer is kept in a local so that the library can be closed before returning.
  const bool supported = cuda.IsCudaSupported(11, 3);
  cuda.Close();
  return supported;
}

int32_t OrviEngineSupport::QueryVpuCount(HVF::TargetDevice device, uint32_t* count,
                                         HVOndra* engine) {
  if (engine == nullptr || count == nullptr) return FR_INVALID_ARGUMENT;
  // The engine is initialised before it is asked; if that fails, *count is left as the caller set
  // it.
  if (engine->engine == nullptr || engine->InitializeOnce() != 0) return FR_FAIL;
  return engine->QueryOpenvinoVpuCount(device, count) ? FR_OK : FR_FAIL;
}

// The engine type decides first, and the device matters only for OpenVINO, where anything other
// than the VPU is named as HDDL. Other engines, MTK and SNPE among them, give an empty name.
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

// The two sources are independent: when the context query fails, its pair is zeroed so that no
// half-filled value is logged, and the device total is still asked for.
OrviEngineSupport::GpuMemory OrviEngineSupport::ReadGpuMemory(NVCUDALib* cuda, uint32_t gpuId) {
  GpuMemory memory;
  if (cuda == nullptr ||
      !cuda->GetDeviceMemInfo(static_cast<int>(gpuId), &memory.freeBytes, &memory.totalBytes)) {
    memory.freeBytes = memory.totalBytes = 0;
  }
  memory.deviceBytes = EngineSupportDeviceTotal(cuda, gpuId);
  return memory;
}

// A zero means unknown, so each source has its own guard and one can be logged without the other.
void OrviEngineSupport::LogGpuMemoryBefore(uint32_t gpuId, const GpuMemory& memory) {
  if (memory.totalBytes != 0) {
    ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpuId
                      << ", CUDA Free Memory:" << EngineSupportMiB(memory.freeBytes) << " MB.";
    ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpuId
                      << ", CUDA Total Memory:" << EngineSupportMiB(memory.totalBytes) << " MB.";
  }
  if (memory.deviceBytes != 0) {
    ORVI_LOG(VERBOSE) << "Allocate Frame Before: GPU " << gpuId
                      << ", Device Total Memory:" << EngineSupportMiB(memory.deviceBytes)
                      << " MB.";
  }
}

void OrviEngineSupport::LogGpuMemoryAfter(NVCUDALib* cuda, uint32_t gpuId) {
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  if (cuda != nullptr &&
      cuda->GetDeviceMemInfo(static_cast<int>(gpuId), &free_bytes, &total_bytes) &&
      total_bytes != 0) {
    ORVI_LOG(VERBOSE) << "Allocate Frame After: GPU " << gpuId
                      << ", CUDA Free Memory:" << EngineSupportMiB(free_bytes) << " MB.";
  }
}

// *out must hold null or a live allocator, because an old one is released here. That happens only
// after the new one has initialised, so any failure leaves the caller's allocator in place, and
// the scoped reference drops the unfinished one.
int32_t OrviEngineSupport::MakeFrameAllocator(const std::shared_ptr<HVOndra>& engine,
                                              const FR_VideoFrameAllocatorConfig& config,
                                              IOrviVideoFrameAllocator** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator;
  if (!OrviVideoFrameAllocator::CreateInstance(engine, allocator.put())) return FR_OUT_OF_MEMORY;
  const int32_t result = allocator->Initialize(&config);
  if (result != FR_OK) return result;
  // The old pool still exists while the new one is set up, so both take memory for a moment.
  // release() then hands the new reference to the caller, who must release it.
  if (*out != nullptr) (*out)->Release();
  *out = allocator.release();
  return FR_OK;
}

// Each zero is replaced by itself: width 1920 with height 0 gives 1920 x 1280, not a square. The
// frame count is also the maximum, so 0 frames gives 8 for both.
int32_t OrviEngineSupport::CreateFrameAllocator(const std::shared_ptr<HVOndra>& engine,
                                                int32_t memoryKind, NVCUDALib& cuda, uint32_t gpuId,
                                                uint32_t width, uint32_t height, uint32_t frames,
                                                IOrviVideoFrameAllocator** out) {
  FR_VideoFrameAllocatorConfig config{};
  config.size = sizeof(config);
  config.width = width != 0 ? width : kEngineSupportDefaultFrameSide;
  config.height = height != 0 ? height : kEngineSupportDefaultFrameSide;
  config.numOfFrames = frames != 0 ? frames : kEngineSupportDefaultFrames;
  config.maxNumOfFrames = config.numOfFrames;
  config.gpuId = static_cast<int32_t>(gpuId);
  config.frameType = memoryKind;
  return CreateFrameAllocator(engine, &cuda, config, out);
}

int32_t OrviEngineSupport::CreateFrameAllocator(const std::shared_ptr<HVOndra>& engine,
                                                NVCUDALib* cuda,
                                                const FR_VideoFrameAllocatorConfig& config,
                                                IOrviVideoFrameAllocator** out) {
  // Checked before any logging, so a call without a place for the result leaves no allocation
  // lines behind.
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  const bool gpu = config.frameType == kEngineSupportGpuMemory;
  const auto gpuId = static_cast<uint32_t>(config.gpuId);
  if (gpu) {
    // Has to come before the allocation: the free memory here, less the free memory logged
    // afterwards, shows roughly what the pool took, apart from other users of the GPU.
    LogGpuMemoryBefore(gpuId, ReadGpuMemory(cuda, gpuId));
    ORVI_LOG(VERBOSE) << "Allocate Frame: GPU " << gpuId
                      << ", Frame Pool Alloc Frames: " << config.maxNumOfFrames << " frames.";
  } else {
    ORVI_LOG(VERBOSE) << "Allocate Frame: CPU, Frame Pool Alloc Frames: " << config.maxNumOfFrames
                      << " frames.";
  }
  const int32_t result = MakeFrameAllocator(engine, config, out);
  if (result == FR_OK && gpu) LogGpuMemoryAfter(cuda, gpuId);
  return result;
}

// `modelDir` must end in a slash, since the names are appended directly. If "/b/model/model.json"
// exists but the shared file does not, the line names "/b/model/common/FaceAttr.json". If both
// exist, the general text set first remains, as the fault then lies in another description or in
// an entry.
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

// FR_OK here means only that no runtime file is to blame, not that the object was made;
// CreationFailure goes on to map the code.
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
  // Filled locally so that *dir changes only on success. The slash added below lets callers append
  // file names directly.
  std::string folder;
  if (!CacheDataFolder::Make(appDataPath, CacheDataFolder::Mode::kEveryMadeFolder, &folder)) {
    return false;
  }
  *dir = folder + "/";
  return true;
}

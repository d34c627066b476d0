// Device and engine questions that every recognizer and detector asks the same way while it sets
// up its engine objects: whether an NVIDIA GPU can run the engine, how many VPUs there are, the
// frame pool of the engine, and the public text of an out-of-memory failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HVOndra.h"
#include "NVCUDALib.h"
#include "OrviSDK/IOrviVideoFrame.h"

class OrviEngineSupport {
 public:
  // The accelerators whose engines are probed one bit of the engine group at a time.
  enum Accelerator {
    kAcceleratorSnpe,
    kAcceleratorMtkNp3,
    kAcceleratorMtkNp6,
    kAcceleratorSnpeDsp
  };
  // Walks the accelerator bits set in `group` in a fixed order and stops at the first refusal.
  // Some extraction model speed levels cannot run on an accelerator at all; otherwise
  // probeFails(true) for the detector's bit, probeFails(false) for the extractor's, tells whether
  // the engine cannot run there. mark(accelerator, supported) records each answer, the refusal
  // included. Returns the refusal's text, or null when every wanted accelerator is supported.
  static const char* CheckAccelerators(int32_t group, int32_t speedLevel,
                                       const std::function<bool(bool detector)>& probeFails,
                                       const std::function<void(Accelerator, bool)>& mark);
  // An NVIDIA GPU of compute capability 5 or more behind a driver of at least 11.3.
  static bool IsSupportGpu();
  // -4 for a null engine or count; -1 without an engine object, when it cannot be initialised or
  // when the engine cannot answer; else 0.
  static int32_t QueryVpuCount(HVF::TargetDevice device, uint32_t* count, HVOndra* engine);
  // Logs the device's out-of-memory text at ERROR and returns -2.
  static int32_t CovertMemoryErrorLogAndRet(int32_t engineType, HVF::TargetDevice device);
  // The engine's last errors that point at a runtime file: a model description it could not
  // read or that lacks the model asked for, and a network file.
  static constexpr int32_t kLastErrorDescription = 19;
  static constexpr int32_t kLastErrorNetwork = 20;
  // For the engine's last error 19, a model description of `modelDir` it could not read: logs
  // at ERROR which file is absent (the catalogue, then the shared FaceAttr.json, else the
  // engine's own descriptions below the folder, or a model's entry in one) and returns -50.
  static int32_t DescriptionMissing(const std::string& modelDir);
  // What an engine object that failed to be made answers for the engine's last error: -50 for a
  // network file (after logging `missingModel`) or a description (DescriptionMissing); 0 when the
  // error names no runtime file, and the caller maps the failure itself.
  static int32_t RuntimeFileFailure(int32_t lastError, const char* missingModel,
                                    const std::string& modelDir);
  // The HDDL service needs no path on this platform.
  static int32_t SetHDDLPath() { return 0; }
  static bool CheckOrviEngineDependency() { return true; }
  // Replaces *out with a new frame allocator of `frames` frames (8 when 0) of width x height
  // (1280 when 0), in GPU memory for memory kind 2 and host memory otherwise: 0, -4 for a null
  // out, -2 when the allocator cannot be made, or the code of its Initialize.
  static int32_t CreateFrameAllocator(const std::shared_ptr<HVOndra>& engine, int32_t memoryKind,
                                      NVCUDALib& cuda, uint32_t gpuId, uint32_t width,
                                      uint32_t height, uint32_t frames,
                                      IOrviVideoFrameAllocator** out);
  // "<appData>/Halvex/OrviSDK/CacheData/": every missing folder of the chain is created and given
  // the shared folder mode; folders that were there keep theirs. False when one cannot be made.
  static bool MakeCacheDataDir(const std::string& appDataPath, std::string* dir);
  // The device name that selects a device-specific error text.
  static const char* DeviceName(int32_t engineType, HVF::TargetDevice device);
  // Free and total memory of a GPU in MiB; false when the driver cannot tell.
  static bool GpuMemoryMiB(NVCUDALib& cuda, uint32_t gpuId, uint64_t* freeMiB, uint64_t* totalMiB);
  // The device's whole memory in MiB as the driver reports it for the device itself; false when
  // the driver cannot tell.
  static bool DeviceTotalMiB(NVCUDALib& cuda, uint32_t gpuId, uint64_t* totalMiB);
};

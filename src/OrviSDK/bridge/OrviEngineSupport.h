// Device and engine questions that every recognizer and detector asks the same way while it sets
// up its engine objects: which engine and device a group of preference bits selects, whether an
// NVIDIA GPU can run the engine, how many VPUs there are, the frame pool of the engine, and the
// public text of an out-of-memory failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HVOndra.h"
#include "NVCUDALib.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "ondra/api/hvf_config.h"

class OrviEngineSupport {
 public:
  // The preference bits that put the detector and the extractors on a Movidius VPU or on an
  // NVIDIA GPU, where the image and the camera recognizer differ. The other accelerators' bits
  // and the HDDL bit 0x80 are the same for both.
  struct PreferenceLayout {
    int32_t detectorVpu;
    int32_t extractorVpu;
    int32_t detectorGpu;
    int32_t extractorGpu;
  };
  // Preference bits tried together in one set-up attempt; running out of memory on some
  // hardware lets the next group be tried as its refusal does.
  struct PreferenceGroup {
    int32_t bits;
    bool outOfMemoryMovesOn;
  };
  // The groups in the order they are tried (the CPU, tried last, is none of them): VPU, MTK NP3,
  // MTK NP6, SNPE, engine 11, GPU.
  static std::vector<PreferenceGroup> PreferenceGroups(const PreferenceLayout& layout);
  // The engine type that the first bit of `group` selects for the detector (VPU 5, MTK NP3 10,
  // MTK NP6 13, SNPE 9, engine 11, SNPE DSP 9, GPU 1) or the extractors (VPU 5, GPU 1, SNPE 9,
  // MTK NP3 10, MTK NP6 13, engine 11, SNPE DSP 9); 0, the software engine, for none.
  static int32_t DetectorEngine(int32_t group, const PreferenceLayout& layout);
  static int32_t ExtractorEngine(int32_t group, const PreferenceLayout& layout);
  // The target device: on the VPU 6 with the HDDL bit, else 5; 10 on the SNPE DSP, 3 on SNPE,
  // else 2 (CPU).
  static int32_t DetectorDevice(int32_t group, const PreferenceLayout& layout);
  static int32_t ExtractorDevice(int32_t group, const PreferenceLayout& layout);
  // What every attribute-type engine object's configuration starts from: the software engine on
  // the CPU, engine model 14, normalised features, age, gender, emotion and three classes on.
  static HVF::HVFFaceAttrConfig DefaultAttrConfig();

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
  // The same for a pool the caller has laid out, logging its maxNumOfFrames; a null `cuda`
  // knows no GPU memory.
  static int32_t CreateFrameAllocator(const std::shared_ptr<HVOndra>& engine, NVCUDALib* cuda,
                                      const FR_VideoFrameAllocatorConfig& config,
                                      IOrviVideoFrameAllocator** out);
  // Makes and initialises an allocator of `config` and replaces *out with it, logging nothing:
  // 0, -4 for a null out, -2 when it cannot be made, or the code of its Initialize.
  static int32_t MakeFrameAllocator(const std::shared_ptr<HVOndra>& engine,
                                    const FR_VideoFrameAllocatorConfig& config,
                                    IOrviVideoFrameAllocator** out);
  // A GPU's memory in bytes as the driver reports it, 0 where it cannot tell: free and total
  // through a context, and the device's own total.
  struct GpuMemory {
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;
    uint64_t deviceBytes = 0;
  };
  static GpuMemory ReadGpuMemory(NVCUDALib* cuda, uint32_t gpuId);
  // The VERBOSE lines "Allocate Frame Before: ..." on the memory known, and "Allocate Frame
  // After: ..." on the free memory once the frames are allocated.
  static void LogGpuMemoryBefore(uint32_t gpuId, const GpuMemory& memory);
  static void LogGpuMemoryAfter(NVCUDALib* cuda, uint32_t gpuId);
  // "<appData>/Halvex/OrviSDK/CacheData/": every missing folder of the chain is created and given
  // the shared folder mode; folders that were there keep theirs. False when one cannot be made.
  static bool MakeCacheDataDir(const std::string& appDataPath, std::string* dir);
  // The device name that selects a device-specific error text.
  static const char* DeviceName(int32_t engineType, HVF::TargetDevice device);
};

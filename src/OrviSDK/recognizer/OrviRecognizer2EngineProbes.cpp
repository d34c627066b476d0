// The devices of one engine set-up attempt of the image face recognizer: whether the Movidius
// VPU, the NVIDIA GPU and the other accelerators of the attempt's group can run the detector and
// the feature extractor, and the NVIDIA engine preparation once the GPU is accepted.
#include <algorithm>

#include "LogMessage.h"
#include "OrviRecognizer2EngineAttempt.h"
#include "OrviSDK/FR_Result.h"

// The probes run in this order, and the first one that fails ends the attempt with its code. The
// order also settles the memory kind: the VPU branch or its else part chooses host memory first,
// and an accepted NVIDIA GPU then overwrites it with GPU memory.
int32_t OrviRecognizer2::EngineAttempt::ProbeHardware() {
  if ((group_ & (0x20 | 0x40)) != 0) {
    const int32_t result = ProbeVpu();
    if (result != FR_OK) return result;
  } else {
    memoryKind_ = kHostMemory;
  }
  if ((group_ & (0x2 | 0x8)) != 0) {
    const int32_t result = ProbeNvGpu();
    if (result != FR_OK) return result;
  }
  return ProbeOthers();
}

// Works on the detector's configuration or the feature extractor's, and writes the thread count
// and batch size derived from the number of devices back into it.
int32_t OrviRecognizer2::EngineAttempt::ProbeVpuSide(bool detector) {
  HVF::HVFConfig& probed = detector ? static_cast<HVF::HVFConfig&>(detector_) : id_;
  if (probed.targetDevice == 6) return OrviEngineSetup::Refuse("INTEL_MOVIDIUS_VPU_HDDL");
  const int32_t probe = OrviEngineSetup::Probe(*engine_, probed, modelDir_,
                                               OrviEngineSetup::Device::kVpu, detector);
  if (probe != FR_OK) {
    hardwareFlags_[kHardwareVpu] = false;
    return probe;
  }
  ORVI_LOG(VERBOSE) << "Inference engine of " << (detector ? "detector" : "extractor")
                    << " for Intel Movidius device is supported!! targetDevice "
                    << static_cast<int32_t>(probed.targetDevice);
  uint32_t count = 0;
  const int32_t query =
      OrviEngineSupport::QueryVpuCount(probed.targetDevice, &count, engine_.get());
  if (query != FR_OK || count == 0) {
    // A failed count query for the extractor returns its own code. For the detector, a failed
    // query and a count of zero end in the same refusal.
    if (!detector && query != FR_OK) return query;
    return OrviEngineSetup::Refuse("INTEL_MOVIDIUS_VPU_MYRIAD");
  }
  const int32_t threads = detector ? config_.maxDetectionThreads : config_.maxExtractionThreads;
  const uint32_t batch =
      detector ? config_.preferredDetectionBatchSize : config_.preferredExtractionBatchSize;
  // A configured thread count below 1 leaves the choice to the probe, which takes one thread per
  // counted device.
  if (threads < 1) probed.threadCount = count;
  // With 3 devices, a preferred batch of 2 gives 8, while 0 or 5 gives 12, so the result is capped
  // at four per device.
  probed.batchSize = batch >= 1 && batch < count ? 4 * batch : 4 * count;
  // Both sides may pass through here, so the larger need is kept; 3 devices ask for at least 24
  // frames.
  framesInFlight_ = std::max(framesInFlight_, 8 * count);
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::ProbeVpu() {
  if ((group_ & 0x20) != 0 && detector_.inferenceEngine != HVF::HVF_IE_NON_DNN) {
    const int32_t result = ProbeVpuSide(true);
    if (result != FR_OK) return result;
  }
  if ((group_ & 0x40) != 0 && featureWanted_) {
    const int32_t result = ProbeVpuSide(false);
    if (result != FR_OK) return result;
  }
  // Reached only when no wanted side has failed; ProbeVpuSide clears the flag itself when its
  // engine probe fails.
  hardwareFlags_[kHardwareVpu] = true;
  ORVI_LOG(VERBOSE) << "Inference engine for Intel Movidius device is supported!!";
  memoryKind_ = kHostMemory;
  framesInFlight_ = std::max(
      framesInFlight_, config_.preferredDetectionBatchSize + config_.preferredExtractionBatchSize);
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::ProbeNvGpu() {
  if (!OrviEngineSupport::IsSupportGpu()) return FR_INFERENCE_ENGINE_NOT_SUPPORT;
  const HVF::HVFConfig* probed = nullptr;
  // Bit 0x2 decides alone which configuration is probed: with 0x2 and 0x8 both set, the detector
  // is tried and the extractor is not. A null pointer skips the engine probe.
  if ((group_ & 0x2) != 0) {
    if (detector_.inferenceEngine != HVF::HVF_IE_NON_DNN) probed = &detector_;
  } else if (featureWanted_) {
    probed = &id_;
  }
  if (probed != nullptr) {
    const bool detector = probed == &detector_;
    const int32_t probe = OrviEngineSetup::Probe(*engine_, *probed, modelDir_,
                                                 OrviEngineSetup::Device::kGpu, detector);
    if (probe != FR_OK) {
      hardwareFlags_[kHardwareNvGpu] = false;
      return probe;
    }
  }
  hardwareFlags_[kHardwareNvGpu] = true;
  memoryKind_ = kGpuMemory;
  gpuProbed_ = true;
  OrviEngineSetup::ReportGpuAccepted(static_cast<uint32_t>(config_.gpuId));
  return FR_OK;
}

int32_t OrviRecognizer2::EngineAttempt::ProbeOthers() {
  // Indexed by the Accelerator value in the callback below, so the order here must follow that
  // enumeration.
  static constexpr HardwareFlag kFlags[] = {kHardwareSnpe, kHardwareMtkNp3, kHardwareMtkNp6,
                                            kHardwareSnpeDsp};
  const char* refusal = OrviEngineSupport::CheckAccelerators(
      group_, config_.extractionModelSpeedLevel,
      [this](bool detector) {
        const HVF::HVFConfig* probed =
            detector ? static_cast<const HVF::HVFConfig*>(&detector_) : &id_;
        return engine_->ProbeInferenceEngine(probed, modelDir_.c_str()) != 0;
      },
      [this](OrviEngineSupport::Accelerator accelerator, bool supported) {
        hardwareFlags_[kFlags[accelerator]] = supported;
      });
  // A null refusal means that no accelerator was turned down; otherwise the text is only logged
  // and the caller gets the general code.
  if (refusal == nullptr) return FR_OK;
  ORVI_LOG(VERBOSE) << refusal;
  return FR_INFERENCE_ENGINE_NOT_SUPPORT;
}

int32_t OrviRecognizer2::EngineAttempt::BuildNvEngines() {
  // The detector and the extractor are lowered only if the group places them on the GPU, whereas
  // the pose and attribute configurations are lowered for every group.
  if (OrviEngineSetup::ReducedPrecision(*engine_)) {
    if ((group_ & 0x2) != 0) detector_.precisionMode = 1;
    if ((group_ & 0x8) != 0) id_.precisionMode = 1;
    for (HVF::HVFFaceAttrConfig* config : {&pose_, &maskPose_, &attr_, &maskAttr_}) {
      config->precisionMode = 1;
    }
  }
  return OrviEngineSetup::PrepareNvEngines(engine_);
}

// The target checks of one engine set-up attempt of the camera recognizer: whether the Movidius
// VPU, the NVIDIA GPU or the CPU, and the other accelerators of the target group, can run the
// detector and the feature extractor; and the NVIDIA engine preparation once the GPU is accepted.
#include "LogMessage.h"
#include "OrviCameraRecognizerEngineAttempt.h"
#include "OrviSDK/FR_Result.h"

// Tests the target bits in a fixed order, VPU before GPU before CPU, so a target of 0x14 is
// checked as a VPU target and its GPU bit is not looked at here. CheckEngines runs only after that
// device check succeeds, and the first failure is handed back unchanged. The checks leave their
// findings in the attempt: accepted device, memory kind, frame count, thread counts and batch
// sizes. BuildAccelerated is a separate step that lowers the precision in the same configurations
// before it prepares the engines. The workers are built from these configurations, so both steps
// have to come before worker creation.
int32_t OrviCameraRecognizer::EngineAttempt::CheckTarget() {
  frames_ = config_.maxNumOfCameras;
  int32_t result = FR_OK;
  if ((target_ & (0x8 | 0x10)) != 0) {
    result = CheckVpu();
  } else if ((target_ & 0x4) != 0) {
    result = CheckGpu();
  } else {
    result = CheckCpu();
  }
  return result == FR_OK ? CheckEngines() : result;
}

// A detector with the non-DNN engine is not probed, so for it the GPU support test alone decides.
// The acceptance flags and the memory kind are set after the probe, so a refused GPU leaves
// gpuAccepted_ and memoryKind_ as they were.
int32_t OrviCameraRecognizer::EngineAttempt::CheckGpu() {
  if (!OrviEngineSupport::IsSupportGpu()) return FR_INFERENCE_ENGINE_NOT_SUPPORT;
  if (detector_.inferenceEngine != HVF::HVF_IE_NON_DNN) {
    const int32_t probe = Probe(detector_, true, OrviEngineSetup::Device::kGpu);
    if (probe != FR_OK) {
      r_.m_gpuEnabled = false;
      return probe;
    }
  }
  r_.m_gpuEnabled = true;
  gpuAccepted_ = true;
  OrviEngineSetup::ReportGpuAccepted(config_.gpuId);
  memoryKind_ = kGpuMemory;
  return FR_OK;
}

// Unlike the GPU check, this one also probes the feature extractor when extraction is wanted, even
// if the detector needs no probe.
int32_t OrviCameraRecognizer::EngineAttempt::CheckCpu() {
  if (detector_.inferenceEngine != HVF::HVF_IE_NON_DNN) {
    const int32_t probe = Probe(detector_, true, OrviEngineSetup::Device::kCpu);
    if (probe != FR_OK) return probe;
  }
  if (extraction_) {
    const int32_t probe = Probe(extractors_[kFeatureConfig], false, OrviEngineSetup::Device::kCpu);
    if (probe != FR_OK) return probe;
  }
  ORVI_LOG(VERBOSE) << "Inference engine for CPU device is supported!!";
  memoryKind_ = kHostMemory;
  return FR_OK;
}

// A query that succeeds but finds no device is refused too, because CheckVpu multiplies batch
// sizes and the frame count by this number.
int32_t OrviCameraRecognizer::EngineAttempt::QueryVpu(HVF::TargetDevice device, uint32_t* count) {
  const int32_t result = OrviEngineSupport::QueryVpuCount(device, count, engine_.get());
  if (result != FR_OK) return result;
  return *count == 0 ? OrviEngineSetup::Refuse("INTEL_MOVIDIUS_VPU_MYRIAD") : FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CheckVpu() {
  uint32_t count = 0;
  bool detectorProbed = false;
  if ((target_ & 0x8) != 0) {
    if (detector_.targetDevice == 6) return OrviEngineSetup::Refuse("INTEL_MOVIDIUS_VPU_HDDL");
    const int32_t probe = Probe(detector_, true, OrviEngineSetup::Device::kVpu);
    if (probe != FR_OK) {
      hardware_[kHardwareMovidius] = false;
      r_.m_hardwareFlags[kHardwareMovidius] = false;
      return probe;
    }
    detectorProbed = true;
    ORVI_LOG(VERBOSE) << "Inference engine of detector for Intel Movidius device is supported!! "
                         "targetDevice "
                      << static_cast<int32_t>(detector_.targetDevice);
    const int32_t result = QueryVpu(detector_.targetDevice, &count);
    if (result != FR_OK) return result;
    vpuDevice_ = static_cast<uint8_t>(detector_.targetDevice);
    // A configured maximum below 1 leaves the choice to this check, which takes one detector
    // thread per device.
    if (config_.maxDetectionThreads < 1) detector_.threadCount = count;
    const uint32_t batch = detector_.batchSize;
    // The batch is four times the smaller of the configured size and the device count, and 0
    // stands for the device count. With 4 devices a batch of 2 becomes 8, while 0 or 6 becomes 16.
    detector_.batchSize = 4 * (batch != 0 && batch < count ? batch : count);
  }
  if ((target_ & 0x10) != 0 && extraction_) {
    HVF::HVFFaceAttrConfig& feature = extractors_[kFeatureConfig];
    if (feature.targetDevice == 6) return OrviEngineSetup::Refuse("INTEL_MOVIDIUS_VPU_HDDL");
    // If both VPU bits are set, the detector's probe above also stands for the extractor, which is
    // then not probed itself.
    if (!detectorProbed) {
      const int32_t probe = Probe(feature, false, OrviEngineSetup::Device::kVpu);
      if (probe != FR_OK) return probe;
    }
    const int32_t result = QueryVpu(feature.targetDevice, &count);
    if (result != FR_OK) return result;
    if (config_.maxExtractionThreads < 1) feature.threadCount = count;
    vpuDevice_ = static_cast<uint8_t>(feature.targetDevice);
    HVF::HVFFaceAttrConfig& advanced = extractors_[kAdvancedConfig];
    // A preferred batch size from the configuration is left alone; otherwise 3 devices give the
    // extractors a batch of 12.
    if (config_.preferredExtractionBatchSize == 0) {
      for (const int32_t slot : {kFeatureConfig, kAdvancedConfig, kPoseConfig, kAttrConfig}) {
        extractors_[slot].batchSize = 4 * count;
      }
      if (masked_) extractors_[kMaskOcclusionConfig].batchSize = 4 * count;
    }
    if (config_.maxAdvancedExtractionThreads < 1) advanced.threadCount = count;
  }
  vpuCount_ = count;
  vpuAccepted_ = true;
  // Replaces the camera count that CheckTarget put here, so 2 devices give 16 frames.
  frames_ = 8 * count;
  ORVI_LOG(VERBOSE) << "Intel Movidius device count: " << count;
  hardware_[kHardwareMovidius] = true;
  ORVI_LOG(VERBOSE) << "Inference engine for Intel Movidius device is supported!!";
  memoryKind_ = kHostMemory;
  r_.m_gpuEnabled = false;
  return FR_OK;
}

int32_t OrviCameraRecognizer::EngineAttempt::CheckEngines() {
  // Indexed by the accelerator value in the callback below, so the order must match that
  // enumeration.
  static constexpr HardwareFlag kFlags[] = {kHardwareSnpe, kHardwareMtkNp3, kHardwareMtkNp6,
                                            kHardwareSnpeDsp};
  const char* refusal = OrviEngineSupport::CheckAccelerators(
      target_, config_.extractionModelSpeedLevel,
      [this](bool detector) {
        const HVF::HVFConfig& probed =
            detector ? static_cast<const HVF::HVFConfig&>(detector_) : extractors_[kFeatureConfig];
        return engine_->ProbeInferenceEngine(&probed, r_.m_modelDir.c_str()) != 0;
      },
      [this](OrviEngineSupport::Accelerator accelerator, bool supported) {
        hardware_[kFlags[accelerator]] = supported;
      });
  if (refusal == nullptr) return FR_OK;
  // On a refusal the flags gathered so far are copied to the recognizer, so it can tell which
  // accelerator was turned down.
  r_.m_hardwareFlags = hardware_;
  ORVI_LOG(VERBOSE) << refusal;
  return FR_INFERENCE_ENGINE_NOT_SUPPORT;
}

// The precision mode has to be written before the workers are created, as they receive these
// configurations in their constructors. The masked-face slots are changed only when masked faces
// are handled.
int32_t OrviCameraRecognizer::EngineAttempt::BuildAccelerated() {
  if (OrviEngineSetup::ReducedPrecision(*engine_)) {
    detector_.precisionMode = 1;
    for (const int32_t slot : {kFeatureConfig, kAdvancedConfig, kPoseConfig, kAttrConfig}) {
      extractors_[slot].precisionMode = 1;
    }
    if (masked_) {
      for (const int32_t slot : {kMaskPoseConfig, kMaskOcclusionConfig, kMaskAttrConfig}) {
        extractors_[slot].precisionMode = 1;
      }
    }
    qualityExtractor_.precisionMode = 1;
    qualityVerifier_.precisionMode = 1;
  }
  return OrviEngineSetup::PrepareNvEngines(engine_);
}

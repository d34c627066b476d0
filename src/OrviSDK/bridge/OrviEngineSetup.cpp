/*
 * Carries the steps an engine set-up shares, as static functions that keep no state of their own.
 * RunPreference drives a set-up: it hands one group of accelerator bits at a time to the caller's
 * attempt and reads the result code to decide whether to go on. The level, model and face-size
 * helpers turn configured numbers into what such an attempt needs. Probe and CreationFailure turn
 * engine failures into SDK codes, and the -51 that Probe can return is the code that makes
 * RunPreference move on.
 */
#include "OrviEngineSetup.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ErrorMessage.h"
#include "LogMessage.h"
#include "NVCUDALib.h"
#include "OndraHelper.h"
#include "OndraUtils.h"
#include "OrviSDK/FR_Result.h"
#include "hv_utility/file/path.h"

namespace {

// The automatic walk runs downwards, so the first level is the larger number and the last the
// smaller.
constexpr int32_t kEngineSetupFirstExtractionLevel = 24;
constexpr int32_t kEngineSetupLastExtractionLevel = 10;
constexpr uint32_t kEngineSetupDefaultMinFace = 112;
// The landmark stage of the detectors built for the MTK and engine-11 accelerators.
constexpr int32_t kEngineSetupAcceleratorLandmarks = 103;
// The largest detection level, which has its own accelerator model.
constexpr int32_t kEngineSetupFullLevel = 999;
// The precision query fills a record of this many one-byte flags.
constexpr size_t kEngineSetupPrecisionFlags = 3;

// How a device is named in the texts of a refused probe.
struct EngineSetupDeviceTexts {
  // The label goes into the log line on a missing model description; the name goes to Refuse,
  // where it selects the message text.
  const char* label;
  const char* name;
};

EngineSetupDeviceTexts EngineSetupTextsOf(OrviEngineSetup::Device device) {
  switch (device) {
    case OrviEngineSetup::Device::kGpu:
      return {"GPU", "NV_GPU"};
    case OrviEngineSetup::Device::kVpu:
      return {"Intel Movidius", "INTEL_MOVIDIUS_VPU_MYRIAD"};
    case OrviEngineSetup::Device::kCpu:
      break;
  }
  return {"CPU", ""};
}

}  // namespace

// Bits of `preference` that lie in no group are ignored. With 0x900 and the groups of
// PreferenceGroups, attempt(0x100) runs first; if it gives -51, attempt(0x800) follows, and after
// another -51 attempt(0). A positive result from a group is returned unchanged, unlike one from
// the CPU.
int32_t OrviEngineSetup::RunPreference(
    int32_t preference, const std::vector<OrviEngineSupport::PreferenceGroup>& groups,
    const Attempt& attempt) {
  for (const OrviEngineSupport::PreferenceGroup& group : groups) {
    const int32_t bits = preference & group.bits;
    if (bits == 0) continue;
    const int32_t result = attempt(bits);
    ORVI_LOG(VERBOSE) << "Preference = " << preference << ", Return code = " << result;
    const bool moveOn = result == FR_INFERENCE_ENGINE_NOT_SUPPORT ||
                        (group.outOfMemoryMovesOn && result == FR_OUT_OF_MEMORY);
    if (!moveOn) return result;
  }
  const int32_t result = attempt(0);
  ORVI_LOG(VERBOSE) << "Preference = " << 0 << ", Return code = " << result;
  return result > 0 ? FR_OK : result;
}

// The closing slash matters: DescriptionMissing appends file names such as "model.json" straight
// to this text.
std::string OrviEngineSetup::ModelDir(const std::string& bundlePath) {
  return std::string(hv_utility::fileutils::Path(bundlePath) + "model") + "/";
}

int32_t OrviEngineSetup::DetectionLevels(int32_t level, std::vector<int32_t>* levels) {
  switch (level) {
    case 0:
      *levels = {1, 2};
      return FR_OK;
    case 1:
    case 2:
      *levels = {level};
      return FR_OK;
    case 3:
      *levels = {1};
      return FR_OK;
    default:
      return FR_INVALID_ARGUMENT;
  }
}

// On a refused level *levels keeps its old content, so the caller must check the code before using
// it. For level 0 the vector is cleared first, then filled with the 15 levels from 24 to 10.
int32_t OrviEngineSetup::ExtractionLevels(int32_t level, std::vector<int32_t>* levels) {
  if (level == 0) {
    levels->clear();
    for (int32_t l = kEngineSetupFirstExtractionLevel; l >= kEngineSetupLastExtractionLevel; --l) {
      levels->push_back(l);
    }
    return FR_OK;
  }
  if (level >= kEngineSetupLastExtractionLevel && level <= kEngineSetupFirstExtractionLevel) {
    *levels = {level};
    return FR_OK;
  }
  if (level >= 1 && level < kEngineSetupLastExtractionLevel) {
    ORVI_LOG(ERROR) << "Face Extraction (" << level << ") is not supported. Due to deprecated.";
    return FR_NOT_SUPPORT_DEPRECATED;
  }
  return FR_INVALID_ARGUMENT;
}

// *landmarkModel is written only in some branches, so the caller must set it beforehand. For group
// 0x800, an ordinary level that has a model gives 100 with landmark stage 103, while level 999
// gives 101 and leaves the landmark stage alone. Group 0x4000 never changes it, and a group with
// none of these four bits gets the level's own model.
int32_t OrviEngineSetup::DetectorModel(int32_t group, int32_t level, int32_t* landmarkModel) {
  const int32_t model = OndraUtils::ToHVFDetectionModelSpeedLevel(level);
  if (model == 0) return 0;
  const int32_t accelerated = level == kEngineSetupFullLevel ? 101 : 100;
  if ((group & (0x100 | 0x10000)) != 0) {
    *landmarkModel = kEngineSetupAcceleratorLandmarks;
    return accelerated;
  }
  if ((group & (0x4000 | 0x800)) != 0) {
    if ((group & 0x800) != 0 && level != kEngineSetupFullLevel) {
      *landmarkModel = kEngineSetupAcceleratorLandmarks;
    }
    return accelerated;
  }
  return model;
}

// A ratio of 0.1 on a 1920-wide frame gives 192; 0.01 is raised to 0.025 and gives 48. A NaN ratio
// fails the comparison and falls through to the configured width.
uint32_t OrviEngineSetup::MinFaceSize(float ratio, uint32_t configured, uint32_t frameWidth) {
  if (ratio > 0.0f) {
    const float kept = std::clamp(ratio, 0.025f, 1.0f);
    return static_cast<uint32_t>(std::lround(static_cast<double>(kept) * frameWidth));
  }
  return configured != 0 ? configured : kEngineSetupDefaultMinFace;
}

int32_t OrviEngineSetup::Probe(HVOndra& engine, const HVF::HVFConfig& config,
                               const std::string& modelDir, Device device, bool detector) {
  if (engine.ProbeInferenceEngine(&config, modelDir.c_str()) == 0) return FR_OK;
  const EngineSetupDeviceTexts texts = EngineSetupTextsOf(device);
  // Without a loader there is no error to read; 0 then stands for it and the failure ends in the
  // plain refusal.
  const int32_t lastError = engine.loader != nullptr ? engine.loader->OndraGetLastError() : 0;
  if (lastError == OrviEngineSupport::kLastErrorDescription) {
    ORVI_LOG(ERROR) << "Model description file of " << (detector ? "detector" : "extractor")
                    << " inference engine for " << texts.label << " device is missing!!";
    return FR_RUNTIME_FILE_NOT_COMPLETE;
  }
  return Refuse(texts.name);
}

int32_t OrviEngineSetup::Refuse(const char* deviceName) {
  ORVI_LOG(ERROR) << LOG::generateLogMessage(FR_INFERENCE_ENGINE_NOT_SUPPORT, true, deviceName);
  return FR_INFERENCE_ENGINE_NOT_SUPPORT;
}

// The acceptance line is logged even when the memory cannot be read; only the two memory lines
// depend on that. The shift by 20 turns bytes into units of 1048576, so 8589934592 prints as 8192.
void OrviEngineSetup::ReportGpuAccepted(int64_t gpuId) {
  ORVI_LOG(VERBOSE) << "Inference engine for GPU device is supported!!";
  NVCUDALib cuda;
  uint64_t freeBytes = 0;
  uint64_t totalBytes = 0;
  if (cuda.GetDeviceMemInfo(static_cast<int>(gpuId), &freeBytes, &totalBytes) &&
      totalBytes != 0) {
    ORVI_LOG(VERBOSE) << "Current GPU " << gpuId << ", CUDA Free Memory: " << (freeBytes >> 20)
                      << " MB.";
    ORVI_LOG(VERBOSE) << "Current GPU " << gpuId << ", CUDA Total Memory: " << (totalBytes >> 20)
                      << " MB.";
  }
  cuda.Close();
}

bool OrviEngineSetup::ReducedPrecision(HVOndra& engine) {
  bool flags[kEngineSetupPrecisionFlags] = {};
  // The && order is needed: initialisation must succeed before the engine object is used. The
  // query fills the whole record, so the array keeps its full size although the first flag alone
  // decides.
  return engine.InitializeOnce() == 0 && engine.engine->QueryPrecisionSupport(flags) && flags[0];
}

// The builder is local and destroyed on return, so the caller gets nothing but the code.
int32_t OrviEngineSetup::PrepareNvEngines(const std::shared_ptr<HVOndra>& engine) {
  std::unique_ptr<OndraHelper::HVFTrtEngineBuilder> builder;
  const int32_t code = OndraHelper::HVFTrtEngineBuilder::CreateTrtEngineBuilder(engine, &builder);
  if (code != 0) {
    ORVI_LOG(ERROR) << "hrEngine:" << code;
    return OndraUtils::ToFRResult(code);
  }
  // The builder of this platform prepares its models when it is made.
  return FR_OK;
}

// A missing runtime file wins over everything else, even code 1, because its -50 tells more than
// the general code. The CPU line does not end the function: the code is still mapped afterwards,
// so a CPU failure can log two lines.
int32_t OrviEngineSetup::CreationFailure(int32_t code, int32_t lastError, const ObjectTexts& texts,
                                         bool onCpu, const HVF::HVFConfig& config,
                                         const std::string& modelDir, bool logsEngineCode) {
  const int32_t missing =
      OrviEngineSupport::RuntimeFileFailure(lastError, texts.missingModel, modelDir);
  if (missing != FR_OK) return missing;
  if (onCpu) ORVI_LOG(ERROR) << texts.cpu;
  if (code == OndraHelper::kOndraFailed) {
    return OrviEngineSupport::CovertMemoryErrorLogAndRet(config.inferenceEngine,
                                                         config.targetDevice);
  }
  if (logsEngineCode) ORVI_LOG(ERROR) << "hrEngine:" << code;
  return OndraUtils::ToFRResult(code);
}

int32_t OrviEngineSetup::ModelFeatureType(const HVF::FaceAttrParameter& parameter, int32_t level,
                                          uint32_t* size, int32_t* type, int32_t* subType) {
  // The name is a fixed array that may fill its last byte and have no terminator. The bounded copy
  // supplies the one that c_str() needs.
  const std::string name(parameter.model_name,
                         strnlen(parameter.model_name, sizeof(parameter.model_name)));
  return OndraUtils::ToFeatureType(name.c_str(), size, type, subType, level);
}

// The steps that every engine set-up of the recognizers and detectors takes the same way: the
// walk through the preference groups, the candidate model levels, the detector model of an
// accelerator, the minimum face width, the probes of a device with their refusal texts, the
// NVIDIA engine preparation, and the failure rule of an engine object that could not be made.
// Each set-up supplies only its configurations, its texts and what it keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HVOndra.h"
#include "OrviEngineSupport.h"
#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_records.h"

class OrviEngineSetup {
 public:
  // One attempt on a group of preference bits (0: the CPU): 0 or a negative code.
  using Attempt = std::function<int32_t(int32_t group)>;
  // Tries each group that holds a bit of `preference`, in order, moving on after -51 (and after
  // -2 where the group allows), then the CPU; each attempt is logged with its result. Any other
  // result ends the walk; the CPU attempt's positive result reads as 0.
  static int32_t RunPreference(int32_t preference,
                               const std::vector<OrviEngineSupport::PreferenceGroup>& groups,
                               const Attempt& attempt);

  // "<bundle>/model/": where the engine finds its models.
  static std::string ModelDir(const std::string& bundlePath);
  // Hands the engine its cache folder: the configuration points at the text, which must live as
  // long as the configuration is used.
  static void PointAtCache(HVF::HVFConfig* config, const std::string& cacheDir) {
    config->reserved = reinterpret_cast<uint64_t>(cacheDir.c_str());
  }
  // Detection levels to try for a configured level: 0 gives 1 then 2, 1 and 2 themselves, 3
  // gives 1; anything else -4.
  static int32_t DetectionLevels(int32_t level, std::vector<int32_t>* levels);
  // Extraction levels to try: 0 gives 24 down to 10, 10 to 24 themselves; 1 to 9 are deprecated
  // (logged, -12); anything else -4.
  static int32_t ExtractionLevels(int32_t level, std::vector<int32_t>* levels);
  // The detector model of a detection level (0 when the level has none) on the accelerators of
  // `group`; where an accelerator needs its own landmark stage, *landmarkModel becomes it.
  static int32_t DetectorModel(int32_t group, int32_t level, int32_t* landmarkModel);
  // A ratio above 0 (kept within 0.025 to 1) of the frame width, rounded; else the configured
  // width, 112 when that is 0.
  static uint32_t MinFaceSize(float ratio, uint32_t configured, uint32_t frameWidth);

  // The devices a configuration is probed for, each with its own refusal texts.
  enum class Device { kCpu, kGpu, kVpu };
  // Whether the engine can run `config` of the detector (else of an extractor) on `device`: 0,
  // else after logging why -50 when the engine's last error names a missing model description,
  // -51 when it cannot.
  static int32_t Probe(HVOndra& engine, const HVF::HVFConfig& config, const std::string& modelDir,
                       Device device, bool detector);
  // Logs the -51 text of a device name and returns -51.
  static int32_t Refuse(const char* deviceName);
  // What follows a successful probe of the GPU: the line that says so and the GPU's memory.
  static void ReportGpuAccepted(int64_t gpuId);
  // Whether the engine (initialised first) runs models at reduced precision.
  static bool ReducedPrecision(HVOndra& engine);
  // The NVIDIA engine builder over the engine: 0, or its code mapped after logging it.
  static int32_t PrepareNvEngines(const std::shared_ptr<HVOndra>& engine);

  // The lines of one kind of engine object that could not be made.
  struct ObjectTexts {
    const char* missingModel;
    const char* cpu;
  };
  // The common failure rule of an engine object: -50 when the engine's last error names a
  // missing runtime file; on the CPU the object's CPU line; -2 with the device's memory text for
  // an object that could not be made (code 1); else the code, logged "hrEngine:" unless
  // `logsEngineCode` is false, mapped to the SDK's.
  static int32_t CreationFailure(int32_t code, int32_t lastError, const ObjectTexts& texts,
                                 bool onCpu, const HVF::HVFConfig& config,
                                 const std::string& modelDir, bool logsEngineCode = true);
  // The feature size, type and subtype of the model an extractor reports (its name read within
  // its bounds) at a level: 0 or a negative code.
  static int32_t ModelFeatureType(const HVF::FaceAttrParameter& parameter, int32_t level,
                                  uint32_t* size, int32_t* type, int32_t* subType);
};

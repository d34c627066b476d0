// Maps a requested inference engine onto what this build can run: the CPU through ncnn.
#pragma once

#include <cstdint>
#include <string>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_types.h"

namespace HVF {
namespace InferenceEngineHelper {

// The engine kind the inference classes build, and its folder name in the model catalogue.
constexpr int32_t kNcnnEngine = HVF_IE_NCNN;
constexpr char kNcnnFolderName[] = "nn";
// ProbInferenceEngine's answer for an engine that cannot run here.
constexpr int32_t kUnsupportedEngine = 17;

// 0 and 3 give kind 3 and folder "nn"; anything else logs "unsupported ie <value>" and returns
// false with both outputs untouched.
bool ChooseIe(int32_t requested, int32_t* chosen, std::string* folder_name);
// 0 when the configuration's engine can run here, else kUnsupportedEngine (not stored as a last
// error).
int32_t ProbInferenceEngine(const HVFConfig* config);
// No OpenVINO devices exist here: logs the target and answers 0.
int32_t QueryOpenvinoVpuCount(TargetDevice target);
// Reduced precision and other devices are never supported; neither argument is read.
int32_t QueryPrecisionSupport(const void* unused);
int32_t QueryDeviceSupport(const void* unused);

}  // namespace InferenceEngineHelper
}  // namespace HVF

/*
 * Ties one engine object to the library that made it. The constructor loads the library, sets the
 * log level and then creates the engine; if that cannot be done, engine stays null and later calls
 * answer 16 or false. Initialize is put off until InitializeOnce is first called, and since only
 * success sets the flag, a refused start is tried again on the next call.
 */
#include "HVOndra.h"

#include <utility>

#include "ondra/api/ondra_exports.h"

namespace {
constexpr const char kHVOndraFileName[] = "libondra.so";
constexpr int32_t kHVOndraNoEngine = 16;
constexpr int32_t kHVOndraBadArgument = 3;
// The engine's own standard-error output keeps only its errors.
constexpr uint32_t kHVOndraConsoleSeverity = 4;
}  // namespace

HVOndra::HVOndra(std::shared_ptr<HVOndraLib> ondra_loader) : loader(std::move(ondra_loader)) {
  if (loader == nullptr) return;
  loader->Load(kHVOndraFileName);
  auto set_level = reinterpret_cast<SetDebugLogLevelFn>(loader->Symbol("SetDebugLogLevel"));
  if (set_level != nullptr) set_level(kHVOndraConsoleSeverity);
  auto create = reinterpret_cast<CreateOndraEngineFn>(loader->Symbol("CreateOndraEngine"));
  if (create == nullptr) return;
  // A create that reports failure may still have written the pointer, so it is reset.
  if (!create(&engine)) engine = nullptr;
}

// The order matters: the detector goes while the engine is still initialised, then Finalize, then
// the exported release. The loader reference is dropped last, because the engine's code lives in
// that library.
HVOndra::~HVOndra() {
  if (engine != nullptr && initialized) {
    if (faceDetectorId != 0) {
      engine->ReleaseFaceDetector(faceDetectorId);
      faceDetectorId = 0;
    }
    engine->Finalize();
    initialized = false;
  }
  if (engine != nullptr && loader != nullptr) {
    auto release = reinterpret_cast<ReleaseOndraEngineFn>(loader->Symbol("ReleaseOndraEngine"));
    if (release != nullptr) release(engine);
  }
  engine = nullptr;
  loader.reset();
}

int32_t HVOndra::InitializeOnce() {
  if (engine == nullptr) return kHVOndraNoEngine;
  if (initialized) return 0;
  const int32_t result = engine->Initialize();
  if (result == 0) initialized = true;
  return result;
}

int32_t HVOndra::ProbeInferenceEngine(const HVF::HVFConfig* config, const char* model_dir) {
  ForgetLastError();
  const int32_t result = InitializeOnce();
  if (result != 0) return result;
  return engine->ProbeInferenceEngine(config, model_dir);
}

void HVOndra::ForgetLastError() {
  if (engine != nullptr && loader != nullptr) loader->OndraGetLastError();
}

bool HVOndra::QueryOpenvinoVpuCount(HVF::TargetDevice device, uint32_t* count) {
  if (InitializeOnce() != 0) return false;
  return engine->QueryOpenvinoVpuCount(device, count);
}

namespace OndraHelper {
int32_t InitializeEngine(HVOndra* ondra) {
  if (ondra == nullptr) return kHVOndraBadArgument;
  ondra->ForgetLastError();
  return ondra->InitializeOnce();
}
}  // namespace OndraHelper

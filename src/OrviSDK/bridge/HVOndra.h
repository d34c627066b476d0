// One engine object of libondra, initialised on first use and released with its holder.
#pragma once

#include <cstdint>
#include <memory>

#include "HVOndraLib.h"
#include "ondra/api/ondra_engine.h"

class HVOndra {
 public:
  // Never fails: without the library, an export or the engine's consent the engine stays null.
  explicit HVOndra(std::shared_ptr<HVOndraLib> loader);
  ~HVOndra();
  HVOndra(const HVOndra&) = delete;
  HVOndra& operator=(const HVOndra&) = delete;

  // 0 usable, 16 no engine, else the code of the engine's Initialize or ProbeInferenceEngine.
  // Forgets the engine's last error first (ForgetLastError).
  int32_t ProbeInferenceEngine(const HVF::HVFConfig* config, const char* model_dir);
  // Reads away a last error that an earlier use left on this thread: one that failed without
  // being asked, or a lookup the SDK tries and lets fail. The code read after the next failure is
  // then that failure's own.
  void ForgetLastError();
  bool QueryOpenvinoVpuCount(HVF::TargetDevice device, uint32_t* count);

  // Calls the engine's Initialize the first time it is needed: 0, 16 without an engine, or the
  // engine's own refusal (the engine then stays uninitialised).
  int32_t InitializeOnce();

  // Every user of one HVOndra reads and writes these directly.
  std::shared_ptr<HVOndraLib> loader;
  bool initialized = false;
  HVF::OndraEngine* engine = nullptr;
  // An engine face detector that the owner keeps here; 0 when none.
  uint64_t faceDetectorId = 0;
};

namespace OndraHelper {
// The first steps of every engine use: 3 for a null holder, 16 without an engine, else
// ForgetLastError and InitializeOnce.
int32_t InitializeEngine(HVOndra* ondra);
}  // namespace OndraHelper

// What the two still-image detectors (photo quality and eye region) do alike around their engine
// worker: besides the interface ids, the run of Initialize (the record read, the old worker
// dropped, the paths stored, the device preference walked with one worker made per attempt),
// Finalize, the engine option property and a GetProperty that knows no key.
// `Detector` supplies, as static functions:
// - `EngineOptionKey()`, the property key that overrides the inference engine;
// - `WorkerTexts()`, the log texts of its worker;
// - `WorkerConfig(const OrviStillImageSettings&)`, the worker's configuration for an attempt.
// `Worker` is made as Worker(engine, configuration, model folder, &code).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "OndraHelper.h"
#include "OrviSDK/FR_Result.h"
#include "OrviStillImageEngine.h"
#include "PrimaryInterfaceObject.h"

template <class Detector, class Interface, class Config, class Worker>
class OrviStillImageDetector : public BaseObject::PrimaryInterfaceObject<Detector, Interface> {
 public:
  int32_t Initialize(const Config* config) override {
    OrviStillImageSettings settings;
    const int32_t read = OrviStillImageSettings::Read(config, &settings);
    if (read != FR_OK) return read;
    Finalize();
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    const int32_t stored = m_engine.StorePaths(settings);
    if (stored != FR_OK) return stored;
    return OrviStillImageEngine::RunPreference(
        settings, [&](int32_t target) { return InitializeInferenceEngine(settings, target); });
  }

  int32_t Finalize() override {
    std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
    m_spWorker.reset();
    m_engine.Finalize();
    return FR_OK;
  }

  int32_t SetProperty(const char* key, void* value, void* /*reserved*/) override {
    return m_engine.SetEngineOverride(Detector::EngineOptionKey(), key, value);
  }

  int32_t GetProperty(const char* /*key*/, void* /*value*/, void* /*reserved*/) override {
    return FR_INVALID_ARGUMENT;
  }

 protected:
  OrviStillImageDetector() = default;
  ~OrviStillImageDetector() override { Finalize(); }

  OrviStillImageEngine m_engine;
  std::shared_ptr<Worker> m_spWorker;
  std::recursive_mutex m_apiMutex;

 private:
  int32_t InitializeInferenceEngine(const OrviStillImageSettings& settings, int32_t target) {
    auto config = Detector::WorkerConfig(settings);
    std::shared_ptr<Worker> worker;
    const int32_t result = m_engine.RunAttempt(
        settings, target, &config, Detector::WorkerTexts(),
        [&](const std::shared_ptr<HVOndra>& engine, const std::string& modelDir) {
          int32_t code = OndraHelper::kOndraFailed;
          worker = std::make_shared<Worker>(engine, config, modelDir, &code);
          return code;
        });
    if (result == FR_OK) m_spWorker = std::move(worker);
    return result;
  }
};

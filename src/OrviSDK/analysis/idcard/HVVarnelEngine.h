// One OCR engine of "libvarnel.so", released through the library that made it.
#pragma once

#include <memory>

#include "2das/PluginLibrary.h"
#include "idcard/VarnelEngine.h"

class HVVarnelEngine {
 public:
  // Null when the library has no CreateVarnelEngine or it makes no engine.
  static std::shared_ptr<HVVarnelEngine> Create(std::shared_ptr<PluginLibrary> library);
  ~HVVarnelEngine();
  HVVarnelEngine(const HVVarnelEngine&) = delete;
  HVVarnelEngine& operator=(const HVVarnelEngine&) = delete;

  Varnel::IVarnelEngine* get() const { return engine_; }
  Varnel::IVarnelEngine* operator->() const { return engine_; }

 private:
  HVVarnelEngine(std::shared_ptr<PluginLibrary> library, Varnel::IVarnelEngine* engine)
      : library_(std::move(library)), engine_(engine) {}

  std::shared_ptr<PluginLibrary> library_;
  Varnel::IVarnelEngine* engine_;
};

// The back-side forgery engine of "libbrinta.so", deleted through the library that made it.
#pragma once

#include <cstdint>
#include <memory>

#include "2das/PluginLibrary.h"
#include "idcard/HVIDForgeryEngine.h"

class HVIDForgeryDetectEngine {
 public:
  // 0; -2 without memory; -51 when the library has no engine to give.
  static int32_t Create(std::shared_ptr<PluginLibrary> library,
                        std::shared_ptr<HVIDForgeryDetectEngine>* out);
  ~HVIDForgeryDetectEngine();
  HVIDForgeryDetectEngine(const HVIDForgeryDetectEngine&) = delete;
  HVIDForgeryDetectEngine& operator=(const HVIDForgeryDetectEngine&) = delete;

  IdCard::IHVIDForgeryEngine* get() const { return engine_; }

 private:
  HVIDForgeryDetectEngine(std::shared_ptr<PluginLibrary> library,
                          IdCard::IHVIDForgeryEngine* engine)
      : library_(std::move(library)), engine_(engine) {}

  std::shared_ptr<PluginLibrary> library_;
  IdCard::IHVIDForgeryEngine* engine_;
};

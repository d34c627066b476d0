// One detector of the back-side forgery engine; it finalises and deletes itself through the
// engine that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "idcard/HVIDForgeryDetectEngine.h"

class HVIDForgeryDetector {
 public:
  // 0; -2 without memory; -51 when the engine gives no detector or it refuses to start.
  static int32_t Create(std::shared_ptr<HVIDForgeryDetectEngine> engine, uint8_t flag,
                        const std::string& patternFolder,
                        std::shared_ptr<HVIDForgeryDetector>* out);
  ~HVIDForgeryDetector();
  HVIDForgeryDetector(const HVIDForgeryDetector&) = delete;
  HVIDForgeryDetector& operator=(const HVIDForgeryDetector&) = delete;

  IdCard::IHVIDForgeryEngineDetector* get() const { return detector_; }

 private:
  HVIDForgeryDetector(std::shared_ptr<HVIDForgeryDetectEngine> engine,
                      IdCard::IHVIDForgeryEngineDetector* detector)
      : engine_(std::move(engine)), detector_(detector) {}

  std::shared_ptr<HVIDForgeryDetectEngine> engine_;
  IdCard::IHVIDForgeryEngineDetector* detector_;
};

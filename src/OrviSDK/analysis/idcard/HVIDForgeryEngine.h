// What the back-side forgery engine ("libbrinta.so") answers to: the engine, its detectors and
// the records exchanged with them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace IdCard {

struct HVIDForgeryImage {
  const uint8_t* pixels;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  uint32_t channels;
  uint32_t reserved;
};

struct HVIDForgeryRequest {
  const HVIDForgeryImage* image;
  int32_t left;  // head shot, front checks only
  int32_t top;
  int32_t right;
  int32_t bottom;
  uint8_t firstFrame;
  uint8_t reserved[7];
};

struct HVIDForgeryDetail {
  int32_t copyKind;  // 3: a copy of a card
  int32_t a;
  int32_t b;
  int32_t c;
  int32_t d;
};

static_assert(sizeof(HVIDForgeryImage) == 32, "back engine image layout");
static_assert(sizeof(HVIDForgeryRequest) == 32 && offsetof(HVIDForgeryRequest, left) == 8 &&
                  offsetof(HVIDForgeryRequest, firstFrame) == 24,
              "back engine request layout");
static_assert(sizeof(HVIDForgeryDetail) == 20, "back engine detail layout");

// Truth-valued answers: false means the step did not happen.
class IHVIDForgeryEngineDetector {
 public:
  virtual ~IHVIDForgeryEngineDetector() = default;
  virtual bool Initialize(uint8_t flag, const char* patternFolder) = 0;
  virtual bool Detect(const HVIDForgeryRequest* request) = 0;
  virtual bool GetScore(float* percent) = 0;
  virtual bool GetDetail(HVIDForgeryDetail* detail) = 0;
  virtual bool GetVerdict(int32_t* verdict) = 0;  // 2 genuine, 1 forged, 0 unknown
  virtual bool SetDumpFolder(const char* folder) = 0;
  virtual void Finalize() = 0;
};

class IHVIDForgeryEngine {
 public:
  virtual ~IHVIDForgeryEngine() = default;
  virtual bool CreateDetector(IHVIDForgeryEngineDetector** detector, uint32_t a, uint32_t b) = 0;
  virtual bool DeleteDetector(IHVIDForgeryEngineDetector** detector, uint32_t a, uint32_t b) = 0;
};

// "CreateIDForgeryDetectEngine" and "DeleteIDForgeryDetectEngine".
using CreateIDForgeryDetectEngineFn = void (*)(IHVIDForgeryEngine** engine);
using DeleteIDForgeryDetectEngineFn = void (*)(IHVIDForgeryEngine** engine);

}  // namespace IdCard

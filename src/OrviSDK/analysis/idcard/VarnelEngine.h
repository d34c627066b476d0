// What the OCR engine ("libvarnel.so") answers to. Every slot answers a Varnel::VarnelResult.
#pragma once

#include <cstdint>

namespace Varnel {

enum ModelType : int32_t { kTwIdModel = 0, kTwArcModel = 3, kTwHealthModel = 4 };

// 0 done, 1 more images wanted; the others are failures or refusals of the card.
using VarnelResult = int32_t;

class IVarnelEngine {
 public:
  virtual ~IVarnelEngine() = default;
  virtual VarnelResult SetModelFolder(const char* folder) = 0;
  virtual VarnelResult SetCacheFolder(const char* folder) = 0;
  virtual VarnelResult SetDumpFolder(const char* folder) = 0;  // null: no dump
  virtual VarnelResult LoadModel(int32_t modelType, int32_t modelVersion) = 0;
  virtual VarnelResult SetOcrType(int32_t ocrType, int32_t cardModel) = 0;
  // 3-channel BGR pixels.
  virtual VarnelResult Recognize(const uint8_t* pixels, int32_t rows, int32_t cols,
                                 int32_t stride) = 0;
  // 0 when the field was read; *text stays the engine's.
  virtual VarnelResult GetField(int32_t fieldId, const char** text, void* reserved) = 0;
  virtual VarnelResult Reserved9() = 0;
  virtual VarnelResult Reserved10() = 0;
  virtual VarnelResult SetBenchmarkMode(uint8_t enable) = 0;
};

// "CreateVarnelEngine" and "ReleaseVarnelEngine".
using CreateVarnelEngineFn = bool (*)(IVarnelEngine** engine);
using ReleaseVarnelEngineFn = void (*)(IVarnelEngine* engine);

}  // namespace Varnel

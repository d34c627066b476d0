// The asynchronous face attribute extractor: puts one face attribute extractor, chosen by type, on
// a worker thread of its own. This library does not carry the face attribute extraction model yet,
// so the worker cannot be initialised: Initialize fails and every other operation reports it as not
// initialised ("non-inited").
#pragma once

#include <cstdint>

#include "ondra/api/hvf_workers.h"

namespace HVF {

class AsyncFaceAttrExtractorImp : public AsyncFaceAttrExtractor {
 public:
  // One frame per cycle until a model is loaded.
  static constexpr uint32_t kInitialBatchSize = 1;

  AsyncFaceAttrExtractorImp() = default;
  ~AsyncFaceAttrExtractorImp() override = default;
  AsyncFaceAttrExtractorImp(const AsyncFaceAttrExtractorImp&) = delete;
  AsyncFaceAttrExtractorImp& operator=(const AsyncFaceAttrExtractorImp&) = delete;

  bool Initialize(FaceAttrType type, const HVFFaceAttrConfig* config, const char* model_dir,
                  FaceAttrExtractorCallback* callback, FaceAttrParameter* parameter) override;
  bool Finalize() override;
  bool EnqueueFaces(Frame* frame, const FaceBox* boxes, uint32_t count) override;
  bool SetExecutionTriggerSize(uint32_t size) override;
  uint32_t GetBatchSize() override;
};

}  // namespace HVF

// The asynchronous object attribute extractor: puts one object attribute extractor, chosen by type,
// on a worker thread of its own.
// This library does not carry the object attribute extraction model yet, so the worker cannot be
// initialised: Initialize fails and every other operation reports it as not initialised
// ("non-inited").
#pragma once

#include <cstdint>

#include "ondra/api/hvf_workers.h"

namespace HVF {

class AsyncObjectAttrExtractorImp : public AsyncObjectAttrExtractor {
 public:
  // One frame per cycle until a model is loaded.
  static constexpr uint32_t kInitialBatchSize = 1;

  AsyncObjectAttrExtractorImp() = default;
  ~AsyncObjectAttrExtractorImp() override = default;
  AsyncObjectAttrExtractorImp(const AsyncObjectAttrExtractorImp&) = delete;
  AsyncObjectAttrExtractorImp& operator=(const AsyncObjectAttrExtractorImp&) = delete;

  bool Initialize(int32_t type, const HVFObjectAttrConfig* config, const char* model_dir,
                  ObjectAttrExtractorCallback* callback, char model_name[kModelNameSize]) override;
  bool Finalize() override;
  bool EnqueueObjects(Frame* frame, const ObjectBox* boxes, uint32_t count) override;
  bool SetExecutionTriggerSize(uint32_t size) override;
  uint32_t GetBatchSize() override;
};

}  // namespace HVF

// The asynchronous person attribute extractor: puts one person attribute extractor, chosen by type,
// on a worker thread of its own.
// This library does not carry the person attribute extraction model yet, so the worker cannot be
// initialised: Initialize fails and every other operation reports it as not initialised
// ("non-inited").
#pragma once

#include <cstdint>

#include "ondra/api/hvf_workers.h"

namespace HVF {

class AsyncPersonAttrExtractorImp : public AsyncPersonAttrExtractor {
 public:
  // One frame per cycle until a model is loaded.
  static constexpr uint32_t kInitialBatchSize = 1;

  AsyncPersonAttrExtractorImp() = default;
  ~AsyncPersonAttrExtractorImp() override = default;
  AsyncPersonAttrExtractorImp(const AsyncPersonAttrExtractorImp&) = delete;
  AsyncPersonAttrExtractorImp& operator=(const AsyncPersonAttrExtractorImp&) = delete;

  bool Initialize(int32_t type, const HVFPersonAttrConfig* config, const char* model_dir,
                  PersonAttrExtractorCallback* callback, PersonAttrParameter* parameter) override;
  bool Finalize() override;
  bool EnqueuePersons(Frame* frame, const PersonBox* boxes, uint32_t count) override;
  bool SetExecutionTriggerSize(uint32_t size) override;
  uint32_t GetBatchSize() override;
};

}  // namespace HVF

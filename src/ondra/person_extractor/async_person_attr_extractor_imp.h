// The asynchronous person attribute extractor: puts one person attribute extractor, chosen by
// type (1: re-identification feature, 2: attribute recognition), on a worker thread of its own.
// Frames are queued with their person boxes; each frame's records go to the caller's callback on
// that thread, in queue order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ondra/api/hvf_workers.h"
#include "ondra/common/async_attr_extractor_core.h"
#include "ondra/person_extractor/person_attr_extractor.h"

namespace HVF {

class AsyncPersonAttrExtractorImp : public AsyncPersonAttrExtractor {
 public:
  AsyncPersonAttrExtractorImp();
  ~AsyncPersonAttrExtractorImp() override;
  AsyncPersonAttrExtractorImp(const AsyncPersonAttrExtractorImp&) = delete;
  AsyncPersonAttrExtractorImp& operator=(const AsyncPersonAttrExtractorImp&) = delete;

  bool Initialize(int32_t type, const HVFPersonAttrConfig* config, const char* model_dir,
                  PersonAttrExtractorCallback* callback, PersonAttrParameter* parameter) override;
  bool Finalize() override;
  // The boxes are copied; the frame must stay valid until its results or the error are
  // delivered, or until Finalize returns.
  bool EnqueuePersons(Frame* frame, const PersonBox* boxes, uint32_t count) override;
  // Counts persons; at most the batch size.
  bool SetExecutionTriggerSize(uint32_t size) override;
  uint32_t GetBatchSize() override { return core_.batch_size(); }

 private:
  bool CreateExtractor(int32_t type, const HVFPersonAttrConfig* config, const char* model_dir,
                       PersonAttrParameter* parameter);

  PersonAttrExtractorCallback* callback_ = nullptr;
  AsyncAttrExtractorCore<PersonAttrExtractor, PersonBox, HVFPersonAttr> core_;
};

}  // namespace HVF

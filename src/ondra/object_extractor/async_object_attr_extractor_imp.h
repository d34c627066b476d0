// The asynchronous object attribute extractor: puts one object attribute extractor, chosen by
// type (1: car colour), on a worker thread of its own. Frames are queued with their object boxes;
// each frame's records go to the caller's callback on that thread, in queue order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ondra/api/hvf_workers.h"
#include "ondra/common/async_attr_extractor_core.h"
#include "ondra/object_extractor/object_attr_extractor.h"

namespace HVF {

class AsyncObjectAttrExtractorImp : public AsyncObjectAttrExtractor {
 public:
  AsyncObjectAttrExtractorImp();
  ~AsyncObjectAttrExtractorImp() override;
  AsyncObjectAttrExtractorImp(const AsyncObjectAttrExtractorImp&) = delete;
  AsyncObjectAttrExtractorImp& operator=(const AsyncObjectAttrExtractorImp&) = delete;

  bool Initialize(int32_t type, const HVFObjectAttrConfig* config, const char* model_dir,
                  ObjectAttrExtractorCallback* callback, char model_name[kModelNameSize]) override;
  bool Finalize() override;
  // The boxes are copied; the frame must stay valid until its results or the error are
  // delivered, or until Finalize returns.
  bool EnqueueObjects(Frame* frame, const ObjectBox* boxes, uint32_t count) override;
  // Counts objects; at most the batch size.
  bool SetExecutionTriggerSize(uint32_t size) override;
  uint32_t GetBatchSize() override { return core_.batch_size(); }

 private:
  bool CreateExtractor(int32_t type, const HVFObjectAttrConfig* config, const char* model_dir,
                       char* model_name);

  ObjectAttrExtractorCallback* callback_ = nullptr;
  AsyncAttrExtractorCore<ObjectAttrExtractor, ObjectBox, HVFObjectAttr> core_;
};

}  // namespace HVF

/*
 * Joins a shared worker core to one attribute extractor and to the caller's callback. The
 * constructor gives the core three functions: one runs the extractor on a batch, one hands on a
 * frame's records with the model name, one reports an error. Initialize stops the previous run,
 * stores the callback, sets up the extractor and starts the core last, while enqueueing and the
 * trigger size go straight to the core.
 */
#include "ondra/object_extractor/async_object_attr_extractor_imp.h"

#include <cstring>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/object_extractor/car_color_extractor.h"

namespace HVF {

AsyncObjectAttrExtractorImp::AsyncObjectAttrExtractorImp()
    : core_({[this](const std::vector<Frame*>& frames,
                    const std::vector<std::vector<ObjectBox>>& boxes,
                    std::vector<std::vector<HVFObjectAttr>>* results) {
               // The extractor is looked up at call time, so the core can be built before
               // CreateExtractor has given it one.
               return core_.extractor()->ExtractObjectAttr(frames, boxes, results);
             },
             [this](Frame* frame, const HVFObjectAttr* attrs, uint32_t count) {
               if (callback_ != nullptr) {
                 callback_->OnObjectAttrExtractionFinish(core_.model_name().c_str(), frame, attrs,
                                                         count);
               }
             },
             [this]() {
               if (callback_ != nullptr) callback_->OnObjectAttrExtractionError();
             }}) {}

AsyncObjectAttrExtractorImp::~AsyncObjectAttrExtractorImp() { Finalize(); }

bool AsyncObjectAttrExtractorImp::CreateExtractor(int32_t type, const HVFObjectAttrConfig* config,
                                                  const char* model_dir, char* model_name) {
  if (type != OBJECT_ATTR_CAR_COLOR) {
    HV_LOG(ERROR) << "unsupported type = " << type;
    return false;
  }
  return core_.SetUpExtractor(HV_HERE, std::make_unique<CarColorExtractor>(), type, config,
                              model_dir, model_name);
}

bool AsyncObjectAttrExtractorImp::Initialize(int32_t type, const HVFObjectAttrConfig* config,
                                             const char* model_dir,
                                             ObjectAttrExtractorCallback* callback,
                                             char model_name[kModelNameSize]) {
  // Runs before the argument checks, so even a call rejected for a null pointer ends the previous
  // run.
  Finalize();
  if (config == nullptr || model_dir == nullptr || model_name == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  callback_ = callback;
  // The extractor writes the name without a terminator, so these zeros end the string.
  std::memset(model_name, 0, kModelNameSize);
  if (!CreateExtractor(type, config, model_dir, model_name)) {
    HV_LOG(ERROR) << "failed in CreateExtractor";
    return false;
  }
  return core_.Start(HV_HERE, model_name, kModelNameSize);
}

bool AsyncObjectAttrExtractorImp::Finalize() {
  // The core is finalized first because its functions read callback_ without a lock.
  core_.Finalize();
  callback_ = nullptr;
  return true;
}

bool AsyncObjectAttrExtractorImp::EnqueueObjects(Frame* frame, const ObjectBox* boxes,
                                                 uint32_t count) {
  return core_.Enqueue(HV_HERE, frame, boxes, count);
}

bool AsyncObjectAttrExtractorImp::SetExecutionTriggerSize(uint32_t size) {
  return core_.SetTriggerSize(HV_HERE, size);
}

}  // namespace HVF

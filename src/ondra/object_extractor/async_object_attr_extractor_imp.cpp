#include "ondra/object_extractor/async_object_attr_extractor_imp.h"

#include <cstring>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/object_extractor/car_color_extractor.h"

namespace HVF {

AsyncObjectAttrExtractorImp::AsyncObjectAttrExtractorImp()
    : worker_({[this](const std::vector<Frame*>& frames,
                      const std::vector<std::vector<ObjectBox>>& boxes,
                      std::vector<std::vector<HVFObjectAttr>>* results) {
                 return extractor_->ExtractObjectAttr(frames, boxes, results);
               },
               [this](Frame* frame, const HVFObjectAttr* attrs, uint32_t count) {
                 if (callback_ != nullptr) {
                   callback_->OnObjectAttrExtractionFinish(model_name_.c_str(), frame, attrs,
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
  extractor_ = std::make_unique<CarColorExtractor>();
  ModelDescHelper desc_helper;
  if (!desc_helper.Initialize(model_dir)) {
    HV_LOG(ERROR) << "failed in desc_helper.Initialize";
    return false;
  }
  if (!extractor_->Initialize(config, &desc_helper, model_name)) {
    HV_LOGF(ERROR, "failed in extractor_->Initialize for %d", type);
    return false;
  }
  return true;
}

bool AsyncObjectAttrExtractorImp::Initialize(int32_t type, const HVFObjectAttrConfig* config,
                                             const char* model_dir,
                                             ObjectAttrExtractorCallback* callback,
                                             char model_name[kModelNameSize]) {
  Finalize();
  if (config == nullptr || model_dir == nullptr || model_name == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  callback_ = callback;
  std::memset(model_name, 0, kModelNameSize);
  if (!CreateExtractor(type, config, model_dir, model_name)) {
    HV_LOG(ERROR) << "failed in CreateExtractor";
    return false;
  }
  model_name_.assign(model_name, strnlen(model_name, kModelNameSize));
  const uint32_t batch_size = extractor_->GetBatchSize();
  HV_LOG(INFO) << "model name = " << model_name_ << ", batch_size_ = " << batch_size;
  if (!worker_.Start(batch_size)) {
    HV_LOG(ERROR) << "failed in thread_.Start";
    return false;
  }
  initialized_ = true;
  return true;
}

bool AsyncObjectAttrExtractorImp::Finalize() {
  initialized_ = false;
  worker_.Finish();
  if (extractor_ != nullptr) {
    extractor_->Finalize();
    extractor_.reset();
  }
  callback_ = nullptr;
  model_name_.clear();
  return true;
}

bool AsyncObjectAttrExtractorImp::EnqueueObjects(Frame* frame, const ObjectBox* boxes,
                                                 uint32_t count) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr || (boxes == nullptr && count > 0)) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  worker_.Enqueue(frame, boxes, count);
  return true;
}

bool AsyncObjectAttrExtractorImp::SetExecutionTriggerSize(uint32_t size) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  return worker_.SetTriggerSize(size);
}

}  // namespace HVF

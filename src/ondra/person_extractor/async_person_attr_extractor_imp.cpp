#include "ondra/person_extractor/async_person_attr_extractor_imp.h"

#include <cstring>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/person_extractor/person_par_extractor.h"
#include "ondra/person_extractor/person_reid_extractor.h"

namespace HVF {

AsyncPersonAttrExtractorImp::AsyncPersonAttrExtractorImp()
    : worker_({[this](const std::vector<Frame*>& frames,
                      const std::vector<std::vector<PersonBox>>& boxes,
                      std::vector<std::vector<HVFPersonAttr>>* results) {
                 return extractor_->ExtractPersonAttr(frames, boxes, results);
               },
               [this](Frame* frame, const HVFPersonAttr* attrs, uint32_t count) {
                 if (callback_ != nullptr) {
                   callback_->OnPersonAttrExtractionFinish(model_name_.c_str(), frame, attrs,
                                                           count);
                 }
               },
               [this]() {
                 if (callback_ != nullptr) callback_->OnPersonAttrExtractionError();
               }}) {}

AsyncPersonAttrExtractorImp::~AsyncPersonAttrExtractorImp() { Finalize(); }

bool AsyncPersonAttrExtractorImp::CreateExtractor(int32_t type, const HVFPersonAttrConfig* config,
                                                  const char* model_dir,
                                                  PersonAttrParameter* parameter) {
  switch (type) {
    case PERSON_ATTR_REID_FEATURE:
      extractor_ = std::make_unique<PersonReIdFeatureExtractor>();
      break;
    case PERSON_ATTR_RECOGNITION:
      extractor_ = std::make_unique<PersonPARExtractor>();
      break;
    default:
      HV_LOG(ERROR) << "unsupported type = " << type;
      return false;
  }
  ModelDescHelper desc_helper;
  if (!desc_helper.Initialize(model_dir)) {
    HV_LOG(ERROR) << "failed in desc_helper.Initialize";
    return false;
  }
  if (!extractor_->Initialize(config, &desc_helper, parameter)) {
    HV_LOGF(ERROR, "failed in extractor_->Initialize for %d", type);
    return false;
  }
  return true;
}

bool AsyncPersonAttrExtractorImp::Initialize(int32_t type, const HVFPersonAttrConfig* config,
                                             const char* model_dir,
                                             PersonAttrExtractorCallback* callback,
                                             PersonAttrParameter* parameter) {
  Finalize();
  if (config == nullptr || model_dir == nullptr || parameter == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  callback_ = callback;
  std::memset(parameter->model_name, 0, sizeof(parameter->model_name));
  if (!CreateExtractor(type, config, model_dir, parameter)) {
    HV_LOG(ERROR) << "failed in CreateExtractor";
    return false;
  }
  // The extractors write a terminated name.
  model_name_.assign(parameter->model_name,
                     strnlen(parameter->model_name, sizeof(parameter->model_name)));
  const uint32_t batch_size = extractor_->GetBatchSize();
  HV_LOG(INFO) << "model name = " << model_name_ << ", batch_size_ = " << batch_size;
  if (!worker_.Start(batch_size)) {
    HV_LOG(ERROR) << "failed in thread_.Start";
    return false;
  }
  initialized_ = true;
  return true;
}

bool AsyncPersonAttrExtractorImp::Finalize() {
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

bool AsyncPersonAttrExtractorImp::EnqueuePersons(Frame* frame, const PersonBox* boxes,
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

bool AsyncPersonAttrExtractorImp::SetExecutionTriggerSize(uint32_t size) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  return worker_.SetTriggerSize(size);
}

}  // namespace HVF

#include "ondra/person_detector/async_person_detector/async_person_detector_imp.h"

#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/person_detector/centernet/centernet_detector.h"
#include "ondra/person_detector/yolox/yolox_person_detector.h"

namespace HVF {

AsyncPersonDetectorImp::AsyncPersonDetectorImp()
    : worker_({[this](Frame** frames, std::vector<PersonBox>* boxes, uint32_t count) {
                 return detector_->DetectPersonBox(frames, boxes, count);
               },
               [this](Frame* frame, const PersonBox* boxes, uint32_t count) {
                 if (callback_ != nullptr) callback_->OnPersonDetectionFinish(frame, boxes, count);
               },
               [this]() {
                 if (callback_ != nullptr) callback_->OnPersonDetectionError();
               }}) {}

AsyncPersonDetectorImp::~AsyncPersonDetectorImp() { Finalize(); }

bool AsyncPersonDetectorImp::CreateDetector(const HVFPersonDetectorConfig* config) {
  switch (config->personDetectionModel) {
    case 1:
      detector_ = std::make_unique<CenternetDetector>();
      return true;
    case 10:
      detector_ = std::make_unique<YoloXPersonDetector>();
      return true;
    default:
      HV_LOG(ERROR) << "unsupported model = " << static_cast<int64_t>(config->personDetectionModel);
      return false;
  }
}

bool AsyncPersonDetectorImp::Initialize(const HVFPersonDetectorConfig* config,
                                        const char* model_dir, PersonDetectorCallback* callback) {
  Finalize();
  if (config == nullptr || model_dir == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  ModelDescHelper desc_helper;
  if (!desc_helper.Initialize(model_dir)) {
    HV_LOG(ERROR) << "failed in desc_helper_.Initialize";
    return false;
  }
  if (!CreateDetector(config)) {
    HV_LOG(ERROR) << "failed in CreateDetector";
    return false;
  }
  if (!detector_->Initialize(config, &desc_helper)) {
    HV_LOG(ERROR) << "failed in detector_->Initialize";
    return false;
  }
  batch_size_ = detector_->GetBatchSize();
  callback_ = callback;
  if (!worker_.Start(batch_size_)) {
    HV_LOG(ERROR) << "failed in thread_.Start";
    return false;
  }
  initialized_ = true;
  return true;
}

bool AsyncPersonDetectorImp::Finalize() {
  initialized_ = false;
  worker_.Finish();
  if (detector_ != nullptr) {
    detector_->Finalize();
    detector_.reset();
  }
  batch_size_ = 1;
  return true;
}

bool AsyncPersonDetectorImp::EnqueueFrame(Frame* frame) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (frame == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null frame";
    return false;
  }
  worker_.Enqueue(frame);
  return true;
}

}  // namespace HVF

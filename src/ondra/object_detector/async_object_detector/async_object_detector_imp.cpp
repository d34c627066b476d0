#include "ondra/object_detector/async_object_detector/async_object_detector_imp.h"

#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/object_detector/yolox_object/yolox_object_detector.h"

namespace HVF {

AsyncObjectDetectorImp::AsyncObjectDetectorImp()
    : worker_({[this](Frame** frames, std::vector<ObjectBox>* boxes, uint32_t count) {
                 return detector_->DetectObjectBox(frames, boxes, static_cast<int32_t>(count));
               },
               [this](Frame* frame, const ObjectBox* boxes, uint32_t count) {
                 if (callback_ != nullptr) callback_->OnObjectDetectionFinish(frame, boxes, count);
               },
               [this]() {
                 if (callback_ != nullptr) callback_->OnObjectDetectionError();
               }}) {}

AsyncObjectDetectorImp::~AsyncObjectDetectorImp() { Finalize(); }

bool AsyncObjectDetectorImp::CreateDetector() {
  detector_ = std::make_unique<YoloXObjectDetector>();
  return true;
}

bool AsyncObjectDetectorImp::Initialize(const HVFObjectDetectorConfig* config,
                                        const char* model_dir, ObjectDetectorCallback* callback) {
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
  if (!CreateDetector()) {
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

bool AsyncObjectDetectorImp::Finalize() {
  initialized_ = false;
  worker_.Finish();
  if (detector_ != nullptr) {
    detector_->Finalize();
    detector_.reset();
  }
  batch_size_ = 1;
  return true;
}

bool AsyncObjectDetectorImp::EnqueueFrame(Frame* frame) {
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

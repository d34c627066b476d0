#include "ondra/object_detector/async_object_detector/async_object_detector_imp.h"

#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/object_detector/yolox_object/yolox_object_detector.h"

namespace HVF {

AsyncObjectDetectorImp::AsyncObjectDetectorImp()
    : worker_([](Frame* const&) { return 1u; },
              [this](std::vector<Frame*>* frames) { return DetectBatch(frames); }) {}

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
  AsyncBatchWorker<Frame*>::Settings settings;
  settings.batch_size = batch_size_;
  // Woken only once more than a batch waits; a full batch is taken on the next poll.
  settings.wake_level = static_cast<uint64_t>(batch_size_) + 1;
  settings.sleep_rule = AsyncBatchWorker<Frame*>::SleepRule::kWhenNothingTaken;
  settings.sleep_ms = 1;
  if (!worker_.Start(settings)) {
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

bool AsyncObjectDetectorImp::DetectBatch(std::vector<Frame*>* frames) {
  boxes_.resize(frames->size());
  if (!detector_->DetectObjectBox(frames->data(), boxes_.data(),
                                  static_cast<int32_t>(frames->size()))) {
    HV_LOG(ERROR) << "failed in detector_.Detect";
    if (callback_ != nullptr) callback_->OnObjectDetectionError();
    return false;
  }
  if (callback_ == nullptr) return true;
  for (size_t i = 0; i < frames->size(); ++i) {
    callback_->OnObjectDetectionFinish((*frames)[i], boxes_[i].data(),
                                       static_cast<uint32_t>(boxes_[i].size()));
  }
  return true;
}

}  // namespace HVF

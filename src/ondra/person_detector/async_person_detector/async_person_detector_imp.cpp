#include "ondra/person_detector/async_person_detector/async_person_detector_imp.h"

#include "hv_utility/logging/log_message.h"
#include "ondra/common/model_desc_helper.h"
#include "ondra/person_detector/centernet/centernet_detector.h"
#include "ondra/person_detector/yolox/yolox_person_detector.h"

namespace HVF {

AsyncPersonDetectorImp::AsyncPersonDetectorImp()
    : worker_([](Frame* const&) { return 1u; },
              [this](std::vector<Frame*>* frames) { return DetectBatch(frames); }) {}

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

bool AsyncPersonDetectorImp::DetectBatch(std::vector<Frame*>* frames) {
  boxes_.resize(frames->size());
  if (!detector_->DetectPersonBox(frames->data(), boxes_.data(),
                                  static_cast<uint32_t>(frames->size()))) {
    HV_LOG(ERROR) << "failed in detector_.Detect";
    if (callback_ != nullptr) callback_->OnPersonDetectionError();
    return false;
  }
  if (callback_ == nullptr) return true;
  for (size_t i = 0; i < frames->size(); ++i) {
    callback_->OnPersonDetectionFinish((*frames)[i], boxes_[i].data(),
                                       static_cast<uint32_t>(boxes_[i].size()));
  }
  return true;
}

}  // namespace HVF

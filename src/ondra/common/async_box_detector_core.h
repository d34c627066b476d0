// What the asynchronous box detectors (persons, objects) share around their worker: the model
// catalogue and detector set-up, the start and stop of the worker, and the checks on a queued
// frame. Each detector supplies only how it creates its box detector and how it hands boxes on;
// lines are logged at the detector's own site.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "ondra/common/async_detector_worker.h"
#include "ondra/common/log_site.h"
#include "ondra/common/model_desc_helper.h"

namespace HVF {

class Frame;

template <typename Detector, typename Box>
class AsyncBoxDetectorCore {
 public:
  explicit AsyncBoxDetectorCore(typename AsyncDetectorWorker<Box>::Hooks hooks)
      : worker_(std::move(hooks)) {}

  // Reads the catalogue in `model_dir`, lets `create` make the detector (it logs its own
  // failures), initializes it and starts the worker.
  template <typename Config, typename Create>
  bool Initialize(const LogSite& site, const Config* config, const char* model_dir, Create create) {
    Finalize();
    if (config == nullptr || model_dir == nullptr) {
      HV_LOG_AT(site, ERROR) << "invalid argument, null pointer";
      return false;
    }
    ModelDescHelper desc_helper;
    if (!desc_helper.Initialize(model_dir)) {
      HV_LOG_AT(site, ERROR) << "failed in desc_helper_.Initialize";
      return false;
    }
    detector_ = create(config);
    if (detector_ == nullptr) {
      HV_LOG_AT(site, ERROR) << "failed in CreateDetector";
      return false;
    }
    if (!detector_->Initialize(config, &desc_helper)) {
      HV_LOG_AT(site, ERROR) << "failed in detector_->Initialize";
      return false;
    }
    batch_size_ = detector_->GetBatchSize();
    if (!worker_.Start(batch_size_)) {
      HV_LOG_AT(site, ERROR) << "failed in thread_.Start";
      return false;
    }
    initialized_ = true;
    return true;
  }

  bool Finalize() {
    initialized_ = false;
    worker_.Finish();
    if (detector_ != nullptr) {
      detector_->Finalize();
      detector_.reset();
    }
    batch_size_ = 1;
    return true;
  }

  bool Enqueue(const LogSite& site, Frame* frame) {
    if (!initialized_) {
      HV_LOG_AT(site, ERROR) << "non-inited";
      return false;
    }
    if (frame == nullptr) {
      HV_LOG_AT(site, ERROR) << "invalid argument, null frame";
      return false;
    }
    worker_.Enqueue(frame);
    return true;
  }

  Detector* detector() const { return detector_.get(); }

 private:
  bool initialized_ = false;
  std::unique_ptr<Detector> detector_;
  uint32_t batch_size_ = 1;
  AsyncDetectorWorker<Box> worker_;
};

}  // namespace HVF

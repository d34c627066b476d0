// What the asynchronous attribute extractors (persons, objects) share around their worker: the
// extractor set up from the model catalogue, the worker's start and stop, and the checks on a
// queued frame. Each extractor supplies only which extractor a type names and how its records
// reach the caller; lines are logged at the extractor's own site.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "hv_utility/logging/debug_log_string.h"
#include "ondra/common/async_attr_worker.h"
#include "ondra/common/log_site.h"
#include "ondra/common/model_desc_helper.h"

namespace HVF {

class Frame;

template <typename Extractor, typename Box, typename Attr>
class AsyncAttrExtractorCore {
 public:
  explicit AsyncAttrExtractorCore(typename AsyncAttrWorker<Box, Attr>::Hooks hooks)
      : worker_(std::move(hooks)) {}

  // Keeps `extractor` and initializes it from the catalogue in `model_dir`; `out` receives what
  // the extractor reports of its model.
  template <typename Config, typename Out>
  bool SetUpExtractor(const LogSite& site, std::unique_ptr<Extractor> extractor, int32_t type,
                      const Config* config, const char* model_dir, Out* out) {
    extractor_ = std::move(extractor);
    ModelDescHelper desc_helper;
    if (!desc_helper.Initialize(model_dir)) {
      HV_LOG_AT(site, ERROR) << "failed in desc_helper.Initialize";
      return false;
    }
    if (!extractor_->Initialize(config, &desc_helper, out)) {
      HV_LOG_AT(site, ERROR) << ::hv_utility::FormatLogText(
          "failed in extractor_->Initialize for %d", type);
      return false;
    }
    return true;
  }

  // Starts the worker for the extractor set up last; the extractors write a terminated name of
  // at most `name_size` bytes.
  bool Start(const LogSite& site, const char* model_name, size_t name_size) {
    model_name_.assign(model_name, strnlen(model_name, name_size));
    const uint32_t batch_size = extractor_->GetBatchSize();
    HV_LOG_AT(site, INFO) << "model name = " << model_name_ << ", batch_size_ = " << batch_size;
    if (!worker_.Start(batch_size)) {
      HV_LOG_AT(site, ERROR) << "failed in thread_.Start";
      return false;
    }
    initialized_ = true;
    return true;
  }

  void Finalize() {
    initialized_ = false;
    worker_.Finish();
    if (extractor_ != nullptr) {
      extractor_->Finalize();
      extractor_.reset();
    }
    model_name_.clear();
  }

  bool Enqueue(const LogSite& site, Frame* frame, const Box* boxes, uint32_t count) {
    if (!initialized_) {
      HV_LOG_AT(site, ERROR) << "non-inited";
      return false;
    }
    if (frame == nullptr || (boxes == nullptr && count > 0)) {
      HV_LOG_AT(site, ERROR) << "invalid argument, null pointer";
      return false;
    }
    worker_.Enqueue(frame, boxes, count);
    return true;
  }

  bool SetTriggerSize(const LogSite& site, uint32_t size) {
    if (!initialized_) {
      HV_LOG_AT(site, ERROR) << "non-inited";
      return false;
    }
    return worker_.SetTriggerSize(size);
  }

  Extractor* extractor() const { return extractor_.get(); }
  const std::string& model_name() const { return model_name_; }
  uint32_t batch_size() const { return worker_.batch_size(); }

 private:
  bool initialized_ = false;
  std::unique_ptr<Extractor> extractor_;
  std::string model_name_;
  AsyncAttrWorker<Box, Attr> worker_;
};

}  // namespace HVF

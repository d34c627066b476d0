// A face attribute callback that keeps every delivery and error, for tests that drive the
// asynchronous extractor from their own thread and wait for its worker; and an identity network
// whose feature is the face's channel means, so that each record shows which face it belongs to.
#pragma once

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "face_test/model_writer.h"
#include "ondra/api/hvf_callbacks.h"
#include "ondra/api/hvf_records.h"
#include "ondra/attribute_engine/test/attr_model_folder.h"

namespace ondra_test {

class RecordingAttrCallback : public HVF::FaceAttrExtractorCallback {
 public:
  struct Delivery {
    std::string model_name;
    HVF::Frame* frame;
    std::vector<HVF::HVFFaceAttr> records;
  };
  // Bounds every wait, so that a lost delivery fails the test instead of hanging it.
  static constexpr std::chrono::seconds kWaitLimit{20};

  // Runs inside OnFaceAttrExtractionFinish, on the worker thread, before the delivery is kept.
  void SetFinishHook(std::function<void(const Delivery&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

  bool OnFaceAttrExtractionError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors_;
    changed_.notify_all();
    return true;
  }

  bool OnFaceAttrExtractionFinish(const char* model_name, HVF::Frame* frame,
                                  const HVF::HVFFaceAttr* attributes, uint32_t count) override {
    Delivery delivery{model_name, frame, {}};
    if (count > 0) delivery.records.assign(attributes, attributes + count);
    std::function<void(const Delivery&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(delivery);
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.push_back(std::move(delivery));
    changed_.notify_all();
    return true;
  }

  bool WaitForDeliveries(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return deliveries_.size() >= count; });
  }
  bool WaitForErrors(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return errors_ >= count; });
  }

  std::vector<Delivery> deliveries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }
  int errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void(const Delivery&)> hook_;
  std::vector<Delivery> deliveries_;
  int errors_ = 0;
};

// Feature value i is the mean of input channel i % 3; blobs: input 0, means 1, feature 2.
inline face_test::ModelWriter ChannelMeanIdentityNetwork(uint32_t length) {
  std::vector<float> weights;
  for (uint32_t i = 0; i < length; ++i) {
    for (uint32_t c = 0; c < 3; ++c) weights.push_back(i % 3 == c ? 1.0f : 0.0f);
  }
  face_test::ModelWriter model;
  model.Input("data")
      .GlobalPooling("data", "mean", true)
      .InnerProduct("mean", "feature", static_cast<int>(length), weights,
                    std::vector<float>(length, 0.0f));
  return model;
}

// Feature value i is the mean of channel i % 3 of the face's crop. Crop input of `side` x
// `side`, no normalisation needed to read it back.
inline void AddChannelMeanIdentityModel(AttrModelFolder* folder, const std::string& name,
                                        uint32_t length, int side = 32) {
  folder->WriteNetwork(name, ChannelMeanIdentityNetwork(length));
  Json::Value& ie = folder->ie_desc()[name];
  ie = Json::objectValue;
  ie["input_name"] = "0";
  ie["output_name_list"].append("2");
  Json::Value& general = folder->general_desc()[name];
  general = Json::objectValue;
  general["face_size"].append(side);
  general["face_size"].append(side);
  general["use_warp"] = false;
  general["output_size_list"].append(length);
  folder->WriteDescriptions();
}

}  // namespace ondra_test

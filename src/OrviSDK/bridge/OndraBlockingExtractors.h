// Engine workers used within one call: the request is queued, the caller waits for its answer.
// Results: 0 answered, 1 refused, failed or timed out, 3 a null argument, 16 no worker.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HVOndra.h"
#include "OndraHelper.h"
#include "hv_utility/thread/hv_event.h"

namespace OndraHelper {

constexpr uint32_t kDefaultBlockingTimeoutMs = 300000;

// One request at a time, waited for on the caller's thread and answered on an engine thread.
// Every answer names the frame of its request. An answer is taken for the oldest request on its
// frame that is still unanswered, so the answer of a request that timed out is dropped, never
// taken for the next one, even when it comes out of turn. An answer on a frame that no
// unanswered request holds belongs to none of them (an engine that answers after its error): it
// fails the request waited for rather than being taken for it. Requests on one frame are told
// apart by their order only.
//
// An error callback is not such an answer: the engine sends one for a whole failed batch, which
// may hold several queued requests, or for a failure outside any batch, and its worker thread
// ends after it. So an error fails the request being waited for, forgets every request still
// unanswered, and the worker is restarted before the next request is queued; the restart drops
// whatever the ended worker still held.
template <class Record>
class HVFBlockingCall {
 public:
  explicit HVFBlockingCall(bool manual_reset) : done_(manual_reset, false) {}
  ~HVFBlockingCall() { done_.Set(); }

  // `restart` starts the engine's worker again after an error; `enqueue` queues the request on
  // `frame`. 0, or 1 when the restart or the request is refused, fails or times out.
  template <class Restart, class Enqueue>
  int32_t Run(Restart restart, HVF::Frame* frame, Enqueue enqueue, std::vector<Record>* out) {
    if (!RestartIfEnded(restart)) return 1;
    uint64_t request = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(result_mutex_);
      results_.clear();
      error_ = 0;
      request = awaited_ = ++last_request_;
      done_.Reset();
      // Listed before it is queued: the answer may come before the enqueue returns.
      if (unanswered_.size() == kMaxUnanswered) unanswered_.pop_front();
      unanswered_.push_back({request, frame});
    }
    const bool queued = enqueue();
    if (!queued) {
      std::lock_guard<std::recursive_mutex> lock(result_mutex_);
      unanswered_.erase(
          std::remove_if(unanswered_.begin(), unanswered_.end(),
                         [&](const Unanswered& entry) { return entry.request == request; }),
          unanswered_.end());
      awaited_ = 0;
      return 1;
    }
    done_.Wait(static_cast<int32_t>(std::min<uint32_t>(timeout_ms_, INT32_MAX)));
    std::lock_guard<std::recursive_mutex> lock(result_mutex_);
    if (awaited_ != 0) {  // no answer came
      awaited_ = 0;
      error_ = 1;
    }
    if (error_ != 0) return 1;
    *out = std::move(results_);
    results_ = std::vector<Record>();
    return 0;
  }

  // An answer of `count` records on `frame`; `fill`(i, record) writes record i into a zero one.
  template <class Fill>
  bool Answer(HVF::Frame* frame, uint32_t count, Fill fill) {
    std::lock_guard<std::recursive_mutex> lock(result_mutex_);
    if (!TakeAnswer(frame)) return true;
    awaited_ = 0;
    try {
      results_.assign(count, Record{});
      for (uint32_t i = 0; i < count; ++i) fill(i, &results_[i]);
      error_ = 0;
    } catch (...) {
      results_.clear();
      error_ = 1;
    }
    done_.Set();
    return error_ == 0;
  }

  // An answer whose records cannot be read: it fails its own request only.
  void FailAnswer(HVF::Frame* frame) {
    std::lock_guard<std::recursive_mutex> lock(result_mutex_);
    if (TakeAnswer(frame)) FailAwaited();
  }

  // The engine's error callback.
  void Fail() {
    std::lock_guard<std::recursive_mutex> lock(result_mutex_);
    unanswered_.clear();
    worker_ended_ = true;
    FailAwaited();
  }

  void SetTimeoutMs(uint32_t timeout_ms) { timeout_ms_ = timeout_ms; }

 private:
  struct Unanswered {
    uint64_t request;
    HVF::Frame* frame;
  };
  // Requests whose answers never come (an engine that stays silent) are forgotten beyond this.
  static constexpr size_t kMaxUnanswered = 256;

  // Whether the answer on `frame` is the awaited request's. An answer of an earlier request is
  // dropped; an answer of no request fails the awaited one.
  bool TakeAnswer(HVF::Frame* frame) {
    const auto found = std::find_if(unanswered_.begin(), unanswered_.end(),
                                    [&](const Unanswered& entry) { return entry.frame == frame; });
    if (found == unanswered_.end()) {
      FailAwaited();
      return false;
    }
    const uint64_t request = found->request;
    unanswered_.erase(found);
    return request == awaited_;
  }

  void FailAwaited() {
    if (awaited_ == 0) return;
    awaited_ = 0;
    error_ = 1;
    done_.Set();
  }

  // Not under the result lock: the restart joins the ended engine thread, which may still be
  // leaving its error callback.
  template <class Restart>
  bool RestartIfEnded(Restart restart) {
    {
      std::lock_guard<std::recursive_mutex> lock(result_mutex_);
      if (!worker_ended_) return true;
    }
    if (!restart()) return false;  // still ended: the next request tries again
    std::lock_guard<std::recursive_mutex> lock(result_mutex_);
    worker_ended_ = false;
    // The restart dropped whatever the ended worker still held.
    unanswered_.clear();
    return true;
  }

  std::recursive_mutex result_mutex_;
  std::vector<Record> results_;
  std::deque<Unanswered> unanswered_;  // accepted requests in queue order
  uint64_t last_request_ = 0;
  uint64_t awaited_ = 0;  // number of the request waited for; 0 when none
  bool worker_ended_ = false;
  hv_utility::thread::HVEvent done_;
  std::atomic<int32_t> error_{0};
  std::atomic<uint32_t> timeout_ms_{kDefaultBlockingTimeoutMs};
};

class HVFFaceAttrExtractor : public HVFEngineHolder, private HVF::FaceAttrExtractorCallback {
 public:
  HVFFaceAttrExtractor(std::shared_ptr<HVOndra> ondra, HVF::FaceAttrType type,
                       const HVF::HVFFaceAttrConfig& config, const std::string& model_dir,
                       int32_t* result = nullptr);
  ~HVFFaceAttrExtractor() override;

  int32_t Extract(HVF::Frame* frame, const HVF::FaceBox* boxes, uint32_t count,
                  std::vector<HVF::HVFFaceAttr>* out);

  HVF::AsyncFaceAttrExtractor* get() const { return worker_; }
  const HVF::FaceAttrParameter* GetParameter() const { return &parameter_; }
  // How long a request waits for its answer; 300000 ms unless a test lowers it.
  void SetTimeoutMs(uint32_t timeout_ms) { call_.SetTimeoutMs(timeout_ms); }

 protected:
  // Stops the worker and hands it back; the most derived class calls it while its callbacks
  // still reach the whole object. Later calls do nothing.
  void StopWorker();

 private:
  bool OnFaceAttrExtractionError() override;
  bool OnFaceAttrExtractionFinish(const char* model_name, HVF::Frame* frame,
                                  const HVF::HVFFaceAttr* attributes, uint32_t count) override;

  // Starts the worker again, as it was created, after an engine error ended its thread.
  bool RestartWorker();

  std::recursive_mutex call_mutex_;
  HVF::AsyncFaceAttrExtractor* worker_ = nullptr;
  HVF::FaceAttrType type_ = static_cast<HVF::FaceAttrType>(0);
  HVF::HVFFaceAttrConfig config_{};
  std::string model_dir_;
  HVF::FaceAttrParameter parameter_{};
  HVFBlockingCall<HVF::HVFFaceAttr> call_{true};
};

class HVFFaceMaskOcclusionDetector : private HVFFaceAttrExtractor {
 public:
  HVFFaceMaskOcclusionDetector(std::shared_ptr<HVOndra> ondra, const HVF::HVFFaceAttrConfig& config,
                               const std::string& model_dir, int32_t* result = nullptr)
      : HVFFaceAttrExtractor(std::move(ondra), HVF::FACE_ATTR_MASK_OCCLUSION, config, model_dir,
                             result) {}
  ~HVFFaceMaskOcclusionDetector() override { StopWorker(); }
  int32_t Detect(HVF::Frame* frame, const HVF::FaceBox* boxes, uint32_t count,
                 std::vector<HVF::FaceMaskOcclusion>* out);
  using HVFFaceAttrExtractor::get;
  using HVFFaceAttrExtractor::GetParameter;
  using HVFFaceAttrExtractor::SetTimeoutMs;
};

class HVFFaceEyeRegionFeatureExtractor : private HVFFaceAttrExtractor {
 public:
  HVFFaceEyeRegionFeatureExtractor(std::shared_ptr<HVOndra> ondra,
                                   const HVF::HVFFaceAttrConfig& config,
                                   const std::string& model_dir, int32_t* result = nullptr)
      : HVFFaceAttrExtractor(std::move(ondra), HVF::FACE_ATTR_EYE_REGION, config, model_dir,
                             result) {}
  ~HVFFaceEyeRegionFeatureExtractor() override { StopWorker(); }
  int32_t Detect(HVF::Frame* frame, const HVF::FaceBox* boxes, uint32_t count,
                 std::vector<HVF::FaceEyeRegionFeatures>* out);
  using HVFFaceAttrExtractor::get;
  using HVFFaceAttrExtractor::GetParameter;
  using HVFFaceAttrExtractor::SetTimeoutMs;
};

class HVFFaceQualityVerifier : public HVFEngineHolder, private HVF::FaceQualityVerifierCallback {
 public:
  HVFFaceQualityVerifier(std::shared_ptr<HVOndra> ondra, const HVF::HVFFaceQualityConfig& config,
                         const std::string& model_dir, int32_t* result = nullptr);
  ~HVFFaceQualityVerifier() override;

  int32_t Detect(const HVF::HVFFaceQualityCheckingConfig& checking, HVF::Frame* frame,
                 const HVF::FaceBox* boxes, uint32_t count,
                 std::vector<HVF::FR_QualityDetectResult>* out);

  HVF::AsyncFaceQualityVerifier* get() const { return worker_; }
  void SetTimeoutMs(uint32_t timeout_ms) { call_.SetTimeoutMs(timeout_ms); }

 private:
  bool OnFaceQualityVerifierFinish(HVF::Frame* frame, const HVF::FR_QualityDetectResult* results,
                                   uint32_t count) override;
  bool OnFaceQualityVerifierError() override;
  // Starts the worker again, as it was created, after an engine error ended its thread.
  bool RestartWorker();

  std::recursive_mutex call_mutex_;
  HVF::AsyncFaceQualityVerifier* worker_ = nullptr;
  HVF::HVFFaceQualityConfig config_{};
  std::string model_dir_;
  HVFBlockingCall<HVF::FR_QualityDetectResult> call_{false};
};

}  // namespace OndraHelper

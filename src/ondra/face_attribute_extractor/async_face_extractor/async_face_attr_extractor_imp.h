// The asynchronous face attribute extractor: one face attribute extractor, chosen by attribute
// type, on a worker thread of its own. Callers queue a frame with its face boxes from any thread;
// the worker extracts every face's attribute and delivers each frame's records, in queue order,
// through the callback on its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hv_utility/stats/frame_stats_info.h"
#include "hv_utility/stats/thread_stats_info.h"
#include "ondra/api/hvf_workers.h"
#include "ondra/attribute_engine/face_attr_extractor.h"
#include "ondra/common/async_batch_worker.h"

namespace HVF {

class AsyncFaceAttrExtractorImp : public AsyncFaceAttrExtractor {
 public:
  static constexpr uint32_t kInitialBatchSize = 1;
  // The longest wait for a wake-up while fewer faces than the trigger size are queued.
  static constexpr int32_t kWakeWaitMs = 100;

  AsyncFaceAttrExtractorImp();
  // The statistics read `now_ms` (milliseconds of the system clock by default).
  explicit AsyncFaceAttrExtractorImp(const std::function<int64_t()>& now_ms);
  ~AsyncFaceAttrExtractorImp() override;
  AsyncFaceAttrExtractorImp(const AsyncFaceAttrExtractorImp&) = delete;
  AsyncFaceAttrExtractorImp& operator=(const AsyncFaceAttrExtractorImp&) = delete;

  bool Initialize(FaceAttrType type, const HVFFaceAttrConfig* config, const char* model_dir,
                  FaceAttrExtractorCallback* callback, FaceAttrParameter* parameter) override;
  bool Finalize() override;
  // The frame must stay valid until its results or the error are delivered, or until Finalize
  // returns. The boxes are copied.
  bool EnqueueFaces(Frame* frame, const FaceBox* boxes, uint32_t count) override;
  // Counts faces: the worker is woken once this many faces are queued.
  bool SetExecutionTriggerSize(uint32_t size) override;
  uint32_t GetBatchSize() override;

 private:
  struct QueuedFaces {
    Frame* frame;
    std::vector<FaceBox> boxes;
  };
  using Worker = AsyncBatchWorker<QueuedFaces>;

  bool CreateExtractor(FaceAttrType type, const HVFFaceAttrConfig* config, const char* model_dir,
                       FaceAttrParameter* parameter);
  // Runs on the worker thread; false ends the worker after the error callback.
  bool ExtractBatch(std::vector<QueuedFaces>* batch);
  bool ExtractAndDeliver();
  bool DeliverFrame(size_t index);
  bool TimeCyclePhase(Worker::Phase phase, bool starts);
  void ReportWorkerFailure();

  std::atomic<bool> initialized_{false};
  FaceAttrExtractorCallback* callback_ = nullptr;
  // The cycle's frames, their boxes and their records; reused from cycle to cycle.
  std::vector<Frame*> frames_;
  std::vector<std::vector<FaceBox>> boxes_;
  std::vector<std::vector<HVFFaceAttr>> results_;
  std::unique_ptr<FaceAttrExtractor> extractor_;
  std::string model_name_;
  uint32_t batch_size_ = kInitialBatchSize;
  hv_utility::ThreadStatsInfo thread_stats_info_;
  hv_utility::FrameStatsInfo frame_stats_info_;
  // Last: its thread is joined before the members it uses go.
  Worker worker_;
};

}  // namespace HVF

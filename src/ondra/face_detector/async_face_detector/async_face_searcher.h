// The face searcher of the face tracker: looks for faces again only around the faces found
// earlier in each frame's stream, on a worker thread of its own. A cycle takes whole frames until
// their earlier boxes (the search crops) reach the batch size.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ondra/api/hvf_callbacks.h"
#include "ondra/api/hvf_config.h"
#include "ondra/common/async_batch_worker.h"
#include "ondra/face_detector/generic_face_detector.h"

namespace HVF {

class AsyncFaceSearcher {
 public:
  static constexpr uint32_t kInitialBatchSize = 1;
  // How often the worker looks for queued boxes when none are.
  static constexpr int32_t kIdleWaitMs = 1;

  AsyncFaceSearcher();
  ~AsyncFaceSearcher();
  AsyncFaceSearcher(const AsyncFaceSearcher&) = delete;
  AsyncFaceSearcher& operator=(const AsyncFaceSearcher&) = delete;

  bool Initialize(const HVFDetectorConfig* config, const char* model_dir,
                  FaceSearcherCallback* callback);
  bool Finalize();
  // Takes the boxes over; *boxes is left empty.
  bool EnqueueFrame(Frame* frame, std::vector<FaceBox>* boxes);
  uint32_t GetBatchSize() const { return batch_size_; }

  // For tests: the box detectors that later Initialize calls create (GenericFaceDetector).
  void SetBoxDetectorFactory(GenericFaceDetector::BoxDetectorFactory factory);

 private:
  struct Entry {
    Frame* frame = nullptr;
    std::vector<FaceBox> boxes;
  };

  bool SearchBatch(std::vector<Entry>* entries);

  std::atomic<bool> initialized_{false};
  GenericFaceDetector detector_;
  FaceSearcherCallback* callback_ = nullptr;
  std::atomic<uint32_t> batch_size_{kInitialBatchSize};
  // Of one cycle, reused from cycle to cycle.
  std::vector<Frame*> frames_;
  std::vector<std::vector<FaceBox>> earlier_boxes_;
  std::vector<std::vector<FaceBox>> results_;
  AsyncBatchWorker<Entry> worker_;
};

}  // namespace HVF

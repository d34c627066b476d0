// The per-camera face tracker. Each camera's frames go through its own CameraWorker, strictly in
// enqueue order: a full detection at most once per detection interval, in between a search only
// around the previous frame's faces, then the identity feature of every face. The three heavy
// stages (full detector, searcher, identity extractor) are shared by all cameras; the tracker
// routes their results back to the camera of each frame. It assigns no track ids.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "hv_utility/stats/frame_stats_info.h"
#include "hv_utility/thread/runnable.h"
#include "hv_utility/thread/thread.h"
#include "hv_utility/thread/wait_condition.h"
#include "ondra/api/hvf_callbacks.h"
#include "ondra/api/hvf_workers.h"
#include "ondra/face_detector/async_face_detector/async_face_detector_imp.h"
#include "ondra/face_detector/async_face_detector/async_face_searcher.h"

namespace HVF {

// One frame in flight.
struct FrameInfo {
  Frame* frame = nullptr;
  uint64_t camera_id = 0;
  int64_t frame_time = 0;
};

// The frames of one camera, moved stage by stage by one thread of its own.
class CameraWorker : public hv_utility::Runnable {
 public:
  // How long the thread sleeps after a pass that moved no frame.
  static constexpr int32_t kIdleWaitMs = 1;

  CameraWorker();
  ~CameraWorker() override;
  CameraWorker(const CameraWorker&) = delete;
  CameraWorker& operator=(const CameraWorker&) = delete;

  bool Initialize(AsyncFaceDetector* detector, AsyncFaceSearcher* searcher,
                  AsyncFaceAttrExtractor* matcher, uint64_t camera_id,
                  CameraWorkerCallback* callback, int64_t interval);
  bool Finalize();
  bool PushFrame(Frame* frame, int64_t frame_time);
  bool PushFaceBoxes(Frame* frame, const std::vector<FaceBox>& boxes);
  bool PushMatchingAttr(Frame* frame, std::vector<HVFFaceAttr>* attributes);

  // Whether a frame at `frame_time` gets a full detection after one at `last_full_time`.
  static bool IsFullDetectionTime(int64_t frame_time, int64_t last_full_time, int64_t interval);

  void Run() override;
  void Stop() override;

 private:
  struct StagedFrame {
    FrameInfo info;
    std::vector<FaceBox> boxes;
    std::vector<HVFFaceAttr> attributes;
  };

  bool ProcessDetection();
  bool ProcessMatching();
  bool ProcessFinished();

  std::atomic<bool> initialized_{false};
  std::atomic<bool> stop_requested_{false};
  uint64_t camera_id_ = 0;
  int64_t last_full_time_ = 0;
  int64_t interval_ = 0;
  bool did_work_ = false;  // used by the worker thread only
  std::mutex mutex_;
  hv_utility::WaitCondition wake_;
  hv_utility::Thread thread_;
  std::deque<FrameInfo> waiting_;
  bool in_detection_ = false;
  std::vector<FaceBox> previous_boxes_;
  FrameInfo detecting_;
  std::deque<StagedFrame> detected_;
  std::deque<StagedFrame> matching_;
  std::deque<StagedFrame> finished_;
  CameraWorkerCallback* callback_ = nullptr;
  AsyncFaceDetector* detector_ = nullptr;
  AsyncFaceSearcher* searcher_ = nullptr;
  AsyncFaceAttrExtractor* matcher_ = nullptr;
};

class FaceTrackerImp : public FaceTracker,
                       public FaceDetectorCallback,
                       public FaceAttrExtractorCallback,
                       public FaceSearcherCallback,
                       public CameraWorkerCallback {
 public:
  static constexpr uint32_t kSearchBatchFactor = 4;
  static constexpr uint32_t kSearchFrameSize = 96;
  static constexpr uint32_t kSearchMinFaceSize = 32;

  // The identity stage is the engine's asynchronous face attribute extractor of type 1.
  FaceTrackerImp();
  // Runs `extractor` as the identity stage instead; for tests.
  explicit FaceTrackerImp(std::unique_ptr<AsyncFaceAttrExtractor> extractor);
  ~FaceTrackerImp() override;
  FaceTrackerImp(const FaceTrackerImp&) = delete;
  FaceTrackerImp& operator=(const FaceTrackerImp&) = delete;

  bool Initialize(const HVFTrackerConfig* config, const char* model_dir,
                  FaceTrackerCallback* callback, FaceAttrParameter* parameter) override;
  bool Finalize() override;
  bool AddCamera(uint64_t camera_id) override;
  bool EnqueueFrame(Frame* frame, uint64_t camera_id, int64_t frame_time) override;

  bool OnFaceDetectionFinish(Frame* frame, const FaceBox* boxes, uint32_t count) override;
  bool OnFaceDetectionError() override;
  bool OnFaceAttrExtractionError() override;
  bool OnFaceAttrExtractionFinish(const char* model_name, Frame* frame,
                                  const HVFFaceAttr* attributes, uint32_t count) override;
  bool OnSearchFinish(Frame** frames, const std::vector<FaceBox>* boxes, uint32_t count) override;
  bool OnSearchError() override;
  bool OnMatchingFinish(const FrameInfo* frame_info, const std::vector<FaceBox>* boxes,
                        const std::vector<HVFFaceAttr>* attributes) override;
  bool OnMatchingError() override;

  // For tests: the box detectors of the full detector and the searcher.
  void SetBoxDetectorFactory(const GenericFaceDetector::BoxDetectorFactory& factory);

 private:
  // The worker of the frame's camera, or null (logged under `function`).
  CameraWorker* WorkerOfFrame(const char* function, Frame* frame);

  std::atomic<bool> initialized_{false};
  int64_t detection_interval_ = 0;
  AsyncFaceDetectorImp full_detector_;
  AsyncFaceSearcher search_detector_;
  std::unique_ptr<AsyncFaceAttrExtractor> extractor_;
  std::unordered_map<uint64_t, std::unique_ptr<CameraWorker>> camera_workers_;
  std::mutex mutex_;
  std::unordered_map<const Frame*, FrameInfo> frame_info_map_;
  FaceTrackerCallback* callback_ = nullptr;
  hv_utility::FrameStatsInfo frame_stats_info_;
};

}  // namespace HVF

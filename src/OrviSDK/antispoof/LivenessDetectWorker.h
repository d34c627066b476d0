// Runs one liveness detector on a thread of its own: a caller hands it one request, goes on with
// other work, and collects the per-face results later.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "OrviSDK/IOrviLivenessDetector.h"
#include "hv_utility/thread/hv_event.h"
#include "hv_utility/thread/hv_thread.h"

class LivenessDetectWorker : public hv_utility::thread::HVThread {
 public:
  static constexpr std::chrono::milliseconds kDefaultWaitLimit{300000};

  // Keeps a reference to `detector` (which may be null: requests are then refused with -8).
  explicit LivenessDetectWorker(IOrviLivenessDetector* detector);
  ~LivenessDetectWorker() override;

  // Starts the thread; 0. Requests are refused with -8 until then.
  int32_t Start();
  // Stores the request (the caller's records, read by the thread until Wait returns) and wakes
  // the thread. -2 while an earlier request has not been collected by Wait.
  int32_t AsyncDetect(const FR_LivenessDetectConfig* config, const FR_Image* image,
                      const FR_DepthMap* depthMap, const FR_Rectangle* faces, uint32_t count);
  // Swaps the request's results into `results` and answers the detector's code. When the limit
  // runs out (-6) or the worker is stopped (-8) the request is dropped, `results` is untouched,
  // and the call returns only once the detector no longer reads the caller's records.
  int32_t Wait(std::vector<FR_FaceLivenessResult>* results);
  // Stops and joins the thread; a request not yet collected is dropped.
  void Finalize();

  // How long Wait waits for the detector before it gives up on the request.
  void SetWaitLimit(std::chrono::milliseconds limit);

 protected:
  void ThreadProc() override;

 private:
  enum class RequestState { kIdle, kPending, kDone };

  void RunPendingRequest();
  void DropRequest();

  IOrviLivenessDetector* const detector_;
  std::recursive_mutex requestMutex_;
  hv_utility::thread::HVEvent requestEvent_{false, false};
  hv_utility::thread::HVEvent doneEvent_{false, false};
  // Everything below is guarded by requestMutex_, which the thread holds while the detector runs:
  // whoever takes it knows the detector is not reading the request's records.
  bool running_ = false;
  // Also read without the mutex, by Wait, to refuse a wait for a request never made.
  std::atomic<RequestState> state_{RequestState::kIdle};
  const FR_LivenessDetectConfig* config_ = nullptr;
  const FR_Image* image_ = nullptr;
  const FR_DepthMap* depthMap_ = nullptr;
  const FR_Rectangle* faces_ = nullptr;
  uint32_t count_ = 0;
  int32_t resultCode_ = 0;
  std::vector<FR_FaceLivenessResult> results_;
  std::atomic<int64_t> waitLimitMs_{kDefaultWaitLimit.count()};
};

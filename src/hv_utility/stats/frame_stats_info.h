// Times named stages of frames that may be in flight on several threads at
// once, counts frames through the queue stage and the faces handled, and
// reports throughput to the log every five seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace HVF {
class Frame;
}

namespace hv_utility {

// Milliseconds of the system clock.
int64_t SystemClockNowMs();

class FrameStatsInfo {
 public:
  static constexpr const char* kQueueName = "queue";

  explicit FrameStatsInfo(std::function<int64_t()> now_ms = SystemClockNowMs);

  bool Initialize(const std::string& title);
  bool Finalize();
  bool LogTimeStart(const HVF::Frame* frame, const std::string& name);
  bool LogTimeEnd(const HVF::Frame* frame, const std::string& name);
  bool QueueTimeStart(const HVF::Frame* frame);
  bool QueueTimeEnd(const HVF::Frame* frame, uint64_t face_count);
  // Drops the frame's running queue timer without counting it, for a frame refused after its
  // timer started; false when none runs.
  bool QueueTimeCancel(const HVF::Frame* frame);
  // Logs the report of the period that ends now and starts a new one.
  bool OutputInfo();

 private:
  bool LogTimeStartLocked(const HVF::Frame* frame, const std::string& name);
  bool LogTimeEndLocked(const HVF::Frame* frame, const std::string& name);
  size_t QueuedFramesLocked() const;
  void OutputInfoLocked();
  void ClearLocked();

  std::function<int64_t()> now_ms_;
  std::mutex mutex_;
  bool initialized_ = false;
  std::string title_;
  int64_t period_start_ms_ = 0;
  uint64_t faces_ = 0;
  size_t max_queue_size_ = 0;
  std::unordered_map<std::string, std::unordered_map<const HVF::Frame*, int64_t>>
      name_frame_ms_map_;
  std::unordered_map<std::string, int64_t> name_count_map_;
  std::unordered_map<std::string, int64_t> name_total_ms_map_;
  std::unordered_map<std::string, int64_t> name_max_ms_map_;
};

}  // namespace hv_utility

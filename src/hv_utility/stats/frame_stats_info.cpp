/*
 * Keeps a table of running timers per stage name and frame, and moves a timer's elapsed time into
 * that stage's count, total and maximum when it ends. The queue is an ordinary stage under a
 * reserved name, whose running timers also give the queue length. Public methods take the mutex
 * and then work through the Locked helpers, which expect it to be held already. No thread or timer
 * drives the reports: a start that finds the period over writes one first, so without further
 * starts nothing is logged unless OutputInfo is called.
 */
#include "hv_utility/stats/frame_stats_info.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <sstream>
#include <utility>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "hv_utility/stats/stage_report.h"

namespace hv_utility {

namespace {

// The comparison is strict, so a report comes after 5001 ms but not after exactly 5000.
constexpr int64_t kReportPeriodMs = 5000;

}  // namespace

int64_t SystemClockNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The clock is called with the mutex held, so it must not call back into this object.
FrameStatsInfo::FrameStatsInfo(std::function<int64_t()> now_ms) : now_ms_(std::move(now_ms)) {}

bool FrameStatsInfo::Initialize(const std::string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  title_ = title;
  initialized_ = true;
  return true;
}

bool FrameStatsInfo::Finalize() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  return true;
}

// Also forgets timers still running, so frames started before Initialize or Finalize can't be
// ended afterwards.
void FrameStatsInfo::ClearLocked() {
  initialized_ = false;
  title_.clear();
  period_start_ms_ = 0;
  faces_ = 0;
  max_queue_size_ = 0;
  name_frame_ms_map_.clear();
  name_count_map_.clear();
  name_total_ms_map_.clear();
  name_max_ms_map_.clear();
}

bool FrameStatsInfo::LogTimeStart(const HVF::Frame* frame, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  return LogTimeStartLocked(frame, name);
}

bool FrameStatsInfo::LogTimeStartLocked(const HVF::Frame* frame, const std::string& name) {
  const int64_t now = now_ms_();
  // Reports before the new timer is added, so the frame belongs to the next period. After
  // Initialize the period starts at 0, which with the system clock makes the first start report at
  // once.
  if (now - period_start_ms_ > kReportPeriodMs) OutputInfoLocked();
  auto stage = name_frame_ms_map_.find(name);
  if (stage == name_frame_ms_map_.end()) {
    // The stage's counters are created along with its timer table, so it appears in reports with
    // zeros even before a frame has finished it.
    stage =
        name_frame_ms_map_.emplace(name, std::unordered_map<const HVF::Frame*, int64_t>()).first;
    name_count_map_[name] = 0;
    name_total_ms_map_[name] = 0;
    name_max_ms_map_[name] = 0;
  }
  // A second start for the same frame is refused and the first start time stays.
  if (!stage->second.emplace(frame, now).second) {
    HV_LOGF_FROM("LogTimeStart", ERROR, "frame is already in name_frame_ms_map_[%s]", name.c_str());
    return false;
  }
  return true;
}

bool FrameStatsInfo::LogTimeEnd(const HVF::Frame* frame, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  return LogTimeEndLocked(frame, name);
}

bool FrameStatsInfo::LogTimeEndLocked(const HVF::Frame* frame, const std::string& name) {
  auto stage = name_frame_ms_map_.find(name);
  if (stage == name_frame_ms_map_.end() || stage->second.count(frame) == 0) {
    HV_LOGF_FROM("LogTimeEnd", ERROR, "frame is not in name_frame_ms_map_[%s]", name.c_str());
    return false;
  }
  auto started = stage->second.find(frame);
  const int64_t elapsed = now_ms_() - started->second;
  // Removing the timer lets the same frame start this stage again later.
  stage->second.erase(started);
  name_count_map_[name] += 1;
  name_total_ms_map_[name] += elapsed;
  int64_t& maximum = name_max_ms_map_[name];
  maximum = std::max(maximum, elapsed);
  return true;
}

size_t FrameStatsInfo::QueuedFramesLocked() const {
  auto queue = name_frame_ms_map_.find(kQueueName);
  return queue == name_frame_ms_map_.end() ? 0 : queue->second.size();
}

// Does the work of LogTimeStart itself, because calling that would lock the non-recursive mutex
// twice. It therefore logs under that method's name as well as its own.
bool FrameStatsInfo::QueueTimeStart(const HVF::Frame* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool started = initialized_;
  if (!started) {
    HV_LOG_FROM("LogTimeStart", ERROR) << "non-inited";
  } else {
    started = LogTimeStartLocked(frame, kQueueName);
  }
  if (!started) {
    HV_LOG(ERROR) << "failed in LogTimeStart(frame, kQueueName)";
    return false;
  }
  // Taken after the insertion, so the peak includes the new frame.
  max_queue_size_ = std::max(max_queue_size_, QueuedFramesLocked());
  return true;
}

bool FrameStatsInfo::QueueTimeEnd(const HVF::Frame* frame, uint64_t face_count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  faces_ += face_count;
  return LogTimeEndLocked(frame, kQueueName);
}

bool FrameStatsInfo::QueueTimeCancel(const HVF::Frame* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  auto running = name_frame_ms_map_.find(kQueueName);
  // Leaves count, total and maximum alone. A peak already raised by this frame stays until the
  // next report.
  if (running == name_frame_ms_map_.end() || running->second.erase(frame) == 0) {
    HV_LOG(ERROR) << "no queue timer for the frame";
    return false;
  }
  return true;
}

bool FrameStatsInfo::OutputInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  OutputInfoLocked();
  return true;
}

void FrameStatsInfo::OutputInfoLocked() {
  const int64_t now = now_ms_();
  const int64_t duration = now - period_start_ms_;
  auto queued = name_count_map_.find(kQueueName);
  // Counts frames that left the queue in this period, not those that entered it.
  const int64_t frames = queued == name_count_map_.end() ? 0 : queued->second;
  // A zero duration gives an infinite rate, printed as such.
  const float fps = static_cast<float>(frames) * 1000.0f / static_cast<float>(duration);
  const float faces_per_second =
      static_cast<float>(faces_) * 1000.0f / static_cast<float>(duration);
  std::ostringstream text;
  text << "[" << title_ << "] duration " << duration << " ms, fps = " << std::fixed
       << std::setprecision(2) << fps << ", face ps = " << faces_per_second
       << ", queue_size = " << QueuedFramesLocked() << ", max queue size = " << max_queue_size_
       << ", ";
  AppendStageReportAndReset(text, &name_count_map_, &name_total_ms_map_, &name_max_ms_map_);
  HV_LOG_FROM("OutputInfo", WARNING) << text.str();
  // Running timers survive the report. Their frames still count in the queue size, and their whole
  // time falls into the period in which they end.
  faces_ = 0;
  max_queue_size_ = 0;
  period_start_ms_ = now;
}

}  // namespace hv_utility

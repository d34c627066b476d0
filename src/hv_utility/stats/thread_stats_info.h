// Times named stages of one thread, one measurement per name at a time, and
// reports them to the log every five seconds. Used by one thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "hv_utility/stats/frame_stats_info.h"

namespace hv_utility {

class ThreadStatsInfo {
 public:
  explicit ThreadStatsInfo(std::function<int64_t()> now_ms = SystemClockNowMs);

  bool Initialize(const std::string& title);
  bool Finalize();
  bool LogTimeStart(const std::string& name);
  bool LogTimeEnd(const std::string& name);
  bool OutputInfo();

 private:
  void Clear();

  std::function<int64_t()> now_ms_;
  bool initialized_ = false;
  std::string title_;
  int64_t period_start_ms_ = 0;
  std::unordered_map<std::string, int64_t> log_name_ms_map_;
  std::unordered_map<std::string, int64_t> name_count_map_;
  std::unordered_map<std::string, int64_t> name_total_ms_map_;
  std::unordered_map<std::string, int64_t> name_max_ms_map_;
};

}  // namespace hv_utility

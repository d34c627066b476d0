/*
 * Measures stages with one running start per name: a start stores the time, and the matching end
 * turns it into count, total and maximum. Starts also check whether the period is over and write
 * the report first. There is no lock, so all calls on one object must come from the same thread.
 */
#include "hv_utility/stats/thread_stats_info.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"
#include "hv_utility/stats/stage_report.h"

namespace hv_utility {

namespace {

constexpr int64_t kThreadReportPeriodMs = 5000;

}  // namespace

ThreadStatsInfo::ThreadStatsInfo(std::function<int64_t()> now_ms) : now_ms_(std::move(now_ms)) {}

void ThreadStatsInfo::Clear() {
  // The counts stay until the next report resets them.
  initialized_ = false;
  title_.clear();
  period_start_ms_ = 0;
  log_name_ms_map_.clear();
  name_total_ms_map_.clear();
  name_max_ms_map_.clear();
}

bool ThreadStatsInfo::Initialize(const std::string& title) {
  Clear();
  title_ = title;
  initialized_ = true;
  return true;
}

bool ThreadStatsInfo::Finalize() {
  Clear();
  return true;
}

bool ThreadStatsInfo::LogTimeStart(const std::string& name) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  const int64_t now = now_ms_();
  // Runs before the name is registered, so a stage started for the first time is missing from this
  // report.
  if (now - period_start_ms_ > kThreadReportPeriodMs) OutputInfo();
  // Registers the name with zeros, so a stage that is started but not ended still shows up in
  // later reports.
  if (name_count_map_.count(name) == 0) {
    name_count_map_[name] = 0;
    name_total_ms_map_[name] = 0;
    name_max_ms_map_[name] = 0;
  }
  log_name_ms_map_[name] = now;  // replaces an unfinished start
  return true;
}

bool ThreadStatsInfo::LogTimeEnd(const std::string& name) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  auto started = log_name_ms_map_.find(name);
  if (started == log_name_ms_map_.end()) {
    HV_LOGF(ERROR, "no %s in log_name_ms_map_", name.c_str());
    return false;
  }
  const int64_t elapsed = now_ms_() - started->second;
  // Each start pays for one end; a second end finds nothing and fails.
  log_name_ms_map_.erase(started);
  name_count_map_[name] += 1;
  name_total_ms_map_[name] += elapsed;
  int64_t& maximum = name_max_ms_map_[name];
  maximum = std::max(maximum, elapsed);
  return true;
}

bool ThreadStatsInfo::OutputInfo() {
  const int64_t now = now_ms_();
  std::ostringstream text;
  text << "[" << title_ << "] duration " << now - period_start_ms_ << " ms, ";
  AppendStageReportAndReset(text, &name_count_map_, &name_total_ms_map_, &name_max_ms_map_);
  HV_LOG(WARNING) << text.str();
  // Uses the time read at the top, so the next period begins exactly where the reported one ended.
  period_start_ms_ = now;
  return true;
}

}  // namespace hv_utility

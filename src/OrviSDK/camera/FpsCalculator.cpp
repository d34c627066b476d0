/*
 * Counts frames and turns them into rates whenever an interval has passed. Counting adds to the
 * running counts under the lock; Update closes the interval and stores the rates in atomics, so
 * the getters need no lock. Call Reset or ResetCurrent before counting, because a new object
 * measures its first interval from clock zero.
 */
#include "FpsCalculator.h"

#include <algorithm>
#include <chrono>

int64_t FpsCalculator::SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

FpsCalculator::FpsCalculator(uint32_t interval_ms, Clock clock)
    : m_clock(clock), m_interval(interval_ms) {}

FpsCalculator::FpsCalculator(const FpsCalculator& other) : m_clock(other.m_clock) {
  CopyFrom(other);
}

FpsCalculator& FpsCalculator::operator=(const FpsCalculator& other) {
  if (this != &other) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_clock = other.m_clock;
    CopyFrom(other);
  }
  return *this;
}

void FpsCalculator::CopyFrom(const FpsCalculator& other) {
  // Holding the source's lock keeps its counts and rates from the same moment; atomics cannot be
  // copied, hence the loads.
  std::lock_guard<std::recursive_mutex> lock(other.m_mutex);
  m_interval = other.m_interval;
  m_startTime = other.m_startTime;
  m_count = other.m_count;
  m_totalDuration = other.m_totalDuration;
  m_totalCount = other.m_totalCount;
  m_currentFps = other.m_currentFps.load();
  m_averageFps = other.m_averageFps.load();
  m_peakFps = other.m_peakFps.load();
}

void FpsCalculator::Counting(uint32_t frames) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_count += frames;
  m_totalCount += frames;
}

bool FpsCalculator::Update() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const int64_t now = m_clock();
  const int64_t elapsed_ms = (now - m_startTime) / 1000000;
  if (elapsed_ms <= 0 || elapsed_ms < static_cast<int64_t>(m_interval)) return false;
  const auto ms = static_cast<uint64_t>(elapsed_ms);
  m_startTime = now;
  m_totalDuration += ms;
  // 15 frames in 500 ms give 30 fps. The real elapsed time is used, so a late Update does not
  // inflate the rate.
  const double current = static_cast<double>(m_count) / static_cast<double>(ms) * 1000.0;
  m_currentFps = current;
  // Total frames over total time, so a long interval weighs more than a short one.
  m_averageFps = static_cast<double>(m_totalCount) / static_cast<double>(m_totalDuration) * 1000.0;
  m_peakFps = std::max(m_peakFps.load(), current);
  m_count = 0;
  return true;
}

void FpsCalculator::Reset() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The recursive mutex lets the three calls lock again, with no Update in between.
  ResetCurrent();
  ResetAverage();
  ResetPeak();
}

void FpsCalculator::ResetCurrent() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_startTime = m_clock();
  m_count = 0;
  m_currentFps = 0;
}

void FpsCalculator::ResetAverage() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_totalDuration = 0;
  m_totalCount = 0;
  m_averageFps = 0;
}

void FpsCalculator::ResetPeak() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_peakFps = 0;
}

// Frame rates over fixed intervals: current, average over all finished intervals, and peak.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class FpsCalculator {
 public:
  // Steady-clock nanoseconds; tests pass a clock of their own.
  using Clock = int64_t (*)();
  static int64_t SteadyNow();

  explicit FpsCalculator(uint32_t interval_ms = 0, Clock clock = &SteadyNow);
  FpsCalculator(const FpsCalculator& other);
  FpsCalculator& operator=(const FpsCalculator& other);

  void Counting(uint32_t frames);
  // True when an interval finished and the rates were renewed. An interval of 0 ms elapsed
  // never finishes, so no rate is ever divided by zero time.
  bool Update();
  void Reset();
  void ResetCurrent();
  void ResetAverage();
  void ResetPeak();

  double GetCurrentFps() const { return m_currentFps.load(); }
  double GetAverageFps() const { return m_averageFps.load(); }
  double GetPeakFps() const { return m_peakFps.load(); }

 private:
  void CopyFrom(const FpsCalculator& other);

  mutable std::recursive_mutex m_mutex;
  Clock m_clock;
  uint32_t m_interval = 0;
  int64_t m_startTime = 0;
  uint64_t m_count = 0;
  uint64_t m_totalDuration = 0;
  uint64_t m_totalCount = 0;
  std::atomic<double> m_currentFps{0};
  std::atomic<double> m_averageFps{0};
  std::atomic<double> m_peakFps{0};
};

// The camera recognizer's frame-drop policy and face budget: how many faces per second the engine
// manages, each camera's share of them, and which queued frames go to the engine when it falls
// behind. No engine or camera is touched here, so the rules run on any clock a test gives them.
// Not locked: the recognizer calls it under its camera-map lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

class CameraFrameScheduler {
 public:
  // Steady-clock nanoseconds; tests pass a clock of their own.
  using Clock = int64_t (*)();
  static int64_t SteadyNow();

  static constexpr uint32_t kFaceCountRing = 10;
  static constexpr uint32_t kThroughputSamples = 20;

  explicit CameraFrameScheduler(Clock clock = &SteadyNow) : m_clock(clock) {}

  int64_t Now() const { return m_clock(); }

  void AddCamera(uint64_t cameraId);
  void RemoveCamera(uint64_t cameraId);
  // Forgets every camera and estimate.
  void Clear();

  // The faces the tracker reported for one frame of a camera; unknown cameras are ignored (their
  // results may still arrive after they were retired).
  void RecordFaceCount(uint64_t cameraId, uint32_t faces);
  void AddFacesThisPeriod(uint32_t faces) { m_facesThisPeriod += faces; }

  // Once a second: while the engine is saturated the faces of the past second become a sample,
  // and twenty of them give the engine's capacity.
  void CalculateMaxProcessingFaces();
  // Shares the capacity among the cameras; cameras that need less give the rest to the others.
  void SetAvialableFacesPerCam(size_t cameraCount);
  // The camera's frame interval in ms for its budget, or -1 while the capacity is unknown.
  int64_t FrameIntervalMs(uint64_t cameraId);

  // After the pacing check of the camera's adapter (due: its interval has passed; longGap: its
  // last taken frame is long ago). True = drop the frame; false = keep it.
  bool DecideDrop(uint64_t cameraId, bool due, bool longGap, uint32_t availableFrames,
                  size_t cameraCount);
  bool IsMostDropCountCamera(uint64_t cameraId);
  void ResetDropCountHistory();

  // Frames the pool should hold for a total frame rate and the delay the caller accepts, no more
  // than maxFrames. 64-bit product: a large delay must not wrap to a small pool.
  static uint32_t PoolFramesFor(uint32_t totalFps, int32_t delayMs, uint32_t maxFrames);

  bool IsDropModeActive() const { return m_dropModeActive; }
  uint16_t GetDropModeCountdown() const { return m_dropModeCountdown; }
  uint64_t GetDropCount(uint64_t cameraId) const;
  uint64_t GetMaxProcessingFaces() const { return m_maxProcessingFaces; }
  uint64_t GetAvailableFaces(uint64_t cameraId) const;
  uint64_t GetFacesThisPeriod() const { return m_facesThisPeriod; }
  std::vector<uint64_t> GetFaceCountHistory(uint64_t cameraId) const {
    const auto found = m_faceCountHistory.find(cameraId);
    return found == m_faceCountHistory.end() ? std::vector<uint64_t>{} : found->second;
  }
  int64_t GetLastDropModeKeepTime() const { return m_lastDropModeKeepTime; }

 private:
  uint64_t LastFaceCount(uint64_t cameraId);
  void EndDropMode();

  Clock m_clock;
  bool m_dropModeActive = false;
  uint16_t m_dropModeCountdown = 0;
  std::map<uint64_t, uint64_t> m_dropCounts;
  int64_t m_lastDropModeKeepTime = 0;
  uint64_t m_facesThisPeriod = 0;
  int64_t m_lastThroughputTime = 0;
  std::array<uint64_t, kThroughputSamples> m_faceThroughputSamples{};
  uint64_t m_maxProcessingFaces = 0;
  std::map<uint64_t, uint64_t> m_faceCountTotals;
  std::map<uint64_t, std::vector<uint64_t>> m_faceCountHistory;
  std::map<uint64_t, uint64_t> m_availableFaces;
};

/*
 * Estimates how many faces per second the engine can take, splits that among the cameras, and
 * decides for each queued frame whether it is kept. Reported face counts fill a ring per camera,
 * from which the shares and frame intervals are worked out. DecideDrop closes the loop: a refused
 * frame switches drop mode on, and throughput samples are taken only while it is on. Until a full
 * set of samples exists the capacity stays 0 and no interval is given.
 */
#include "CameraFrameScheduler.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int64_t kNsPerMs = 1000000;
// Two frames kept in drop mode are at least this far apart, over all cameras.
constexpr int64_t kDropModeKeepSpacingNs = 9000000;
constexpr uint64_t kThroughputPeriodMs = 1000;
constexpr double kCapacityHeadroom = 1.5;
// A camera whose faces are unknown is budgeted as one face at this rate.
constexpr uint64_t kFullFrameRate = 30;
constexpr uint64_t kLongestIntervalMs = 1000;
constexpr uint32_t kDropModeDecisionsPerCamera = 10;

}  // namespace

int64_t CameraFrameScheduler::SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CameraFrameScheduler::AddCamera(uint64_t cameraId) {
  m_faceCountHistory[cameraId].assign(kFaceCountRing, 0);
  m_dropCounts[cameraId] = 0;
}

void CameraFrameScheduler::RemoveCamera(uint64_t cameraId) {
  m_faceCountHistory.erase(cameraId);
  m_dropCounts.erase(cameraId);
  m_availableFaces.erase(cameraId);
}

// Assigning a fresh scheduler resets every field at once, drop mode and throughput samples
// included; only the clock carries over.
void CameraFrameScheduler::Clear() { *this = CameraFrameScheduler(m_clock); }

void CameraFrameScheduler::RecordFaceCount(uint64_t cameraId, uint32_t faces) {
  auto ring = m_faceCountHistory.find(cameraId);
  if (ring == m_faceCountHistory.end() || ring->second.empty()) return;
  uint64_t& total = m_faceCountTotals[cameraId];
  ring->second[total % ring->second.size()] = faces;
  ++total;
}

uint64_t CameraFrameScheduler::LastFaceCount(uint64_t cameraId) {
  const uint64_t total = m_faceCountTotals[cameraId];
  auto ring = m_faceCountHistory.find(cameraId);
  if (total == 0 || ring == m_faceCountHistory.end() || ring->second.empty()) return 0;
  // The total is not wrapped at the ring size: after 13 reports the newest sits in slot 12 % 10 =
  // 2.
  return ring->second[(total - 1) % ring->second.size()];
}

void CameraFrameScheduler::CalculateMaxProcessingFaces() {
  const int64_t now = m_clock();
  const uint64_t elapsedMs = static_cast<uint64_t>((now - m_lastThroughputTime) / kNsPerMs);
  if (elapsedMs < kThroughputPeriodMs) return;
  if (m_dropModeActive) {
    // Only a saturated second says what the engine can do. The samples keep the best seconds:
    // a new one replaces the first smaller sample, and one far below the best is forgotten.
    const uint64_t current = m_facesThisPeriod;
    uint64_t best = 0;
    for (uint64_t& sample : m_faceThroughputSamples) {
      if (sample < current) {
        sample = current;
        break;
      }
      best = std::max(best, sample);
    }
    // With a best of 150, a sample of 99 is cleared (99 * 1.5 = 148.5) and one of 100 stays. At
    // most one slot is cleared per period, and an empty slot met first uses up that turn.
    for (uint64_t& sample : m_faceThroughputSamples) {
      if (static_cast<double>(sample) * kCapacityHeadroom < static_cast<double>(best)) {
        sample = 0;
        break;
      }
    }
    uint64_t sum = 0;
    bool complete = true;
    for (const uint64_t sample : m_faceThroughputSamples) {
      complete = complete && sample != 0;
      sum += sample;
    }
    // While a slot is empty the former capacity stays in force. A full set summing to 2050
    // averages 102 in whole numbers, and 102 * 1.5 gives 153.
    if (complete) {
      m_maxProcessingFaces =
          static_cast<uint64_t>(static_cast<double>(sum / kThroughputSamples) * kCapacityHeadroom);
    }
  }
  m_facesThisPeriod = 0;
  m_lastThroughputTime = now;
}

// Example: a capacity of 300 over three cameras is 100 each. Samples of 1 and 2 faces need 30 and
// 60, which frees 70 + 40 = 110; a third camera with 5 faces needs 150, so it keeps its share and
// gets 100 + 110 = 210.
void CameraFrameScheduler::SetAvialableFacesPerCam(size_t cameraCount) {
  if (m_maxProcessingFaces == 0 || cameraCount == 0) return;
  const uint64_t share = static_cast<uint64_t>(static_cast<double>(m_maxProcessingFaces) /
                                               static_cast<double>(cameraCount));
  uint64_t surplus = 0;
  std::vector<uint64_t> satisfied;
  for (const auto& entry : m_faceCountHistory) {
    const uint64_t camera = entry.first;
    m_availableFaces[camera] = share;
    if (entry.second.empty()) continue;
    auto total = m_faceCountTotals.find(camera);
    const uint64_t index = (total == m_faceCountTotals.end() ? 0 : total->second) %
                           entry.second.size();
    const uint64_t sample = entry.second[index];
    const uint64_t need = sample == 0 ? kFullFrameRate : kFullFrameRate * sample;
    if (need < share) {
      m_availableFaces[camera] = need;
      surplus += share - need;
      satisfied.push_back(camera);
    }
  }
  // When every camera is satisfied nobody is left to take the surplus, and the division below
  // would be by zero.
  if (surplus == 0 || satisfied.size() >= m_availableFaces.size()) return;
  const uint64_t extra = surplus / (m_availableFaces.size() - satisfied.size());
  for (auto& entry : m_availableFaces) {
    if (std::find(satisfied.begin(), satisfied.end(), entry.first) == satisfied.end()) {
      entry.second += extra;
    }
  }
}

int64_t CameraFrameScheduler::FrameIntervalMs(uint64_t cameraId) {
  if (m_maxProcessingFaces == 0) return -1;
  m_faceCountTotals.emplace(cameraId, 0);
  uint64_t average = 0;
  auto ring = m_faceCountHistory.find(cameraId);
  if (ring != m_faceCountHistory.end() && !ring->second.empty()) {
    uint64_t sum = 0;
    for (const uint64_t faces : ring->second) sum += faces;
    average = static_cast<uint64_t>(static_cast<double>(sum) / kFaceCountRing);
  }
  // An average below one face is taken as one, which also keeps the divisor off zero. A budget of
  // 60 and an average of 4 faces give 15 fps, so 66 ms.
  if (average == 0) average = 1;
  const double fps =
      static_cast<double>(m_availableFaces[cameraId]) / static_cast<double>(average);
  if (fps < 1.0) return static_cast<int64_t>(kLongestIntervalMs);
  return static_cast<int64_t>(1000.0 / fps);
}

bool CameraFrameScheduler::DecideDrop(uint64_t cameraId, bool due, bool longGap,
                                      uint32_t availableFrames, size_t cameraCount) {
  if (!due) return true;
  const int64_t now = m_clock();
  // A frame is worth sending only when the pool can still take the faces it will bring; a camera
  // left waiting long gets its frame regardless.
  const bool eligible = availableFrames >= LastFaceCount(cameraId) || longGap;
  // Each refusal restarts the countdown: with three cameras, drop mode lasts until 30 due frames
  // in a row were eligible. It also stamps the keep time, which holds the next catch-up frame back
  // for 9 ms.
  if (!eligible) {
    m_dropModeActive = true;
    m_dropModeCountdown = static_cast<uint16_t>(kDropModeDecisionsPerCamera * cameraCount);
    ++m_dropCounts[cameraId];
    m_lastDropModeKeepTime = now;
    return true;
  }
  // Testing for zero first keeps the unsigned counter from wrapping to 65535.
  if (m_dropModeCountdown == 0 || --m_dropModeCountdown == 0) EndDropMode();
  if (m_dropModeActive && !longGap) {
    // While saturated, the camera that lost the most frames catches up, one frame at a time.
    if (!IsMostDropCountCamera(cameraId) ||
        now - m_lastDropModeKeepTime < kDropModeKeepSpacingNs) {
      ++m_dropCounts[cameraId];
      return true;
    }
    m_lastDropModeKeepTime = now;
  }
  return false;
}

void CameraFrameScheduler::EndDropMode() {
  m_dropModeActive = false;
  ResetDropCountHistory();
}

// A tie counts as most, so cameras with equal counts all qualify. A kept frame adds nothing to its
// camera's count while the others go on losing frames, so the turn moves on.
bool CameraFrameScheduler::IsMostDropCountCamera(uint64_t cameraId) {
  const uint64_t own = m_dropCounts[cameraId];
  for (const auto& entry : m_dropCounts) {
    if (entry.second > own) return false;
  }
  return true;
}

void CameraFrameScheduler::ResetDropCountHistory() {
  for (auto& entry : m_dropCounts) entry.second = 0;
}

uint32_t CameraFrameScheduler::PoolFramesFor(uint32_t totalFps, int32_t delayMs,
                                             uint32_t maxFrames) {
  if (delayMs <= 0) return 0;
  // 50 fps and a delay of 300 ms ask for 15 frames; a maxFrames of 10 cuts that to 10.
  const uint64_t frames = static_cast<uint64_t>(totalFps) * static_cast<uint64_t>(delayMs) / 1000;
  return frames < maxFrames ? static_cast<uint32_t>(frames) : maxFrames;
}

uint64_t CameraFrameScheduler::GetDropCount(uint64_t cameraId) const {
  auto it = m_dropCounts.find(cameraId);
  return it == m_dropCounts.end() ? 0 : it->second;
}

uint64_t CameraFrameScheduler::GetAvailableFaces(uint64_t cameraId) const {
  auto it = m_availableFaces.find(cameraId);
  return it == m_availableFaces.end() ? 0 : it->second;
}

// The frame pool of the camera recognizer's engine set-up: host frames for the cameras, or GPU
// frames sized by the cameras and the device's free memory.
#include <algorithm>

#include "LogMessage.h"
#include "OrviCameraRecognizerEngineAttempt.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Builds the frame allocator for a recognizer's engine set-up and records how large its pool is
// and may become. The host path goes straight to the allocator with a frame count. The GPU path
// first reads the device's memory and turns it, with the camera count and frame size, into a plan.
// That plan either ends the set-up with an error or supplies the allocator's maximum and, when a
// target delay is set, the limit for later growth.
constexpr uint64_t kFramePoolMiB = 1024ull * 1024ull;

}  // namespace

// The GPU branch comes before a zero frames_ is replaced, because there zero means no camera count
// and the plan has its own answer for it.
int32_t OrviCameraRecognizer::EngineAttempt::CreateAllocator() {
  if (memoryKind_ == kGpuMemory) return CreateGpuAllocator();
  if (memoryKind_ != kHostMemory) return FR_INVALID_ARGUMENT;
  if (frames_ == 0) frames_ = kDefaultFrames;
  NVCUDALib cuda;
  const int32_t result = OrviEngineSupport::CreateFrameAllocator(
      engine_, memoryKind_, cuda, config_.gpuId,
      Side(config_.maxFrameWidth, kDefaultWidth), Side(config_.maxFrameHeight, kDefaultHeight),
      frames_, allocator_.put());
  cuda.Close();
  poolFrames_ = poolGrowthLimit_ = frames_;
  // Positive results are folded into FR_OK; zero and negative ones pass through unchanged.
  return result > 0 ? FR_OK : result;
}

int32_t OrviCameraRecognizer::EngineAttempt::CreateGpuAllocator() {
  const uint32_t gpuId = static_cast<uint32_t>(config_.gpuId);
  FR_VideoFrameAllocatorConfig allocatorConfig{};
  allocatorConfig.size = sizeof(allocatorConfig);
  allocatorConfig.width = Side(config_.maxFrameWidth, kDefaultWidth);
  allocatorConfig.height = Side(config_.maxFrameHeight, kDefaultHeight);
  allocatorConfig.numOfFrames = kDefaultFrames;
  allocatorConfig.gpuId = config_.gpuId;
  allocatorConfig.frameType = kGpuMemory;
  NVCUDALib cuda;
  // The same cuda object serves the memory log after creation, so it stays open until then, and
  // both exits below close it.
  const OrviEngineSupport::GpuMemory memory = OrviEngineSupport::ReadGpuMemory(&cuda, gpuId);
  OrviEngineSupport::LogGpuMemoryBefore(gpuId, memory);
  const uint64_t freeBytes = memory.freeBytes;
  const uint64_t totalBytes = memory.totalBytes;
  // A total of zero counts as unread: the plan then skips its memory checks.
  const bool totalKnown = totalBytes != 0;
  // frames_ still holds the configured camera count here: it sizes the pool.
  const GpuPoolPlan plan = PlanGpuFramePool(freeBytes, totalBytes, totalKnown,
                                            allocatorConfig.width, allocatorConfig.height, frames_);
  if (plan.result < 0) {
    ORVI_LOG(ERROR) << "Failed to create frame allocator due to free memory is "
                    << (freeBytes >> 20) << " MB.";
    cuda.Close();
    return plan.result;
  }
  if (!totalKnown) {
    ORVI_LOG(INFO) << "Allocate Frame: GPU " << gpuId
                   << ", Frame Pool Alloc Frames: " << allocatorConfig.numOfFrames
                   << " frames, Max Alloc Frames: " << plan.maxFrames << " frames.";
  } else {
    ORVI_LOG(VERBOSE) << "Reserved memory percentage " << plan.reservePercent
                      << "% for cuda total memory " << (totalBytes >> 20) << " MB.";
    ORVI_LOG(INFO) << "Allocate Frame: GPU " << gpuId << ", Frame Pool Alloc Pool Size: "
                   << (plan.usableBytes >> 20)
                   << " MB. Alloc Frames: " << allocatorConfig.numOfFrames
                   << " frames, Max Alloc Frames: " << plan.maxFrames << " frames.";
  }
  // With a target delay the recognizer thread grows the pool with the cameras' frame rate, up to
  // the limit; without one the pool may take the limit at once.
  const int32_t delay = r_.m_preferCameraMaxDelay;
  setsGrowthLimit_ = delay > 0;
  if (setsGrowthLimit_) {
    ORVI_LOG(INFO) << "Target delay time is " << delay
                   << " ms. The frame pool size increases by camera frame rate.";
    allocatorConfig.maxNumOfFrames = plan.maxFrames;
    // The allocator gets the smaller maximum, and the larger planned limit is kept here for later
    // growth.
    poolGrowthLimit_ = plan.limitFrames;
  } else {
    allocatorConfig.maxNumOfFrames = plan.limitFrames;
  }
  poolFrames_ = allocatorConfig.numOfFrames;
  const int32_t result =
      OrviEngineSupport::MakeFrameAllocator(engine_, allocatorConfig, allocator_.put());
  if (result == FR_OK) OrviEngineSupport::LogGpuMemoryAfter(&cuda, gpuId);
  cuda.Close();
  return result;
}

OrviCameraRecognizer::GpuPoolPlan OrviCameraRecognizer::PlanGpuFramePool(
    uint64_t freeBytes, uint64_t totalBytes, bool totalKnown, uint32_t width, uint32_t height,
    uint32_t cameras) {
  GpuPoolPlan plan;
  const uint64_t w = EngineAttempt::Side(width, EngineAttempt::kDefaultWidth);
  const uint64_t h = EngineAttempt::Side(height, EngineAttempt::kDefaultHeight);
  // Two frames per camera, capped at 32: 4 cameras give 8, 20 give 32. Capping the count before
  // doubling it rules out overflow.
  plan.maxFrames = cameras != 0 ? std::min<uint32_t>(2 * std::min<uint32_t>(cameras, 16), 32) : 32;
  const uint64_t limit = cameras != 0 ? 8ull * cameras : 3072ull;
  plan.limitFrames = plan.maxFrames;
  if (!totalKnown) return plan;
  const uint64_t frameBytes = w * h * 6;
  const uint64_t needed = plan.maxFrames * frameBytes;
  // A 1920 x 1080 frame counts as 12,441,600 bytes, so 8 frames need 99,532,800 bytes free.
  if (freeBytes < needed) {
    plan.result = FR_OUT_OF_MEMORY;
    return plan;
  }
  const uint64_t totalMiB = totalBytes / kFramePoolMiB;
  if (totalMiB >= 6145) {
    // The reserve shrinks with the square of the device's size, down to 5 percent: 8192 MiB gives
    // 22.5, truncated to 22, and 24576 MiB gives 2, raised to 5.
    const double x = static_cast<double>(totalMiB) / 6144.0;
    plan.reservePercent = std::max<uint32_t>(static_cast<uint32_t>(40.0 / x / x), 5);
  }
  const uint64_t reserve = totalBytes / 100 * plan.reservePercent;
  // A reserve at or above the free memory gives zero instead of wrapping round.
  plan.usableBytes = reserve < freeBytes ? freeBytes - reserve : 0;
  if (needed < plan.usableBytes) {
    // With 6 GiB free of 8 GiB, 365 frames of 1920 x 1080 fit; 4 cameras cap that at 32. Neither
    // bound can fall below maxFrames here.
    plan.limitFrames =
        static_cast<uint32_t>(std::min<uint64_t>(limit, plan.usableBytes / frameBytes));
  }
  return plan;
}

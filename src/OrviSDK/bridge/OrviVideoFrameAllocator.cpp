/*
 * Hands out engine frames filled with the caller's pixels, drawn from a pool that grows on demand.
 * Initialize creates the pool and must come first. AllocateFrame then takes a frame through
 * TakeFrame, wraps it in an OrviVideoFrame that returns it to the pool when released, and loads
 * the pixels with FillFrame. Frames already handed out share ownership of the pool, so they
 * outlive Finalize or a second Initialize. The mutex is a timed one so that the status query in
 * GetProperty can give up waiting.
 */
#include "OrviVideoFrameAllocator.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviVideoFrame.h"

namespace {

// Upper bound for one enlargement of the pool; TakeFrame makes at most one per request.
constexpr uint32_t kVideoFrameAllocatorStep = 5;

// Converts the caller's pixels to BGR with OpenCV: 0, -4 for an empty view, -2 when nothing came
// out. OpenCV's own errors (a stride too small for the width, no memory) are failures too.
int32_t VideoFrameAllocatorToBgr(const uint8_t* pixels, uint32_t width, uint32_t height,
                                 uint32_t stride, int channels, int code, cv::Mat* bgr) {
  try {
    // A stride of 0 means tightly packed rows: 640 pixels of 3 channels give a step of 1920 bytes.
    const size_t step = stride != 0 ? stride : static_cast<size_t>(width) * channels;
    if (width == 0 || height == 0 || step < static_cast<size_t>(width) * channels) return -4;
    // cv::Mat has no constructor for const pixels, hence the cast; the view is only read from.
    const cv::Mat view(static_cast<int>(height), static_cast<int>(width), CV_8UC(channels),
                       const_cast<uint8_t*>(pixels), step);
    if (view.empty()) return -4;
    cv::cvtColor(view, *bgr, code);
    return bgr->empty() ? -2 : 0;
  } catch (const cv::Exception&) {
    return -2;
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

bool VideoFrameAllocatorSet(HVF::Frame* frame, const uint8_t* data, uint32_t stride, uint32_t width,
                            uint32_t height, int32_t type, uint32_t format) {
  return frame->SetFrame(data, stride, width, height, static_cast<HVF::FrameType>(type), format);
}

}  // namespace

OrviVideoFrameAllocator::OrviVideoFrameAllocator(std::shared_ptr<HVOndra> ondra)
    : ondra_(std::move(ondra)) {}

bool OrviVideoFrameAllocator::CreateInstance(std::shared_ptr<HVOndra> ondra,
                                             IOrviVideoFrameAllocator** out) {
  return BaseObject::CreateRefCounted<OrviVideoFrameAllocator>(out, std::move(ondra));
}

bool OrviVideoFrameAllocator::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviVideoFrameAllocator*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

// The pool is built in a local variable and the members change only after success, so a failed
// call keeps the earlier pool and its settings.
int32_t OrviVideoFrameAllocator::Initialize(const FR_VideoFrameAllocatorConfig* config) {
  if (config == nullptr) return -4;
  if (config->size < sizeof(FR_VideoFrameAllocatorConfig)) return -7;
  std::lock_guard<std::recursive_timed_mutex> lock(mutex_);
  std::shared_ptr<OndraHelper::HVFFramePool> pool;
  int32_t result = OndraHelper::kOndraFailed;
  try {
    result = OndraHelper::HVFFramePool::CreateFramePool(
        ondra_, static_cast<int32_t>(config->width), config->height, config->numOfFrames,
        config->gpuId, OndraUtils::ToHVFFrameType(config->frameType), &pool);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  if (result != 0) {
    ORVI_LOG(ERROR) << "hr:" << result;
    // Pool creation reports engine-side codes, which are translated here to the codes this
    // interface returns.
    return OndraUtils::ToFRResult(result);
  }
  pool_ = std::move(pool);
  gpu_id_ = config->gpuId;
  num_of_frames_ = config->numOfFrames;
  max_num_of_frames_ = config->maxNumOfFrames;
  frame_type_ = config->frameType;
  return 0;
}

int32_t OrviVideoFrameAllocator::Finalize() {
  std::lock_guard<std::recursive_timed_mutex> lock(mutex_);
  pool_.reset();
  return 0;
}

// Takes a free frame, enlarging the pool once if none is left. Returns 0 with a frame, -1 when an
// acquire call fails and -2 when there is still no free frame. Expects mutex_ to be held, as the
// frame count is read and later updated.
int32_t OrviVideoFrameAllocator::TakeFrame(HVF::FramePool* pool, HVF::Frame** frame) {
  bool got = false;
  if (!pool->AcquireFrame(frame, &got)) return -1;
  const uint32_t current = num_of_frames_;
  const uint32_t limit = max_num_of_frames_;
  if (!got && current < limit) {
    // With 8 frames and a limit of 10 the step is 2; with a limit of 20 it is 5. The check that
    // current is below limit also keeps this unsigned subtraction from wrapping.
    const uint32_t step = std::min(limit - current, kVideoFrameAllocatorStep);
    if (pool->EnlargeFramePool(step)) {
      // Recorded before the second attempt, because the pool has grown whether or not that attempt
      // gets a frame.
      num_of_frames_ = current + step;
      ORVI_LOG(INFO) << "GPU id: " << gpu_id_ << " Enlarge frame pool size to " << current + step
                     << " success.";
      if (!pool->AcquireFrame(frame, &got)) return -1;
      if (!got)
        ORVI_LOG(WARNING) << "Frame is not sufficient still after enlarge enlarge frame pool!";
    } else {
      ORVI_LOG(ERROR) << "GPU id: " << gpu_id_ << " Enlarge frame pool size to " << current + step
                      << " failed";
    }
  }
  return got ? 0 : -2;
}

// Loads the pixels into the frame by one of three routes, chosen by frame type and format. Returns
// 0, -1 when the engine refuses the data, -4 for an unsupported frame type or an empty view, and
// -2 when the conversion fails.
int32_t OrviVideoFrameAllocator::FillFrame(const FR_VideoFrameAllocateConfig& config,
                                           const uint8_t* pixels, HVF::Frame* frame) {
  const int32_t engine_type = OndraUtils::ToHVFFrameType(config.frameType);
  // This format is always converted from RGB to BGR first. The converted image has its own row
  // step, so the caller's stride is no longer valid for it.
  if (config.frameType == 1 && config.frameFormat == 3) {
    cv::Mat bgr;
    const int32_t converted = VideoFrameAllocatorToBgr(pixels, config.width, config.height,
                                                       config.stride, 3, cv::COLOR_RGB2BGR, &bgr);
    if (converted != 0) return converted;
    return VideoFrameAllocatorSet(frame, bgr.data, static_cast<uint32_t>(bgr.step), bgr.cols,
                                  bgr.rows, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR)
               ? 0
               : -1;
  }
  if (config.frameType == 1 && config.frameFormat == 8) {
    // BGRA is offered to the engine as it is, which saves a conversion. Only when it is refused
    // are the pixels converted to BGR and offered again.
    if (VideoFrameAllocatorSet(frame, pixels, config.stride, config.width, config.height,
                               HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGRA)) {
      return 0;
    }
    cv::Mat bgr;
    const int32_t converted = VideoFrameAllocatorToBgr(pixels, config.width, config.height,
                                                       config.stride, 4, cv::COLOR_BGRA2BGR, &bgr);
    if (converted != 0) return converted;
    return VideoFrameAllocatorSet(frame, bgr.data, static_cast<uint32_t>(bgr.step), bgr.cols,
                                  bgr.rows, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR)
               ? 0
               : -1;
  }
  // The remaining formats go to the engine unconverted, with the caller's stride passed on as
  // given; the tight-packing rule for a stride of 0 belongs to the OpenCV route alone.
  if (config.frameType == 1 || config.frameType == 2) {
    return VideoFrameAllocatorSet(
               frame, pixels, config.stride, config.width, config.height, engine_type,
               static_cast<uint32_t>(OndraUtils::ToHVFFrameFormat(config.frameFormat)))
               ? 0
               : -1;
  }
  return -4;
}

// Arguments are checked before the lock and the pool before a frame is taken, so those early
// failures leave nothing to give back.
int32_t OrviVideoFrameAllocator::AllocateFrame(const FR_VideoFrameAllocateConfig* config,
                                               void* pixels, IOrviVideoFrame** out) {
  if (config == nullptr) return -4;
  if (config->size < sizeof(FR_VideoFrameAllocateConfig)) return -7;
  if (pixels == nullptr || out == nullptr) return -4;
  std::lock_guard<std::recursive_timed_mutex> lock(mutex_);
  if (pool_ == nullptr) return -6;
  HVF::FramePool* pool = pool_->get();
  if (pool == nullptr) return -4;
  HVF::Frame* frame = nullptr;
  const int32_t taken = TakeFrame(pool, &frame);
  if (taken != 0) return taken;
  // An output size of 0 means the input size, decided separately for each dimension: 1920 by 1080
  // with an output of 1280 by 0 gives 1280 by 1080.
  const uint32_t output_width = config->outputWidth != 0 ? config->outputWidth : config->width;
  const uint32_t output_height = config->outputHeight != 0 ? config->outputHeight : config->height;
  IOrviVideoFrame* video_frame = nullptr;
  if (!OrviVideoFrame::CreateInstance(pool_, output_width, output_height, frame, &video_frame)) {
    // Without a wrapper nobody else would return the frame, so it goes back to the pool here.
    pool->ReleaseFrame(frame);
    return -1;
  }
  // From here the video frame owns the engine frame and gives it back when it goes, whatever
  // the filling below gives.
  *out = video_frame;
  // A failed fill still leaves out set, so the caller has to release the object in that case as
  // well.
  return FillFrame(*config, static_cast<const uint8_t*>(pixels), frame);
}

// Shared by GetStatus and GetProperty, which check the structure's size and hold mutex_ before
// calling it.
int32_t OrviVideoFrameAllocator::StatusLocked(FR_VideoFrameAllocatorStatus* status) {
  if (pool_ == nullptr) return -6;
  if (pool_->get() == nullptr) return -4;
  int32_t available = 0;
  if (!pool_->get()->QueryAvailableFrameNumber(&available)) return -1;
  // A negative count from the engine is reported as 0, as the unsigned cast would otherwise make
  // it huge.
  status->availableFrames = static_cast<uint32_t>(std::max(available, 0));
  status->maxNumOfFrames = max_num_of_frames_;
  status->gpuId = gpu_id_;
  status->frameType = frame_type_;
  return 0;
}

int32_t OrviVideoFrameAllocator::GetStatus(FR_VideoFrameAllocatorStatus* status) {
  if (status == nullptr) return -4;
  if (status->size < sizeof(FR_VideoFrameAllocatorStatus)) return -7;
  std::lock_guard<std::recursive_timed_mutex> lock(mutex_);
  return StatusLocked(status);
}

int32_t OrviVideoFrameAllocator::SetMaxNumOfFrames(uint32_t max_frames) {
  std::lock_guard<std::recursive_timed_mutex> lock(mutex_);
  // The limit can't fall below the number of frames the pool already has: asking for 5 with 8
  // frames sets 8. That stops further growth but doesn't shrink the pool.
  max_num_of_frames_ = std::max(max_frames, num_of_frames_.load());
  return 0;
}

int32_t OrviVideoFrameAllocator::SetProperty(const char* /*key*/, void* /*value*/,
                                             void* /*extra*/) {
  return -4;
}

// Gives the same status as GetStatus but with a bounded wait. Here value receives the status and
// extra is an input, pointing to the timeout in milliseconds.
int32_t OrviVideoFrameAllocator::GetProperty(const char* key, void* value, void* extra) {
  if (key == nullptr || std::strcmp(key, FR_VIDEO_FRAME_ALLOCATOR_GET_STATUS) != 0) return -4;
  if (extra == nullptr) return -4;
  auto* status = static_cast<FR_VideoFrameAllocatorStatus*>(value);
  if (status == nullptr) return -4;
  if (status->size < sizeof(FR_VideoFrameAllocatorStatus)) return -7;
  const uint32_t timeout_ms = *static_cast<const uint32_t*>(extra);
  // Locking is deferred so that the timed attempt below is the first one; a plain lock would wait
  // without limit while another thread is allocating.
  std::unique_lock<std::recursive_timed_mutex> lock(mutex_, std::defer_lock);
  if (!lock.try_lock_for(std::chrono::milliseconds(timeout_ms))) return -10;
  return StatusLocked(status);
}

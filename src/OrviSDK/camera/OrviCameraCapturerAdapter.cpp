/*
 * Sits between a camera and the consumer of its frames: it starts the camera with itself as stream
 * handler, passes plain frames, end of stream and errors on to the caller's handler, and queues
 * the usable frames. Each queued frame sets the shared wake event; isOverFrameDuration tells
 * whether a frame is due and DequeueFrame takes it. One flag decides which of the two frame
 * callbacks fills the queue, so a frame reported through both is queued once. m_stateMutex orders
 * starting, stopping and property calls.
 */
#include "OrviCameraCapturerAdapter.h"

#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "CameraCapturerConnection.h"
#include "LogMessage.h"
#include "OrviSDK/FR_Result.h"

namespace {

constexpr uint32_t kAdapterCaptureConfigSize = 28;
constexpr uint32_t kAdapterVideoFrameFormat = 1000;
constexpr uint64_t kAdapterStartFrameDuration = 33;
constexpr int64_t kAdapterLongGapNs = 751000000;
constexpr float kAdapterDefaultFrameRate = 30;

}  // namespace

int64_t OrviCameraCapturerAdapter::SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t OrviCameraCapturerAdapter::CreateInstance(
    uint32_t max_queue_size, uint32_t gpu_id, int32_t camera_type,
    IOrviVideoFrameAllocator* allocator, IOrviCameraCapturer* capturer,
    std::shared_ptr<hv_utility::thread::HVEvent> wake_event, OrviCameraCapturerAdapter** out,
    Clock clock) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  BaseObject::scoped_refptr<OrviCameraCapturerAdapter> adapter;
  try {
    adapter = new OrviCameraCapturerAdapter(max_queue_size, gpu_id, camera_type, allocator,
                                            capturer, std::move(wake_event), clock);
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  // Without a capturer the adapter is still created, and its property calls then answer
  // FR_NOT_INIT. When connecting fails, the holder lets go of the adapter and `out` is left
  // unwritten.
  if (capturer != nullptr) {
    const int32_t result = ConnectCameraCapturer(capturer, allocator, &adapter->m_imageStream);
    if (result < 0) return result;
  }
  *out = adapter.release();
  return FR_OK;
}

OrviCameraCapturerAdapter::OrviCameraCapturerAdapter(
    uint32_t max_queue_size, uint32_t gpu_id, int32_t camera_type,
    IOrviVideoFrameAllocator* allocator, IOrviCameraCapturer* capturer,
    std::shared_ptr<hv_utility::thread::HVEvent> wake_event, Clock clock)
    : m_lastFrameTime(clock()),
      m_clock(clock),
      m_wakeEvent(std::move(wake_event)),
      m_frameAllocator(allocator),
      m_capturer(capturer),
      m_gpuId(static_cast<int32_t>(gpu_id)),
      m_cameraType(camera_type),
      m_queue(max_queue_size) {}

OrviCameraCapturerAdapter::~OrviCameraCapturerAdapter() = default;

bool OrviCameraCapturerAdapter::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviCameraCapturer*>(this), out);
  if (id == 2) return m_imageStream && HandOut(static_cast<IOrviImageStream*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

int32_t OrviCameraCapturerAdapter::Start(const FR_CaptureConfig* config,
                                         IOrviVideoStreamHandler* handler) {
  std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < kAdapterCaptureConfigSize) return FR_INCONSISTENT_VERSION;
  if (!m_frameAllocator || !m_capturer) return FR_NOT_INIT;
  FR_CaptureConfig local{};
  // Only the first 24 bytes come from the caller; size and gpuId are set here, so the camera is
  // given the adapter's GPU whatever the config says.
  std::memcpy(&local, config, 24);
  local.size = kAdapterCaptureConfigSize;
  local.gpuId = m_gpuId;
  m_frameDuration = kAdapterStartFrameDuration;
  // The handler is in place before the camera starts, as a frame may arrive before Start returns.
  m_streamHandler.Set(handler);
  const int32_t result = m_capturer->Start(&local, this);
  if (result >= 0) {
    m_running = true;
    m_frameRate = FindFrameRate();
  }
  return result;
}

// Tries the output rate, then the plain frame rate, then falls back to 30. A rate of 0 counts as
// no answer even when the call succeeds.
float OrviCameraCapturerAdapter::FindFrameRate() {
  float rate = 0;
  if (m_capturer->GetProperty(FR_CAMERA_SETTING_OUTPUT_FRAME_RATE, &rate, nullptr) >= 0 &&
      rate > 0) {
    ORVI_LOG(VERBOSE) << "Get camera output frame rate " << rate;
    return rate;
  }
  rate = 0;
  if (m_capturer->GetProperty(FR_CAMERA_SETTING_FRAME_RATE, &rate, nullptr) >= 0 && rate > 0) {
    ORVI_LOG(VERBOSE) << "Get camera frame rate " << rate;
    return rate;
  }
  ORVI_LOG(VERBOSE) << "Failed to get camera frame rate. Set frame rate to default "
                    << kAdapterDefaultFrameRate;
  return kAdapterDefaultFrameRate;
}

int32_t OrviCameraCapturerAdapter::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
  if (!m_capturer) return FR_NOT_INIT;
  // The camera stops before the handler is removed, so frames delivered during the stop can still
  // reach it. The lock is held meanwhile: a frame callback that took m_stateMutex could deadlock
  // with a camera whose Stop waits for its delivery thread.
  const int32_t result = m_capturer->Stop();
  m_streamHandler.Set(nullptr);
  if (result >= 0) m_running = false;
  return result;
}

int32_t OrviCameraCapturerAdapter::SetProperty(const char* key, void* value, void* extra) {
  std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
  return m_capturer ? m_capturer->SetProperty(key, value, extra) : FR_NOT_INIT;
}

int32_t OrviCameraCapturerAdapter::GetProperty(const char* key, void* out, void* extra) {
  std::lock_guard<std::recursive_mutex> lock(m_stateMutex);
  return m_capturer ? m_capturer->GetProperty(key, out, extra) : FR_NOT_INIT;
}

int32_t OrviCameraCapturerAdapter::AddImage(const FR_Image* image, int64_t* out) {
  return m_imageStream ? m_imageStream->AddImage(image, out) : FR_NOT_INIT;
}

int32_t OrviCameraCapturerAdapter::AddImage(const char* path, int64_t* out) {
  return m_imageStream ? m_imageStream->AddImage(path, out) : FR_NOT_INIT;
}

// The callers read whole structures and cast image->data to IOrviVideoFrame, so shorter structures
// and other pixel formats are turned away here.
bool OrviCameraCapturerAdapter::IsQueueableImage(const FR_VideoFrameInfo* info,
                                                 const FR_Image* image) const {
  return info != nullptr && image != nullptr && info->size >= sizeof(FR_VideoFrameInfo) &&
         image->size >= sizeof(FR_Image) && image->pixelFormat == kAdapterVideoFrameFormat;
}

template <class MakeSample>
void OrviCameraCapturerAdapter::QueueFrame(MakeSample make_sample) {
  // This runs on the camera module's thread, which a memory shortage must not end: the frame is
  // lost, as one that finds the queue full, and counted.
  try {
    // The sample is built inside the try, so its own allocation is covered too. The event is set
    // only for a frame the queue accepted.
    if (m_queue.Push(make_sample()) && m_wakeEvent) m_wakeEvent->Set();
  } catch (const std::bad_alloc&) {
    ++m_framesLostToMemory;
  }
}

void OrviCameraCapturerAdapter::OnVideoFrame(const FR_VideoFrameInfo* info, const FR_Image* image,
                                             const FR_DepthMap* depth) {
  // The handler gets the frame before the checks, so it also sees frames that are not queued.
  m_streamHandler.OnVideoFrame(info, image, depth);
  if (m_seiFaceParse || !IsQueueableImage(info, image)) return;
  QueueFrame([&] {
    return std::make_shared<OrviVideoSample>(*info, static_cast<IOrviVideoFrame*>(image->data));
  });
}

void OrviCameraCapturerAdapter::OnVideoFrameAndData(const FR_VideoFrameInfo* info,
                                                    const FR_Image* image,
                                                    const FR_VideoFrameData* data) {
  if (!m_seiFaceParse || !IsQueueableImage(info, image) || data == nullptr ||
      data->size < sizeof(FR_VideoFrameData)) {
    return;
  }
  QueueFrame([&] { return SampleWithFaceData(*info, *image, *data); });
}

std::shared_ptr<OrviVideoSample> OrviCameraCapturerAdapter::SampleWithFaceData(
    const FR_VideoFrameInfo& info, const FR_Image& image, const FR_VideoFrameData& data) {
  // The camera's boxes are in image pixels; the recognizer works in the engine frame's, which
  // holds the image scaled to fit.
  FR_VideoFrameAllocateInfo frame{};
  frame.size = sizeof(frame);
  auto* video = static_cast<IOrviVideoFrame*>(image.data);
  // Clearing again on failure keeps a half-filled answer out of Parse, which then gets a frame of
  // 0 by 0.
  if (video == nullptr || video->GetInfo(&frame) < 0) frame = FR_VideoFrameAllocateInfo{};
  auto result = std::make_shared<OrviExtractResult>();
  if (result->Parse(data.payload, data.payloadLength, image.width, image.height,
                    frame.frameWidth, frame.frameHeight)) {
    ORVI_LOG(VERBOSE) << "Frame " << info.frameNumber << " get face info success in "
                      << result->GetFaceCount();
  } else {
    ORVI_LOG(ERROR) << "Frame " << info.frameNumber << " get face info failed in buffer size "
                    << data.payloadLength;
    // Unreadable face data costs only the faces: the frame is still queued, with a null result.
    result.reset();
  }
  return std::make_shared<OrviVideoSample>(info, video, std::move(result));
}

void OrviCameraCapturerAdapter::OnEndOfStream() {
  m_streamHandler.OnEndOfStream();
  // Wakes a waiting thread although no frame came, so that it need not sleep on after the stream's
  // end; OnError does the same.
  if (m_wakeEvent) m_wakeEvent->Set();
}

void OrviCameraCapturerAdapter::OnError(int32_t code) {
  m_streamHandler.OnError(code);
  if (m_wakeEvent) m_wakeEvent->Set();
}

std::shared_ptr<OrviVideoSample> OrviCameraCapturerAdapter::DequeueFrame() { return m_queue.Pop(); }

uint32_t OrviCameraCapturerAdapter::GetQueueSize() { return m_queue.Size(); }

bool OrviCameraCapturerAdapter::GetFrontFrameInfo(FR_VideoFrameInfo& out) {
  return m_queue.Front(out);
}

void OrviCameraCapturerAdapter::SetMaxQueueSize(uint32_t size) { m_queue.SetMaxSize(size); }

void OrviCameraCapturerAdapter::SetFrameDuration(uint64_t ms) {
  m_frameDuration = ms < m_maxFrameDuration ? ms : m_maxFrameDuration;
}

// Time beyond the frame duration is credited to the next check, so the average rate holds. With 33
// ms, a gap of 40 passes and leaves 7, after which a gap of 26 is enough. An excess above a whole
// duration is discarded: after 100 ms the 67 left over become 0, which prevents a burst. long_gap
// is only ever set to true, so the caller must clear it first.
bool OrviCameraCapturerAdapter::isOverFrameDuration(bool reset, bool& long_gap) {
  const int64_t elapsed = m_clock() - m_lastFrameTime.load();
  const int64_t ms = elapsed / 1000000;
  // A last frame time ahead of the clock counts as due; the cast below would turn the negative gap
  // into a huge one.
  if (ms < 0) return true;
  const uint64_t total = m_residualDuration + static_cast<uint64_t>(ms);
  if (total < m_frameDuration) return false;
  const uint64_t residual = total - m_frameDuration;
  m_residualDuration = (reset || residual > m_frameDuration) ? 0 : residual;
  if (elapsed >= kAdapterLongGapNs) long_gap = true;
  return true;
}

// Switches which callback fills the queue: OnVideoFrameAndData when on, OnVideoFrame when off. The
// camera is given this adapter as its data handler with either value.
bool OrviCameraCapturerAdapter::EnableSeiFaceParse(bool enable) {
  if (m_capturer) {
    m_capturer->SetProperty(FR_CAMERA_SETTING_ENABLE_SEI_FACE_PARSE, &enable,
                            static_cast<IOrviFrameDataHandler*>(this));
  }
  m_seiFaceParse = enable;
  return true;
}

uint32_t OrviCameraCapturerAdapter::DropFrames(int32_t type, uint32_t count) {
  return m_queue.Drop(type, count, true);
}

// AddRef reports the count with the reference taken here, hence the minus one. The result is a
// snapshot that other holders may change at once.
uint32_t OrviCameraCapturerAdapter::GetRefCount() const {
  const uint32_t count = AddRef();
  Release();
  return count - 1;
}

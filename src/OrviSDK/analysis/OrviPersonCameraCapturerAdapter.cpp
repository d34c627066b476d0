/*
 * Stands between a client and a wrapped camera capturer: client calls pass through api_mutex_ to
 * the capturer, and Start hands over this object as the stream handler, so frames, end of stream
 * and errors arrive here first. Each callback goes to the client's handler before anything is done
 * for the pump. Frames that carry an engine video frame are then queued for DequeueFrame, and the
 * shared event is set. Stop detaches the client's handler only after the capturer's own Stop has
 * returned.
 */
#include "OrviPersonCameraCapturerAdapter.h"

#include <cstring>
#include <new>
#include <utility>

#include "CameraCapturerConnection.h"
#include "OrviSDK/FR_Result.h"

namespace {
constexpr uint32_t kPersonAdapterCaptureConfigSize = 28;
constexpr uint32_t kPersonAdapterVideoFrameFormat = 1000;
}  // namespace

int32_t OrviPersonCameraCapturerAdapter::CreateInstance(
    uint32_t max_queue_size, uint32_t gpu_id, int32_t camera_type,
    IOrviVideoFrameAllocator* allocator, IOrviCameraCapturer* capturer,
    std::shared_ptr<hv_utility::thread::HVEvent> frame_event,
    OrviPersonCameraCapturerAdapter** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  BaseObject::scoped_refptr<OrviPersonCameraCapturerAdapter> adapter;
  try {
    adapter = new OrviPersonCameraCapturerAdapter(max_queue_size, gpu_id, camera_type, allocator,
                                                  capturer, std::move(frame_event));
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  // Without a capturer the object is still created, but Stop and the property calls then answer
  // FR_NOT_INIT. On a negative result the local reference lets the adapter go and out is not
  // written.
  if (capturer != nullptr) {
    const int32_t result = ConnectCameraCapturer(capturer, allocator, &adapter->image_stream_);
    if (result < 0) return result;
  }
  *out = adapter.release();
  return FR_OK;
}

OrviPersonCameraCapturerAdapter::OrviPersonCameraCapturerAdapter(
    uint32_t max_queue_size, uint32_t gpu_id, int32_t camera_type,
    IOrviVideoFrameAllocator* allocator, IOrviCameraCapturer* capturer,
    std::shared_ptr<hv_utility::thread::HVEvent> frame_event)
    : frame_event_(std::move(frame_event)),
      allocator_(allocator),
      capturer_(capturer),
      gpu_id_(static_cast<int32_t>(gpu_id)),
      camera_type_(camera_type),
      queue_(max_queue_size) {}

// Queued samples hold frame references, so the queue is emptied before the capturer and the
// allocator are let go.
OrviPersonCameraCapturerAdapter::~OrviPersonCameraCapturerAdapter() {
  queue_.Drop(0, 0, false);
  image_stream_ = nullptr;
  capturer_ = nullptr;
  allocator_ = nullptr;
  frame_event_.reset();
}

bool OrviPersonCameraCapturerAdapter::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviCameraCapturer*>(this), out);
  // The image stream face is offered only when the capturer supplied a stream at creation;
  // otherwise id 2 gives false.
  if (id == 2) return image_stream_ && HandOut(static_cast<IOrviImageStream*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

int32_t OrviPersonCameraCapturerAdapter::Start(const FR_CaptureConfig* config,
                                               IOrviVideoStreamHandler* handler) {
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < kPersonAdapterCaptureConfigSize) return FR_INCONSISTENT_VERSION;
  if (!allocator_ || !capturer_) return FR_NOT_INIT;
  // The allocator is passed on at each Start, before the camera runs. A refusal returns here,
  // while the handler of an earlier Start is still in place.
  const int32_t set =
      capturer_->SetProperty(FR_CAMERA_SETTING_FRAME_ALLOCATOR, allocator_.get(), nullptr);
  if (set < 0) return set;
  FR_CaptureConfig local{};
  // Only the fields before gpuId come from the caller, however large a size it reports. The GPU id
  // given at creation replaces the caller's.
  std::memcpy(&local, config, offsetof(FR_CaptureConfig, gpuId));
  local.size = kPersonAdapterCaptureConfigSize;
  local.gpuId = gpu_id_;
  // Set before the capturer starts, because frames may arrive before its Start has returned.
  handler_.Set(handler);
  return capturer_->Start(&local, this);
}

int32_t OrviPersonCameraCapturerAdapter::Stop() {
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  if (!capturer_) return FR_NOT_INIT;
  const int32_t result = capturer_->Stop();
  handler_.Set(nullptr);
  return result;
}

int32_t OrviPersonCameraCapturerAdapter::SetProperty(const char* key, void* value, void* extra) {
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  return capturer_ ? capturer_->SetProperty(key, value, extra) : FR_NOT_INIT;
}

int32_t OrviPersonCameraCapturerAdapter::GetProperty(const char* key, void* out, void* extra) {
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  return capturer_ ? capturer_->GetProperty(key, out, extra) : FR_NOT_INIT;
}

int32_t OrviPersonCameraCapturerAdapter::AddImage(const FR_Image* image, int64_t* out) {
  // No lock is taken: image_stream_ is set in CreateInstance, before the client gets the object,
  // and cleared only in the destructor.
  return image_stream_ ? image_stream_->AddImage(image, out) : FR_NOT_INIT;
}

int32_t OrviPersonCameraCapturerAdapter::AddImage(const char* path, int64_t* out) {
  return image_stream_ ? image_stream_->AddImage(path, out) : FR_NOT_INIT;
}

void OrviPersonCameraCapturerAdapter::WakePump() {
  if (frame_event_) frame_event_->Set();
}

void OrviPersonCameraCapturerAdapter::OnVideoFrame(const FR_VideoFrameInfo* info,
                                                   const FR_Image* image,
                                                   const FR_DepthMap* depth) {
  handler_.OnVideoFrame(info, image, depth);
  // The client has already seen the frame; this check only decides whether it is queued. With
  // format 1000 the data pointer is an IOrviVideoFrame and not pixels, so the cast below depends
  // on it.
  if (info == nullptr || image == nullptr || info->size < sizeof(FR_VideoFrameInfo) ||
      image->size < sizeof(FR_Image) || image->pixelFormat != kPersonAdapterVideoFrameFormat ||
      image->data == nullptr) {
    return;
  }
  try {
    auto sample =
        std::make_shared<OrviPersonVideoSample>(*info, static_cast<IOrviVideoFrame*>(image->data));
    // The pump is woken only when the queue took the sample.
    if (queue_.Push(std::move(sample))) WakePump();
  } catch (const std::bad_alloc&) {
    // The frame is lost, as one that finds the queue full.
  }
}

void OrviPersonCameraCapturerAdapter::OnEndOfStream() {
  handler_.OnEndOfStream();
  WakePump();
}

void OrviPersonCameraCapturerAdapter::OnError(int32_t code) {
  handler_.OnError(code);
  WakePump();
}

uint32_t OrviPersonCameraCapturerAdapter::GetRefCount() const {
  // AddRef returns the count with this temporary reference in it, so one is taken off again: with
  // two holders it returns 3 and the result is 2.
  const uint32_t count = AddRef();
  Release();
  return count - 1;
}

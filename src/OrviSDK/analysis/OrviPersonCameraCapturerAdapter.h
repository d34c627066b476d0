// Sits between one camera capturer and the person camera recognizer: the client starts, stops
// and configures the camera through it; every frame, end of stream and error of the camera
// reaches the client's own handler, and engine video frames are queued (bounded) for the
// recognizer's pump, which the shared frame event wakes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "OrviSDK/IOrviCameraModule.h"
#include "OrviSDK/IOrviVideoFrame.h"
#include "OrviVideoSample.h"
#include "RefCountedObject.h"
#include "StreamHandlerSlot.h"
#include "VideoSampleQueue.h"
#include "hv_utility/thread/hv_event.h"

// A queued camera frame: the frame information that came with it and a frame reference.
using OrviPersonVideoSample = OrviVideoSample;

class OrviPersonCameraCapturerAdapter
    : public BaseObject::RefCountedObject<IOrviCameraCapturer, IOrviImageStream>,
      public IOrviVideoStreamHandler {
 public:
  // 0 with one reference in out; -4 null out; -2 no memory; the camera's negative answer to the
  // frame allocator key.
  static int32_t CreateInstance(uint32_t max_queue_size, uint32_t gpu_id, int32_t camera_type,
                                IOrviVideoFrameAllocator* allocator, IOrviCameraCapturer* capturer,
                                std::shared_ptr<hv_utility::thread::HVEvent> frame_event,
                                OrviPersonCameraCapturerAdapter** out);

  bool QueryInterface(const uint32_t& id, void** out) override;
  int32_t Start(const FR_CaptureConfig* config, IOrviVideoStreamHandler* handler) override;
  int32_t Stop() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* out, void* extra) override;
  int32_t AddImage(const FR_Image* image, int64_t* out) override;
  int32_t AddImage(const char* path, int64_t* out) override;
  void OnVideoFrame(const FR_VideoFrameInfo* info, const FR_Image* image,
                    const FR_DepthMap* depth) override;
  void OnEndOfStream() override;
  void OnError(int32_t code) override;

  uint32_t GetQueueSize() { return queue_.Size(); }
  void SetMaxQueueSize(uint32_t size) { queue_.SetMaxSize(size); }
  std::shared_ptr<OrviPersonVideoSample> DequeueFrame() { return queue_.Pop(); }
  // 0 empties the queue, 1 removes at most `count` oldest samples, 2 thins old samples.
  uint32_t DropFrames(int32_t mode, uint32_t count) { return queue_.Drop(mode, count, false); }
  uint32_t GetRefCount() const;
  int32_t GetCameraType() const { return camera_type_; }

 protected:
  ~OrviPersonCameraCapturerAdapter() override;

 private:
  OrviPersonCameraCapturerAdapter(uint32_t max_queue_size, uint32_t gpu_id, int32_t camera_type,
                                  IOrviVideoFrameAllocator* allocator,
                                  IOrviCameraCapturer* capturer,
                                  std::shared_ptr<hv_utility::thread::HVEvent> frame_event);
  void WakePump();

  std::recursive_mutex api_mutex_;
  std::shared_ptr<hv_utility::thread::HVEvent> frame_event_;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator_;
  BaseObject::scoped_refptr<IOrviCameraCapturer> capturer_;
  BaseObject::scoped_refptr<IOrviImageStream> image_stream_;
  // Stop clears it: once Stop has returned the old handler is never called again.
  StreamHandlerSlot handler_;
  int32_t gpu_id_;
  int32_t camera_type_;
  VideoSampleQueue queue_;
};

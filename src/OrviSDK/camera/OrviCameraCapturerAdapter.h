// Sits between a camera module's capturer and the client: forwards the client's calls to the
// module, forwards frames to the client's handler and queues them (bounded) for the recognizer.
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

class OrviCameraCapturerAdapter
    : public BaseObject::RefCountedObject<IOrviCameraCapturer, IOrviImageStream>,
      public IOrviVideoStreamHandler,
      public IOrviFrameDataHandler {
 public:
  // Steady-clock nanoseconds; tests pass a clock of their own.
  using Clock = int64_t (*)();
  static int64_t SteadyNow();

  // 0 with one reference in out; -4 null out; -2 no memory; the module's negative answer to the
  // frame allocator key.
  static int32_t CreateInstance(uint32_t max_queue_size, uint32_t gpu_id, int32_t camera_type,
                                IOrviVideoFrameAllocator* allocator, IOrviCameraCapturer* capturer,
                                std::shared_ptr<hv_utility::thread::HVEvent> wake_event,
                                OrviCameraCapturerAdapter** out, Clock clock = &SteadyNow);
  ~OrviCameraCapturerAdapter() override;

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
  void OnVideoFrameAndData(const FR_VideoFrameInfo* info, const FR_Image* image,
                           const FR_VideoFrameData* data) override;

  std::shared_ptr<OrviVideoSample> DequeueFrame();
  uint32_t GetQueueSize();
  bool GetFrontFrameInfo(FR_VideoFrameInfo& out);
  void SetMaxQueueSize(uint32_t size);
  void SetFrameDuration(uint64_t ms);
  uint64_t GetFrameDuration() const { return m_frameDuration; }
  uint64_t GetResidualDuration() const { return m_residualDuration; }
  bool isOverFrameDuration(bool reset, bool& long_gap);
  bool EnableSeiFaceParse(bool enable);
  // 0 empties the queue, 1 drops `count` oldest then thins, 2 thins; the number dropped.
  uint32_t DropFrames(int32_t type, uint32_t count);

  uint32_t GetRefCount() const;
  int32_t GetCameraType() const { return m_cameraType; }
  float GetFrameRate() const { return m_frameRate.load(); }
  bool IsRunning() const { return m_running.load(); }
  // Frames dropped because memory ran out while they were queued.
  uint64_t GetFramesLostToMemory() const { return m_framesLostToMemory.load(); }

  // Set by the recognizer when it takes a frame.
  std::atomic<int64_t> m_lastFrameTime{0};

 private:
  OrviCameraCapturerAdapter(uint32_t max_queue_size, uint32_t gpu_id, int32_t camera_type,
                            IOrviVideoFrameAllocator* allocator, IOrviCameraCapturer* capturer,
                            std::shared_ptr<hv_utility::thread::HVEvent> wake_event, Clock clock);
  bool IsQueueableImage(const FR_VideoFrameInfo* info, const FR_Image* image) const;
  template <class MakeSample>
  void QueueFrame(MakeSample make_sample);
  static std::shared_ptr<OrviVideoSample> SampleWithFaceData(const FR_VideoFrameInfo& info,
                                                             const FR_Image& image,
                                                             const FR_VideoFrameData& data);
  float FindFrameRate();

  uint64_t m_frameDuration = 0;
  uint64_t m_maxFrameDuration = 1000;
  uint64_t m_residualDuration = 0;
  Clock m_clock;
  std::recursive_mutex m_stateMutex;
  std::shared_ptr<hv_utility::thread::HVEvent> m_wakeEvent;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> m_frameAllocator;
  BaseObject::scoped_refptr<IOrviCameraCapturer> m_capturer;
  BaseObject::scoped_refptr<IOrviImageStream> m_imageStream;
  // Stop clears it: once Stop returned no call is in progress and none follows.
  StreamHandlerSlot m_streamHandler;
  int32_t m_gpuId;
  int32_t m_cameraType;
  VideoSampleQueue m_queue;
  std::atomic<bool> m_seiFaceParse{false};
  std::atomic<bool> m_running{false};
  std::atomic<float> m_frameRate{0};
  std::atomic<uint64_t> m_framesLostToMemory{0};
};

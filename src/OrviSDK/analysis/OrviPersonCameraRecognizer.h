// Finds persons in live camera streams. One thread of its own, the frame pump, sets the engine
// up and then hands each camera's queued frames to the engine's asynchronous person detector,
// at most one frame in flight per camera; results come back on the engine's threads and go to
// the client's callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "AsyncPersonCameraRecognizerEventDispatcher.h"
#include "AsyncPersonCameraRecognizerEventHandler.h"
#include "HandlerCalls.h"
#include "OrviPersonCameraCapturerAdapter.h"
#include "OrviPersonDetectTask.h"
#include "OrviSDK/IOrviCameraManager.h"
#include "OrviSDK/IOrviPersonCameraRecognizer.h"
#include "PersonDetectionEngine.h"
#include "RefCountedObject.h"
#include "hv_utility/thread/hv_event.h"
#include "hv_utility/thread/hv_thread.h"
#include "ondra/api/hvf_callbacks.h"

class OrviPersonCameraRecognizer : public BaseObject::RefCountedObject<IOrviPersonCameraRecognizer>,
                                   public hv_utility::thread::HVThread,
                                   public HVF::PersonDetectorCallback,
                                   public AsyncPersonCameraRecognizerEventHandler {
 public:
  static bool CreateInstance(IOrviPersonCameraRecognizer** out);

  bool QueryInterface(const uint32_t& id, void** out) override;
  int32_t Initialize(const FR_PersonCameraRecognizerConfig* config, int32_t callback_type,
                     IOrviPersonCameraRecognizerCallback* callback) override;
  int32_t Finalize() override;
  int32_t CreateCameraCapturer(int32_t index, const FR_CameraCapturerConfig* config,
                               IOrviCameraCapturer** out, uint64_t* camera_id) override;
  int32_t CreateCameraCapturer(const char* name, const FR_CameraCapturerConfig* config,
                               IOrviCameraCapturer** out, uint64_t* camera_id) override;
  int32_t CreateCameraEnumerator(const FR_CameraEnumeratorConfig* config,
                                 IOrviCameraEnumerator** out) override;
  int32_t CreateVideoFrameRenderer(IOrviVideoFrameRenderer** out) override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* out, void* extra) override;

  bool OnPersonDetectionFinish(HVF::Frame* frame, const HVF::PersonBox* boxes,
                               uint32_t count) override;
  bool OnPersonDetectionError() override;
  void OnEventDetectionFinish(uint64_t ctx_id,
                              const std::shared_ptr<OrviPersonDetectTask>& task) override;
  void OnEventDetectionError(uint64_t ctx_id, int32_t code) override;

  // How long Initialize waits for the pump's set-up; 600000 ms unless a test shortens it.
  static void SetInitTimeoutForTesting(int32_t ms);

  OrviPersonCameraRecognizer();

 protected:
  ~OrviPersonCameraRecognizer() override;
  void ThreadProc() override;

 private:
  friend class OrviPersonCameraRecognizerTestAccess;

  int32_t SetUpEngine();
  int32_t HandleDetectionFinish(const std::shared_ptr<OrviPersonDetectTask>& task);
  bool IsNeedDropFrame(uint64_t camera_id);
  void RetireCapturers();
  // Finalize's work, also for the destructor and a second Initialize.
  int32_t FinalizeAll();
  bool HasPendingTask(uint64_t camera_id);
  uint32_t PumpPass();
  // Hands each camera's next frame to the detector under the cameras' lock, counting them in
  // *submitted; true when the detector refused one, which ends the pass.
  bool SubmitFrames(uint32_t* submitted);
  int32_t WrapCapturer(int32_t created, IOrviCameraCapturer* capturer,
                       const FR_CameraCapturerConfig& config, IOrviCameraCapturer** out,
                       uint64_t* camera_id);
  template <typename Camera>
  int32_t OpenCamera(Camera camera, const FR_CameraCapturerConfig* config,
                     IOrviCameraCapturer** out, uint64_t* camera_id);

  // Locks and the callbacks. A callback is the detector's answer on an engine thread or the
  // pump's report of a refused frame, with the handler call it makes; the handler may call back
  // into this object.
  // - Held while waiting for callbacks: api_mutex_ (Finalize joins the pump, whose release of the
  //   engine waits for the detector's threads; Initialize may run Finalize) and engine_mutex_
  //   (the pump's and Finalize's release of the engine). A handler may call GetProperty and
  //   SetProperty, which take no lock of this object; the factories take both locks through
  //   handler_calls_, which answers -8 to a handler's call instead of waiting while either is
  //   held to wait for the handlers (or for more than a second); Initialize and Finalize answer -6
  //   to a handler at once.
  // - Taken by callbacks, and never held while waiting for one: task_mutex_, dispatcher_mutex_
  //   and capturer_mutex_.
  // - No lock of this object is held while a handler runs.
  std::recursive_mutex api_mutex_;
  HandlerCalls handler_calls_;
  std::recursive_mutex capturer_mutex_;
  std::recursive_mutex retire_mutex_;
  std::recursive_mutex task_mutex_;
  std::recursive_mutex dispatcher_mutex_;
  // The engine's objects: written by the pump at its start and end, read by the interface calls.
  std::recursive_mutex engine_mutex_;

  std::string bundle_path_;
  std::string data_path_;
  std::string cache_path_;
  FR_PersonCameraRecognizerConfig config_{};
  IOrviPersonCameraRecognizerCallback* callback_ = nullptr;

  hv_utility::thread::HVEvent init_event_{true, false};
  std::atomic<int32_t> init_result_{-6};
  hv_utility::thread::HVEvent stop_event_{true, false};
  std::shared_ptr<hv_utility::thread::HVEvent> frame_event_;

  PersonDetectionEngine engine_;
  // Set once an engine on the GPU is set up, cleared before it is released: true only while
  // that engine is there. Read without a lock, so that a handler may read it.
  std::atomic<bool> hardware_{false};
  BaseObject::scoped_refptr<IOrviCameraManager> camera_manager_;

  // A camera id is the address of the camera's adapter, which a later adapter may get again
  // while a result of the earlier camera is still on its way; the generation tells them apart.
  struct ActiveCamera {
    BaseObject::scoped_refptr<OrviPersonCameraCapturerAdapter> adapter;
    uint64_t generation = 0;
  };

  std::map<uint64_t, ActiveCamera> active_;
  uint64_t last_generation_ = 0;
  std::map<uint64_t, BaseObject::scoped_refptr<OrviPersonCameraCapturerAdapter>> retired_;
  std::map<HVF::Frame*, std::shared_ptr<OrviPersonDetectTask>> pending_;
  std::map<uint64_t, int32_t> in_flight_;
  std::shared_ptr<AsyncPersonCameraRecognizerEventDispatcher> dispatcher_;
};

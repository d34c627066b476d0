/*
 * Finds persons in the frames of several cameras with one shared detection engine. Initialize
 * starts the thread, waits while ThreadProc sets up the engine, then creates the camera manager
 * that OpenCamera uses. Each pump pass takes at most one frame from each camera's adapter, gives
 * it to the detector and records it in pending_; the answer returns through
 * OnPersonDetectionFinish and ends in the client's callback. Where locks nest, api_mutex_ comes
 * first, and capturer_mutex_ comes before retire_mutex_ and task_mutex_.
 */
#include "OrviPersonCameraRecognizer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "ErrorMessage.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviCameraManager.h"
#include "OrviVideoFrameRenderer.h"
#include "PendingPersonTasks.h"
#include "PersonFrameResources.h"

namespace {

constexpr uint32_t kPersonCameraConfigSize = sizeof(FR_PersonCameraRecognizerConfig);
constexpr int32_t kPersonCameraGpuBit = 4;
constexpr uint32_t kPersonCameraMaxQueueSize = 1000;
constexpr int32_t kPersonCameraIdleWaitMs = 16;
constexpr uint32_t kPersonCameraSleepEvery = 10;

// In milliseconds, so Initialize waits up to ten minutes for the engine. The value is shared by
// all recognizers in the process.
std::atomic<int32_t> g_person_camera_init_timeout_ms{600000};

// Hands the code back, so a caller can log and return in one statement. Size mismatches (-7) are
// returned without going through here.
int32_t PersonCameraLogError(int32_t code) {
  ORVI_LOG(ERROR) << LOG::generateLogMessage(code, true, "");
  return code;
}

}  // namespace

// The allocator callback reads config_.maxNumOfCameras when it is called, not when it is built, so
// Initialize must fill config_ before the thread starts.
OrviPersonCameraRecognizer::OrviPersonCameraRecognizer()
    : engine_(
          PersonDetectionEngine::Variant{
              "Create Person detector with detection model(", nullptr,
              "Inference engine of pose extractor for CPU device is not supported!!", true,
              [this](const std::shared_ptr<HVOndra>& ondra, int32_t frame_type, NVCUDALib* cuda,
                     int32_t gpu_id, uint32_t width, uint32_t height,
                     IOrviVideoFrameAllocator** out) {
                return PersonFrameResources::CreateCameraFrameAllocator(
                    ondra, frame_type, cuda, gpu_id, width, height, config_.maxNumOfCameras, out);
              }},
          this) {
  config_.size = kPersonCameraConfigSize;
}

// Calls FinalizeAll directly, since Finalize would refuse with -6 inside a handler and leave
// everything standing.
OrviPersonCameraRecognizer::~OrviPersonCameraRecognizer() { FinalizeAll(); }

bool OrviPersonCameraRecognizer::CreateInstance(IOrviPersonCameraRecognizer** out) {
  return BaseObject::CreateRefCounted<OrviPersonCameraRecognizer>(out);
}

bool OrviPersonCameraRecognizer::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviPersonCameraRecognizer*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

void OrviPersonCameraRecognizer::SetInitTimeoutForTesting(int32_t ms) {
  g_person_camera_init_timeout_ms = ms;
}

// Runs in a fixed order: check the arguments, copy the configuration, start the thread, wait for
// its verdict, create the camera manager. camera_manager_ is set only at the very end, so
// OpenCamera can take it as proof that the whole set-up succeeded.
int32_t OrviPersonCameraRecognizer::Initialize(const FR_PersonCameraRecognizerConfig* config,
                                               int32_t callback_type,
                                               IOrviPersonCameraRecognizerCallback* callback) {
  if (config == nullptr) return PersonCameraLogError(-4);
  if (config->size < kPersonCameraConfigSize) return -7;
  if (callback_type != 0 || callback == nullptr) return PersonCameraLogError(-4);
  // Set up again from its own handler, the object would wait for that handler to end.
  if (handler_calls_.InHandler()) return PersonCameraLogError(-6);
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  // One thread object runs one pump: a second set-up starts from a clean state.
  if (ThreadExists() || camera_manager_) FinalizeAll();
  bundle_path_ = config->appBundlePath != nullptr ? config->appBundlePath : "";
  data_path_ = config->appDataPath != nullptr ? config->appDataPath : "";
  cache_path_ = config->appCachePath != nullptr ? config->appCachePath : "";
  if (bundle_path_.empty() || data_path_.empty() || cache_path_.empty()) {
    return PersonCameraLogError(-9);
  }
  // The copied path pointers still belong to the caller. They are redirected to this object's own
  // strings, because the thread and the camera manager use them later.
  std::memcpy(&config_, config, kPersonCameraConfigSize);
  config_.size = kPersonCameraConfigSize;
  config_.appBundlePath = bundle_path_.c_str();
  config_.appDataPath = data_path_.c_str();
  config_.appCachePath = cache_path_.c_str();
  callback_ = callback;
  try {
    // Created before the thread, which waits on it when idle; each adapter later gets a share of
    // the same event.
    frame_event_ = std::make_shared<hv_utility::thread::HVEvent>(false, false);
    if (!StartThread()) return PersonCameraLogError(-8);
  } catch (const std::bad_alloc&) {
    return PersonCameraLogError(-8);
  } catch (const std::system_error&) {
    return PersonCameraLogError(-8);
  }
  // ThreadProc stores init_result_ before it sets this event, so the result is read only after the
  // wait has succeeded.
  if (!init_event_.Wait(g_person_camera_init_timeout_ms)) return PersonCameraLogError(-8);
  const int32_t result = init_result_;
  if (result < 0) return PersonCameraLogError(result);

  IOrviCameraManager* manager = nullptr;
  if (!OrviCameraManager::CreateInstance(&manager)) return PersonCameraLogError(-2);
  FR_CameraManagerConfig manager_config{};
  manager_config.size = sizeof(manager_config);
  manager_config.appBundlePath = config_.appBundlePath;
  manager_config.appDataPath = config_.appDataPath;
  manager_config.appCachePath = config_.appCachePath;
  // hardware_ was settled by SetUpEngine on the thread before the event was set, so the manager's
  // options follow the device really in use and not the one asked for.
  manager_config.options = hardware_ ? 5 : 8;
  const int32_t initialized = manager->Initialize(&manager_config);
  if (initialized < 0) {
    manager->Release();
    return PersonCameraLogError(initialized);
  }
  // The member takes its own reference, after which the one from CreateInstance is given back.
  camera_manager_ = manager;
  manager->Release();
  return result;
}

// Runs on the pump thread. It tries the GPU when the preference asks for it and falls back to the
// CPU only on -51 or -2; another GPU error is returned as it is. A positive engine result is
// turned into 0.
int32_t OrviPersonCameraRecognizer::SetUpEngine() {
  const FR_PersonCameraRecognizerConfig& config = config_;
  PersonDetectionEngine::Request request;
  request.bundle_path = bundle_path_;
  request.data_path = data_path_;
  request.detection_model = config.detectionModel;
  request.max_threads = config.maxDetectionThreads;
  request.output_order = config.detectOutputOrder;
  request.gpu_id = static_cast<uint8_t>(config.gpuId);
  // A zero size means the default for the engine's frames, while the renderer size below keeps the
  // zero.
  request.frame_width =
      config.maxFrameWidth != 0 ? config.maxFrameWidth : PersonFrameResources::kDefaultFrameWidth;
  request.frame_height = config.maxFrameHeight != 0 ? config.maxFrameHeight
                                                    : PersonFrameResources::kDefaultFrameHeight;
  request.renderer_width = config.maxFrameWidth;
  request.renderer_height = config.maxFrameHeight;
  auto attempt = [&](bool gpu) {
    ORVI_LOG(INFO) << "config's preference=" << config.preference
                   << ",target preference=" << (gpu ? kPersonCameraGpuBit : 0)
                   << ",detectionModel=" << config.detectionModel
                   << ",maxDetectionThreads=" << config.maxDetectionThreads
                   << ",gpuId=" << config.gpuId << ",minPersonWidth=" << config.minPersonWidth
                   << ",detectOutputOrder=" << config.detectOutputOrder
                   << ",maxNumOfCameras=" << config.maxNumOfCameras;
    // The support check comes first, so on a machine without a usable GPU the engine is not
    // touched and -51 leads straight to the CPU attempt.
    if (gpu && !PersonFrameResources::IsSupportGpu()) return -51;
    return engine_.InitializeInferenceEngine(request, gpu);
  };
  std::lock_guard<std::recursive_mutex> engine_lock(engine_mutex_);
  int32_t result = 0;
  // Only the bit with value 4 counts: preference 6 gives 6 & 4 = 4 and tries the GPU, preference 3
  // gives 0 and goes to the CPU.
  bool gpu = (config.preference & kPersonCameraGpuBit) != 0;
  if (gpu) {
    result = attempt(true);
    if (result == -51 || result == -2) gpu = false;
  }
  if (!gpu) result = attempt(false);
  // True only if the last attempt succeeded and was the GPU one; after a fallback gpu is already
  // false.
  hardware_ = result >= 0 && gpu;
  return std::min(result, 0);
}

// Engine set-up, pump loop and engine teardown all happen on this thread. The init event is set on
// failure as well as on success, so a set event means only that the verdict is known.
void OrviPersonCameraRecognizer::ThreadProc() {
  init_result_ = -6;
  const int32_t result = SetUpEngine();
  if (result < 0) {
    ORVI_LOG(ERROR) << "Initialize Inference Engine is failed. hr = " << result << ".";
    init_result_ = result;
    init_event_.Set();
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> dispatcher_lock(dispatcher_mutex_);
    dispatcher_.reset();
  }
  init_result_ = 0;
  init_event_.Set();
  for (uint32_t pass = 1;; ++pass) {
    // Left either because StopThread asked for it or because OnEventDetectionError set
    // stop_event_.
    if (CheckExitThreadEvent() || stop_event_.Wait(0)) break;
    const uint32_t submitted = PumpPass();
    // An idle pump waits at most 16 ms or until an adapter signals a frame. A busy one does not
    // wait but sleeps 1 ms on each tenth pass, such as 10 and 20, so that it does not hold the
    // processor without a break.
    if (submitted == 0 && frame_event_) {
      frame_event_->Wait(kPersonCameraIdleWaitMs);
    } else if (pass % kPersonCameraSleepEvery == 0) {
      HVThread::Sleep(1);
    }
  }
  {
    std::lock_guard<std::recursive_mutex> dispatcher_lock(dispatcher_mutex_);
    dispatcher_.reset();
  }
  std::lock_guard<std::recursive_mutex> engine_lock(engine_mutex_);
  const HandlerCalls::Waiting waiting(handler_calls_);
  hardware_ = false;
  engine_.FinalizeInferenceEngine();
}

// Scans all pending tasks, as pending_ is keyed by engine frame and not by camera. RetireCapturers
// asks this before it lets an adapter go.
bool OrviPersonCameraRecognizer::HasPendingTask(uint64_t camera_id) {
  std::lock_guard<std::recursive_mutex> lock(task_mutex_);
  return std::any_of(pending_.begin(), pending_.end(), [camera_id](const auto& entry) {
    return entry.second->GetCameraId() == camera_id;
  });
}

// Works in two stages, with capturer_mutex_ held by PumpPass. An adapter the client has released
// is stopped and moved from active_ to retired_; it is destroyed only once no pending task carries
// its camera id, which may be in a later pass.
void OrviPersonCameraRecognizer::RetireCapturers() {
  std::vector<uint64_t> released;
  for (const auto& entry : active_) {
    // active_ holds one reference itself, so a count of 1 means that the client has let go. The
    // ids are collected first because erasing inside this loop would invalidate its iterator.
    if (entry.second.adapter->GetRefCount() <= 1) released.push_back(entry.first);
  }
  std::lock_guard<std::recursive_mutex> lock(retire_mutex_);
  for (const uint64_t id : released) {
    auto found = active_.find(id);
    found->second.adapter->Stop();
    retired_[id] = std::move(found->second.adapter);
    active_.erase(found);
    // A later capturer may get the same id; it starts with nothing in flight.
    in_flight_.erase(id);
  }
  for (auto it = retired_.begin(); it != retired_.end();) {
    if (HasPendingTask(it->first)) {
      ++it;
    } else {
      it = retired_.erase(it);
    }
  }
}

// Allows one frame in flight per camera, and also reserves the place when it answers false. The
// first frame raises the count from 0 to 1 and goes on; later ones are dropped until
// OnEventDetectionFinish or a refused enqueue takes the count back to 0.
bool OrviPersonCameraRecognizer::IsNeedDropFrame(uint64_t camera_id) {
  int32_t& count = in_flight_[camera_id];
  if (count > 0) return true;
  ++count;
  return false;
}

uint32_t OrviPersonCameraRecognizer::PumpPass() {
  uint32_t submitted = 0;
  // A refused frame is reported once the cameras' lock is let go: the handler may open a camera,
  // which takes that lock after the API lock.
  bool refused = false;
  {
    std::lock_guard<std::recursive_mutex> lock(capturer_mutex_);
    refused = SubmitFrames(&submitted);
  }
  // SubmitFrames returns true only when callback_ is set, so it is used here without another
  // check.
  if (refused) {
    const HandlerCalls::Scope handler(handler_calls_);
    callback_->OnDetectionError(-1);
  }
  return submitted;
}

// Offers the detector the oldest queued frame of each active camera. It returns true at the first
// refused frame if there is a callback, and the remaining cameras then wait for the next pass.
bool OrviPersonCameraRecognizer::SubmitFrames(uint32_t* submitted) {
  RetireCapturers();
  for (const auto& entry : active_) {
    const uint64_t camera_id = entry.first;
    std::shared_ptr<OrviPersonVideoSample> sample = entry.second.adapter->DequeueFrame();
    if (!sample) continue;
    void* native = nullptr;
    // Skipped before the in-flight count is raised, so there is nothing to undo for a sample
    // without a usable native frame.
    if (!sample->GetFrame() || sample->GetFrame()->GetNativeFrame(&native) < 0) continue;
    auto task = std::make_shared<OrviPersonDetectTask>(camera_id, entry.second.generation,
                                                       std::move(sample));
    // The frame has already left the queue, so it is discarded here and not kept for later. This
    // keeps a slow detector working on recent frames.
    if (IsNeedDropFrame(camera_id)) continue;
    {
      // Held across both the enqueue and the insert: a result arriving on another thread needs the
      // same mutex, so it cannot look for the task before the task is in pending_.
      std::lock_guard<std::recursive_mutex> task_lock(task_mutex_);
      HVF::AsyncPersonDetector* detector = engine_.detector();
      auto* engine_frame = static_cast<HVF::Frame*>(native);
      if (detector != nullptr && detector->EnqueueFrame(engine_frame)) {
        pending_[engine_frame] = std::move(task);
        ++*submitted;
        continue;
      }
    }
    // Nothing is in flight for this frame: the camera's next frame is analysed again.
    --in_flight_[camera_id];
    if (callback_ != nullptr) return true;
    ++*submitted;
  }
  return false;
}

// Called with the detector's result for one frame. The task is taken out of pending_ under the
// lock, but passed on after the lock is released, so the client's handler does not run with
// task_mutex_ held by this method. False means that no task was found or memory ran out.
bool OrviPersonCameraRecognizer::OnPersonDetectionFinish(HVF::Frame* frame,
                                                         const HVF::PersonBox* boxes,
                                                         uint32_t count) {
  try {
    std::shared_ptr<OrviPersonDetectTask> task;
    {
      std::lock_guard<std::recursive_mutex> lock(task_mutex_);
      task = TakePersonDetectTask(&pending_, frame, boxes, count);
      if (!task) return false;
    }
    return HandleDetectionFinish(task) >= 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Gives RouteEvent two ways to deliver the task: through the dispatcher, or by a direct call to
// OnEventDetectionFinish with context id 0.
int32_t OrviPersonCameraRecognizer::HandleDetectionFinish(
    const std::shared_ptr<OrviPersonDetectTask>& task) {
  if (!task) return -2;
  return RouteEvent(
      dispatcher_mutex_, dispatcher_,
      [&](AsyncPersonCameraRecognizerEventDispatcher& d) {
        return d.DispatchEventDetectionFinish(task);
      },
      [&] { OnEventDetectionFinish(0, task); });
}

// Takes the same two routes as a finished detection, with the fixed code -1, and answers true
// whatever the route returned.
bool OrviPersonCameraRecognizer::OnPersonDetectionError() {
  RouteEvent(
      dispatcher_mutex_, dispatcher_,
      [](AsyncPersonCameraRecognizerEventDispatcher& d) {
        return d.DispatchEventDetectionError(-1);
      },
      [&] { OnEventDetectionError(0, -1); });
  return true;
}

void OrviPersonCameraRecognizer::OnEventDetectionFinish(
    uint64_t /*ctx_id*/, const std::shared_ptr<OrviPersonDetectTask>& task) {
  // A task is delivered once; a second event for the same task ends here and cannot lower the
  // in-flight count twice.
  if (!task || task->IsDone()) return;
  task->SetDone();
  const uint64_t camera_id = task->GetCameraId();
  {
    std::lock_guard<std::recursive_mutex> lock(capturer_mutex_);
    const auto camera = active_.find(camera_id);
    // Camera ids are addresses and can come back. If a camera of generation 1 is gone and a new
    // one of generation 2 has its id, a late result of the first is dropped here and leaves the
    // second one's count alone. Waiting in retired_ does not cover this case, as a task already
    // taken from pending_ no longer counts there.
    if (camera == active_.end() || camera->second.generation != task->GetGeneration()) return;
    // Lowered before the client is called, so the pump can submit this camera's next frame while
    // the handler is still running.
    --in_flight_[camera_id];
  }
  const std::shared_ptr<OrviPersonVideoSample>& sample = task->GetSample();
  FR_VideoFrameAllocateInfo info{};
  info.size = sizeof(info);
  BaseObject::scoped_refptr<IOrviVideoFrame> frame = sample ? sample->GetFrame() : nullptr;
  // A failed GetInfo may have left partial values, so all sizes go back to zero and the result is
  // still reported.
  if (frame && frame->GetInfo(&info) < 0) {
    info = FR_VideoFrameAllocateInfo{};
    info.size = sizeof(info);
  }
  const std::vector<HVF::PersonBox>& boxes = task->GetPersonBoxs();
  std::vector<FR_PersonInfo> persons(boxes.size(), FR_PersonInfo{});
  for (size_t k = 0; k < boxes.size(); ++k) {
    persons[k].size = sizeof(FR_PersonInfo);
    OndraUtils::ToPersonInfo(boxes[k], info.outputWidth, info.outputHeight, info.frameWidth,
                             info.frameHeight, &persons[k]);
  }
  FR_PersonDetectionResult result{};
  result.size = sizeof(result);
  result.outputWidth = info.outputWidth;
  result.outputHeight = info.outputHeight;
  result.personCount = static_cast<uint32_t>(persons.size());
  // Points into the local vector, so the persons are valid only during the callback. A frame
  // without persons is reported too, with count 0 and a null pointer.
  result.persons = persons.empty() ? nullptr : persons.data();
  FR_VideoFrameInfo frame_info{};
  if (sample) frame_info = sample->GetInfo();
  if (callback_ != nullptr) {
    const HandlerCalls::Scope handler(handler_calls_);
    callback_->OnPersonDetected(camera_id, &frame_info, &result);
  }
}

// A detector error ends the pump: the client is told first, then stop_event_ makes ThreadProc
// leave its loop and tear the engine down. The event is reset in FinalizeAll, so detection resumes
// only after a new Initialize.
void OrviPersonCameraRecognizer::OnEventDetectionError(uint64_t /*ctx_id*/, int32_t code) {
  if (callback_ != nullptr) {
    const HandlerCalls::Scope handler(handler_calls_);
    callback_->OnDetectionError(code);
  }
  stop_event_.Set();
}

// Shared by the overloads that take a camera index and a camera name; only the manager call
// depends on the type.
template <typename Camera>
int32_t OrviPersonCameraRecognizer::OpenCamera(Camera camera, const FR_CameraCapturerConfig* config,
                                               IOrviCameraCapturer** out, uint64_t* camera_id) {
  if (config == nullptr) return PersonCameraLogError(-4);
  if (config->size < sizeof(FR_CameraCapturerConfig)) return -7;
  if (out == nullptr || camera_id == nullptr) return PersonCameraLogError(-4);
  const auto lock = handler_calls_.Lock(api_mutex_);
  // The lock can come back empty, which is answered with -8 like a recognizer that is not ready.
  // The zero wait only probes the event, and the manager is checked as well because the event is
  // also set after a failed engine set-up.
  if (!lock || !init_event_.Wait(0) || !camera_manager_) return PersonCameraLogError(-8);
  IOrviCameraCapturer* capturer = nullptr;
  const int32_t created = camera_manager_->CreateCameraCapturer(camera, config, &capturer);
  return WrapCapturer(created, capturer, *config, out, camera_id);
}

// Turns the manager's capturer into an adapter, registers it with the pump and gives the client
// the adapter in its place. OpenCamera calls it with api_mutex_ held. The capturer's reference is
// taken over before the result is checked, so it is released on the error paths too.
int32_t OrviPersonCameraRecognizer::WrapCapturer(int32_t created, IOrviCameraCapturer* capturer,
                                                 const FR_CameraCapturerConfig& config,
                                                 IOrviCameraCapturer** out, uint64_t* camera_id) {
  BaseObject::scoped_refptr<IOrviCameraCapturer> camera = capturer;
  if (capturer != nullptr) capturer->Release();  // `camera` holds the manager's reference
  if (created < 0) return PersonCameraLogError(created);
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator;
  {
    const auto engine_lock = handler_calls_.Lock(engine_mutex_);
    if (!engine_lock) return PersonCameraLogError(-8);
    // The reference is taken under the engine lock, so the allocator object outlives that lock
    // while the adapter is being built.
    allocator = engine_.allocator();
  }
  OrviPersonCameraCapturerAdapter* adapter = nullptr;
  const int32_t made = OrviPersonCameraCapturerAdapter::CreateInstance(
      kPersonCameraMaxQueueSize, static_cast<uint32_t>(config_.gpuId), config.cameraType,
      allocator.get(), camera.get(), frame_event_, &adapter);
  if (made < 0) return PersonCameraLogError(made);
  BaseObject::scoped_refptr<OrviPersonCameraCapturerAdapter> held = adapter;
  adapter->Release();
  void* face = nullptr;
  // The reference that comes with this face is the client's, next to the one active_ will hold.
  // RetireCapturers relies on that pair to notice when the client releases the camera.
  if (!adapter->QueryInterface(1, &face)) return PersonCameraLogError(-6);
  // The id is the address of the interface handed to the client, so it is unique only while the
  // adapter lives. The rising generation stored below tells apart cameras that had the same
  // address.
  const uint64_t id = reinterpret_cast<uint64_t>(static_cast<IOrviCameraCapturer*>(face));
  {
    std::lock_guard<std::recursive_mutex> lock(capturer_mutex_);
    active_[id] = ActiveCamera{std::move(held), ++last_generation_};
  }
  *out = static_cast<IOrviCameraCapturer*>(face);
  *camera_id = id;
  return 0;
}

int32_t OrviPersonCameraRecognizer::CreateCameraCapturer(int32_t index,
                                                         const FR_CameraCapturerConfig* config,
                                                         IOrviCameraCapturer** out,
                                                         uint64_t* camera_id) {
  return OpenCamera(index, config, out, camera_id);
}

int32_t OrviPersonCameraRecognizer::CreateCameraCapturer(const char* name,
                                                         const FR_CameraCapturerConfig* config,
                                                         IOrviCameraCapturer** out,
                                                         uint64_t* camera_id) {
  return OpenCamera(name, config, out, camera_id);
}

int32_t OrviPersonCameraRecognizer::CreateCameraEnumerator(const FR_CameraEnumeratorConfig* config,
                                                           IOrviCameraEnumerator** out) {
  if (config == nullptr) return PersonCameraLogError(-4);
  if (config->size < sizeof(FR_CameraEnumeratorConfig)) return -7;
  const auto lock = handler_calls_.Lock(api_mutex_);
  if (!lock) return PersonCameraLogError(-8);
  if (!camera_manager_) return PersonCameraLogError(-6);
  // Only errors keep their value; a positive answer of the manager becomes 0.
  return std::min(camera_manager_->CreateCameraEnumerator(config, out), 0);
}

int32_t OrviPersonCameraRecognizer::CreateVideoFrameRenderer(IOrviVideoFrameRenderer** out) {
  if (out == nullptr) return PersonCameraLogError(-4);
  const auto lock = handler_calls_.Lock(api_mutex_);
  if (!lock || !init_event_.Wait(0)) return PersonCameraLogError(-8);
  const auto engine_lock = handler_calls_.Lock(engine_mutex_);
  // A set init event does not prove that there is an engine: set-up may have failed, or the pump
  // may have ended after a detector error and finalized it.
  if (!engine_lock || !engine_.HasEngine() || engine_.allocator() == nullptr) {
    return PersonCameraLogError(-8);
  }
  IOrviVideoFrameRenderer* renderer = nullptr;
  if (!OrviVideoFrameRenderer::CreateInstance(engine_.ondra(), &renderer)) {
    return PersonCameraLogError(-2);
  }
  // Size and GPU id come from the client's configuration, where a zero size stays zero, but the
  // frame type comes from the engine because it depends on how the engine was set up.
  FR_VideoFrameRendererConfig config{};
  config.size = sizeof(config);
  config.width = config_.maxFrameWidth;
  config.height = config_.maxFrameHeight;
  config.gpuId = config_.gpuId;
  config.frameType = engine_.frame_type();
  const int32_t result = renderer->Initialize(&config);
  if (result < 0) {
    renderer->Release();
    return PersonCameraLogError(result);
  }
  *out = renderer;
  return 0;
}

// There are no settable properties, so each key is refused with -4.
int32_t OrviPersonCameraRecognizer::SetProperty(const char* /*key*/, void* /*value*/,
                                                void* /*extra*/) {
  return -4;
}

// The key decides how much is written to out: an int32_t for the device count, a single byte for
// the two flags. An unknown key gives -4 and writes nothing.
int32_t OrviPersonCameraRecognizer::GetProperty(const char* key, void* out, void* /*extra*/) {
  if (key == nullptr || out == nullptr) return -4;
  if (std::strcmp(key, "NumOfGPUDevice") == 0) {
    *static_cast<int32_t*>(out) = PersonFrameResources::NumOfGpuDevices();
    return 0;
  }
  if (std::strcmp(key, "HardwareEnabled") == 0) {
    *static_cast<uint8_t*>(out) = hardware_ ? 1 : 0;
    return 0;
  }
  if (std::strcmp(key, "MovidiusEnabled") == 0) {
    *static_cast<uint8_t*>(out) = 0;
    return 0;
  }
  return -4;
}

int32_t OrviPersonCameraRecognizer::Finalize() {
  // Finalized from its own handler, the object would wait for that handler to end.
  if (handler_calls_.InHandler()) return PersonCameraLogError(-6);
  return FinalizeAll();
}

// Takes everything down in dependency order and may be called when nothing was set up. The thread
// stops first so that no new frames are submitted, then the detector goes, then the tasks, cameras
// and finally the engine. Apart from api_mutex_, each mutex is held only for its own block, so no
// order among them arises here.
int32_t OrviPersonCameraRecognizer::FinalizeAll() {
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  const HandlerCalls::Waiting waiting(handler_calls_);
  StopThread();
  {
    std::lock_guard<std::recursive_mutex> engine_lock(engine_mutex_);
    engine_.DropDetector();
  }
  {
    std::lock_guard<std::recursive_mutex> task_lock(task_mutex_);
    // Cleared only after the detector is dropped, because the tasks hold the samples whose frames
    // it was given.
    pending_.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> retire_lock(retire_mutex_);
    for (auto& entry : retired_) entry.second->Stop();
    retired_.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> capturer_lock(capturer_mutex_);
    // The client may still hold an adapter after this. Stopping it ends the camera and detaches
    // the client's handler, even though the object lives on.
    for (auto& entry : active_) entry.second.adapter->Stop();
    active_.clear();
    in_flight_.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> engine_lock(engine_mutex_);
    hardware_ = false;
    // The allocator is finalized after the cameras that draw frames from it have stopped. The
    // engine is finalized here as well as in ThreadProc, which returns early without doing so when
    // the set-up failed.
    if (IOrviVideoFrameAllocator* allocator = engine_.allocator()) allocator->Finalize();
    engine_.FinalizeInferenceEngine();
  }
  if (camera_manager_) camera_manager_->Finalize();
  camera_manager_ = nullptr;
  init_result_ = -6;
  stop_event_.Reset();
  // From here on OpenCamera and CreateVideoFrameRenderer answer -8 until a new Initialize has run.
  init_event_.Reset();
  // Gives up only this object's share; an adapter the client still holds keeps its own and can go
  // on signalling it.
  frame_event_.reset();
  callback_ = nullptr;
  config_ = FR_PersonCameraRecognizerConfig{};
  config_.size = kPersonCameraConfigSize;
  return 0;
}

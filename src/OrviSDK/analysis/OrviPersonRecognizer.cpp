/*
 * Turns a caller's image into a list of persons by running an asynchronous detector and waiting
 * for its answer. DetectPerson holds api_mutex_ while it readies the engine, makes a frame from
 * the image, submits it and blocks on done_. The answer enters through OnPersonDetectionFinish,
 * which finds the task in pending_ by its frame, and ends in OnEventDetectionFinish, which fills
 * the frame's slot; the last slot filled, or an error, sets done_. The list then moves to stored_,
 * where GetPersonInfo reads it. Initialize must come first, and the answering path must not take
 * api_mutex_, or it would block against the waiting call.
 */
#include "OrviPersonRecognizer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "ErrorMessage.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "PendingPersonTasks.h"
#include "PersonFrameResources.h"
#include "hv_utility/time/stop_watch.h"

namespace {

constexpr uint32_t kPersonRecognizerConfigSize = sizeof(FR_PersonRecognizerConfig);
constexpr uint32_t kPersonRecognizerImageSize = sizeof(FR_Image);
constexpr int32_t kPersonRecognizerTargetOptions = 6;
// Tested as a mask on the preference: 2 and 3 ask for the GPU, 1 and 4 do not.
constexpr int32_t kPersonRecognizerGpuBit = 2;
constexpr uint32_t kPersonRecognizerFrameWidth = 1920;
constexpr uint32_t kPersonRecognizerFrameHeight = 1080;

// WaitDone reads this once as it starts, so a change counts from the next wait on, not for one
// already running.
std::atomic<int64_t> g_person_recognizer_timeout_ms{300000};

int32_t PersonRecognizerLogError(int32_t code) {
  ORVI_LOG(ERROR) << LOG::generateLogMessage(code, true, "");
  return code;
}

PersonDetectionEngine::Variant PersonRecognizerVariant() {
  PersonDetectionEngine::Variant variant;
  variant.detector_failed_text = "Create Async Person Detector with detection model(";
  variant.detector_created_text = "Async Face Detector with detection model(";
  variant.cpu_unsupported_text = "Inference engine of detector for CPU device is not supported!!";
  variant.make_renderers = false;
  // The allocator starts with room for one frame, the number DetectPerson asks for, so
  // UpdateInferenceEngineChanges can normally keep it.
  variant.create_allocator = [](const std::shared_ptr<HVOndra>& ondra, int32_t frame_type,
                                NVCUDALib* cuda, int32_t gpu_id, uint32_t width, uint32_t height,
                                IOrviVideoFrameAllocator** out) {
    return PersonFrameResources::CreateFrameAllocator(ondra, frame_type, cuda, gpu_id, width,
                                                      height, 1, out);
  };
  return variant;
}

}  // namespace

OrviPersonRecognizer::OrviPersonRecognizer() : engine_(PersonRecognizerVariant(), this) {
  config_.size = kPersonRecognizerConfigSize;
}

// The event is set after Finalize because Finalize resets it.
OrviPersonRecognizer::~OrviPersonRecognizer() {
  Finalize();
  done_.Set();
}

bool OrviPersonRecognizer::CreateInstance(IOrviPersonRecognizer** out) {
  return BaseObject::CreateRefCounted<OrviPersonRecognizer>(out);
}

bool OrviPersonRecognizer::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviPersonRecognizer*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

void OrviPersonRecognizer::SetDetectTimeoutForTesting(int64_t ms) {
  g_person_recognizer_timeout_ms = ms;
}

// Tries the GPU only when the preference asks for it, and falls back to the CPU only on -51;
// another failure is returned as it is. Positive results are cut to 0, so a 3 becomes 0 while a -9
// stays -9.
int32_t OrviPersonRecognizer::SetUpEngine(const FR_PersonRecognizerConfig& config) {
  PersonDetectionEngine::Request request;
  request.bundle_path = bundle_path_;
  request.data_path = data_path_;
  request.detection_model = config.detectionModel;
  request.max_threads = config.maxDetectionThreads;
  request.output_order = config.detectOutputOrder;
  request.gpu_id = config.gpuId;
  request.frame_width = kPersonRecognizerFrameWidth;
  request.frame_height = kPersonRecognizerFrameHeight;
  if ((config.preference & kPersonRecognizerGpuBit) != 0) {
    const int32_t result = engine_.InitializeInferenceEngine(request, true);
    if (result != -51) return std::min(result, 0);
  }
  return std::min(engine_.InitializeInferenceEngine(request, false), 0);
}

// Null paths are treated like empty ones, and any of the three being empty gives -9 before the
// engine is touched. config_ and last_error_ change only once the engine is set up.
int32_t OrviPersonRecognizer::Initialize(const FR_PersonRecognizerConfig* config) {
  if (config == nullptr) return PersonRecognizerLogError(-4);
  if (config->size < kPersonRecognizerConfigSize) return -7;
  ORVI_LOG(INFO) << "preference=" << config->preference
                 << ",detectionModel=" << config->detectionModel
                 << ",maxDetectionThreads=" << config->maxDetectionThreads
                 << ",detectOutputOrder=" << config->detectOutputOrder
                 << ",gpuId=" << static_cast<uint32_t>(config->gpuId);
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  // The paths are copied because config_ keeps pointers to them after this call, when the caller's
  // strings may be gone.
  bundle_path_ = config->appBundlePath != nullptr ? config->appBundlePath : "";
  data_path_ = config->appDataPath != nullptr ? config->appDataPath : "";
  cache_path_ = config->appCachePath != nullptr ? config->appCachePath : "";
  ORVI_LOG(INFO) << "appBundlePath=" << bundle_path_ << ",appDataPath=" << data_path_
                 << ",appCachePath=" << cache_path_;
  if (bundle_path_.empty() || data_path_.empty() || cache_path_.empty()) {
    return PersonRecognizerLogError(-9);
  }
  const int32_t result = SetUpEngine(*config);
  if (result < 0) return PersonRecognizerLogError(result);
  {
    // A successful Initialize drops the dispatcher, so StartDispatcher has to be called after it,
    // not before.
    std::lock_guard<std::recursive_mutex> dispatcher_lock(dispatcher_mutex_);
    dispatcher_.reset();
  }
  // A caller's struct may be larger than ours; only the part known here is copied, and the size is
  // then set to match. The copied path pointers still lead to the caller's memory, so they are
  // redirected to our own strings.
  std::memcpy(&config_, config, kPersonRecognizerConfigSize);
  config_.size = kPersonRecognizerConfigSize;
  config_.appBundlePath = bundle_path_.c_str();
  config_.appDataPath = data_path_.c_str();
  config_.appCachePath = cache_path_.c_str();
  last_error_ = 0;
  return 0;
}

// The pending tasks are forgotten only after the engine is taken down, so an answer that arrives
// meanwhile still finds its task. Results already in stored_ stay, but GetPersonInfo refuses to
// read them without an engine.
int32_t OrviPersonRecognizer::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  {
    std::lock_guard<std::recursive_mutex> dispatcher_lock(dispatcher_mutex_);
    dispatcher_.reset();
  }
  engine_.FinalizeInferenceEngine();
  ClearPending(false);
  last_error_ = -8;
  done_.Reset();
  config_ = FR_PersonRecognizerConfig{};
  config_.size = kPersonRecognizerConfigSize;
  return 0;
}

int32_t OrviPersonRecognizer::StartDispatcher(uint32_t workers) {
  // The constructor reports its outcome through this variable. The dispatcher is kept only if it
  // wrote 0; otherwise the one in use stays.
  int32_t code = -1;
  std::shared_ptr<PersonRecognizerEventDispatcher> dispatcher;
  try {
    dispatcher = std::make_shared<PersonRecognizerEventDispatcher>(workers, this, &code);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  if (code != 0) return code;
  std::lock_guard<std::recursive_mutex> dispatcher_lock(dispatcher_mutex_);
  dispatcher_ = std::move(dispatcher);
  return 0;
}

// Knows the key "Profiling" alone and reads one byte from the value, non-zero meaning on.
// DetectPerson looks at the flag once near its start, so the change counts from the next call.
int32_t OrviPersonRecognizer::SetProperty(const char* key, void* value, void* /*extra*/) {
  if (key == nullptr) return PersonRecognizerLogError(-4);
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  if (std::strcmp(key, "Profiling") != 0 || value == nullptr) return -4;
  profiling_ = *static_cast<const uint8_t*>(value) != 0;
  return 0;
}

// Writes a single byte, 1 only while an engine exists and has GPU support. It takes api_mutex_, so
// it waits for a running DetectPerson to end.
int32_t OrviPersonRecognizer::GetProperty(const char* key, void* value, void* /*extra*/) {
  if (key == nullptr) return PersonRecognizerLogError(-4);
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  if (std::strcmp(key, "HardwareEnabled") != 0) return -4;
  if (value == nullptr) return PersonRecognizerLogError(-4);
  *static_cast<uint8_t*>(value) = engine_.HasEngine() && engine_.gpu_supported() ? 1 : 0;
  return 0;
}

// Gives the figures of the last successful profiled DetectPerson, or -6 if there was none. It
// takes profiling_mutex_ rather than api_mutex_, so it can answer while a detection is running.
int32_t OrviPersonRecognizer::GetPerformanceStatus(FR_PerformanceStatus* status) {
  if (status == nullptr) return -4;
  if (status->size < sizeof(FR_PerformanceStatus)) return -7;
  std::lock_guard<std::recursive_mutex> lock(profiling_mutex_);
  if (performance_ == nullptr) return -6;
  *status = *performance_;
  return 0;
}

// An answer that comes after this finds no task, so OnPersonDetectionFinish returns false and no
// slot is touched.
void OrviPersonRecognizer::ClearPending(bool report) {
  std::lock_guard<std::recursive_mutex> lock(pending_mutex_);
  if (report && !pending_.empty()) ORVI_LOG(VERBOSE) << "Detect Task is not empty.";
  pending_.clear();
}

// Brings back a detector dropped after an error and makes the allocator hold the wanted number of
// frames, at most frame_limit_: with the limit at 8, a request for 20 gives 8. Must run before
// frames are allocated, since it may replace the allocator.
int32_t OrviPersonRecognizer::UpdateInferenceEngineChanges(uint32_t frames) {
  const int32_t detector_result = engine_.RecreateDetectorIfNeeded();
  if (detector_result < 0) return detector_result;
  frames = std::min(frames, frame_limit_);
  if (IOrviVideoFrameAllocator* allocator = engine_.allocator()) {
    ClearPending(true);
    FR_VideoFrameAllocatorStatus status{};
    status.size = sizeof(status);
    const int32_t queried = allocator->GetStatus(&status);
    if (queried < 0) return queried;
    if (status.maxNumOfFrames == frames) return detector_result;
    // The old allocator goes before the new one is made. If making it fails, the engine has none,
    // and the next call skips the status query and tries again.
    engine_.ReplaceAllocator(nullptr);
  }
  NVCUDALib cuda;
  BaseObject::scoped_refptr<IOrviVideoFrameAllocator> allocator;
  const int32_t created = PersonFrameResources::CreateFrameAllocator(
      engine_.ondra(), engine_.frame_type(), &cuda, engine_.gpu_id(), kPersonRecognizerFrameWidth,
      kPersonRecognizerFrameHeight, frames, allocator.put());
  // Closed before the result is checked, so that the failure path closes it too.
  cuda.Close();
  if (created < 0) return created;
  ORVI_LOG(VERBOSE) << "FrameAllocator with " << frames << " frames is recreated.";
  engine_.ReplaceAllocator(allocator.get());
  return 0;
}

// Reads images that lie one behind the other, each step being as long as that image's own size
// field: if the first says 64, the second starts at byte 64. On failure *out is left as it was,
// because the frames are collected in a local vector first.
int32_t OrviPersonRecognizer::CreateVideoFrames(
    const FR_Image* first, uint32_t count,
    std::vector<BaseObject::scoped_refptr<IOrviVideoFrame>>* out) {
  IOrviVideoFrameAllocator* allocator = engine_.allocator();
  if (allocator == nullptr) return -8;
  if (count == 0) {
    out->clear();
    return 0;
  }
  std::vector<BaseObject::scoped_refptr<IOrviVideoFrame>> frames;
  try {
    frames.resize(count);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  const uint8_t* cursor = reinterpret_cast<const uint8_t*>(first);
  for (uint32_t i = 0; i < count; ++i) {
    const auto* image = reinterpret_cast<const FR_Image*>(cursor);
    // Checked before the size is used as a step and before the other fields are read.
    if (image->size < kPersonRecognizerImageSize) return -7;
    cursor += image->size;
    // The slot stays null here, and SubmitFrame later answers -4 for it.
    if (image->data == nullptr) continue;
    FR_VideoFrameAllocateConfig config{};
    config.size = sizeof(config);
    config.width = image->width;
    config.height = image->height;
    config.stride = image->stride;
    config.frameType = 1;
    config.frameFormat = PersonDetectionEngine::ToFrameFormat(image->pixelFormat);
    // Output size equals input size, so no scaling is requested.
    config.outputWidth = image->width;
    config.outputHeight = image->height;
    IOrviVideoFrame* frame = nullptr;
    const int32_t result = allocator->AllocateFrame(&config, image->data, &frame);
    // A frame handed out with a failure still belongs to us.
    frames[i] = frame;
    // The slot holds its own reference by now, so the one AllocateFrame handed out is given back.
    if (frame != nullptr) frame->Release();
    if (result < 0) return result;
  }
  out->swap(frames);
  return 0;
}

// On failure *count is not written and stored_ keeps the previous result, since both change only
// after DetectFrames has succeeded.
int32_t OrviPersonRecognizer::DetectPerson(const FR_Image* image, uint32_t* count) {
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  if (!engine_.HasEngine()) return PersonRecognizerLogError(-8);
  if (image == nullptr) return PersonRecognizerLogError(-4);
  if (image->size < kPersonRecognizerImageSize) return -7;
  if (image->data == nullptr || count == nullptr) return PersonRecognizerLogError(-4);
  // Stays null when profiling is off, which also tells DetectFrames to record no time. It is
  // allocated before any detection, so that a lack of memory shows up early.
  std::unique_ptr<FR_PerformanceStatus> status;
  hv_utility::StopWatch stopwatch;
  if (profiling_) {
    status.reset(new (std::nothrow) FR_PerformanceStatus{});
    if (status == nullptr) return PersonRecognizerLogError(-2);
    status->size = sizeof(FR_PerformanceStatus);
  }
  int32_t result = UpdateInferenceEngineChanges(1);
  if (result < 0) return PersonRecognizerLogError(result);
  std::vector<BaseObject::scoped_refptr<IOrviVideoFrame>> frames;
  result = CreateVideoFrames(image, 1, &frames);
  if (result < 0) return PersonRecognizerLogError(result);
  ResultSlots slots;
  result = DetectFrames(frames, status.get(), &slots);
  if (result < 0) return PersonRecognizerLogError(result);
  stored_.swap(slots);
  *count =
      !stored_.empty() && stored_[0] != nullptr ? static_cast<uint32_t>(stored_[0]->size()) : 0;
  // DetectFrames has put the detector's time in times[1]; times[5] takes the stopwatch's reading
  // here. The finished record is swapped in whole, so a reader never sees it half filled.
  if (status != nullptr) {
    status->times[5] = static_cast<uint64_t>(stopwatch.TimeInMilliseconds());
    std::lock_guard<std::recursive_mutex> profiling_lock(profiling_mutex_);
    performance_ = std::move(status);
  }
  return 0;
}

// The deadline is fixed once, so repeated waits cannot stretch it. Wait takes 32 bits, so a
// timeout of 3000000000 ms is split: first 2147483647 ms, then what is left.
bool OrviPersonRecognizer::WaitDone() {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(g_person_recognizer_timeout_ms.load());
  for (;;) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now())
                               .count();
    if (remaining <= 0) return false;
    if (done_.Wait(static_cast<int32_t>(std::min<int64_t>(remaining, INT32_MAX)))) return true;
  }
}

// Submits the frames and waits for all of them; the result is complete or an error, never a part.
int32_t OrviPersonRecognizer::DetectFrames(
    const std::vector<BaseObject::scoped_refptr<IOrviVideoFrame>>& frames,
    FR_PerformanceStatus* status, ResultSlots* out) {
  if (engine_.detector() == nullptr) return -8;
  if (out == nullptr) return -4;
  {
    std::lock_guard<std::recursive_mutex> results_lock(results_mutex_);
    // A null slot means not answered yet. An image without persons gets an empty list, which is
    // not null, so the two stay distinct.
    slots_.assign(frames.size(), nullptr);
    total_ms_ = 0;
  }
  last_error_ = 0;
  // Error and event are reset before the first frame is submitted, because an answer may arrive
  // while the loop is still running.
  done_.Reset();
  for (uint32_t i = 0; i < frames.size(); ++i) {
    const int32_t submitted = SubmitFrame(0, i, kPersonRecognizerTargetOptions, frames[i].get());
    if (submitted < 0) {
      // A frame the detector never saw is a failure, not an image without persons; the frames
      // already handed over are forgotten so their late answers find nothing.
      ClearPending(false);
      return submitted;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> results_lock(results_mutex_);
    // With no frames this test is true at once, so the wait below ends immediately instead of
    // running into the timeout.
    if (std::none_of(slots_.begin(), slots_.end(), [](const auto& slot) { return !slot; })) {
      done_.Set();
    }
  }
  if (!WaitDone()) last_error_ = -6;
  const int32_t error = last_error_;
  if (error < 0) {
    // The detector is given up after an error or a timeout (-6). The next DetectPerson recreates
    // it, and until then GetPersonInfo answers -8.
    engine_.DropDetector();
    ORVI_LOG(ERROR) << "Async Person Detection critical error!!, hr = " << error << " .";
    return error;
  }
  std::lock_guard<std::recursive_mutex> results_lock(results_mutex_);
  out->swap(slots_);
  // With no slots left, an answer that comes too late gets -5 from UpdateDetectionResult and
  // cannot disturb this result.
  slots_.clear();
  if (status != nullptr) status->times[1] += total_ms_;
  return 0;
}

int32_t OrviPersonRecognizer::SubmitFrame(uint64_t channel_id, uint32_t image_index,
                                          int32_t target_options, IOrviVideoFrame* frame) {
  HVF::AsyncPersonDetector* detector = engine_.detector();
  if (detector == nullptr) return -8;
  if (frame == nullptr) return -4;
  void* native = nullptr;
  const int32_t got = frame->GetNativeFrame(&native);
  if (got < 0) return got;
  auto task =
      std::make_shared<PersonRecognizerDetectTask>(channel_id, image_index, frame, target_options);
  auto* engine_frame = static_cast<HVF::Frame*>(native);
  // Held from the enqueue until the task is in the map. The detector may answer on its own thread
  // before the insertion, and OnPersonDetectionFinish then waits here instead of finding nothing.
  std::lock_guard<std::recursive_mutex> lock(pending_mutex_);
  if (!detector->EnqueueFrame(engine_frame)) return -2;
  pending_[engine_frame] = std::move(task);
  return 0;
}

// Returns false for a frame that is not pending. The lock is released before the event is routed,
// so handling it does not hold up submissions. Running out of memory is caught so that no such
// exception passes into the engine.
bool OrviPersonRecognizer::OnPersonDetectionFinish(HVF::Frame* frame, const HVF::PersonBox* boxes,
                                                   uint32_t count) {
  try {
    std::shared_ptr<PersonRecognizerDetectTask> task;
    {
      std::lock_guard<std::recursive_mutex> lock(pending_mutex_);
      task = TakePersonDetectTask(&pending_, frame, boxes, count);
      if (!task) return false;
    }
    return RouteEvent(
               dispatcher_mutex_, dispatcher_,
               [&](PersonRecognizerEventDispatcher& d) {
                 return d.DispatchEventDetectionFinish(task);
               },
               [&] { OnEventDetectionFinish(0, task); }) >= 0;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The detector gives no reason, so -1 stands for every error it reports.
bool OrviPersonRecognizer::OnPersonDetectionError() {
  RouteEvent(
      dispatcher_mutex_, dispatcher_,
      [](PersonRecognizerEventDispatcher& d) { return d.DispatchEventDetectionError(-1); },
      [&] { OnEventDetectionError(0, -1); });
  return true;
}

void OrviPersonRecognizer::OnEventDetectionFinish(
    uint64_t /*ctx_id*/, const std::shared_ptr<PersonRecognizerDetectTask>& task) {
  if (task == nullptr) return;
  const std::vector<HVF::PersonBox>& boxes = task->GetPersonBoxs();
  // One zeroed record per box, so that even the early exit below reports the right number of
  // persons.
  auto list = std::make_shared<PersonList>(boxes.size(), FR_PersonInfo{});
  FR_VideoFrameAllocateInfo info{};
  info.size = sizeof(info);
  BaseObject::scoped_refptr<IOrviVideoFrame> frame = task->GetFrame();
  if (frame && frame->GetInfo(&info) < 0) {
    // A frame without a description gives zeroed records rather than boxes on a wrong scale.
    task->SetDone();
    frame = nullptr;
    task->ReleaseFrame();
    UpdateDetectionResult(task->GetImageIndex(), task->GetCostTime(), std::move(list));
    return;
  }
  for (size_t k = 0; k < boxes.size(); ++k) {
    FR_PersonInfo& entry = (*list)[k];
    entry.size = sizeof(FR_PersonInfo);
    OndraUtils::ToPersonInfo(boxes[k], info.outputWidth, info.outputHeight, info.frameWidth,
                             info.frameHeight, &entry);
  }
  // A task counts once: a second delivery finds it done and neither replaces the slot nor adds its
  // time again.
  if (task->IsCompleted(task->GetTargetOptions()) && !task->IsDone()) {
    task->SetDone();
    // Both references to the frame are dropped before the result is reported, because the report
    // may wake DetectPerson, and its next call needs the room in an allocator that holds a single
    // frame.
    frame = nullptr;
    task->ReleaseFrame();
    UpdateDetectionResult(task->GetImageIndex(), task->GetCostTime(), std::move(list));
  }
}

void OrviPersonRecognizer::OnEventDetectionError(uint64_t /*ctx_id*/, int32_t code) {
  // Stored before the event is set, since the woken DetectFrames reads it straight away.
  last_error_ = code;
  done_.Set();
}

// Answers may come in any order. With two frames, the first answer leaves one slot null and the
// waiter asleep; the second fills it and sets done_. Times are added up, so 12 ms and 8 ms give
// 20.
int32_t OrviPersonRecognizer::UpdateDetectionResult(uint32_t image_index, uint64_t cost_ms,
                                                    std::shared_ptr<PersonList> list) {
  std::lock_guard<std::recursive_mutex> lock(results_mutex_);
  if (image_index >= slots_.size()) return -5;
  slots_[image_index] = std::move(list);
  total_ms_ += cost_ms;
  if (std::none_of(slots_.begin(), slots_.end(), [](const auto& slot) { return !slot; })) {
    done_.Set();
  }
  return 0;
}

// The index counts from 0 and must be below the count DetectPerson gave; with 3 persons, 3 gives
// -5. Before the first successful detection the answer is -11.
int32_t OrviPersonRecognizer::GetPersonInfo(uint32_t index, FR_PersonInfo* info) {
  if (info == nullptr) return PersonRecognizerLogError(-4);
  if (info->size < sizeof(FR_PersonInfo)) return -7;
  std::lock_guard<std::recursive_mutex> lock(api_mutex_);
  if (!engine_.HasEngine()) return PersonRecognizerLogError(-8);
  // After a critical detection error the results are stale until the next DetectPerson.
  if (engine_.detector() == nullptr) return PersonRecognizerLogError(-8);
  if (stored_.empty() || stored_[0] == nullptr) return PersonRecognizerLogError(-11);
  if (index >= stored_[0]->size()) return PersonRecognizerLogError(-5);
  *info = (*stored_[0])[index];
  // The copy has overwritten the caller's size, and a record from a frame without a description
  // carries 0 there, so it is set again.
  info->size = sizeof(FR_PersonInfo);
  return 0;
}

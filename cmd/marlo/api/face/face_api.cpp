#include "api/face/face_api.h"

#include <algorithm>

#include "face_sdk/error/process_error.h"
#include "face_sdk/sdk/memory_check.h"
#include "utils/files/files.h"
#include "utils/log/logger.h"
#include "utils/time/duration_text.h"

namespace marlo {

FaceAPI::FaceAPI(std::string work_dir, FaceSDKRepo& repo, FaceAPIOptions options)
    : workDir(std::move(work_dir)), repo_(repo), options_(std::move(options)) {
  lastAccessTicks = options_.now().time_since_epoch().count();
}

FaceAPI::~FaceAPI() { StopMonitor(); }

void FaceAPI::updateLastAccess() {
  lastAccessTicks.store(options_.now().time_since_epoch().count(), std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point FaceAPI::getLastAccess() {
  using Clock = std::chrono::steady_clock;
  return Clock::time_point(Clock::duration(lastAccessTicks.load(std::memory_order_relaxed)));
}

void FaceAPI::StartIdleTimeoutMonitor(std::chrono::nanoseconds timeout) {
  monitor_ = std::thread([this, timeout] { MonitorIdle(timeout); });
}

void FaceAPI::StopMonitor() {
  {
    std::lock_guard<std::mutex> lock(exit_mutex_);
    exitChan = true;
  }
  exit_changed_.notify_all();
  if (monitor_.joinable()) monitor_.join();
}

void FaceAPI::MonitorIdle(std::chrono::nanoseconds timeout) {
  std::unique_lock<std::mutex> lock(exit_mutex_);
  for (;;) {
    if (exit_changed_.wait_for(lock, options_.tick, [this] { return exitChan; })) return;
    auto idle = options_.now() - getLastAccess();
    if (idle < timeout) continue;
    LogLine("No API access for " + DurationText(idle) + ", exiting program...");
    exitChan = true;
    lock.unlock();
    if (options_.on_idle_exit) options_.on_idle_exit(idle);
    return;
  }
}

size_t FaceAPI::ErrorRoom() const {
  // Error texts are chains of a few short links and engine texts of at most
  // a few hundred bytes; a path in the working directory may appear twice.
  return (4 << 10) + 2 * workDir.size();
}

size_t FaceAPI::QualityReplyRoom() const { return ErrorRoom(); }

size_t FaceAPI::FetchReplyRoom(const std::vector<int64_t>& engines) const {
  // A longer list is refused at once.
  if (engines.size() > kMaxEnginesPerCall) return ErrorRoom();
  // Each response: the template, the engine number and the record's marks.
  constexpr size_t kResponseBytes = 32;
  size_t templates = 0;
  for (int64_t number : engines) {
    // An engine without a factory makes no template; one that has made none
    // yet may make one as large as a reply may hold.
    size_t largest = 0;
    if (number == FaceSDKInhouse || number == FaceSDKOrvi) {
      largest = largest_template_[number].load(std::memory_order_relaxed);
      if (largest == 0) largest = kMaxReplyBytes;
    }
    templates = std::min(templates + largest, kMaxReplyBytes);
  }
  return ErrorRoom() + templates + engines.size() * kResponseBytes;
}

void FaceAPI::NoteTemplate(int64_t number, size_t bytes) {
  if (number < 0 || number > FaceSDKOrvi) return;
  bytes = std::max<size_t>(bytes, 1);  // 0 stands for none made yet
  std::atomic<size_t>& largest = largest_template_[number];
  size_t known = largest.load(std::memory_order_relaxed);
  while (bytes > known && !largest.compare_exchange_weak(known, bytes)) {
  }
}

bool FaceAPI::MemoryAvailable(const std::vector<int64_t>& engines) {
  // The answer matters only for an engine still to be created, and reading
  // the figure costs more than the rest of an empty call.
  if (repo_.HasAll(engines)) return true;
  Error error = CheckMemoryAvailable(options_.meminfo_path);
  if (!error) return true;
  // The client only sees code 19; why the figure could not be read (a
  // descriptor shortage, a missing /proc) is for the log.
  if (!FindError<ProcessError>(error)) LogLine("read available memory failed: " + error->Text());
  return false;
}

// One call on its way through the engines it names.
struct FaceAPI::Walk {
  std::vector<int64_t> engines;
  std::string config;
  bool memory_available = false;
  size_t next = 0;
  std::function<Error(int64_t number, FaceSDK& sdk)> step;
  std::function<void(Error)> finish;
  std::function<bool()> abandoned;
  uint64_t client = 0;
};

void FaceAPI::Start(std::vector<int64_t> engines, std::string config,
                    std::function<Error(int64_t number, FaceSDK& sdk)> step,
                    std::function<void(Error)> finish, std::function<bool()> abandoned,
                    uint64_t client) {
  updateLastAccess();
  if (engines.size() > kMaxEnginesPerCall) {
    return finish(NewError("call refused: TargetSDK names " + std::to_string(engines.size()) +
                           " engines, more than the " + std::to_string(kMaxEnginesPerCall) +
                           " a call may name"));
  }
  auto walk = std::make_shared<Walk>();
  walk->memory_available = MemoryAvailable(engines);
  walk->engines = std::move(engines);
  walk->config = std::move(config);
  walk->step = std::move(step);
  walk->finish = std::move(finish);
  walk->abandoned = std::move(abandoned);
  walk->client = client;
  Continue(walk);
}

void FaceAPI::Continue(const std::shared_ptr<Walk>& walk) {
  bool stepped = false;  // on this turn
  for (; walk->next < walk->engines.size(); ++walk->next) {
    int64_t number = walk->engines[walk->next];
    std::string name = SdkTypeName(number);
    EngineThread* thread = repo_.ThreadOf(number);
    if (thread == nullptr) {
      // No such engine: the registry says so at once.
      std::shared_ptr<FaceSDK> none;
      Error error = repo_.LoadFaceSDK(number, walk->config, walk->memory_available, &none);
      return walk->finish(WrapProcessChain(error, "[" + name + "] load sdk failed"));
    }
    if (!thread->IsCurrent()) {
      // The call goes on from the engine's queue at its turn.
      Error queued = thread->Post(walk->client, [this, walk] { Continue(walk); });
      if (queued) walk->finish(WrapError("[" + name + "] call not queued", queued));
      return;
    }
    // An engine named again right after keeps its turn only while no other
    // call waits for it: a call naming it many times does not hold it.
    if (stepped && thread->Busy()) {
      thread->Requeue(walk->client, [this, walk] { Continue(walk); });
      return;
    }
    if (Error error = RunStep(*walk, number)) return walk->finish(error);
    stepped = true;
  }
  walk->finish(nullptr);
}

Error FaceAPI::RunStep(const Walk& walk, int64_t number) {
  std::string name = SdkTypeName(number);
  try {
    if (walk.abandoned()) return NewError("[" + name + "] call dropped: the client has gone");
    std::shared_ptr<FaceSDK> sdk;
    if (Error error = repo_.LoadFaceSDK(number, walk.config, walk.memory_available, &sdk)) {
      return WrapProcessChain(error, "[" + name + "] load sdk failed");
    }
    return walk.step(number, *sdk);
  } catch (const std::exception& failure) {
    // What an engine throws reaches the client as it is.
    return NewError(failure.what());
  }
}

Error FaceAPI::FetchOne(int64_t number, FaceSDK& sdk, const std::string& image_path,
                        FetchFaceFeatureResponse* response) {
  std::string name = SdkTypeName(number);
  std::string uuid;
  if (Error error = options_.new_uuid(&uuid)) {
    return WrapError("[" + name + "] make template name failed", error);
  }
  std::string output_path = JoinPath(workDir, uuid);
  // The template is biometric data: whatever happens below, no file is left
  // behind once the call ends.
  Error error = sdk.FetchFaceFeature(image_path, output_path);
  if (error) {
    RemoveFileQuietly(output_path);
    return WrapProcessChain(error, "[" + name + "] fetch face feature failed");
  }
  std::string feature;
  error = ReadWholeFile(output_path, &feature);
  RemoveFileQuietly(output_path);
  if (error) return WrapError("[" + name + "] read feature file failed", error);
  NoteTemplate(number, feature.size());
  response->Feature = std::move(feature);
  response->SDK = number;
  return nullptr;
}

void FaceAPI::FetchFaceFeature(FetchFaceFeatureRequest request, CallEnd<FetchFeatureReply> end) {
  auto features = std::make_shared<std::vector<FetchFaceFeatureResponse>>();
  std::string image_path = std::move(request.ImagePath);
  Start(
      std::move(request.TargetSDK), std::move(request.Config),
      [this, features, image_path](int64_t number, FaceSDK& sdk) {
        FetchFaceFeatureResponse response;
        if (Error error = FetchOne(number, sdk, image_path, &response)) return error;
        size_t reply_bytes = response.Feature.size();
        for (const FetchFaceFeatureResponse& earlier : *features) {
          reply_bytes += earlier.Feature.size();
        }
        if (reply_bytes > kMaxReplyBytes) {
          return NewError("[" + SdkTypeName(number) + "] reply refused: its templates pass the " +
                          std::to_string(kMaxReplyBytes) + " bytes a reply may hold");
        }
        features->push_back(std::move(response));
        return Error();
      },
      [features, done = std::move(end.done)](Error error) {
        FetchFeatureReply reply;
        if (!error) reply.Feature = std::move(*features);
        done(std::move(error), std::move(reply));
      },
      std::move(end.abandoned), end.client);
}

void FaceAPI::ImageQualityDetection(ImageQualityDetectionRequest request,
                                    CallEnd<ImageQualityDetectionReply> end) {
  std::string image_path = std::move(request.ImagePath);
  Start(
      std::move(request.TargetSDK), std::move(request.Config),
      [image_path](int64_t number, FaceSDK& sdk) {
        if (Error error = sdk.ImageQualityDetection(image_path)) {
          return WrapProcessChain(error,
                                  "[" + SdkTypeName(number) + "] image quality detection failed");
        }
        return Error();
      },
      [done = std::move(end.done)](Error error) {
        done(std::move(error), ImageQualityDetectionReply{});
      },
      std::move(end.abandoned), end.client);
}

}  // namespace marlo

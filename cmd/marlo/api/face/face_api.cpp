#include "api/face/face_api.h"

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

Error FaceAPI::FetchOne(int64_t number, const FetchFaceFeatureRequest& request,
                        bool memory_available, FetchFaceFeatureResponse* response) {
  std::string name = SdkTypeName(number);
  std::shared_ptr<FaceSDK> sdk;
  if (Error error = repo_.LoadFaceSDK(number, request.Config, memory_available, &sdk)) {
    return WrapProcessChain(error, "[" + name + "] load sdk failed");
  }
  std::string uuid;
  if (Error error = options_.new_uuid(&uuid)) {
    return WrapError("[" + name + "] make template name failed", error);
  }
  std::string output_path = JoinPath(workDir, uuid);
  // The template is biometric data: whatever happens below, no file is left
  // behind once the call ends.
  Error error = sdk->FetchFaceFeature(request.ImagePath, output_path);
  if (error) {
    RemoveFileQuietly(output_path);
    return WrapProcessChain(error, "[" + name + "] fetch face feature failed");
  }
  std::string feature;
  error = ReadWholeFile(output_path, &feature);
  RemoveFileQuietly(output_path);
  if (error) return WrapError("[" + name + "] read feature file failed", error);
  response->Feature = std::move(feature);
  response->SDK = number;
  return nullptr;
}

Error FaceAPI::FetchFaceFeature(const FetchFaceFeatureRequest& request, FetchFeatureReply* reply) {
  updateLastAccess();
  bool memory_available = MemoryAvailable(request.TargetSDK);
  std::vector<FetchFaceFeatureResponse> features;
  for (int64_t number : request.TargetSDK) {
    FetchFaceFeatureResponse response;
    if (Error error = FetchOne(number, request, memory_available, &response)) return error;
    features.push_back(std::move(response));
  }
  reply->Feature = std::move(features);
  return nullptr;
}

Error FaceAPI::ImageQualityDetection(const ImageQualityDetectionRequest& request,
                                     ImageQualityDetectionReply*) {
  updateLastAccess();
  bool memory_available = MemoryAvailable(request.TargetSDK);
  for (int64_t number : request.TargetSDK) {
    std::string name = SdkTypeName(number);
    std::shared_ptr<FaceSDK> sdk;
    if (Error error = repo_.LoadFaceSDK(number, request.Config, memory_available, &sdk)) {
      return WrapProcessChain(error, "[" + name + "] load sdk failed");
    }
    if (Error error = sdk->ImageQualityDetection(request.ImagePath)) {
      return WrapProcessChain(error, "[" + name + "] image quality detection failed");
    }
  }
  return nullptr;
}

}  // namespace marlo

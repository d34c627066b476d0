// The service object behind the remote procedures: it hands each request to
// the requested engines in turn, keeps the time of the last call and ends the
// process after a long idle spell.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "api/face/records.h"
#include "face_sdk/sdk/face_sdk_repo.h"
#include "utils/error/error.h"
#include "utils/uuid/uuid_source.h"

namespace marlo {

struct FaceAPIOptions {
  // Idle time is measured on the monotonic clock, so setting the system time
  // (a device syncing its clock after boot) neither ends the service early
  // nor keeps it alive past its idle limit.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  Clock now = [] { return std::chrono::steady_clock::now(); };
  // Period of the idle monitor's ticks.
  std::chrono::nanoseconds tick = std::chrono::seconds(60);
  // Ends the process after the idle monitor found the service idle for the
  // given time.
  std::function<void(std::chrono::nanoseconds idle)> on_idle_exit;
  UuidSource new_uuid = NewRandomUuid;
  std::string meminfo_path = "/proc/meminfo";
};

class FaceAPI {
 public:
  FaceAPI(std::string work_dir, FaceSDKRepo& repo, FaceAPIOptions options = {});
  ~FaceAPI();  // stops the idle monitor
  FaceAPI(const FaceAPI&) = delete;
  FaceAPI& operator=(const FaceAPI&) = delete;

  Error FetchFaceFeature(const FetchFaceFeatureRequest& request, FetchFeatureReply* reply);
  Error ImageQualityDetection(const ImageQualityDetectionRequest& request,
                              ImageQualityDetectionReply* reply);

  void updateLastAccess();
  std::chrono::steady_clock::time_point getLastAccess();

  // Starts the monitor task and returns at once.
  void StartIdleTimeoutMonitor(std::chrono::nanoseconds timeout);

  const std::string& work_dir() const { return workDir; }

 private:
  void MonitorIdle(std::chrono::nanoseconds timeout);
  // An unreadable memory figure counts as memory short.
  bool MemoryAvailable(const std::vector<int64_t>& engines);
  Error FetchOne(int64_t number, const FetchFaceFeatureRequest& request, bool memory_available,
                 FetchFaceFeatureResponse* response);
  void StopMonitor();

  std::string workDir;
  FaceSDKRepo& repo_;
  FaceAPIOptions options_;
  // Written by every call: a lock here would be the one all workers share.
  std::atomic<std::chrono::steady_clock::rep> lastAccessTicks;
  // The monitor's stop signal: set once, never cleared.
  std::mutex exit_mutex_;
  std::condition_variable exit_changed_;
  bool exitChan = false;
  std::thread monitor_;
};

}  // namespace marlo

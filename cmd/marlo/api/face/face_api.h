// The service object behind the remote procedures: it hands each request to
// the requested engines in turn, keeps the time of the last call and ends the
// process after a long idle spell.
//
// A call waits for each engine in that engine's own queue, on no thread of
// the server: the procedures return at once and the call ends later, on the
// thread of the last engine it used (or at once when it uses none).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// How a call ends: `done` receives its outcome once, on whichever thread
// finished it. Before each engine's turn the call asks `abandoned`; a call
// nobody waits for any more is dropped without running that engine. Calls of
// one `client` wait for an engine in their order, and the engine takes the
// waiting clients in turn.
template <typename Reply>
struct CallEnd {
  std::function<void(Error error, Reply reply)> done;
  std::function<bool()> abandoned = [] { return false; };
  uint64_t client = 0;
};

class FaceAPI {
 public:
  // A call names at most this many engines; a longer list is refused before
  // any engine runs.
  static constexpr size_t kMaxEnginesPerCall = 64;
  // The templates of one reply hold at most this many bytes.
  static constexpr size_t kMaxReplyBytes = 1 << 20;

  FaceAPI(std::string work_dir, FaceSDKRepo& repo, FaceAPIOptions options = {});
  ~FaceAPI();  // stops the idle monitor
  FaceAPI(const FaceAPI&) = delete;
  FaceAPI& operator=(const FaceAPI&) = delete;

  // The engines must outlive the calls: the registry ends its engines'
  // threads before the service object goes.
  void FetchFaceFeature(FetchFaceFeatureRequest request, CallEnd<FetchFeatureReply> end);
  void ImageQualityDetection(ImageQualityDetectionRequest request,
                             CallEnd<ImageQualityDetectionReply> end);

  // The most the reply to a call naming these engines may take, error text
  // included: for each engine its largest template so far (the reply's
  // whole bound while it has made none), up to the reply's bound.
  size_t FetchReplyRoom(const std::vector<int64_t>& engines) const;
  size_t QualityReplyRoom() const;

  void updateLastAccess();
  std::chrono::steady_clock::time_point getLastAccess();

  // Starts the monitor task and returns at once.
  void StartIdleTimeoutMonitor(std::chrono::nanoseconds timeout);

  const std::string& work_dir() const { return workDir; }

 private:
  struct Walk;
  void MonitorIdle(std::chrono::nanoseconds timeout);
  // An unreadable memory figure counts as memory short.
  bool MemoryAvailable(const std::vector<int64_t>& engines);
  // Starts a call over `engines`: `step` runs once per engine, on its thread,
  // and `finish` receives the first error or success after the last.
  void Start(std::vector<int64_t> engines, std::string config,
             std::function<Error(int64_t number, FaceSDK& sdk)> step,
             std::function<void(Error)> finish, std::function<bool()> abandoned, uint64_t client);
  // Runs the walk's steps on the current engine's thread, then takes it on to
  // the next engine's thread, or ends it.
  void Continue(const std::shared_ptr<Walk>& walk);
  // On the thread of engine `number`: the walk's step there.
  Error RunStep(const Walk& walk, int64_t number);
  Error FetchOne(int64_t number, FaceSDK& sdk, const std::string& image_path,
                 FetchFaceFeatureResponse* response);
  void StopMonitor();
  size_t ErrorRoom() const;
  // Remembers the largest template engine `number` has made.
  void NoteTemplate(int64_t number, size_t bytes);

  std::string workDir;
  FaceSDKRepo& repo_;
  FaceAPIOptions options_;
  // Written by every call: a lock here would be the one all workers share.
  std::atomic<std::chrono::steady_clock::rep> lastAccessTicks;
  // The largest template each engine has made, by engine number.
  std::atomic<size_t> largest_template_[FaceSDKOrvi + 1] = {};
  // The monitor's stop signal: set once, never cleared.
  std::mutex exit_mutex_;
  std::condition_variable exit_changed_;
  bool exitChan = false;
  std::thread monitor_;
};

}  // namespace marlo

// Lets one call at a time into an engine, and always from the same thread:
// the face libraries are not safe for concurrent calls on one handle, and
// they run their networks on thread teams of the runtime that belong to the
// calling thread. Calls arriving on the server's changing workers would each
// wake a team of their own, which then sleeps between the layers of a
// network; on the engine's own thread the one team stays warm.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "face_sdk/sdk/face_sdk.h"

namespace marlo {

class SerializedFaceSDK : public FaceSDK {
 public:
  // Starts the engine's thread; throws std::system_error when it cannot.
  explicit SerializedFaceSDK(std::shared_ptr<FaceSDK> engine);
  // Ends the thread once the calls handed to it have run.
  ~SerializedFaceSDK() override;
  SerializedFaceSDK(const SerializedFaceSDK&) = delete;
  SerializedFaceSDK& operator=(const SerializedFaceSDK&) = delete;

  Error FetchFaceFeature(const std::string& image_path, const std::string& output_path) override;
  Error ImageQualityDetection(const std::string& image_path) override;
  Error Initialize(const std::string& config) override;

 private:
  // Runs the call on the engine's thread and waits for it; an exception it
  // throws comes back to the caller.
  Error RunOnEngineThread(std::function<Error()> call);
  void Serve();

  std::shared_ptr<FaceSDK> engine_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::packaged_task<Error()>> calls_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace marlo

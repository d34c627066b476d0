/*
 * Passes each call of the engine interface to one thread and blocks the caller until its result is
 * back. Callers append tasks to a queue under the mutex; Serve takes them out in order and runs
 * them.
 */
#include "face_sdk/sdk/serialized_face_sdk.h"

namespace marlo {

// Serve uses the mutex, the queue and the flag at once, so thread_ must stay the last member,
// started when the others exist.
SerializedFaceSDK::SerializedFaceSDK(std::shared_ptr<FaceSDK> engine)
    : engine_(std::move(engine)), thread_([this] { Serve(); }) {}

SerializedFaceSDK::~SerializedFaceSDK() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

Error SerializedFaceSDK::FetchFaceFeature(const std::string& image_path,
                                          const std::string& output_path) {
  return RunOnEngineThread([&] { return engine_->FetchFaceFeature(image_path, output_path); });
}

Error SerializedFaceSDK::ImageQualityDetection(const std::string& image_path) {
  return RunOnEngineThread([&] { return engine_->ImageQualityDetection(image_path); });
}

Error SerializedFaceSDK::Initialize(const std::string& config) {
  return RunOnEngineThread([&] { return engine_->Initialize(config); });
}

// Waiting here keeps the arguments that the calls capture by reference alive. A call made from the
// engine's thread itself would wait for ever.
Error SerializedFaceSDK::RunOnEngineThread(std::function<Error()> call) {
  std::packaged_task<Error()> task(std::move(call));
  std::future<Error> result = task.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(task));
  }
  queued_.notify_one();
  return result.get();
}

void SerializedFaceSDK::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !calls_.empty(); });
    if (calls_.empty()) return;  // stopping, with nothing left to run
    std::packaged_task<Error()> call = std::move(calls_.front());
    calls_.pop_front();
    // Unlocked while the engine works, so that others can queue calls meanwhile.
    lock.unlock();
    call();
    lock.lock();
  }
}

}  // namespace marlo

// The registry of face engines: factories registered at start-up, engines
// created on first use (at most once per number, while memory allows) and
// kept for the life of the process, each with a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "face_sdk/sdk/engine_thread.h"
#include "face_sdk/sdk/face_sdk.h"

namespace marlo {

class FaceSDKRepo {
 public:
  // Four connections' worth of calls in flight may wait for one engine.
  static constexpr size_t kMaxWaitingCalls = 256;

  explicit FaceSDKRepo(size_t max_waiting_calls = kMaxWaitingCalls);
  // Runs the calls still waiting for the engines, then ends their threads.
  ~FaceSDKRepo();

  // Replaces any factory registered earlier for the number.
  void RegisterFaceSDKFactory(int64_t number, std::shared_ptr<FaceSDKFactory> factory);

  // The thread that creates engine `number` and runs every call into it; null
  // when no factory is registered for the number. Never waits for an engine
  // being created.
  EngineThread* ThreadOf(int64_t number);

  // Returns the engine for `number`, creating and initialising it under the
  // registry's lock when it does not exist yet and memory is available. Only
  // the engine's own thread (ThreadOf) may call it and the engine's
  // operations. A number without a factory fails at once, without waiting for
  // another engine's creation.
  Error LoadFaceSDK(int64_t number, const std::string& config, bool memory_available,
                    std::shared_ptr<FaceSDK>* sdk);

  // True when every number has its engine already. Engines are never
  // released, so it stays true. Never waits for an engine being created.
  bool HasAll(const std::vector<int64_t>& numbers);

 private:
  // Held by LoadFaceSDK throughout, engine creation included.
  std::mutex creation_mutex_;
  // Guards the tables below; never held for longer than a look-up.
  std::mutex tables_mutex_;
  std::map<int64_t, std::shared_ptr<FaceSDK>> sdk_map_;
  std::map<int64_t, std::shared_ptr<FaceSDKFactory>> factories_;
  const size_t max_waiting_calls_;
  std::map<int64_t, std::unique_ptr<EngineThread>> threads_;
};

// The one registry of the process.
FaceSDKRepo& Repo();

}  // namespace marlo

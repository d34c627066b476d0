// The registry of face engines: factories registered at start-up, engines
// created on first use (at most once per number, while memory allows) and
// kept for the life of the process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "face_sdk/sdk/face_sdk.h"

namespace marlo {

class FaceSDKRepo {
 public:
  // Replaces any factory registered earlier for the number.
  void RegisterFaceSDKFactory(int64_t number, std::shared_ptr<FaceSDKFactory> factory);

  // Returns the engine for `number`, creating and initialising it under the
  // registry's lock when it does not exist yet and memory is available. The
  // engine handed out lets one call at a time into the engine object, all of
  // them (its initialisation included) on the engine's own thread.
  Error LoadFaceSDK(int64_t number, const std::string& config, bool memory_available,
                    std::shared_ptr<FaceSDK>* sdk);

  // True when every number has its engine already. Engines are never
  // released, so it stays true.
  bool HasAll(const std::vector<int64_t>& numbers);

 private:
  std::map<int64_t, std::shared_ptr<FaceSDK>> sdk_map_;
  std::map<int64_t, std::shared_ptr<FaceSDKFactory>> factories_;
  std::shared_mutex mu_;
};

// The one registry of the process.
FaceSDKRepo& Repo();

}  // namespace marlo

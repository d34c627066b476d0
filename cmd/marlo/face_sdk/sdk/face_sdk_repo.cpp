#include "face_sdk/sdk/face_sdk_repo.h"

#include <mutex>
#include <system_error>

#include "face_sdk/error/process_error.h"
#include "face_sdk/sdk/serialized_face_sdk.h"

namespace marlo {

std::string SdkTypeName(int64_t number) {
  if (number == FaceSDKInhouse) return "inhouse";
  if (number == FaceSDKOrvi) return "orvi";
  return "unknown(" + std::to_string(number) + ")";
}

void FaceSDKRepo::RegisterFaceSDKFactory(int64_t number, std::shared_ptr<FaceSDKFactory> factory) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  factories_[number] = std::move(factory);
}

Error FaceSDKRepo::LoadFaceSDK(int64_t number, const std::string& config, bool memory_available,
                               std::shared_ptr<FaceSDK>* sdk) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  auto existing = sdk_map_.find(number);
  if (existing != sdk_map_.end()) {
    *sdk = existing->second;
    return nullptr;
  }
  if (!memory_available) return NewProcessError(CODE_MEMORY_INSUFFICIENT, "memory insufficient");
  auto factory = factories_.find(number);
  if (factory == factories_.end()) {
    return NewError("factory not found for sdk " + std::to_string(number));
  }
  std::shared_ptr<FaceSDK> created;
  if (Error error = factory->second->CreateFaceSDK(config, &created)) return error;
  // The engine is initialised on its own thread too: initialisation runs the
  // networks once, which would leave a thread team behind on this worker.
  std::shared_ptr<SerializedFaceSDK> serialized;
  try {
    serialized = std::make_shared<SerializedFaceSDK>(std::move(created));
  } catch (const std::system_error& failure) {
    return NewError(std::string("start engine thread failed: ") + failure.what());
  }
  if (Error error = serialized->Initialize(config)) return error;
  sdk_map_[number] = serialized;
  *sdk = std::move(serialized);
  return nullptr;
}

bool FaceSDKRepo::HasAll(const std::vector<int64_t>& numbers) {
  if (numbers.empty()) return true;  // the common empty call shares no lock
  std::shared_lock<std::shared_mutex> lock(mu_);
  for (int64_t number : numbers) {
    if (sdk_map_.count(number) == 0) return false;
  }
  return true;
}

FaceSDKRepo& Repo() {
  static FaceSDKRepo repo;
  return repo;
}

}  // namespace marlo

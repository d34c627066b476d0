/*
 * Keeps one factory, one thread and at most one engine per engine number. Registration fills the
 * factory and thread tables. A caller then gets the thread from ThreadOf and, on it, calls
 * LoadFaceSDK, which finds the engine or has the factory make it. Creation runs under
 * creation_mutex_ alone, so look-ups under tables_mutex_ stay quick while an engine loads.
 */
#include "face_sdk/sdk/face_sdk_repo.h"

#include "face_sdk/error/process_error.h"

namespace marlo {

std::string SdkTypeName(int64_t number) {
  if (number == FaceSDKInhouse) return "inhouse";
  if (number == FaceSDKOrvi) return "orvi";
  return "unknown(" + std::to_string(number) + ")";
}

FaceSDKRepo::FaceSDKRepo(size_t max_waiting_calls) : max_waiting_calls_(max_waiting_calls) {}

FaceSDKRepo::~FaceSDKRepo() {
  // The engines' threads go first: the calls they still run use the engines,
  // and look the threads up, so each stops while the table stays whole.
  std::vector<EngineThread*> threads;
  {
    std::lock_guard<std::mutex> lock(tables_mutex_);
    for (auto& [number, thread] : threads_) threads.push_back(thread.get());
  }
  // Stopped without tables_mutex_ held: a call still running may ask for ThreadOf, which takes
  // that lock, and Stop would then wait for it forever.
  for (EngineThread* thread : threads) thread->Stop();
  std::lock_guard<std::mutex> lock(tables_mutex_);
  threads_.clear();
}

void FaceSDKRepo::RegisterFaceSDKFactory(int64_t number, std::shared_ptr<FaceSDKFactory> factory) {
  std::lock_guard<std::mutex> lock(tables_mutex_);
  factories_[number] = std::move(factory);
  // Registering a number again swaps the factory but keeps its thread, so pointers given out by
  // ThreadOf stay valid.
  std::unique_ptr<EngineThread>& thread = threads_[number];
  if (!thread) thread = std::make_unique<EngineThread>(max_waiting_calls_);
}

EngineThread* FaceSDKRepo::ThreadOf(int64_t number) {
  std::lock_guard<std::mutex> lock(tables_mutex_);
  auto found = threads_.find(number);
  return found == threads_.end() ? nullptr : found->second.get();
}

Error FaceSDKRepo::LoadFaceSDK(int64_t number, const std::string& config, bool memory_available,
                               std::shared_ptr<FaceSDK>* sdk) {
  std::shared_ptr<FaceSDKFactory> factory;
  {
    std::lock_guard<std::mutex> lock(tables_mutex_);
    auto found = factories_.find(number);
    // Without a factory there is no engine either.
    if (found == factories_.end()) {
      if (!memory_available) {
        return NewProcessError(CODE_MEMORY_INSUFFICIENT, "memory insufficient");
      }
      return NewError("factory not found for sdk " + std::to_string(number));
    }
  }
  // Taken before tables_mutex_, never while holding it. The table is looked at again under this
  // lock, so a caller that waited for another creation finds an engine made meanwhile.
  std::lock_guard<std::mutex> creation(creation_mutex_);
  {
    std::lock_guard<std::mutex> lock(tables_mutex_);
    auto existing = sdk_map_.find(number);
    if (existing != sdk_map_.end()) {
      *sdk = existing->second;
      return nullptr;
    }
    factory = factories_[number];
  }
  if (!memory_available) return NewProcessError(CODE_MEMORY_INSUFFICIENT, "memory insufficient");
  std::shared_ptr<FaceSDK> created;
  if (Error error = factory->CreateFaceSDK(config, &created)) return error;
  if (Error error = created->Initialize(config)) return error;
  std::lock_guard<std::mutex> lock(tables_mutex_);
  // Stored only after Initialize succeeded: a failed attempt leaves no entry, and the next call
  // tries again.
  sdk_map_[number] = created;
  *sdk = std::move(created);
  return nullptr;
}

bool FaceSDKRepo::HasAll(const std::vector<int64_t>& numbers) {
  if (numbers.empty()) return true;  // the common empty call shares no lock
  std::lock_guard<std::mutex> lock(tables_mutex_);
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

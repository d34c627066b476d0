/*
 * Stands between callers and an inner depth liveness detector. Initialize has to succeed first,
 * because it fills inner_, to which the other calls are passed on. Until then they return -8,
 * while a null argument that is checked here gives -4 and a config record that is too small gives
 * -7. Other results come from the inner detector unchanged. mutex_ guards the replacement and use
 * of inner_ in every forwarding method except Detect.
 */
#include "OrviLivenessDetector.h"

#include "LivenessContract.h"

bool OrviLivenessDetector::CreateInstance(IOrviLivenessDetector** out) {
  return BaseObject::CreateRefCounted<OrviLivenessDetector>(out);
}

// Finalize comes before Release, because Release gives up the facade's reference and the pointer
// must not be used after it.
OrviLivenessDetector::~OrviLivenessDetector() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (inner_ != nullptr) {
    inner_->Finalize();
    inner_->Release();
    inner_ = nullptr;
  }
}

bool OrviLivenessDetector::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviLivenessDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

// Both config checks come before Finalize, so a rejected config leaves the running detector as it
// was. A size larger than the known record is accepted.
int32_t OrviLivenessDetector::Initialize(const FR_LivenessDetectorConfig* config) {
  if (config == nullptr) return -4;
  if (config->size < sizeof(FR_LivenessDetectorConfig)) return -7;
  // Takes and frees the lock by itself. Its -8 on first use is ignored, since having nothing to
  // finalize is normal here.
  Finalize();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (const int32_t renewed = Liveness::RenewDepthDetector(&inner_); renewed != 0) return renewed;
  return inner_->Initialize(config);
}

// Keeps inner_, so later calls are still forwarded and get the inner detector's own answer instead
// of -8.
int32_t OrviLivenessDetector::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (inner_ == nullptr) return -8;
  return inner_->Finalize();
}

int32_t OrviLivenessDetector::SetProperty(const char* key, void* value, void* extra) {
  if (key == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (inner_ == nullptr) return -8;
  return inner_->SetProperty(key, value, extra);
}

int32_t OrviLivenessDetector::GetProperty(const char* key, void* value, void* extra) {
  // Tested before inner_, so a null key gives -4 even when no detector exists.
  if (key == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (inner_ == nullptr) return -8;
  return inner_->GetProperty(key, value, extra);
}

int32_t OrviLivenessDetector::Detect(const FR_LivenessDetectConfig* config, const FR_Image* image,
                                     const FR_DepthMap* depthMap, const FR_Rectangle* faces,
                                     uint32_t count, FR_FaceLivenessResult* results) {
  // Reads the member once, so that the null test and the call use the same pointer.
  IOrviLivenessDetector* inner = inner_;
  if (inner == nullptr) return -8;
  return inner->Detect(config, image, depthMap, faces, count, results);
}

int32_t OrviLivenessDetector::GetDetectionOption(int32_t option, uint32_t* value) {
  if (value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (inner_ == nullptr) return -8;
  return inner_->GetDetectionOption(option, value);
}

int32_t OrviLivenessDetector::SetDetectionOption(int32_t option, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (inner_ == nullptr) return -8;
  return inner_->SetDetectionOption(option, value);
}

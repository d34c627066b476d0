// The liveness facade (type id 37 of the object factory): forwards every call to one inner
// depth liveness detector, made anew by each Initialize.
#pragma once

#include <cstdint>
#include <mutex>

#include "OrviSDK/IOrviLivenessDetector.h"
#include "RefCountedObject.h"

class OrviLivenessDetector : public BaseObject::RefCountedObject<IOrviLivenessDetector> {
 public:
  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviLivenessDetector** out);
  // Id 1 gives IOrviLivenessDetector.
  bool QueryInterface(const uint32_t& id, void** out) override;

  int32_t Initialize(const FR_LivenessDetectorConfig* config) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  // Without the facade's lock: the inner detector serialises itself.
  int32_t Detect(const FR_LivenessDetectConfig* config, const FR_Image* image,
                 const FR_DepthMap* depthMap, const FR_Rectangle* faces, uint32_t count,
                 FR_FaceLivenessResult* results) override;
  int32_t GetDetectionOption(int32_t option, uint32_t* value) override;
  int32_t SetDetectionOption(int32_t option, uint32_t value) override;

  ~OrviLivenessDetector() override;

 private:
  std::recursive_mutex mutex_;
  IOrviLivenessDetector* inner_ = nullptr;
};

// The active-action detector (type id 38 of the object factory): a nod is the turn-head
// detector's action 4 (a downward pitch sweep, through its pass mechanism) followed by its
// action 3, both by the same face.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "OrviSDK/FR_FaceRecords.h"
#include "OrviSDK/IOrvi2DASDetector.h"
#include "OrviSDK/IOrviActiveActionDetector.h"
#include "RefCountedObject.h"

class OrviActiveActionDetector : public BaseObject::RefCountedObject<IOrviActiveActionDetector> {
 public:
  // Milliseconds of a clock that never goes backwards.
  using Clock = std::function<int64_t()>;

  // A new object whose first reference goes to the caller; false for a null out or no memory.
  static bool CreateInstance(IOrviActiveActionDetector** out);
  OrviActiveActionDetector();

  // Id 1 gives IOrviActiveActionDetector.
  bool QueryInterface(const uint32_t& id, void** out) override;
  int32_t Initialize(const FR_ActiveActionDetectorConfig* config) override;
  int32_t Finalize() override;
  int32_t SetProperty(const char* key, void* value, void* extra) override;
  int32_t GetProperty(const char* key, void* value, void* extra) override;
  int32_t Detect(const FR_ActiveActionDetectConfig* config, int32_t* result) override;

  // A frame gap longer than `milliseconds` (0 or less: no limit) means another person.
  void SetPersonAutoResetTime(int32_t milliseconds);
  // Tells the turn-head detector the head action of nod step 0 or 1.
  void SetNodFaceState(int32_t step);
  // False when `box` belongs to another person than the previous frame's box.
  bool CheckSamePerson(const FR_Rectangle& box);
  // True when the current nod step passes with this frame.
  bool CheckNextNodHeadState(const FR_ActiveActionDetectConfig& config);
  // The area two boxes share; 0 unless they overlap.
  static int64_t GetRectangleUnionSize(const FR_Rectangle& a, const FR_Rectangle& b);
  // The nod step of Detect alone: `nodded` is set when the nod completed.
  int32_t DetectNodHead(const FR_ActiveActionDetectConfig* config, bool* nodded);
  void ResetState();
  void ResetNodState();

  // Replaces the clock that measures frame gaps (tests).
  void SetClock(Clock clock);
  int32_t nodState();

 protected:
  ~OrviActiveActionDetector() override;

 private:
  int32_t InitializeDetector(const FR_ActiveActionDetectorConfig& config);
  // Steps the nod on; true when it completed with this frame.
  bool StepNod(const FR_ActiveActionDetectConfig& config);

  std::string appBundlePath_;
  std::string appDataPath_;
  std::string appCachePath_;
  uint32_t actionFlags_ = 0;
  std::recursive_mutex mutex_;
  IOrvi2DASDetector* turnHead_ = nullptr;
  int32_t nodState_ = -1;
  FR_Rectangle lastFaceBox_{0, 0, 0, 0};
  int32_t personAutoResetTime_ = 0;
  int64_t lastFrameTime_ = 0;
  Clock clock_;
};

/*
 * Recognises a nod across successive frames by having the Y detector confirm two head actions one
 * after the other. Detect first compares the face box and timing with the previous frame and
 * starts over if the person seems to have changed, then moves the nod on by at most one step. That
 * progress lives in nodState_ and, like the last box and time, is guarded by one recursive mutex.
 * Initialize with the nod flag has to come first, and frames must arrive in order, since each is
 * judged against the one before.
 */
#include "OrviActiveActionDetector.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "2das/Orvi2DASContract.h"
#include "2das/Orvi2DASDetectorY.h"
#include "LogMessage.h"
#include "OrviSDK/FR_FaceFeature.h"

namespace {

constexpr uint32_t kActiveActionConfigMinSize = 48;
constexpr uint32_t kActiveActionDetectMinSize = 40;
// Action values sent to the Y detector, indexed by nodState_: 4 at step 0, then 3 at step 1.
constexpr int32_t kNodHeadActions[2] = {4, 3};
// Share of the previous face box that the new one must cover to count as the same person.
constexpr float kSamePersonShare = 0.25f;

// A steady clock never runs backwards, so changing the system time cannot fake or hide a gap
// between frames.
int64_t ActiveActionSteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Makes a null path look like an empty one, so one test in InitializeDetector catches both.
std::string ActiveActionText(const char* text) { return text != nullptr ? text : ""; }

// Each pointer is tested before its size is read, and the first problem decides the code: -4 for
// null, -7 for a record that is too small.
int32_t ActiveActionCheckFrame(const FR_ActiveActionDetectConfig& config) {
  if (config.image == nullptr) return -4;
  if (config.image->size < sizeof(FR_Image)) return -7;
  if (config.faceInfo == nullptr) return -4;
  if (config.faceInfo->size < sizeof(FR_FaceInfo)) return -7;
  if (config.faceLandmark == nullptr) return -4;
  if (config.faceLandmark->size < sizeof(FR_FaceLandmark)) return -7;
  if (config.faceAttribute == nullptr) return -4;
  if (config.faceAttribute->size < sizeof(FR_FaceAttribute)) return -7;
  return 0;
}

}  // namespace

bool OrviActiveActionDetector::CreateInstance(IOrviActiveActionDetector** out) {
  return BaseObject::CreateRefCounted<OrviActiveActionDetector>(out);
}

OrviActiveActionDetector::OrviActiveActionDetector() : clock_(&ActiveActionSteadyMilliseconds) {}

OrviActiveActionDetector::~OrviActiveActionDetector() { Finalize(); }

bool OrviActiveActionDetector::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviActiveActionDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

void OrviActiveActionDetector::SetClock(Clock clock) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  clock_ = std::move(clock);
}

// -1 means no nod is under way; 0 and 1 name the action now being waited for.
int32_t OrviActiveActionDetector::nodState() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return nodState_;
}

int32_t OrviActiveActionDetector::Initialize(const FR_ActiveActionDetectorConfig* config) {
  if (config == nullptr) return -4;
  if (config->size < kActiveActionConfigMinSize) return -7;
  // The former detector goes before the new one is tried, so a failed Initialize does not bring it
  // back.
  Finalize();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    return InitializeDetector(*config);
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

int32_t OrviActiveActionDetector::InitializeDetector(const FR_ActiveActionDetectorConfig& config) {
  appBundlePath_ = ActiveActionText(config.appBundlePath);
  appDataPath_ = ActiveActionText(config.appDataPath);
  appCachePath_ = ActiveActionText(config.appCachePath);
  if (appBundlePath_.empty() || appDataPath_.empty() || appCachePath_.empty()) return -9;
  if ((config.actionFlags & FR_ACTIVE_ACTION_NOD_HEAD) != 0) {
    FR_2DASDetectorConfig detectorConfig{};
    detectorConfig.size = sizeof(FR_2DASDetectorConfig);
    // These pointers refer to the member strings, which outlast this call.
    detectorConfig.appBundlePath = appBundlePath_.c_str();
    detectorConfig.appDataPath = appDataPath_.c_str();
    detectorConfig.appCachePath = appCachePath_.c_str();
    const uint8_t preference[2] = {
        static_cast<uint8_t>((config.preference & FR_ACTIVE_ACTION_PREFER_GPU) != 0 ? 1 : 0),
        config.pluginOption};
    // Writes two neighbouring bytes starting at hardwarePreference: the GPU choice as 1 or 0, then
    // the caller's plugin option.
    std::copy_n(preference, 2, reinterpret_cast<uint8_t*>(&detectorConfig.hardwarePreference));
    IOrvi2DASDetector* made = nullptr;
    if (!Orvi2DASDetectorY::CreateInstance(&made)) {
      ORVI_LOG(ERROR) << "Failed to load Y detector";
      return -8;
    }
    if (made->Initialize(&detectorConfig) < 0) {
      ORVI_LOG(ERROR) << "Failed to init Y detector";
      // The reference from CreateInstance is still owned here, so it has to be given back on
      // failure.
      made->Release();
      return -8;
    }
    // Finalize ran before the lock was taken, so another Initialize may have set a detector in
    // between.
    if (turnHead_ != nullptr) turnHead_->Release();
    turnHead_ = made;
    int32_t passLevel = 1;
    turnHead_->SetProperty("FR:2DAS:Y:livenessPassLevel", &passLevel, nullptr);
  }
  // Stored last, so the flags change only when everything before has worked.
  actionFlags_ = config.actionFlags;
  return 0;
}

int32_t OrviActiveActionDetector::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (turnHead_ != nullptr) {
    turnHead_->Finalize();
    turnHead_->Release();
    turnHead_ = nullptr;
  }
  return 0;
}

int32_t OrviActiveActionDetector::SetProperty(const char* key, void* value, void* /*extra*/) {
  if (key == nullptr || value == nullptr) return -4;
  if (Orvi2DAS::KeyIs(key, "OrviActiveActionDetector::EnablePersonAutoResetTime")) {
    SetPersonAutoResetTime(*static_cast<const int32_t*>(value));
    return 0;
  }
  // Unlike many property setters, this one treats an unknown key as an error.
  return -4;
}

int32_t OrviActiveActionDetector::GetProperty(const char* key, void* /*value*/, void* /*extra*/) {
  if (key == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return 0;
}

// A value of 0 or less turns the time check off. Any call restarts the nod and stamps the current
// time, so the first gap is measured from here and not from some older frame.
void OrviActiveActionDetector::SetPersonAutoResetTime(int32_t milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ORVI_LOG(VERBOSE) << "Set person autoset time to " << milliseconds;
  personAutoResetTime_ = milliseconds;
  nodState_ = -1;
  lastFrameTime_ = clock_();
}

void OrviActiveActionDetector::SetNodFaceState(int32_t step) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only steps 0 and 1 have an action, so anything else would index past the table.
  if (turnHead_ == nullptr || step < 0 || step > 1) return;
  int32_t action = kNodHeadActions[step];
  const int32_t answer = turnHead_->SetProperty("FR:2DAS:Y:A", &action, nullptr);
  if (answer < 0) {
    ORVI_LOG(ERROR) << "Failed to set nod state to " << step << " for " << answer;
  }
}

// Yields the area the two boxes share, not their union: the sum of both widths less the span they
// cover together. Boxes at 0..100 and 60..160 give 200 - 160 = 40; at 0..100 and 150..250 the
// result is -50, which counts as no overlap.
int64_t OrviActiveActionDetector::GetRectangleUnionSize(const FR_Rectangle& a,
                                                        const FR_Rectangle& b) {
  // Sides of client boxes reach 65,535 px, so their product needs 64 bits.
  const int64_t width = (a.right - a.left) + (b.right - b.left) -
                        (std::max(a.right, b.right) - std::min(a.left, b.left));
  const int64_t height = (a.bottom - a.top) + (b.bottom - b.top) -
                         (std::max(a.bottom, b.bottom) - std::min(a.top, b.top));
  return width > 0 && height > 0 ? width * height : 0;
}

// Both tests must pass: the gap in time, if enabled, and the overlap. Time and box are stored even
// on a mismatch, so the next frame is compared with this one.
bool OrviActiveActionDetector::CheckSamePerson(const FR_Rectangle& box) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  bool same = true;
  if (personAutoResetTime_ > 0) {
    const int64_t now = clock_();
    const int64_t gap = now - lastFrameTime_;
    lastFrameTime_ = now;
    same = gap <= personAutoResetTime_;
  }
  if (same) {
    // The area is 0 before the first face, which answers false and avoids dividing by zero. With a
    // previous box of 100x100, a shift of 60 px sideways leaves 4000 / 10000 = 0.4 and passes; 80
    // px leaves 0.2 and fails.
    const int64_t area = static_cast<int64_t>(lastFaceBox_.right - lastFaceBox_.left) *
                         (lastFaceBox_.bottom - lastFaceBox_.top);
    same = area > 0 && static_cast<float>(GetRectangleUnionSize(lastFaceBox_, box)) /
                               static_cast<float>(area) >=
                           kSamePersonShare;
  }
  lastFaceBox_ = box;
  return same;
}

bool OrviActiveActionDetector::CheckNextNodHeadState(const FR_ActiveActionDetectConfig& config) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // With no nod under way any frame may start one, without asking the detector.
  if (nodState_ < 0) return true;
  if (turnHead_ == nullptr) return false;
  FR_FaceFeature feature{};
  feature.size = sizeof(FR_FaceFeature);
  FR_2DASDetectConfig frame{};
  frame.size = sizeof(FR_2DASDetectConfig);
  frame.faceInfo = config.faceInfo;
  frame.faceFeature = &feature;
  frame.faceLandmark = config.faceLandmark;
  frame.faceAttribute = config.faceAttribute;
  int32_t verdict = FR_2DAS_VERDICT_NONE;
  // A detector error only holds the nod at its step; the caller is not told of it.
  if (turnHead_->Detect(&frame, config.image, &verdict) < 0) return false;
  return verdict == FR_2DAS_VERDICT_LIVE;
}

// Takes at least three frames: the first moves -1 to 0 and requests action 4, a live verdict moves
// to 1 and requests action 3, and a second live verdict reaches 2, which resets to -1 and reports
// the nod.
bool OrviActiveActionDetector::StepNod(const FR_ActiveActionDetectConfig& config) {
  if (!CheckNextNodHeadState(config)) return false;
  ++nodState_;
  if (nodState_ == 0 || nodState_ == 1) {
    SetNodFaceState(nodState_);
    return false;
  }
  nodState_ = -1;
  return true;
}

int32_t OrviActiveActionDetector::Detect(const FR_ActiveActionDetectConfig* config,
                                         int32_t* result) {
  if (result == nullptr || config == nullptr) return -4;
  *result = 0;
  // The result is already zeroed by now, so every later error leaves it at 0 and not at an old
  // value.
  if (config->size < kActiveActionDetectMinSize) return -7;
  if (const int32_t checked = ActiveActionCheckFrame(*config); checked != 0) return checked;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    if (actionFlags_ == 0) return 0;
    const FR_FaceInfo& face = *config->faceInfo;
    // The restart takes effect at once: StepNod below then begins a new nod with this same frame.
    if (!CheckSamePerson({face.left, face.top, face.right, face.bottom})) nodState_ = -1;
    if ((actionFlags_ & FR_ACTIVE_ACTION_NOD_HEAD) == 0) return -3;
    if (StepNod(*config)) *result |= static_cast<int32_t>(FR_ACTIVE_ACTION_NOD_HEAD);
    return 0;
  } catch (const std::bad_alloc&) {
    return -2;
  }
}

// Advances the nod without checking the frame records or whether the person changed, so the caller
// must pass complete records and reset the state itself.
int32_t OrviActiveActionDetector::DetectNodHead(const FR_ActiveActionDetectConfig* config,
                                                bool* nodded) {
  if (config == nullptr || nodded == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *nodded = StepNod(*config);
  return 0;
}

// Abandons a nod under way; the last box and time are kept for the next comparison.
void OrviActiveActionDetector::ResetState() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  nodState_ = -1;
}

void OrviActiveActionDetector::ResetNodState() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  nodState_ = -1;
}

/*
 * Judges a head turn by passing each frame with its face data to a plug-in and reading the score
 * of the one action the client chose. Initialization loads the plug-in; then an action must be set
 * through SetProperty before Detect can give a verdict, and Reset clears that choice. Detect
 * checks the records, has DetectTurnHeadTDN convert the input and call the plug-in, and for action
 * 4 at pass level 1 sends the frame's verdict on through CheckPassMechanism. The methods share the
 * action, score and histories under one recursive mutex, since they call each other while holding
 * it.
 */
#include "Orvi2DASDetectorY.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Orvi2DASContract.h"

namespace {

constexpr const char* kYPluginFile = "libHVMFDetector.so";
constexpr const char* kYFactory = "HVMF2DASCreateInstance";
constexpr uint32_t kYOccludedBit = 0x10;
constexpr float kYLiveScore = 0.5f;
constexpr size_t kYVerdictHistory = 2;
constexpr size_t kYPitchHistory = 10;
// An attribute record may be shorter than the full struct as long as it reaches the end of roll.
constexpr uint32_t kYPoseEnd = offsetof(FR_FaceAttribute, roll) + sizeof(float);

int32_t YCheckFace(const FR_2DASDetectConfig& config) {
  if (config.faceInfo == nullptr || config.faceLandmark == nullptr ||
      config.faceAttribute == nullptr) {
    return -4;
  }
  if (config.faceInfo->size < sizeof(FR_FaceInfo) ||
      config.faceLandmark->size < sizeof(FR_FaceLandmark) ||
      config.faceAttribute->size < kYPoseEnd) {
    return -7;
  }
  return 0;
}

}  // namespace

// The plug-in is reset while its library is still held, then released ahead of it.
Orvi2DASDetectorY::~Orvi2DASDetectorY() {
  Reset(0);
  plugin_.reset();
  library_.reset();
}

// The new instance, library and cache folder stay in locals until opening and folder creation have
// succeeded, so either failure leaves the members as they were. A factory that yields no instance
// is not an error here; DetectTurnHeadTDN then answers -8.
int32_t Orvi2DASDetectorY::InitializeDetector(const FR_2DASDetectorConfig& config) {
  // The plug-in comes from the bundle folder only, never from the working directory.
  std::shared_ptr<PluginLibrary> library;
  HVMF2DASFactory factory = nullptr;
  const int32_t opened =
      PluginLibrary::OpenFactory(config.appBundlePath, kYPluginFile, kYFactory, &library, &factory);
  if (opened != 0) return opened;
  IHVMF2DASDetector* made = nullptr;
  factory(&made);
  std::shared_ptr<IHVMF2DASDetector> plugin;
  if (made != nullptr) plugin = PluginLibrary::Adopt(made, library);

  std::string cacheFolder;
  if (!MakePluginCacheFolder(config.appDataPath, &cacheFolder)) return -1;
  bundlePath_ = config.appBundlePath;
  cacheFolder_ = cacheFolder;
  cachePath_ = config.appCachePath != nullptr ? config.appCachePath : "";
  // Replacing the instance first lets an earlier one go while its own library is still held.
  plugin_ = std::move(plugin);
  library_ = std::move(library);

  if (plugin_) {
    HVIpCam2DASInitConfig init{};
    init.size = sizeof(HVIpCam2DASInitConfig);
    // The record carries bare pointers, so the strings are kept in members that outlive this call.
    init.appBundlePath = bundlePath_.c_str();
    init.cacheFolder = cacheFolder_.c_str();
    init.appCachePath = cachePath_.c_str();
    // Both bytes of the client's preference go through as they are.
    std::memcpy(&init.hardwarePreference, &config.hardwarePreference, 2);
    if (plugin_->Initialize(&init) < 0) return -8;
  }
  Reset(0);
  initialised_ = true;
  return 0;
}

// The pass level and the last plug-in result are kept; only the action, score and histories go.
void Orvi2DASDetectorY::ClearJudgement() {
  action_ = 0;
  score_ = 0.0f;
  verdictHistory_.clear();
  pitchHistory_.clear();
}

int32_t Orvi2DASDetectorY::Reset(int32_t /*type*/) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ClearJudgement();
  if (plugin_) plugin_->Reset();
  return 0;
}

int32_t Orvi2DASDetectorY::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Reset(0);
  initialised_ = false;
  return 0;
}

int32_t Orvi2DASDetectorY::SetProperty(const char* key, void* value, void* /*extra*/) {
  using Orvi2DAS::KeyIs;
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (KeyIs(key, "Profiling")) {
    profiling_ = *static_cast<const uint8_t*>(value);
    return 0;
  }
  // Read only for the keys that take an int: another key's value may be a single byte.
  const auto number = [value] { return *static_cast<const int32_t*>(value); };
  if (KeyIs(key, "FR:2DAS:Y:A")) {
    const int32_t action = number();
    if (action < 1 || action > 4) return -4;
    // Reset zeroes action_, so the new action has to be stored after it.
    Reset(0);
    action_ = action;
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:Y:livenessPassLevel")) {
    const int32_t level = number();
    if (level != 0 && level != 1) return -4;
    // Changing the level restarts the judgement but keeps the chosen action, which Reset would
    // otherwise clear.
    const int32_t action = action_;
    Reset(0);
    action_ = action;
    livenessPassLevel_ = level;
    return 0;
  }
  return -4;
}

int32_t Orvi2DASDetectorY::GetPerformance(FR_PerformanceStatus* status) {
  return profiler_.Get(status);
}

int32_t Orvi2DASDetectorY::GetProperty(const char* key, void* value, void* extra) {
  using Orvi2DAS::KeyIs;
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (KeyIs(key, "Performance")) return GetPerformance(static_cast<FR_PerformanceStatus*>(value));
  if (KeyIs(key, "FR:2DAS:Y:C")) {
    *static_cast<float*>(value) = score_;
    return 0;
  }
  if (KeyIs(key, "FR:2DAS:Y:MFV")) {
    if (extra == nullptr) return -4;
    // The count goes both ways: the caller gives the room in extra, and a request above 4 is
    // lowered to 4. A request of 6 comes back as 4 with four scores copied; zero or less copies
    // nothing.
    int32_t* count = static_cast<int32_t*>(value);
    if (*count > 4) *count = 4;
    if (*count > 0) {
      std::memcpy(extra, last_.actionScores, sizeof(float) * static_cast<size_t>(*count));
    }
    return 0;
  }
  return -4;
}

int32_t Orvi2DASDetectorY::Detect(const FR_2DASDetectConfig* config, const FR_Image* image,
                                  int32_t* verdict) {
  if (!initialised_) return -8;
  if (const int32_t checked = Orvi2DAS::CheckDetectRecord(config); checked != 0) return checked;
  if (verdict == nullptr) return -4;
  if (const int32_t face = YCheckFace(*config); face != 0) return face;
  // An occluded face ends the whole attempt: the reset also drops the action, so later frames get
  // -3 until the client sets one again.
  if ((config->faceInfo->maskOcclusion & kYOccludedBit) != 0) {
    *verdict = FR_2DAS_VERDICT_NONE;
    Reset(0);
    return -11;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  try {
    Orvi2DASProfiler::Run run;
    if (const int32_t started = profiler_.Start(profiling_ != 0, &run); started != 0) {
      ORVI_2DAS_LOG_FAILURE(started);
      return started;
    }
    *verdict = FR_2DAS_VERDICT_NONE;
    // Cleared first, so a frame that fails does not leave the previous frame's score readable.
    score_ = 0.0f;
    // Stays -3 when no action has been chosen.
    int32_t result = -3;
    if (action_ >= 1 && action_ <= 4) {
      int32_t frameVerdict = FR_2DAS_VERDICT_NONE;
      result = DetectTurnHeadTDN(config, image, &frameVerdict);
      if (result == 0) {
        *verdict = action_ == 4 && livenessPassLevel_ == 1
                       ? CheckPassMechanism(config, frameVerdict)
                       : frameVerdict;
      }
    }
    profiler_.Finish(&run);
    return result;
  } catch (const std::bad_alloc&) {
    ORVI_2DAS_LOG_FAILURE(-2);
    return -2;
  }
}

int32_t Orvi2DASDetectorY::DetectTurnHeadTDN(const FR_2DASDetectConfig* config,
                                             const FR_Image* image, int32_t* verdict) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialised_ || !plugin_) return -8;
  if (config == nullptr || image == nullptr || image->data == nullptr || verdict == nullptr) {
    return -4;
  }
  if (config->size < FR_2DAS_DETECT_CONFIG_MIN_SIZE || image->size < sizeof(FR_Image)) return -7;
  if (const int32_t face = YCheckFace(*config); face != 0) return face;

  // Declared outside the branch because the converted pixels must live until the plug-in call
  // returns.
  cv::Mat bgr;
  FR_Image pluginImage = *image;
  if (image->pixelFormat == FR_PIXEL_FORMAT_BGR) {
    if (Orvi2DAS::WrapImage(*image).empty() || image->channels != 3) return -4;
  } else {
    if (const int32_t copied = Orvi2DAS::MakeBgrCopy(*image, &bgr); copied != 0) return copied;
    const FR_Image described = Orvi2DAS::DescribeBgr(bgr);
    pluginImage.data = described.data;
    pluginImage.stride = described.stride;
    pluginImage.channels = 3;
    pluginImage.pixelFormat = FR_PIXEL_FORMAT_BGR;
  }

  FR_FaceLandmark landmark{};
  landmark.size = sizeof(FR_FaceLandmark);
  landmark.pointCount = std::min(config->faceLandmark->pointCount, FR_MAX_LANDMARK_POINTS);
  std::copy_n(config->faceLandmark->points, landmark.pointCount, landmark.points);
  // A copy, so clearing the flags does not touch the caller's record.
  FR_FaceInfo face = *config->faceInfo;
  face.size = sizeof(FR_FaceInfo);
  face.validFlags = 0;
  HVIpCam2DASFaceInput input{};
  input.size = sizeof(HVIpCam2DASFaceInput);
  input.landmark = &landmark;
  input.yaw = config->faceAttribute->yaw;
  input.pitch = config->faceAttribute->pitch;
  input.roll = config->faceAttribute->roll;
  input.faceInfo = &face;
  input.judge = 1;

  HVMF2DASResult result{};
  const int32_t detected = plugin_->Detect(&pluginImage, &input, &result, 1);
  if (detected < 0) return detected;
  last_ = result;
  *verdict = result.verdict;
  // Actions count from 1 and scores from 0, so action 4 reads actionScores[3].
  score_ = action_ >= 1 && action_ <= 4 ? result.actionScores[action_ - 1] : 0.0f;
  // The score can only raise the verdict to live. At exactly 0.5 or below, the plug-in's own
  // verdict stands.
  if (score_ > kYLiveScore) *verdict = FR_2DAS_VERDICT_LIVE;
  return 0;
}

// Only frames the plug-in handled arrive here, so a failed frame neither enters nor breaks the
// histories. Until ten pitches are held the answer is none.
int32_t Orvi2DASDetectorY::CheckPassMechanism(const FR_2DASDetectConfig* config, int32_t verdict) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  verdictHistory_.push_back(verdict);
  pitchHistory_.push_back(config->faceAttribute->pitch);
  if (verdictHistory_.size() > kYVerdictHistory) verdictHistory_.pop_front();
  if (pitchHistory_.size() > kYPitchHistory) pitchHistory_.pop_front();
  const bool bothLive = verdictHistory_.size() == kYVerdictHistory &&
                        verdictHistory_[0] == FR_2DAS_VERDICT_LIVE &&
                        verdictHistory_[1] == FR_2DAS_VERDICT_LIVE;
  // The oldest pitch must be at most 15 and the newest at most -12. Written as negated
  // comparisons, the tests also turn down a NaN at either end.
  if (pitchHistory_.size() != kYPitchHistory || !(pitchHistory_.front() <= 15.0f) ||
      !(pitchHistory_.back() <= -12.0f)) {
    return FR_2DAS_VERDICT_NONE;
  }
  float highest = -100.0f;
  float lowest = 100.0f;
  for (float pitch : pitchHistory_) {
    highest = std::max(highest, pitch);
    lowest = std::min(lowest, pitch);
  }
  // The sweep is taken over all ten pitches, not just the ends. Falling steadily from 4 to -12
  // spans 16 and passes if the last two frames were live; from -1 to -12 spans 11 and does not.
  return bothLive && highest - lowest > 12.0f ? FR_2DAS_VERDICT_LIVE : FR_2DAS_VERDICT_NONE;
}

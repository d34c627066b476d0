/*
 * Scores the faces of one colour frame for liveness through a plug-in that Initialize loads from
 * the bundle folder. Detect turns the frame into BGR, drops faces that are badly sized, turned or
 * placed, hands the whole list to the plug-in and compares the scores with a threshold that
 * depends on the detect level or was set by the caller. Initialize must succeed before Detect, and
 * after Finalize Detect answers -8 again. The settings and the plug-in are guarded by mutex_,
 * while the last timing record has a mutex of its own. Failures come back as negative codes.
 */
#include "Orvi2DLivenessDetector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "LivenessContract.h"
#include "LogMessage.h"
#include "OrviPropertyValue.h"
#include "hv_utility/time/stop_watch.h"

namespace {

// Smallest `size` accepted in each caller record. Detect answers -7 for a smaller one, before it
// reads the fields behind it.
constexpr uint32_t k2DLivenessMinConfigSize = 56;
constexpr uint32_t k2DLivenessMinDetectConfigSize = 40;
constexpr uint32_t k2DLivenessMinImageSize = 40;
constexpr uint32_t k2DLivenessMinResultSize = 12;
constexpr uint32_t k2DLivenessMinFaceInfoSize = 24;
constexpr uint32_t k2DLivenessMinLandmarkSize = 408;
// Applies to pitch, roll and yaw alike, on both sides of zero, with the limit itself still
// allowed.
constexpr float k2DLivenessPoseLimit = 20.0f;

bool Liveness2DKeyIs(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

// The caller's frame as 3-channel BGR; false for a format the plug-in cannot be given.
bool Liveness2DToBgr(const FR_Image& image, cv::Mat* bgr) {
  // `conversion` stays -1 for BGR input, which needs no colour conversion; `channels` also sets
  // the shortest stride allowed, so a 640 px BGRA row needs at least 2560 bytes.
  int channels = 0;
  int conversion = -1;
  switch (image.pixelFormat) {
    case FR_PIXEL_FORMAT_BGRA:
      channels = 4, conversion = cv::COLOR_BGRA2BGR;
      break;
    case FR_PIXEL_FORMAT_RGBA:
      channels = 4, conversion = cv::COLOR_RGBA2BGR;
      break;
    case FR_PIXEL_FORMAT_RGB:
      channels = 3, conversion = cv::COLOR_RGB2BGR;
      break;
    case FR_PIXEL_FORMAT_BGR:
      channels = 3;
      break;
    default:
      return false;
  }
  // A stride shorter than a row would make every row read into the next one and past the end.
  if (image.width == 0 || image.height == 0 || image.width > 0x7fff || image.height > 0x7fff ||
      image.stride < static_cast<uint64_t>(image.width) * channels) {
    return false;
  }
  // This header only borrows the caller's pixels; nothing is copied here.
  const cv::Mat source(static_cast<int>(image.height), static_cast<int>(image.width),
                       CV_8UC(channels), image.data, image.stride);
  // For BGR input the result shares the caller's buffer, so it must not outlive the frame or be
  // written to. The other formats get a buffer of their own from cvtColor.
  if (conversion < 0) {
    *bgr = source;
  } else {
    cv::cvtColor(source, *bgr, conversion);
  }
  return true;
}

}  // namespace

// What the plug-in is given of each face; the records stay in place while it scores.
struct Orvi2DLivenessDetector::FaceRecords {
  // Four parallel arrays: index i is the same face in each of them and in the caller's arrays.
  std::vector<FR_FaceLandmark> landmarks;
  std::vector<FR_FaceInfo> infos;
  std::vector<HVIpCam2DASFaceInput> inputs;
  std::vector<HVIpCam2DASResult> outputs;

  // The arrays get their full length at once because each input keeps the addresses of its
  // landmark and info records. Growing either array later would leave those pointers dangling.
  explicit FaceRecords(uint32_t count)
      : landmarks(count), infos(count), inputs(count), outputs(count) {
    for (uint32_t i = 0; i < count; ++i) {
      landmarks[i].size = sizeof(FR_FaceLandmark);
      infos[i].size = sizeof(FR_FaceInfo);
      inputs[i].size = sizeof(HVIpCam2DASFaceInput);
      inputs[i].landmark = &landmarks[i];
      inputs[i].faceInfo = &infos[i];
    }
  }

  // Copies one face that passed CheckFace and marks it for scoring. Faces never given to this
  // method keep `judge` unset, which is how DetectLocked later knows to leave their results alone.
  void Judge(uint32_t i, const FR_FaceInfo& info, const FR_FaceLandmark& landmark,
             const FR_Pose& pose) {
    // The caller's count is capped so that the copy below cannot run past the fixed landmark
    // array.
    const uint32_t points = std::min<uint32_t>(landmark.pointCount, FR_MAX_LANDMARK_POINTS);
    landmarks[i].pointCount = points;
    std::copy(landmark.points, landmark.points + points, landmarks[i].points);
    infos[i].confidence = info.confidence;
    infos[i].validFlags = 0;
    infos[i].left = info.left, infos[i].top = info.top;
    infos[i].right = info.right, infos[i].bottom = info.bottom;
    infos[i].maskOcclusion = info.maskOcclusion;
    inputs[i].yaw = pose.yaw, inputs[i].pitch = pose.pitch, inputs[i].roll = pose.roll;
    inputs[i].judge = 1;
  }
};

bool Orvi2DLivenessDetector::CreateInstance(IOrvi2DLivenessDetector** out) {
  return BaseObject::CreateRefCounted<Orvi2DLivenessDetector>(out);
}

Orvi2DLivenessDetector::~Orvi2DLivenessDetector() {
  // Drops the plug-in first, so that the library which made it is still held while it goes.
  Orvi2DLivenessDetector::Finalize();
  lastMeasurement_.reset();
  library_.reset();
}

bool Orvi2DLivenessDetector::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrvi2DLivenessDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

// The size limit and the mutex go to the shared routine; the lambda supplies the part specific to
// this class.
int32_t Orvi2DLivenessDetector::Initialize(const FR_2DLivenessDetectorConfig* config) {
  return Liveness::RunInitialize(
      config, k2DLivenessMinConfigSize, this, &mutex_,
      [this](const FR_2DLivenessDetectorConfig& sound) { return InitializeLocked(sound); });
}

// Answers -9 for a missing path, -1 when the cache folder cannot be made, -3 for a detect level
// outside -3 to 3 and -8 when the plug-in fails. Members are stored step by step, so a late
// failure leaves the earlier ones already changed.
int32_t Orvi2DLivenessDetector::InitializeLocked(const FR_2DLivenessDetectorConfig& config) {
  const std::string dataPath = OrviPropertyValue::OrEmpty(config.appDataPath);
  if (dataPath.empty()) return -9;
  // Without a bundle folder the plug-in would be looked for on the loader's path.
  const std::string bundlePath = OrviPropertyValue::OrEmpty(config.appBundlePath);
  if (bundlePath.empty()) return -9;
  auto library = std::make_shared<HVNDetectorLib>(bundlePath);
  bundlePath_ = bundlePath;
  std::string cacheDir;
  if (!MakePluginCacheFolder(dataPath, &cacheDir)) return -1;
  cacheDir_ = cacheDir;
  cachePath_ = OrviPropertyValue::OrEmpty(config.appCachePath);
  reserved_ = config.reserved;
  if (config.detectLevel < -3 || config.detectLevel > 3) {
    ORVI_LOG(ERROR) << "Failed to find appropriate config for detect level: " << config.detectLevel
                    << " environment: " << config.environment;
    return -3;
  }
  detectLevel_ = config.detectLevel;
  cameraType_ = config.environment;
  // Without the GPU bit the id is forced to 0, whatever the config holds.
  const bool gpu = (config.preference & FR_2D_LIVENESS_PREFERENCE_GPU) != 0;
  gpu_ = gpu ? 1 : 0;
  gpuId_ = gpu ? config.gpuId : 0;
  const int32_t code = CreatePlugin(library, config.detectLevel);
  if (code != 0) return code;
  // The plug-in's answer is not looked at, so refusing this mode does not fail the initialisation.
  if ((config.preference & FR_2D_LIVENESS_PREFERENCE_ENHANCED) != 0) {
    int32_t on = 1;
    plugin_->SetProperty("FR:2DAS:setFlipAvgMode", &on, nullptr);
  }
  return 0;
}

// Works on local pointers until the plug-in has been created and initialised, so a failure leaves
// plugin_ and library_ as they were.
int32_t Orvi2DLivenessDetector::CreatePlugin(const std::shared_ptr<HVNDetectorLib>& library,
                                             int32_t detectLevel) {
  std::shared_ptr<IHVIpCam2DASDetector> plugin;
  if (!library->CreateInstance(&plugin) || plugin == nullptr) return -8;
  // The path pointers come from member strings, not locals, and so remain valid after this call
  // until those members change.
  const HVIpCam2DASInitConfig init{sizeof(HVIpCam2DASInitConfig),
                                   bundlePath_.c_str(),
                                   cacheDir_.c_str(),
                                   cachePath_.c_str(),
                                   gpu_,
                                   gpuId_,
                                   ModelConfiguration(detectLevel),
                                   nullptr};
  if (plugin->Initialize(&init) < 0) return -8;
  initialized_ = true;
  // Model and security level both derive from the detect level: -2 gives model configuration -3
  // and security level 4, while 2 gives -2 and 4.
  int32_t security = SecurityLevelOf(detectLevel);
  plugin->SetProperty("FR:2DAS:securityLevel", &security, nullptr);
  // The plug-in is replaced before the library, so an earlier plug-in is let go while its own
  // library is still held.
  plugin_ = plugin;
  library_ = library;
  return 0;
}

// library_ is kept until the destructor or the next successful CreatePlugin. A second call finds
// nothing left to drop.
int32_t Orvi2DLivenessDetector::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  initialized_ = false;
  plugin_.reset();
  return 0;
}

int32_t Orvi2DLivenessDetector::SetProperty(const char* key, void* value, void* /*extra*/) {
  if (key == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Unknown keys are ignored with 0 before `value` is looked at, so a null value is an error only
  // for the keys listed here.
  const bool known = Liveness2DKeyIs(key, "Profiling") ||
                     Liveness2DKeyIs(key, "Face2DLivenessDetector::SetThreshold") ||
                     Liveness2DKeyIs(key, "Face2DLivenessDetector::SetEnhancedDetection") ||
                     Liveness2DKeyIs(key, "Face2DLivenessDetector::SetExpandMode") ||
                     Liveness2DKeyIs(key, "Face2DLivenessDetector::SetCameraType");
  if (!known) return 0;
  if (value == nullptr) return -4;
  if (Liveness2DKeyIs(key, "Profiling")) {
    profiling_ = OrviPropertyValue::Read<uint8_t>(value) != 0;
    return 0;
  }
  if (Liveness2DKeyIs(key, "Face2DLivenessDetector::SetThreshold")) {
    const float threshold = OrviPropertyValue::Read<float>(value);
    // Written as a negated range so that NaN is refused too. 0 is refused as well, since
    // customThreshold_ uses it to mean that none is set; a custom threshold therefore stays until
    // another replaces it.
    if (!(threshold > 0.0f && threshold < 1.0f)) return -4;
    customThreshold_ = threshold;
    return 0;
  }
  if (Liveness2DKeyIs(key, "Face2DLivenessDetector::SetEnhancedDetection")) {
    // The caller's value is a single byte, widened here to the int32_t that the plug-in is given.
    return SetFlipAvgMode(OrviPropertyValue::Read<uint8_t>(value));
  }
  if (Liveness2DKeyIs(key, "Face2DLivenessDetector::SetExpandMode")) {
    return SetExpandRate(OrviPropertyValue::Read<float>(value));
  }
  return SetCameraType(OrviPropertyValue::Read<uint32_t>(value));
}

// An unknown key answers 0 and leaves `value` untouched.
int32_t Orvi2DLivenessDetector::GetProperty(const char* key, void* value, void* extra) {
  if (key == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (Liveness2DKeyIs(key, "Performance")) {
    return GetPerformanceStatus(static_cast<FR_PerformanceStatus*>(value));
  }
  if (Liveness2DKeyIs(key, "FR:2DLivenessDetector:SecurityLevelThreshold")) {
    return ThresholdProperty(value, extra);
  }
  return 0;
}

// Needs the plug-in even for the fixed answers. `extra`, when given, points to an int32_t security
// level, and `value` is written only on success.
int32_t Orvi2DLivenessDetector::ThresholdProperty(void* value, const void* extra) {
  if (plugin_ == nullptr) return -8;
  if (value == nullptr) return -4;
  float threshold = 0.0f;
  int32_t code = 0;
  if (extra != nullptr) {
    code = GetSecurityLevelThreshold(OrviPropertyValue::Read<int32_t>(extra), &threshold);
  } else {
    // Without a level the answer follows the detect level, with 0.99 for -1 to 1 although
    // Detect judges those levels at 0.95: callers have long relied on both values.
    switch (std::abs(detectLevel_)) {
      case 0:
      case 1:
        threshold = 0.99f;
        break;
      case 2:
        // 4 is also the security level that SecurityLevelOf gives for detect level 2.
        code = PluginThreshold(4, &threshold);
        break;
      default:
        threshold = 0.95f;
        break;
    }
  }
  if (code < 0) return code;
  return OrviPropertyValue::Write(value, threshold);
}

// Levels 0 to 2 have fixed answers, 3 and 5 go to the plug-in unchanged and 6 is asked for as 4,
// the same mapping as in ConvertSecurityLevel. Level 4 itself is refused. GetProperty already
// holds mutex_ when it gets here, which works because the mutex is recursive.
int32_t Orvi2DLivenessDetector::GetSecurityLevelThreshold(int32_t level, float* threshold) {
  if (threshold == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  switch (level) {
    case 0:
      *threshold = 0.95f;
      return 0;
    case 1:
      *threshold = 0.9f;
      return 0;
    case 2:
      *threshold = 0.99f;
      return 0;
    case 3:
    case 5:
      return PluginThreshold(level, threshold);
    case 6:
      return PluginThreshold(4, threshold);
    default:
      return -4;
  }
}

int32_t Orvi2DLivenessDetector::PluginThreshold(int32_t level, float* threshold) {
  if (plugin_ == nullptr) return -8;
  // A local takes the answer, so the caller's threshold stays as it was when the plug-in fails.
  float answer = *threshold;
  const int32_t code = plugin_->GetProperty("FR:2DAS:securityThreshold", &answer, &level);
  if (code < 0) return code;
  *threshold = answer;
  return code;
}

int32_t Orvi2DLivenessDetector::SetCameraType(uint32_t type) {
  if (type > 1) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (plugin_ == nullptr) return -8;
  int32_t security = SecurityLevelOf(detectLevel_);
  const int32_t code = plugin_->SetProperty("FR:2DAS:securityLevel", &security, nullptr);
  if (code < 0) return code;
  // Stored only once the plug-in has accepted the security level, so a failed call keeps the
  // former type.
  cameraType_ = type;
  return 0;
}

int32_t Orvi2DLivenessDetector::SetFlipAvgMode(int32_t mode) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (plugin_ == nullptr) return -8;
  return plugin_->SetProperty("FR:2DAS:setFlipAvgMode", &mode, nullptr);
}

int32_t Orvi2DLivenessDetector::SetExpandRate(float rate) {
  // Both ends are allowed; the negated form also turns NaN away.
  if (!(rate >= 0.0f && rate <= 1.0f)) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (plugin_ == nullptr) return -8;
  return plugin_->SetProperty("FR:2DAS:setExpandMode", &rate, nullptr);
}

int32_t Orvi2DLivenessDetector::GetPerformanceStatus(FR_PerformanceStatus* status) {
  // Uses the measurement mutex alone, so a direct call need not wait for a frame being scored.
  // Through GetProperty it does wait, as that takes mutex_ first.
  return Liveness::CopyPerformanceStatus(lastMeasurement_, &measurementMutex_, status);
}

int32_t Orvi2DLivenessDetector::ConvertSecurityLevel(int32_t level) {
  switch (level) {
    case 0:
      return 0;
    case 1:
    case 2:
    case 3:
    case 5:
      return level;
    case 6:
      return 4;
    default:
      return -4;
  }
}

int32_t Orvi2DLivenessDetector::ModelConfiguration(int32_t detectLevel) {
  // -3 is the answer both for a level out of range and for the valid levels -3 to -1, so callers
  // must check the range beforehand, as InitializeLocked does.
  if (detectLevel < -3 || detectLevel > 3) return -3;
  return detectLevel < 0 ? -3 : -2;
}

int32_t Orvi2DLivenessDetector::SecurityLevelOf(int32_t detectLevel) {
  // The sign is dropped here; it matters only to ModelConfiguration.
  switch (std::abs(detectLevel)) {
    case 0:
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      return 0;
  }
}

// A score of 0.97 passes at level 1 (0.95) and level 3 (0.9) but is a spoof at level 2 (0.99).
float Orvi2DLivenessDetector::DefaultThreshold(int32_t detectLevel) {
  switch (std::abs(detectLevel)) {
    case 0:
    case 1:
      return 0.95f;
    case 2:
      return 0.99f;
    default:
      return 0.9f;
  }
}

// Checks size, then pose, then border, and reports the first that fails. A face that is both too
// small and turned away is therefore reported as too far.
uint32_t Orvi2DLivenessDetector::CheckFace(uint32_t width, uint32_t height,
                                           const FR_FaceInfo& face, const FR_Pose& pose) {
  const int64_t w = static_cast<int64_t>(width);
  const int64_t h = static_cast<int64_t>(height);
  const int64_t faceWidth = face.right - face.left;
  const auto fraction = [](int64_t side, double share) {
    return static_cast<int64_t>(static_cast<double>(side) * share);
  };
  // Both conditions must hold. At 640x480 the larger share is 32, so a 30 px face is too far; at
  // 4000x3000 it is 200, yet a 150 px face passes because it is not under 100.
  if (faceWidth < 100 && faceWidth < std::max(fraction(w, 0.05), fraction(h, 0.05))) {
    return FR_LIVENESS_STATUS_TOO_FAR;
  }
  // The smaller share counts: at 640x480 that is 384 out of 512 and 384, so a face 400 px wide is
  // too near.
  if (faceWidth > std::min(fraction(w, 0.8), fraction(h, 0.8))) return FR_LIVENESS_STATUS_TOO_NEAR;
  for (const float angle : {pose.pitch, pose.roll, pose.yaw}) {
    // A NaN angle is no pose that can be judged either.
    if (!(angle <= k2DLivenessPoseLimit && angle >= -k2DLivenessPoseLimit)) {
      return FR_LIVENESS_STATUS_POSE;
    }
  }
  // A twentieth of the side, at most 20 px. A 640 px wide frame gives 32, cut to 20, so `left`
  // must be at least 21 and `right` at most 619; a 200 px one gives 10.
  const int64_t marginX = std::min<int64_t>(w / 20, 20);
  if (face.right >= w - marginX || face.left <= marginX) return FR_LIVENESS_STATUS_NEAR_BORDER;
  const int64_t marginY = std::min<int64_t>(h / 20, 20);
  if (face.top <= marginY || face.bottom >= h - marginY) return FR_LIVENESS_STATUS_NEAR_BORDER;
  return 0;
}

int32_t Orvi2DLivenessDetector::Detect(const FR_Image* image,
                                       const FR_2DLivenessDetectConfig* config,
                                       FR_Face2DLivenessResult* results) {
  {
    // Reports a missing plug-in ahead of any argument error. The lock is let go again while the
    // arguments are checked.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (plugin_ == nullptr) return -8;
  }
  if (config == nullptr) return -4;
  if (config->size < k2DLivenessMinDetectConfigSize) return -7;
  if (config->faceInfos == nullptr || config->faceLandmarks == nullptr) return -4;
  if (image == nullptr) return -4;
  if (image->size < k2DLivenessMinImageSize) return -7;
  if (image->data == nullptr || results == nullptr) return -4;
  // Poses are read for every face, so they must be there too.
  if (config->count == 0 || config->facePoses == nullptr) return -4;
  // Every record is checked before any result is written, so -7 leaves all results untouched.
  for (uint32_t i = 0; i < config->count; ++i) {
    if (results[i].size < k2DLivenessMinResultSize ||
        config->faceInfos[i].size < k2DLivenessMinFaceInfoSize ||
        config->faceLandmarks[i].size < k2DLivenessMinLandmarkSize) {
      return -7;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Asked again because Finalize may have run on another thread since the first look.
  if (plugin_ == nullptr) return -8;
  try {
    return DetectLocked(*image, *config, results);
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (const cv::Exception&) {
    return -4;
  }
}

int32_t Orvi2DLivenessDetector::DetectLocked(const FR_Image& image,
                                             const FR_2DLivenessDetectConfig& config,
                                             FR_Face2DLivenessResult* results) {
  std::unique_ptr<FR_PerformanceStatus> measurement;
  // Created before the conversion, so the recorded time covers that and the face checks as well as
  // the plug-in.
  hv_utility::StopWatch watch;
  if (profiling_) {
    // Allocated up front, so that running out of memory fails the call before any result has been
    // written.
    measurement.reset(new (std::nothrow) FR_PerformanceStatus{});
    if (measurement == nullptr) return -2;
    measurement->size = sizeof(FR_PerformanceStatus);
  }
  cv::Mat bgr;
  if (!Liveness2DToBgr(image, &bgr)) return -4;
  // Width, height and the other fields stay the caller's; only the pixel description changes.
  // `bgr` has to live until the plug-in returns, since `data` points into it.
  FR_Image pluginImage = image;
  pluginImage.data = bgr.data;
  pluginImage.stride = static_cast<uint32_t>(bgr.step[0]);
  pluginImage.channels = 3;
  pluginImage.pixelFormat = FR_PIXEL_FORMAT_BGR;

  FaceRecords faces(config.count);
  for (uint32_t i = 0; i < config.count; ++i) {
    ORVI_LOG(VERBOSE) << "Check do antispoofing with pose";
    const uint32_t check =
        CheckFace(image.width, image.height, config.faceInfos[i], config.facePoses[i]);
    if (check != 0) {
      // Final for this face. It is written before the plug-in runs, so it stands even if the frame
      // fails afterwards, whereas the faces to be scored then keep what the caller had in them.
      results[i].status = check;
      results[i].confidence = 0.0f;
      continue;
    }
    faces.Judge(i, config.faceInfos[i], config.faceLandmarks[i], config.facePoses[i]);
  }
  int32_t code = 0;
  try {
    // The full count is passed, refused faces included, so that outputs keep the same indices as
    // the inputs. The call is made even when no face passed.
    code = plugin_->Detect(&pluginImage, faces.inputs.data(), faces.outputs.data(), config.count);
  } catch (const std::bad_alloc&) {
    // Passed on so that Detect answers -2, not the -1 of the handler below.
    throw;
  } catch (...) {
    // A plug-in that throws fails the frame, never the client.
    code = -1;
  }
  if (code < 0) {
    ORVI_LOG(ERROR) << "N detector Detect fail. Result: " << code;
    return code;
  }
  const float threshold =
      customThreshold_ > 0.0f ? customThreshold_ : DefaultThreshold(detectLevel_);
  for (uint32_t i = 0; i < config.count; ++i) {
    if (faces.inputs[i].judge == 0) continue;
    const float score = faces.outputs[i].score;
    results[i].confidence = score;
    // A score equal to the threshold counts as real.
    results[i].status = score >= threshold ? FR_LIVENESS_STATUS_REAL : FR_LIVENESS_STATUS_SPOOF;
  }
  if (measurement != nullptr) {
    measurement->times[5] = static_cast<uint64_t>(watch.TimeInMilliseconds());
    // Only a scored frame gets here, so a failed one leaves the previous measurement in place.
    std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
    lastMeasurement_ = std::move(measurement);
  }
  return 0;
}

/*
 * Sets up a face recognizer, a face tracker and, for two camera ids, an FNN detector for infrared
 * liveness, and holds the rules for weighing boxes, votes and confidences. CreateInstance makes
 * the recognizer and FNN detector and hands their references to the object; InitializeLocked
 * stores the paths and camera id, from which the recognizer's settings are then derived. Detect
 * checks its arguments, applies a requested tracking reset and returns a code without judging a
 * face. Counters, tracker and crop origin are shared state under one recursive mutex. The box and
 * confidence helpers work on their arguments alone.
 */
#include "InfraredLivenessDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

#include "2das/Orvi2DASDetectorFNN.h"
#include "FaceUtils.h"
#include "LivenessContract.h"
#include "LogMessage.h"
#include "OrviPropertyValue.h"
#include "OrviRecognizer2.h"

namespace {

constexpr uint32_t kInfraredGpuBit = 2;

bool InfraredCameraIn(const std::string& id, std::initializer_list<const char*> ids) {
  for (const char* one : ids) {
    if (id == one) return true;
  }
  return false;
}

int64_t InfraredBoxArea(const FR_Rectangle& box) {
  return static_cast<int64_t>(box.right - box.left) * (box.bottom - box.top);
}

// Crop edges are worked out in the box's own 16-bit arithmetic.
int16_t InfraredEdge(int a, int b) { return static_cast<int16_t>(2 * a - b); }

}  // namespace

// The tracker maker is the depth detector's. It alone may be left empty: CreateInstance insists on
// the other two, while InitializeLocked tests for this one.
InfraredLivenessDetector::Parts InfraredLivenessDetector::Parts::Default() {
  Parts parts;
  parts.makeRecognizer = [](IOrviRecognizer** out) { return OrviRecognizer2::CreateInstance(out); };
  parts.makeFnnDetector = [](IOrvi2DASDetector** out) {
    return Orvi2DASDetectorFNN::CreateInstance(out);
  };
  parts.makeTracker = DepthLivenessParts::Default().makeTracker;
  return parts;
}

bool InfraredLivenessDetector::CreateInstance(IOrviLivenessDetector** out) {
  return CreateInstance(Parts::Default(), out);
}

// Until the object exists, this function owns both references, so each failing step releases what
// was made before it. On success they belong to the object, whose destructor releases them.
bool InfraredLivenessDetector::CreateInstance(const Parts& parts, IOrviLivenessDetector** out) {
  if (out == nullptr || !parts.makeRecognizer || !parts.makeFnnDetector) return false;
  IOrviRecognizer* recognizer = nullptr;
  if (!parts.makeRecognizer(&recognizer) || recognizer == nullptr) return false;
  IOrvi2DASDetector* fnn = nullptr;
  if (!parts.makeFnnDetector(&fnn) || fnn == nullptr) {
    recognizer->Release();
    return false;
  }
  if (BaseObject::CreateRefCounted<InfraredLivenessDetector>(out, parts, recognizer, fnn)) {
    return true;
  }
  fnn->Release();
  recognizer->Release();
  return false;
}

InfraredLivenessDetector::InfraredLivenessDetector(const Parts& parts, IOrviRecognizer* recognizer,
                                                   IOrvi2DASDetector* fnnDetector)
    : parts_(parts), recognizer_(recognizer), fnnDetector_(fnnDetector) {}

InfraredLivenessDetector::~InfraredLivenessDetector() {
  // Has to run before the releases below, because the tracking reset inside it may still call the
  // FNN detector. The qualified name states that no override of a derived class is reached from a
  // destructor.
  InfraredLivenessDetector::Finalize();
  fnnResults_.clear();
  fnnConfidences_.clear();
  if (fnnDetector_ != nullptr) {
    fnnDetector_->Finalize();
    fnnDetector_->Release();
  }
  // The extended view holds a reference of its own, given back before the recognizer is finalised.
  if (recognizerEx_ != nullptr) recognizerEx_->Release();
  if (recognizer_ != nullptr) {
    recognizer_->Finalize();
    recognizer_->Release();
  }
}

int32_t InfraredLivenessDetector::InitializeLocked(const FR_LivenessDetectorConfig& config) {
  ORVI_LOG(INFO) << "preference=" << config.preference
                 << ",infraredCamId=" << OrviPropertyValue::OrEmpty(config.infraredCamId)
                 << ",enableMaskDetection=" << static_cast<int>(config.enableMaskDetection)
                 << ",maxFrameWH=" << config.maxFrameWidth << "x" << config.maxFrameHeight
                 << ",minFaceWidthRatio=" << config.minFaceWidthRatio;
  bundlePath_ = OrviPropertyValue::OrEmpty(config.appBundlePath);
  dataPath_ = OrviPropertyValue::OrEmpty(config.appDataPath);
  cachePath_ = OrviPropertyValue::OrEmpty(config.appCachePath);
  cameraId_ = OrviPropertyValue::OrEmpty(config.infraredCamId);
  // The paths and camera id are already stored when this or a later check fails, whereas the
  // schemes are replaced only after they load.
  if (bundlePath_.empty() || dataPath_.empty() || cachePath_.empty()) return -9;
  if (Liveness::IsRetiredScheme(config.featureScheme)) return -12;
  std::vector<FR_FaceFeatureScheme> schemes;
  const int32_t schemeCode = FaceUtils::LoadFaceFeatureSchemes(config.featureScheme, &schemes);
  if (schemeCode < 0) return schemeCode;
  schemes_ = schemes;
  if (parts_.makeTracker) tracker_ = parts_.makeTracker(0, schemes_);
  ResetTracking();
  ResetSingleFaceTrackingGoal();
  const int32_t recognizerCode = SetUpRecognizer(config);
  if (recognizerCode != 0) return recognizerCode;
  if (UsesFnn()) {
    FR_2DASDetectorConfig fnnConfig{};
    fnnConfig.size = sizeof(FR_2DASDetectorConfig);
    // These pointers borrow the member strings, which must stay unchanged while the configuration
    // is in use.
    fnnConfig.appBundlePath = bundlePath_.c_str();
    fnnConfig.appDataPath = dataPath_.c_str();
    fnnConfig.appCachePath = cachePath_.c_str();
    // Infrared set-up goes on without it: the FNN verdicts are advisory.
    fnnDetector_->Initialize(&fnnConfig);
  }
  return 0;
}

// Builds the settings in layers, where later blocks overwrite earlier ones, so their order
// matters. For chance_infrared the preference is 256, the frame limit 160 x 160, and the face
// ratio is first 0.1 and then 0.2, which stands. For union_v2_infrared only the preference, 2048,
// differs from the general case. The result borrows the path members.
FR_RecognizerConfig InfraredLivenessDetector::RecognizerConfig(
    const FR_LivenessDetectorConfig& config) const {
  FR_RecognizerConfig out{};
  out.size = sizeof(FR_RecognizerConfig);
  out.appBundlePath = bundlePath_.c_str();
  out.appDataPath = dataPath_.c_str();
  out.appCachePath = cachePath_.c_str();
  const bool gpu = (config.preference & kInfraredGpuBit) != 0;
  if (InfraredCameraIn(cameraId_, {"union_infrared", "union_v2_infrared", "union_v3_infrared"})) {
    out.preference = 2048;
  } else if (InfraredCameraIn(cameraId_, {"chance_infrared", "via_infrared", "gis_infrared"})) {
    out.preference = 256;
  } else {
    // Of the caller's preference only the GPU bit is carried over: 3 becomes 2, and 1 becomes 0.
    out.preference = gpu ? 2 : 0;
  }
  out.maxDetectionThreads = 2;
  out.maxFrameWidth = config.maxFrameWidth;
  out.maxFrameHeight = config.maxFrameHeight;
  out.minFaceWidthRatio = config.minFaceWidthRatio;
  out.detectOutputOrder = 2;
  if (InfraredCameraIn(cameraId_, {"union_v3_infrared", "msk_infrared", "chance_infrared",
                                   "via_infrared", "gis_infrared"})) {
    out.minFaceWidthRatio = 0.1f;
    out.maxFrameWidth = 160;
    out.maxFrameHeight = 160;
  }
  if (InfraredCameraIn(cameraId_, {"union_v3_infrared", "msk_infrared", "himax_infrared"})) {
    out.detectionModelSpeedLevel = 999;
    out.featurePreference = 16;
  }
  if (cameraId_ == "himax_infrared" && gpu) {
    ORVI_LOG(INFO) << "Cannot use GPU to anti-spoofing in Himax camera";
    // This camera is in neither preference list above, so the value is 2 here and clearing the bit
    // leaves 0.
    out.preference &= ~static_cast<int32_t>(kInfraredGpuBit);
  }
  if (InfraredCameraIn(cameraId_, {"chance_infrared", "via_infrared", "gis_infrared"})) {
    out.detectionModelSpeedLevel = 999;
    out.minFaceWidthRatio = 0.2f;
    out.featurePreference = 16;
  }
  return out;
}

// The engine option is set before Initialize. A positive code from Initialize counts as success
// and is returned as 0.
int32_t InfraredLivenessDetector::SetUpRecognizer(const FR_LivenessDetectorConfig& config) {
  const FR_RecognizerConfig recognizerConfig = RecognizerConfig(config);
  if (InfraredCameraIn(cameraId_, {"union_v3_infrared", "msk_infrared"})) {
    int32_t engine = 3;
    recognizer_->SetProperty("FaceRecognizer::SetDetectionInferenceEnginOption", &engine,
                             nullptr);
  }
  const int32_t code = recognizer_->Initialize(&recognizerConfig);
  if (code < 0) return code;
  // The view is fetched once and kept across repeated set-ups, since the destructor releases a
  // single reference.
  if (recognizerEx_ != nullptr) return 0;
  void* view = nullptr;
  if (!recognizer_->QueryInterface(2, &view) || view == nullptr) return -1;
  recognizerEx_ = static_cast<IOrviRecognizerEx*>(view);
  return 0;
}

bool InfraredLivenessDetector::UsesFnn() const {
  return cameraId_ == "union_v2_infrared" || cameraId_ == "union_v3_infrared";
}

// Drops the tracker but keeps the recognizer and FNN detector, which are finalised in the
// destructor, so a later Initialize can use them again.
int32_t InfraredLivenessDetector::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ResetTracking();
  tracker_.reset();
  return 0;
}

int32_t InfraredLivenessDetector::SetDetectorProperty(const char* key, void* value) {
  if (std::strcmp(key, "FR::LivenessDetect::EnableInfraredLiteMode") != 0) return -4;
  if (value == nullptr) return -4;
  // One byte is read and non-zero means on: 1 sets the rates to 20, 0 sets them back to 30.
  liteMode_ = OrviPropertyValue::Read<uint8_t>(value) != 0;
  std::fill(std::begin(rates_), std::end(rates_), liteMode_ ? 20.0f : 30.0f);
  return 0;
}

// Arguments are checked before the lock is taken, and a non-zero check code goes straight back. A
// reset request takes effect even though the call then ends in -11. This body does not write to
// the results.
int32_t InfraredLivenessDetector::Detect(const FR_LivenessDetectConfig* config,
                                         const FR_Image* /*image*/,
                                         const FR_DepthMap* /*depthMap*/,
                                         const FR_Rectangle* /*faces*/, uint32_t count,
                                         FR_FaceLivenessResult* results) {
  if (const int32_t checked = CheckDetectArgs(config, count, results); checked != 0) return checked;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (config->resetTracking != 0) ResetTracking();
  if (profiling_) {
    // Prepared as for a judged frame; with no judgement here it is dropped unused.
    std::unique_ptr<FR_PerformanceStatus> measurement(new (std::nothrow) FR_PerformanceStatus{});
    if (measurement == nullptr) return -2;
    measurement->size = sizeof(FR_PerformanceStatus);
  }
  return -11;
}

// Level 1 doubles the goals and window of level 0. At other levels the present values stay.
void InfraredLivenessDetector::ResetSingleFaceTrackingGoal() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (goalLevel_ == 0) {
    livenessGoal_ = 3, spoofingGoal_ = 7, goalWindow_ = 7;
  } else if (goalLevel_ == 1) {
    livenessGoal_ = 6, spoofingGoal_ = 14, goalWindow_ = 14;
  }
  ORVI_LOG(VERBOSE) << "singleFaceMotionTrackingLivenessGoal: " << livenessGoal_;
  ORVI_LOG(VERBOSE) << "singleFaceMotionTrackingSpoofingGoal: " << spoofingGoal_;
}

// Takes the lock itself although Detect and Finalize already hold it, which is why the mutex must
// be recursive. The frame and vote counts and the FNN history are cleared in detection mode 2
// only; the live and spoof counts and the confidences are cleared in every mode.
void InfraredLivenessDetector::ResetTracking() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (tracker_ != nullptr) tracker_->Reset(nullptr);
  if (detectionMode_ == 2) {
    frameCount_ = 0;
    voteCount_ = 0;
    if (UsesFnn()) {
      // The detector and the two lists start afresh together, so old FNN verdicts do not mix with
      // new ones.
      fnnDetector_->Reset(0);
      fnnResults_.clear();
      fnnConfidences_.clear();
    }
  }
  liveCount_ = 0;
  spoofCount_ = 0;
  confidences_.clear();
}

int32_t InfraredLivenessDetector::InitializeNirAntiSpoofing(
    const FR_LivenessDetectorConfig* config) {
  return config == nullptr ? -4 : 0;
}

int32_t InfraredLivenessDetector::FinalizeNirAntiSpoofing() { return 0; }

float InfraredLivenessDetector::calculateFrRectIou(const FR_Rectangle& a, const FR_Rectangle& b) {
  const int64_t width = std::min(a.right, b.right) - std::max(a.left, b.left);
  const int64_t height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  // Both sides are tested because two negative lengths would multiply to a positive overlap. Two
  // 10 x 10 boxes shifted by 5 columns share 50 of 150, about 0.33, which just passes the 0.3
  // limit of the consistency check.
  const int64_t overlap = width > 0 && height > 0 ? width * height : 0;
  const int64_t together = InfraredBoxArea(a) + InfraredBoxArea(b) - overlap;
  // Two empty boxes share nothing; a zero divisor would make a NaN.
  if (together == 0) return 0.0f;
  return static_cast<float>(overlap) / static_cast<float>(together);
}

bool InfraredLivenessDetector::checkConsistencyOfColorBbAndNirBb(const FR_Rectangle& color,
                                                                 const FR_Rectangle& infrared) {
  return calculateFrRectIou(color, infrared) > 0.3f;
}

// Compares box 1 with box 0 and ignores the rest, so the caller's order decides the answer.
// Against a first box of 100 x 100, one of 60 x 60 gives exactly 0.36 and fails, while 61 x 61
// passes.
bool InfraredLivenessDetector::checkSecondaryFaceLargeEnough(const FR_Rectangle* boxes,
                                                             uint32_t count) {
  if (boxes == nullptr || count < 2) return false;
  const int64_t first = InfraredBoxArea(boxes[0]);
  if (first == 0) return false;
  return static_cast<float>(InfraredBoxArea(boxes[1])) / static_cast<float>(first) > 0.36f;
}

bool InfraredLivenessDetector::checkLargestFaceTooClose(const FR_Rectangle* boxes,
                                                        uint32_t /*frameWidth*/,
                                                        uint32_t /*frameHeight*/, uint32_t count) {
  for (uint32_t i = 0; boxes != nullptr && i < count; ++i) {
    const auto width = static_cast<uint32_t>(boxes[i].right - boxes[i].left);
    // A fixed limit in pixels, whatever the frame size: 208 is still accepted, 209 is too close.
    if (width > 208) return true;
  }
  return false;
}

// An S-curve over the share of live votes pushes clear majorities towards 0 or 1. Equal votes give
// 0.5, and 3 live to 1 spoof give a share of 0.75 and about 0.92. No votes at all give 0, not the
// 0.5 of a tie.
float InfraredLivenessDetector::calculateConfidence(unsigned live, unsigned spoof) {
  if (live == 0 && spoof == 0) return 0.0f;
  const double share = static_cast<double>(live) / (static_cast<double>(live) + spoof);
  return static_cast<float>(0.5 + 0.5 * std::tanh(5.0 * (share - 0.5)));
}

float InfraredLivenessDetector::getAverageConfidence(const std::vector<float>& confidences) {
  if (confidences.empty()) return 0.5f;
  return std::accumulate(confidences.begin(), confidences.end(), 0.0f) /
         static_cast<float>(confidences.size());
}

// A single 1 decides the outcome, however many other values there are; an empty list gives 0.
int32_t InfraredLivenessDetector::getFnnFinalResult(const std::vector<int32_t>& results) {
  return std::find(results.begin(), results.end(), 1) != results.end() ? 1 : 0;
}

float InfraredLivenessDetector::getFnnFinalConfidence(const std::vector<float>& confidences) {
  // Empty input gives -1 here, where getAverageConfidence gives a neutral 0.5, so callers must
  // tell it apart from a real mean.
  if (confidences.empty()) return -1.0f;
  return std::accumulate(confidences.begin(), confidences.end(), 0.0f) /
         static_cast<float>(confidences.size());
}

int32_t InfraredLivenessDetector::CropNirFaceImage(const cv::Mat& infrared,
                                                   const FR_Rectangle& face, cv::Mat* out) {
  if (out == nullptr || infrared.empty()) return -4;
  // Each edge moves out by one box length, which triples the box before clipping: columns 100..140
  // become 60..180, and 60..160 on a frame 160 wide.
  const int left = std::max<int>(0, InfraredEdge(face.left, face.right));
  const int top = std::max<int>(0, InfraredEdge(face.top, face.bottom));
  const int right = std::min<int>(InfraredEdge(face.right, face.left), infrared.cols);
  const int bottom = std::min<int>(InfraredEdge(face.bottom, face.top), infrared.rows);
  // A box off the frame or turned inside out leaves nothing to copy.
  if (right <= left || bottom <= top) return -4;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Stored only once the box has passed the check, so a refused one leaves the former origin.
  // Adding it to a position in the crop gives the position in the frame.
  cropOrigin_ = cv::Point(left, top);
  // A null u marks a Mat over memory that OpenCV did not allocate; such a frame is cloned first.
  const cv::Mat source = infrared.u == nullptr ? infrared.clone() : infrared;
  const cv::Rect region(left, top, right - left, bottom - top);
  cv::Mat crop(region.size(), source.type(), cv::Scalar::all(255));
  // The crop already has the region's size and type, so copyTo fills it in place and out gets
  // pixels separate from the frame's.
  source(region).copyTo(crop);
  *out = crop;
  return 0;
}

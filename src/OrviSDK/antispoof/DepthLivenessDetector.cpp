/*
 * Judges from a depth map whether faces are live, and steadies the answer over frames.
 * Initialization builds the engine, stabiliser and tracker that Detect needs. Under mutex_, Detect
 * has JudgeDepth obtain a raw status per face through AntiSpoof, which for camera "arima" consults
 * an infrared picture first. Detection mode 1 then smooths the statuses per track, and mode 2
 * votes over frames for a single face. Early frames also measure the frame rate that scales the
 * voting goals. For camera "himax", a last step outside the lock may turn too near into too far.
 */
#include "DepthLivenessDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <opencv2/imgproc.hpp>
#include <set>

#include "2das/PluginLibrary.h"
#include "DasModelDesc.h"
#include "DasStabilizerImp.h"
#include "FaceUtils.h"
#include "LivenessContract.h"
#include "LogMessage.h"
#include "hv_utility/time/stop_watch.h"

namespace {

// Cameras whose infrared option may be set.
const std::set<std::string> kIr3DCameraSet = {"arima", "d415"};

// Callers state the size of their own struct in each record, and a record below these minimums is
// answered with -7.
constexpr uint32_t kDepthMinDepthMapSize = 40;
constexpr uint32_t kDepthMinResultSize = 12;
constexpr uint32_t kDepthMinFeatureSize = 8208;
constexpr uint32_t kDepthMinLandmarkSize = 408;
constexpr uint32_t kDepthMinInfraredSize = 40;
constexpr uint32_t kDepthFrameRateSamples = 5;
constexpr uint16_t kDepthWarmUpValue = 500;
constexpr float kDepthMatchingIou = 0.3f;

uint32_t DepthPublicStatus(DasLivenessStatus status) {
  // The engine also answers 6 (near the border), which its status list does not name.
  switch (static_cast<int>(status)) {
    case DAS_LIVE:
      return FR_LIVENESS_STATUS_REAL;
    case DAS_SPOOF:
      return FR_LIVENESS_STATUS_SPOOF;
    case DAS_POSE:
      return FR_LIVENESS_STATUS_POSE;
    case DAS_TOO_FAR:
      return FR_LIVENESS_STATUS_TOO_FAR;
    case DAS_TOO_NEAR:
      return FR_LIVENESS_STATUS_TOO_NEAR;
    case 6:
      return FR_LIVENESS_STATUS_NEAR_BORDER;
    default:
      return FR_LIVENESS_STATUS_UNKNOWN;
  }
}

// The i-th record of a packed array stepped over by each record's own size; null when a record
// is below `minSize`.
template <class Record>
std::vector<const Record*> DepthPackedRecords(const Record* first, uint32_t count,
                                              uint32_t minSize) {
  std::vector<const Record*> records;
  const uint8_t* at = reinterpret_cast<const uint8_t*>(first);
  for (uint32_t i = 0; i < count; ++i) {
    const Record* record = reinterpret_cast<const Record*>(at);
    // The empty vector stands for a bad record, so callers compare the result's size with count.
    // Refusing small sizes also guarantees that the step to the next record moves forward.
    if (record->size < minSize) return {};
    records.push_back(record);
    at += record->size;
  }
  return records;
}

// The right and bottom edges must be strictly inside: on a map 640 wide, 639 is the largest right
// edge accepted. The signed checks come first, so both edges are positive when they are cast to
// unsigned.
bool DepthBoxFits(const FR_Rectangle& box, uint32_t width, uint32_t height) {
  return box.left >= 0 && box.top >= 0 && box.right > box.left && box.bottom > box.top &&
         static_cast<uint32_t>(box.right) < width && static_cast<uint32_t>(box.bottom) < height;
}

const uint16_t* DepthPixels(const FR_DepthMap& map) {
  return static_cast<const uint16_t*>(map.data);
}

// Mean of the box's depth values from 1 to 2000; -1 for a box off the map.
double DepthAverageDistance(const FR_DepthMap& map, const FR_Rectangle& box) {
  if (!DepthBoxFits(box, map.width, map.height)) return -1;
  double sum = 0;
  uint64_t n = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    // Rows are taken to be packed, width values each with no padding between them.
    const uint16_t* row = DepthPixels(map) + static_cast<size_t>(y) * map.width;
    for (int x = box.left; x < box.right; ++x) {
      if (row[x] >= 1 && row[x] <= 2000) {
        sum += row[x];
        ++n;
      }
    }
  }
  // A box that fits but holds no value from 1 to 2000 averages 0, which callers can tell from the
  // -1 of a box off the map.
  return n == 0 ? 0 : sum / static_cast<double>(n);
}

int64_t DepthBoxArea(const FR_Rectangle& box) {
  // Sides of client boxes reach 65,535 px, so their product needs 64 bits.
  return static_cast<int64_t>(box.right - box.left) * (box.bottom - box.top);
}

// Shared area divided by the area covered together. Two 10 by 10 boxes shifted by 5 share 50 of
// 150, which gives 0.33. Boxes that do not overlap give 0, and so do two without area, which
// avoids a division by zero.
float DepthIou(const FR_Rectangle& a, const FR_Rectangle& b) {
  const int64_t width = std::min(a.right, b.right) - std::max(a.left, b.left);
  const int64_t height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  const float area = width > 0 && height > 0 ? static_cast<float>(width * height) : 0.0f;
  const float areaA = static_cast<float>(DepthBoxArea(a));
  const float areaB = static_cast<float>(DepthBoxArea(b));
  const float together = areaA + areaB - area;
  return together > 0 ? area / together : 0.0f;
}

HVF::HVFFace DepthEngineFace(const FR_Rectangle& box, const FR_FaceLandmark& landmark) {
  HVF::HVFFace face{};
  face.left = box.left;
  face.top = box.top;
  face.right = box.right;
  face.bottom = box.bottom;
  for (int k = 0; k < 5; ++k) face.points[k] = {landmark.points[k].x, landmark.points[k].y};
  return face;
}

// Reduces each k by k block to its highest or lowest value. The output is square, sized by the
// rows alone: 20 rows with k = 8 give 3 by 3, so columns from 24 on are not read, and cells beyond
// a narrower image stay 0. Input that is empty or not 8-bit gives an empty result.
void DepthPool(const cv::Mat& image, cv::Mat* out, int k, bool maxima) {
  if (out == nullptr) return;
  if (image.empty() || k <= 0 || image.depth() != CV_8U) {
    *out = cv::Mat();
    return;
  }
  const int n = (image.rows + k - 1) / k;
  *out = cv::Mat::zeros(n, n, CV_8U);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const int top = k * i;
      const int left = k * j;
      if (top >= image.rows || left >= image.cols) continue;
      // Blocks at the lower and right edges are cut to the image; with 20 rows and k = 8 the last
      // one is 4 high.
      const cv::Rect block(left, top, std::min(k, image.cols - left),
                           std::min(k, image.rows - top));
      cv::Mat channel;
      // minMaxLoc needs a single channel when it reports through these arguments, so the first one
      // is taken for colour images.
      cv::extractChannel(image(block), channel, 0);
      double low = 0;
      double high = 0;
      cv::minMaxLoc(channel, &low, &high);
      out->at<uint8_t>(i, j) = static_cast<uint8_t>(maxima ? high : low);
    }
  }
}

}  // namespace

// Times one judgement. Lap returns the milliseconds since the previous lap and restarts the stage
// watch, while the total watch runs on for the final entry.
struct DepthLivenessDetector::Measurement {
  FR_PerformanceStatus record{sizeof(FR_PerformanceStatus), {}};
  hv_utility::StopWatch total;
  hv_utility::StopWatch stage;
  uint64_t Lap() {
    const int64_t ms = stage.TimeInMilliseconds();
    stage.Restart();
    return static_cast<uint64_t>(ms);
  }
};

bool DepthLivenessDetector::CreateInstance(IOrviLivenessDetector** out) {
  return CreateInstance(DepthLivenessParts::Default(), out);
}

bool DepthLivenessDetector::CreateInstance(const DepthLivenessParts& parts,
                                           IOrviLivenessDetector** out) {
  return BaseObject::CreateRefCounted<DepthLivenessDetector>(out, parts);
}

DepthLivenessDetector::DepthLivenessDetector(const DepthLivenessParts& parts) : parts_(parts) {
  if (parts_.makeInfraredFinder) infraredFinder_ = parts_.makeInfraredFinder();
}

DepthLivenessDetector::~DepthLivenessDetector() {
  // Finalize comes first because it still uses the stabiliser, tracker and engine that are
  // released afterwards.
  DepthLivenessDetector::Finalize();
  infraredFinder_.reset();
  engine_.reset();
  ondraLib_.reset();
}

// Takes no lock itself. The order of the checks decides which code a config with several errors
// gets. If the feature schemes fail to load, the new engine is already in place; on a first
// attempt there is no tracker then, and JudgeDepth answers -8.
int32_t DepthLivenessDetector::InitializeLocked(const FR_LivenessDetectorConfig& config) {
  bundlePath_ = config.appBundlePath != nullptr ? config.appBundlePath : "";
  const std::string dataPath = config.appDataPath != nullptr ? config.appDataPath : "";
  if (dataPath.empty()) return -9;
  if (!MakePluginCacheFolder(dataPath, &cacheDataDir_)) return -1;
  cachePath_ = config.appCachePath != nullptr ? config.appCachePath : "";
  cameraId_ = config.depthCamId != nullptr ? config.depthCamId : "";
  if (bundlePath_.empty() || cacheDataDir_.empty() || cachePath_.empty()) return -9;
  if (Liveness::IsRetiredScheme(config.featureScheme)) return -12;
  std::shared_ptr<HVOndraLib> library = ondraLib_;
  if (library == nullptr) library = std::make_shared<HVOndraLib>(bundlePath_);
  // Mode 0 alone goes on; mode 1 answers -12 and other values -4.
  if (config.livenessMode != 0) return config.livenessMode == 1 ? -12 : -4;
  if (config.depthCamId == nullptr) return -4;
  if (!DasModelDesc::IsSafeCameraId(cameraId_)) return -4;
  const int32_t engineCode = SetUpEngine(cameraId_);
  if (engineCode != 0) return engineCode;
  std::vector<FR_FaceFeatureScheme> schemes;
  const int32_t schemeCode = FaceUtils::LoadFaceFeatureSchemes(config.featureScheme, &schemes);
  if (schemeCode != 0) return schemeCode;
  if (parts_.makeTracker) tracker_ = parts_.makeTracker(0, schemes);
  ResetTracking();
  // The frame rate is measured afresh after each initialization. The flag has to be cleared before
  // ComputeGoals, which then uses the unscaled goals instead of those of an earlier rate.
  frameRateKnown_ = false;
  hasLastFrameTime_ = false;
  frameRateSamples_.clear();
  averageFrameRate_ = 0;
  ComputeGoals();
  ondraLib_ = library;
  schemes_ = schemes;
  if (cameraId_ == "arima" && infraredFinder_ != nullptr) {
    // Goes on whatever the recognizer answers: one that failed finds no face later.
    infraredFinder_->Initialize(bundlePath_, dataPath, cachePath_);
  }
  // Settings that cannot be read do not fail the initialization.
  ReadCameraSettings();
  return 0;
}

// Builds the engine and stabiliser in local variables and stores them once both are ready, so a
// failure leaves the earlier pair in place.
int32_t DepthLivenessDetector::SetUpEngine(const std::string& cameraId) {
  auto engine = std::make_shared<DasEngineImp>();
  const FR_DasEngineConfig engineConfig{40, bundlePath_.c_str(), cacheDataDir_.c_str(),
                                        cachePath_.c_str(), cameraId.c_str()};
  if (!engine->Initialize(&engineConfig)) {
    ORVI_LOG(ERROR) << "spDasEngine->Initialize(&dasEngineConfig) ? 0 : -1:" << -1;
    return -1;
  }
  auto stabilizer = std::make_shared<DasStabilizerImp>();
  const std::string modelFolder = JoinPluginPath(bundlePath_, "model") + "/";
  if (!stabilizer->Initialize(modelFolder.c_str(), cameraId.c_str())) return -8;
  engine_ = engine;
  stabilizer_ = stabilizer;
  return 0;
}

void DepthLivenessDetector::ReadCameraSettings() {
  DasCameraDesc desc;
  std::string errors;
  // On failure the range and limits keep the values they already had, and the same holds for a
  // setting absent from the file.
  if (!DasModelDesc::Read(bundlePath_, cameraId_, &desc, &errors)) return;
  if (desc.hasValidRange) {
    validRange_[0] = static_cast<float>(desc.validRange[0]);
    validRange_[1] = static_cast<float>(desc.validRange[1]);
  }
  if (desc.hasAngleLimits) std::copy(desc.angleLimits, desc.angleLimits + 3, angleLimits_);
}

// The engine is finalized but its pointer stays; it is the missing tracker that makes later
// judgements answer -8. ResetTracking must run before the tracker is dropped, and as the
// stabiliser is gone by then, it skips removing users there.
int32_t DepthLivenessDetector::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (stabilizer_ != nullptr) stabilizer_->Finalize();
  stabilizer_.reset();
  if (engine_ != nullptr) engine_->Finalize();
  ResetTracking();
  tracker_.reset();
  return 0;
}

int32_t DepthLivenessDetector::GetDetectorProperty(const char* key, void* value) {
  if (std::strcmp(key, "FR::LivenessDetect::InfraredCalibrationStatus") != 0) return -4;
  if (value == nullptr) return -4;
  // The status exists for infrared option 2 only, and other options answer -11. JudgeDepth sets
  // both values to 0 after each successful frame.
  if (infraredOption_ != 2) return -11;
  auto* status = static_cast<FR_InfraredCalibrationStatus*>(value);
  if (status->size < sizeof(FR_InfraredCalibrationStatus)) return -7;
  status->status = calibrationStatus_.status;
  status->value = calibrationStatus_.value;
  return 0;
}

int32_t DepthLivenessDetector::Detect(const FR_LivenessDetectConfig* config, const FR_Image* image,
                                      const FR_DepthMap* depthMap, const FR_Rectangle* faces,
                                      uint32_t count, FR_FaceLivenessResult* results) {
  if (const int32_t checked = CheckDetectArgs(config, count, results); checked != 0) return checked;
  // The camera id is copied while the lock is held, so the distance step below can run without it,
  // even if another thread initializes the detector again.
  std::string camera;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
      const int32_t code = JudgeDepth(*config, depthMap, faces, count, results);
      if (code < 0) return code;
    } catch (const std::bad_alloc&) {
      return -2;
    }
    camera = cameraId_;
  }
  if (camera != "himax") return 0;
  return RefineHimaxDistance(image, depthMap, faces, count, results);
}

int32_t DepthLivenessDetector::JudgeDepth(const FR_LivenessDetectConfig& config,
                                          const FR_DepthMap* depthMap, const FR_Rectangle* faces,
                                          uint32_t count, FR_FaceLivenessResult* results) {
  if (engine_ == nullptr || tracker_ == nullptr) return -8;
  std::unique_ptr<Measurement> measurement;
  if (profiling_) {
    measurement.reset(new (std::nothrow) Measurement());
    if (measurement == nullptr) return -2;
  }
  // Faces that no later step decides keep these defaults, undetermined with confidence 0. The
  // arima path relies on this, because it writes the first entry only.
  std::vector<DasLivenessStatus> statuses(count, DAS_UNDETERMINED);
  std::vector<float> confidences(count, 0.0f);
  int32_t code = AntiSpoof(depthMap, config.infraredImage, faces, config.facePoses,
                           config.faceLandmarks, count, statuses.data());
  if (code < 0) return code;
  if (!frameRateKnown_) {
    const bool decided = std::any_of(statuses.begin(), statuses.end(), [](DasLivenessStatus s) {
      return s == DAS_LIVE || s == DAS_SPOOF;
    });
    // The extra run is skipped once this frame has a live or spoof verdict, or when enough samples
    // are in.
    if (!decided && frameRateSamples_.size() < kDepthFrameRateSamples) {
      WarmUp(config, depthMap, faces);
    }
    MeasureFrameRate();
  }
  if (measurement != nullptr) measurement->record.times[2] = measurement->Lap();
  if (detectionMode_ == 1) {
    StabiliseTracked(config, faces, count, &statuses, &confidences, &code);
    if (code < 0) return code;
  } else if (detectionMode_ == 2) {
    // Mode 2 keeps one set of votes, so it accepts exactly one face. The check comes after the
    // engine has run.
    if (count != 1) return -4;
    if (config.resetTracking != 0) ResetTracking();
    // With an infrared option set, cameras other than arima skip the vote: their raw status goes
    // out with confidence 0.
    if (infraredOption_ == 0 || cameraId_ == "arima") {
      VoteSingleFace(&statuses[0], &confidences[0]);
    }
  }
  if (measurement != nullptr) measurement->record.times[3] = measurement->Lap();
  for (uint32_t i = 0; i < count; ++i) {
    // Sizes are checked while writing, so when a later entry is too small the earlier ones are
    // already filled. The size is then set to the 12 bytes this detector fills.
    if (results[i].size < kDepthMinResultSize) return -7;
    results[i].size = kDepthMinResultSize;
    results[i].status = DepthPublicStatus(statuses[i]);
    results[i].confidence = confidences[i];
  }
  calibrationStatus_.status = 0;
  calibrationStatus_.value = 0;
  if (measurement != nullptr) {
    measurement->record.times[5] = static_cast<uint64_t>(measurement->total.TimeInMilliseconds());
    // A record that cannot be allocated does not fail the frame; the previous measurement stays
    // available.
    std::unique_ptr<FR_PerformanceStatus> record(new (std::nothrow)
                                                     FR_PerformanceStatus(measurement->record));
    std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
    if (record != nullptr) lastMeasurement_ = std::move(record);
  }
  return 0;
}

// Runs the judgement once on a flat plane while the frame rate is being measured. Its verdict
// and its failure are dropped: the frame's own verdicts stand.
void DepthLivenessDetector::WarmUp(const FR_LivenessDetectConfig& config,
                                   const FR_DepthMap* depthMap, const FR_Rectangle* faces) {
  // The copied header keeps the size, format and dimensions, and only the pixels are replaced.
  // Depth map and faces need no checks here, as the frame's own AntiSpoof call has just accepted
  // them.
  FR_DepthMap plane = *depthMap;
  std::vector<uint16_t> pixels(static_cast<size_t>(depthMap->width) * depthMap->height,
                               kDepthWarmUpValue);
  plane.data = pixels.data();
  // A level pose lies within angle limits of 0 or more, so the arima path does not stop early with
  // DAS_POSE.
  const FR_Pose level{0, 0, 0};
  DasLivenessStatus ignored = DAS_UNDETERMINED;
  AntiSpoof(&plane, config.infraredImage, faces, &level, config.faceLandmarks, 1, &ignored);
}

// Needs seven calls: the first stores a time, the next five each add a sample, and the seventh
// averages them and rescales the goals. Frames 40 ms apart give 25 a second. A clock that does not
// advance adds no sample, so without nowMs the rate stays unknown and mode 2 never decides.
void DepthLivenessDetector::MeasureFrameRate() {
  const int64_t now = parts_.nowMs ? parts_.nowMs() : 0;
  if (!hasLastFrameTime_) {
    hasLastFrameTime_ = true;
  } else if (frameRateSamples_.size() >= kDepthFrameRateSamples) {
    double sum = 0;
    for (double sample : frameRateSamples_) sum += sample;
    averageFrameRate_ = sum / static_cast<double>(frameRateSamples_.size());
    ORVI_LOG(VERBOSE) << "Average FPS: " << averageFrameRate_;
    frameRateSamples_.clear();
    frameRateKnown_ = true;
    ComputeGoals();
  } else if (now > lastFrameTimeMs_) {
    frameRateSamples_.push_back(1000.0 / static_cast<double>(now - lastFrameTimeMs_));
  }
  lastFrameTimeMs_ = now;
}

void DepthLivenessDetector::StabiliseTracked(const FR_LivenessDetectConfig& config,
                                             const FR_Rectangle* faces, uint32_t count,
                                             std::vector<DasLivenessStatus>* statuses,
                                             std::vector<float>* confidences, int32_t* code) {
  *code = 0;
  if (config.resetTracking != 0) ResetTracking();
  if (config.faceFeatures == nullptr) {
    *code = -4;
    return;
  }
  const auto features = DepthPackedRecords(config.faceFeatures, count, kDepthMinFeatureSize);
  if (features.size() != count) {
    *code = -7;
    return;
  }
  std::vector<LivenessTrackFace> trackFaces(count);
  for (uint32_t i = 0; i < count; ++i) trackFaces[i] = {faces[i], features[i]};
  std::vector<uint32_t> ids;
  std::vector<uint32_t> newIds;
  std::vector<uint32_t> endedIds;
  // A tracker failure is not an error for the caller: the code stays 0 and the raw statuses go out
  // with confidence 0.
  if (tracker_->Update(config.trackingThreshold, trackFaces, &ids, &newIds, &endedIds) < 0 ||
      ids.size() != count || stabilizer_ == nullptr) {
    return;
  }
  // Ended tracks go before new ones are added, so an id found in both lists starts again with
  // fresh counts.
  for (uint32_t id : endedIds) stabilizer_->RemoveUser(id);
  for (uint32_t id : newIds) stabilizer_->AddUser(id);
  std::vector<DasLivenessStatus> stable(count, DAS_UNDETERMINED);
  std::vector<float> stableConfidences(count, 0.0f);
  if (stabilizer_->UpdateUserInfo(ids.data(), statuses->data(), count, stable.data(),
                                  stableConfidences.data())) {
    *statuses = stable;
    *confidences = stableConfidences;
  }
}

// Turns the single face's status into a vote. While the frame rate is unknown nothing is counted.
// Once live or spoof is decided, that answer is repeated until ResetTracking, whatever later
// frames say.
void DepthLivenessDetector::VoteSingleFace(DasLivenessStatus* status, float* confidence) {
  *confidence = 0;
  if (!frameRateKnown_) {
    *status = DAS_UNDETERMINED;
    return;
  }
  if (decided_ == DAS_LIVE || decided_ == DAS_SPOOF) {
    *status = decided_;
    *confidence = calculateConfidence(liveCount_, spoofCount_);
    return;
  }
  switch (*status) {
    case DAS_LIVE:
      ++liveCount_;
      *status = DAS_UNDETERMINED;
      break;
    case DAS_SPOOF:
      ++spoofCount_;
      *status = DAS_UNDETERMINED;
      break;
    case DAS_UNDETERMINED:
      ++undeterminedCount_;
      break;
    // Pose, distance and border statuses are passed on as they are, with confidence 0 and without
    // a vote.
    default:
      return;
  }
  const int64_t total = static_cast<int64_t>(liveCount_) + spoofCount_;
  const int64_t live = liveCount_;
  // With goals of 3 live and 7 spoof, two live frames decide early, since 2 * 2 >= 3. Once more
  // than 3 votes are in, the shortcut is closed: live then needs 3 votes, or spoof needs 7. Live
  // is tested first, so it wins when both goals are met.
  if (total > liveGoal_) {
    if (live >= liveGoal_) {
      decided_ = DAS_LIVE;
    } else if (static_cast<int64_t>(spoofCount_) >= spoofGoal_) {
      decided_ = DAS_SPOOF;
    }
  } else if (2 * live >= liveGoal_) {
    decided_ = DAS_LIVE;
  }
  if (decided_ == DAS_LIVE || decided_ == DAS_SPOOF) {
    *status = decided_;
    *confidence = calculateConfidence(liveCount_, spoofCount_);
    return;
  }
  // Too many undetermined frames report spoof, but decided_ is not set, so later votes can still
  // settle on live. The confidence stays 0.
  if (static_cast<int64_t>(undeterminedCount_) >= undeterminedGoal_) *status = DAS_SPOOF;
}

// An S-curve over the live share: an even split gives 0.5, two live votes without spoof about
// 0.993. It expresses the live side even for a spoof verdict, so seven spoof votes alone give
// about 0.007. No votes also give 0.5, avoiding a division by zero.
float DepthLivenessDetector::calculateConfidence(unsigned live, unsigned spoof) {
  if (live + spoof == 0) return 0.5f;
  const float ratio = static_cast<float>(live) / static_cast<float>(live + spoof);
  return static_cast<float>(0.5 + 0.5 * std::tanh(5.0 * (static_cast<double>(ratio) - 0.5)));
}

void DepthLivenessDetector::ResetTracking() {
  if (tracker_ != nullptr) {
    std::vector<uint32_t> ids;
    tracker_->Reset(&ids);
    if (stabilizer_ != nullptr) {
      for (uint32_t id : ids) {
        // DasStabilizerImp refuses a removal only when it is not initialized, and then the
        // remaining ids would be refused as well.
        if (!stabilizer_->RemoveUser(id)) break;
      }
    }
  }
  // The vote counts are cleared in mode 2 alone, while the decision is dropped in every mode.
  if (detectionMode_ == 2) liveCount_ = spoofCount_ = undeterminedCount_ = 0;
  decided_ = DAS_UNDETERMINED;
}

// The base goals are meant for up to 10 frames a second and grow with faster rates. At 25 a second
// and level 0 the scale is 2.5, so the goals become 7 live and 17 spoof, fractions cut off. Levels
// other than 0 and 1 leave the goals as they are.
void DepthLivenessDetector::ComputeGoals() {
  const double scale = frameRateKnown_ ? std::max(averageFrameRate_ / 10.0, 1.0) : 1.0;
  if (goalLevel_ == 0) {
    liveGoal_ = static_cast<int32_t>(3 * scale);
    spoofGoal_ = undeterminedGoal_ = static_cast<int32_t>(7 * scale);
  } else if (goalLevel_ == 1) {
    liveGoal_ = static_cast<int32_t>(6 * scale);
    spoofGoal_ = undeterminedGoal_ = static_cast<int32_t>(14 * scale);
  } else {
    return;
  }
  ORVI_LOG(VERBOSE) << "singleFaceMotionTrackingLivenessGoal: " << liveGoal_;
  ORVI_LOG(VERBOSE) << "singleFaceMotionTrackingSpoofingGoal: " << spoofGoal_;
}

bool DepthLivenessDetector::AcceptsInfraredOption() const {
  return kIr3DCameraSet.count(cameraId_) != 0;
}

// Checks the input, converts faces and poses to the engine's types and fills one raw status per
// face. Landmarks are stepped over by their own size, while faces and poses are plain arrays
// indexed directly.
int32_t DepthLivenessDetector::AntiSpoof(const FR_DepthMap* depthMap,
                                         const FR_InfraredImage* infrared,
                                         const FR_Rectangle* faces, const FR_Pose* poses,
                                         const FR_FaceLandmark* landmarks, uint32_t count,
                                         DasLivenessStatus* out) {
  if (engine_ == nullptr) return -8;
  if (depthMap == nullptr) return -4;
  if (depthMap->size < kDepthMinDepthMapSize) return -7;
  if (count == 0 || out == nullptr || depthMap->data == nullptr || faces == nullptr ||
      landmarks == nullptr || poses == nullptr || depthMap->depthFormat != FR_DEPTH_FORMAT_U16 ||
      depthMap->width == 0 || depthMap->height == 0) {
    return -4;
  }
  const auto records = DepthPackedRecords(landmarks, count, kDepthMinLandmarkSize);
  if (records.size() != count) return -7;
  std::vector<HVF::HVFFace> engineFaces(count);
  std::vector<HVF::HVFPose> enginePoses(count);
  for (uint32_t i = 0; i < count; ++i) {
    engineFaces[i] = DepthEngineFace(faces[i], *records[i]);
    enginePoses[i] = {poses[i].yaw, poses[i].pitch, poses[i].roll};
  }
  if (cameraId_ == "arima") {
    bool predict = false;
    const int32_t code =
        AntiSpoofArima(*depthMap, infrared, count, engineFaces.data(), poses[0], out, &predict);
    // The arima step may have answered the frame itself or failed. Otherwise it has replaced the
    // first face by the infrared one, and the engine judges that.
    if (!predict) return code;
  }
  // The engine takes the height before the width.
  return engine_->Predict(DepthPixels(*depthMap), depthMap->height, depthMap->width,
                          engineFaces.data(), enginePoses.data(), count, out)
             ? 0
             : -1;
}

bool DepthLivenessDetector::WithinOwnAngleLimits(const FR_Pose& pose) const {
  // The stored limits are in the order yaw, roll, pitch, and a pose exactly on a limit passes.
  return std::fabs(pose.yaw) <= angleLimits_[0] && std::fabs(pose.roll) <= angleLimits_[1] &&
         std::fabs(pose.pitch) <= angleLimits_[2];
}

// Decides whether the engine should run at all. It sets predict only when a single infrared face
// matches the single colour face; otherwise it returns an error or writes a status to out[0]. The
// pose used is that of the first face.
int32_t DepthLivenessDetector::AntiSpoofArima(const FR_DepthMap& depthMap,
                                              const FR_InfraredImage* infrared, uint32_t count,
                                              HVF::HVFFace* faces, const FR_Pose& pose,
                                              DasLivenessStatus* out, bool* predict) {
  *predict = false;
  if (!WithinOwnAngleLimits(pose)) {
    out[0] = DAS_POSE;
    return 0;
  }
  if (infrared == nullptr || infrared->data == nullptr || infrared->width == 0 ||
      infrared->height == 0) {
    return -4;
  }
  if (infrared->size < kDepthMinInfraredSize) return -7;
  // The Mat wraps the caller's infrared data without copying, one byte per pixel and rows without
  // padding. The finder gets a BGR copy, whose fresh buffer makes the stride exactly three times
  // the width.
  const cv::Mat gray(static_cast<int>(infrared->height), static_cast<int>(infrared->width), CV_8U,
                     infrared->data);
  cv::Mat bgr;
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  const FR_Image picture{sizeof(FR_Image),    bgr.data, infrared->width,    infrared->height,
                         3 * infrared->width, 3,        FR_PIXEL_FORMAT_BGR};
  uint32_t found = 0;
  // A missing or failing finder counts as no face found, which leads to the distance check below
  // rather than to an error.
  if (infraredFinder_ == nullptr || infraredFinder_->DetectFaces(picture, &found) < 0) found = 0;
  const FR_Rectangle colourBox{faces[0].left, faces[0].top, faces[0].right, faces[0].bottom};
  if (found == 1 && count == 1) {
    FR_FaceInfo info{};
    FR_FaceLandmark landmark{};
    if (infraredFinder_->GetFace(0, &info, &landmark) >= 0) {
      const FR_Rectangle infraredBox{info.left, info.top, info.right, info.bottom};
      if (checkConsistencyOfColorBbAndNirBb(colourBox, infraredBox)) {
        // From here on the engine sees the infrared box and landmarks in place of the colour ones.
        faces[0] = DepthEngineFace(infraredBox, landmark);
        *predict = true;
        return 0;
      }
    }
    // One face on each side, but the boxes do not match or the infrared face cannot be fetched: no
    // verdict for this frame.
    out[0] = DAS_UNDETERMINED;
    return 0;
  }
  // When the face counts do not pair up, the mean depth of the first box can still explain why. A
  // box without usable depth averages 0, so it counts as too near if the range starts above 0.
  const double distance = DepthAverageDistance(depthMap, colourBox);
  if (distance < 0) return -4;
  if (distance < validRange_[0]) {
    out[0] = DAS_TOO_NEAR;
  } else if (distance > validRange_[1]) {
    out[0] = DAS_TOO_FAR;
  } else {
    out[0] = DAS_UNDETERMINED;
  }
  return 0;
}

// A face reported too near is changed to too far when over half of its depth values are 0 and it
// is narrower than a tenth of the image. In an image 640 wide, a box 50 by 60 changes once more
// than 1500 of its 3000 values are 0. It uses no members, so it needs no lock.
int32_t DepthLivenessDetector::RefineHimaxDistance(const FR_Image* image,
                                                   const FR_DepthMap* depthMap,
                                                   const FR_Rectangle* faces, uint32_t count,
                                                   FR_FaceLivenessResult* results) const {
  if (image == nullptr || depthMap == nullptr || faces == nullptr) return -4;
  if (depthMap->depthFormat != FR_DEPTH_FORMAT_U16 || depthMap->data == nullptr) return -4;
  const int narrow = static_cast<int>(0.1 * image->width);
  for (uint32_t i = 0; i < count; ++i) {
    if (results[i].status != FR_LIVENESS_STATUS_TOO_NEAR) continue;
    const FR_Rectangle& box = faces[i];
    // A box off the map ends the call with -4, though results of earlier faces may already have
    // been changed.
    if (!DepthBoxFits(box, depthMap->width, depthMap->height)) return -4;
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    int zeros = 0;
    for (int y = box.top; y < box.bottom; ++y) {
      const uint16_t* row = DepthPixels(*depthMap) + static_cast<size_t>(y) * depthMap->width;
      for (int x = box.left; x < box.right; ++x) zeros += row[x] == 0 ? 1 : 0;
    }
    if (zeros > width * height / 2 && width < narrow) {
      results[i].status = FR_LIVENESS_STATUS_TOO_FAR;
    }
  }
  return 0;
}

// Unlike Finalize, this keeps the tracker. JudgeDepth therefore still gets past its readiness
// check, and mode 1 returns raw statuses because the stabiliser is gone.
int32_t DepthLivenessDetector::FinalizeOndraDepthAntiSpoofing() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (stabilizer_ != nullptr) stabilizer_->Finalize();
  stabilizer_.reset();
  if (engine_ != nullptr) engine_->Finalize();
  return 0;
}

// Having no stabiliser counts as success, since there is nothing to remove. With DasStabilizerImp,
// unknown ids are accepted too.
int32_t DepthLivenessDetector::RemoveStabilizeLivenessList(const std::vector<uint32_t>& ids) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (stabilizer_ == nullptr) return 0;
  for (uint32_t id : ids) {
    if (!stabilizer_->RemoveUser(id)) return -1;
  }
  return 0;
}

// No calibration is carried out: camera "d415" answers -3 and the others -11, and the arguments
// are not read.
int32_t DepthLivenessDetector::CalibrateInfraredLaserPower(const FR_LivenessDetectConfig*,
                                                           const FR_DepthMap*, const FR_Rectangle*,
                                                           uint32_t*) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return cameraId_ == "d415" ? -3 : -11;
}

int32_t DepthLivenessDetector::CalibrateD415LaserPower(const FR_LivenessDetectConfig*,
                                                       const FR_DepthMap*, const FR_Rectangle*,
                                                       uint32_t*) {
  return -3;
}

bool DepthLivenessDetector::checkConsistencyOfColorBbAndNirBb(const FR_Rectangle& a,
                                                              const FR_Rectangle& b) {
  // The overlap must exceed 0.3; exactly 0.3 is no match.
  return DepthIou(a, b) > kDepthMatchingIou;
}

// Lists the contrast, highest minus lowest value, of each 8 by 8 block row by row. An image of 112
// rows gives 14 by 14, so 196 numbers. An image that cannot be pooled still returns true, with an
// empty list; false means the output pointer was null.
bool DepthLivenessDetector::ExtractFlattenDiffImage(const cv::Mat& image, std::vector<int>* out) {
  if (out == nullptr) return false;
  out->clear();
  cv::Mat maxima;
  cv::Mat minima;
  MaxPooling(image, &maxima, 8);
  MinPooling(image, &minima, 8);
  if (maxima.empty()) return true;
  const cv::Mat diff = maxima - minima;  // saturates at 0
  for (int i = 0; i < diff.rows; ++i) {
    for (int j = 0; j < diff.cols; ++j) out->push_back(diff.at<uint8_t>(i, j));
  }
  return true;
}

void DepthLivenessDetector::MaxPooling(const cv::Mat& image, cv::Mat* out, int k) {
  DepthPool(image, out, k, true);
}

void DepthLivenessDetector::MinPooling(const cv::Mat& image, cv::Mat* out, int k) {
  DepthPool(image, out, k, false);
}

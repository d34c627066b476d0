// Anti-spoofing state of the recognizer: the accuracy settings, fake-face and
// face-unlock modes, and the per-tracker-ID windows of 2D liveness scores.

#include <algorithm>
#include <cmath>
#include <iterator>

#include "log_utils.h"
#include "rect_utils.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {

namespace {

constexpr uint64_t kFasResultLifetimeMs = 5000;
constexpr float kLivenessMinFaceRatio = 0.065f;
constexpr float kLivenessMaxYaw = 30.0f;
constexpr float kLivenessMaxPitch = 30.0f;
constexpr float kLivenessMaxRoll = 15.0f;
constexpr int32_t kUnlockStationaryTimeMs = 5000;
constexpr int32_t kDefaultStationaryTimeMs = 2000;
// The target face is kept as a 360 x 360 NV12 picture: 360 luma rows and 180
// rows of interleaved chroma.
constexpr int kFasTargetWidth = 360;
constexpr int kFasTargetRows = 540;

// Entries of savedStageFlags, in the order they are copied at construction.
enum SavedFlag {
  kSavedMinSizeFilter = 0,
  kSavedEdgeFilter,
  kSavedEmbeddingQualityCheck,
  kSavedMaskDetection,
  kSavedVerifyCountFilter,
  kSavedNonFaceFilter,
  kSavedEmbeddingValidityCheck,
};

// One row of anti-spoofing parameters per accuracy level.
struct FasLevelRow {
  bool enabled;
  bool setsThresholds;  // the low row keeps the score thresholds
  float spoofThreshold;
  float contextThreshold;
  float attackThreshold;
  float minFaceRatio;
  int32_t window;
  uint32_t minCount;
  float accessSimilarity;
  const char* message;  // null: nothing logged
};

const FasLevelRow& FasRowFor(RecognitionLevel level) {
  static const FasLevelRow kLow{false, false, 0, 0, 0, 0.05f, 1, 1, 0, nullptr};
  static const FasLevelRow kMedium{
      true,   true, 0.5f, 0.5f,  0.5f,
      0.065f, 10,   2,    1.35f, "Setting face anti-spoofing accuracy level to MEDIUM"};
  static const FasLevelRow kHigh{
      true,   true, 0.5f, 0.5f,  0.5f,
      0.065f, 100,  3,    1.45f, "Setting face anti-spoofing accuracy level to HIGH"};
  static const FasLevelRow kCritical{
      true,  true, 0.5f, 0.25f, 0.9f,
      0.08f, 100,  5,    1.45f, "Setting face anti-spoofing accuracy level to CRITICAL"};
  switch (level) {
    case RecognitionLevel::kLow:
      return kLow;
    case RecognitionLevel::kMedium:
      return kMedium;
    case RecognitionLevel::kHigh:
      return kHigh;
    default:
      return kCritical;
  }
}

// The vote of a full window: bonafide when every score is at most the
// threshold, spoof when none is, undecided otherwise.
FASState WindowVote(const std::deque<ZelFasResult>& results, float threshold) {
  const auto live =
      std::count_if(results.begin(), results.end(),
                    [threshold](const ZelFasResult& r) { return r.score <= threshold; });
  if (static_cast<size_t>(live) == results.size()) return FASState::kBonafide;
  if (live == 0) return FASState::kSpoof;
  return FASState::kUndecided;
}

bool IsFaceWithRecord(const ZelObject& object) {
  return object.type == ZelObjectType::kFace && object.faceInfo;
}

// Frontal enough and large enough in the image for a 2D liveness score.
bool IsScorableForLiveness(const ZelObject& face, const cv::Rect2f& box, int width, int height) {
  if (!face.embeddingValid) return false;
  if (box.width <= kLivenessMinFaceRatio * width || box.height <= kLivenessMinFaceRatio * height) {
    return false;
  }
  const auto& [yaw, pitch, roll] = face.faceInfo->pose;
  return std::fabs(yaw) < kLivenessMaxYaw && std::fabs(pitch) < kLivenessMaxPitch &&
         std::fabs(roll) < kLivenessMaxRoll;
}

}  // namespace

void ZelFaceRecognizer::SetAntiSpoofingAccuracy(const std::string& levelText) {
  RecognitionLevel level = RecognitionLevel::kAuto;
  const auto found = s_StringToRecognitionLevel.find(levelText);
  if (found == s_StringToRecognitionLevel.end()) {
    QORAL_LOG_CV(warn, "Unknown face anti-spoofing accuracy level '{}', defaulting to AUTO",
                 levelText);
  } else {
    level = found->second;
    QORAL_LOG_CV(info, "Settingface anti-spoofing accuracy level to: {}", levelText);
  }
  if (level == antiSpoofingLevel) return;
  antiSpoofingLevel = level;
  if (static_cast<int32_t>(level) >= static_cast<int32_t>(RecognitionLevel::kNone)) {
    QORAL_LOG_CV(warn, "Invalid face anti-spoofing accuracy level: {}", levelText);
    return;
  }

  const FasLevelRow& row = FasRowFor(level);
  // The unlock pipeline runs both liveness models once these stages are on,
  // so they stay off while either model is missing.
  const bool modelsLoaded = liveness2DModel && livenessContextModel;
  if (row.enabled && !modelsLoaded) {
    QORAL_LOG_CV(warn, "Liveness models are not loaded, face anti-spoofing stays disabled");
  }
  stageFlags.liveness2D = row.enabled && modelsLoaded;
  stageFlags.antiSpoofing = row.enabled && modelsLoaded;
  if (row.setsThresholds) {
    spoofThresholds[0] = row.spoofThreshold;
    spoofThresholds[1] = row.contextThreshold;
    spoofThresholds[2] = row.attackThreshold;
    accessSimilarityThreshold = row.accessSimilarity;
  }
  spoofThresholds[4] = row.minFaceRatio;
  tracker.fasWindow = row.window;
  tracker.fasMinCount = row.minCount;
  tracker.spoofThreshold = spoofThresholds[0];
  if (row.message) QORAL_LOG_CV(info, "{}", row.message);
}

void ZelFaceRecognizer::EnableFakeFace(bool enabled) {
  QORAL_LOG_CV(info, "Fake face event is {}", enabled ? "ENABLED" : "DISABLED");
  if (enabled) {
    // A second call must not remember the switched-off value.
    if (!fakeFaceEnabled) savedStageFlags[kSavedMaskDetection] = stageFlags.maskDetection;
    stageFlags.edgeFilter = false;
    stageFlags.verifyCountFilter = false;
    stageFlags.minSizeFilter = false;
    stageFlags.nonFaceFilter = false;
    stageFlags.embeddingQualityCheck = false;
    stageFlags.maskDetection = false;
    stageFlags.embeddingValidityCheck = false;
    fakeFaceEnabled = true;
  } else {
    stageFlags.minSizeFilter = savedStageFlags[kSavedMinSizeFilter];
    stageFlags.edgeFilter = savedStageFlags[kSavedEdgeFilter];
    stageFlags.embeddingQualityCheck = savedStageFlags[kSavedEmbeddingQualityCheck];
    stageFlags.verifyCountFilter = savedStageFlags[kSavedVerifyCountFilter];
    stageFlags.nonFaceFilter = savedStageFlags[kSavedNonFaceFilter];
    stageFlags.embeddingValidityCheck = savedStageFlags[kSavedEmbeddingValidityCheck];
    if (fakeFaceEnabled) stageFlags.maskDetection = savedStageFlags[kSavedMaskDetection];
    fakeFaceEnabled = false;
  }
  tracker.filterPersonLinked =
      recognitionLevel != RecognitionLevel::kLow && !faceUnlockEnabled ? !fakeFaceEnabled : false;
}

void ZelFaceRecognizer::IsEnableFaceUnlock(bool enabled) {
  faceUnlockEnabled = enabled;
  tracker.stationaryTimeMs = enabled ? kUnlockStationaryTimeMs : kDefaultStationaryTimeMs;
  tracker.filterPersonLinked =
      recognitionLevel == RecognitionLevel::kLow || enabled ? false : !fakeFaceEnabled;
  if (enabled) {
    fasTargetFace.create(kFasTargetRows, kFasTargetWidth, CV_8UC1);
  } else {
    fasTargetFace.release();
  }
}

void ZelFaceRecognizer::ProcessFaceLiveness2D(const uint8_t* pixels, const uint8_t* /*unused*/,
                                              int width, int height, int /*unused*/, float scaleX,
                                              float scaleY, bool mirror, bool flip,
                                              ColorFormat format, uint64_t timestamp,
                                              std::vector<ZelObject>& faces) {
  if (!liveness2DModel || faces.empty()) return;
  // The frame size below is divided by the scales; a frame that cannot be
  // measured gives no liveness evidence, so the faces' states are left as
  // they were rather than aged on nothing.
  if (!(scaleX > 0.0f) || !(scaleY > 0.0f)) {
    QORAL_LOG_CV(err, "Invalid face box scales for liveness: {}, {}", scaleX, scaleY);
    return;
  }
  std::vector<ZelObject> candidates;
  for (const ZelObject& face : faces) {
    if (IsFaceWithRecord(face)) candidates.push_back(face);
  }
  std::vector<ZelObject> scored;
  for (const ZelObject& candidate : candidates) {
    cv::Rect2f box = candidate.box;
    if (flip) flipRect(box, static_cast<int>(height / scaleY));
    if (mirror) mirrorRect(box, static_cast<int>(width / scaleX));
    scaledRect(box, scaleX, scaleY);
    if (!IsScorableForLiveness(candidate, box, width, height)) continue;
    ZelObject copy = candidate;  // shares the face record with the candidate
    copy.box = box;
    scored.push_back(std::move(copy));
  }
  EstimateFaceLiveness2D(pixels, width, height, format, timestamp, scored);
  UpdateFasResults(candidates, timestamp);
}

void ZelFaceRecognizer::UpdateFasResults(std::vector<ZelObject>& faces, uint64_t timestamp) {
  const float threshold = spoofThresholds[0];
  const int64_t window = tracker.fasWindow;
  for (auto it = fasStatus.begin(); it != fasStatus.end();) {
    auto& results = it->second.results;
    if (static_cast<int64_t>(results.size()) > window) results.pop_front();
    // Unsigned difference: a result stamped after `timestamp` goes too.
    while (!results.empty() && timestamp - results.front().timestamp > kFasResultLifetimeMs) {
      results.pop_front();
    }
    it = results.empty() ? fasStatus.erase(it) : std::next(it);
  }

  for (ZelObject& face : faces) {
    if (!IsFaceWithRecord(face)) continue;
    ObjectIDs& info = *face.faceInfo;
    const uint32_t trackerId = static_cast<uint32_t>(face.objectId);
    auto entry = fasStatus.find(trackerId);
    if (entry == fasStatus.end()) {
      QORAL_LOG_CV(info, "Init fas status for new trackerID {}", trackerId);
    }
    const float score = info.spoofScore;
    if (score == -1.0f) {
      info.fasFlag = entry != fasStatus.end() ? entry->second.state : FASState::kUndecided;
      continue;
    }
    ZelFasStatus& status = fasStatus[trackerId];
    status.results.push_back({timestamp, score});
    if (static_cast<int64_t>(status.results.size()) >= window &&
        status.state == FASState::kUndecided) {
      const FASState vote = WindowVote(status.results, threshold);
      if (vote != FASState::kUndecided) {
        status.state = vote;
        QORAL_LOG_CV(info,
                     "Update fas status for trackerId: {}, status: {}, latest spoofnessFace: {}",
                     trackerId, static_cast<int>(vote), score);
      }
    }
    info.fasFlag = status.state;
  }
}

}  // namespace kovis
}  // namespace qoral

// Face unlock: per frame, the best face of the detection picture is cut out of
// the full-resolution frame, scored for presentation attacks, identified
// against the access and face databases and tracked; faces whose tracked
// anti-spoofing state is bonafide go back to the caller.
#include <set>
#include <vector>

#include <opencv2/core.hpp>

#include "detector_failures.h"
#include "face_alignment.h"
#include "frame_pipeline_utils.h"
#include "log_utils.h"
#include "pose_utils.h"
#include "rect_utils.h"
#include "zel_face_recognizer.h"

namespace qoral {
namespace kovis {

namespace {

// (yaw, roll, pitch) in degrees: beyond the high limits a face is dropped,
// beyond the low ones it is tracked but not matched.
const PoseLimits fasLargePoseHighLimits{40.0f, 40.0f, 40.0f};
// A roll of 20 degrees, for example, is within the high limit of 40 but beyond 15 here, so the
// face is tracked and not matched.
const PoseLimits fasLargePoseLowLimits{30.0f, 15.0f, 30.0f};

// The counter runs from 0 to 5 and is added to the base of 3, so the context crop spans 3 to 8
// times the face box.
constexpr int kContextScaleSteps = 6;
constexpr int kContextScaleBase = 3;
constexpr float kUnlockRoiScale = 1.5f;
constexpr float kContextCertainSpoof = 0.999f;
constexpr float kAttackBoxConfidence = 0.85f;
constexpr float kAttackBoxCoverage = 0.4f;
constexpr int kFilterStatusLogCount = 30;
constexpr uint64_t kFilterStatusLogIntervalMs = 300000;

bool UnlockFrameHasFace(const std::vector<ZelObject>& objects) {
  for (const ZelObject& object : objects) {
    if (object.type == ZelObjectType::kFace) return true;
  }
  return false;
}

// Creates the record on first use. The reference points into the shared record, so it also shows
// what a model writes through any copy of the face.
ObjectIDs& FaceRecordOf(ZelObject& face) {
  if (!face.faceInfo) face.faceInfo = std::make_shared<ObjectIDs>();
  return *face.faceInfo;
}

// The face inside a picture cut at `roi` of the frame, after that picture was
// flipped and mirrored back to the detection picture's orientation: the frame
// box turned about the RoI's centre.
cv::Rect FaceInTurnedRoi(cv::Rect frameBox, const cv::Rect& roi, const DetectionMapping& mapping) {
  // With a RoI at x = 100 and 300 wide, a box at 150 and 100 wide moves to 200 + 300 - 150 - 100 =
  // 250: its 50 px gap on the left becomes a 50 px gap on the right.
  if (mapping.flip) frameBox.y = 2 * roi.y + roi.height - frameBox.y - frameBox.height;
  if (mapping.mirror) frameBox.x = 2 * roi.x + roi.width - frameBox.x - frameBox.width;
  return frameBox;
}

}  // namespace

// State of one frame, passed through the steps. The attack boxes are filled before a face is
// processed, and the latest crop is left behind by ProcessUnlockFace for OutputBonafideFaces. The
// pixels belong to the caller.
struct ZelFaceRecognizer::UnlockFrame {
  const uint8_t* pixels;
  int stride;
  int detectionWidth;
  int detectionHeight;
  DetectionMapping mapping;
  ColorFormat format;
  std::vector<ZelObject> attackBoxes;
  cv::Mat latestRoiCrop;  // RGB, in the detection picture's orientation
};

// The incoming detections stay in the list and bonafide faces are appended. A frame without a face
// returns before the tracker and the filter log, so neither advances.
void ZelFaceRecognizer::ProcessFaceUnlock(const uint8_t* pixels, const uint8_t* /*unused*/,
                                          int width, int height, int stride,
                                          const uint8_t* detectionPixels, int detectionWidth,
                                          int detectionHeight, int /*unused*/, float scaleX,
                                          float scaleY, bool mirror, bool flip, ColorFormat format,
                                          uint64_t timestamp, std::vector<ZelObject>& faces) {
  if (!UnlockFrameHasFace(faces)) return;
  RequireFramePipelineFormat(format);

  UnlockFrame frame{pixels,
                    stride,
                    detectionWidth,
                    detectionHeight,
                    {width, height, scaleX, scaleY, mirror, flip},
                    format,
                    {},
                    {}};
  std::vector<ZelObject> selected;
  // Only one face is asked for, so the work below is done for a single face in a frame.
  BoxSelection(1, faces, {ZelObjectType::kFace}, false, false, selected,
               frame.mapping.DetectionWidth(), frame.mapping.DetectionHeight());
  if (!selected.empty() && stageFlags.antiSpoofing && attackDetector) {
    // Runs on the small detection picture, once for the frame and only if a face was selected;
    // ScoreUnlockSpoofing later scales the boxes.
    attackDetector->Process(detectionPixels, detectionWidth, detectionHeight, format, timestamp,
                            frame.attackBoxes);
  }
  for (ZelObject& face : selected) ProcessUnlockFace(frame, face);

  std::vector<ZelObject> recognised;
  for (ZelObject& face : selected) {
    // A face rejected before its embedding was computed never reaches the tracker.
    if (!face.faceInfo || face.faceInfo->embedding.empty()) continue;
    // Tells the tracker that an embedding taken at a large angle is not to be relied on.
    face.embeddingValid = face.matchAllowed;
    recognised.push_back(face);
  }
  std::vector<ZelObject> persons;
  // The tracker is given the persons alone here, whereas the RoI pipeline hands it the whole
  // detection list.
  for (const ZelObject& object : faces) {
    if (object.type == ZelObjectType::kPerson) persons.push_back(object);
  }
  std::vector<ZelObject> tracked;
  tracker.Process(recognised, persons, frame.mapping.DetectionWidth(),
                  frame.mapping.DetectionHeight(), timestamp, tracked);

  const bool bonafideOutput = OutputBonafideFaces(tracked, frame.latestRoiCrop, faces);
  LogFilterStatusIfDue(timestamp, bonafideOutput);
}

// Each rejection in this method raises exactly one filter counter, and RecogniseUnlockFace counts
// the passes and failed alignments; LogFilterStatusIfDue works on their sum.
void ZelFaceRecognizer::ProcessUnlockFace(UnlockFrame& frame, ZelObject& face) {
  const DetectionMapping& mapping = frame.mapping;
  const cv::Rect2f frameBox = MapBoxToFrame(face.box, mapping);

  const float minRatio = spoofThresholds[4];
  // Both sides must reach the ratio: at 0.1 in a 640x360 detection picture, a face under 64 wide
  // or under 36 high is dropped.
  if (face.box.width / frame.detectionWidth < minRatio ||
      face.box.height / frame.detectionHeight < minRatio) {
    ++smallFaceCount;
    return;
  }

  // Wrapped here because ScoreUnlockSpoofing only adds to the counter. From 0, live faces in a row
  // give the scales 3, 5, 7 and then 3 again.
  contextScaleCounter %= kContextScaleSteps;
  const cv::Rect2f context =
      EnlargeWithinFrame(frameBox, static_cast<float>(contextScaleCounter + kContextScaleBase),
                         mapping.frameWidth, mapping.frameHeight);
  if (context.empty()) {
    ++emptyRoiCount;
    return;
  }
  const cv::Rect2f roi =
      EnlargeWithinFrame(frameBox, kUnlockRoiScale, mapping.frameWidth, mapping.frameHeight);
  if (roi.empty()) {
    ++emptyRoiCount;
    return;
  }
  cv::Rect contextRect = Rect2fToRect(context);
  cv::Rect roiRect = Rect2fToRect(roi);

  cv::Mat roiCrop = CropFrameToRGB(frame.pixels, mapping.frameWidth, mapping.frameHeight,
                                   frame.stride, frame.format, roiRect);
  cv::Mat contextCrop;
  // The context crop is the costlier one, covering up to 8 times the face box on each side, so it
  // is cut only when spoofing is scored.
  if (stageFlags.antiSpoofing) {
    contextCrop = CropFrameToRGB(frame.pixels, mapping.frameWidth, mapping.frameHeight,
                                 frame.stride, frame.format, contextRect);
  }
  if ((mapping.flip || mapping.mirror) && !roiCrop.empty()) {
    RGBFlipMirror(roiCrop, roiCrop.cols, roiCrop.rows, mapping.flip, mapping.mirror);
  }
  // Stored before the pose and spoofing checks, so the picture is available even if the face is
  // dropped by them. It stays empty if the face was rejected earlier.
  frame.latestRoiCrop = roiCrop;

  // The face is compared with attack boxes in the detection picture's
  // orientation, and located in the RoI crop, which has that orientation too.
  cv::Rect attackFace = Rect2fToRect(face.box);
  scaledRect(attackFace, mapping.scaleX, mapping.scaleY);
  const cv::Rect cropFace =
      FaceInTurnedRoi(MapBoxToFrameRounded(face.box, mapping), roiRect, mapping);
  // Must come after attackFace and cropFace, which are both derived from the unturned box. The
  // tracker receives the turned one; the size ratios used for spoofing are not affected by
  // turning.
  if (mapping.flip) flipRect(face.box, mapping.DetectionHeight());
  if (mapping.mirror) mirrorRect(face.box, mapping.DetectionWidth());

  const cv::Rect faceInRoi = FaceInRoI(cropFace, roiRect);
  if (faceInRoi.empty()) {
    QORAL_LOG_CV(warn, "Skip empty RoI in box");
    ++emptyRoiCount;
    return;
  }
  // Cloned so that the rows are packed, as the landmark model is given no row step.
  const cv::Mat faceCrop = roiCrop(faceInRoi).clone();
  if (faceCrop.empty()) {
    QORAL_LOG_CV(warn, "Skip empty cropBoxImg");
    ++emptyRoiCount;
    return;
  }

  if (poseModel) {
    poseModel->Process(roiCrop.data, roiCrop.cols, roiCrop.rows, ColorFormat::kRgb, face);
    // Beyond the high limits the work ends here, before spoofing and embedding. Beyond the low
    // ones only the database searches are left out, so the track is not broken by a turned head.
    if (IsInvalidPose(face, fasLargePoseHighLimits)) {
      ++largePoseCount;
      return;
    }
    if (IsInvalidPose(face, fasLargePoseLowLimits)) face.matchAllowed = false;
  }

  // The verdict is only written to the record and does not stop recognition; OutputBonafideFaces
  // later decides by the tracked state.
  ScoreUnlockSpoofing(frame, face, roiCrop, contextCrop, attackFace);

  if (face.box.empty()) {
    ++emptyRoiCount;
    return;
  }
  RecogniseUnlockFace(face, roiCrop, faceCrop, cropFace, roiRect);
}

// Reduces the results of two liveness models and the attack boxes to a spoofScore of exactly 0
// (live) or 1 (spoof).
void ZelFaceRecognizer::ScoreUnlockSpoofing(const UnlockFrame& frame, ZelObject& face,
                                            const cv::Mat& roiCrop, const cv::Mat& contextCrop,
                                            const cv::Rect& attackFace) {
  ObjectIDs& record = FaceRecordOf(face);
  // When scoring is switched off or a model is absent, the score is 0 and the attack boxes are not
  // looked at either.
  if (!stageFlags.antiSpoofing || !stageFlags.liveness2D || !liveness2DModel ||
      !livenessContextModel) {
    record.spoofScore = 0.0f;
    return;
  }
  const float threshold = spoofThresholds[0];
  const float contextThreshold = spoofThresholds[1];
  const float attackThreshold = spoofThresholds[2];
  const float smallFaceRatio = spoofThresholds[3];

  liveness2DModel->Process(roiCrop.data, roiCrop.cols, roiCrop.rows, ColorFormat::kRgb, face);
  // Keeps the first model's score, since record.spoofScore is overwritten below. Both branches
  // compare this copy, so at most one of them runs and the context model is used once at most.
  const float score = record.spoofScore;
  const bool small = face.box.width / frame.detectionWidth < smallFaceRatio ||
                     face.box.height / frame.detectionHeight < smallFaceRatio;
  const bool haveContext = !contextCrop.empty();
  // Second opinion for a small face judged a spoof. The verdict is lifted only if the context
  // score is below its threshold, the attack class is 0 and the attack score exceeds its own
  // threshold.
  if (score > threshold && small && haveContext) {
    livenessContextModel->Process(contextCrop.data, contextCrop.cols, contextCrop.rows,
                                  ColorFormat::kRgb, face);
    if (record.spoofContextScore >= contextThreshold || record.attackClass != 0) {
      record.spoofScore = 1.0f;
    } else {
      record.spoofScore = record.attackScore > attackThreshold ? 0.0f : 1.0f;
    }
  }
  // In the other direction the bar is much higher: a face judged live is overturned only by a
  // context score above 0.999.
  if (score < threshold && haveContext) {
    livenessContextModel->Process(contextCrop.data, contextCrop.cols, contextCrop.rows,
                                  ColorFormat::kRgb, face);
    if (record.spoofContextScore > kContextCertainSpoof) record.spoofScore = 1.0f;
  }
  const bool spoof = record.spoofScore > threshold;
  record.spoofScore = spoof ? 1.0f : 0.0f;

  const double faceArea = attackFace.area();
  for (const ZelObject& attack : frame.attackBoxes) {
    cv::Rect box = Rect2fToRect(attack.box);
    scaledRect(box, frame.mapping.scaleX, frame.mapping.scaleY);
    const double covered = (box & attackFace).area();
    // Coverage is measured against the face, not the attack box, so a large box around the whole
    // face counts in full. For a face of 100x100, an overlap of 50x90 = 4500 exceeds the 4000
    // needed.
    if (attack.conf > kAttackBoxConfidence && covered > kAttackBoxCoverage * faceArea) {
      record.attackDetected = true;
      record.spoofScore = 1.0f;
      // Leaves before the counter is raised, so the next frame uses the same context scale again.
      return;
    }
  }
  // A live face widens the next context crop, so that successive frames see
  // the face against different amounts of background.
  if (!spoof) contextScaleCounter += 2;
}

// Works on the RoI crop in the detection picture's orientation, so cropFace must be the turned box
// and not the plain frame box.
void ZelFaceRecognizer::RecogniseUnlockFace(ZelObject& face, const cv::Mat& roiCrop,
                                            const cv::Mat& faceCrop, const cv::Rect& cropFace,
                                            const cv::Rect& roiRect) {
  if (!landmarkModel || !extractorModel) return;
  ObjectIDs& record = FaceRecordOf(face);
  ZelObject located = face;  // shares the record
  located.box = cv::Rect2f(cropFace);
  landmarkModel->Process(faceCrop.data, faceCrop.cols, faceCrop.rows, ColorFormat::kRgb, located);
  for (cv::Point2f& point : record.landmarks) {
    // The points come back relative to the box given above; subtracting the RoI's corner makes
    // them fit roiCrop, so x = 180 with a RoI at 100 becomes 80.
    point.x -= static_cast<float>(roiRect.x);
    point.y -= static_cast<float>(roiRect.y);
  }
  cv::Mat aligned;
  CropAndAlignFace(roiCrop, aligned, record.landmarks, extractorModel->GetRefAnchor(),
                   extractorModel->GetModelInputSize());
  if (aligned.empty()) {
    QORAL_LOG_CV(warn, "Skip recognition: empty alignedBoxImg");
    ++missAlignCount;
    return;
  }
  // Computed even if matching is not allowed, because the tracker only receives faces that have an
  // embedding.
  extractorModel->Process(aligned.data, aligned.cols, aligned.rows, ColorFormat::kRgb, face);
  if (face.matchAllowed && IsSearchable(accessDB.get())) MatchFaceInAccessDB(face);
  if (face.matchAllowed && IsSearchable(faceDB.get())) MatchFaceInDB(face);
  // Counts faces that were embedded, whether or not a database knew them.
  ++passCount;
}

bool ZelFaceRecognizer::OutputBonafideFaces(const std::vector<ZelObject>& tracked,
                                            const cv::Mat& latestRoiCrop,
                                            std::vector<ZelObject>& faces) {
  // Reset on each call, so a new target is announced only until the next frame that gets this far;
  // the caller has to fetch it before then.
  hasNewTargetFace = false;
  bool bonafideOutput = false;
  for (const ZelObject& face : tracked) {
    if (face.objectId != targetFaceId) {
      QORAL_LOG_CV(info, "Switch to new target face ID: {} from {}", face.objectId, targetFaceId);
      // Uses the crop of the current frame, which is why ProcessUnlockFace stores it before its
      // later checks.
      MakeFasTargetFace(latestRoiCrop, fasTargetFace);
      targetFaceId = face.objectId;
      hasNewTargetFace = true;
      // Starts at 1 rather than 0, so the pass that brought up the new target is counted for it.
      ResetFilterCounters(1);
    }
    // Comes after the target switch, so a new face becomes the target even while its state is
    // undecided; only its output is withheld.
    if (!face.faceInfo || face.faceInfo->fasFlag != FASState::kBonafide) continue;
    if (face.faceInfo->fasFlag2) {
      QORAL_LOG_CV(info,
                   "[FAS] Face Filter Status while Face ID {} become bonafide: pass: {}, small "
                   "face: {}, large pose: {}, miss align: {}, empty roi: {}",
                   face.objectId, passCount, smallFaceCount, largePoseCount, missAlignCount,
                   emptyRoiCount);
    }
    faces.push_back(face);
    // Must follow the log line above, which reports the counts that led to this result.
    ResetFilterCounters(0);
    bonafideOutput = true;
  }
  return bonafideOutput;
}

void ZelFaceRecognizer::ResetFilterCounters(int32_t pass) {
  passCount = pass;
  smallFaceCount = 0;
  largePoseCount = 0;
  missAlignCount = 0;
  emptyRoiCount = 0;
}

void ZelFaceRecognizer::LogFilterStatusIfDue(uint64_t timestamp, bool bonafideOutput) {
  // Added up in 64 bits, so that the sum of the counters cannot overflow.
  const int64_t total = static_cast<int64_t>(passCount) + smallFaceCount + largePoseCount +
                        missAlignCount + emptyRoiCount;
  // Due when the total is exactly 30. Above that it is due only if more than 300000 ms, or five
  // minutes, have passed since the last log and this frame returned no bonafide face. Timestamps
  // must not run backwards, as the unsigned difference would wrap to a huge value.
  const bool due =
      total == kFilterStatusLogCount ||
      (total > kFilterStatusLogCount &&
       timestamp - lastFilterStatusLogTime > kFilterStatusLogIntervalMs && !bonafideOutput);
  if (!due) return;
  lastFilterStatusLogTime = timestamp;
  QORAL_LOG_CV(info,
               "[FAS] Face Filter Status {} : pass: {}, small face: {}, large pose: {}, miss "
               "align: {}, empty roi: {}",
               targetFaceId, passCount, smallFaceCount, largePoseCount, missAlignCount,
               emptyRoiCount);
}

// Hands out each new target once: the flag is cleared on success, so the next call returns null
// until the target changes again. The pixels stay owned by the recognizer, so the caller must use
// or copy them before the picture is replaced.
const uint8_t* ZelFaceRecognizer::GetFasProcessTargetFaceIfAny() {
  if (!faceUnlockEnabled || !hasNewTargetFace) return nullptr;
  if (fasTargetFace.empty()) {
    QORAL_LOG_CV(warn, "Face unlock is enabled but Fas process target face is empty");
    return nullptr;
  }
  hasNewTargetFace = false;
  return fasTargetFace.data;
}

// Accepts null, so callers can pass a database that was never set up. An empty or not yet
// consolidated one is skipped as well.
bool ZelFaceRecognizer::IsSearchable(const EnrollDB* db) {
  return db && db->NumberOfEmbedding() > 0 && db->IsConsolidated();
}

}  // namespace kovis
}  // namespace qoral

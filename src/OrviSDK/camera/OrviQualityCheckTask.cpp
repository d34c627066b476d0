/*
 * Gathers the answers of several engine workers into one result record per face. The constructor
 * lays out the records, and both SetResult overloads merge answers into them in whatever order
 * they arrive. Each merge marks its bits as done, which is what IsCompleted and PendingOptions
 * read. The target options decide whether a quality level, blur or glasses answer counts or is
 * reset to a neutral value. No method locks, so callers must hold the lock that guards the task.
 */
#include "OrviQualityCheckTask.h"

#include <algorithm>
#include <utility>

#include "OndraUtils.h"

namespace {

constexpr uint32_t kQualityTaskResultSize = sizeof(FR_QualityDetectResult);
// Marks a level nobody measured. It would fail any minimum of 0 or more, so the paths that set it
// skip that comparison.
constexpr int32_t kQualityLevelUnknown = -1;
constexpr int32_t kBlurLevelSharp = 2;

}  // namespace

OrviQualityCheckTask::OrviQualityCheckTask(
    uint64_t cameraId, bool advancedExtraction, bool extractFaceImages,
    std::vector<HVF::CropRect> faceImageRects, std::shared_ptr<OrviVideoSample> sample,
    int32_t featureOptions, int32_t extractOptions, std::vector<HVF::FaceBox> faceBoxes,
    std::vector<HVF::FaceMaskOcclusion> maskOcclusions,
    std::vector<HVF::HVFFeatureVector> faceIdFeatures,
    std::vector<HVF::HVFFeatureVector> faceMaskIdFeatures,
    std::vector<HVF::FaceAgeGenderEmotion> faceAttributes, std::vector<HVF::HVFPose> facePoses,
    uint32_t targetOptions, int32_t qualityChecks, int32_t blurMode, int32_t minQualityLevel)
    : m_cameraId(cameraId),
      m_advancedExtraction(advancedExtraction),
      m_extractFaceImages(extractFaceImages),
      m_faceImageRects(std::move(faceImageRects)),
      m_sample(std::move(sample)),
      m_featureOptions(featureOptions),
      m_extractOptions(extractOptions),
      m_faceBoxes(std::move(faceBoxes)),
      m_maskOcclusions(std::move(maskOcclusions)),
      m_faceIdFeatures(std::move(faceIdFeatures)),
      m_faceMaskIdFeatures(std::move(faceMaskIdFeatures)),
      m_faceAttributes(std::move(faceAttributes)),
      m_facePoses(std::move(facePoses)),
      m_targetOptions(targetOptions),
      m_qualityChecks(qualityChecks),
      m_blurMode(blurMode),
      m_minQualityLevel(minQualityLevel) {
  // Without a sample the info stays zeroed apart from its size; otherwise the sample's info
  // replaces it whole. Being a copy, it outlives ReleaseSample.
  m_frameInfo.size = sizeof(m_frameInfo);
  if (m_sample) m_frameInfo = m_sample->GetInfo();
  // The handler is always given one record per face, whatever the engine answers.
  FR_QualityDetectResult empty{};
  empty.size = kQualityTaskResultSize;
  m_qualityCheckResults.assign(m_faceBoxes.size(), empty);
}

bool OrviQualityCheckTask::IsMasked(size_t i) const {
  return i < m_maskOcclusions.size() && m_maskOcclusions[i].occluded[HVF::kFaceMaskEntry];
}

void OrviQualityCheckTask::ClearQualityLevel(FR_QualityDetectResult* t) {
  t->qualityScore = t->qualityScore2 = 0.0f;
  t->qualityLevel = t->qualityLevel2 = kQualityLevelUnknown;
}

// The record's own mask flag picks the part here, not the task's occlusion list that
// MergeCheckResult goes by. With 3 faces and 2 records, the last face keeps what it had and the
// part still counts as done.
bool OrviQualityCheckTask::SetResult(uint32_t part, const std::vector<HVF::HVFFaceAttr>& records) {
  const size_t count = std::min(records.size(), m_qualityCheckResults.size());
  for (size_t i = 0; i < count; ++i) {
    const HVF::HVFFaceAttr& r = records[i];
    const uint32_t facePart =
        r.mask_occlusion.occluded[HVF::kFaceMaskEntry] ? kMaskQualityPart : kQualityPart;
    // A face of the other kind is left to the other extractor, so the two answers can come in
    // either order.
    if (facePart != part) continue;
    FR_QualityDetectResult& t = m_qualityCheckResults[i];
    if ((m_targetOptions & part) == 0) {
      ClearQualityLevel(&t);
      continue;
    }
    // The extractor gives one measure, which fills both pairs. Against a minimum of 2, level 1
    // sets the failure bit and level 2 does not.
    t.qualityLevel = t.qualityLevel2 = OndraUtils::ToFaceQualityLevel(r.quality_level);
    t.qualityScore = t.qualityScore2 = r.quality_score;
    if (t.qualityLevel < m_minQualityLevel) t.failedChecks |= FR_QUALITY_CHECK_QUALITY_LEVEL;
  }
  m_doneOptions |= part;
  return true;
}

// The bits become done even when the list is short or empty, so the task does not keep waiting for
// them.
bool OrviQualityCheckTask::SetResult(uint32_t bits,
                                     const std::vector<FR_QualityDetectResult>& records) {
  const size_t count = std::min(records.size(), m_qualityCheckResults.size());
  for (size_t i = 0; i < count; ++i) MergeCheckResult(bits, i, records[i]);
  m_doneOptions |= bits;
  return true;
}

// The argument only selects the done bits; the levels are cleared on all faces, and failedChecks
// is left alone.
void OrviQualityCheckTask::SetQualityNotMeasured(uint32_t parts) {
  for (FR_QualityDetectResult& t : m_qualityCheckResults) ClearQualityLevel(&t);
  m_doneOptions |= parts;
}

void OrviQualityCheckTask::MergeCheckResult(uint32_t bits, size_t i,
                                            const FR_QualityDetectResult& r) {
  FR_QualityDetectResult& t = m_qualityCheckResults[i];
  // This has to come first: the steps below take back the occlusion and glasses failures that the
  // target did not ask for.
  t.failedChecks |= r.failedChecks;
  // Fields are copied only for the checks this answer covers, so values merged from an earlier
  // answer survive.
  if ((bits & FR_QUALITY_CHECK_BLUR) != 0) {
    t.blurLevel = r.blurLevel;
    t.blurLevel2 = r.blurLevel2;
    t.reserved1 = r.reserved1;
  }
  if ((bits & FR_QUALITY_CHECK_LIGHTING) != 0) t.reserved2 = r.reserved2;
  if ((bits & FR_QUALITY_CHECK_FACE_SIZE) != 0) t.reserved3 = r.reserved3;
  if ((bits & FR_QUALITY_CHECK_FACE_ANGLE) != 0) {
    t.yaw = r.yaw;
    t.pitch = r.pitch;
    t.roll = r.roll;
  }
  if ((bits & FR_QUALITY_CHECK_OCCLUSION) != 0) {
    t.occlusionDetails = r.occlusionDetails;
    // Outside the target the details stay readable but cannot fail the face. Glasses, further
    // down, also lose their level.
    if ((m_targetOptions & FR_QUALITY_CHECK_OCCLUSION) == 0) {
      t.failedChecks &= ~uint32_t{FR_QUALITY_CHECK_OCCLUSION};
    }
  }
  if ((bits & FR_QUALITY_CHECK_GLASSES) != 0) {
    t.glassesLevel = r.glassesLevel;
    if ((m_targetOptions & FR_QUALITY_CHECK_GLASSES) == 0) {
      t.failedChecks &= ~uint32_t{FR_QUALITY_CHECK_GLASSES};
      t.glassesLevel = 0;
    }
  }
  // Only the part that measures this face's quality level may write it: a verifier answering
  // after the plain quality extractor must not overwrite that extractor's levels.
  const uint32_t facePart = IsMasked(i) ? kMaskQualityPart : kQualityPart;
  if ((bits & facePart) != 0) {
    if ((m_targetOptions & facePart) != 0) {
      t.qualityScore = r.qualityScore;
      t.qualityLevel = r.qualityLevel;
      t.qualityScore2 = r.qualityScore2;
      t.qualityLevel2 = r.qualityLevel2;
      // One low level is enough: levels 2 and 1 against a minimum of 2 fail the face.
      if (t.qualityLevel < m_minQualityLevel || t.qualityLevel2 < m_minQualityLevel) {
        t.failedChecks |= FR_QUALITY_CHECK_QUALITY_LEVEL;
      }
    } else {
      ClearQualityLevel(&t);
    }
  }
  if ((bits & FR_QUALITY_CHECK_BLUR) != 0) MergeBlur(&t);
}

// Judges the levels already copied into the record, so it must run after that copy. Levels 2 and 1
// fail in mode 0 but pass in mode 1; a 0 in either level fails in every mode.
void OrviQualityCheckTask::MergeBlur(FR_QualityDetectResult* t) const {
  if ((m_targetOptions & FR_QUALITY_CHECK_BLUR) == 0) {
    t->blurLevel = t->blurLevel2 = -1;
    return;
  }
  // Modes 0 and 2 accept only sharp faces; any other mode also the intermediate level.
  const bool strict = m_blurMode == 0 || m_blurMode == 2;
  const bool sharp = t->blurLevel == kBlurLevelSharp && t->blurLevel2 == kBlurLevelSharp;
  const bool failed = strict ? !sharp : (t->blurLevel == 0 || t->blurLevel2 == 0);
  if (failed) t->failedChecks |= FR_QUALITY_CHECK_BLUR;
}

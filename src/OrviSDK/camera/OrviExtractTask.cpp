/*
 * Collects what the extractors return for the faces of one frame. A task copies the boxes and mask
 * records when it is built, and results may then arrive in several calls, each naming its parts by
 * bits. SetResult marks those bits, checks the count against the task's faces and passes the
 * records on to the matching store. Entries line up with the faces by index, so results must come
 * in the order of the boxes.
 */
#include "OrviExtractTask.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "OrviVideoSample.h"

namespace {

bool ExtractTaskRecordMasked(const HVF::HVFFaceAttr& record) {
  return record.mask_occlusion.occluded[HVF::kFaceMaskEntry];
}

void ExtractTaskCopyFeatures(const HVF::HVFFaceAttr* results, uint32_t count,
                        std::vector<HVF::HVFFeatureVector>* out) {
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    HVF::HVFFeatureVector& feature = (*out)[i];
    // An engine length past the record's room is cut to what the record can hold.
    feature.length = std::min(results[i].feature.length, HVF::kMaxFaceFeatureLength);
    std::memcpy(feature.values, results[i].feature.values, sizeof(float) * feature.length);
  }
}

}  // namespace

OrviExtractTask::OrviExtractTask(uint32_t featureOptions, uint32_t targetOptions,
                                 uint64_t cameraId, bool advanced,
                                 const std::vector<HVF::FaceBox>& boxes,
                                 const std::vector<HVF::FaceMaskOcclusion>& occlusions,
                                 std::shared_ptr<OrviVideoSample> sample)
    : m_featureOptions(featureOptions),
      m_targetOptions(targetOptions),
      m_cameraId(cameraId),
      m_advanced(advanced),
      m_sample(std::move(sample)),
      m_faceBoxes(boxes),
      m_maskOcclusions(occlusions) {
  if (m_sample) m_frameInfo = m_sample->GetInfo();
  // Set after the copy and outside the condition, so the size is right even without a sample.
  m_frameInfo.size = sizeof(FR_VideoFrameInfo);
}

// Done and failed bits both count as finished. A task built with target 0, as HandleSeiFrame does,
// is complete for any mask.
bool OrviExtractTask::IsCompleted(uint32_t mask) const {
  return (mask & m_targetOptions & ~(m_doneOptions | m_errorOptions)) == 0;
}

void OrviExtractTask::SetResultDone(uint32_t bits, bool posesToFaceCount) {
  m_doneOptions |= bits;
  // Gives each face a pose entry even when no pose result was stored; entries already there are
  // kept.
  if (posesToFaceCount) m_poses.resize(m_faceBoxes.size());
}

bool OrviExtractTask::SetResult(uint32_t bits, const HVF::HVFFaceAttr* results, uint32_t count) {
  // Marked before the checks, so a rejected result still counts as finished and does not hold up
  // IsCompleted; the return value alone tells that nothing was stored.
  m_doneOptions |= bits;
  if (count != GetFaceCount()) return false;
  // A null pointer is fine for zero faces, which is what an empty vector may pass.
  if (count > 0 && results == nullptr) return false;
  if ((bits & kIdentity) != 0) ExtractTaskCopyFeatures(results, count, &m_idFeatures);
  if ((bits & kMaskIdentity) != 0) ExtractTaskCopyFeatures(results, count, &m_maskIdFeatures);
  if ((bits & (kAttributes | kMaskAttributes)) != 0) StoreAgeGenderEmotion(bits, results, count);
  if ((bits & (kPose | kMaskPose)) != 0) StorePoses(bits, results, count);
  return true;
}

bool OrviExtractTask::SetResult(uint32_t bits, const std::vector<HVF::HVFFaceAttr>& results) {
  return SetResult(bits, results.data(), static_cast<uint32_t>(results.size()));
}

void OrviExtractTask::StoreAgeGenderEmotion(uint32_t bits, const HVF::HVFFaceAttr* results,
                                            uint32_t count) {
  // With an unchanged count, resizing keeps the old entries, so age from one call and emotion from
  // another end up in the same record.
  m_ageGenderEmotions.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // A plain record takes the plain bits, a masked one their masked twins.
    const bool masked = ExtractTaskRecordMasked(results[i]);
    const uint32_t emotion = masked ? kMaskEmotion : kEmotion;
    const uint32_t age = masked ? kMaskAge : kAge;
    const uint32_t gender = masked ? kMaskGender : kGender;
    const HVF::FaceAgeGenderEmotion& from = results[i].age_gender_emotion;
    HVF::FaceAgeGenderEmotion& to = m_ageGenderEmotions[i];
    if ((bits & emotion) != 0) {
      to.emotion = from.emotion;
      std::memcpy(to.emotion_scores, from.emotion_scores, sizeof(to.emotion_scores));
    }
    if ((bits & age) != 0) to.age = from.age;
    if ((bits & gender) != 0) {
      to.gender = from.gender;
      std::memcpy(to.gender_scores, from.gender_scores, sizeof(to.gender_scores));
    }
  }
}

void OrviExtractTask::StorePoses(uint32_t bits, const HVF::HVFFaceAttr* results, uint32_t count) {
  m_poses.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The record's mask flag decides which bit applies. A masked face in a call with only kPose
    // keeps its earlier entry, or the default one if there was none.
    const uint32_t part = ExtractTaskRecordMasked(results[i]) ? kMaskPose : kPose;
    if ((bits & part) != 0) m_poses[i] = results[i].pose;
  }
}

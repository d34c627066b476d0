/*
 * Collects the results of several extractors into one record per frame, indexed by face. The
 * constructor takes over the boxes, contours and occlusion records, which fix the face count and
 * tell masked faces from plain ones. SetResult marks the reported bits, checks the count and
 * passes each part to its store. Identity features are kept in separate plain and masked lists,
 * while attributes and poses share one list that both models fill. Callers must serialize the
 * writes, as nothing here locks.
 */
#include "RecognizerExtractTask.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The length is capped at kMaxFaceFeatureLength before the copy, so a longer record is cut and its
// stored length says so. assign() also discards the features of an earlier result.
void RecognizerExtractCopyFeatures(const HVF::HVFFaceAttr* attrs, uint32_t count,
                                   std::vector<HVF::HVFFeatureVector>* out) {
  out->assign(count, HVF::HVFFeatureVector{});
  for (uint32_t i = 0; i < count; ++i) {
    HVF::HVFFeatureVector& feature = (*out)[i];
    feature.length = std::min(attrs[i].feature.length, HVF::kMaxFaceFeatureLength);
    std::memcpy(feature.values, attrs[i].feature.values, feature.length * sizeof(float));
  }
}

}  // namespace

// Boxes and landmarks come in ready, so the task starts with 0x2 | 0x4 = 0x6 already done.
RecognizerExtractTask::RecognizerExtractTask(uint64_t channelId, uint32_t imageIndex,
                                             int32_t featureOptions, int32_t targetOptions,
                                             std::vector<HVF::FaceBox> boxes,
                                             std::vector<HVF::HVFFace84pt> contours,
                                             std::vector<HVF::FaceMaskOcclusion> occlusions,
                                             IOrviVideoFrame* frame)
    : RecognizerTask(channelId, imageIndex, featureOptions, targetOptions,
                     kTaskFaceBoxes | kTaskLandmarks, frame) {
  m_faceBoxes = std::move(boxes);
  m_faceContours = std::move(contours);
  m_maskOcclusions = std::move(occlusions);
}

bool RecognizerExtractTask::SetResult(uint32_t bits, const HVF::HVFFaceAttr* attrs,
                                      uint32_t count) {
  // Marked before the check, so a result with the wrong count still closes its parts and
  // IsCompleted does not wait for them.
  m_currentOptions |= bits;
  // A null pointer is accepted with a count of 0, which is the valid result for a frame without
  // faces.
  if (count != GetFaceCount() || (count > 0 && attrs == nullptr)) return false;
  if (bits & kTaskIdFeature) RecognizerExtractCopyFeatures(attrs, count, &m_idFeatures);
  if (bits & kTaskMaskIdFeature) RecognizerExtractCopyFeatures(attrs, count, &m_maskIdFeatures);
  // One attribute bit is enough to enter: with bits 0x20 only the age is copied.
  if (bits & kTaskAttributes) StoreAttributes(bits, attrs, count, false);
  if (bits & kTaskMaskAttributes) StoreAttributes(bits, attrs, count, true);
  if (bits & kTaskPose) StorePoses(attrs, count, false);
  if (bits & kTaskMaskPose) StorePoses(attrs, count, true);
  return true;
}

bool RecognizerExtractTask::SetResult(uint32_t bits, const std::vector<HVF::HVFFaceAttr>& attrs) {
  return SetResult(bits, attrs.data(), static_cast<uint32_t>(attrs.size()));
}

void RecognizerExtractTask::SetMaskIdFeatures(const HVF::HVFFaceAttr* attrs, uint32_t count) {
  m_currentOptions |= kTaskMaskIdFeature;
  if (count == GetFaceCount() && (count == 0 || attrs != nullptr)) {
    RecognizerExtractCopyFeatures(attrs, count, &m_maskIdFeatures);
  }
}

// The attribute entries are shared by the plain and masked models: each model writes only the
// faces of its kind, and only the parts asked of it.
void RecognizerExtractTask::StoreAttributes(uint32_t bits, const HVF::HVFFaceAttr* attrs,
                                            uint32_t count, bool masked) {
  const uint32_t emotionBit = masked ? kTaskMaskEmotion : kTaskEmotion;
  const uint32_t ageBit = masked ? kTaskMaskAge : kTaskAge;
  const uint32_t genderBit = masked ? kTaskMaskGender : kTaskGender;
  // resize() keeps existing entries, so what the other model stored earlier survives.
  m_ageGenderEmotions.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (IsMaskedFace(i) != masked) continue;
    const HVF::FaceAgeGenderEmotion& from = attrs[i].age_gender_emotion;
    HVF::FaceAgeGenderEmotion& to = m_ageGenderEmotions[i];
    if (bits & emotionBit) {
      to.emotion = from.emotion;
      std::memcpy(to.emotion_scores, from.emotion_scores, sizeof(to.emotion_scores));
    }
    if (bits & ageBit) to.age = from.age;
    if (bits & genderBit) {
      to.gender = from.gender;
      std::memcpy(to.gender_scores, from.gender_scores, sizeof(to.gender_scores));
    }
  }
}

// The first pose result lays out every face; a later one of the other kind overwrites only its
// own faces, so masked faces keep the masked model's pose whichever arrives first.
void RecognizerExtractTask::StorePoses(const HVF::HVFFaceAttr* attrs, uint32_t count, bool masked) {
  // Say face 1 of two is masked. Plain first writes both and masked then replaces face 1; masked
  // first writes face 1 and leaves face 0 at its default until the plain result fills it.
  const bool first = !m_posesSet;
  if (first) m_poses.assign(count, HVF::HVFPose{});
  for (uint32_t i = 0; i < count; ++i) {
    if ((first && !masked) || IsMaskedFace(i) == masked) m_poses[i] = attrs[i].pose;
  }
  m_posesSet = true;
}

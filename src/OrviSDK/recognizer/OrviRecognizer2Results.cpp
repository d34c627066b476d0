// The image recognizer's per-face records, the result store of a request and the getters that
// read the last finished request.
#include <algorithm>
#include <cstring>

#include "FaceResultConversions.h"
#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_Result.h"
#include "RecognizerExtractTask.h"

namespace {

// Stores one image's results of a request and wakes the request once every image has its own.
template <class List>
int32_t RecognizerResultsStorePending(std::vector<List>* slots, uint32_t imageIndex,
                                      const List& faces, uint64_t costMs, uint64_t* totalCostMs,
                                      hv_utility::thread::HVEvent* done) {
  // Also catches late answers: once a wait has taken the results the store is empty, so any index
  // is out of range and neither slot nor cost changes.
  if (imageIndex >= slots->size()) return FR_INDEX_OUT_OF_RANGE;
  (*slots)[imageIndex] = faces;
  *totalCostMs += costMs;
  // Counts answers by looking for null slots, so images may finish in any order. With slots 0 and
  // 2 of 3 filled the event stays unset; storing slot 1 sets it. An image without faces must
  // therefore store an empty list, never null.
  if (std::none_of(slots->begin(), slots->end(),
                   [](const List& slot) { return slot == nullptr; })) {
    done->Set();
  }
  return FR_OK;
}

// The engine object that would produce the asked result is absent.
constexpr int32_t kRecognizerResultsUnavailable = -45;

// The caller has to fill in the size before calling a getter. A larger size is accepted, but only
// sizeof(Record) bytes are ever written.
template <class Record>
int32_t RecognizerResultsCheckOut(const Record* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  if (out->size < sizeof(Record)) return FR_INCONSISTENT_VERSION;
  return FR_OK;
}

// -5 for an index out of range, -11 for an image entry without a list.
template <class List>
int32_t RecognizerResultsFind(const std::vector<List>& store, uint32_t imageIndex,
                              uint32_t faceIndex) {
  if (imageIndex >= store.size()) return FR_INDEX_OUT_OF_RANGE;
  if (!store[imageIndex]) return FR_NOT_SUPPORT;
  if (faceIndex >= store[imageIndex]->size()) return FR_INDEX_OUT_OF_RANGE;
  return FR_OK;
}

// Getters call this after their last check, so the caller's record is unchanged on any error. The
// size field is then overwritten with the size that is really filled.
template <class Record>
void RecognizerResultsClear(Record* out) {
  std::memset(out, 0, sizeof(Record));
  out->size = sizeof(Record);
}

}  // namespace

// Starts with no part marked as present. The sizes are set after the memset, which would otherwise
// wipe them.
OrviRecognizer2::FaceInfo::FaceInfo() : flags(0) {
  std::memset(&info, 0, sizeof(info));
  std::memset(&landmark, 0, sizeof(landmark));
  info.size = sizeof(FR_FaceInfo);
  landmark.size = sizeof(FR_FaceLandmark);
}

// As with FaceInfo, zero flags mean that no result is present yet; the conversions below add their
// bits as they succeed.
OrviRecognizer2::FaceAttributeInfo::FaceAttributeInfo() : flags(0) {
  std::memset(&feature, 0, sizeof(feature));
  std::memset(&attribute, 0, sizeof(attribute));
  feature.size = sizeof(FR_FaceFeature);
  attribute.size = sizeof(FR_FaceAttribute);
}

// Pins the record sizes, so adding or resizing a field stops the build here until the number is
// changed deliberately.
static_assert(sizeof(OrviRecognizer2::FaceInfo) == 436, "FaceInfo layout");
static_assert(sizeof(OrviRecognizer2::FaceAttributeInfo) == 9052, "FaceAttributeInfo layout");

// Copies one face of the last finished request. The error codes tell the cases apart: no engine,
// no detector, a bad index, or a face without a box.
int32_t OrviRecognizer2::GetFaceInfo(uint32_t imageIndex, uint32_t faceIndex, FR_FaceInfo* info) {
  int32_t rc = RecognizerResultsCheckOut(info);
  if (rc != FR_OK) return rc;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (m_spEngine == nullptr) return FR_NOT_INIT;
  if (m_spFaceDetector == nullptr) {
    ORVI_LOG(ERROR) << "Face Detection feature is not supported";
    return kRecognizerResultsUnavailable;
  }
  rc = RecognizerResultsFind(m_detectResults, imageIndex, faceIndex);
  if (rc != FR_OK) return rc;
  const FaceInfo& face = (*m_detectResults[imageIndex])[faceIndex];
  if (!(face.flags & 0x2)) return FR_NOT_SUPPORT;
  // Bit 0x1 is set by ToDetectResult when mask occlusion was supplied, so such a face is readable
  // only while that extractor exists.
  if ((face.flags & 0x1) && m_spFaceMaskOcclusionExtractor == nullptr) {
    ORVI_LOG(ERROR) << "Face Mask Detection feature is not supported";
    return kRecognizerResultsUnavailable;
  }
  RecognizerResultsClear(info);
  info->confidence = face.info.confidence;
  info->left = face.info.left;
  info->top = face.info.top;
  info->right = face.info.right;
  info->bottom = face.info.bottom;
  // The occlusion bit is passed on only when mask features are enabled. Stored validFlags of 0x3
  // come out as 0x3 in that case and as 0x2 otherwise, where maskOcclusion keeps the 0 from
  // clearing.
  if (m_maskFeaturesEnabled) {
    info->validFlags = face.info.validFlags & 0x3;
    info->maskOcclusion = face.info.maskOcclusion;
  } else {
    info->validFlags = face.info.validFlags & 0x2;
  }
  return FR_OK;
}

int32_t OrviRecognizer2::GetFaceLandmark(uint32_t imageIndex, uint32_t faceIndex,
                                         FR_FaceLandmark* landmark) {
  int32_t rc = RecognizerResultsCheckOut(landmark);
  if (rc != FR_OK) return rc;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (m_spEngine == nullptr) return FR_NOT_INIT;
  if (m_spFaceDetector == nullptr) {
    ORVI_LOG(ERROR) << "Face Detection feature is not supported";
    return kRecognizerResultsUnavailable;
  }
  rc = RecognizerResultsFind(m_detectResults, imageIndex, faceIndex);
  if (rc != FR_OK) return rc;
  const FaceInfo& face = (*m_detectResults[imageIndex])[faceIndex];
  // Bit 0x4 marks landmarks as present. It is separate from the box bit 0x2, since the landmark
  // conversion can fail after the box succeeded.
  if (!(face.flags & 0x4)) return FR_NOT_SUPPORT;
  RecognizerResultsClear(landmark);
  landmark->pointCount = std::min<uint32_t>(face.landmark.pointCount, FR_MAX_LANDMARK_POINTS);
  std::memcpy(landmark->points, face.landmark.points, landmark->pointCount * sizeof(FR_FacePoint));
  return FR_OK;
}

// Copies only the parts whose flag is set; the others stay 0 from clearing, so the caller must
// look at the flags before trusting a zero. Unlike the box and feature getters it does not check
// for a particular extractor.
int32_t OrviRecognizer2::GetFaceAttribute(uint32_t imageIndex, uint32_t faceIndex,
                                          FR_FaceAttribute* attribute) {
  int32_t rc = RecognizerResultsCheckOut(attribute);
  if (rc != FR_OK) return rc;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (m_spEngine == nullptr) return FR_NOT_INIT;
  rc = RecognizerResultsFind(m_extractResults, imageIndex, faceIndex);
  if (rc != FR_OK) return rc;
  const FaceAttributeInfo& face = (*m_extractResults[imageIndex])[faceIndex];
  // 0xf0 joins the four attribute bits tested below: 0x10 emotion, 0x20 age, 0x40 gender and 0x80
  // pose. One of them is enough.
  if (!(face.flags & 0xf0)) {
    ORVI_LOG(ERROR) << "Face Attributes feature is not supported";
    return FR_NOT_SUPPORT;
  }
  RecognizerResultsClear(attribute);
  const FR_FaceAttribute& from = face.attribute;
  // Takes all flags of the face, so the identity bits 0x8 and 0x100 can show up here next to the
  // attribute bits.
  attribute->flags = face.flags;
  if (face.flags & 0x20) attribute->age = from.age;
  if (face.flags & 0x10) {
    attribute->emotion = from.emotion;
    // Limits the number of confidences before the copy, so that a bad stored count cannot run past
    // the array.
    attribute->emotionConfidenceCount = std::min<uint32_t>(from.emotionConfidenceCount, 100);
    std::memcpy(attribute->emotionConfidences, from.emotionConfidences,
                attribute->emotionConfidenceCount * sizeof(float));
  }
  if (face.flags & 0x40) {
    attribute->gender = from.gender;
    attribute->genderConfidenceCount = std::min<uint32_t>(from.genderConfidenceCount, 100);
    std::memcpy(attribute->genderConfidences, from.genderConfidences,
                attribute->genderConfidenceCount * sizeof(float));
  }
  if (face.flags & 0x80) {
    attribute->yaw = from.yaw;
    attribute->pitch = from.pitch;
    attribute->roll = from.roll;
  }
  return FR_OK;
}

int32_t OrviRecognizer2::GetFaceFeature(uint32_t imageIndex, uint32_t faceIndex,
                                        FR_FaceFeature* feature) {
  int32_t rc = RecognizerResultsCheckOut(feature);
  if (rc != FR_OK) return rc;
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (m_spEngine == nullptr) return FR_NOT_INIT;
  if (m_spFaceIdExtractor == nullptr) return kRecognizerResultsUnavailable;
  rc = RecognizerResultsFind(m_extractResults, imageIndex, faceIndex);
  if (rc != FR_OK) return rc;
  const FaceAttributeInfo& face = (*m_extractResults[imageIndex])[faceIndex];
  // Either identity bit will do: 0x8 for the plain feature or 0x100 for the mask feature.
  if (!(face.flags & (0x8 | 0x100))) return FR_NOT_SUPPORT;
  RecognizerResultsClear(feature);
  feature->featureType = face.feature.featureType;
  feature->featureSubType = face.feature.featureSubType;
  // The size counts floats, not bytes: a feature of 512 values copies 2048 bytes. The clamp allows
  // 2048 values at most.
  feature->featureSize = std::min<uint32_t>(face.feature.featureSize, 2048);
  std::memcpy(feature->featureData, face.feature.featureData, feature->featureSize * sizeof(float));
  return FR_OK;
}

// Ids exist only after a batch extraction with motion tracking on; before that the store is empty
// and any index is out of range. The index is checked before the pointer, so a bad index wins over
// a null trackId.
int32_t OrviRecognizer2::GetMotionTrackId(uint32_t imageIndex, uint32_t faceIndex,
                                          uint32_t* trackId) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (imageIndex >= m_motionTrackIds.size() || faceIndex >= m_motionTrackIds[imageIndex].size()) {
    return FR_INDEX_OUT_OF_RANGE;
  }
  if (trackId == nullptr) return FR_INVALID_ARGUMENT;
  *trackId = m_motionTrackIds[imageIndex][faceIndex];
  return FR_OK;
}

// Fills the slot under the same lock that the reset and the wait use, so an answer cannot slip in
// between clearing the slots and resetting the event.
int32_t OrviRecognizer2::UpdateDetectionResult(uint32_t imageIndex, uint64_t costMs,
                                               const FaceInfoList& faces) {
  std::lock_guard<std::recursive_mutex> lock(m_detectResultsMutex);
  return RecognizerResultsStorePending(&m_pendingDetectResults, imageIndex, faces, costMs,
                                       &m_detectionCostMs, &m_detectionDoneEvent);
}

int32_t OrviRecognizer2::UpdateExtractionResult(uint32_t imageIndex, uint64_t costMs,
                                                const FaceAttributeInfoList& faces) {
  std::lock_guard<std::recursive_mutex> lock(m_extractResultsMutex);
  return RecognizerResultsStorePending(&m_pendingExtractResults, imageIndex, faces, costMs,
                                       &m_extractionCostMs, &m_extractionDoneEvent);
}

// For images that are answered without extractor time, such as those that could not be queued: the
// slot is filled and the total cost stays as it was.
int32_t OrviRecognizer2::UpdateExtractionResult(uint32_t imageIndex,
                                                const FaceAttributeInfoList& faces) {
  return UpdateExtractionResult(imageIndex, 0, faces);
}

// Converts the box first and then the landmarks, setting each flag only after its part succeeded.
// A full result has flags 0x7 with mask occlusion and 0x6 without.
int32_t OrviRecognizer2::ToDetectResult(const HVF::FaceBox& box, const HVF::HVFFace84pt* contour,
                                        const HVF::FaceMaskOcclusion* occlusion,
                                        uint32_t imageWidth, uint32_t imageHeight,
                                        uint32_t frameWidth, uint32_t frameHeight, FaceInfo* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  out->flags = 0;
  int32_t rc = OndraUtils::ToFaceInfo(box, occlusion, imageWidth, imageHeight, frameWidth,
                                      frameHeight, &out->info);
  if (rc < 0) return rc;
  out->flags |= 0x2 | (occlusion != nullptr ? 0x1 : 0);
  rc = OndraUtils::ToFaceLandmark(box, imageWidth, imageHeight, frameWidth, frameHeight,
                                  &out->landmark);
  if (rc < 0) return rc;
  out->flags |= 0x4;
  // The contour is optional and is written to the same landmark record, after the points taken
  // from the box.
  if (contour != nullptr) {
    rc = OndraUtils::ToFaceLandmark(*contour, imageWidth, imageHeight, frameWidth, frameHeight,
                                    &out->landmark);
    if (rc < 0) return rc;
  }
  return FR_OK;
}

// Combines the plain and the mask feature into one record. A part that was not asked for is passed
// as null but keeps its position, so bit 0 of valid always speaks for the plain feature and bit 1
// for the mask feature.
int32_t OrviRecognizer2::ToExtractResult(const HVF::HVFFeatureVector* feature,
                                         const HVF::HVFFeatureVector* maskFeature, uint32_t options,
                                         FaceAttributeInfo* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  if (m_featureSchemes.empty()) return FR_INVALID_ARGUMENT;
  const HVF::HVFFeatureVector* const parts[2] = {(options & 0x8) ? feature : nullptr,
                                                 (options & 0x200) ? maskFeature : nullptr};
  uint32_t valid = 0;
  const int32_t rc = FaceResultConversions::ToCombinedFaceFeature(
      m_featureType, m_featureSubType, m_featureSchemes, parts, &out->feature, &valid);
  if (rc != FR_OK) return rc;
  if (valid & 0x1) out->flags |= 0x8;
  // The mask feature is requested with 0x200 but reported with 0x100. Options 0x208 with both
  // parts valid add flags 0x108.
  if (valid & 0x2) out->flags |= 0x100;
  return FR_OK;
}

int32_t OrviRecognizer2::ToExtractResult(const HVF::FaceAgeGenderEmotion& attr, uint32_t options,
                                         FaceAttributeInfo* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  // Only the attribute's own flags are reset. The face flags are added to, so features or a pose
  // already stored in this record stay marked, and GetFaceAttribute reads those face flags.
  out->attribute.flags = 0;
  out->flags |= FaceResultConversions::ToFaceAttribute(attr, options, &out->attribute);
  return FR_OK;
}

int32_t OrviRecognizer2::ToExtractResult(const HVF::HVFFeatureVector& feature, uint32_t options,
                                         FaceAttributeInfo* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  // The size is cleared first, so a record whose feature was not asked for reads as empty. That
  // case still returns FR_OK, and only the missing 0x8 shows it; the combined version above
  // returns an error when there are no schemes.
  out->feature.featureSize = 0;
  if ((options & 0x8) && !m_featureSchemes.empty()) {
    FaceResultConversions::ToFaceFeature(feature, m_featureType, m_featureSubType, &out->feature);
    out->flags |= 0x8;
  }
  return FR_OK;
}

int32_t OrviRecognizer2::ToExtractResult(const HVF::HVFPose& pose, uint32_t options,
                                         FaceAttributeInfo* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  // The pose shares the attribute record with age, gender and emotion, so nothing is reset here
  // and the pose bits are only added.
  out->flags |= FaceResultConversions::ToFacePose(pose, options, &out->attribute);
  return FR_OK;
}

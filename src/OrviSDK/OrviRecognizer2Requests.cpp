// Requests, per-face getters, engine callbacks and the anti-spoofing mode of the image face
// recognizer. Until the request path is in place every request is refused as unavailable, and
// a result the engine delivers has no task waiting for it.
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Tells a recognizer without an engine (FR_NOT_INIT) from one that has an engine but refuses the
// request (FR_NOT_SUPPORT). The engine comes by reference, so callers hold m_apiMutex until this
// returns.
int32_t RecognizerRequestResult(const std::shared_ptr<HVOndra>& engine) {
  return engine == nullptr ? FR_NOT_INIT : FR_NOT_SUPPORT;
}

}  // namespace

// The arguments are not read, so null pointers make no difference and the output count is left as
// the caller had it.
int32_t OrviRecognizer2::ExtractFace(const FR_ExtractConfig*, const FR_Image*, uint32_t,
                                     uint32_t*) {
  // The lock covers the look at m_spEngine in the return statement. Being recursive, it can be
  // taken again by a thread that already holds it.
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return RecognizerRequestResult(m_spEngine);
}

// Like the other getters below, leaves the output struct untouched, so a caller must look at the
// return code before reading it.
int32_t OrviRecognizer2::GetFaceInfo(uint32_t, uint32_t, FR_FaceInfo*) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return RecognizerRequestResult(m_spEngine);
}

int32_t OrviRecognizer2::GetFaceLandmark(uint32_t, uint32_t, FR_FaceLandmark*) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return RecognizerRequestResult(m_spEngine);
}

int32_t OrviRecognizer2::GetFaceAttribute(uint32_t, uint32_t, FR_FaceAttribute*) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return RecognizerRequestResult(m_spEngine);
}

int32_t OrviRecognizer2::GetFaceFeature(uint32_t, uint32_t, FR_FaceFeature*) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return RecognizerRequestResult(m_spEngine);
}

// The track id is not written on either result.
int32_t OrviRecognizer2::GetMotionTrackId(uint32_t, uint32_t, uint32_t*) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return RecognizerRequestResult(m_spEngine);
}

int32_t OrviRecognizer2::DetectFace(const FR_DetectConfig*, const FR_Image*, uint32_t*) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return RecognizerRequestResult(m_spEngine);
}

// This overload takes faces the caller already located; it is refused in the same way as the one
// that takes only images.
int32_t OrviRecognizer2::ExtractFace(const FR_ExtractConfig*, const FR_Image*, const FR_FaceInfo*,
                                     const FR_FaceLandmark*, uint32_t) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return RecognizerRequestResult(m_spEngine);
}

// Takes no lock and does not look at the engine, so the answer is FR_NOT_SUPPORT even before
// initialization, where the requests above give FR_NOT_INIT.
int32_t OrviRecognizer2::InitializeFor2DASMode(const FR_RecognizerConfig*) {
  return FR_NOT_SUPPORT;
}

// Succeeds without a prior initialization, as there is no state to release; cleanup code can call
// it unconditionally.
int32_t OrviRecognizer2::FinalizeFor2DASMode() { return FR_OK; }

int32_t OrviRecognizer2::CheckCapabilitiesFor2DASMode() { return FR_NOT_SUPPORT; }

// The engine callbacks from here on return false without taking m_apiMutex, so they do not wait
// for an API call in progress. They keep neither the frame nor the result arrays.
bool OrviRecognizer2::OnFaceDetectionFinish(HVF::Frame*, const HVF::FaceBox*, uint32_t) {
  return false;
}
bool OrviRecognizer2::OnFaceDetectionError() { return false; }
bool OrviRecognizer2::OnFaceIdAttrExtractionError() { return false; }
bool OrviRecognizer2::OnFaceIdAttrExtractionFinish(HVF::Frame*, const HVF::HVFFaceAttr*, uint32_t) {
  return false;
}
bool OrviRecognizer2::OnFacePoseExtractionError() { return false; }
bool OrviRecognizer2::OnFacePoseExtractionFinish(HVF::Frame*, const HVF::HVFFaceAttr*, uint32_t) {
  return false;
}
bool OrviRecognizer2::OnFaceAttrExtractionError() { return false; }
bool OrviRecognizer2::OnFaceAttrExtractionFinish(HVF::Frame*, const HVF::HVFFaceAttr*, uint32_t) {
  return false;
}
// Tracking delivers boxes and attributes in one call; both are ignored here.
bool OrviRecognizer2::OnTrackFinish(HVF::Frame*, const HVF::FaceBox*, const HVF::HVFFaceAttr*,
                                    uint32_t) {
  return false;
}
bool OrviRecognizer2::OnTrackError() { return false; }
bool OrviRecognizer2::OnFaceMaskOcclusionExtractionError() { return false; }
bool OrviRecognizer2::OnFaceMaskOcclusionExtractionFinish(HVF::Frame*, const HVF::HVFFaceAttr*,
                                                          uint32_t) {
  return false;
}
// The mask callbacks answer exactly as their counterparts for unmasked faces.
bool OrviRecognizer2::OnFaceMaskIdAttrExtractionError() { return false; }
bool OrviRecognizer2::OnFaceMaskIdAttrExtractionFinish(HVF::Frame*, const HVF::HVFFaceAttr*,
                                                       uint32_t) {
  return false;
}
bool OrviRecognizer2::OnFaceMaskPoseExtractionError() { return false; }
bool OrviRecognizer2::OnFaceMaskPoseExtractionFinish(HVF::Frame*, const HVF::HVFFaceAttr*,
                                                     uint32_t) {
  return false;
}
bool OrviRecognizer2::OnFaceMaskAttrExtractionError() { return false; }
bool OrviRecognizer2::OnFaceMaskAttrExtractionFinish(HVF::Frame*, const HVF::HVFFaceAttr*,
                                                     uint32_t) {
  return false;
}

// The image recognizer's two-dimensional anti-spoofing mode: its callers need pose and
// attributes for every face, so the mode adds those extractors and later removes them again.
#include <memory>

#include "LogMessage.h"
#include "OndraUtils.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Head pose always, no attributes from the feature preference, no masked pose or attributes.
constexpr int32_t kAntiSpoofingInitOptions = 0x68;

// Builds one extractor and hands it over only when the engine confirms it. The constructor reports
// through the result pointer, so a wrapper that exists is not yet proof of success. On failure
// *out keeps its old value.
template <class Wrapper>
int32_t AntiSpoofingCreate(const std::shared_ptr<HVOndra>& engine,
                           const HVF::HVFFaceAttrConfig& config, const std::string& modelDir,
                           typename Wrapper::Callback* callback, std::shared_ptr<Wrapper>* out) {
  // Starts as failed, so a constructor that never writes the result is not mistaken for a success.
  int32_t result = OndraHelper::kOndraFailed;
  std::shared_ptr<Wrapper> object;
  try {
    object = std::make_shared<Wrapper>(engine, config, modelDir, callback, &result);
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
  if (result != OndraHelper::kOndraCreated) {
    ORVI_LOG(ERROR) << "hrEngine:" << result;
    return OndraUtils::ToFRResult(result);
  }
  *out = std::move(object);
  return FR_OK;
}

}  // namespace

// The extra options apply only in anti-spoofing mode: 0x68 is then passed, otherwise 0, which adds
// nothing to the initialization.
int32_t OrviRecognizer2::InitializeFor2DASMode(const FR_RecognizerConfig* config) {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  return InitializeLocked(config, m_antiSpoofingMode ? kAntiSpoofingInitOptions : 0);
}

int32_t OrviRecognizer2::CheckCapabilitiesFor2DASMode() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  if (m_spFaceDetector == nullptr || m_spFaceIdExtractor == nullptr) return FR_NOT_INIT;
  // Feature subtype 2 also needs the masked id extractor, so its absence counts as not
  // initialized.
  if (m_featureSubType == 2 && m_spFaceMaskIdExtractor == nullptr) return FR_NOT_INIT;
  // With the mode off, success means just that the detector and id extractors exist; nothing is
  // created.
  if (!m_antiSpoofingMode) return FR_OK;
  if (m_spEngine == nullptr) return FR_NOT_INIT;
  // The added extractors run where the recognizer's own pose extractor was prepared to run.
  HVF::HVFFaceAttrConfig pose = m_poseExtractorConfig;
  HVF::HVFFaceAttrConfig maskPose = m_maskPoseExtractorConfig;
  HVF::HVFFaceAttrConfig attr = m_attrExtractorConfig;
  HVF::HVFFaceAttrConfig maskAttr = m_maskAttrExtractorConfig;
  for (HVF::HVFFaceAttrConfig* added : {&maskPose, &attr, &maskAttr}) {
    // The casts limit the assignment to the HVFConfig base, so the settings specific to
    // HVFFaceAttrConfig keep their own values.
    static_cast<HVF::HVFConfig&>(*added) = static_cast<const HVF::HVFConfig&>(pose);
  }
  maskPose.use_masked_pose = true;
  maskAttr.use_masked_models = true;
  uint32_t added = 0;
  int32_t rc = FR_OK;
  // An extractor that already exists is kept and gets no bit in added, so it is not recorded as
  // the mode's own.
  if (m_spFacePoseExtractor == nullptr) {
    rc = AntiSpoofingCreate(m_spEngine, pose, m_modelDir,
                            static_cast<OndraHelper::HVFFacePoseExtractorCallback*>(this),
                            &m_spFacePoseExtractor);
    if (rc < 0) return rc;
    added |= kFeaturePose;
    if (m_featureSubType == 2 && m_spFaceMaskPoseExtractor == nullptr) {
      rc = AntiSpoofingCreate(m_spEngine, maskPose, m_modelDir,
                              static_cast<OndraHelper::HVFFaceMaskPoseExtractorCallback*>(this),
                              &m_spFaceMaskPoseExtractor);
      if (rc < 0) return rc;
    }
  }
  if (m_spFaceAttrExtractor == nullptr) {
    rc = AntiSpoofingCreate(m_spEngine, attr, m_modelDir,
                            static_cast<OndraHelper::HVFFaceAttrExtractorCallback*>(this),
                            &m_spFaceAttrExtractor);
    if (rc < 0) return rc;
    added |= kFeatureAgeGenderEmotion;
    // The masked form has no feature bit of its own; it is released under the bit of the plain
    // extractor.
    if (m_featureSubType == 2 && m_spFaceMaskAttrExtractor == nullptr) {
      rc = AntiSpoofingCreate(m_spEngine, maskAttr, m_modelDir,
                              static_cast<OndraHelper::HVFFaceMaskAttrExtractorCallback*>(this),
                              &m_spFaceMaskAttrExtractor);
      if (rc < 0) return rc;
    }
  }
  // With both kinds created, added is 0x80 | 0x10 = 0x90. A further call finds them present,
  // leaves added at 0 and changes neither mask.
  m_features |= added;
  m_antiSpoofingFeatures |= added;
  return FR_OK;
}

int32_t OrviRecognizer2::FinalizeFor2DASMode() {
  std::lock_guard<std::recursive_mutex> lock(m_apiMutex);
  // Tests what the mode added and not m_features, which also holds the bits from initialization.
  if (m_antiSpoofingFeatures & kFeaturePose) {
    m_spFacePoseExtractor.reset();
    if (!m_maskFeaturesEnabled) m_spFaceMaskPoseExtractor.reset();
    m_features &= ~static_cast<uint32_t>(kFeaturePose);
  }
  if (m_antiSpoofingFeatures & kFeatureAgeGenderEmotion) {
    m_spFaceAttrExtractor.reset();
    if (!m_maskFeaturesEnabled) m_spFaceMaskAttrExtractor.reset();
    // Clears one bit and leaves the others: m_features of 0x98 becomes 0x18 after the pose step
    // and 0x08 here, which keeps the identity bit.
    m_features &= ~static_cast<uint32_t>(kFeatureAgeGenderEmotion);
  }
  return FR_OK;
}

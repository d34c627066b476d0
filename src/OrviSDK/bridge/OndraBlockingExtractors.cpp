/*
 * Turns the engine's asynchronous face workers into calls that return their answer. A constructor
 * creates and initialises a worker with the object itself as callback. Extract or the verifier's
 * Detect then takes call_mutex_, checks its arguments and hands call_.Run a restart step and an
 * enqueue step, while the worker's callbacks report to the same call_. The mask and eye region
 * detectors sit on top of Extract and keep one member of each record. The configuration and model
 * folder are stored as copies so that a restart can repeat the first start.
 */
#include "OndraBlockingExtractors.h"

#include <utility>

#include "LogMessage.h"

namespace OndraHelper {

// ---- HVFFaceAttrExtractor

HVFFaceAttrExtractor::HVFFaceAttrExtractor(std::shared_ptr<HVOndra> ondra, HVF::FaceAttrType type,
                                           const HVF::HVFFaceAttrConfig& config,
                                           const std::string& model_dir, int32_t* result)
    : HVFEngineHolder(std::move(ondra)), config_(config), model_dir_(model_dir) {
  ORVI_LOG(VERBOSE) << "type=" << static_cast<int32_t>(type) << ","
                    << "gpuId=" << static_cast<uint32_t>(config.gpuId) << ","
                    << "batchSize=" << config.batchSize << ","
                    << "precisionMode=" << config.precisionMode;
  HVF::FaceAttrExtractorCallback* callback = this;
  const int32_t created = CreateEngineWorker(
      ondra_.get(), &worker_,
      [](HVF::OndraEngine* engine, HVF::AsyncFaceAttrExtractor** worker) {
        return engine->CreateAsyncFaceAttrExtractor(worker);
      },
      [&](HVF::AsyncFaceAttrExtractor* worker) {
        // The type is needed by the first answer, which may come before Initialize returns.
        type_ = type;
        return worker->Initialize(type, &config, model_dir.c_str(), callback, &parameter_);
      },
      [](HVF::OndraEngine* engine, HVF::AsyncFaceAttrExtractor* worker) {
        return engine->ReleaseAsyncFaceAttrExtractor(worker);
      });
  // Undoes the assignment made in the initialise step, so an object whose worker failed to start
  // does not keep the requested type.
  if (created != kOndraCreated) type_ = static_cast<HVF::FaceAttrType>(0);
  StoreResult(result, created);
}

// Members and bases are destroyed after this body, so the worker that calls back into them has to
// be released first.
HVFFaceAttrExtractor::~HVFFaceAttrExtractor() { StopWorker(); }

void HVFFaceAttrExtractor::StopWorker() {
  ReleaseEngineWorker(ondra_.get(), worker_, true,
                      [](HVF::OndraEngine* engine, HVF::AsyncFaceAttrExtractor* worker) {
                        return engine->ReleaseAsyncFaceAttrExtractor(worker);
                      });
}

int32_t HVFFaceAttrExtractor::Extract(HVF::Frame* frame, const HVF::FaceBox* boxes, uint32_t count,
                                      std::vector<HVF::HVFFaceAttr>* out) {
  // One request at a time: call_ holds the state of a single request, so a second thread waits
  // here until the first has its answer.
  std::lock_guard<std::recursive_mutex> lock(call_mutex_);
  if (worker_ == nullptr) return kOndraNoEngine;
  if (out == nullptr) return kOndraBadArgument;
  // An empty request succeeds without reaching the engine. It is tested before the boxes, so a
  // null box pointer is fine when count is 0.
  if (count == 0) {
    out->clear();
    return 0;
  }
  // The engine would read the boxes it was promised.
  if (boxes == nullptr) return kOndraBadArgument;
  return call_.Run([&] { return RestartWorker(); }, frame,
                   [&] { return worker_->EnqueueFaces(frame, boxes, count); }, out);
}

// Initialises the existing worker again instead of creating another, so worker_ keeps its value.
// It relies on type_, config_ and model_dir_ as the constructor left them.
bool HVFFaceAttrExtractor::RestartWorker() {
  // A parameter of its own: the one callers read keeps the values of the first start.
  HVF::FaceAttrParameter parameter{};
  return worker_->Initialize(type_, &config_, model_dir_.c_str(), this, &parameter);
}

// The engine names no frame here, so the failure goes to call_ as a whole; a bad answer that does
// name its frame goes through FailAnswer instead.
bool HVFFaceAttrExtractor::OnFaceAttrExtractionError() {
  call_.Fail();
  return true;
}

bool HVFFaceAttrExtractor::OnFaceAttrExtractionFinish(const char* /*model_name*/,
                                                      HVF::Frame* frame,
                                                      const HVF::HVFFaceAttr* attributes,
                                                      uint32_t count) {
  // A null array is accepted only with count 0, where there is nothing to copy. Otherwise the
  // request is failed, since the copy step below would index a null pointer.
  if (attributes == nullptr && count != 0) {
    call_.FailAnswer(frame);
    return false;
  }
  const HVF::FaceAttrType type = type_;
  // Only the member that belongs to the worker's type is copied: for FACE_ATTR_POSE that is pose,
  // and the other members of the target are not assigned here. An unlisted type copies nothing,
  // yet the answer is still passed on.
  return call_.Answer(frame, count, [&](uint32_t i, HVF::HVFFaceAttr* to) {
    const HVF::HVFFaceAttr& from = attributes[i];
    switch (type) {
      case HVF::FACE_ATTR_FEATURE:
        to->feature = from.feature;
        break;
      case HVF::FACE_ATTR_AGE_GENDER_EMOTION:
        to->age_gender_emotion = from.age_gender_emotion;
        break;
      case HVF::FACE_ATTR_POSE:
        to->pose = from.pose;
        break;
      case HVF::FACE_ATTR_MASK_OCCLUSION:
        to->mask_occlusion = from.mask_occlusion;
        break;
      case HVF::FACE_ATTR_EYE_REGION:
        to->eye_region = from.eye_region;
        break;
      default:
        break;
    }
  });
}

// Works through a local vector, so out keeps its old contents when Extract fails, and Extract's
// code is returned unchanged. A null out gives kOndraFailed here, not the kOndraBadArgument that
// Extract would return.
int32_t HVFFaceMaskOcclusionDetector::Detect(HVF::Frame* frame, const HVF::FaceBox* boxes,
                                             uint32_t count,
                                             std::vector<HVF::FaceMaskOcclusion>* out) {
  if (out == nullptr) return kOndraFailed;
  std::vector<HVF::HVFFaceAttr> attributes;
  const int32_t result = Extract(frame, boxes, count, &attributes);
  if (result != 0) return result;
  out->clear();
  for (const auto& attribute : attributes) out->push_back(attribute.mask_occlusion);
  return 0;
}

// Takes the same path as the mask detector and keeps eye_region. Entry i of out comes from entry i
// of Extract's answer.
int32_t HVFFaceEyeRegionFeatureExtractor::Detect(HVF::Frame* frame, const HVF::FaceBox* boxes,
                                                 uint32_t count,
                                                 std::vector<HVF::FaceEyeRegionFeatures>* out) {
  if (out == nullptr) return kOndraFailed;
  std::vector<HVF::HVFFaceAttr> attributes;
  const int32_t result = Extract(frame, boxes, count, &attributes);
  if (result != 0) return result;
  out->clear();
  for (const auto& attribute : attributes) out->push_back(attribute.eye_region);
  return 0;
}

// ---- HVFFaceQualityVerifier

HVFFaceQualityVerifier::HVFFaceQualityVerifier(std::shared_ptr<HVOndra> ondra,
                                               const HVF::HVFFaceQualityConfig& config,
                                               const std::string& model_dir, int32_t* result)
    : HVFEngineHolder(std::move(ondra)), config_(config), model_dir_(model_dir) {
  ORVI_LOG(VERBOSE) << "gpuId=" << static_cast<uint32_t>(config.gpuId) << ","
                    << "batchSize=" << config.batchSize << ","
                    << "precisionMode=" << config.precisionMode;
  HVF::FaceQualityVerifierCallback* callback = this;
  // This worker has no type or parameter to keep, so the creation code goes straight to
  // StoreResult.
  StoreResult(result, CreateEngineWorker(
                          ondra_.get(), &worker_,
                          [](HVF::OndraEngine* engine, HVF::AsyncFaceQualityVerifier** worker) {
                            return engine->CreateAsyncFaceQualityVerifier(worker);
                          },
                          [&](HVF::AsyncFaceQualityVerifier* worker) {
                            return worker->Initialize(&config, model_dir.c_str(), callback);
                          },
                          [](HVF::OndraEngine* engine, HVF::AsyncFaceQualityVerifier* worker) {
                            return engine->ReleaseAsyncFaceQualityVerifier(worker);
                          }));
}

HVFFaceQualityVerifier::~HVFFaceQualityVerifier() {
  // The engine's release stops the verifier before deleting it.
  if (engine() != nullptr && worker_ != nullptr) {
    engine()->ReleaseAsyncFaceQualityVerifier(worker_);
    worker_ = nullptr;
  }
}

int32_t HVFFaceQualityVerifier::Detect(const HVF::HVFFaceQualityCheckingConfig& checking,
                                       HVF::Frame* frame, const HVF::FaceBox* boxes, uint32_t count,
                                       std::vector<HVF::FR_QualityDetectResult>* out) {
  std::lock_guard<std::recursive_mutex> lock(call_mutex_);
  if (worker_ == nullptr) return kOndraNoEngine;
  // Stricter than HVFFaceAttrExtractor::Extract: null boxes are refused even when count is 0,
  // because this test comes before the empty case.
  if (boxes == nullptr || out == nullptr) return kOndraBadArgument;
  if (count == 0) {
    out->clear();
    return 0;
  }
  // The checking settings travel with each request, so they can differ from call to call, while
  // config_ takes effect only when the worker is initialised.
  return call_.Run([&] { return RestartWorker(); }, frame,
                   [&] { return worker_->EnqueueFacesInfo(frame, boxes, &checking, count); }, out);
}

// Uses the stored copies, because the references given to the constructor need not outlive it.
bool HVFFaceQualityVerifier::RestartWorker() {
  return worker_->Initialize(&config_, model_dir_.c_str(), this);
}

bool HVFFaceQualityVerifier::OnFaceQualityVerifierFinish(HVF::Frame* frame,
                                                         const HVF::FR_QualityDetectResult* results,
                                                         uint32_t count) {
  if (results == nullptr && count != 0) {
    call_.FailAnswer(frame);
    return false;
  }
  // The verifier has a single kind of result, so the whole record is copied without a choice by
  // type.
  return call_.Answer(frame, count,
                      [&](uint32_t i, HVF::FR_QualityDetectResult* to) { *to = results[i]; });
}

bool HVFFaceQualityVerifier::OnFaceQualityVerifierError() {
  call_.Fail();
  return true;
}

}  // namespace OndraHelper

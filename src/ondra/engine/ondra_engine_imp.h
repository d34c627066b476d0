// The engine object: initialisation state, the face box detector registry, and factories of the
// worker objects, frame pools and renderers that the caller owns afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "ondra/api/ondra_engine.h"

namespace HVF {

class FaceBoxDetector;

// No lock: Initialize, Finalize, CreateFaceDetector, ReleaseFaceDetector and destruction must not
// overlap. Objects made by the other factories are not recorded; their release operations work in
// any state.
class OndraEngineImp : public OndraEngine {
 public:
  OndraEngineImp();
  ~OndraEngineImp() override;
  OndraEngineImp(const OndraEngineImp&) = delete;
  OndraEngineImp& operator=(const OndraEngineImp&) = delete;

  int32_t Initialize() override;
  int32_t Finalize() override;
  int32_t ProbeInferenceEngine(const HVFConfig* config, const char* model_dir) override;
  int32_t CreateFaceDetector(const HVFConfig* config, const char* model_dir, const void* unused,
                             uint64_t* detector_id) override;
  int32_t ReleaseFaceDetector(uint64_t detector_id) override;
  bool QueryOpenvinoVpuCount(TargetDevice target, uint32_t* count) override;
  bool QueryPrecisionSupport(bool* supported) override;
  bool QueryDeviceSupport(const void* unused) override;
  bool CreateTrtBuilder(TrtEngineBuilder** builder) override;
  bool ReleaseTrtBuilder(TrtEngineBuilder* builder) override;
  bool CreateFramePool(const HVFConfig* config, FramePool** pool) override;
  bool ReleaseFramePool(FramePool* pool) override;
  bool CreateAsyncFaceDetector(AsyncFaceDetector** detector) override;
  bool ReleaseAsyncFaceDetector(AsyncFaceDetector* detector) override;
  bool CreateAsyncFaceQualityVerifier(AsyncFaceQualityVerifier** verifier) override;
  bool ReleaseAsyncFaceQualityVerifier(AsyncFaceQualityVerifier* verifier) override;
  bool CreateAsyncFaceAttrExtractor(AsyncFaceAttrExtractor** extractor) override;
  bool ReleaseAsyncFaceAttrExtractor(AsyncFaceAttrExtractor* extractor) override;
  bool CreateFrameRenderer(const HVFConfig* config, FrameRenderer** renderer) override;
  bool ReleaseFrameRenderer(FrameRenderer* renderer) override;
  bool CreateFaceTracker(FaceTracker** tracker) override;
  bool ReleaseFaceTracker(FaceTracker* tracker) override;
  bool CreateAsyncPersonDetector(AsyncPersonDetector** detector) override;
  bool ReleaseAsyncPersonDetector(AsyncPersonDetector* detector) override;
  bool CreatePersonTracker(PersonTracker** tracker) override;
  bool ReleasePersonTracker(PersonTracker* tracker) override;
  bool CreateAsyncPersonAttrExtractor(AsyncPersonAttrExtractor** extractor) override;
  bool ReleaseAsyncPersonAttrExtractor(AsyncPersonAttrExtractor* extractor) override;
  bool CreateAsyncObjectDetector(AsyncObjectDetector** detector) override;
  bool ReleaseAsyncObjectDetector(AsyncObjectDetector* detector) override;
  bool CreateAsyncObjectAttrExtractor(AsyncObjectAttrExtractor** extractor) override;
  bool ReleaseAsyncObjectAttrExtractor(AsyncObjectAttrExtractor* extractor) override;
  bool CreateObjectTracker(ObjectTracker** tracker) override;
  bool ReleaseObjectTracker(ObjectTracker* tracker) override;
  bool GetFaceIdFeatureThreshold(int32_t model_id, const char* model_dir,
                                 HVFFaceFeatureInfo* info) override;

 private:
  bool initialized_ = false;
  // An entry may hold null: the non-DNN detector id stands for no detector object.
  std::unordered_map<uint64_t, std::unique_ptr<FaceBoxDetector>> face_box_detectors_;
};

}  // namespace HVF

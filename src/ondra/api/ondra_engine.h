// The one interface through which the vendor SDK uses the engine. The SDK calls these operations
// by their slot in the virtual table, so their order and argument lists must never change; new
// operations can only be added at the end.
#pragma once

#include <cstdint>

#include "ondra/api/hvf_config.h"
#include "ondra/api/hvf_types.h"
#include "ondra/api/hvf_workers.h"

namespace HVF {

class FramePool;
class FrameRenderer;
// A TensorRT engine builder. No such builder exists on this platform; the type only completes the
// interface.
class TrtEngineBuilder;

// Similarity thresholds of a face feature model at falling false-accept rates.
struct HVFFaceFeatureInfo {
  float far_0_000001;
  float far_0_00001;
  float far_0_0001;
  float far_0_001;
  float far_0_01;
};
static_assert(sizeof(HVFFaceFeatureInfo) == 20, "HVFFaceFeatureInfo layout");

// Int results are codes: 0 for success.
class OndraEngine {
 public:
  virtual ~OndraEngine() = default;

  virtual int32_t Initialize() = 0;
  virtual int32_t Finalize() = 0;
  // 0 when the configuration's inference engine can run here, 17 when it cannot, 19 when the
  // model directory has no usable catalogue, 1 before Initialize.
  virtual int32_t ProbeInferenceEngine(const HVFConfig* config, const char* model_dir) = 0;
  virtual int32_t CreateFaceDetector(const HVFConfig* config, const char* model_dir,
                                     const void* unused, uint64_t* detector_id) = 0;
  virtual int32_t ReleaseFaceDetector(uint64_t detector_id) = 0;
  virtual bool QueryOpenvinoVpuCount(TargetDevice target, uint32_t* count) = 0;
  virtual bool QueryPrecisionSupport(bool* supported) = 0;
  virtual bool QueryDeviceSupport(const void* unused) = 0;
  virtual bool CreateTrtBuilder(TrtEngineBuilder** builder) = 0;
  virtual bool ReleaseTrtBuilder(TrtEngineBuilder* builder) = 0;
  virtual bool CreateFramePool(const HVFConfig* config, FramePool** pool) = 0;
  virtual bool ReleaseFramePool(FramePool* pool) = 0;
  virtual bool CreateAsyncFaceDetector(AsyncFaceDetector** detector) = 0;
  virtual bool ReleaseAsyncFaceDetector(AsyncFaceDetector* detector) = 0;
  virtual bool CreateAsyncFaceQualityVerifier(AsyncFaceQualityVerifier** verifier) = 0;
  virtual bool ReleaseAsyncFaceQualityVerifier(AsyncFaceQualityVerifier* verifier) = 0;
  virtual bool CreateAsyncFaceAttrExtractor(AsyncFaceAttrExtractor** extractor) = 0;
  virtual bool ReleaseAsyncFaceAttrExtractor(AsyncFaceAttrExtractor* extractor) = 0;
  virtual bool CreateFrameRenderer(const HVFConfig* config, FrameRenderer** renderer) = 0;
  virtual bool ReleaseFrameRenderer(FrameRenderer* renderer) = 0;
  virtual bool CreateFaceTracker(FaceTracker** tracker) = 0;
  virtual bool ReleaseFaceTracker(FaceTracker* tracker) = 0;
  virtual bool CreateAsyncPersonDetector(AsyncPersonDetector** detector) = 0;
  virtual bool ReleaseAsyncPersonDetector(AsyncPersonDetector* detector) = 0;
  virtual bool CreatePersonTracker(PersonTracker** tracker) = 0;
  virtual bool ReleasePersonTracker(PersonTracker* tracker) = 0;
  virtual bool CreateAsyncPersonAttrExtractor(AsyncPersonAttrExtractor** extractor) = 0;
  virtual bool ReleaseAsyncPersonAttrExtractor(AsyncPersonAttrExtractor* extractor) = 0;
  virtual bool CreateAsyncObjectDetector(AsyncObjectDetector** detector) = 0;
  virtual bool ReleaseAsyncObjectDetector(AsyncObjectDetector* detector) = 0;
  virtual bool CreateAsyncObjectAttrExtractor(AsyncObjectAttrExtractor** extractor) = 0;
  virtual bool ReleaseAsyncObjectAttrExtractor(AsyncObjectAttrExtractor* extractor) = 0;
  virtual bool CreateObjectTracker(ObjectTracker** tracker) = 0;
  virtual bool ReleaseObjectTracker(ObjectTracker* tracker) = 0;
  // Reads the thresholds of the face feature model `model_id` from the model directory's
  // "face_feature_threshold/model_threshold.json". Works whether or not the engine is initialised.
  virtual bool GetFaceIdFeatureThreshold(int32_t model_id, const char* model_dir,
                                         HVFFaceFeatureInfo* info) = 0;
};

}  // namespace HVF

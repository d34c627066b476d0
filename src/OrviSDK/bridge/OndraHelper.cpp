/*
 * Builds the engine workers behind the wrapper classes, gives them back on teardown, and relays
 * some of their callbacks to the caller's own interface. A constructor passes CreateEngineWorker
 * the create, initialize and release steps as lambdas, and the outcome leaves through an optional
 * result pointer, since a constructor returns nothing. Factory functions go through
 * MakeEngineWrapper; teardown returns the worker to the engine of the same ondra_ through
 * ReleaseEngineWorker. The detectors hand the engine the caller's callback directly. The quality
 * verifier, the attribute extractors and the TRT builder register themselves instead, and quality
 * and person answers then travel through ForwardToCaller to a nested callback.
 */
#include "OndraHelper.h"

#include <utility>

#include "LogMessage.h"

namespace OndraHelper {
namespace {

// The configuration values every worker record starts with.
void OndraHelperLogConfig(const char* prefix, const HVF::HVFConfig& config) {
  // The cast keeps gpuId readable: a stream writes an 8-bit integer as a character, so device 1
  // would come out as a control byte. The prefix is repeated before each value, so "person_attr_"
  // gives person_attr_gpuId=0,person_attr_batchSize=8 and so on, while "" gives the bare names.
  ORVI_LOG(VERBOSE) << prefix << "gpuId=" << static_cast<uint32_t>(config.gpuId) << "," << prefix
                    << "batchSize=" << config.batchSize << "," << prefix
                    << "precisionMode=" << config.precisionMode;
}

}  // namespace

// Carries a constructor's outcome to a caller that asked for it. With a null result the code is
// dropped, and the caller cannot learn from here that the wrapper holds no working engine worker.
void StoreResult(int32_t* result, int32_t value) {
  if (result != nullptr) *result = value;
}

// ---- HVFAsyncFaceDetector

HVFAsyncFaceDetector::HVFAsyncFaceDetector(std::shared_ptr<HVOndra> ondra,
                                           const HVF::HVFDetectorConfig& config,
                                           const std::string& model_dir,
                                           HVF::FaceDetectorCallback* callback, int32_t* result)
    : HVFEngineHolder(std::move(ondra)) {
  // Written out here because this record starts with detectOutputOrder; the three values after it
  // have the same form as OndraHelperLogConfig gives with an empty prefix.
  ORVI_LOG(VERBOSE) << "detectOutputOrder=" << static_cast<int32_t>(config.detectOutputOrder)
                    << ",gpuId=" << static_cast<uint32_t>(config.gpuId)
                    << ",batchSize=" << config.batchSize
                    << ",precisionMode=" << config.precisionMode;
  // The initialize lambda captures the constructor's parameters by reference, so it must run
  // before this constructor returns. A helper that kept it for later would read dead references.
  StoreResult(result, CreateEngineWorker(
                          ondra_.get(), &worker_,
                          [](HVF::OndraEngine* engine, HVF::AsyncFaceDetector** worker) {
                            return engine->CreateAsyncFaceDetector(worker);
                          },
                          [&](HVF::AsyncFaceDetector* worker) {
                            // The caller's callback goes to the engine as it is, with no
                            // forwarding layer in between, so it must stay alive for as long as
                            // this worker can still call it.
                            return worker->Initialize(&config, model_dir.c_str(), callback);
                          },
                          [](HVF::OndraEngine* engine, HVF::AsyncFaceDetector* worker) {
                            return engine->ReleaseAsyncFaceDetector(worker);
                          }));
}

// Runs for a wrapper whose creation failed too, because failure is reported through result and the
// object still gets built. The members and the base are destroyed after this body, so ondra_ is
// still held while the worker goes back to its engine.
HVFAsyncFaceDetector::~HVFAsyncFaceDetector() {
  ReleaseEngineWorker(ondra_.get(), worker_, true,
                      [](HVF::OndraEngine* engine, HVF::AsyncFaceDetector* worker) {
                        engine->ReleaseAsyncFaceDetector(worker);
                      });
}

// The arguments follow the constructor's order but stop before its trailing result pointer. The
// outcome comes back as the return value instead.
int32_t HVFAsyncFaceDetector::CreateAsyncFaceDetector(std::shared_ptr<HVOndra> ondra,
                                                      const HVF::HVFDetectorConfig& config,
                                                      const std::string& model_dir,
                                                      HVF::FaceDetectorCallback* callback,
                                                      std::unique_ptr<HVFAsyncFaceDetector>* out) {
  return MakeEngineWrapper<HVFAsyncFaceDetector>(out, std::move(ondra), config, model_dir,
                                                 callback);
}

// ---- Face attribute extractors

HVFAsyncFaceAttrWorker::~HVFAsyncFaceAttrWorker() { Teardown(); }

// Shared creation path of the face attribute extractors. It checks its inputs, brings the engine
// up, optionally reads the feature threshold, and creates the worker last, so an early return
// leaves no worker to release.
int32_t HVFAsyncFaceAttrWorker::Create(HVF::FaceAttrType type, const HVF::HVFFaceAttrConfig& config,
                                       const std::string& model_dir,
                                       HVF::FaceAttrParameter* parameter,
                                       HVF::HVFFaceFeatureInfo* feature_info) {
  OndraHelperLogConfig("", config);
  // Must come before the next check, which reads through ondra_. A null parameter is refused here
  // because the worker's Initialize is handed that pointer further down.
  if (parameter == nullptr || ondra_ == nullptr) return kOndraBadArgument;
  if (ondra_->engine == nullptr) return kOndraNoEngine;
  // The threshold query below calls the engine directly, ahead of CreateEngineWorker, so the
  // engine has to be initialized first. A nonzero code is returned to the caller unchanged.
  const int32_t engine_result = InitializeEngine(ondra_.get());
  if (engine_result != 0) return engine_result;
  // feature_info is optional: when it is null the short circuit skips the query altogether and
  // creation goes on. When it is given, a failed query ends the call before a worker exists.
  if (feature_info != nullptr && !ondra_->engine->GetFaceIdFeatureThreshold(
                                     config.feature_model_id, model_dir.c_str(), feature_info)) {
    return kOndraFailed;
  }
  // This object is itself the engine's callback, so it must not move or be destroyed while the
  // worker can still call it; Teardown is what ends that.
  HVF::FaceAttrExtractorCallback* callback = this;
  return CreateEngineWorker(
      ondra_.get(), &worker_,
      [](HVF::OndraEngine* engine, HVF::AsyncFaceAttrExtractor** worker) {
        return engine->CreateAsyncFaceAttrExtractor(worker);
      },
      [&](HVF::AsyncFaceAttrExtractor* worker) {
        return worker->Initialize(type, &config, model_dir.c_str(), callback, parameter);
      },
      [](HVF::OndraEngine* engine, HVF::AsyncFaceAttrExtractor* worker) {
        return engine->ReleaseAsyncFaceAttrExtractor(worker);
      });
}

// Being separate from the destructor, this can be called by a derived class from its own
// destructor. Once the base destructor runs, the derived part is gone and virtual callbacks no
// longer reach it, although the engine was given this object as its callback. The base destructor
// calls it as well.
void HVFAsyncFaceAttrWorker::Teardown() {
  ReleaseEngineWorker(ondra_.get(), worker_, true,
                      [](HVF::OndraEngine* engine, HVF::AsyncFaceAttrExtractor* worker) {
                        engine->ReleaseAsyncFaceAttrExtractor(worker);
                      });
}

// ---- HVFAsyncQualityVerifier

HVFAsyncQualityVerifier::HVFAsyncQualityVerifier(std::shared_ptr<HVOndra> ondra,
                                                 const HVF::HVFFaceQualityConfig& config,
                                                 const std::string& model_dir,
                                                 HVFQualityVerifierCallback* callback,
                                                 int32_t* result)
    : HVFEngineHolder(std::move(ondra)) {
  OndraHelperLogConfig("", config);
  HVF::FaceQualityVerifierCallback* engine_callback = this;
  // The outcome is kept in a local rather than stored at once, because the receiver is attached
  // only when creation succeeded.
  const int32_t created = CreateEngineWorker(
      ondra_.get(), &worker_,
      [](HVF::OndraEngine* engine, HVF::AsyncFaceQualityVerifier** worker) {
        return engine->CreateAsyncFaceQualityVerifier(worker);
      },
      [&](HVF::AsyncFaceQualityVerifier* worker) {
        return worker->Initialize(&config, model_dir.c_str(), engine_callback);
      },
      [](HVF::OndraEngine* engine, HVF::AsyncFaceQualityVerifier* worker) {
        return engine->ReleaseAsyncFaceQualityVerifier(worker);
      });
  // Attached last, so a callback that arrives during creation is tested against nested_ before the
  // caller's receiver is in place. After a failed creation the receiver is not attached at all.
  // The atomic store pairs with the loads in the two callback methods, which may run on an engine
  // thread.
  if (created == kOndraCreated) nested_.store(callback);
  StoreResult(result, created);
}

HVFAsyncQualityVerifier::~HVFAsyncQualityVerifier() {
  // The engine's release stops and deletes the verifier, so no callback outlives this.
  ReleaseEngineWorker(ondra_.get(), worker_, false,
                      [](HVF::OndraEngine* engine, HVF::AsyncFaceQualityVerifier* worker) {
                        engine->ReleaseAsyncFaceQualityVerifier(worker);
                      });
}

int32_t HVFAsyncQualityVerifier::CreateAsyncQualityVerifier(
    std::shared_ptr<HVOndra> ondra, const HVF::HVFFaceQualityConfig& config,
    const std::string& model_dir, HVFQualityVerifierCallback* callback,
    std::unique_ptr<HVFAsyncQualityVerifier>* out) {
  return MakeEngineWrapper<HVFAsyncQualityVerifier>(out, std::move(ondra), config, model_dir,
                                                    callback);
}

bool HVFAsyncQualityVerifier::OnFaceQualityVerifierFinish(
    HVF::Frame* frame, const HVF::FR_QualityDetectResult* results, uint32_t count) {
  // Loaded once into a local, so the null test and the call use the same pointer even if nested_
  // is stored in between. Without a receiver the engine gets false. The frame and results pointers
  // are passed on uncopied.
  HVFQualityVerifierCallback* nested = nested_.load();
  if (nested == nullptr) return false;
  return ForwardToCaller(
      [&] { return nested->OnFaceQualityVerifierFinish(frame, results, count); });
}

bool HVFAsyncQualityVerifier::OnFaceQualityVerifierError() {
  // Same single load as in the finish callback. The error carries no frame, so the receiver cannot
  // tell from this call which request it concerns.
  HVFQualityVerifierCallback* nested = nested_.load();
  if (nested == nullptr) return false;
  return ForwardToCaller([&] { return nested->OnFaceQualityVerifierError(); });
}

// ---- HVFAsyncPersonDetector

HVFAsyncPersonDetector::HVFAsyncPersonDetector(std::shared_ptr<HVOndra> ondra,
                                               const HVF::HVFPersonDetectorConfig& config,
                                               const std::string& model_dir,
                                               HVF::PersonDetectorCallback* callback,
                                               int32_t* result)
    : HVFEngineHolder(std::move(ondra)) {
  OndraHelperLogConfig("", config);
  // As with the face detector, the engine gets the caller's callback directly. This wrapper does
  // not see the answers and cannot filter them, so the callback has to outlive the worker.
  StoreResult(result, CreateEngineWorker(
                          ondra_.get(), &worker_,
                          [](HVF::OndraEngine* engine, HVF::AsyncPersonDetector** worker) {
                            return engine->CreateAsyncPersonDetector(worker);
                          },
                          [&](HVF::AsyncPersonDetector* worker) {
                            return worker->Initialize(&config, model_dir.c_str(), callback);
                          },
                          [](HVF::OndraEngine* engine, HVF::AsyncPersonDetector* worker) {
                            return engine->ReleaseAsyncPersonDetector(worker);
                          }));
}

HVFAsyncPersonDetector::~HVFAsyncPersonDetector() {
  ReleaseEngineWorker(ondra_.get(), worker_, true,
                      [](HVF::OndraEngine* engine, HVF::AsyncPersonDetector* worker) {
                        engine->ReleaseAsyncPersonDetector(worker);
                      });
}

int32_t HVFAsyncPersonDetector::CreateAsyncPersonDetector(
    std::shared_ptr<HVOndra> ondra, const HVF::HVFPersonDetectorConfig& config,
    const std::string& model_dir, HVF::PersonDetectorCallback* callback,
    std::unique_ptr<HVFAsyncPersonDetector>* out) {
  return MakeEngineWrapper<HVFAsyncPersonDetector>(out, std::move(ondra), config, model_dir,
                                                   callback);
}

// ---- Person attribute extractors

int32_t HVFAsyncPersonAttrWorker::Create(int32_t mode, const HVF::HVFPersonAttrConfig& config,
                                         const std::string& model_dir) {
  // Both branches log gpuId, batchSize and precisionMode under the same person_attr_ names. The
  // feature mode adds reid_model at the end, which the shared helper does not write.
  if (mode == HVF::PERSON_ATTR_REID_FEATURE) {
    ORVI_LOG(VERBOSE) << "person_attr_gpuId=" << static_cast<uint32_t>(config.gpuId)
                      << ",person_attr_batchSize=" << config.batchSize
                      << ",person_attr_precisionMode=" << config.precisionMode
                      << ",person_attr_reid_model=" << config.reid_model;
  } else {
    OndraHelperLogConfig("person_attr_", config);
  }
  // The engine calls this base object, which hands the answer to ForwardFinish or ForwardError of
  // the derived extractor. That is why Create is called from the derived constructors rather than
  // from the base one.
  HVF::PersonAttrExtractorCallback* callback = this;
  return CreateEngineWorker(
      ondra_.get(), &worker_,
      [](HVF::OndraEngine* engine, HVF::AsyncPersonAttrExtractor** worker) {
        return engine->CreateAsyncPersonAttrExtractor(worker);
      },
      [&](HVF::AsyncPersonAttrExtractor* worker) {
        // parameter_ is a member here, whereas the face extractors take the address from their
        // caller. Its address therefore stays valid for as long as the wrapper exists.
        return worker->Initialize(mode, &config, model_dir.c_str(), callback, &parameter_);
      },
      [](HVF::OndraEngine* engine, HVF::AsyncPersonAttrExtractor* worker) {
        return engine->ReleaseAsyncPersonAttrExtractor(worker);
      });
}

// Has to run while the derived extractor is still whole: ForwardFinish and ForwardError are
// overridden there and read its nested_, so a callback after the derived destructor would find
// neither.
void HVFAsyncPersonAttrWorker::Teardown() {
  ReleaseEngineWorker(ondra_.get(), worker_, true,
                      [](HVF::OndraEngine* engine, HVF::AsyncPersonAttrExtractor* worker) {
                        engine->ReleaseAsyncPersonAttrExtractor(worker);
                      });
}

// First of two hops: the engine's signature is handled here, and the virtual ForwardError picks
// the caller's interface. The call is wrapped in ForwardToCaller, like the one for a finished
// request.
bool HVFAsyncPersonAttrWorker::OnPersonAttrExtractionError() {
  return ForwardToCaller([&] { return ForwardError(); });
}

// The model name is dropped because the callers' interfaces have no place for it. The frame,
// attributes and count go on unchanged.
bool HVFAsyncPersonAttrWorker::OnPersonAttrExtractionFinish(const char* /*model_name*/,
                                                            HVF::Frame* frame,
                                                            const HVF::HVFPersonAttr* attributes,
                                                            uint32_t count) {
  return ForwardToCaller([&] { return ForwardFinish(frame, attributes, count); });
}

HVFAsyncPersonAttrReIdExtractor::HVFAsyncPersonAttrReIdExtractor(
    std::shared_ptr<HVOndra> ondra, const HVF::HVFPersonAttrConfig& config,
    const std::string& model_dir, HVFAsyncPersonAttrReIdExtractorCallback* callback,
    int32_t* result)
    : HVFAsyncPersonAttrWorker(std::move(ondra)), nested_(callback) {
  // Called in the body, after nested_ has been set in the initializer list. By then the virtual
  // Forward methods also resolve to this class, so a callback that comes before the constructor
  // returns already finds its receiver.
  StoreResult(result, Create(HVF::PERSON_ATTR_REID_FEATURE, config, model_dir));
}

int32_t HVFAsyncPersonAttrReIdExtractor::CreatePersonAttrExtractor(
    std::shared_ptr<HVOndra> ondra, const HVF::HVFPersonAttrConfig& config,
    const std::string& model_dir, HVFAsyncPersonAttrReIdExtractorCallback* callback,
    std::unique_ptr<HVFAsyncPersonAttrReIdExtractor>* out) {
  return MakeEngineWrapper<HVFAsyncPersonAttrReIdExtractor>(out, std::move(ondra), config,
                                                            model_dir, callback);
}

// A null receiver yields false through the short circuit, the same answer the quality verifier
// gives. A plain pointer is enough here because it is set before the worker is created.
bool HVFAsyncPersonAttrReIdExtractor::ForwardFinish(HVF::Frame* frame,
                                                    const HVF::HVFPersonAttr* attributes,
                                                    uint32_t count) {
  return nested_ != nullptr && nested_->OnPersonAttrReIdExtractionFinish(frame, attributes, count);
}

bool HVFAsyncPersonAttrReIdExtractor::ForwardError() {
  return nested_ != nullptr && nested_->OnPersonAttrReIdExtractionError();
}

HVFAsyncPersonAttrParExtractor::HVFAsyncPersonAttrParExtractor(
    std::shared_ptr<HVOndra> ondra, const HVF::HVFPersonAttrConfig& config,
    const std::string& model_dir, HVFAsyncPersonAttrParExtractorCallback* callback, int32_t* result)
    : HVFAsyncPersonAttrWorker(std::move(ondra)), nested_(callback) {
  // This mode takes the other logging branch in Create, so reid_model does not appear in its
  // record.
  StoreResult(result, Create(HVF::PERSON_ATTR_RECOGNITION, config, model_dir));
}

int32_t HVFAsyncPersonAttrParExtractor::CreatePersonAttrExtractor(
    std::shared_ptr<HVOndra> ondra, const HVF::HVFPersonAttrConfig& config,
    const std::string& model_dir, HVFAsyncPersonAttrParExtractorCallback* callback,
    std::unique_ptr<HVFAsyncPersonAttrParExtractor>* out) {
  return MakeEngineWrapper<HVFAsyncPersonAttrParExtractor>(out, std::move(ondra), config, model_dir,
                                                           callback);
}

// Differs from the re-identification extractor in the receiver's interface only; the null rule is
// the same.
bool HVFAsyncPersonAttrParExtractor::ForwardFinish(HVF::Frame* frame,
                                                   const HVF::HVFPersonAttr* attributes,
                                                   uint32_t count) {
  return nested_ != nullptr && nested_->OnPersonAttrParExtractionFinish(frame, attributes, count);
}

bool HVFAsyncPersonAttrParExtractor::ForwardError() {
  return nested_ != nullptr && nested_->OnPersonAttrParExtractionError();
}

// ---- HVFTrtEngineBuilder

HVFTrtEngineBuilder::HVFTrtEngineBuilder(std::shared_ptr<HVOndra> ondra, int32_t* result)
    : HVFEngineHolder(std::move(ondra)) {
  // The builder registers itself as the callback, and Initialize needs nothing else: this worker
  // takes neither a configuration nor a model directory.
  HVF::TrtEngineBuilderCallback* callback = this;
  StoreResult(result,
              CreateEngineWorker(
                  ondra_.get(), &worker_,
                  [](HVF::OndraEngine* engine, HVF::TrtEngineBuilder** worker) {
                    return engine->CreateTrtBuilder(worker);
                  },
                  [&](HVF::TrtEngineBuilder* worker) { return worker->Initialize(callback); },
                  [](HVF::OndraEngine* engine, HVF::TrtEngineBuilder* worker) {
                    return engine->ReleaseTrtBuilder(worker);
                  }));
}

HVFTrtEngineBuilder::~HVFTrtEngineBuilder() {
  ReleaseEngineWorker(ondra_.get(), worker_, true,
                      [](HVF::OndraEngine* engine, HVF::TrtEngineBuilder* worker) {
                        engine->ReleaseTrtBuilder(worker);
                      });
}

int32_t HVFTrtEngineBuilder::CreateTrtEngineBuilder(std::shared_ptr<HVOndra> ondra,
                                                    std::unique_ptr<HVFTrtEngineBuilder>* out) {
  return MakeEngineWrapper<HVFTrtEngineBuilder>(out, std::move(ondra));
}

// ---- HVFFramePool

HVFFramePool::HVFFramePool(std::shared_ptr<HVOndra> ondra, int32_t width, uint32_t height,
                           uint32_t frame_count, int32_t gpu_id, int32_t frame_type,
                           int32_t* result)
    : HVFEngineHolder(std::move(ondra)) {
  // Comes before the frame_type check, so when both the engine and the type are bad the caller
  // sees the engine's code. On either early return the object still exists without having asked
  // for a pool, and its destructor runs as usual.
  const int32_t engine_result = InitializeEngine(ondra_.get());
  if (engine_result != 0) {
    StoreResult(result, engine_result);
    return;
  }
  // Two types are accepted: 1 selects the software decoder setting below and 2 the hardware one. A
  // value such as 0 or 3 is refused before a pool is requested, which lets the conditional below
  // treat "not 1" as 2.
  if (frame_type != 1 && frame_type != 2) {
    StoreResult(result, kOndraBadArgument);
    return;
  }
  // The braces zero the fields that are not set here, so the engine does not read indeterminate
  // values from a local record.
  HVF::HVFConfig config{};
  config.inferenceEngine = frame_type == 1 ? HVF::HVF_IE_SOFTWARE_DNN : HVF::HVF_IE_HARDWARE_DNN;
  config.targetDevice = HVF::TARGET_DEVICE_CPU;
  // The id reaches the engine twice: here in 8 bits, and again in Initialize as a 32-bit value.
  // The two agree for ids from 0 to 255.
  config.gpuId = static_cast<uint8_t>(gpu_id);
  StoreResult(result, CreateEngineWorker(
                          ondra_.get(), &worker_,
                          [&](HVF::OndraEngine* engine, HVF::FramePool** pool) {
                            // The pool needs its configuration at creation, unlike the detectors,
                            // which get theirs in Initialize. config is a local captured by
                            // reference, so this step too must run before the constructor returns.
                            return engine->CreateFramePool(&config, pool);
                          },
                          [&](HVF::FramePool* pool) {
                            // Width arrives signed and height unsigned. The width must not be
                            // negative: -1 would turn into 4294967295 in this cast.
                            return pool->Initialize(static_cast<uint32_t>(width), height,
                                                    frame_count, static_cast<uint32_t>(gpu_id));
                          },
                          [](HVF::OndraEngine* engine, HVF::FramePool* pool) {
                            return engine->ReleaseFramePool(pool);
                          }));
}

HVFFramePool::~HVFFramePool() {
  ReleaseEngineWorker(
      ondra_.get(), worker_, false,
      [](HVF::OndraEngine* engine, HVF::FramePool* pool) { engine->ReleaseFramePool(pool); });
}

int32_t HVFFramePool::CreateFramePool(std::shared_ptr<HVOndra> ondra, int32_t width,
                                      uint32_t height, uint32_t frame_count, int32_t gpu_id,
                                      int32_t frame_type, std::shared_ptr<HVFFramePool>* out) {
  // Checked here because MakeEngineWrapper is given the address of the local pool, which is never
  // null, so it could not notice a missing out.
  if (out == nullptr) return kOndraBadArgument;
  std::unique_ptr<HVFFramePool> pool;
  const int32_t result = MakeEngineWrapper<HVFFramePool>(&pool, std::move(ondra), width, height,
                                                         frame_count, gpu_id, frame_type);
  // Ownership moves from the unique_ptr to a shared_ptr. On failure *out is left as it was, so a
  // caller that reuses the variable keeps its previous pool.
  if (result == kOndraCreated) *out = std::move(pool);
  return result;
}

// ---- HVFFrameRenderer

HVFFrameRenderer::HVFFrameRenderer(std::shared_ptr<HVOndra> ondra, const HVF::HVFConfig& config,
                                   const uint32_t& width, const uint32_t& height, int32_t* result)
    : HVFEngineHolder(std::move(ondra)) {
  // The whole configuration is used at creation, and its gpuId is passed again to Initialize
  // together with the size. width and height are references to the caller's variables and are read
  // while this constructor runs.
  StoreResult(result, CreateEngineWorker(
                          ondra_.get(), &worker_,
                          [&](HVF::OndraEngine* engine, HVF::FrameRenderer** renderer) {
                            return engine->CreateFrameRenderer(&config, renderer);
                          },
                          [&](HVF::FrameRenderer* renderer) {
                            return renderer->Initialize(config.gpuId, width, height);
                          },
                          [](HVF::OndraEngine* engine, HVF::FrameRenderer* renderer) {
                            return engine->ReleaseFrameRenderer(renderer);
                          }));
}

HVFFrameRenderer::~HVFFrameRenderer() {
  ReleaseEngineWorker(ondra_.get(), worker_, true,
                      [](HVF::OndraEngine* engine, HVF::FrameRenderer* renderer) {
                        engine->ReleaseFrameRenderer(renderer);
                      });
}

int32_t HVFFrameRenderer::CreateFrameRenderer(std::shared_ptr<HVOndra> ondra,
                                              const HVF::HVFConfig& config, const uint32_t& width,
                                              const uint32_t& height,
                                              std::shared_ptr<HVFFrameRenderer>* out) {
  // Same reason as for the frame pool: the helper below sees the local renderer's address, not
  // out.
  if (out == nullptr) return kOndraBadArgument;
  std::unique_ptr<HVFFrameRenderer> renderer;
  const int32_t result =
      MakeEngineWrapper<HVFFrameRenderer>(&renderer, std::move(ondra), config, width, height);
  // Replacing *out drops the reference it held before. The renderer is destroyed, and its worker
  // given back, on whichever thread releases the last shared_ptr to it.
  if (result == kOndraCreated) *out = std::move(renderer);
  return result;
}

}  // namespace OndraHelper

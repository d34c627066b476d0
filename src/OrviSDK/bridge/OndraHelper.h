// Wrappers that create, own and hand back the engine's workers, and forward the engine's
// callbacks to the SDK's own callback interfaces. Creation results are engine codes: 0 created,
// 1 refused or failed, 3 a null required pointer, 16 no engine, or the engine's Initialize code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "HVOndra.h"
#include "ondra/api/frame.h"
#include "ondra/api/frame_pool.h"
#include "ondra/api/frame_renderer.h"
#include "ondra/api/hvf_workers.h"

// libondra only names the accelerator builder; no engine of this system makes one. The SDK
// drives it by these slots.
namespace HVF {
// Receives progress from the accelerator builder. As with the builder below, the order of the
// virtual functions is part of the contract: calls go by slot, so inserting, removing or
// reordering one would send calls to the wrong function.
class TrtEngineBuilderCallback {
 public:
  virtual ~TrtEngineBuilderCallback() = default;
  virtual void OnProgressUpdate(float progress) = 0;
};
// Slots in order: destructor, Initialize, Finalize. Initialize keeps the same shape as the other
// workers' setup, so the shared creation and release templates can drive this type too.
class TrtEngineBuilder {
 public:
  virtual ~TrtEngineBuilder() = default;
  virtual bool Initialize(TrtEngineBuilderCallback* callback) = 0;
  virtual bool Finalize() = 0;
};
}  // namespace HVF

namespace OndraHelper {

// These four are not the whole range: a nonzero code from InitializeEngine is passed through
// unchanged. Callers should therefore test for equality with kOndraCreated instead of listing the
// failures.
constexpr int32_t kOndraCreated = 0;
constexpr int32_t kOndraFailed = 1;
constexpr int32_t kOndraBadArgument = 3;
constexpr int32_t kOndraNoEngine = 16;

// The creation protocol every wrapper follows: initialise the engine once, create the worker,
// initialise it, and hand it back when that fails.
template <class Worker, class Create, class Init, class Release>
int32_t CreateEngineWorker(HVOndra* ondra, Worker** out, Create create, Init init,
                           Release release) {
  // Checked before the engine is touched, so a call with nowhere to put the worker does not start
  // the engine as a side effect.
  if (out == nullptr) return kOndraBadArgument;
  // ondra is dereferenced just below, so a null ondra has to be turned into a nonzero code by this
  // call. Whatever nonzero code comes back goes to the caller as it is.
  const int32_t engine_result = InitializeEngine(ondra);
  if (engine_result != 0) return engine_result;
  Worker* worker = nullptr;
  // Two ways to fail are folded into one: the engine answers false, or it answers true but leaves
  // the pointer null. In both cases there is nothing to release.
  if (!create(ondra->engine, &worker) || worker == nullptr) return kOndraFailed;
  if (!init(worker)) {
    // This path releases without finalising. An init step that gets partly through, for example
    // when the worker initialises but a later lookup fails, must call Finalize itself before it
    // returns false.
    release(ondra->engine, worker);
    return kOndraFailed;
  }
  *out = worker;
  // The caller's pointer is written on this path alone. During init it still holds its old value,
  // so an engine callback arriving that early finds the wrapper's worker pointer null, and a
  // failed creation leaves nothing for the destructor to release.
  return kOndraCreated;
}

// Engine callbacks must never let an exception of the SDK's side into the engine's thread.
template <class Call>
bool ForwardToCaller(Call call) {
  // Covers the forwarded call as a whole, whatever type is thrown. The callable must return
  // something convertible to bool, because that answer is handed on to the engine.
  try {
    return call();
  } catch (...) {
    // The engine sees the same answer for a thrown exception as for a callback that returned
    // false; the two cannot be told apart on its side.
    return false;
  }
}

// Hands a worker back to the engine that made it, finalising it first when asked; a worker
// already handed back, or one whose engine is gone, is left alone.
template <class Worker, class Release>
void ReleaseEngineWorker(HVOndra* ondra, Worker*& worker, bool finalize, Release release) {
  // The engine pointer is needed to give the worker back, so without it even Finalize is skipped.
  // The worker pointer is not cleared in that case either.
  if (ondra == nullptr || ondra->engine == nullptr || worker == nullptr) return;
  // Must come before the release: afterwards the worker belongs to the engine again and may no
  // longer be touched. Its result is not looked at, so the release goes ahead whatever Finalize
  // reports.
  if (finalize) worker->Finalize();
  release(ondra->engine, worker);
  // worker is a reference to the wrapper's own field, so this clears the field itself. That makes
  // a second teardown harmless: the next call stops at the null check.
  worker = nullptr;
}

// The static Create* of every wrapper: builds it with the arguments and its result slot, and
// hands it out only when the engine worker came up.
template <class Wrapper, class Out, class... Args>
int32_t MakeEngineWrapper(Out* out, Args&&... args) {
  // Tested before the wrapper is built, so no worker is created just to be thrown away.
  if (out == nullptr) return kOndraBadArgument;
  // Starts as a failure, so a constructor that returned without storing a code would be reported
  // as failed and its wrapper would not be handed out.
  int32_t result = kOndraFailed;
  // The result slot is appended after the caller's arguments, so each wrapper built this way must
  // take an int32_t* as its last constructor parameter. The slot is a local variable: the
  // constructor may write it but must not keep the pointer.
  auto wrapper = std::make_unique<Wrapper>(std::forward<Args>(args)..., &result);
  // Moving from the unique_ptr also works when Out is a shared_ptr, as with the frame pool and
  // renderer. On failure *out keeps its previous value and the wrapper is destroyed on return.
  // With code 16, for instance, a pointer the caller already held in *out stays there.
  if (result == kOndraCreated) *out = std::move(wrapper);
  return result;
}

// Keeps the engine alive for the wrapper's life.
class HVFEngineHolder {
 public:
  // Takes shared ownership of the HVOndra. As a base class it is destroyed after the derived
  // destructor body has run, so the engine is still reachable when that body hands the worker
  // back. The destructor is not virtual, so a wrapper must not be deleted through a pointer to
  // this class.
  explicit HVFEngineHolder(std::shared_ptr<HVOndra> ondra) : ondra_(std::move(ondra)) {}
  // Derived wrappers hold a raw worker pointer that they must hand back once. A copy would hold
  // the same pointer and release it a second time. Declaring these also removes the implicit
  // moves, so a wrapper stays at the address the engine may know as its callback.
  HVFEngineHolder(const HVFEngineHolder&) = delete;
  HVFEngineHolder& operator=(const HVFEngineHolder&) = delete;

 protected:
  // Null has two meanings here: there is no HVOndra at all, or there is one whose engine pointer
  // is not set.
  HVF::OndraEngine* engine() const { return ondra_ == nullptr ? nullptr : ondra_->engine; }
  std::shared_ptr<HVOndra> ondra_;
};

// Constructors cannot return a creation code, so they report it through this function. The
// wrappers default their result parameter to null, so null is an ordinary argument here.
void StoreResult(int32_t* result, int32_t value);

// ---- Face detector: the engine calls the caller's callback directly.
class HVFAsyncFaceDetector : public HVFEngineHolder {
 public:
  // The callback is not stored in this class. Since the engine calls it directly, it has to
  // outlive the wrapper, and no exception guard of this header stands between it and the engine's
  // thread.
  HVFAsyncFaceDetector(std::shared_ptr<HVOndra> ondra, const HVF::HVFDetectorConfig& config,
                       const std::string& model_dir, HVF::FaceDetectorCallback* callback,
                       int32_t* result = nullptr);
  ~HVFAsyncFaceDetector();
  // out becomes the sole owner of the wrapper, and through it of the worker. Prefer this over the
  // constructor: a wrapper built directly exists even when its worker could not be made, and then
  // the result slot is what tells.
  static int32_t CreateAsyncFaceDetector(std::shared_ptr<HVOndra> ondra,
                                         const HVF::HVFDetectorConfig& config,
                                         const std::string& model_dir,
                                         HVF::FaceDetectorCallback* callback,
                                         std::unique_ptr<HVFAsyncFaceDetector>* out);
  // The pointer is borrowed. It must not be released by the caller or used after the wrapper is
  // destroyed, and it is null while no worker is held.
  HVF::AsyncFaceDetector* get() const { return worker_; }

 private:
  HVF::AsyncFaceDetector* worker_ = nullptr;
};

// ---- Face attribute extractors.

// What all face attribute wrappers share: the worker, its creation and its teardown. The
// forwarding classes below finish the engine callback.
class HVFAsyncFaceAttrWorker : public HVFEngineHolder, private HVF::FaceAttrExtractorCallback {
 public:
  // Borrowed pointer, null until Create has succeeded. The callback base is private, so code
  // outside cannot treat the wrapper as an engine callback and call into it.
  HVF::AsyncFaceAttrExtractor* get() const { return worker_; }

 protected:
  // Makes no worker yet. Creation waits for the constructor body of the most derived wrapper, when
  // the forwarding overrides and the callback pointer below this class are already in place.
  explicit HVFAsyncFaceAttrWorker(std::shared_ptr<HVOndra> ondra)
      : HVFEngineHolder(std::move(ondra)) {}
  ~HVFAsyncFaceAttrWorker() override;
  // `feature_info` non-null: the model's thresholds are read before the worker is made.
  int32_t Create(HVF::FaceAttrType type, const HVF::HVFFaceAttrConfig& config,
                 const std::string& model_dir, HVF::FaceAttrParameter* parameter,
                 HVF::HVFFaceFeatureInfo* feature_info);
  // Stops the worker; the most derived class calls it while its callbacks still exist.
  void Teardown();

 private:
  // Null means there is nothing to tear down, which is the state before creation and after a
  // failed one.
  HVF::AsyncFaceAttrExtractor* worker_ = nullptr;
};

// Maps the engine's general error and finish callbacks onto the two differently named methods of
// one caller interface. The method pointers are template arguments, so the choice is made at
// compile time and costs no field. They point to virtual functions, so the call still reaches the
// caller's override. For the pose wrapper, Error is OnFacePoseExtractionError and Finish is
// OnFacePoseExtractionFinish.
template <class Nested, bool (Nested::*Error)(),
          bool (Nested::*Finish)(HVF::Frame*, const HVF::HVFFaceAttr*, uint32_t)>
class HVFAsyncFaceAttrForwarder : public HVFAsyncFaceAttrWorker {
 protected:
  HVFAsyncFaceAttrForwarder(std::shared_ptr<HVOndra> ondra, Nested* callback)
      : HVFAsyncFaceAttrWorker(std::move(ondra)), nested_(callback) {}
  // In the ordinary case the wrapper's own destructor has already stopped the worker. This call
  // matters when a wrapper's constructor body throws: C++ then skips that wrapper's destructor but
  // still runs this one, while the forwarding overrides are still valid.
  ~HVFAsyncFaceAttrForwarder() override { Teardown(); }

 private:
  // A wrapper may be built without a callback; errors are then answered with false. An exception
  // from the caller's method is also turned into false, so it does not unwind into the engine.
  bool OnFaceAttrExtractionError() override {
    if (nested_ == nullptr) return false;
    try {
      return (nested_->*Error)();
    } catch (...) {
      return false;
    }
  }
  // The model name is dropped because the caller's interfaces have no parameter for it. Frame,
  // attributes and count are passed on without copying, so the caller receives the engine's own
  // pointers.
  bool OnFaceAttrExtractionFinish(const char* /*model_name*/, HVF::Frame* frame,
                                  const HVF::HVFFaceAttr* attributes, uint32_t count) override {
    if (nested_ == nullptr) return false;
    try {
      return (nested_->*Finish)(frame, attributes, count);
    } catch (...) {
      return false;
    }
  }

  // Set in the initialiser list, before the wrapper's body starts the worker, and const
  // afterwards. The engine's thread can therefore read it without a lock. The object is not owned
  // and has to outlive the wrapper.
  Nested* const nested_;
};

// One nested callback interface per wrapper; the error operation comes first.
#define ONDRA_HELPER_FACE_ATTR_CALLBACK(Interface, Error, Finish)              \
  class Interface {                                                            \
   public:                                                                     \
    virtual ~Interface() = default;                                            \
    virtual bool Error() = 0;                                                  \
    virtual bool Finish(HVF::Frame* frame, const HVF::HVFFaceAttr* attributes, \
                        uint32_t count) = 0;                                   \
  };
// This line produces a class HVFFaceIdAttrExtractorCallback with two pure virtual methods,
// OnFaceIdAttrExtractionError() and OnFaceIdAttrExtractionFinish(frame, attributes, count). Since
// the method names differ from one interface to the next, a single object can implement several of
// them and still tell which extractor is calling.
ONDRA_HELPER_FACE_ATTR_CALLBACK(HVFFaceIdAttrExtractorCallback, OnFaceIdAttrExtractionError,
                                OnFaceIdAttrExtractionFinish)
ONDRA_HELPER_FACE_ATTR_CALLBACK(HVFFaceMaskIdAttrExtractorCallback, OnFaceMaskIdAttrExtractionError,
                                OnFaceMaskIdAttrExtractionFinish)
ONDRA_HELPER_FACE_ATTR_CALLBACK(HVFFaceAttrExtractorCallback, OnFaceAttrExtractionError,
                                OnFaceAttrExtractionFinish)
ONDRA_HELPER_FACE_ATTR_CALLBACK(HVFFaceMaskAttrExtractorCallback, OnFaceMaskAttrExtractionError,
                                OnFaceMaskAttrExtractionFinish)
ONDRA_HELPER_FACE_ATTR_CALLBACK(HVFFacePoseExtractorCallback, OnFacePoseExtractionError,
                                OnFacePoseExtractionFinish)
ONDRA_HELPER_FACE_ATTR_CALLBACK(HVFFaceMaskPoseExtractorCallback, OnFaceMaskPoseExtractionError,
                                OnFaceMaskPoseExtractionFinish)
ONDRA_HELPER_FACE_ATTR_CALLBACK(HVFFaceMaskOcclusionExtractorCallback,
                                OnFaceMaskOcclusionExtractionError,
                                OnFaceMaskOcclusionExtractionFinish)
ONDRA_HELPER_FACE_ATTR_CALLBACK(HVFFaceQualityExtractorCallback, OnFaceQualityExtractionError,
                                OnFaceQualityExtractionFinish)
ONDRA_HELPER_FACE_ATTR_CALLBACK(HVFFaceMaskQualityExtractorCallback,
                                OnFaceMaskQualityExtractionError, OnFaceMaskQualityExtractionFinish)
#undef ONDRA_HELPER_FACE_ATTR_CALLBACK

// A wrapper of one attribute type. The identity wrappers also keep the model's parameter and
// feature thresholds. Its own destructor stops the worker: a callback still being delivered
// calls through this object, which the base destructors would already be taking apart.
#define ONDRA_HELPER_FACE_ATTR_WRAPPER(Wrapper, Interface, Error, Finish, Type, Factory, Identity) \
  class Wrapper                                                                                    \
      : public HVFAsyncFaceAttrForwarder<Interface, &Interface::Error, &Interface::Finish> {       \
   public:                                                                                         \
    using Callback = Interface;                                                                    \
    Wrapper(std::shared_ptr<HVOndra> ondra, const HVF::HVFFaceAttrConfig& config,                  \
            const std::string& model_dir, Interface* callback, int32_t* result = nullptr)          \
        : HVFAsyncFaceAttrForwarder(std::move(ondra), callback) {                                  \
      HVF::FaceAttrParameter local{};                                                              \
      StoreResult(result, Create(Type, config, model_dir, Identity ? &parameter_ : &local,         \
                                 Identity ? &feature_info_ : nullptr));                            \
    }                                                                                              \
    ~Wrapper() override { Teardown(); }                                                            \
    static int32_t Factory(std::shared_ptr<HVOndra> ondra, const HVF::HVFFaceAttrConfig& config,   \
                           const std::string& model_dir, Interface* callback,                      \
                           std::unique_ptr<Wrapper>* out) {                                        \
      if (out == nullptr) return kOndraBadArgument;                                                \
      int32_t result = kOndraFailed;                                                               \
      auto wrapper =                                                                               \
          std::make_unique<Wrapper>(std::move(ondra), config, model_dir, callback, &result);       \
      if (result == kOndraCreated) *out = std::move(wrapper);                                      \
      return result;                                                                               \
    }                                                                                              \
    const HVF::FaceAttrParameter* GetParameter() const { return &parameter_; }                     \
    const HVF::HVFFaceFeatureInfo* GetFeatureInfo() const { return &feature_info_; }               \
                                                                                                   \
   private:                                                                                        \
    HVF::FaceAttrParameter parameter_{};                                                           \
    HVF::HVFFaceFeatureInfo feature_info_{};                                                       \
  };
ONDRA_HELPER_FACE_ATTR_WRAPPER(HVFAsyncFaceIdAttrExtractor, HVFFaceIdAttrExtractorCallback,
                               OnFaceIdAttrExtractionError, OnFaceIdAttrExtractionFinish,
                               HVF::FACE_ATTR_FEATURE, CreateAsyncFaceIdAttrExtractor, true)
ONDRA_HELPER_FACE_ATTR_WRAPPER(HVFAsyncFaceMaskIdAttrExtractor, HVFFaceMaskIdAttrExtractorCallback,
                               OnFaceMaskIdAttrExtractionError, OnFaceMaskIdAttrExtractionFinish,
                               HVF::FACE_ATTR_FEATURE, CreateAsyncFaceMaskIdAttrExtractor, true)
ONDRA_HELPER_FACE_ATTR_WRAPPER(HVFAsyncFaceAttrExtractor, HVFFaceAttrExtractorCallback,
                               OnFaceAttrExtractionError, OnFaceAttrExtractionFinish,
                               HVF::FACE_ATTR_AGE_GENDER_EMOTION, CreateAsyncFaceAttrExtractor,
                               false)
ONDRA_HELPER_FACE_ATTR_WRAPPER(HVFAsyncFaceMaskAttrExtractor, HVFFaceMaskAttrExtractorCallback,
                               OnFaceMaskAttrExtractionError, OnFaceMaskAttrExtractionFinish,
                               HVF::FACE_ATTR_AGE_GENDER_EMOTION, CreateAsyncFaceMaskAttrExtractor,
                               false)
ONDRA_HELPER_FACE_ATTR_WRAPPER(HVFAsyncFacePoseExtractor, HVFFacePoseExtractorCallback,
                               OnFacePoseExtractionError, OnFacePoseExtractionFinish,
                               HVF::FACE_ATTR_POSE, CreateAsyncFacePoseExtractor, false)
ONDRA_HELPER_FACE_ATTR_WRAPPER(HVFAsyncFaceMaskPoseExtractor, HVFFaceMaskPoseExtractorCallback,
                               OnFaceMaskPoseExtractionError, OnFaceMaskPoseExtractionFinish,
                               HVF::FACE_ATTR_POSE, CreateAsyncFaceMaskPoseExtractor, false)
ONDRA_HELPER_FACE_ATTR_WRAPPER(HVFAsyncFaceMaskOcclusionExtractor,
                               HVFFaceMaskOcclusionExtractorCallback,
                               OnFaceMaskOcclusionExtractionError,
                               OnFaceMaskOcclusionExtractionFinish, HVF::FACE_ATTR_MASK_OCCLUSION,
                               CreateAsyncFaceMaskOcclusionExtractor, false)
ONDRA_HELPER_FACE_ATTR_WRAPPER(HVFAsyncQualityExtractor, HVFFaceQualityExtractorCallback,
                               OnFaceQualityExtractionError, OnFaceQualityExtractionFinish,
                               HVF::FACE_ATTR_QUALITY_SCORE, CreateAsyncFaceQualityExtractor, false)
ONDRA_HELPER_FACE_ATTR_WRAPPER(HVFAsyncMaskQualityExtractor, HVFFaceMaskQualityExtractorCallback,
                               OnFaceMaskQualityExtractionError, OnFaceMaskQualityExtractionFinish,
                               HVF::FACE_ATTR_QUALITY_SCORE, CreateAsyncFaceMaskQualityExtractor,
                               false)
#undef ONDRA_HELPER_FACE_ATTR_WRAPPER

// ---- Face quality verifier.
class HVFQualityVerifierCallback {
 public:
  // Virtual, so an implementation can be destroyed through this interface. The wrapper itself
  // holds just a plain pointer to it and does not take ownership.
  virtual ~HVFQualityVerifierCallback() = default;
  virtual bool OnFaceQualityVerifierError() = 0;
  // results is an array of count entries. The signature matches the engine's own finish callback,
  // so results can be passed on without conversion.
  virtual bool OnFaceQualityVerifierFinish(HVF::Frame* frame,
                                           const HVF::FR_QualityDetectResult* results,
                                           uint32_t count) = 0;
};

// Stands between the engine and the caller's callback instead of registering the caller's object
// directly. Its callback pointer is atomic because it is published after creation, when the
// engine's thread may already be reading it. The other forwarding wrappers in this header fix
// theirs in the constructor's initialiser list.
class HVFAsyncQualityVerifier : public HVFEngineHolder, private HVF::FaceQualityVerifierCallback {
 public:
  HVFAsyncQualityVerifier(std::shared_ptr<HVOndra> ondra, const HVF::HVFFaceQualityConfig& config,
                          const std::string& model_dir, HVFQualityVerifierCallback* callback,
                          int32_t* result = nullptr);
  // The engine calls back into this object, so the worker has to be stopped here, before the
  // members and the callback base are destroyed.
  ~HVFAsyncQualityVerifier() override;
  static int32_t CreateAsyncQualityVerifier(std::shared_ptr<HVOndra> ondra,
                                            const HVF::HVFFaceQualityConfig& config,
                                            const std::string& model_dir,
                                            HVFQualityVerifierCallback* callback,
                                            std::unique_ptr<HVFAsyncQualityVerifier>* out);
  HVF::AsyncFaceQualityVerifier* get() const { return worker_; }

 private:
  // Private overrides: the engine reaches them through its callback base, while users of the
  // wrapper cannot call them.
  bool OnFaceQualityVerifierFinish(HVF::Frame* frame, const HVF::FR_QualityDetectResult* results,
                                   uint32_t count) override;
  bool OnFaceQualityVerifierError() override;

  HVF::AsyncFaceQualityVerifier* worker_ = nullptr;
  // Set only once the worker is running; until then the forwarding answers false.
  std::atomic<HVFQualityVerifierCallback*> nested_{nullptr};
};

// ---- Person detector: the engine calls the caller's callback directly.
class HVFAsyncPersonDetector : public HVFEngineHolder {
 public:
  // As with the face detector, no field keeps the callback, so the caller must keep it alive for
  // as long as the wrapper exists.
  HVFAsyncPersonDetector(std::shared_ptr<HVOndra> ondra, const HVF::HVFPersonDetectorConfig& config,
                         const std::string& model_dir, HVF::PersonDetectorCallback* callback,
                         int32_t* result = nullptr);
  ~HVFAsyncPersonDetector();
  static int32_t CreateAsyncPersonDetector(std::shared_ptr<HVOndra> ondra,
                                           const HVF::HVFPersonDetectorConfig& config,
                                           const std::string& model_dir,
                                           HVF::PersonDetectorCallback* callback,
                                           std::unique_ptr<HVFAsyncPersonDetector>* out);
  // Borrowed pointer, valid while the wrapper lives and null if no worker was made.
  HVF::AsyncPersonDetector* get() const { return worker_; }

 private:
  HVF::AsyncPersonDetector* worker_ = nullptr;
};

// ---- Person attribute extractors; their callbacks put the finish operation first.
class HVFAsyncPersonAttrReIdExtractorCallback {
 public:
  virtual ~HVFAsyncPersonAttrReIdExtractorCallback() = default;
  // This interface and the next differ in their method names alone. Both receive HVFPersonAttr
  // entries, so the implementation must know from the interface which kind of attributes it has
  // been given.
  virtual bool OnPersonAttrReIdExtractionFinish(HVF::Frame* frame,
                                                const HVF::HVFPersonAttr* attributes,
                                                uint32_t count) = 0;
  virtual bool OnPersonAttrReIdExtractionError() = 0;
};

class HVFAsyncPersonAttrParExtractorCallback {
 public:
  virtual ~HVFAsyncPersonAttrParExtractorCallback() = default;
  virtual bool OnPersonAttrParExtractionFinish(HVF::Frame* frame,
                                               const HVF::HVFPersonAttr* attributes,
                                               uint32_t count) = 0;
  virtual bool OnPersonAttrParExtractionError() = 0;
};

// Shared part of the two person attribute wrappers. It receives the engine's callbacks and leaves
// the last step to the pure virtual ForwardFinish and ForwardError, where the face wrappers use
// method pointers as template arguments for the same purpose.
class HVFAsyncPersonAttrWorker : public HVFEngineHolder, private HVF::PersonAttrExtractorCallback {
 public:
  HVF::AsyncPersonAttrExtractor* get() const { return worker_; }
  // Points into this object, so it is valid no longer than the wrapper. Before creation has filled
  // it, the structure holds its value-initialised contents. The same goes for the feature info
  // below.
  const HVF::PersonAttrParameter* GetParameter() const { return &parameter_; }
  const HVF::HVFFaceFeatureInfo* GetFeatureInfo() const { return &feature_info_; }

 protected:
  explicit HVFAsyncPersonAttrWorker(std::shared_ptr<HVOndra> ondra)
      : HVFEngineHolder(std::move(ondra)) {}
  // Does not stop the worker. By the time it runs, the subclass's forwarding methods are gone and
  // a late callback would reach a pure virtual function. Each concrete subclass must therefore
  // call Teardown in its own destructor, and a new subclass has to do so too.
  ~HVFAsyncPersonAttrWorker() override = default;
  // Called from a subclass constructor body, not from this class's constructor: the engine may
  // call back as soon as the worker runs, and the Forward methods dispatch to the subclass only
  // once its own construction has begun.
  int32_t Create(int32_t mode, const HVF::HVFPersonAttrConfig& config,
                 const std::string& model_dir);
  void Teardown();
  // Takes the engine callback's arguments without the model name, for which the caller's
  // interfaces have no parameter.
  virtual bool ForwardFinish(HVF::Frame* frame, const HVF::HVFPersonAttr* attributes,
                             uint32_t count) = 0;
  virtual bool ForwardError() = 0;

 private:
  bool OnPersonAttrExtractionError() override;
  bool OnPersonAttrExtractionFinish(const char* model_name, HVF::Frame* frame,
                                    const HVF::HVFPersonAttr* attributes, uint32_t count) override;

  HVF::AsyncPersonAttrExtractor* worker_ = nullptr;
  HVF::PersonAttrParameter parameter_{};
  HVF::HVFFaceFeatureInfo feature_info_{};
};

class HVFAsyncPersonAttrReIdExtractor : public HVFAsyncPersonAttrWorker {
 public:
  HVFAsyncPersonAttrReIdExtractor(std::shared_ptr<HVOndra> ondra,
                                  const HVF::HVFPersonAttrConfig& config,
                                  const std::string& model_dir,
                                  HVFAsyncPersonAttrReIdExtractorCallback* callback,
                                  int32_t* result = nullptr);
  // Runs before nested_ and the overrides of this class go away, so a result still being delivered
  // finds a complete object.
  ~HVFAsyncPersonAttrReIdExtractor() override { Teardown(); }
  // Has the same name as the factory of the Par wrapper. The class qualifier and the types of
  // callback and out keep the two apart, so mixing them up does not compile.
  static int32_t CreatePersonAttrExtractor(std::shared_ptr<HVOndra> ondra,
                                           const HVF::HVFPersonAttrConfig& config,
                                           const std::string& model_dir,
                                           HVFAsyncPersonAttrReIdExtractorCallback* callback,
                                           std::unique_ptr<HVFAsyncPersonAttrReIdExtractor>* out);

 private:
  bool ForwardFinish(HVF::Frame* frame, const HVF::HVFPersonAttr* attributes,
                     uint32_t count) override;
  bool ForwardError() override;
  // Const and set at construction, hence readable from the engine's thread without
  // synchronisation. Not owned.
  HVFAsyncPersonAttrReIdExtractorCallback* const nested_;
};

class HVFAsyncPersonAttrParExtractor : public HVFAsyncPersonAttrWorker {
 public:
  HVFAsyncPersonAttrParExtractor(std::shared_ptr<HVOndra> ondra,
                                 const HVF::HVFPersonAttrConfig& config,
                                 const std::string& model_dir,
                                 HVFAsyncPersonAttrParExtractorCallback* callback,
                                 int32_t* result = nullptr);
  // Same duty as in the ReId wrapper: stop the worker while this class's forwarding still works.
  ~HVFAsyncPersonAttrParExtractor() override { Teardown(); }
  static int32_t CreatePersonAttrExtractor(std::shared_ptr<HVOndra> ondra,
                                           const HVF::HVFPersonAttrConfig& config,
                                           const std::string& model_dir,
                                           HVFAsyncPersonAttrParExtractorCallback* callback,
                                           std::unique_ptr<HVFAsyncPersonAttrParExtractor>* out);

 private:
  bool ForwardFinish(HVF::Frame* frame, const HVF::HVFPersonAttr* attributes,
                     uint32_t count) override;
  bool ForwardError() override;
  HVFAsyncPersonAttrParExtractorCallback* const nested_;
};

// ---- Accelerator engine builder: never made by this system's engine.
class HVFTrtEngineBuilder : public HVFEngineHolder, private HVF::TrtEngineBuilderCallback {
 public:
  // Takes no callback, unlike the other workers that report back. The wrapper registers itself as
  // the progress receiver, so a caller has no way to follow the progress.
  HVFTrtEngineBuilder(std::shared_ptr<HVOndra> ondra, int32_t* result = nullptr);
  ~HVFTrtEngineBuilder() override;
  static int32_t CreateTrtEngineBuilder(std::shared_ptr<HVOndra> ondra,
                                        std::unique_ptr<HVFTrtEngineBuilder>* out);
  HVF::TrtEngineBuilder* get() const { return worker_; }

 private:
  // Must exist because the callback interface declares it pure virtual. The value is dropped, as
  // the wrapper has nobody to pass it to.
  void OnProgressUpdate(float /*progress*/) override {}
  HVF::TrtEngineBuilder* worker_ = nullptr;
};

// ---- Frame pool and frame renderer.
class HVFFramePool : public HVFEngineHolder {
 public:
  // width is signed while height and frame_count are unsigned. A negative height would silently
  // become a huge number on conversion, so check the values before calling.
  HVFFramePool(std::shared_ptr<HVOndra> ondra, int32_t width, uint32_t height, uint32_t frame_count,
               int32_t gpu_id, int32_t frame_type, int32_t* result = nullptr);
  ~HVFFramePool();
  // Hands out a shared_ptr where the detectors and extractors use unique_ptr, so several users can
  // hold one pool. The pool goes back to the engine when the last of them lets go, and until then
  // it keeps the engine alive too.
  static int32_t CreateFramePool(std::shared_ptr<HVOndra> ondra, int32_t width, uint32_t height,
                                 uint32_t frame_count, int32_t gpu_id, int32_t frame_type,
                                 std::shared_ptr<HVFFramePool>* out);
  HVF::FramePool* get() const { return worker_; }

 private:
  HVF::FramePool* worker_ = nullptr;
};

class HVFFrameRenderer : public HVFEngineHolder {
 public:
  // width and height are taken by reference, but the class has no field for them, so the caller's
  // variables need not outlive the wrapper on its account.
  HVFFrameRenderer(std::shared_ptr<HVOndra> ondra, const HVF::HVFConfig& config,
                   const uint32_t& width, const uint32_t& height, int32_t* result = nullptr);
  ~HVFFrameRenderer();
  // Shared ownership as with the frame pool: the renderer is released when its last holder drops
  // it.
  static int32_t CreateFrameRenderer(std::shared_ptr<HVOndra> ondra, const HVF::HVFConfig& config,
                                     const uint32_t& width, const uint32_t& height,
                                     std::shared_ptr<HVFFrameRenderer>* out);
  // Holding this raw pointer does not extend the renderer's life; keep the shared_ptr for as long
  // as the pointer is in use.
  HVF::FrameRenderer* get() const { return worker_; }

 private:
  HVF::FrameRenderer* worker_ = nullptr;
};

}  // namespace OndraHelper

// The engine object reached the way the vendor SDK reaches it: through libondra.so and the slots
// of its virtual table.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "face_test/temp_dir.h"
#include "ondra/api/test/ondra_library.h"
#include "ondra/face_attribute_extractor/test/attr_member_models.h"
#include "ondra/face_attribute_extractor/test/recording_attr_callback.h"
#include "ondra/face_detector/test/face_pipeline_fixture.h"
#include "ondra/face_tracker/test/tracker_model_folder.h"
#include "ondra/face_quality_verifier/test/quality_model_folder.h"
#include "ondra/api/frame_pool.h"
#include "ondra/api/frame_renderer.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"

namespace {

using ondra_test::OndraFixtureDir;
using ondra_test::OndraLibrary;
using ondra_test::SinkLines;

// Calls the operation in `slot` of the object's virtual table, as a caller compiled against its
// own copy of the interface would. Slots 0 and 1 are the destructor pair.
template <typename R, typename... Args>
R CallSlot(void* object, int slot, Args... args) {
  using Fn = R (*)(void*, Args...);
  // The first word of a polymorphic object points to its virtual table, so one dereference yields
  // the array of function addresses.
  void** vtable = *static_cast<void***>(object);
  // The object goes in as the first argument, where a member function expects `this`. Argument
  // types are deduced from the call and nothing checks them against the real signature, so callers
  // must pass the exact widths, such as uint64_t{0} for a detector id.
  return reinterpret_cast<Fn>(vtable[slot])(object, args...);
}

// The mangled name of the object's dynamic type, read from its virtual table.
std::string DynamicTypeName(void* object) {
  void** vtable = *static_cast<void***>(object);
  // The word just before the first slot points to the type_info of the most derived class, so the
  // name is that of the implementation even though the test only knows the interface.
  return static_cast<const std::type_info*>(vtable[-1])->name();
}

// Takes a plain integer so that tests can also pass values without an enumerator, such as 15 or
// -1; the cast is well defined because the enumeration has a fixed underlying type. The other
// fields stay zero.
HVF::HVFConfig ConfigFor(int32_t inference_engine) {
  HVF::HVFConfig config{};
  config.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(inference_engine);
  return config;
}

// An engine of a freshly loaded library, with a sink on its log.
class OndraEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FACE_SKIP_WITHOUT_BUILD_DIR();
    library_ = std::make_unique<OndraLibrary>();
    ASSERT_TRUE(library_->loaded());
    // Installed before the engine is made, so that lines logged during its creation are recorded
    // as well.
    library_->set_log_sink(&sink_);
    engine_ = library_->NewEngine();
  }
  void TearDown() override {
    // The pointer is null when SetUp stopped early, since TearDown runs even then, and when a test
    // has already destroyed the engine itself.
    if (engine_ != nullptr) library_->release(engine_);
  }

  std::string Models() const { return OndraFixtureDir("models"); }

  // The engine's code and virtual table belong to the loaded library, so the engine has to be
  // released while this object still exists; TearDown runs before the members are destroyed.
  std::unique_ptr<OndraLibrary> library_;
  SinkLines sink_;
  HVF::OndraEngine* engine_ = nullptr;
};

// Walks the table from slot 2 to slot 36 in declaration order. An operation that is moved,
// inserted or given another argument list shows up here as a wrong answer, a wrong class name or a
// crash, although code compiled against the current header would still work.
TEST_F(OndraEngineTest, EveryOperationAnswersFromItsSlot) {
  const std::string models = Models();
  const HVF::HVFConfig ncnn = ConfigFor(HVF::HVF_IE_NCNN);
  const HVF::HVFConfig non_dnn = ConfigFor(HVF::HVF_IE_NON_DNN);
  // Marks the factories that take no configuration; the loop below chooses the argument list by
  // it.
  const HVF::HVFConfig* no_config = nullptr;
  // Mangled names give the length before each identifier: 3 for HVF, 14 for OndraEngineImp.
  EXPECT_EQ(DynamicTypeName(engine_), "N3HVF14OndraEngineImpE");

  EXPECT_EQ(CallSlot<int32_t>(engine_, 4, &ncnn, models.c_str()), 1);  // before Initialize
  EXPECT_EQ(CallSlot<int32_t>(engine_, 2), 0);                         // Initialize
  EXPECT_EQ(CallSlot<int32_t>(engine_, 4, &ncnn, models.c_str()), 0);  // ProbeInferenceEngine

  // Starts at 42 so that the id 0 checked below can only have come from the call.
  uint64_t detector_id = 42;
  EXPECT_EQ(CallSlot<int32_t>(engine_, 5, &non_dnn, models.c_str(),
                              static_cast<const void*>(nullptr), &detector_id),
            0);  // CreateFaceDetector
  EXPECT_EQ(detector_id, 0u);
  EXPECT_EQ(CallSlot<int32_t>(engine_, 6, uint64_t{0}), 0);  // ReleaseFaceDetector

  // A declined query must leave its output alone, so the variable starts with a value that an
  // answer of zero devices would change.
  uint32_t vpu_count = 7;
  // TargetDevice has uint8_t as its underlying type, so the argument is passed in that width.
  EXPECT_FALSE(CallSlot<bool>(engine_, 7, uint8_t{HVF::TARGET_DEVICE_VPU}, &vpu_count));
  EXPECT_EQ(vpu_count, 7u);
  bool precision = true;
  EXPECT_FALSE(CallSlot<bool>(engine_, 8, &precision));  // QueryPrecisionSupport
  EXPECT_TRUE(precision);
  EXPECT_FALSE(CallSlot<bool>(engine_, 9, static_cast<const void*>(nullptr)));
  // Any recognisable non-null address will do here: the test only compares it afterwards to see
  // that the declined call did not replace it.
  void* builder = &vpu_count;
  EXPECT_FALSE(CallSlot<bool>(engine_, 10, &builder));  // CreateTrtBuilder
  EXPECT_EQ(builder, &vpu_count);
  EXPECT_FALSE(CallSlot<bool>(engine_, 11, builder));  // ReleaseTrtBuilder

  // The factories in their create/release pairs, with the class each create makes.
  struct Factory {
    int create_slot;
    const char* type_name;
    const HVF::HVFConfig* config;  // the pool and renderer take one first
  };
  const Factory factories[] = {
      {12, "N3HVF16GenericFramePoolE", &ncnn},
      {14, "N3HVF20AsyncFaceDetectorImpE", no_config},
      {16, "N3HVF27AsyncFaceQualityVerifierImpE", no_config},
      {18, "N3HVF25AsyncFaceAttrExtractorImpE", no_config},
      {20, "N3HVF16CpuFrameRendererE", &ncnn},
      {22, "N3HVF14FaceTrackerImpE", no_config},
      {24, "N3HVF22AsyncPersonDetectorImpE", no_config},
      {26, "N3HVF16PersonTrackerImpE", no_config},
      {28, "N3HVF27AsyncPersonAttrExtractorImpE", no_config},
      {30, "N3HVF22AsyncObjectDetectorImpE", no_config},
      {32, "N3HVF27AsyncObjectAttrExtractorImpE", no_config},
      {34, "N3HVF16ObjectTrackerImpE", no_config},
  };
  // A factory's release operation sits in the slot right after its create operation, for example
  // 12 and 13 for the frame pool or 34 and 35 for the object tracker, so one slot number per row
  // is enough.
  for (const Factory& factory : factories) {
    SCOPED_TRACE(factory.type_name);
    void* object = nullptr;
    // The pool and renderer factories have a configuration in front of the output pointer. Calling
    // them with the shorter list would make them take the output's address for the configuration.
    const bool made = factory.config != nullptr
                          ? CallSlot<bool>(engine_, factory.create_slot, factory.config, &object)
                          : CallSlot<bool>(engine_, factory.create_slot, &object);
    ASSERT_TRUE(made);
    // Fatal on purpose: the next check reads the object's virtual table and would dereference
    // null.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(DynamicTypeName(object), factory.type_name);
    EXPECT_TRUE(CallSlot<bool>(engine_, factory.create_slot + 1, object));
  }

  HVF::HVFFaceFeatureInfo info{};
  // The last slot. Its model id is an int32_t and the record is filled through the pointer; 0.625
  // is the first threshold stored for model 100 in the fixture directory.
  EXPECT_TRUE(CallSlot<bool>(engine_, 36, int32_t{100}, models.c_str(), &info));
  EXPECT_FLOAT_EQ(info.far_0_000001, 0.625f);

  EXPECT_EQ(CallSlot<int32_t>(engine_, 3), 0);               // Finalize
  // The same call returned 0 earlier. After Finalize it gives 1, the code that operations with an
  // integer result use for an engine that is not initialised.
  EXPECT_EQ(CallSlot<int32_t>(engine_, 6, uint64_t{0}), 1);  // not initialised any more

  // Slot 1 runs the destructor and also frees the memory, so the member is cleared at once;
  // otherwise TearDown would release the engine a second time.
  CallSlot<void>(engine_, 1);  // deleting destructor
  engine_ = nullptr;
}

TEST_F(OndraEngineTest, ProbeAnswersPerInferenceEngine) {
  HVF::HVFConfig ncnn = ConfigFor(HVF::HVF_IE_NCNN);
  EXPECT_EQ(engine_->ProbeInferenceEngine(&ncnn, Models().c_str()), 1);
  // Exactly one line: the refusal is logged once and the probe goes no further.
  EXPECT_EQ(sink_.With("non-inited").size(), 1u);
  ASSERT_EQ(engine_->Initialize(), 0);

  struct Case {
    int32_t inference_engine;
    int32_t expected;
  };
  // The software default 0 and ncnn 3 can run. The other known engines listed give 17, and so do
  // 15 and -1, which have no enumerator, so an unknown value is refused like an unsupported one.
  const Case cases[] = {{0, 0}, {3, 0}, {1, 17}, {2, 17}, {5, 17}, {6, 17}, {15, 17}, {-1, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inference_engine);
    HVF::HVFConfig config = ConfigFor(c.inference_engine);
    EXPECT_EQ(engine_->ProbeInferenceEngine(&config, Models().c_str()), c.expected);
  }
  // The answer 17 is a result code only: after the probes above the thread's last error is still
  // 0, unlike the catalogue failure below, which sets it to 19.
  EXPECT_EQ(library_->get_last_error(), 0);

  face_test::TempDir empty;
  // The earlier probes may have logged too; clearing makes the count below belong to the next call
  // alone.
  sink_.Clear();
  EXPECT_EQ(engine_->ProbeInferenceEngine(&ncnn, (empty.path().string() + "/").c_str()), 19);
  EXPECT_EQ(sink_.With("failed in desc_helper_.Initialize").size(), 1u);
  // Has to be read on the thread that made the failing call, because the code is kept per thread.
  EXPECT_EQ(library_->get_last_error(), 19);
  // A null directory is refused without reading the working directory's catalogue.
  EXPECT_EQ(engine_->ProbeInferenceEngine(&ncnn, nullptr), 19);
}

TEST_F(OndraEngineTest, FramePoolsAndRenderersFollowTheInferenceEngine) {
  struct Case {
    int32_t inference_engine;
    const char* failure;  // null: a CPU pool and renderer are made
  };
  // The failures come in two kinds. Engines 1 and 6 are recognised but no pool or renderer can be
  // made for them, which gives the general message; 2, 4, 15 and -1 are rejected by number.
  // Engines such as 5 and 7 do get a CPU pool and renderer, although the probe refuses 5.
  const Case cases[] = {
      {0, nullptr},
      {3, nullptr},
      {5, nullptr},
      {7, nullptr},
      {8, nullptr},
      {14, nullptr},
      {1, "failed to create frame pool"},
      {6, "failed to create frame pool"},
      {2, "unsupported ie: 2"},
      {4, "unsupported ie: 4"},
      {15, "unsupported ie: 15"},
      {-1, "unsupported ie: -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inference_engine);
    sink_.Clear();
    const HVF::HVFConfig config = ConfigFor(c.inference_engine);
    // The sink's address serves as a value that no factory would return. It is never dereferenced;
    // it shows whether a failing create wrote to its output.
    HVF::FramePool* sentinel_pool = reinterpret_cast<HVF::FramePool*>(&sink_);
    HVF::FrameRenderer* sentinel_renderer = reinterpret_cast<HVF::FrameRenderer*>(&sink_);
    HVF::FramePool* pool = sentinel_pool;
    HVF::FrameRenderer* renderer = sentinel_renderer;
    const bool pool_made = engine_->CreateFramePool(&config, &pool);
    const bool renderer_made = engine_->CreateFrameRenderer(&config, &renderer);
    if (c.failure == nullptr) {
      ASSERT_TRUE(pool_made);
      ASSERT_TRUE(renderer_made);
      EXPECT_TRUE(engine_->ReleaseFramePool(pool));
      EXPECT_TRUE(engine_->ReleaseFrameRenderer(renderer));
      // A successful create and release leave no trace in the log, so any line here means that
      // something went wrong on the way.
      EXPECT_TRUE(sink_.lines().empty());
    } else {
      EXPECT_FALSE(pool_made);
      EXPECT_FALSE(renderer_made);
      EXPECT_EQ(pool, sentinel_pool);
      EXPECT_EQ(renderer, sentinel_renderer);
      const std::vector<std::string> messages = sink_.Messages();
      // The pool and the renderer fail with the same text, once each. Messages gives the bare
      // text, so the two are told apart by the operation name in the full lines below.
      EXPECT_EQ(messages, (std::vector<std::string>{c.failure, c.failure}));
      EXPECT_EQ(sink_.With("[CreateFramePool]").size(), 1u);
      EXPECT_EQ(sink_.With("[CreateFrameRenderer]").size(), 1u);
    }
  }
}

TEST_F(OndraEngineTest, PoolsAndRenderersWorkWithoutAnInitialisedEngine) {
  const HVF::HVFConfig config = ConfigFor(HVF::HVF_IE_NCNN);
  HVF::FramePool* pool = nullptr;
  // The engine has not been initialised in this test, yet the pool is made: this factory does not
  // depend on the engine's state.
  ASSERT_TRUE(engine_->CreateFramePool(&config, &pool));
  // The pool's own factory is not initialised either: the pool sets it up.
  ASSERT_TRUE(pool->Initialize(64, 48, 2, 1));
  HVF::Frame* frame = nullptr;
  bool got = false;
  // Two answers: the return value tells whether the call worked, `got` whether a frame was
  // actually handed out. A caller needs both before it uses the frame.
  ASSERT_TRUE(pool->AcquireFrame(&frame, &got));
  EXPECT_TRUE(got);
  EXPECT_TRUE(pool->ReleaseFrame(frame));
  int32_t available = 0;
  EXPECT_TRUE(pool->QueryAvailableFrameNumber(&available));
  // The pool was set up with two frames and the one acquired above has been given back, so both
  // are available again. Without the ReleaseFrame the count would be lower.
  EXPECT_EQ(available, 2);

  HVF::FrameRenderer* renderer = nullptr;
  ASSERT_TRUE(engine_->CreateFrameRenderer(&config, &renderer));
  EXPECT_TRUE(renderer->Initialize(0, 32, 32));

  // Released after the engine's Finalize: releases do not depend on its state.
  EXPECT_EQ(engine_->Finalize(), 0);
  EXPECT_TRUE(engine_->ReleaseFramePool(pool));
  EXPECT_TRUE(engine_->ReleaseFrameRenderer(renderer));
}

TEST_F(OndraEngineTest, FaceDetectorRegistryHoldsOnlyTheNonDnnEntry) {
  const std::string models = Models();
  const HVF::HVFConfig non_dnn = ConfigFor(HVF::HVF_IE_NON_DNN);
  const HVF::HVFConfig ncnn = ConfigFor(HVF::HVF_IE_NCNN);
  uint64_t id = 42;
  // Before Initialize both registry operations answer 1 and log a line, and the id keeps its start
  // value of 42.
  EXPECT_EQ(engine_->CreateFaceDetector(&non_dnn, models.c_str(), nullptr, &id), 1);
  EXPECT_EQ(engine_->ReleaseFaceDetector(0), 1);
  EXPECT_EQ(sink_.With("non-inited").size(), 2u);
  EXPECT_EQ(id, 42u);

  ASSERT_EQ(engine_->Initialize(), 0);
  // An engine other than the non-DNN one gives 2, a different code from the 1 for a missing
  // initialisation, so the caller can tell the two apart.
  EXPECT_EQ(engine_->CreateFaceDetector(&ncnn, models.c_str(), nullptr, &id), 2);
  EXPECT_EQ(sink_.With("unsupported !").size(), 1u);
  face_test::TempDir empty;
  // The supported engine alone is not enough: the directory needs a catalogue too. A failure
  // leaves no entry and no new id, as the check of 42 below confirms.
  EXPECT_EQ(
      engine_->CreateFaceDetector(&non_dnn, (empty.path().string() + "/").c_str(), nullptr, &id),
      19);
  EXPECT_EQ(library_->get_last_error(), 19);
  EXPECT_EQ(id, 42u);

  // Creating twice still leaves one entry under id 0.
  EXPECT_EQ(engine_->CreateFaceDetector(&non_dnn, models.c_str(), nullptr, &id), 0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(engine_->CreateFaceDetector(&non_dnn, models.c_str(), nullptr, &id), 0);
  // One release is enough after two creates, because both used id 0. The next release finds
  // nothing and answers 1.
  EXPECT_EQ(engine_->ReleaseFaceDetector(0), 0);
  // Clearing here lets the exact comparison below prove that the failed release logs one message
  // and nothing else.
  sink_.Clear();
  EXPECT_EQ(engine_->ReleaseFaceDetector(0), 1);
  EXPECT_EQ(sink_.Messages(), std::vector<std::string>{"no instance for this detector"});

  // A second Initialize and a Finalize both empty the registry.
  EXPECT_EQ(engine_->CreateFaceDetector(&non_dnn, models.c_str(), nullptr, &id), 0);
  // Initialising a running engine succeeds but starts afresh, so ids handed out earlier become
  // invalid. The release that follows answers 1.
  EXPECT_EQ(engine_->Initialize(), 0);
  EXPECT_EQ(engine_->ReleaseFaceDetector(0), 1);
  EXPECT_EQ(engine_->CreateFaceDetector(&non_dnn, models.c_str(), nullptr, &id), 0);
  EXPECT_EQ(engine_->Finalize(), 0);
  // Needed to make the last check meaningful: a finalised engine answers 1 to any release, so only
  // an initialised one can show that the entry itself is gone.
  EXPECT_EQ(engine_->Initialize(), 0);
  EXPECT_EQ(engine_->ReleaseFaceDetector(0), 1);
}

TEST_F(OndraEngineTest, BuilderAndDeviceQueriesAlwaysDecline) {
  HVF::TrtEngineBuilder* builder = reinterpret_cast<HVF::TrtEngineBuilder*>(&sink_);
  EXPECT_FALSE(engine_->CreateTrtBuilder(&builder));
  EXPECT_FALSE(engine_->ReleaseTrtBuilder(builder));
  // Both builder operations refuse with a logged line while the engine is not initialised; once it
  // is, they still return false but log nothing.
  EXPECT_EQ(sink_.With("non-inited").size(), 2u);
  EXPECT_EQ(builder, reinterpret_cast<HVF::TrtEngineBuilder*>(&sink_));

  ASSERT_EQ(engine_->Initialize(), 0);
  sink_.Clear();
  EXPECT_FALSE(engine_->CreateTrtBuilder(&builder));
  EXPECT_FALSE(engine_->ReleaseTrtBuilder(builder));
  // Preset to true so that a query which wrote a false answer before declining would be noticed.
  bool precision = true;
  EXPECT_FALSE(engine_->QueryPrecisionSupport(&precision));
  EXPECT_FALSE(engine_->QueryDeviceSupport(nullptr));
  EXPECT_TRUE(sink_.lines().empty());
  EXPECT_TRUE(precision);

  uint32_t count = 3;
  // Unlike the other queries this one logs why it declines, even for a target that has an
  // enumerator. The count of 3 must survive.
  EXPECT_FALSE(engine_->QueryOpenvinoVpuCount(HVF::TARGET_DEVICE_VPU, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(sink_.With("unsupported openvino target").size(), 1u);
}

TEST_F(OndraEngineTest, FaceQualityVerifierNeedsItsModels) {
  const std::string models = Models();
  HVF::OndraEngine* engine = engine_;
  HVF::AsyncFaceQualityVerifier* worker = nullptr;
  ASSERT_TRUE(engine->CreateAsyncFaceQualityVerifier(&worker));
  HVF::HVFFaceQualityConfig config{};
  config.enable_occlusion = true;  // asks for the mask model, which is missing
  sink_.Clear();
  // The callback is null as well, but the logged line shows that the failure came from setting up
  // the verifier with its models.
  EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr));
  EXPECT_EQ(sink_.With("failed in quality_verifier_.Initialize").size(), 1u);
  // A failed Initialize leaves the worker as it was before: it refuses faces and trigger sizes
  // with one line each.
  EXPECT_FALSE(worker->EnqueueFacesInfo(nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(worker->SetExecutionTriggerSize(1));
  EXPECT_EQ(sink_.With("non-inited").size(), 2u);
  EXPECT_EQ(worker->GetBatchSize(), 1u);
  // Finalize succeeds although there is nothing to stop, so callers can clean up the same way
  // after a failed Initialize.
  EXPECT_TRUE(worker->Finalize());
  EXPECT_TRUE(engine->ReleaseAsyncFaceQualityVerifier(worker));
}

// Counts the verdicts of the library's verifier; the test thread waits for the first one.
class QualityVerdicts : public HVF::FaceQualityVerifierCallback {
 public:
  bool OnFaceQualityVerifierFinish(HVF::Frame* /*frame*/,
                                   const HVF::FR_QualityDetectResult* results,
                                   uint32_t count) override {
    // The verdicts are written here and read by the waiting test thread, so both sides take the
    // same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies the records, so the waiting thread does not depend on the caller's array after this
    // callback returns. A later delivery replaces the earlier one.
    verdicts_.assign(results, results + count);
    done_ = true;
    changed_.notify_all();
    return true;
  }
  // Reports an error as a delivery without verdicts. The waiting test then wakes at once and fails
  // on the number of results instead of running into the timeout.
  bool OnFaceQualityVerifierError() override {
    return OnFaceQualityVerifierFinish(nullptr, nullptr, 0);
  }
  std::vector<HVF::FR_QualityDetectResult> Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers a delivery that arrived before the wait began, as well as spurious
    // wake-ups. After five seconds without a delivery the wait ends and the list comes back empty,
    // so the test fails rather than hangs.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return done_; });
    return verdicts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::vector<HVF::FR_QualityDetectResult> verdicts_;
};

TEST_F(OndraEngineTest, FaceQualityVerifierJudgesThroughTheLibrary) {
  ondra_test::QualityModelFolder models;
  HVF::AsyncFaceQualityVerifier* worker = nullptr;
  ASSERT_TRUE(engine_->CreateAsyncFaceQualityVerifier(&worker));
  const HVF::HVFFaceQualityConfig config = ondra_test::AllQualitySwitches(200, 160);
  // Declared in the test's own scope and passed as a raw pointer, so the worker must be finalised
  // before the scope ends.
  QualityVerdicts verdicts;
  ASSERT_TRUE(worker->Initialize(&config, models.model_dir().c_str(), &verdicts));
  auto frame = ondra_test::FrameHolding(ondra_test::FineCheckerboard(200, 160));
  const HVF::FaceBox face = ondra_test::QualityFace(40, 30, 100, 40);
  HVF::HVFFaceQualityCheckingConfig checks{};
  // Three checks are asked for, but the expected flags hold the head angle alone (0x20): the
  // checkerboard passes for sharpness and the face for size. Equality rather than a bit test
  // rejects any further issue.
  checks.check_angle = checks.check_blur = checks.check_face_size = true;
  ASSERT_TRUE(worker->EnqueueFacesInfo(frame.get(), &face, &checks, 1));
  // The verifier answers through the callback, so the frame, the face and the checks are kept in
  // scope while the test waits.
  const std::vector<HVF::FR_QualityDetectResult> results = verdicts.Wait();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].issue_flags, HVF::QUALITY_ISSUE_HEAD_ANGLE);
  EXPECT_EQ(results[0].blur_level, 2);
  EXPECT_NEAR(results[0].roll, ondra_test::kFsaSampleRoll, 1e-3);
  EXPECT_TRUE(worker->Finalize());
  EXPECT_TRUE(engine_->ReleaseAsyncFaceQualityVerifier(worker));
}

TEST_F(OndraEngineTest, WorkersStartNotInitialised) {
  // Each worker, created through the engine, refuses work until it is initialised, and cannot be
  // initialised while its models are missing from the library.
  const std::string models = Models();
  struct Worker {
    const char* name;
    // Returns nothing, as the ASSERT macros inside require. A fatal failure leaves only this
    // function, and the loop below still goes on to its log checks and the next worker.
    std::function<void()> check;
    // Why Initialize fails: the models are missing, or (for the workers this build carries) the
    // callback is.
    const char* refusal = "is not available in this build";
  };
  HVF::OndraEngine* engine = engine_;
  const std::vector<Worker> workers = {
      {"AsyncFaceDetector",
       [&] {
         HVF::AsyncFaceDetector* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncFaceDetector(&worker));
         HVF::HVFDetectorConfig config{};
         // A configuration and a directory are given, so the null callback is what stops this
         // Initialize; hence the expected message about a null pointer.
         EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr));
         EXPECT_FALSE(worker->SetExecutionTriggerSize(1));
         // The batch size can be read without initialisation and is 1 then, so a caller that sizes
         // its batches by it never gets 0.
         EXPECT_EQ(worker->GetBatchSize(), 1u);
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncFaceDetector(worker));
       },
       "invalid argument, null pointer"},
      {"FaceTracker",
       [&] {
         HVF::FaceTracker* worker = nullptr;
         ASSERT_TRUE(engine->CreateFaceTracker(&worker));
         HVF::HVFTrackerConfig config{};
         HVF::FaceAttrParameter parameter{};
         // Refused for its null callback like the face detector, before any model counts. The two
         // calls below show that neither cameras nor frames are accepted afterwards.
         EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr, &parameter));
         EXPECT_FALSE(worker->AddCamera(1));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr, 1, 0));
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseFaceTracker(worker));
       },
       "invalid argument, null pointer"},
      {"AsyncPersonDetector",
       [&] {
         HVF::AsyncPersonDetector* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncPersonDetector(&worker));
         HVF::HVFPersonDetectorConfig config{};
         // The expected line names the creation of the inner detector, so this worker gets past
         // its arguments and fails where its model is needed.
         EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr));
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncPersonDetector(worker));
       },
       "failed in CreateDetector"},
      {"PersonTracker",
       [&] {
         HVF::PersonTracker* worker = nullptr;
         ASSERT_TRUE(engine->CreatePersonTracker(&worker));
         HVF::HVFPersonTrackerConfig config{};
         // The tracker sets up a person detector of its own, and its failure becomes the tracker's
         // failure. That is why the expected line names the detector stage.
         EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr, 1, 0));
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleasePersonTracker(worker));
       },
       "failed in detector_.Initialize"},
      {"AsyncPersonAttrExtractor",
       [&] {
         HVF::AsyncPersonAttrExtractor* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncPersonAttrExtractor(&worker));
         HVF::HVFPersonAttrConfig config{};
         HVF::PersonAttrParameter parameter{};
         // Type 1 is PERSON_ATTR_REID_FEATURE; the slot takes a plain integer rather than the
         // enumeration.
         EXPECT_FALSE(worker->Initialize(1, &config, models.c_str(), nullptr, &parameter));
         EXPECT_FALSE(worker->EnqueuePersons(nullptr, nullptr, 0));
         EXPECT_FALSE(worker->SetExecutionTriggerSize(1));
         EXPECT_EQ(worker->GetBatchSize(), 1u);
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncPersonAttrExtractor(worker));
       },
       "failed in CreateExtractor"},
      {"AsyncObjectDetector",
       [&] {
         HVF::AsyncObjectDetector* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncObjectDetector(&worker));
         HVF::HVFObjectDetectorConfig config{};
         EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr));
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncObjectDetector(worker));
       },
       "failed in detector_->Initialize"},
      {"AsyncObjectAttrExtractor",
       [&] {
         HVF::AsyncObjectAttrExtractor* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncObjectAttrExtractor(&worker));
         HVF::HVFObjectAttrConfig config{};
         // Sized by the interface's constant, because the worker receives only a pointer and
         // cannot tell how large the buffer is.
         char model_name[HVF::kModelNameSize] = {};
         // Type 1 is OBJECT_ATTR_CAR_COLOR, again passed as a plain integer.
         EXPECT_FALSE(worker->Initialize(1, &config, models.c_str(), nullptr, model_name));
         EXPECT_FALSE(worker->EnqueueObjects(nullptr, nullptr, 0));
         EXPECT_FALSE(worker->SetExecutionTriggerSize(1));
         EXPECT_EQ(worker->GetBatchSize(), 1u);
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncObjectAttrExtractor(worker));
       },
       "failed in CreateExtractor"},
      {"ObjectTracker",
       [&] {
         HVF::ObjectTracker* worker = nullptr;
         ASSERT_TRUE(engine->CreateObjectTracker(&worker));
         HVF::HVFObjectTrackerConfig config{};
         // It needs no model: only a missing configuration stops it.
         EXPECT_FALSE(worker->Initialize(nullptr, nullptr, nullptr));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr, 0, 0, nullptr, 0));
         // The same worker can be initialised after a refused attempt, and neither the second
         // argument nor the callback has to be set.
         EXPECT_TRUE(worker->Initialize(&config, nullptr, nullptr));
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseObjectTracker(worker));
       },
       "invalid argument, null pointer"},
  };
  for (const Worker& worker : workers) {
    SCOPED_TRACE(worker.name);
    // Has to come before the check, so that the exact count of one refusal is not disturbed by the
    // previous worker's lines.
    sink_.Clear();
    worker.check();
    EXPECT_EQ(sink_.With(worker.refusal).size(), 1u);
    // At least one, not an exact number, because the workers offer different operations: the
    // person tracker is asked once while uninitialised, the face tracker twice.
    EXPECT_GE(sink_.With("non-inited").size(), 1u);
  }
}

TEST_F(OndraEngineTest, TheFaceDetectorFindsFacesAndTheTrackerNeedsItsIdentityStage) {
  // RetinaFace whose first stride-16 score is the red mean of each cell; a red square at the
  // left edge.
  ondra_test::PipelineModelFolder folder;
  const face_test::ModelWriter model = ondra_test::ConvNetwork({
      {"conf8", 8, 4},
      {"reg8", 8, 8},
      {"conf16", 16, 4, 2, 0},
      {"reg16", 16, 8},
      {"conf32", 32, 4},
      {"reg32", 32, 8},
  });
  folder.WriteNetwork("fd/retina/mnet", model);
  // The blob indices are taken from the network just built, so the descriptor stays in step when
  // the layer list changes.
  folder.WriteText("fd/retina/Detect.json",
                   ondra_test::RetinaDetectJson(ondra_test::BlobIndices(model)).toStyledString());
  HVF::HVFDetectorConfig config =
      ondra_test::DetectorConfig(ondra_test::kRetinafaceModelId, 1280, 720, 64);
  config.maxFaceSize = 1000;
  // cv::Mat takes rows before columns, so this is 1280 wide and 720 high. Colours are in blue,
  // green, red order, which makes (0, 0, 255) on the next line red.
  cv::Mat picture(720, 1280, CV_8UC3, cv::Scalar(40, 40, 40));
  picture(cv::Rect(0, 192, 32, 32)).setTo(cv::Scalar(0, 0, 255));
  auto frame = ondra_test::FrameHolding(picture);

  ondra_test::DetectionRecorder recorder;
  HVF::AsyncFaceDetector* detector = nullptr;
  ASSERT_TRUE(engine_->CreateAsyncFaceDetector(&detector));
  // Stops the worker before the frame and the recorder go, also when an assertion returns early.
  std::unique_ptr<HVF::AsyncFaceDetector, std::function<void(HVF::AsyncFaceDetector*)>> release(
      detector, [this](HVF::AsyncFaceDetector* d) { engine_->ReleaseAsyncFaceDetector(d); });
  ASSERT_TRUE(detector->Initialize(&config, folder.model_dir().c_str(), &recorder));
  EXPECT_EQ(detector->GetBatchSize(), 1u);
  ASSERT_TRUE(detector->EnqueueFrame(frame.get()));
  // Detection runs asynchronously; without this wait the results below could still be empty.
  ASSERT_TRUE(recorder.WaitForResults(1));
  const auto results = recorder.results();
  // The very frame object that was enqueued comes back, so a caller can match results to frames by
  // pointer.
  EXPECT_EQ(results[0].frame, frame.get());
  ASSERT_EQ(results[0].boxes.size(), 1u);
  const HVF::FaceBox& box = results[0].boxes[0];
  // The anchor (-112, 80, 142, 334) clamped to the frame; the landmarks on its crop's centre.
  EXPECT_EQ(box.x, 0.0f);
  // The left side alone is clamped, from -112 to 0; 142, 80 and 334 lie inside the 1280 x 720
  // frame and stay as they are.
  EXPECT_NEAR(box.xe, 142.0f, 1e-3);
  EXPECT_NEAR(box.y, 80.0f, 1e-3);
  EXPECT_NEAR(box.ye, 334.0f, 1e-3);
  // The centre of the unclamped anchor: (-112 + 142) / 2 = 15 and (80 + 334) / 2 = 207. Taking the
  // clamped box instead would move x to 71.
  EXPECT_NEAR(box.landmarks.eyeLeft.x, 15.0f, 1.0f);
  EXPECT_NEAR(box.landmarks.eyeLeft.y, 207.0f, 1.0f);
  EXPECT_TRUE(detector->Finalize());
  // Releases the detector now rather than at the end of the scope, so the tracker below runs
  // without it.
  release.reset();

  HVF::FaceTracker* tracker = nullptr;
  ASSERT_TRUE(engine_->CreateFaceTracker(&tracker));
  // A real callback, so that Initialize is not refused for a null pointer and gets as far as the
  // stage this part is about.
  struct NoTrackerCallback : HVF::FaceTrackerCallback {
    bool OnFrameFinish(HVF::Frame*, const HVF::FaceBox*, const HVF::HVFFaceAttr*,
                       uint32_t) override {
      return true;
    }
    bool OnError() override { return true; }
  } tracker_callback;
  HVF::HVFTrackerConfig tracker_config{};
  // The configuration that just worked on its own. The tracker's failure therefore points to what
  // it needs beyond detection, as the logged extractor line confirms.
  tracker_config.detector = config;
  tracker_config.detection_interval = 500;
  HVF::FaceAttrParameter parameter{};
  EXPECT_FALSE(tracker->Initialize(&tracker_config, folder.model_dir().c_str(), &tracker_callback,
                                   &parameter));
  EXPECT_EQ(sink_.With("failed in extractor_.Initialize").size(), 1u);
  // Cameras are refused after a failed Initialize, the same as on a tracker that was never
  // initialised.
  EXPECT_FALSE(tracker->AddCamera(1));
  EXPECT_TRUE(engine_->ReleaseFaceTracker(tracker));
}

// Keeps what the tracker delivers, per camera; the test thread waits for a number of frames.
class TrackerRecorder : public HVF::FaceTrackerCallback {
 public:
  struct Delivery {
    HVF::Frame* frame;
    std::vector<HVF::FaceBox> boxes;
    std::vector<HVF::HVFFaceAttr> attributes;
  };

  bool OnFrameFinish(HVF::Frame* frame, const HVF::FaceBox* boxes,
                     const HVF::HVFFaceAttr* attributes, uint32_t count) override {
    // The copy is made before the lock is taken, which keeps the time short during which the test
    // thread is shut out.
    Delivery delivery{frame, {}, {}};
    // A frame without faces is still a delivery. Its arrays are not touched, so they may be null.
    if (count > 0) {
      delivery.boxes.assign(boxes, boxes + count);
      delivery.attributes.assign(attributes, attributes + count);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.push_back(std::move(delivery));
    changed_.notify_all();
    return true;
  }
  // Also wakes the waiting thread, but an error is not a delivery: WaitForDeliveries goes on
  // waiting, and the test sees the error in errors().
  bool OnError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors_;
    changed_.notify_all();
    return true;
  }

  bool WaitForDeliveries(size_t count) {
    return ondra_test::WaitFor(mutex_, changed_, [&] { return deliveries_.size() >= count; });
  }
  // Returns a copy made under the lock, so a test can go through it while the tracker may still be
  // delivering.
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }
  int errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  int errors_ = 0;
};

TEST_F(OndraEngineTest, TheFaceTrackerDeliversEachCamerasFacesWithTheirIdentityFeatures) {
  ondra_test::TrackerModelFolder folder;
  HVF::HVFTrackerConfig config{};
  config.detector = ondra_test::DetectorConfig(ondra_test::kRetinafaceModelId, 1280, 720, 64);
  config.detector.maxFaceSize = 1000;
  config.matcher.inferenceEngine = HVF::HVF_IE_NCNN;
  config.matcher.threadCount = 1;
  config.matcher.feature_model_id = ondra_test::kTrackerIdentityModelId;
  // With an interval of 0 the searcher between detections plays no part, which makes the expected
  // boxes independent of earlier frames.
  config.detection_interval = 0;  // a full detection for every frame: the boxes are known

  // Frame k of camera c: a flat background whose blue level names the frame, and a red square
  // of that blue level, far enough from the edges for the identity crop to stay inside the
  // frame; so the crop's blue and green means are the frame's own. Camera 2's second frame has
  // no face.
  struct Shot {
    uint64_t camera;
    int blue;
    bool face;
  };
  // The cameras alternate: indices 0, 2 and 4 belong to camera 1, and 1, 3 and 5 to camera 2.
  // Index 3 has no face. The blue levels lie 30 apart, so a feature taken from the wrong frame
  // cannot pass the tolerance of 0.5.
  const std::vector<Shot> shots = {{1, 40, true},   {2, 70, true},  {1, 100, true},
                                   {2, 130, false}, {1, 160, true}, {2, 190, true}};
  // Held by pointer so that the frames keep their addresses while the vector grows; the tracker
  // and the checks below identify frames by address.
  std::vector<std::unique_ptr<HVF::CpuFrame>> frames;
  for (const Shot& shot : shots) {
    cv::Mat picture(720, 1280, CV_8UC3, cv::Scalar(shot.blue, 40, 40));
    if (shot.face) picture(cv::Rect(512, 320, 32, 32)).setTo(cv::Scalar(shot.blue, 40, 255));
    frames.push_back(ondra_test::FrameHolding(picture));
  }

  TrackerRecorder recorder;
  HVF::FaceTracker* tracker = nullptr;
  ASSERT_TRUE(engine_->CreateFaceTracker(&tracker));
  // Stops the workers before the frames and the recorder go, also when an assertion returns.
  std::unique_ptr<HVF::FaceTracker, std::function<void(HVF::FaceTracker*)>> release(
      tracker, [this](HVF::FaceTracker* t) { engine_->ReleaseFaceTracker(t); });
  HVF::FaceAttrParameter parameter{};
  ASSERT_TRUE(tracker->Initialize(&config, folder.model_dir().c_str(), &recorder, &parameter));
  EXPECT_STREQ(parameter.model_name, ondra_test::kTrackerIdentityModel);
  EXPECT_EQ(parameter.value, ondra_test::kTrackerFeatureLength);
  // Both cameras are added before the first frame, since frames are enqueued with their camera's
  // id.
  ASSERT_TRUE(tracker->AddCamera(1));
  ASSERT_TRUE(tracker->AddCamera(2));
  for (size_t i = 0; i < shots.size(); ++i) {
    ASSERT_TRUE(
        tracker->EnqueueFrame(frames[i].get(), shots[i].camera, static_cast<int64_t>(i / 2) * 40));
  }
  ASSERT_TRUE(recorder.WaitForDeliveries(shots.size()));
  EXPECT_TRUE(sink_.With("[ERROR]").empty());
  // Stops the workers before the counts are read, so no further callback can change them.
  EXPECT_TRUE(tracker->Finalize());
  EXPECT_EQ(recorder.errors(), 0);

  const auto deliveries = recorder.deliveries();
  ASSERT_EQ(deliveries.size(), shots.size());
  // Order is checked within a camera and not across cameras. For camera 1 the frames must come as
  // 0, 2, 4, whatever deliveries of camera 2 lie between them.
  for (uint64_t camera : {1u, 2u}) {
    SCOPED_TRACE(camera);
    std::vector<size_t> expected, delivered;
    for (size_t i = 0; i < shots.size(); ++i) {
      if (shots[i].camera == camera) expected.push_back(i);
    }
    for (const auto& delivery : deliveries) {
      for (size_t i : expected) {
        // Goes through the deliveries in their order of arrival, so the list records the order as
        // well as the set; a frame delivered twice would appear twice and fail the comparison.
        if (delivery.frame == frames[i].get()) delivered.push_back(i);
      }
    }
    EXPECT_EQ(delivered, expected);
  }
  for (const auto& delivery : deliveries) {
    size_t i = 0;
    while (i < shots.size() && frames[i].get() != delivery.frame) ++i;
    // An index equal to the number of shots means that the delivered frame is none of those
    // enqueued. Stopping here protects the lookups below.
    ASSERT_LT(i, shots.size());
    SCOPED_TRACE(i);
    ASSERT_EQ(delivery.boxes.size(), shots[i].face ? 1u : 0u);
    if (!shots[i].face) continue;
    // The square's cell, widened by the anchor.
    const HVF::FaceBox& box = delivery.boxes[0];
    // The square covers 512 to 544 across and 320 to 352 down, so the box must reach past it on
    // all four sides.
    EXPECT_LT(box.x, 512.0f);
    EXPECT_GT(box.xe, 544.0f);
    EXPECT_LT(box.y, 320.0f);
    EXPECT_GT(box.ye, 352.0f);
    // Attributes run parallel to the boxes: entry 0 belongs to box 0.
    const HVF::HVFFeatureVector& feature = delivery.attributes[0].feature;
    ASSERT_EQ(feature.length, ondra_test::kTrackerFeatureLength);
    // Values 0, 1 and 2 are the crop's red, green and blue means. The background's red is 40 and
    // the square's 255, so anything clearly above 40 shows that the square is inside the crop.
    EXPECT_GT(feature.values[0], 40.5f);  // the red square inside the crop
    EXPECT_NEAR(feature.values[1], 40.0f, 0.5f);
    // Ties the feature to its frame: for shot 4, for instance, the value must be 160. Green is 40
    // in every picture and could not show a mix-up.
    EXPECT_NEAR(feature.values[2], static_cast<float>(shots[i].blue), 0.5f);
    // The identity network repeats the channel means, so value 3 is red again and value 5 blue.
    EXPECT_EQ(feature.values[3], feature.values[0]);
    EXPECT_EQ(feature.values[5], feature.values[2]);
  }
}

TEST_F(OndraEngineTest, TheFaceTrackerSearchesBetweenFullDetectionsAndStopsWithFramesInFlight) {
  ondra_test::TrackerModelFolder folder;
  HVF::HVFTrackerConfig config{};
  config.detector = ondra_test::DetectorConfig(ondra_test::kRetinafaceModelId, 1280, 720, 64);
  config.detector.maxFaceSize = 1000;
  config.matcher.inferenceEngine = HVF::HVF_IE_NCNN;
  config.matcher.threadCount = 1;
  config.matcher.feature_model_id = ondra_test::kTrackerIdentityModelId;
  // Full detections are at least 500 apart in frame time; the frames between them go to the
  // searcher.
  config.detection_interval = 500;

  // A red square of 160 pixels, large enough to be found again in the searcher's 96 x 96 crop
  // around the faces of frame 0: frame 40 is searched. What the later searched frames find
  // depends on the box found at 40; 520 is a full detection again. Every face found, by either
  // detector, carries the identity feature of its own frame.
  const std::vector<int64_t> times = {0, 40, 80, 400, 520};
  std::vector<std::unique_ptr<HVF::CpuFrame>> frames;
  for (size_t i = 0; i < times.size(); ++i) {
    // Gives the blue levels 40, 70, 100, 130 and 160, so each frame can be recognised from the
    // feature of its faces.
    const int blue = 40 + 30 * static_cast<int>(i);
    cv::Mat picture(720, 1280, CV_8UC3, cv::Scalar(blue, 40, 40));
    picture(cv::Rect(512, 320, 160, 160)).setTo(cv::Scalar(blue, 40, 255));
    frames.push_back(ondra_test::FrameHolding(picture));
  }

  TrackerRecorder recorder;
  HVF::FaceTracker* tracker = nullptr;
  ASSERT_TRUE(engine_->CreateFaceTracker(&tracker));
  std::unique_ptr<HVF::FaceTracker, std::function<void(HVF::FaceTracker*)>> release(
      tracker, [this](HVF::FaceTracker* t) { engine_->ReleaseFaceTracker(t); });
  HVF::FaceAttrParameter parameter{};
  ASSERT_TRUE(tracker->Initialize(&config, folder.model_dir().c_str(), &recorder, &parameter));
  ASSERT_TRUE(tracker->AddCamera(7));
  for (size_t i = 0; i < times.size(); ++i) {
    ASSERT_TRUE(tracker->EnqueueFrame(frames[i].get(), 7, times[i]));
  }
  ASSERT_TRUE(recorder.WaitForDeliveries(times.size()));
  const auto deliveries = recorder.deliveries();
  ASSERT_EQ(deliveries.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE(i);
    // With a single camera the delivery order is the enqueue order, so index i refers to the same
    // frame in both lists.
    EXPECT_EQ(deliveries[i].frame, frames[i].get());
    // Faces are required for the first frame, the first searched one and the last full detection.
    // Frames 2 and 3 may come back empty, because their search depends on the box found before.
    if (i == 0 || i == 1 || i + 1 == times.size()) {
      EXPECT_GE(deliveries[i].boxes.size(), 1u);
    }
    ASSERT_EQ(deliveries[i].attributes.size(), deliveries[i].boxes.size());
    for (size_t f = 0; f < deliveries[i].boxes.size(); ++f) {
      const HVF::HVFFeatureVector& feature = deliveries[i].attributes[f].feature;
      ASSERT_EQ(feature.length, ondra_test::kTrackerFeatureLength);
      // For i = 3 the expected blue is 40 + 30 * 3 = 130. A feature carried over from the previous
      // frame would read 100 and fail.
      EXPECT_NEAR(feature.values[2], 40.0f + 30.0f * static_cast<float>(i), 0.5f);
    }
  }
  EXPECT_EQ(recorder.errors(), 0);

  // Frames still in the stages when the tracker stops are never delivered, and the workers stop.
  // New frame objects: a delivered frame counts as in flight until its callback has returned.
  std::vector<std::unique_ptr<HVF::CpuFrame>> more;
  for (size_t i = 0; i < times.size(); ++i) {
    more.push_back(ondra_test::FrameHolding(ondra_test::StoredPicture(frames[i].get())));
    // The times go on from 1000, past the 520 of the last frame, so frame time keeps rising for
    // this camera.
    ASSERT_TRUE(tracker->EnqueueFrame(more[i].get(), 7, 1000 + times[i]));
  }
  // Called without waiting for the five new frames, so some of them may still be inside the
  // tracker.
  EXPECT_TRUE(tracker->Finalize());
  const size_t after_finalize = recorder.deliveries().size();
  // An upper bound only: the first five were delivered, and how many of the other five got through
  // depends on timing, so the count lies between 5 and 10.
  EXPECT_LE(after_finalize, 2 * times.size());
  // Gives a worker that was still running time to deliver; an unchanged count afterwards shows
  // that callbacks end with Finalize.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder.deliveries().size(), after_finalize);
  EXPECT_FALSE(tracker->EnqueueFrame(frames[0].get(), 7, 2000));
  EXPECT_EQ(recorder.errors(), 0);
}

TEST_F(OndraEngineTest, FaceAttrExtractorDeliversIdentityFeaturesOfPooledFrames) {
  HVF::AsyncFaceAttrExtractor* worker = nullptr;
  ASSERT_TRUE(engine_->CreateAsyncFaceAttrExtractor(&worker));
  EXPECT_FALSE(worker->EnqueueFaces(nullptr, nullptr, 0));
  EXPECT_FALSE(worker->SetExecutionTriggerSize(1));
  EXPECT_EQ(sink_.With("non-inited").size(), 2u);
  EXPECT_EQ(worker->GetBatchSize(), 1u);

  // The fixture's catalogue names no identity model for id 0.
  HVF::HVFFaceAttrConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.threadCount = 1;
  HVF::FaceAttrParameter parameter{};
  ondra_test::RecordingAttrCallback callback;
  // The configuration's model id is still 0. The three lines checked below come from three levels:
  // the name lookup, the extractor for type 1 (FACE_ATTR_FEATURE) and its creation.
  EXPECT_FALSE(
      worker->Initialize(HVF::FACE_ATTR_FEATURE, &config, Models().c_str(), &callback, &parameter));
  EXPECT_EQ(sink_.With("no model name for this model = 0").size(), 1u);
  EXPECT_EQ(sink_.With("failed in extractor_->Initialize for 1").size(), 1u);
  EXPECT_EQ(sink_.With("failed in CreateExtractor").size(), 1u);

  ondra_test::AttrModelFolder folder;
  // The catalogue maps id 3 to the name "ID", which the configuration selects below and the worker
  // reports back in the parameter.
  folder.WriteText("model.json",
                   R"({"nn": {"face_attr": "fa"}, "face_extraction_model_list": {"3": "ID"}})");
  ondra_test::AddChannelMeanIdentityModel(&folder, "ID", 6);
  config.feature_model_id = 3;
  // The worker that just failed is used again: a refused Initialize does not prevent a later one
  // with a usable configuration.
  ASSERT_TRUE(worker->Initialize(HVF::FACE_ATTR_FEATURE, &config, folder.model_dir().c_str(),
                                 &callback, &parameter));
  EXPECT_STREQ(parameter.model_name, "ID");
  EXPECT_EQ(parameter.value, 6u);

  const HVF::HVFConfig ncnn = ConfigFor(HVF::HVF_IE_NCNN);
  HVF::FramePool* pool = nullptr;
  ASSERT_TRUE(engine_->CreateFramePool(&ncnn, &pool));
  // One frame of 200 x 100 in blue, green, red order, matching the picture made below.
  ASSERT_TRUE(pool->Initialize(200, 100, 1, HVF::PIXEL_FORMAT_BGR));
  HVF::Frame* frame = nullptr;
  bool got = false;
  ASSERT_TRUE(pool->AcquireFrame(&frame, &got));
  ASSERT_TRUE(got);
  // Two faces: blue-green-red (30, 60, 90) on the left, (150, 120, 90) on the right.
  cv::Mat picture(100, 200, CV_8UC3, cv::Scalar::all(0));
  picture(cv::Rect(10, 10, 80, 80)).setTo(cv::Scalar(30, 60, 90));
  picture(cv::Rect(110, 10, 80, 80)).setTo(cv::Scalar(150, 120, 90));
  ASSERT_TRUE(
      frame->KeepFrame(picture.data, 0, 200, 100, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR));
  // The right face comes first on purpose: the records must follow the order of the boxes, not the
  // position in the picture or the order in which the faces were drawn.
  const HVF::FaceBox boxes[] = {ondra_test::SquareBox(110, 10, 80),
                                ondra_test::SquareBox(10, 10, 80)};
  ASSERT_TRUE(worker->EnqueueFaces(frame, boxes, 2));
  ASSERT_TRUE(callback.WaitForDeliveries(1));
  const auto delivery = callback.deliveries()[0];
  EXPECT_EQ(delivery.model_name, "ID");
  EXPECT_EQ(delivery.frame, frame);
  ASSERT_EQ(delivery.records.size(), 2u);
  // The network reads red, green, blue.
  const std::vector<float> right = {90, 120, 150, 90, 120, 150};
  const std::vector<float> left = {90, 60, 30, 90, 60, 30};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(delivery.records[i].feature.length, 6u);
    const std::vector<float> values(delivery.records[i].feature.values,
                                    delivery.records[i].feature.values + 6);
    EXPECT_EQ(values, i == 0 ? right : left) << i;
  }

  // The worker is stopped before the frame goes back to the pool, and the frame goes back before
  // the pool is released, so nothing is taken away while it is still in use.
  EXPECT_TRUE(worker->Finalize());
  EXPECT_EQ(callback.errors(), 0);
  EXPECT_TRUE(engine_->ReleaseAsyncFaceAttrExtractor(worker));
  EXPECT_TRUE(pool->ReleaseFrame(frame));
  EXPECT_TRUE(engine_->ReleaseFramePool(pool));
}

// A null release is a silent success here. ReleaseTrtBuilder is left out because it declines
// whatever it is given, and ReleaseFaceDetector because it takes an id.
TEST_F(OndraEngineTest, ReleasesAcceptNull) {
  sink_.Clear();
  EXPECT_TRUE(engine_->ReleaseFramePool(nullptr));
  EXPECT_TRUE(engine_->ReleaseAsyncFaceDetector(nullptr));
  EXPECT_TRUE(engine_->ReleaseAsyncFaceQualityVerifier(nullptr));
  EXPECT_TRUE(engine_->ReleaseAsyncFaceAttrExtractor(nullptr));
  EXPECT_TRUE(engine_->ReleaseFrameRenderer(nullptr));
  EXPECT_TRUE(engine_->ReleaseFaceTracker(nullptr));
  EXPECT_TRUE(engine_->ReleaseAsyncPersonDetector(nullptr));
  EXPECT_TRUE(engine_->ReleasePersonTracker(nullptr));
  EXPECT_TRUE(engine_->ReleaseAsyncPersonAttrExtractor(nullptr));
  EXPECT_TRUE(engine_->ReleaseAsyncObjectDetector(nullptr));
  EXPECT_TRUE(engine_->ReleaseAsyncObjectAttrExtractor(nullptr));
  EXPECT_TRUE(engine_->ReleaseObjectTracker(nullptr));
  EXPECT_TRUE(sink_.lines().empty());
}

TEST_F(OndraEngineTest, ThresholdsComeFromTheModelsEntry) {
  // Works without Initialize. See fixtures/models/face_feature_threshold/model_threshold.json.
  struct Case {
    int32_t model_id;
    HVF::HVFFaceFeatureInfo expected;
  };
  const Case cases[] = {
      {100, {0.625f, 0.5625f, 0.5f, 0.4375f, 0.375f}},
      {101, {0.75f, 0.7f, 0.65f, 0.0f, 0.5f}},  // no entry for 1e-3
      {102, {2.0f, 1.0f, 1.0f, 0.0f, -1.0f}},   // whole numbers and booleans
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model_id);
    // Starts at 9 so that a field left unwritten is told apart from one set to 0: for model 101
    // the missing 1e-3 entry must give 0, not 9.
    HVF::HVFFaceFeatureInfo info{9, 9, 9, 9, 9};
    ASSERT_TRUE(engine_->GetFaceIdFeatureThreshold(c.model_id, Models().c_str(), &info));
    EXPECT_FLOAT_EQ(info.far_0_000001, c.expected.far_0_000001);
    EXPECT_FLOAT_EQ(info.far_0_00001, c.expected.far_0_00001);
    EXPECT_FLOAT_EQ(info.far_0_0001, c.expected.far_0_0001);
    EXPECT_FLOAT_EQ(info.far_0_001, c.expected.far_0_001);
    EXPECT_FLOAT_EQ(info.far_0_01, c.expected.far_0_01);
  }
  // A threshold absent from an entry is not an error: the call succeeds and logs none.
  EXPECT_TRUE(sink_.With("[ERROR]").empty());
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// engine reads it.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST_F(OndraEngineTest, ThresholdFailuresLeaveTheRecordAlone) {
  struct Case {
    const char* name;
    int32_t model_id;
    const char* threshold_file;  // null: none
    const char* message;
  };
  // The rows follow the stages of the lookup: the model's name in the catalogue, reading and
  // parsing the threshold file, finding the entry under that name, and checking its contents. Each
  // stage has its own message.
  const Case cases[] = {
      {"model id not in the catalogue", 8, "{\"M\": {}}",
       "failed in desc_helper.GetFaceIdFeatureModelName"},
      {"no threshold file", 7, nullptr, "failed in parse model threshold"},
      {"not JSON", 7, "{\"M\": {\"far_0.000001\": 0.5,", "failed in parse model threshold"},
      {"root is an array", 7, "[{\"M\": {}}]", "failed in parse model threshold"},
      {"model without an entry", 7, "{\"Other\": {\"far_0.000001\": 0.5}}",
       "no model threshold for M"},
      {"entry is not an object", 7, "{\"M\": [0.5, 0.4]}", "invalid model threshold for M"},
      {"threshold is a string", 7, "{\"M\": {\"far_0.000001\": 0.5, \"far_0.010000\": \"0.3\"}}",
       "invalid model threshold for M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    face_test::TempDir dir;
    // The catalogue knows id 7 alone, as "M"; the row with id 8 therefore fails at the name, even
    // though its threshold file has an entry for M.
    WriteFile(dir / "model.json", "{\"face_extraction_model_list\": {\"7\": \"M\"}}");
    if (c.threshold_file != nullptr) {
      std::filesystem::create_directory(dir / "face_feature_threshold");
      WriteFile(dir / "face_feature_threshold/model_threshold.json", c.threshold_file);
    }
    sink_.Clear();
    HVF::HVFFaceFeatureInfo info{9, 9, 9, 9, 9};
    EXPECT_FALSE(
        engine_->GetFaceIdFeatureThreshold(c.model_id, (dir.path().string() + "/").c_str(), &info));
    EXPECT_EQ(sink_.With(c.message).size(), 1u);
    // The last row's first threshold is a valid 0.5 and only a later one is a string, yet the
    // field must still be 9: the caller's record is filled once the whole entry has been accepted.
    EXPECT_EQ(info.far_0_000001, 9.0f);
    EXPECT_EQ(info.far_0_01, 9.0f);
  }

  face_test::TempDir empty;
  HVF::HVFFaceFeatureInfo info{};
  sink_.Clear();
  // Without a catalogue the lookup ends before the threshold file matters, and the thread's last
  // error becomes 19, as it does for the probe.
  EXPECT_FALSE(
      engine_->GetFaceIdFeatureThreshold(100, (empty.path().string() + "/").c_str(), &info));
  EXPECT_EQ(sink_.With("failed in desc_helper_.Initialize").size(), 1u);
  EXPECT_EQ(library_->get_last_error(), 19);
  EXPECT_FALSE(engine_->GetFaceIdFeatureThreshold(100, nullptr, &info));
  // The directory and model are valid here, so it is the missing output record that makes the call
  // fail.
  EXPECT_FALSE(engine_->GetFaceIdFeatureThreshold(100, Models().c_str(), nullptr));
}

}  // namespace

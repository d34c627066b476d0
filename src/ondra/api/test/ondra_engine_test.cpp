// The engine object reached the way the vendor SDK reaches it: through libondra.so and the slots
// of its virtual table.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "face_test/temp_dir.h"
#include "ondra/api/test/ondra_library.h"
#include "ondra/face_quality_verifier/test/quality_model_folder.h"
#include "ondra/frame_pool/frame_pool.h"
#include "ondra/frame_pool/frame_renderer.h"

namespace {

using ondra_test::OndraFixtureDir;
using ondra_test::OndraLibrary;
using ondra_test::SinkLines;

// Calls the operation in `slot` of the object's virtual table, as a caller compiled against its
// own copy of the interface would. Slots 0 and 1 are the destructor pair.
template <typename R, typename... Args>
R CallSlot(void* object, int slot, Args... args) {
  using Fn = R (*)(void*, Args...);
  void** vtable = *static_cast<void***>(object);
  return reinterpret_cast<Fn>(vtable[slot])(object, args...);
}

// The mangled name of the object's dynamic type, read from its virtual table.
std::string DynamicTypeName(void* object) {
  void** vtable = *static_cast<void***>(object);
  return static_cast<const std::type_info*>(vtable[-1])->name();
}

HVF::HVFConfig ConfigFor(int32_t inference_engine) {
  HVF::HVFConfig config{};
  config.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(inference_engine);
  return config;
}

// An engine of a freshly loaded library, with a sink on its log.
class OndraEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library_.loaded());
    library_.set_log_sink(&sink_);
    engine_ = library_.NewEngine();
  }
  void TearDown() override {
    if (engine_ != nullptr) library_.release(engine_);
  }

  std::string Models() const { return OndraFixtureDir("models"); }

  OndraLibrary library_;
  SinkLines sink_;
  HVF::OndraEngine* engine_ = nullptr;
};

TEST_F(OndraEngineTest, EveryOperationAnswersFromItsSlot) {
  const std::string models = Models();
  const HVF::HVFConfig ncnn = ConfigFor(HVF::HVF_IE_NCNN);
  const HVF::HVFConfig non_dnn = ConfigFor(HVF::HVF_IE_NON_DNN);
  const HVF::HVFConfig* no_config = nullptr;
  EXPECT_EQ(DynamicTypeName(engine_), "N3HVF14OndraEngineImpE");

  EXPECT_EQ(CallSlot<int32_t>(engine_, 4, &ncnn, models.c_str()), 1);  // before Initialize
  EXPECT_EQ(CallSlot<int32_t>(engine_, 2), 0);                         // Initialize
  EXPECT_EQ(CallSlot<int32_t>(engine_, 4, &ncnn, models.c_str()), 0);  // ProbeInferenceEngine

  uint64_t detector_id = 42;
  EXPECT_EQ(CallSlot<int32_t>(engine_, 5, &non_dnn, models.c_str(),
                              static_cast<const void*>(nullptr), &detector_id),
            0);  // CreateFaceDetector
  EXPECT_EQ(detector_id, 0u);
  EXPECT_EQ(CallSlot<int32_t>(engine_, 6, uint64_t{0}), 0);  // ReleaseFaceDetector

  uint32_t vpu_count = 7;
  EXPECT_FALSE(CallSlot<bool>(engine_, 7, uint8_t{HVF::TARGET_DEVICE_VPU}, &vpu_count));
  EXPECT_EQ(vpu_count, 7u);
  bool precision = true;
  EXPECT_FALSE(CallSlot<bool>(engine_, 8, &precision));  // QueryPrecisionSupport
  EXPECT_TRUE(precision);
  EXPECT_FALSE(CallSlot<bool>(engine_, 9, static_cast<const void*>(nullptr)));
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
  for (const Factory& factory : factories) {
    SCOPED_TRACE(factory.type_name);
    void* object = nullptr;
    const bool made = factory.config != nullptr
                          ? CallSlot<bool>(engine_, factory.create_slot, factory.config, &object)
                          : CallSlot<bool>(engine_, factory.create_slot, &object);
    ASSERT_TRUE(made);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(DynamicTypeName(object), factory.type_name);
    EXPECT_TRUE(CallSlot<bool>(engine_, factory.create_slot + 1, object));
  }

  HVF::HVFFaceFeatureInfo info{};
  EXPECT_TRUE(CallSlot<bool>(engine_, 36, int32_t{100}, models.c_str(), &info));
  EXPECT_FLOAT_EQ(info.far_0_000001, 0.625f);

  EXPECT_EQ(CallSlot<int32_t>(engine_, 3), 0);               // Finalize
  EXPECT_EQ(CallSlot<int32_t>(engine_, 6, uint64_t{0}), 1);  // not initialised any more

  CallSlot<void>(engine_, 1);  // deleting destructor
  engine_ = nullptr;
}

TEST_F(OndraEngineTest, ProbeAnswersPerInferenceEngine) {
  HVF::HVFConfig ncnn = ConfigFor(HVF::HVF_IE_NCNN);
  EXPECT_EQ(engine_->ProbeInferenceEngine(&ncnn, Models().c_str()), 1);
  EXPECT_EQ(sink_.With("non-inited").size(), 1u);
  ASSERT_EQ(engine_->Initialize(), 0);

  struct Case {
    int32_t inference_engine;
    int32_t expected;
  };
  const Case cases[] = {{0, 0}, {3, 0}, {1, 17}, {2, 17}, {5, 17}, {6, 17}, {15, 17}, {-1, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inference_engine);
    HVF::HVFConfig config = ConfigFor(c.inference_engine);
    EXPECT_EQ(engine_->ProbeInferenceEngine(&config, Models().c_str()), c.expected);
  }
  EXPECT_EQ(library_.get_last_error(), 0);

  face_test::TempDir empty;
  sink_.Clear();
  EXPECT_EQ(engine_->ProbeInferenceEngine(&ncnn, (empty.path().string() + "/").c_str()), 19);
  EXPECT_EQ(sink_.With("failed in desc_helper_.Initialize").size(), 1u);
  EXPECT_EQ(library_.get_last_error(), 19);
  // A null directory is refused without reading the working directory's catalogue.
  EXPECT_EQ(engine_->ProbeInferenceEngine(&ncnn, nullptr), 19);
}

TEST_F(OndraEngineTest, FramePoolsAndRenderersFollowTheInferenceEngine) {
  struct Case {
    int32_t inference_engine;
    const char* failure;  // null: a CPU pool and renderer are made
  };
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
      EXPECT_TRUE(sink_.lines().empty());
    } else {
      EXPECT_FALSE(pool_made);
      EXPECT_FALSE(renderer_made);
      EXPECT_EQ(pool, sentinel_pool);
      EXPECT_EQ(renderer, sentinel_renderer);
      const std::vector<std::string> messages = sink_.Messages();
      EXPECT_EQ(messages, (std::vector<std::string>{c.failure, c.failure}));
      EXPECT_EQ(sink_.With("[CreateFramePool]").size(), 1u);
      EXPECT_EQ(sink_.With("[CreateFrameRenderer]").size(), 1u);
    }
  }
}

TEST_F(OndraEngineTest, PoolsAndRenderersWorkWithoutAnInitialisedEngine) {
  const HVF::HVFConfig config = ConfigFor(HVF::HVF_IE_NCNN);
  HVF::FramePool* pool = nullptr;
  ASSERT_TRUE(engine_->CreateFramePool(&config, &pool));
  // The pool's own factory is not initialised either: the pool sets it up.
  ASSERT_TRUE(pool->Initialize(64, 48, 2, 1));
  HVF::Frame* frame = nullptr;
  bool got = false;
  ASSERT_TRUE(pool->AcquireFrame(&frame, &got));
  EXPECT_TRUE(got);
  EXPECT_TRUE(pool->ReleaseFrame(frame));
  int32_t available = 0;
  EXPECT_TRUE(pool->QueryAvailableFrameNumber(&available));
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
  EXPECT_EQ(engine_->CreateFaceDetector(&non_dnn, models.c_str(), nullptr, &id), 1);
  EXPECT_EQ(engine_->ReleaseFaceDetector(0), 1);
  EXPECT_EQ(sink_.With("non-inited").size(), 2u);
  EXPECT_EQ(id, 42u);

  ASSERT_EQ(engine_->Initialize(), 0);
  EXPECT_EQ(engine_->CreateFaceDetector(&ncnn, models.c_str(), nullptr, &id), 2);
  EXPECT_EQ(sink_.With("unsupported !").size(), 1u);
  face_test::TempDir empty;
  EXPECT_EQ(
      engine_->CreateFaceDetector(&non_dnn, (empty.path().string() + "/").c_str(), nullptr, &id),
      19);
  EXPECT_EQ(library_.get_last_error(), 19);
  EXPECT_EQ(id, 42u);

  // Creating twice still leaves one entry under id 0.
  EXPECT_EQ(engine_->CreateFaceDetector(&non_dnn, models.c_str(), nullptr, &id), 0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(engine_->CreateFaceDetector(&non_dnn, models.c_str(), nullptr, &id), 0);
  EXPECT_EQ(engine_->ReleaseFaceDetector(0), 0);
  sink_.Clear();
  EXPECT_EQ(engine_->ReleaseFaceDetector(0), 1);
  EXPECT_EQ(sink_.Messages(), std::vector<std::string>{"no instance for this detector"});

  // A second Initialize and a Finalize both empty the registry.
  EXPECT_EQ(engine_->CreateFaceDetector(&non_dnn, models.c_str(), nullptr, &id), 0);
  EXPECT_EQ(engine_->Initialize(), 0);
  EXPECT_EQ(engine_->ReleaseFaceDetector(0), 1);
  EXPECT_EQ(engine_->CreateFaceDetector(&non_dnn, models.c_str(), nullptr, &id), 0);
  EXPECT_EQ(engine_->Finalize(), 0);
  EXPECT_EQ(engine_->Initialize(), 0);
  EXPECT_EQ(engine_->ReleaseFaceDetector(0), 1);
}

TEST_F(OndraEngineTest, BuilderAndDeviceQueriesAlwaysDecline) {
  HVF::TrtEngineBuilder* builder = reinterpret_cast<HVF::TrtEngineBuilder*>(&sink_);
  EXPECT_FALSE(engine_->CreateTrtBuilder(&builder));
  EXPECT_FALSE(engine_->ReleaseTrtBuilder(builder));
  EXPECT_EQ(sink_.With("non-inited").size(), 2u);
  EXPECT_EQ(builder, reinterpret_cast<HVF::TrtEngineBuilder*>(&sink_));

  ASSERT_EQ(engine_->Initialize(), 0);
  sink_.Clear();
  EXPECT_FALSE(engine_->CreateTrtBuilder(&builder));
  EXPECT_FALSE(engine_->ReleaseTrtBuilder(builder));
  bool precision = true;
  EXPECT_FALSE(engine_->QueryPrecisionSupport(&precision));
  EXPECT_FALSE(engine_->QueryDeviceSupport(nullptr));
  EXPECT_TRUE(sink_.lines().empty());
  EXPECT_TRUE(precision);

  uint32_t count = 3;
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
  EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr));
  EXPECT_EQ(sink_.With("failed in quality_verifier_.Initialize").size(), 1u);
  EXPECT_FALSE(worker->EnqueueFacesInfo(nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(worker->SetExecutionTriggerSize(1));
  EXPECT_EQ(sink_.With("non-inited").size(), 2u);
  EXPECT_EQ(worker->GetBatchSize(), 1u);
  EXPECT_TRUE(worker->Finalize());
  EXPECT_TRUE(engine->ReleaseAsyncFaceQualityVerifier(worker));
}

// Counts the verdicts of the library's verifier; the test thread waits for the first one.
class QualityVerdicts : public HVF::FaceQualityVerifierCallback {
 public:
  bool OnFaceQualityVerifierFinish(HVF::Frame* /*frame*/,
                                   const HVF::FR_QualityDetectResult* results,
                                   uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    verdicts_.assign(results, results + count);
    done_ = true;
    changed_.notify_all();
    return true;
  }
  bool OnFaceQualityVerifierError() override {
    return OnFaceQualityVerifierFinish(nullptr, nullptr, 0);
  }
  std::vector<HVF::FR_QualityDetectResult> Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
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
  QualityVerdicts verdicts;
  ASSERT_TRUE(worker->Initialize(&config, models.model_dir().c_str(), &verdicts));
  auto frame = ondra_test::FrameHolding(ondra_test::FineCheckerboard(200, 160));
  const HVF::FaceBox face = ondra_test::QualityFace(40, 30, 100, 40);
  HVF::HVFFaceQualityCheckingConfig checks{};
  checks.check_angle = checks.check_blur = checks.check_face_size = true;
  ASSERT_TRUE(worker->EnqueueFacesInfo(frame.get(), &face, &checks, 1));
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
    std::function<void()> check;
  };
  HVF::OndraEngine* engine = engine_;
  const std::vector<Worker> workers = {
      {"AsyncFaceDetector",
       [&] {
         HVF::AsyncFaceDetector* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncFaceDetector(&worker));
         HVF::HVFDetectorConfig config{};
         EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr));
         EXPECT_FALSE(worker->SetExecutionTriggerSize(1));
         EXPECT_EQ(worker->GetBatchSize(), 1u);
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncFaceDetector(worker));
       }},
      {"AsyncFaceAttrExtractor",
       [&] {
         HVF::AsyncFaceAttrExtractor* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncFaceAttrExtractor(&worker));
         HVF::HVFFaceAttrConfig config{};
         HVF::FaceAttrParameter parameter{};
         EXPECT_FALSE(worker->Initialize(HVF::FACE_ATTR_FEATURE, &config, models.c_str(), nullptr,
                                         &parameter));
         EXPECT_FALSE(worker->EnqueueFaces(nullptr, nullptr, 0));
         EXPECT_FALSE(worker->SetExecutionTriggerSize(1));
         EXPECT_EQ(worker->GetBatchSize(), 1u);
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncFaceAttrExtractor(worker));
       }},
      {"FaceTracker",
       [&] {
         HVF::FaceTracker* worker = nullptr;
         ASSERT_TRUE(engine->CreateFaceTracker(&worker));
         HVF::HVFTrackerConfig config{};
         HVF::FaceAttrParameter parameter{};
         EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr, &parameter));
         EXPECT_FALSE(worker->AddCamera(1));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr, 1, 0));
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseFaceTracker(worker));
       }},
      {"AsyncPersonDetector",
       [&] {
         HVF::AsyncPersonDetector* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncPersonDetector(&worker));
         HVF::HVFPersonDetectorConfig config{};
         EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr));
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncPersonDetector(worker));
       }},
      {"PersonTracker",
       [&] {
         HVF::PersonTracker* worker = nullptr;
         ASSERT_TRUE(engine->CreatePersonTracker(&worker));
         HVF::HVFPersonTrackerConfig config{};
         EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr, 1, 0));
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleasePersonTracker(worker));
       }},
      {"AsyncPersonAttrExtractor",
       [&] {
         HVF::AsyncPersonAttrExtractor* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncPersonAttrExtractor(&worker));
         HVF::HVFPersonAttrConfig config{};
         HVF::PersonAttrParameter parameter{};
         EXPECT_FALSE(worker->Initialize(1, &config, models.c_str(), nullptr, &parameter));
         EXPECT_FALSE(worker->EnqueuePersons(nullptr, nullptr, 0));
         EXPECT_FALSE(worker->SetExecutionTriggerSize(1));
         EXPECT_EQ(worker->GetBatchSize(), 1u);
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncPersonAttrExtractor(worker));
       }},
      {"AsyncObjectDetector",
       [&] {
         HVF::AsyncObjectDetector* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncObjectDetector(&worker));
         HVF::HVFObjectDetectorConfig config{};
         EXPECT_FALSE(worker->Initialize(&config, models.c_str(), nullptr));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr));
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncObjectDetector(worker));
       }},
      {"AsyncObjectAttrExtractor",
       [&] {
         HVF::AsyncObjectAttrExtractor* worker = nullptr;
         ASSERT_TRUE(engine->CreateAsyncObjectAttrExtractor(&worker));
         HVF::HVFObjectAttrConfig config{};
         char model_name[HVF::kModelNameSize] = {};
         EXPECT_FALSE(worker->Initialize(1, &config, models.c_str(), nullptr, model_name));
         EXPECT_FALSE(worker->EnqueueObjects(nullptr, nullptr, 0));
         EXPECT_FALSE(worker->SetExecutionTriggerSize(1));
         EXPECT_EQ(worker->GetBatchSize(), 1u);
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseAsyncObjectAttrExtractor(worker));
       }},
      {"ObjectTracker",
       [&] {
         HVF::ObjectTracker* worker = nullptr;
         ASSERT_TRUE(engine->CreateObjectTracker(&worker));
         HVF::HVFObjectTrackerConfig config{};
         EXPECT_FALSE(worker->Initialize(&config, nullptr, nullptr));
         EXPECT_FALSE(worker->EnqueueFrame(nullptr, 0, 0, nullptr, 0));
         EXPECT_TRUE(worker->Finalize());
         EXPECT_TRUE(engine->ReleaseObjectTracker(worker));
       }},
  };
  for (const Worker& worker : workers) {
    SCOPED_TRACE(worker.name);
    sink_.Clear();
    worker.check();
    EXPECT_EQ(sink_.With("is not available in this build").size(), 1u);
    EXPECT_GE(sink_.With("non-inited").size(), 1u);
  }
}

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
    HVF::HVFFaceFeatureInfo info{9, 9, 9, 9, 9};
    ASSERT_TRUE(engine_->GetFaceIdFeatureThreshold(c.model_id, Models().c_str(), &info));
    EXPECT_FLOAT_EQ(info.far_0_000001, c.expected.far_0_000001);
    EXPECT_FLOAT_EQ(info.far_0_00001, c.expected.far_0_00001);
    EXPECT_FLOAT_EQ(info.far_0_0001, c.expected.far_0_0001);
    EXPECT_FLOAT_EQ(info.far_0_001, c.expected.far_0_001);
    EXPECT_FLOAT_EQ(info.far_0_01, c.expected.far_0_01);
  }
  EXPECT_TRUE(sink_.With("[ERROR]").empty());
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST_F(OndraEngineTest, ThresholdFailuresLeaveTheRecordAlone) {
  struct Case {
    const char* name;
    int32_t model_id;
    const char* threshold_file;  // null: none
    const char* message;
  };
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
    EXPECT_EQ(info.far_0_000001, 9.0f);
    EXPECT_EQ(info.far_0_01, 9.0f);
  }

  face_test::TempDir empty;
  HVF::HVFFaceFeatureInfo info{};
  sink_.Clear();
  EXPECT_FALSE(
      engine_->GetFaceIdFeatureThreshold(100, (empty.path().string() + "/").c_str(), &info));
  EXPECT_EQ(sink_.With("failed in desc_helper_.Initialize").size(), 1u);
  EXPECT_EQ(library_.get_last_error(), 19);
  EXPECT_FALSE(engine_->GetFaceIdFeatureThreshold(100, nullptr, &info));
  EXPECT_FALSE(engine_->GetFaceIdFeatureThreshold(100, Models().c_str(), nullptr));
}

}  // namespace

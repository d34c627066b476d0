/*
 * Exercises the asynchronous wrappers, which own an engine worker and pass its answers on to a
 * nested callback. A wrapper gets an engine holder, a config, a model folder, a callback and a
 * place for its result code; requests then go through get(). Answers arrive on engine threads, so
 * the tests count them in atomics and poll with EventuallyTrue before they read values. Most tests
 * use a fake engine steered through script_, and the last one runs against a real engine bundle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "OndraHelper.h"
#include "face_test/build_dir.h"
#include "ondra_bridge_util.h"

namespace {

using OndraHelper::HVFAsyncFaceIdAttrExtractor;
using orvi_test::EventuallyTrue;
using orvi_test::FakeOndraTest;
using orvi_test::RealOndraBundle;

// One config for both the fake and the real engine: NCNN on the CPU, so no graphics card is asked
// for.
HVF::HVFFaceAttrConfig OndraHelperTestConfig() {
  HVF::HVFFaceAttrConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.targetDevice = HVF::TARGET_DEVICE_CPU;
  config.batchSize = 1;
  config.feature_model_id = 21;
  return config;
}

// Counts what arrives from the engine threads.
class OndraHelperTestCallback : public OndraHelper::HVFFacePoseExtractorCallback,
                                public OndraHelper::HVFFaceIdAttrExtractorCallback,
                                public OndraHelper::HVFQualityVerifierCallback,
                                public OndraHelper::HVFAsyncPersonAttrReIdExtractorCallback {
 public:
  // Counts and returns true in one step: the counter starts at 0, so it is at least 1 after the
  // increment. The other handlers here work the same way.
  bool OnFacePoseExtractionError() override { return ++errors > 0; }
  bool OnFacePoseExtractionFinish(HVF::Frame*, const HVF::HVFFaceAttr* attributes,
                                  uint32_t count) override {
    // The value is stored before finished goes up, so a test that waits for the count can then
    // read last_yaw. The count is checked first because attributes[0] exists only if something was
    // delivered.
    if (count == 1) last_yaw = attributes[0].pose.yaw;
    return ++finished > 0;
  }
  bool OnFaceIdAttrExtractionError() override { return ++errors > 0; }
  bool OnFaceIdAttrExtractionFinish(HVF::Frame*, const HVF::HVFFaceAttr*, uint32_t) override {
    return ++finished > 0;
  }
  bool OnFaceQualityVerifierError() override { return ++errors > 0; }
  bool OnFaceQualityVerifierFinish(HVF::Frame*, const HVF::FR_QualityDetectResult*,
                                   uint32_t) override {
    return ++finished > 0;
  }
  bool OnPersonAttrReIdExtractionFinish(HVF::Frame*, const HVF::HVFPersonAttr* attributes,
                                        uint32_t count) override {
    // Person answers share last_yaw with pose answers, so a test must wait for the right finished
    // count to know whose value it reads.
    if (count == 1) last_yaw = attributes[0].values[0];
    return ++finished > 0;
  }
  bool OnPersonAttrReIdExtractionError() override { return ++errors > 0; }

  // Written by engine threads while the test thread polls them, which is why these are atomics.
  std::atomic<int> finished{0};
  std::atomic<int> errors{0};
  std::atomic<float> last_yaw{0};
};

// Throws on every call: the wrapper must keep it out of the engine thread.
class OndraHelperThrowingCallback : public OndraHelper::HVFFacePoseExtractorCallback {
 public:
  bool OnFacePoseExtractionError() override { throw std::runtime_error("error"); }
  bool OnFacePoseExtractionFinish(HVF::Frame*, const HVF::HVFFaceAttr*, uint32_t) override {
    // Counted before the throw, because nothing after the throw would run and the test needs to
    // see that the call arrived.
    ++calls;
    throw std::runtime_error("finish");
  }
  std::atomic<int> calls{0};
};

// Goes through the stages of making a wrapper and the code each one gives: 16 without an engine, 3
// for a null holder or null output, the engine's own code if it refuses to initialise, and 1 if
// the worker is refused.
TEST_F(FakeOndraTest, CreationCodes) {
  const auto config = OndraHelperTestConfig();
  OndraHelperTestCallback callback;
  {
    // This fake library yields no engine, so the holder exists but has nothing to make workers
    // with. The wrapper can still be constructed and reports 16 with a null get().
    auto no_engine = std::make_shared<HVOndra>(
        std::make_shared<HVOndraLib>(orvi_test::FakeOndraDir("fake_ondra_no_create")));
    int32_t result = -1;
    OndraHelper::HVFAsyncFacePoseExtractor pose(no_engine, config, "/", &callback, &result);
    EXPECT_EQ(result, 16);
    EXPECT_EQ(pose.get(), nullptr);
  }
  int32_t result = -1;
  OndraHelper::HVFAsyncFacePoseExtractor null_holder(nullptr, config, "/", &callback, &result);
  EXPECT_EQ(result, 3);

  auto ondra = NewOndra();
  // The 7 is an arbitrary engine code that must reach the caller unchanged. This refused attempt
  // is also the first of the two Initialize calls counted at the end.
  script_->initialize_code = 7;
  OndraHelper::HVFAsyncFacePoseExtractor refused_engine(ondra, config, "/", &callback, &result);
  EXPECT_EQ(result, 7);
  script_->initialize_code = 0;

  // The same holder is used again and its engine now initialises, so the refusal comes one stage
  // later, at the worker. The wrappers after this one share that single successful Initialize.
  script_->refuse_worker_creation = true;
  OndraHelper::HVFAsyncFacePoseExtractor not_created(ondra, config, "/", &callback, &result);
  EXPECT_EQ(result, 1);
  script_->refuse_worker_creation = false;

  // Here the worker does get created and then refuses to initialise. The wrapper must return it to
  // the engine and keep get() null, or the worker would stay alive with no owner.
  script_->refuse_worker_initialize = true;
  OndraHelper::HVFAsyncFacePoseExtractor not_initialized(ondra, config, "/", &callback, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(not_initialized.get(), nullptr);
  EXPECT_EQ(script_->workers_alive, 0);  // handed back
  script_->refuse_worker_initialize = false;

  std::unique_ptr<OndraHelper::HVFAsyncFacePoseExtractor> made;
  EXPECT_EQ(OndraHelper::HVFAsyncFacePoseExtractor::CreateAsyncFacePoseExtractor(
                ondra, config, "/", &callback, nullptr),
            3);
  EXPECT_EQ(OndraHelper::HVFAsyncFacePoseExtractor::CreateAsyncFacePoseExtractor(ondra, config, "/",
                                                                                 &callback, &made),
            0);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->get(), nullptr);
  std::unique_ptr<OndraHelper::HVFAsyncPersonDetector> person;
  HVF::HVFPersonDetectorConfig person_config{};
  // A null callback is accepted at creation, here for the person detector and below for the face
  // detector.
  EXPECT_EQ(OndraHelper::HVFAsyncPersonDetector::CreateAsyncPersonDetector(ondra, person_config,
                                                                           "/", nullptr, &person),
            0);
  std::unique_ptr<OndraHelper::HVFAsyncFaceDetector> detector;
  HVF::HVFDetectorConfig detector_config{};
  EXPECT_EQ(OndraHelper::HVFAsyncFaceDetector::CreateAsyncFaceDetector(ondra, detector_config, "/",
                                                                       nullptr, &detector),
            0);
  // One engine Initialize for every wrapper of one holder, the refused attempt aside.
  EXPECT_EQ(script_->initialize_calls, 2);
}

TEST_F(FakeOndraTest, IdentityWrapperNeedsThresholdsBeforeAnyWorker) {
  auto ondra = NewOndra();
  OndraHelperTestCallback callback;
  // The threshold lookup comes before the worker is made, so a failed lookup has no worker to
  // clean up.
  script_->threshold_found = false;
  int32_t result = -1;
  HVFAsyncFaceIdAttrExtractor missing(ondra, OndraHelperTestConfig(), "/", &callback, &result);
  EXPECT_EQ(result, 1);
  // Checks the number ever created, which is stricter than the number alive: a worker made and
  // then handed back would also fail here.
  EXPECT_EQ(script_->workers_created, 0);
  EXPECT_EQ(missing.get(), nullptr);

  script_->threshold_found = true;
  HVFAsyncFaceIdAttrExtractor found(ondra, OndraHelperTestConfig(), "/", &callback, &result);
  ASSERT_EQ(result, 0);
  EXPECT_FLOAT_EQ(found.GetFeatureInfo()->far_0_0001, 0.7f);
  EXPECT_STREQ(found.GetParameter()->model_name, "UH10");

  // The other attribute wrappers never ask for thresholds.
  const int32_t asked = script_->threshold_calls;
  // A pose wrapper leaves the threshold count as it was, and its model name stays empty, unlike
  // the identity wrapper above.
  OndraHelper::HVFAsyncFacePoseExtractor pose(ondra, OndraHelperTestConfig(), "/", &callback,
                                              &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(script_->threshold_calls, asked);
  EXPECT_EQ(pose.GetParameter()->model_name[0], '\0');
}

TEST_F(FakeOndraTest, ForwardsWithAndWithoutNestedCallback) {
  auto ondra = NewOndra();
  OndraHelperTestCallback callback;
  HVF::FaceBox box{};
  box.x = 42;
  {
    int32_t result = -1;
    OndraHelper::HVFAsyncFacePoseExtractor pose(ondra, OndraHelperTestConfig(), "/", &callback,
                                                &result);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(pose.get()->EnqueueFaces(nullptr, &box, 1));
    // Raised straight after the first request was accepted. The expected one finish and one error
    // rely on that first request keeping its normal answer even if it is delivered later.
    script_->answer_with_error = true;
    ASSERT_TRUE(pose.get()->EnqueueFaces(nullptr, &box, 1));
    // Both answers come from other threads, so the test waits for the two counts before it reads
    // last_yaw.
    ASSERT_TRUE(EventuallyTrue([&] { return callback.finished == 1 && callback.errors == 1; }));
    EXPECT_FLOAT_EQ(callback.last_yaw, 42);
    script_->answer_with_error = false;

    // Without a nested callback the answer has nowhere to go. The request must still be accepted,
    // and the worker must still be gone at the end of the scope.
    OndraHelper::HVFAsyncFacePoseExtractor silent(ondra, OndraHelperTestConfig(), "/", nullptr,
                                                  &result);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(silent.get()->EnqueueFaces(nullptr, &box, 1));

    // Declared before its wrapper, so it is destroyed after it. In the other order the engine
    // thread could call a callback that no longer exists.
    OndraHelperThrowingCallback thrower;
    OndraHelper::HVFAsyncFacePoseExtractor throwing(ondra, OndraHelperTestConfig(), "/", &thrower,
                                                    &result);
    ASSERT_TRUE(throwing.get()->EnqueueFaces(nullptr, &box, 1));
    // An exception that escaped from a thread would end the whole program through std::terminate,
    // so reaching the next line is part of the check.
    ASSERT_TRUE(EventuallyTrue([&] { return thrower.calls == 1; }));

    HVF::HVFPersonAttrConfig person_config{};
    OndraHelper::HVFAsyncPersonAttrReIdExtractor reid(ondra, person_config, "/", &callback,
                                                      &result);
    ASSERT_EQ(result, 0);
    EXPECT_STREQ(reid.GetParameter()->model_name, "REID_UH");
    // The leading 7 is the marker that comes back as the first attribute value, as x does for
    // faces.
    HVF::PersonBox person{7, 0, 1, 1, 1, 1};
    ASSERT_TRUE(reid.get()->EnqueuePersons(nullptr, &person, 1));
    // Two finishes on this callback: one from the pose wrapper and one from here. The silent and
    // the throwing wrapper don't add to it.
    ASSERT_TRUE(EventuallyTrue([&] { return callback.finished == 2; }));
    EXPECT_FLOAT_EQ(callback.last_yaw, 7);
  }
  // Read after the inner scope has closed, when all the wrappers made in it have been destroyed.
  EXPECT_EQ(script_->workers_alive, 0);
}

TEST_F(FakeOndraTest, QualityVerifierForwardsOnceItsCallbackIsSet) {
  auto ondra = NewOndra();
  OndraHelperTestCallback callback;
  HVF::HVFFaceQualityConfig config{};
  std::unique_ptr<OndraHelper::HVFAsyncQualityVerifier> verifier;
  ASSERT_EQ(OndraHelper::HVFAsyncQualityVerifier::CreateAsyncQualityVerifier(ondra, config, "/",
                                                                             &callback, &verifier),
            0);
  HVF::FaceBox box{};
  HVF::HVFFaceQualityCheckingConfig checking{};
  ASSERT_TRUE(verifier->get()->EnqueueFacesInfo(nullptr, &box, &checking, 1));
  // A zero code from creation would not show that the callback is connected, so the test waits
  // until an answer has come through.
  ASSERT_TRUE(EventuallyTrue([&] { return callback.finished == 1; }));
}

TEST_F(FakeOndraTest, CallbacksFromManyEngineThreadsWhileWrappersGoAway) {
  auto ondra = NewOndra();
  OndraHelperTestCallback callback;
  // A short delay keeps answers in flight, so some can still be pending when the wrappers are
  // destroyed.
  script_->answer_delay_ms = 1;
  HVF::FaceBox box{};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<OndraHelper::HVFAsyncFacePoseExtractor>> wrappers;
    for (int i = 0; i < 6; ++i) {
      int32_t result = -1;
      wrappers.push_back(std::make_unique<OndraHelper::HVFAsyncFacePoseExtractor>(
          ondra, OndraHelperTestConfig(), "/", &callback, &result));
      ASSERT_EQ(result, 0);
    }
    std::vector<std::thread> feeders;
    for (auto& wrapper : wrappers) {
      // Capturing a reference into the vector is sound because the vector no longer grows, and the
      // threads are joined before it is cleared.
      feeders.emplace_back([&wrapper, &box] {
        // Six feeders with 20 requests each make 120 requests a round, or 360 over the three
        // rounds.
        for (int n = 0; n < 20; ++n) wrapper->get()->EnqueueFaces(nullptr, &box, 1);
      });
    }
    // The joins must come before the wrappers are cleared, since a feeder still running would call
    // get() on a destroyed wrapper.
    for (auto& feeder : feeders) feeder.join();
    // Destroyed while answers are still on their way.
    wrappers.clear();
  }
  EXPECT_EQ(script_->workers_alive, 0);
  // Only some answer is required, not all 360, because destroying a wrapper may cut off those
  // still pending.
  EXPECT_GT(callback.finished, 0);
}

TEST(OndraHelperRealEngineTest, FramePoolsBuildersAndFailingWorkers) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  RealOndraBundle bundle;
  auto ondra = bundle.NewOndra();
  struct Case {
    int32_t frame_type;
    int32_t expected;
  };
  // Three frame types with three outcomes in this bundle: type 1 gives a pool, type 2 fails with 1
  // and type 3 with 3. In each case get() must be non-null exactly when the code is 0.
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.frame_type);
    int32_t result = -1;
    OndraHelper::HVFFramePool pool(ondra, 64, 48, 2, 0, c.frame_type, &result);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(pool.get() != nullptr, c.expected == 0);
  }
  std::shared_ptr<OndraHelper::HVFFramePool> pool;
  ASSERT_EQ(OndraHelper::HVFFramePool::CreateFramePool(ondra, 64, 48, 2, 0, 1, &pool), 0);
  int32_t available = 0;
  EXPECT_TRUE(pool->get()->QueryAvailableFrameNumber(&available));
  // Matches the pool size of 2 asked for at creation, as no frame has been taken yet.
  EXPECT_EQ(available, 2);

  HVF::HVFConfig config{};
  std::shared_ptr<OndraHelper::HVFFrameRenderer> renderer;
  EXPECT_EQ(OndraHelper::HVFFrameRenderer::CreateFrameRenderer(ondra, config, 64, 48, &renderer),
            0);
  // The same call with nothing but the inference engine changed now fails with 1, which pins the
  // failure to that choice.
  config.inferenceEngine = HVF::HVF_IE_TENSORRT;
  EXPECT_EQ(OndraHelper::HVFFrameRenderer::CreateFrameRenderer(ondra, config, 64, 48, &renderer),
            1);

  int32_t result = -1;
  OndraHelper::HVFTrtEngineBuilder builder(ondra, &result);
  EXPECT_EQ(result, 1);

  // No models in an empty folder: the engine's workers refuse to initialise and are handed back.
  face_test::TempDir empty;
  // The trailing slash makes the folder end as the "/" used in the other tests does.
  const std::string dir = empty.path().string() + "/";
  OndraHelperTestCallback callback;
  OndraHelper::HVFAsyncFacePoseExtractor pose(ondra, OndraHelperTestConfig(), dir, &callback,
                                              &result);
  EXPECT_EQ(result, 1);
  HVF::HVFFaceQualityConfig quality_config{};
  OndraHelper::HVFAsyncQualityVerifier verifier(ondra, quality_config, dir, &callback, &result);
  EXPECT_EQ(result, 1);
  HVFAsyncFaceIdAttrExtractor identity(ondra, OndraHelperTestConfig(), dir, &callback, &result);
  EXPECT_EQ(result, 1);
  // Three failed workers must not undo the holder's own initialisation, since other wrappers may
  // still be made from it.
  EXPECT_TRUE(ondra->initialized);
}

}  // namespace

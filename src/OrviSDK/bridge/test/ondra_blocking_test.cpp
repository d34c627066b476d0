/*
 * Drives the blocking face extractors and the quality verifier against a fake engine, where a call
 * sends boxes and then waits for their answer up to a timeout. Each test first sets flags or
 * delays on script_, then makes a request and checks its return code and records. The x of a box
 * works as a marker: the fake engine sends it back in the answer, so a value shows which request
 * it belongs to. Script settings stay in force until a test puts them back, so their order
 * relative to the calls matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "OndraBlockingExtractors.h"
#include "ondra_bridge_util.h"

namespace {

using orvi_test::FakeOndraTest;

HVF::HVFFaceAttrConfig OndraBlockingTestConfig() {
  HVF::HVFFaceAttrConfig config{};
  config.batchSize = 1;
  return config;
}

// The boxes differ in x alone and keep the order of the list, so {3, 1, 2} must come back as 3, 1,
// 2.
std::vector<HVF::FaceBox> OndraBlockingTestBoxes(std::initializer_list<float> xs) {
  std::vector<HVF::FaceBox> boxes;
  for (float x : xs) {
    HVF::FaceBox box{};
    box.x = x;
    boxes.push_back(box);
  }
  return boxes;
}

// A head-pose extractor and a quality verifier of one engine.
struct OndraBlockingWorkers {
  explicit OndraBlockingWorkers(const std::shared_ptr<HVOndra>& ondra)
      : extractor(ondra, HVF::FACE_ATTR_POSE, OndraBlockingTestConfig(), "/", &extractor_result),
        verifier(ondra, HVF::HVFFaceQualityConfig{}, "/", &verifier_result) {}
  // Both codes are declared before the workers because members are initialised in declaration
  // order. Placed after them, the -1 initialisers would overwrite the codes that the constructors
  // had just stored.
  int32_t extractor_result = -1;
  int32_t verifier_result = -1;
  OndraHelper::HVFFaceAttrExtractor extractor;
  OndraHelper::HVFFaceQualityVerifier verifier;
};

// Walks through the return codes of Extract: 3 for a null pointer, 0 for an empty request, 1 for a
// refused or failed request and 16 for an object whose worker was not made.
TEST_F(FakeOndraTest, ExtractArgumentsAndFailures) {
  auto ondra = NewOndra();
  int32_t result = -1;
  OndraHelper::HVFFaceAttrExtractor extractor(ondra, HVF::FACE_ATTR_FEATURE,
                                              OndraBlockingTestConfig(), "/", &result);
  ASSERT_EQ(result, 0);
  extractor.SetTimeoutMs(20000);
  auto boxes = OndraBlockingTestBoxes({1, 2});
  // Starts with three records so that the empty check after the zero-box request proves that
  // Extract clears old contents.
  std::vector<HVF::HVFFaceAttr> out(3);
  EXPECT_EQ(extractor.Extract(nullptr, boxes.data(), 2, nullptr), 3);
  EXPECT_EQ(extractor.Extract(nullptr, nullptr, 2, &out), 3);
  EXPECT_EQ(extractor.Extract(nullptr, boxes.data(), 0, &out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(script_->enqueue_calls, 0);  // nothing sent

  // A refused enqueue produces no answer to wait for, yet it gives the same code 1 as an error
  // answer.
  script_->refuse_enqueue = true;
  EXPECT_EQ(extractor.Extract(nullptr, boxes.data(), 2, &out), 1);
  script_->refuse_enqueue = false;
  script_->answer_with_error = true;
  EXPECT_EQ(extractor.Extract(nullptr, boxes.data(), 2, &out), 1);
  script_->answer_with_error = false;

  // The error answers were counted: the next request gets its own answer.
  ASSERT_EQ(extractor.Extract(nullptr, boxes.data(), 2, &out), 0);
  ASSERT_EQ(out.size(), 2u);
  // The second box has x 2, so its record must carry 2. An answer left over from the failed
  // requests could not satisfy the zero return code and both records at once.
  EXPECT_FLOAT_EQ(out[1].feature.values[0], 2);

  // The constructor does not throw when the engine refuses a worker. It stores 1 in result and
  // leaves an object whose requests fail with 16.
  script_->refuse_worker_creation = true;
  OndraHelper::HVFFaceAttrExtractor missing(ondra, HVF::FACE_ATTR_FEATURE,
                                            OndraBlockingTestConfig(), "/", &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(missing.Extract(nullptr, boxes.data(), 2, &out), 16);
}

TEST_F(FakeOndraTest, ExtractCopiesOnlyTheBlockOfItsType) {
  auto ondra = NewOndra();
  int32_t result = -1;
  OndraHelper::HVFFaceAttrExtractor extractor(ondra, HVF::FACE_ATTR_FEATURE,
                                              OndraBlockingTestConfig(), "/", &result);
  ASSERT_EQ(result, 0);
  // A single box with x 5 asks for the feature block. That block must hold 5, while age, pose,
  // mask, eye and quality fields must still read as zero or false.
  auto boxes = OndraBlockingTestBoxes({5});
  std::vector<HVF::HVFFaceAttr> out;
  ASSERT_EQ(extractor.Extract(nullptr, boxes.data(), 1, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].feature.length, 4u);
  EXPECT_FLOAT_EQ(out[0].feature.values[0], 5);
  EXPECT_EQ(out[0].age_gender_emotion.age, 0);
  EXPECT_EQ(out[0].pose.yaw, 0);
  EXPECT_FALSE(out[0].mask_occlusion.occluded[1]);
  EXPECT_FALSE(out[0].eye_region.eyes_open);
  EXPECT_EQ(out[0].quality_score, 0);
}

TEST_F(FakeOndraTest, FixedTypeDetectorsReturnTheirBlocksInBoxOrder) {
  auto ondra = NewOndra();
  int32_t result = -1;
  OndraHelper::HVFFaceEyeRegionFeatureExtractor eyes(ondra, OndraBlockingTestConfig(), "/",
                                                     &result);
  ASSERT_EQ(result, 0);
  auto boxes = OndraBlockingTestBoxes({3, 1, 2});
  // Seven old entries are there to be replaced: three boxes must leave exactly three regions.
  std::vector<HVF::FaceEyeRegionFeatures> regions(7);
  // A null output gives 1 here, while Extract answers the same mistake with 3, so callers can't
  // treat the codes of the two calls alike.
  EXPECT_EQ(eyes.Detect(nullptr, boxes.data(), 3, nullptr), 1);
  ASSERT_EQ(eyes.Detect(nullptr, boxes.data(), 3, &regions), 0);
  ASSERT_EQ(regions.size(), 3u);
  // The boxes are deliberately unsorted. Results ordered by value would give 1, 2, 3 and fail
  // here.
  EXPECT_FLOAT_EQ(regions[0].first_patch_scores[0], 3);
  EXPECT_FLOAT_EQ(regions[1].first_patch_scores[0], 1);
  EXPECT_FLOAT_EQ(regions[2].first_patch_scores[0], 2);
  EXPECT_TRUE(regions[2].eyes_open);

  OndraHelper::HVFFaceMaskOcclusionDetector masks(ondra, OndraBlockingTestConfig(), "/", &result);
  ASSERT_EQ(result, 0);
  std::vector<HVF::FaceMaskOcclusion> occlusions;
  // Only the first two of the three boxes are passed, with x 3 and 1, so the second record must
  // show 1.
  ASSERT_EQ(masks.Detect(nullptr, boxes.data(), 2, &occlusions), 0);
  ASSERT_EQ(occlusions.size(), 2u);
  EXPECT_TRUE(occlusions[0].occluded[1]);
  EXPECT_FLOAT_EQ(occlusions[1].occlusion_scores[0], 1);
}

TEST_F(FakeOndraTest, LateAnswerOfATimedOutRequestIsNotTakenForTheNext) {
  auto ondra = NewOndra();
  int32_t result = -1;
  OndraHelper::HVFFaceAttrExtractor extractor(ondra, HVF::FACE_ATTR_POSE, OndraBlockingTestConfig(),
                                              "/", &result);
  ASSERT_EQ(result, 0);
  // The wait of 50 ms ends long before the answer at 600 ms. The request for x 11 is therefore
  // given up while its answer is still coming.
  extractor.SetTimeoutMs(50);
  script_->answer_delay_ms = 600;
  auto first = OndraBlockingTestBoxes({11});
  std::vector<HVF::HVFFaceAttr> out;
  EXPECT_EQ(extractor.Extract(nullptr, first.data(), 1, &out), 1);  // timed out

  script_->answer_delay_ms = 0;
  // The long timeout lets the second request outlast the late answer. Taking that answer by
  // mistake would give one record with yaw 11 instead of two with 22 and 23.
  extractor.SetTimeoutMs(30000);
  auto second = OndraBlockingTestBoxes({22, 23});
  ASSERT_EQ(extractor.Extract(nullptr, second.data(), 2, &out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].pose.yaw, 22);
  EXPECT_FLOAT_EQ(out[1].pose.yaw, 23);
}

TEST_F(FakeOndraTest, QualityVerifierDetect) {
  auto ondra = NewOndra();
  int32_t result = -1;
  HVF::HVFFaceQualityConfig config{};
  OndraHelper::HVFFaceQualityVerifier verifier(ondra, config, "/", &result);
  ASSERT_EQ(result, 0);
  HVF::HVFFaceQualityCheckingConfig checking{};
  auto boxes = OndraBlockingTestBoxes({4, 9});
  std::vector<HVF::FR_QualityDetectResult> out;
  // Both pointers are checked when the count is above zero: null boxes and a null output each give
  // 3.
  EXPECT_EQ(verifier.Detect(checking, nullptr, nullptr, 2, &out), 3);
  EXPECT_EQ(verifier.Detect(checking, nullptr, boxes.data(), 2, nullptr), 3);
  ASSERT_EQ(verifier.Detect(checking, nullptr, boxes.data(), 2, &out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[1].yaw, 9);
  EXPECT_EQ(out[1].blur_level, HVF::FACE_BLUR_LEVEL_2);  // copied whole
  script_->answer_with_error = true;
  EXPECT_EQ(verifier.Detect(checking, nullptr, boxes.data(), 2, &out), 1);
  script_->answer_with_error = false;
  // The automatic-reset event does not leave an answer behind for the next request.
  verifier.SetTimeoutMs(50);
  // The same race as for the extractor: the request for x 4 gives up after 50 ms and its answer
  // arrives at about 600 ms, when the request for x 31 may already be waiting.
  script_->answer_delay_ms = 600;
  EXPECT_EQ(verifier.Detect(checking, nullptr, boxes.data(), 1, &out), 1);
  script_->answer_delay_ms = 0;
  verifier.SetTimeoutMs(30000);
  auto later = OndraBlockingTestBoxes({31});
  // A verdict with yaw 4 here would mean that the late answer had been handed to the wrong
  // request.
  ASSERT_EQ(verifier.Detect(checking, nullptr, later.data(), 1, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].yaw, 31);

  // Here the worker's initialisation is refused, not its creation. The outcome for the caller is
  // the same: 1 from the constructor and 16 from each later request.
  script_->refuse_worker_initialize = true;
  OndraHelper::HVFFaceQualityVerifier missing(ondra, config, "/", &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(missing.Detect(checking, nullptr, boxes.data(), 2, &out), 16);
}

TEST_F(FakeOndraTest, AnEngineErrorStartsTheWorkerAgainBeforeTheNextRequest) {
  auto ondra = NewOndra();
  OndraBlockingWorkers workers(ondra);
  ASSERT_EQ(workers.extractor_result, 0);
  ASSERT_EQ(workers.verifier_result, 0);
  OndraHelper::HVFFaceAttrExtractor& extractor = workers.extractor;
  OndraHelper::HVFFaceQualityVerifier& verifier = workers.verifier;
  extractor.SetTimeoutMs(30000);
  verifier.SetTimeoutMs(30000);
  HVF::HVFFaceQualityCheckingConfig checking{};
  auto boxes = OndraBlockingTestBoxes({7, 8});
  std::vector<HVF::HVFFaceAttr> attributes;
  std::vector<HVF::FR_QualityDetectResult> verdicts;
  // Each returns the first record's value, or -1 for a failed request.
  const std::vector<std::function<float()>> requests = {
      [&] {
        return extractor.Extract(nullptr, boxes.data(), 2, &attributes) == 0
                   ? attributes.at(0).pose.yaw
                   : -1.0f;
      },
      [&] {
        return verifier.Detect(checking, nullptr, boxes.data(), 2, &verdicts) == 0
                   ? verdicts.at(0).yaw
                   : -1.0f;
      }};
  // Runs one sequence for the extractor (r is 0) and then for the verifier (r is 1). Each pass
  // must end with the engine accepting workers again, or the next pass would start from a broken
  // state.
  for (size_t r = 0; r < requests.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(requests[r](), 7.0f);
    // Without an error the worker is never started again: a refusal to start goes unnoticed.
    script_->refuse_worker_initialize = true;
    EXPECT_EQ(requests[r](), 7.0f);
    // The refusal to initialise is still switched on here. This request reaches the running worker
    // and gets an error, so the restart that has to follow it will meet the refusal.
    script_->answer_with_error = true;
    EXPECT_EQ(requests[r](), -1.0f);
    script_->answer_with_error = false;
    // The engine's worker ends after an error and is started again before the next request is
    // queued; refused, the request fails unqueued, and the request after it tries again.
    const int32_t enqueued = script_->enqueue_calls;
    EXPECT_EQ(requests[r](), -1.0f);
    // An unchanged count shows that the request failed at the restart, before anything was queued.
    EXPECT_EQ(script_->enqueue_calls, enqueued);
    script_->refuse_worker_initialize = false;
    // The first of these two calls has to restart the worker, and the second shows that it keeps
    // running afterwards.
    EXPECT_EQ(requests[r](), 7.0f);
    EXPECT_EQ(requests[r](), 7.0f);
  }
}

// Engines that answer out of turn: with every request on a frame of its own, each request gets
// its own answer or fails, and the object answers normally again once the engine does.
TEST_F(FakeOndraTest, NoRequestTakesAnotherRequestsAnswer) {
  constexpr uint32_t kRequests = 6;
  auto ondra = NewOndra();
  std::shared_ptr<OndraHelper::HVFFramePool> pool;
  ASSERT_EQ(OndraHelper::HVFFramePool::CreateFramePool(ondra, 64, 48, kRequests, 0, 1, &pool), 0);
  // One frame for each of the six requests, taken from a pool of exactly six, so no two requests
  // of a scenario share a frame.
  std::vector<HVF::Frame*> frames(kRequests);
  for (HVF::Frame*& frame : frames) {
    bool got = false;
    // Both the return value and the got flag must be true before the frame pointer may be used.
    ASSERT_TRUE(pool->get()->AcquireFrame(&frame, &got) && got);
  }
  OndraBlockingWorkers workers(ondra);
  ASSERT_EQ(workers.extractor_result, 0);
  ASSERT_EQ(workers.verifier_result, 0);
  OndraHelper::HVFFaceAttrExtractor& extractor = workers.extractor;
  OndraHelper::HVFFaceQualityVerifier& verifier = workers.verifier;
  HVF::HVFFaceQualityCheckingConfig checking{};

  // A request of one face at x on a frame, waiting at most `timeout_ms`: the answered value, or
  // -1 for a failed request.
  using Request = std::function<float(HVF::Frame*, float, uint32_t)>;
  const std::vector<std::pair<const char*, Request>> requests = {
      {"extractor",
       [&](HVF::Frame* frame, float x, uint32_t timeout_ms) {
         // The timeout belongs to the object and stays set, so each request sets its own before it
         // starts.
         extractor.SetTimeoutMs(timeout_ms);
         auto boxes = OndraBlockingTestBoxes({x});
         std::vector<HVF::HVFFaceAttr> out;
         return extractor.Extract(frame, boxes.data(), 1, &out) == 0 ? out.at(0).pose.yaw : -1.0f;
       }},
      {"verifier", [&](HVF::Frame* frame, float x, uint32_t timeout_ms) {
         verifier.SetTimeoutMs(timeout_ms);
         auto boxes = OndraBlockingTestBoxes({x});
         std::vector<HVF::FR_QualityDetectResult> out;
         return verifier.Detect(checking, frame, boxes.data(), 1, &out) == 0 ? out.at(0).yaw
                                                                             : -1.0f;
       }}};
  struct Scenario {
    const char* name;
    // Scripts the engine for request i; the time that request may wait.
    std::function<uint32_t(uint32_t)> script;
    // The lower bound on requests answered with their own value. Swapped pairs must give at least
    // 6 / 2 = 3, since the patient request of each pair should succeed. After errors no number is
    // promised, only that no wrong value appears.
    uint32_t at_least_answered;
  };
  const std::vector<Scenario> scenarios = {
      // Every other answer is held back behind the next one, so the held request times out.
      {"answers swapped in pairs",
       [&](uint32_t i) {
         script_->answers_swapped = true;
         // Requests 0, 2 and 4 wait 100 ms and give up, while 1, 3 and 5 wait up to 30 seconds.
         // The patient request thus sees the held answer of its neighbour as well as its own.
         return i % 2 == 0 ? 100u : 30000u;
       },
       kRequests / 2},
      // Every other request fails with an error and is answered all the same, while the next
      // request waits.
      {"answers after an error", [&](uint32_t i) {
         // Requests 0, 2 and 4 fail at once, and their real answers follow about 300 ms later,
         // when request 1, 3 or 5 may be the one waiting.
         script_->answer_with_error = i % 2 == 0;
         script_->answer_after_error_ms = 300;
         return 30000u;
       },
       0}};
  for (const auto& [worker, request] : requests) {
    for (const Scenario& scenario : scenarios) {
      SCOPED_TRACE(std::string(worker) + ", " + scenario.name);
      uint32_t answered_count = 0;
      for (uint32_t i = 0; i < kRequests; ++i) {
        // Gives each request its own value from 100 to 105, so a swapped answer shows as a wrong
        // number and can't be confused with the failure value -1.
        const float x = static_cast<float>(100 + i);
        const float answered = request(frames[i], x, scenario.script(i));
        // Failing is allowed, but a value from another request is not. Exact comparison works
        // because these small whole numbers have exact float forms.
        EXPECT_TRUE(answered == x || answered == -1.0f) << "request " << i << " got " << answered;
        answered_count += answered == x ? 1 : 0;
      }
      EXPECT_GE(answered_count, scenario.at_least_answered);
      // The script goes back to plain answers before the pause, so the two closing requests meet
      // an engine that behaves normally.
      script_->answers_swapped = false;
      script_->answer_with_error = false;
      script_->answer_after_error_ms = -1;
      // Late answers still on their way must not reach the next request either.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      // The pause of 400 ms outlasts the 300 ms of the follow-up answers. Frames 0 and 1 already
      // carried x 100 and 101, so a stale answer kept for a frame would show up here in place of 7
      // or 8.
      EXPECT_EQ(request(frames[0], 7.0f, 30000), 7.0f);
      EXPECT_EQ(request(frames[1], 8.0f, 30000), 8.0f);
    }
  }
}

TEST_F(FakeOndraTest, DestroyedWhileAnAnswerIsOnItsWay) {
  auto ondra = NewOndra();
  int32_t result = -1;
  {
    OndraHelper::HVFFaceAttrExtractor extractor(ondra, HVF::FACE_ATTR_FEATURE,
                                                OndraBlockingTestConfig(), "/", &result);
    // The request gives up after 10 ms and the scope closes soon after, while the answer is not
    // due until 200 ms. The destructor therefore has to deal with a worker that still owes an
    // answer.
    extractor.SetTimeoutMs(10);
    script_->answer_delay_ms = 200;
    auto boxes = OndraBlockingTestBoxes({1});
    std::vector<HVF::HVFFaceAttr> out;
    EXPECT_EQ(extractor.Extract(nullptr, boxes.data(), 1, &out), 1);
  }
  // Zero workers after the scope shows that the destructor gave its worker back in spite of the
  // pending answer.
  EXPECT_EQ(script_->workers_alive, 0);
}

// Each wrapper stops its worker while it is still itself: a callback the worker delivers then
// finds the whole object, never one whose derived part is already gone.
TEST_F(FakeOndraTest, WorkersStopWhileTheirWrapperIsWhole) {
  auto ondra = NewOndra();
  struct Row {
    const char* wrapper;
    // Returning shared_ptr<void> lets four unrelated types share one table. The deleter made by
    // make_shared still knows the real type, so reset() runs the right destructor.
    std::function<std::shared_ptr<void>(int32_t*)> make;
  };
  const Row rows[] = {
      {typeid(OndraHelper::HVFFaceAttrExtractor).name(),
       [&](int32_t* result) {
         return std::make_shared<OndraHelper::HVFFaceAttrExtractor>(
             ondra, HVF::FACE_ATTR_POSE, OndraBlockingTestConfig(), "/", result);
       }},
      {typeid(OndraHelper::HVFFaceMaskOcclusionDetector).name(),
       [&](int32_t* result) {
         return std::make_shared<OndraHelper::HVFFaceMaskOcclusionDetector>(
             ondra, OndraBlockingTestConfig(), "/", result);
       }},
      {typeid(OndraHelper::HVFFaceEyeRegionFeatureExtractor).name(),
       [&](int32_t* result) {
         return std::make_shared<OndraHelper::HVFFaceEyeRegionFeatureExtractor>(
             ondra, OndraBlockingTestConfig(), "/", result);
       }},
      {typeid(OndraHelper::HVFFaceQualityVerifier).name(),
       [&](int32_t* result) {
         return std::make_shared<OndraHelper::HVFFaceQualityVerifier>(
             ondra, HVF::HVFFaceQualityConfig{}, "/", result);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wrapper);
    int32_t result = -1;
    std::shared_ptr<void> wrapper = row.make(&result);
    ASSERT_EQ(result, 0);
    // This is the last owner, so the wrapper is destroyed here and its worker must stop before the
    // line returns.
    wrapper.reset();
    std::lock_guard<std::mutex> lock(script_->mutex);
    // Compares the whole list, so a missing stop, a second stop or a wrong type name all fail.
    EXPECT_EQ(script_->stopped_callbacks, std::vector<std::string>{row.wrapper});
    // Clearing the list lets the next row again expect exactly one entry.
    script_->stopped_callbacks.clear();
  }
}

}  // namespace

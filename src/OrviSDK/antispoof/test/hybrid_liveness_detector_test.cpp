/*
 * Exercises the hybrid liveness detector at three levels: whole detections with the real depth
 * detector alone or joined by a scripted one, the static merge rule, and the worker that runs one
 * detector on its own thread. Expected verdicts come from synthetic flat or bumpy depth maps and
 * are checked against a depth detector run directly on the same map. Detections need a prior
 * Initialize, and Finalize takes that state away again. The scripted detector is shared with a
 * worker thread, so the tests change its script under Hold() and let the guard go before
 * detecting.
 */
#include "HybridLivenessDetector.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "DepthLivenessDetector.h"
#include "hybrid_liveness_fixture.h"

namespace {

using depth_fixture::Bundle;
using hybrid_fixture::DetectorConfig;
using hybrid_fixture::OneFace;
using hybrid_fixture::ScriptedLivenessDetector;

// The default size of 12 is the full record of three 4-byte fields. Tests pass 8 to provoke the
// size refusal, and 16 or 40 to see whose size survives a merge.
FR_FaceLivenessResult HybridResult(uint32_t status, float confidence, uint32_t size = 12) {
  return {size, status, confidence};
}

// --- The hybrid with its depth detector alone ---------------------------------------------

class HybridDepthOnlyTest : public ::testing::Test {
 protected:
  // The overload without a second detector gives the depth-only hybrid. EXPECT is used because the
  // ASSERT macros return from the function, which a constructor does not allow.
  HybridDepthOnlyTest() { EXPECT_TRUE(HybridLivenessDetector::CreateInstance(&hybrid_)); }
  ~HybridDepthOnlyTest() override { hybrid_->Release(); }
  // The downcast reaches members the interface pointer does not offer, such as
  // GetWorkerForTesting. It holds because CreateInstance of that very class made the object.
  HybridLivenessDetector* hybrid() { return static_cast<HybridLivenessDetector*>(hybrid_); }
  IOrviLivenessDetector* hybrid_ = nullptr;
};

// The calls sit in a braced initialiser list, which runs them from top to bottom before the loop
// compares any code. The order therefore matters: Finalize stands last, and every earlier call
// meets a hybrid that was never initialised.
TEST_F(HybridDepthOnlyTest, ArgumentChecksComeFirst) {
  FR_LivenessDetectConfig config{};
  config.size = sizeof(config);
  FR_LivenessDetectConfig shortConfig = config;
  // One byte below the 56 bytes of a complete config, so it tests the exact border of the size
  // check.
  shortConfig.size = 55;
  // The second entry is too short on purpose. A call with one face never reaches it, while a call
  // with two faces must answer -7.
  FR_FaceLivenessResult results[2] = {HybridResult(0, 0), HybridResult(0, 0, 8)};
  FR_Rectangle boxes[2] = {};
  struct Case {
    const char* what;
    int32_t code;
    int32_t expected;
  } cases[] = {
      {"null config", hybrid_->Detect(nullptr, nullptr, nullptr, boxes, 1, results), -4},
      {"short config", hybrid_->Detect(&shortConfig, nullptr, nullptr, boxes, 1, results), -7},
      {"no faces", hybrid_->Detect(&config, nullptr, nullptr, boxes, 0, results), -4},
      {"null results", hybrid_->Detect(&config, nullptr, nullptr, boxes, 1, nullptr), -4},
      // The short result is checked before the missing detector is noticed.
      {"short result", hybrid_->Detect(&config, nullptr, nullptr, boxes, 2, results), -7},
      {"not initialised", hybrid_->Detect(&config, nullptr, nullptr, boxes, 1, results), -8},
      {"Initialize null", hybrid_->Initialize(nullptr), -4},
      {"SetProperty null key", hybrid_->SetProperty(nullptr, nullptr, nullptr), -4},
      {"GetProperty null key", hybrid_->GetProperty(nullptr, nullptr, nullptr), -4},
      {"GetDetectionOption null", hybrid_->GetDetectionOption(0, nullptr), -4},
      {"GetDetectionOption none", hybrid_->GetDetectionOption(0, &config.size), -8},
      {"SetDetectionOption none", hybrid_->SetDetectionOption(0, 1), -8},
      {"SetProperty none", hybrid_->SetProperty("Profiling", &config.size, nullptr), -4},
      {"Finalize", hybrid_->Finalize(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
  // The refused two-face call must not have written to the valid first entry either.
  EXPECT_EQ(results[0].status, 0u);
  FR_LivenessDetectorConfig record{};
  // Again the border of a size check: 95 is refused for its size, while 96 gets past that check
  // and fails later with a different code.
  record.size = 95;
  EXPECT_EQ(hybrid_->Initialize(&record), -7);
  record.size = 96;
  EXPECT_EQ(hybrid_->Initialize(&record), -9);  // the depth detector's answer to empty folders
}

// QueryInterface hands out a counted reference. Creation gives one and the successful query a
// second, so the Release here returns 1 and leaves the last one to the fixture's destructor.
TEST_F(HybridDepthOnlyTest, InterfacesAndReferences) {
  void* view = nullptr;
  EXPECT_FALSE(hybrid_->QueryInterface(2, &view));
  EXPECT_EQ(view, nullptr);
  ASSERT_TRUE(hybrid_->QueryInterface(1, &view));
  EXPECT_EQ(view, hybrid_);
  EXPECT_EQ(hybrid_->Release(), 1u);
  EXPECT_FALSE(HybridLivenessDetector::CreateInstance(nullptr));
}

// With one detector there is nothing to run in parallel, so both worker slots stay null. The
// hybrid must then answer exactly as the depth detector does, which is why the confidences are
// compared with EXPECT_EQ and no tolerance.
TEST_F(HybridDepthOnlyTest, PassesTheDepthVerdictsThroughWithoutThreads) {
  Bundle bundle;
  DetectorConfig config(bundle);
  ASSERT_EQ(hybrid_->Initialize(&config.record), 0);
  EXPECT_EQ(hybrid()->GetWorkerForTesting(0), nullptr);
  EXPECT_EQ(hybrid()->GetWorkerForTesting(1), nullptr);
  IOrviLivenessDetector* depth = nullptr;
  ASSERT_TRUE(DepthLivenessDetector::CreateInstance(&depth));
  ASSERT_EQ(depth->Initialize(&config.record), 0);
  // The d415 range in the bundle is 300 to 900. At 600 the model decides: a flat plane with a code
  // 57 share of 1 gives (1 - 1) - 0.5 = -0.5, a spoof. At 950 the face lies beyond 900 and is
  // reported as too far.
  struct Case {
    cv::Mat map;
    uint32_t status;
  } cases[] = {{depth_fixture::FlatMap(600), FR_LIVENESS_STATUS_SPOOF},
               {depth_fixture::BumpyMap(600), FR_LIVENESS_STATUS_REAL},
               {depth_fixture::FlatMap(950), FR_LIVENESS_STATUS_TOO_FAR}};
  for (Case& c : cases) {
    // Each path gets its own record set, so the direct run cannot overwrite the result of the
    // hybrid.
    OneFace viaHybrid(c.map);
    OneFace direct(c.map);
    ASSERT_EQ(viaHybrid.DetectWith(hybrid_), 0);
    ASSERT_EQ(direct.DetectWith(depth), 0);
    EXPECT_EQ(viaHybrid.result.status, c.status);
    EXPECT_EQ(viaHybrid.result.confidence, direct.result.confidence) << c.status;
    EXPECT_EQ(viaHybrid.result.size, 12u);
  }
  depth->Release();
  EXPECT_EQ(hybrid_->Finalize(), 0);
  cv::Mat flat = depth_fixture::FlatMap(600);
  OneFace afterFinalize(flat);
  // After Finalize the hybrid answers -8, the same code as before its first Initialize.
  EXPECT_EQ(afterFinalize.DetectWith(hybrid_), -8);
}

TEST_F(HybridDepthOnlyTest, PropertiesAndOptionsOfOneDetector) {
  Bundle bundle;
  DetectorConfig config(bundle);
  ASSERT_EQ(hybrid_->Initialize(&config.record), 0);
  uint8_t on = 1;
  EXPECT_EQ(hybrid_->SetProperty("Profiling", &on, nullptr), 0);
  EXPECT_EQ(hybrid_->SetProperty("NoSuchKey", &on, nullptr), -4);
  // The times start at zero because GetProperty adds to what the record already holds.
  FR_PerformanceStatus sum{sizeof(FR_PerformanceStatus), {}};
  EXPECT_EQ(hybrid_->GetProperty("Performance", &sum, nullptr), -6);  // nothing measured yet
  EXPECT_EQ(hybrid_->GetProperty("Profiling", &sum, nullptr), -4);
  EXPECT_EQ(hybrid_->GetProperty("Performance", nullptr, nullptr), -4);
  cv::Mat live = depth_fixture::BumpyMap(600);
  OneFace face(live);
  ASSERT_EQ(face.DetectWith(hybrid_), 0);
  ASSERT_EQ(hybrid_->GetProperty("Performance", &sum, nullptr), 0);
  // Starting the second reading from the first shows the adding: a measurement t gives 0 + t, then
  // t + t = 2t. It also shows that reading does not clear the measurement, and that the refused
  // calls above left the times at zero.
  FR_PerformanceStatus twice = sum;
  ASSERT_EQ(hybrid_->GetProperty("Performance", &twice, nullptr), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(twice.times[i], 2 * sum.times[i]) << i;
  EXPECT_EQ(hybrid_->SetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, 1), -8);
  // Starts at 9 so that the 0 read back must have been written by the call.
  uint32_t value = 9;
  EXPECT_EQ(hybrid_->GetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, &value), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(hybrid_->GetDetectionOption(3, &value), -4);
}

// --- The merge rule ---------------------------------------------------------------------------

TEST(HybridMergeTest, RuleTable) {
  // The rows fix an order of precedence: a status above 2 beats 2, 2 beats 0, and 0 beats 1. On
  // equal rank the first argument wins, as in 3 against 7, except that two results of status 1 are
  // averaged: (0.8 + 0.6) / 2 = 0.7. Averaging leaves the size of the target alone, whereas a
  // winner is copied whole, size included, as the row with 16 shows.
  struct Case {
    FR_FaceLivenessResult a, b, expected;
  } cases[] = {
      {HybridResult(1, 0.8f), HybridResult(1, 0.6f), HybridResult(1, 0.7f, 40)},  // size kept
      {HybridResult(1, 0.8f), HybridResult(2, 0.3f), HybridResult(2, 0.3f)},
      {HybridResult(4, 0.1f), HybridResult(2, 0.3f), HybridResult(4, 0.1f)},
      {HybridResult(2, 0.2f), HybridResult(5, 0.4f, 16), HybridResult(5, 0.4f, 16)},
      {HybridResult(3, 0.1f), HybridResult(7, 0.9f), HybridResult(3, 0.1f)},
      {HybridResult(2, 0.2f), HybridResult(2, 0.3f), HybridResult(2, 0.2f)},
      {HybridResult(0, 0.5f), HybridResult(2, 0.3f), HybridResult(2, 0.3f)},
      {HybridResult(0, 0.5f), HybridResult(1, 0.9f), HybridResult(0, 0.5f)},
      {HybridResult(1, 0.9f), HybridResult(0, 0.4f), HybridResult(0, 0.4f)},
      {HybridResult(0, 0.5f), HybridResult(0, 0.4f), HybridResult(0, 0.5f)},
      {HybridResult(6, 0.5f), HybridResult(1, 0.4f), HybridResult(6, 0.5f)},
  };
  for (const Case& c : cases) {
    // Status 99, confidence -1 and size 40 occur in no input, so a field that the merge leaves
    // untouched can be told from a copied one.
    FR_FaceLivenessResult merged = HybridResult(99, -1, 40);
    HybridLivenessDetector::MergeDetectResult(c.a, c.b, &merged);
    EXPECT_EQ(merged.status, c.expected.status) << c.a.status << "/" << c.b.status;
    EXPECT_FLOAT_EQ(merged.confidence, c.expected.confidence) << c.a.status << "/" << c.b.status;
    EXPECT_EQ(merged.size, c.expected.size) << c.a.status << "/" << c.b.status;
  }
}

// --- The hybrid with a scripted second detector -----------------------------------------------

class HybridTwoDetectorTest : public ::testing::Test {
 protected:
  // CreateInstance is given the second detector after the fixture has taken its own reference.
  // That reference keeps second_ usable for the whole test and lets the destructor check the final
  // count.
  HybridTwoDetectorTest() : config_(bundle_) {
    second_ = new ScriptedLivenessDetector;
    second_->AddRef();
    EXPECT_TRUE(HybridLivenessDetector::CreateInstance(second_, &hybrid_));
  }
  ~HybridTwoDetectorTest() override {
    // The hybrid has to go first. While it lives it still refers to second_, and the Release below
    // could not return 0.
    hybrid_->Release();
    EXPECT_EQ(second_->Release(), 0u);  // the hybrid and its workers let their references go
  }
  HybridLivenessDetector* hybrid() { return static_cast<HybridLivenessDetector*>(hybrid_); }

  // Declared before config_, because members are built in declaration order and config_ takes its
  // paths from the bundle.
  Bundle bundle_;
  DetectorConfig config_;
  ScriptedLivenessDetector* second_ = nullptr;
  IOrviLivenessDetector* hybrid_ = nullptr;
};

// Each case runs the same map through the hybrid and through a separate depth detector, which
// supplies the confidence that the depth side should have contributed.
TEST_F(HybridTwoDetectorTest, MergesTheDepthVerdictWithTheSecond) {
  ASSERT_EQ(hybrid_->Initialize(&config_.record), 0);
  ASSERT_NE(hybrid()->GetWorkerForTesting(0), nullptr);
  ASSERT_NE(hybrid()->GetWorkerForTesting(1), nullptr);
  IOrviLivenessDetector* depth = nullptr;
  ASSERT_TRUE(DepthLivenessDetector::CreateInstance(&depth));
  ASSERT_EQ(depth->Initialize(&config_.record), 0);
  struct Case {
    uint16_t flatDepth;  // 0: a live relief
    FR_FaceLivenessResult second;
    uint32_t status;
    // Names the side whose confidence must come through. It has no effect for status 1, where the
    // expected value is the mean of both.
    bool fromSecond;
  } cases[] = {
      {0, HybridResult(1, 0.6f), 1, false},     {0, HybridResult(2, 0.3f), 2, true},
      {0, HybridResult(0, 0.2f), 0, true},      {0, HybridResult(3, 0.4f), 3, true},
      {600, HybridResult(1, 0.6f), 2, false},   {600, HybridResult(4, 0.5f), 4, true},
      {950, HybridResult(2, 0.3f), 4, false},   {950, HybridResult(0, 0.3f), 4, false},
  };
  for (const Case& c : cases) {
    cv::Mat map =
        c.flatDepth == 0 ? depth_fixture::BumpyMap(600) : depth_fixture::FlatMap(c.flatDepth);
    {
      // The guard lives in a block of its own. If it were still held during DetectWith, the
      // scripted Detect would block on the same mutex in the worker thread.
      auto hold = second_->Hold();
      second_->script = {c.second};
    }
    OneFace viaHybrid(map);
    OneFace direct(map);
    ASSERT_EQ(viaHybrid.DetectWith(hybrid_), 0);
    ASSERT_EQ(direct.DetectWith(depth), 0);
    const std::string what = std::to_string(c.flatDepth) + "/" + std::to_string(c.second.status);
    EXPECT_EQ(viaHybrid.result.status, c.status) << what;
    // Mirrors the merge rule: the mean for two live verdicts, otherwise the unchanged confidence
    // of the side that won.
    const float expected = c.status == 1 ? (direct.result.confidence + c.second.confidence) * 0.5f
                           : c.fromSecond ? c.second.confidence
                                          : direct.result.confidence;
    EXPECT_FLOAT_EQ(viaHybrid.result.confidence, expected) << what;
    // These fields are written by the worker thread, so they too are read under the lock.
    auto hold = second_->Hold();
    ASSERT_EQ(second_->lastBoxes.size(), 1u);
    EXPECT_EQ(second_->lastBoxes[0].left, viaHybrid.box.left);
    EXPECT_EQ(second_->lastConfigSize, 56u);
  }
  depth->Release();
}

TEST_F(HybridTwoDetectorTest, AFailingDetectorsCodeComesBack) {
  ASSERT_EQ(hybrid_->Initialize(&config_.record), 0);
  cv::Mat live = depth_fixture::BumpyMap(600);
  {
    auto hold = second_->Hold();
    // The depth detector would succeed on this map, so -11 can only be the code of the second one.
    second_->detectCode = -11;
  }
  OneFace face(live);
  EXPECT_EQ(face.DetectWith(hybrid_), -11);
  EXPECT_EQ(face.result.status, 99u);  // nothing merged into the caller's result
  OneFace noLandmarks(live);
  // Without landmarks the depth detector refuses, while the second is set to succeed, so the
  // expected -4 belongs to the depth side.
  noLandmarks.config.faceLandmarks = nullptr;
  {
    auto hold = second_->Hold();
    second_->detectCode = 0;
    second_->script = {HybridResult(1, 0.5f)};
  }
  // The depth detector's refusal; the second's request is collected all the same.
  EXPECT_EQ(noLandmarks.DetectWith(hybrid_), -4);
  // Had the previous call left an answer uncollected, that worker would refuse this request with
  // -2.
  ASSERT_EQ(face.DetectWith(hybrid_), 0);  // both workers took the next request
  EXPECT_EQ(face.result.status, FR_LIVENESS_STATUS_REAL);
}

TEST_F(HybridTwoDetectorTest, PropertiesMergeOverBothDetectors) {
  ASSERT_EQ(hybrid_->Initialize(&config_.record), 0);
  uint8_t on = 1;
  // A -4 from one detector means only that it does not know the key, and it is dropped when the
  // other accepts. It comes back when both give it. Any other failure in the table wins over the
  // success or the -4 of the depth detector.
  struct Case {
    const char* key;
    int32_t secondCode;
    int32_t expected;
  } cases[] = {
      {"NoSuchKey", -4, -4},  // neither knows it
      {"Profiling", -4, 0},   // the depth detector knows it
      {"SecondOnly", 0, 0},   // only the second knows it
      {"Profiling", -11, -11},
      {"NoSuchKey", -7, -7},
  };
  for (const Case& c : cases) {
    {
      auto hold = second_->Hold();
      second_->setPropertyCode = c.secondCode;
    }
    EXPECT_EQ(hybrid_->SetProperty(c.key, &on, nullptr), c.expected) << c.key << c.secondCode;
  }
  // One entry per case: the second detector is asked even when the depth detector has refused the
  // key.
  EXPECT_EQ(second_->propertyKeys.size(), 5u);

  // Performance: the depth detector's measurement plus the second's, field by field.
  FR_PerformanceStatus sum{sizeof(FR_PerformanceStatus), {}};
  EXPECT_EQ(hybrid_->GetProperty("Performance", &sum, nullptr), -6);  // depth: none yet
  cv::Mat live = depth_fixture::BumpyMap(600);
  OneFace face(live);
  ASSERT_EQ(face.DetectWith(hybrid_), 0);
  // A fresh zeroed record, so that the values after this call are exactly one measurement of each
  // detector.
  FR_PerformanceStatus once{sizeof(FR_PerformanceStatus), {}};
  ASSERT_EQ(hybrid_->GetProperty("Performance", &once, nullptr), 0);
  FR_PerformanceStatus twice = once;
  ASSERT_EQ(hybrid_->GetProperty("Performance", &twice, nullptr), 0);
  for (int i = 0; i < 6; ++i) {
    // The second detector reports 1 to 6 and the depth time can only add to that, so i + 1 is the
    // lower bound for field i.
    EXPECT_GE(once.times[i], static_cast<uint64_t>(i + 1)) << i;
    EXPECT_EQ(twice.times[i], 2 * once.times[i]) << i;
  }
  {
    auto hold = second_->Hold();
    second_->getPropertyCode = -6;
  }
  FR_PerformanceStatus partial{40, {7, 7, 7, 7, 7, 7}};
  EXPECT_EQ(hybrid_->GetProperty("Performance", &partial, nullptr), -6);
  EXPECT_EQ(partial.size, 40u);  // neither tested nor changed
}

TEST_F(HybridTwoDetectorTest, OptionsGoToBothDetectors) {
  ASSERT_EQ(hybrid_->Initialize(&config_.record), 0);
  // With two detectors mode 1 is accepted, whereas the depth-only hybrid answers -8 to the same
  // call.
  EXPECT_EQ(hybrid_->SetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, 1), 0);
  EXPECT_EQ(second_->optionValue, 1u);
  uint32_t value = 0;
  // Set to a value the depth detector was never given, so reading 7 shows whose answer was written
  // last.
  second_->optionValue = 7;
  EXPECT_EQ(hybrid_->GetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, &value), 0);
  EXPECT_EQ(value, 7u);  // the second detector answers last
  // The depth detector refuses an unknown option: the second is not asked.
  second_->options.clear();
  EXPECT_EQ(hybrid_->SetDetectionOption(3, 0), -4);
  EXPECT_TRUE(second_->options.empty());
  // The depth detector is asked first and accepts this option, so the code of the second one
  // decides the outcome.
  second_->optionCode = -11;
  EXPECT_EQ(hybrid_->SetDetectionOption(FR_LIVENESS_OPTION_GOAL_LEVEL, 1), -11);
  EXPECT_EQ(hybrid_->GetDetectionOption(FR_LIVENESS_OPTION_GOAL_LEVEL, &value), -11);
}

TEST_F(HybridTwoDetectorTest, ASilentWorkerGivesUpOnlyOnceTheRecordsAreLetGo) {
  ASSERT_EQ(hybrid_->Initialize(&config_.record), 0);
  // The limit of 20 ms is far below the 1500 ms of silence, so the second worker is bound to time
  // out.
  hybrid()->SetWaitLimit(std::chrono::milliseconds(20));
  {
    auto hold = second_->Hold();
    second_->silence = std::chrono::milliseconds(1500);
    second_->script = {HybridResult(5, 0.11f)};
  }
  cv::Mat live = depth_fixture::BumpyMap(600);
  {
    // Records that end with this scope: a worker reading them later is a use after scope.
    auto face = std::make_unique<OneFace>(live);
    // The call reports the timeout, yet returns only after the detector is done with the caller's
    // records. It therefore lasts about as long as the silence, not 20 ms.
    EXPECT_EQ(face->DetectWith(hybrid_), -6);
    EXPECT_EQ(face->result.status, 99u);
    auto hold = second_->Hold();
    EXPECT_EQ(second_->finished, second_->detects);  // the late detector had already returned
  }
  // Back to the default limit, so that the next detection does not depend on how fast the machine
  // is.
  hybrid()->SetWaitLimit(LivenessDetectWorker::kDefaultWaitLimit);
  {
    auto hold = second_->Hold();
    second_->silence = std::chrono::milliseconds(0);
    second_->script = {HybridResult(1, 0.5f)};
  }
  OneFace next(live);
  ASSERT_EQ(next.DetectWith(hybrid_), 0);  // the late answer (status 5) was dropped
  EXPECT_EQ(next.result.status, FR_LIVENESS_STATUS_REAL);
}

TEST_F(HybridTwoDetectorTest, ARefusedSecondRequestReleasesTheFirstWorker) {
  ASSERT_EQ(hybrid_->Initialize(&config_.record), 0);
  {
    auto hold = second_->Hold();
    second_->script = {HybridResult(1, 0.5f)};
  }
  cv::Mat live = depth_fixture::BumpyMap(600);
  OneFace held(live);
  std::shared_ptr<LivenessDetectWorker> secondWorker = hybrid()->GetWorkerForTesting(1);
  // Occupies the second worker behind the hybrid's back. The records in `held` must stay alive
  // until the Wait below has collected the answer.
  ASSERT_EQ(secondWorker->AsyncDetect(&held.config, nullptr, &held.depth, &held.box, 1), 0);
  OneFace face(live);
  // The first worker has already taken its request when the second refuses with -2, so the hybrid
  // must clear that request before returning.
  EXPECT_EQ(face.DetectWith(hybrid_), -2);
  EXPECT_EQ(face.result.status, 99u);
  std::vector<FR_FaceLivenessResult> results;
  // The request placed directly is unharmed by the refused one and still delivers its own answer.
  ASSERT_EQ(secondWorker->Wait(&results), 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, FR_LIVENESS_STATUS_REAL);
  ASSERT_EQ(face.DetectWith(hybrid_), 0);  // the first worker holds nothing from the refusal
  EXPECT_EQ(face.result.status, FR_LIVENESS_STATUS_REAL);
}

TEST_F(HybridTwoDetectorTest, FinalizeStopsTheWorkersAndKeepsTheDetectors) {
  ASSERT_EQ(hybrid_->Initialize(&config_.record), 0);
  EXPECT_EQ(hybrid_->Finalize(), 0);
  EXPECT_EQ(hybrid()->GetWorkerForTesting(0), nullptr);
  cv::Mat live = depth_fixture::BumpyMap(600);
  OneFace face(live);
  EXPECT_EQ(face.DetectWith(hybrid_), -8);
  // Options still reach both detectors after Finalize; only the workers are gone.
  EXPECT_EQ(hybrid_->SetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, 0), 0);
  ASSERT_EQ(hybrid_->Initialize(&config_.record), 0);
  {
    auto hold = second_->Hold();
    second_->script = {HybridResult(1, 0.5f)};
  }
  // The same records can be used again because DetectWith resets the result before each call.
  ASSERT_EQ(face.DetectWith(hybrid_), 0);
  EXPECT_EQ(face.result.status, FR_LIVENESS_STATUS_REAL);
}

TEST(HybridLifecycleTest, StopAndDestroyInALoop) {
  Bundle bundle;
  DetectorConfig config(bundle);
  cv::Mat live = depth_fixture::BumpyMap(600);
  // Twelve rounds cover each combination of the remainders by 2, 3 and 4 used below, since 12 is
  // their least common multiple.
  for (int round = 0; round < 12; ++round) {
    auto* second = new ScriptedLivenessDetector;
    second->AddRef();
    // Set without Hold, because no worker exists before Initialize.
    second->script = {HybridResult(1, 0.5f)};
    second->silence = std::chrono::milliseconds(round % 3);
    IOrviLivenessDetector* hybrid = nullptr;
    ASSERT_TRUE(HybridLivenessDetector::CreateInstance(second, &hybrid));
    ASSERT_EQ(hybrid->Initialize(&config.record), 0);
    if (round % 2 == 0) {
      OneFace face(live);
      ASSERT_EQ(face.DetectWith(hybrid), 0) << round;
      EXPECT_EQ(face.result.status, FR_LIVENESS_STATUS_REAL) << round;
    }
    if (round % 4 == 1) {
      // A request left with a worker at stop: dropped, its records not read afterwards.
      auto worker = static_cast<HybridLivenessDetector*>(hybrid)->GetWorkerForTesting(1);
      OneFace held(live);
      ASSERT_EQ(worker->AsyncDetect(&held.config, nullptr, &held.depth, &held.box, 1), 0);
      EXPECT_EQ(hybrid->Finalize(), 0);
      std::vector<FR_FaceLivenessResult> results;
      // The shared pointer keeps the worker object alive after the hybrid has dropped it, so Wait
      // can still be called and must report -8 instead of blocking.
      EXPECT_EQ(worker->Wait(&results), -8);
      EXPECT_TRUE(results.empty());
    }
    // Rounds 0, 3 and 6 initialise a hybrid that is still running; round 9 does so after the
    // Finalize above.
    if (round % 3 == 0) {
      EXPECT_EQ(hybrid->Initialize(&config.record), 0);
    }
    EXPECT_EQ(hybrid->Release(), 0u);
    // A count of 0 proves that no worker, whether stopped, replaced or destroyed, still holds the
    // detector.
    EXPECT_EQ(second->Release(), 0u) << round;
  }
}

// --- The worker on its own --------------------------------------------------------------------

class LivenessWorkerTest : public ::testing::Test {
 protected:
  // map_ is declared before face_, whose depth record points into the pixels of map_.
  LivenessWorkerTest() : map_(depth_fixture::FlatMap(600)), face_(map_) {
    detector_ = new ScriptedLivenessDetector;
    detector_->AddRef();
    worker_ = std::make_unique<LivenessDetectWorker>(detector_);
  }
  ~LivenessWorkerTest() override {
    // The worker goes first, since it holds a reference to the detector and the count below must
    // reach 0.
    worker_.reset();
    EXPECT_EQ(detector_->Release(), 0u);
  }
  // Passes records that are fixture members, so they outlive any request still pending when a test
  // ends.
  int32_t Ask() {
    return worker_->AsyncDetect(&face_.config, nullptr, &face_.depth, &face_.box, 1);
  }

  cv::Mat map_;
  OneFace face_;
  ScriptedLivenessDetector* detector_ = nullptr;
  std::unique_ptr<LivenessDetectWorker> worker_;
};

TEST_F(LivenessWorkerTest, RequestChecks) {
  FR_LivenessDetectConfig shortConfig = face_.config;
  shortConfig.size = 55;
  LivenessDetectWorker empty(nullptr);
  empty.Start();
  std::vector<FR_FaceLivenessResult> results;
  // The calls run in list order, so all but the last meet a worker_ that has not been started. A
  // bad argument still gives its own code, which shows that the arguments are checked before the
  // running state.
  struct Case {
    const char* what;
    int32_t code;
    int32_t expected;
  } cases[] = {
      {"not started", Ask(), -8},
      {"null config", worker_->AsyncDetect(nullptr, nullptr, nullptr, &face_.box, 1), -4},
      {"short config", worker_->AsyncDetect(&shortConfig, nullptr, nullptr, &face_.box, 1), -7},
      {"no faces", worker_->AsyncDetect(&face_.config, nullptr, nullptr, &face_.box, 0), -4},
      {"no detector", empty.AsyncDetect(&face_.config, nullptr, nullptr, &face_.box, 1), -8},
      {"nothing asked", worker_->Wait(&results), -8},
      {"null list", worker_->Wait(nullptr), -4},
      {"start", worker_->Start(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
  EXPECT_EQ(detector_->detects, 0);
}

TEST_F(LivenessWorkerTest, OneRequestAtATimeAndTheListsChangePlaces) {
  detector_->script = {HybridResult(2, 0.25f)};
  // A positive code, to show that Wait returns whatever the detector returned and not just 0 or an
  // error.
  detector_->detectCode = 3;
  ASSERT_EQ(worker_->Start(), 0);
  ASSERT_EQ(Ask(), 0);
  EXPECT_EQ(Ask(), -2);  // the first answer is not collected yet
  // Four stale entries that must not survive: Wait replaces the whole list and leaves one entry
  // per face asked.
  std::vector<FR_FaceLivenessResult> results(4, HybridResult(9, 9));
  ASSERT_EQ(worker_->Wait(&results), 3);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, 2u);
  EXPECT_FLOAT_EQ(results[0].confidence, 0.25f);
  detector_->script.clear();  // the worker's fresh entries stand
  ASSERT_EQ(Ask(), 0);
  ASSERT_EQ(worker_->Wait(&results), 3);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].size, 12u);
  EXPECT_EQ(results[0].status, 0u);
  // Three requests were made but only two reached the detector; the one refused with -2 did not.
  EXPECT_EQ(detector_->detects, 2);
}

TEST_F(LivenessWorkerTest, TimeOutDropsTheLateAnswer) {
  ASSERT_EQ(worker_->Start(), 0);
  // A limit of zero makes Wait time out at once, however fast the thread is.
  worker_->SetWaitLimit(std::chrono::milliseconds(0));
  detector_->silence = std::chrono::milliseconds(300);
  detector_->script = {HybridResult(4, 0.5f)};
  std::vector<FR_FaceLivenessResult> results;
  ASSERT_EQ(Ask(), 0);
  detector_->WaitEntered(1);  // the detector is at work on the records
  EXPECT_EQ(worker_->Wait(&results), -6);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(detector_->finished, 1);  // Wait came back only once the detector had
  worker_->SetWaitLimit(LivenessDetectWorker::kDefaultWaitLimit);
  detector_->silence = std::chrono::milliseconds(0);
  detector_->script = {HybridResult(1, 0.5f)};
  ASSERT_EQ(Ask(), 0);
  ASSERT_EQ(worker_->Wait(&results), 0);
  // Status 1 and not 4: the answer that came too late is not handed to the next request.
  EXPECT_EQ(results[0].status, 1u);
}

TEST_F(LivenessWorkerTest, StartAndStopInALoop) {
  detector_->script = {HybridResult(1, 0.5f)};
  // Of the 25 even rounds, 13 collect their answer (0, 4, up to 48) and 12 stop the worker with
  // the request still open.
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(worker_->Start(), 0);
    if (round % 2 == 0) {
      ASSERT_EQ(Ask(), 0);
      if (round % 4 == 0) {
        std::vector<FR_FaceLivenessResult> results;
        ASSERT_EQ(worker_->Wait(&results), 0);
      }
    }
    worker_->Finalize();
    EXPECT_EQ(Ask(), -8);
  }
  // An upper bound only, because a request open at Finalize may or may not have reached the
  // detector.
  EXPECT_LE(detector_->detects, 25);
}

}  // namespace

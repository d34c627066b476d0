/*
 * Tests the face and person trackers, which translate the caller's camera ids into engine
 * channels. A camera must be added before its frames are accepted, and removing it frees its
 * channel for a later camera. The face tracker announces a new channel to the engine, while the
 * person tracker just sends the channel along with each frame. The fake engine records
 * announcements and frames in script_, and the counter collects the answers that come back on
 * engine threads.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "OndraTrackers.h"
#include "ondra_bridge_util.h"

namespace {

using orvi_test::EventuallyTrue;
using orvi_test::FakeOndraTest;

class OndraTrackersTestCounter : public OndraHelper::HVFFaceTrackerCallback,
                                 public OndraHelper::HVFPersonTrackerCallback {
 public:
  bool OnTrackFinish(HVF::Frame*, const HVF::FaceBox*, const HVF::HVFFaceAttr*, uint32_t) override {
    return ++faces > 0;
  }
  bool OnTrackError() override { return ++errors > 0; }
  bool OnPersonTrackFinish(HVF::Frame*, const HVF::PersonBox*, const uint64_t* track_ids,
                           uint32_t count) override {
    // Counts a person only if exactly one arrives with track id 7, so a wrong id or count makes
    // the waiting test time out instead of passing.
    if (count == 1 && track_ids[0] == 7) ++persons;
    return true;
  }
  bool OnPersonTrackError() override { return ++errors > 0; }
  // Raised from engine threads, in one test from several at once, so plain integers would be a
  // data race.
  std::atomic<int> faces{0};
  std::atomic<int> persons{0};
  std::atomic<int> errors{0};
};

// The flag decides whether the face tracker asks the engine for thresholds: with false there is no
// lookup and GetFeatureInfo() stays at zero.
HVF::HVFTrackerConfig OndraTrackersTestConfig(bool feature_threshold) {
  HVF::HVFTrackerConfig config{};
  config.feature_threshold = feature_threshold;
  config.matcher.feature_model_id = 21;
  return config;
}

TEST_F(FakeOndraTest, FaceTrackerReusesChannels) {
  OndraTrackersTestCounter counter;
  int32_t result = -1;
  OndraHelper::HVFFaceTracker tracker(NewOndra(), OndraTrackersTestConfig(false), "/", &counter,
                                      &result);
  ASSERT_EQ(result, 0);
  EXPECT_STREQ(tracker.GetParameter()->model_name, "UH10");
  EXPECT_EQ(tracker.GetFeatureInfo()->far_0_01, 0);  // not asked for
  EXPECT_EQ(script_->threshold_calls, 0);

  EXPECT_TRUE(tracker.AddCamera(100));  // A
  EXPECT_TRUE(tracker.AddCamera(200));  // B
  // Adding a camera that is already known is refused and must not use up another channel.
  EXPECT_FALSE(tracker.AddCamera(200));
  EXPECT_TRUE(tracker.EnqueueFrame(nullptr, 100, 1));
  EXPECT_TRUE(tracker.RemoveCamera(100));
  // Removal works once; the second attempt finds no such camera and returns false.
  EXPECT_FALSE(tracker.RemoveCamera(100));
  EXPECT_FALSE(tracker.IsCamera(100));
  EXPECT_FALSE(tracker.EnqueueFrame(nullptr, 100, 2));  // unknown camera: nothing sent
  EXPECT_TRUE(tracker.AddCamera(300));                  // C takes A's channel
  EXPECT_TRUE(tracker.IsCamera(300));
  EXPECT_TRUE(tracker.EnqueueFrame(nullptr, 300, 3));
  // Two answers, for the frames numbered 1 and 3. The frame numbered 2 was refused before it
  // reached the engine.
  ASSERT_TRUE(EventuallyTrue([&] { return counter.faces == 2; }));

  // The fake engine shares these lists with its own threads, so they are read under its mutex.
  std::lock_guard<std::mutex> lock(script_->mutex);
  // Three cameras were added but only two channels announced, because 300 took over the one that
  // 100 had left.
  ASSERT_EQ(script_->announced_cameras.size(), 2u);
  ASSERT_EQ(script_->tracked_frames.size(), 2u);
  EXPECT_EQ(script_->tracked_frames[0].first, script_->announced_cameras[0]);
  // Camera ids 100 and 300 differ, yet both frames went to the channel announced first.
  EXPECT_EQ(script_->tracked_frames[1].first, script_->announced_cameras[0]);
  EXPECT_EQ(script_->tracked_frames[1].second, 3);
  EXPECT_NE(script_->announced_cameras[0], 0u);
}

TEST_F(FakeOndraTest, FaceTrackerCamerasComeAndGo) {
  OndraTrackersTestCounter counter;
  int32_t result = -1;
  OndraHelper::HVFFaceTracker tracker(NewOndra(), OndraTrackersTestConfig(true), "/", &counter,
                                      &result);
  ASSERT_EQ(result, 0);
  EXPECT_FLOAT_EQ(tracker.GetFeatureInfo()->far_0_01, 0.9f);
  EXPECT_TRUE(tracker.AddCamera(1));
  EXPECT_TRUE(tracker.AddCamera(2));
  EXPECT_TRUE(tracker.RemoveCamera(1));
  EXPECT_TRUE(tracker.RemoveCamera(2));
  // Camera 2 comes back on one of the two freed channels, so after its removal there are still two
  // channels in total, both free.
  EXPECT_TRUE(tracker.AddCamera(2));
  EXPECT_TRUE(tracker.RemoveCamera(2));
  EXPECT_FALSE(tracker.IsCamera(1));
  EXPECT_FALSE(tracker.IsCamera(2));
  EXPECT_FALSE(tracker.EnqueueFrame(nullptr, 2, 0));

  script_->refuse_add_camera = true;
  EXPECT_TRUE(tracker.AddCamera(5));  // the two free channels: the engine is not asked
  EXPECT_TRUE(tracker.AddCamera(6));
  // Cameras 5 and 6 have used up the free channels, so 7 needs a third and the engine is asked.
  // The refusal must leave no entry behind, or the second attempt below would be rejected as a
  // duplicate.
  EXPECT_FALSE(tracker.AddCamera(7));  // a new channel the engine refuses
  EXPECT_FALSE(tracker.IsCamera(7));
  script_->refuse_add_camera = false;
  EXPECT_TRUE(tracker.AddCamera(7));
  std::lock_guard<std::mutex> lock(script_->mutex);
  // Three announcements in all: two for cameras 1 and 2 and one for the successful attempt with 7.
  // The refused attempt is not in the list.
  EXPECT_EQ(script_->announced_cameras.size(), 3u);
}

TEST_F(FakeOndraTest, FaceTrackerCreationFailures) {
  OndraTrackersTestCounter counter;
  int32_t result = -1;
  // A missing threshold matters here because the config asks for one; creation then ends with 1
  // and no worker stays alive.
  script_->threshold_found = false;
  OndraHelper::HVFFaceTracker no_threshold(NewOndra(), OndraTrackersTestConfig(true), "/", &counter,
                                           &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(no_threshold.get(), nullptr);
  // A tracker without a worker can still be called and simply refuses the frame.
  EXPECT_FALSE(no_threshold.EnqueueFrame(nullptr, 1, 0));
  EXPECT_EQ(script_->workers_alive, 0);

  script_->refuse_worker_initialize = true;
  std::unique_ptr<OndraHelper::HVFFaceTracker> made;
  EXPECT_EQ(OndraHelper::HVFFaceTracker::CreateFaceTracker(
                NewOndra(), OndraTrackersTestConfig(false), "/", &counter, &made),
            1);
  // On failure the caller's pointer stays empty, so no half-made tracker is handed out.
  EXPECT_EQ(made, nullptr);
}

TEST_F(FakeOndraTest, TrackerCallbacksFromSeveralThreadsWhileDestroyed) {
  OndraTrackersTestCounter counter;
  // Four callback threads and a delay of 2 ms make it likely that answers are still arriving when
  // the tracker is destroyed at the end of each round.
  script_->callback_threads = 4;
  script_->answer_delay_ms = 2;
  for (int round = 0; round < 3; ++round) {
    int32_t result = -1;
    OndraHelper::HVFFaceTracker tracker(NewOndra(), OndraTrackersTestConfig(false), "/", &counter,
                                        &result);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(tracker.AddCamera(9));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(tracker.EnqueueFrame(nullptr, 9, i));
  }
  EXPECT_EQ(script_->workers_alive, 0);
  // How many of the 30 frames get answered depends on timing, so the test asks for at least one.
  EXPECT_GT(counter.faces, 0);
}

TEST_F(FakeOndraTest, PersonTrackerHandsTheChannelWithEveryFrame) {
  OndraTrackersTestCounter counter;
  HVF::HVFPersonTrackerConfig config{};
  std::unique_ptr<OndraHelper::HVFPersonTracker> tracker;
  ASSERT_EQ(OndraHelper::HVFPersonTracker::CreatePersonTracker(NewOndra(), config, "/", &counter,
                                                               &tracker),
            0);
  EXPECT_FALSE(tracker->EnqueueFrame(nullptr, 4, 1));
  EXPECT_TRUE(tracker->AddCamera(4));
  EXPECT_TRUE(tracker->AddCamera(5));
  EXPECT_TRUE(tracker->RemoveCamera(4));
  // Camera 6 comes after 4 has left, while 5 still holds its own channel, so 5 and 6 must end up
  // on different ones.
  EXPECT_TRUE(tracker->AddCamera(6));
  // The negative number shows that the frame's value reaches the engine with its sign intact.
  EXPECT_TRUE(tracker->EnqueueFrame(nullptr, 6, -12));
  EXPECT_TRUE(tracker->EnqueueFrame(nullptr, 5, 13));
  ASSERT_TRUE(EventuallyTrue([&] { return counter.persons == 2; }));
  std::lock_guard<std::mutex> lock(script_->mutex);
  ASSERT_EQ(script_->tracked_frames.size(), 2u);
  EXPECT_NE(script_->tracked_frames[0].first, script_->tracked_frames[1].first);
  EXPECT_EQ(script_->tracked_frames[0].second, -12);
  // The person tracker announces nothing, which is why the channel has to travel with the frames.
  EXPECT_TRUE(script_->announced_cameras.empty());
}

}  // namespace

/*
 * Tests the extraction stage of the camera recognizer: what happens between an engine answer about
 * a frame and the event that reports it. An access class writes engine, extractors, dispatchers
 * and task tables straight into the recognizer, and a recording handler collects the events that
 * the dispatchers deliver. The first tests drive the task records and the trigger size calculation
 * on their own. The fixture's tests file a task or start an extraction, let the fake engine answer
 * or call the finish handler themselves, then wait for the event and inspect the task it carries.
 * Engine answers are matched to tasks by the native frame pointer, so a test must use the same
 * sample throughout.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AsyncCameraRecognizerEventDispatcher.h"
#include "LogMessage.h"
#include "OrviCameraRecognizer.h"
#include "OrviDetectTask.h"
#include "OrviExtractTask.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoFrameAllocator.h"
#include "OrviVideoSample.h"
#include "camera_test_setup.h"
#include "ondra_bridge_util.h"
#include "recording_sink.h"

// Puts engine workers and event dispatchers in place without the recognizer thread.
class OrviCameraExtractionTestAccess {
 public:
  // The cast has no runtime check, so the interface pointer must really be an
  // OrviCameraRecognizer.
  static OrviCameraRecognizer* Of(IOrviCameraRecognizer* r) {
    return static_cast<OrviCameraRecognizer*>(r);
  }
  // Must run before the extractors are made, because they take their engine from this field.
  static void SetEngine(IOrviCameraRecognizer* r, std::shared_ptr<HVOndra> engine) {
    Of(r)->m_spEngine = std::move(engine);
  }
  // Writes the mode fields alone and creates no extractor, so a test can choose a path through
  // HandleFaceExtraction independently of which extractors exist.
  static void SetModes(IOrviCameraRecognizer* r, uint32_t features, bool maskId,
                       bool advancedMaskId) {
    Of(r)->m_features = features;
    Of(r)->m_hasMaskIdExtractor = maskId;
    Of(r)->m_hasAdvancedMaskIdExtractor = advancedMaskId;
  }
  // Every extractor of this stage except the mask occlusion extractor.
  static void MakeExtractors(IOrviCameraRecognizer* r) {
    OrviCameraRecognizer* o = Of(r);
    const HVF::HVFFaceAttrConfig config{};
    const std::shared_ptr<HVOndra>& e = o->m_spEngine;
    // The fixture runs on a fake engine, so the extractors need no real model directory here.
    const std::string dir = "/nonexistent";
    o->m_spFaceIdExtractor =
        std::make_shared<OndraHelper::HVFAsyncFaceIdAttrExtractor>(e, config, dir, o);
    // The advanced extractors report to a callback member inside the recognizer, while the plain
    // ones report to the recognizer itself. That keeps the two kinds of answer apart when both are
    // pending for one frame. The address is a raw pointer, so the recognizer must outlive these
    // callbacks.
    o->m_spAdvancedFaceIdExtractor = std::make_shared<OndraHelper::HVFAsyncFaceIdAttrExtractor>(
        e, config, dir, &o->m_advancedIdCallbacks);
    o->m_spFaceMaskIdExtractor =
        std::make_shared<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor>(e, config, dir, o);
    o->m_spAdvancedFaceMaskIdExtractor =
        std::make_shared<OndraHelper::HVFAsyncFaceMaskIdAttrExtractor>(
            e, config, dir, &o->m_advancedIdCallbacks);
    o->m_spFacePoseExtractor =
        std::make_shared<OndraHelper::HVFAsyncFacePoseExtractor>(e, config, dir, o);
    o->m_spFaceMaskPoseExtractor =
        std::make_shared<OndraHelper::HVFAsyncFaceMaskPoseExtractor>(e, config, dir, o);
    o->m_spFaceAttrExtractor =
        std::make_shared<OndraHelper::HVFAsyncFaceAttrExtractor>(e, config, dir, o);
    o->m_spFaceMaskAttrExtractor =
        std::make_shared<OndraHelper::HVFAsyncFaceMaskAttrExtractor>(e, config, dir, o);
  }
  // Fills every slot with its own dispatcher, all feeding the same handler. The handler is passed
  // as a raw pointer and must stay alive until TearDown has finalized the dispatchers.
  static void SetDispatchers(IOrviCameraRecognizer* r, AsyncCameraRecognizerEventHandler* handler) {
    for (int32_t slot = 0; slot < OrviCameraRecognizer::kDispatcherSlotCount; ++slot) {
      int32_t result = FR_OK;
      auto dispatcher = OrviCameraRecognizer::MakeDispatcher(1, handler, &result);
      // A failed ASSERT returns from this helper only; the calling setup carries on with the
      // remaining slots unfilled.
      ASSERT_EQ(result, FR_OK);
      Of(r)->StoreDispatcher(slot, std::move(dispatcher));
    }
  }
  static void TearDown(IOrviCameraRecognizer* r) {
    Of(r)->FinalizeDispatcher();
    Of(r)->FinalizeInferenceEngine();
  }
  // The key is the native frame pointer, the same one the finish handlers receive. Adding a second
  // task for a frame replaces the first.
  static void AddDetectTask(IOrviCameraRecognizer* r, HVF::Frame* frame,
                            std::shared_ptr<OrviDetectTask> task) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->m_detectTasksMutex);
    Of(r)->m_detectTasks[frame] = std::move(task);
  }
  // Kept apart from MakeExtractors because the presence of this extractor decides the detection
  // path: with it, detection waits for the occlusion answer; without it, detection completes from
  // the boxes alone.
  static void MakeMaskOcclusionExtractor(IOrviCameraRecognizer* r) {
    OrviCameraRecognizer* o = Of(r);
    o->m_spFaceMaskOcclusionExtractor =
        std::make_shared<OndraHelper::HVFAsyncFaceMaskOcclusionExtractor>(
            o->m_spEngine, HVF::HVFFaceAttrConfig{}, "/nonexistent", o);
  }
  // A camera the recognizer knows; the tracker path only looks its id up.
  static void RegisterCamera(IOrviCameraRecognizer* r, uint64_t id) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->m_cameraMapMutex);
    Of(r)->m_cameras[id] = nullptr;
    // The scheduler keeps its own record of cameras, so the id is entered in both places under one
    // lock. FaceCounts reads its history from here.
    Of(r)->m_scheduler.AddCamera(id);
  }
  static uint64_t FacesThisPeriod(IOrviCameraRecognizer* r) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->m_cameraMapMutex);
    return Of(r)->m_scheduler.GetFacesThisPeriod();
  }
  static std::vector<uint64_t> FaceCounts(IOrviCameraRecognizer* r, uint64_t id) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->m_cameraMapMutex);
    return Of(r)->m_scheduler.GetFaceCountHistory(id);
  }
  // Adds the plain and the advanced identity tables, so zero means that neither still holds a task
  // waiting for an answer.
  static size_t PendingId(IOrviCameraRecognizer* r) {
    return Of(r)->m_idExtractTasks.tasks.size() + Of(r)->m_advancedIdExtractTasks.tasks.size();
  }
};

namespace {

using BaseObject::scoped_refptr;
using ExtractionAccess = OrviCameraExtractionTestAccess;

// Every error callback ends up as kError. The quality check callbacks that report a result have no
// value here because the recorder ignores them.
enum class StageEvent { kDetection, kExtraction, kId, kPose, kAttr, kMaskId, kMaskPose, kMaskAttr,
                        kTrack, kError, kImage, kFaceImages };

// Which pointers are set depends on the event: detect for kDetection, extract for the extraction
// parts, both for kTrack, neither for images and errors. The code stays 0 except for errors.
struct StageCall {
  StageEvent event;
  std::shared_ptr<OrviDetectTask> detect;
  std::shared_ptr<OrviExtractTask> extract;
  int32_t code = 0;
};

// The stage's events as the recognizer's dispatchers deliver them.
class StageRecorder : public AsyncCameraRecognizerEventHandler {
 public:
  // The camera id is ignored, and the shared pointer is kept. A task therefore stays readable in a
  // test after the recognizer has taken it out of its tables.
  void OnEventDetectionFinish(uint64_t, const std::shared_ptr<OrviDetectTask>& t) override {
    Add({StageEvent::kDetection, t, nullptr});
  }
  void OnEventDetectionError(uint64_t, int32_t code) override { Error(code); }
  void OnEventExtractionFinish(uint64_t, const std::shared_ptr<OrviExtractTask>& t) override {
    Add({StageEvent::kExtraction, nullptr, t});
  }
  void OnEventExtractionError(uint64_t, int32_t code) override { Error(code); }
  void OnEventIdExtractionFinish(uint64_t, const std::shared_ptr<OrviExtractTask>& t) override {
    Add({StageEvent::kId, nullptr, t});
  }
  void OnEventIdExtractionError(uint64_t, int32_t code) override { Error(code); }
  void OnEventPoseExtractionFinish(uint64_t, const std::shared_ptr<OrviExtractTask>& t) override {
    Add({StageEvent::kPose, nullptr, t});
  }
  void OnEventPoseExtractionError(uint64_t, int32_t code) override { Error(code); }
  void OnEventAttrExtractionFinish(uint64_t, const std::shared_ptr<OrviExtractTask>& t) override {
    Add({StageEvent::kAttr, nullptr, t});
  }
  void OnEventAttrExtractionError(uint64_t, int32_t code) override { Error(code); }
  void OnEventMaskIdExtractionFinish(uint64_t,
                                     const std::shared_ptr<OrviExtractTask>& t) override {
    Add({StageEvent::kMaskId, nullptr, t});
  }
  void OnEventMaskIdExtractionError(uint64_t, int32_t code) override { Error(code); }
  void OnEventTrackFinish(uint64_t, const std::shared_ptr<OrviDetectTask>& d,
                          const std::shared_ptr<OrviExtractTask>& e) override {
    Add({StageEvent::kTrack, d, e});
  }
  void OnEventTrackError(uint64_t, int32_t code) override { Error(code); }
  // Only the arrival of image events is recorded; their tasks are not kept, so tests can count
  // them but not look inside.
  void OnEventFaceImageExtraction(uint64_t,
                                  const std::shared_ptr<OrviFaceImageExtractTask>&) override {
    Add({StageEvent::kFaceImages, nullptr, nullptr});
  }
  void OnEventImageExtraction(uint64_t, const std::shared_ptr<OrviImageExtractTask>&) override {
    Add({StageEvent::kImage, nullptr, nullptr});
  }
  // Ignored results are not counted by Total either, so a test cannot use it to notice them.
  void OnEventFaceQualityCheck(uint64_t, const std::shared_ptr<OrviQualityCheckTask>&) override {}
  void OnEventFaceQualityVerifyFinish(uint64_t,
                                      const std::shared_ptr<OrviQualityCheckTask>&) override {}
  void OnEventFaceQualityVerifyError(uint64_t, int32_t code) override { Error(code); }
  void OnEventMaskPoseExtractionFinish(uint64_t,
                                       const std::shared_ptr<OrviExtractTask>& t) override {
    Add({StageEvent::kMaskPose, nullptr, t});
  }
  void OnEventMaskPoseExtractionError(uint64_t, int32_t code) override { Error(code); }
  void OnEventMaskAttrExtractionFinish(uint64_t,
                                       const std::shared_ptr<OrviExtractTask>& t) override {
    Add({StageEvent::kMaskAttr, nullptr, t});
  }
  void OnEventMaskAttrExtractionError(uint64_t, int32_t code) override { Error(code); }

  // The bound only keeps a lost event from hanging the run.
  std::vector<StageCall> WaitFor(StageEvent event, size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked under the lock before waiting, so events that arrived before the
    // call count too. After a timeout the result may hold fewer calls than asked for, which is why
    // callers check its size before indexing.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return Count(event) >= count; });
    // Copies are returned, so a caller can go on using them without the lock and after Clear.
    std::vector<StageCall> found;
    for (const StageCall& call : calls_) {
      if (call.event == event) found.push_back(call);
    }
    return found;
  }
  // Counts every recorded event, errors included, and does not wait: an event still on its way to
  // the handler is not seen.
  size_t Total() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  // Tests that loop over cases call this first, otherwise WaitFor would be satisfied by an event
  // of the previous case.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  // The caller must hold mutex_. Locking it again here would be undefined, since std::mutex is not
  // recursive. Each comparison adds 0 or 1.
  size_t Count(StageEvent event) const {
    size_t count = 0;
    for (const StageCall& call : calls_) count += call.event == event;
    return count;
  }
  // The kind of error is lost here, so a test that cares which handler raised it has to trigger
  // them one at a time.
  void Error(int32_t code) { Add({StageEvent::kError, nullptr, nullptr, code}); }
  // Runs on whichever thread delivers the event. The record is appended before waiters are woken,
  // so a woken WaitFor finds it when it counts again.
  void Add(StageCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  // Guards calls_, which dispatchers write while the test thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StageCall> calls_;
};

// The left edge identifies the face in later checks. For x = 10 the box runs from (10, 11) to (20,
// 21).
HVF::FaceBox StageBox(float x) {
  HVF::FaceBox box{};
  box.x = x;
  box.y = x + 1.0f;
  box.xe = x + 10.0f;
  box.ye = x + 11.0f;
  box.score = 0.9f;
  return box;
}

// Only the mask entry is filled; the other occlusion entries stay zero through the value
// initialization.
HVF::FaceMaskOcclusion StageOcclusion(bool masked, float score) {
  HVF::FaceMaskOcclusion occlusion{};
  occlusion.occluded[HVF::kFaceMaskEntry] = masked;
  occlusion.occlusion_scores[HVF::kFaceMaskEntry] = score;
  return occlusion;
}

// Two values of opposite sign: 3 gives {3, -3} with length 2. A copy that stops after the first
// value, or mixes up two faces, shows at once.
HVF::HVFFeatureVector StageFeature(float value) {
  HVF::HVFFeatureVector feature{};
  feature.length = 2;
  feature.values[0] = value;
  feature.values[1] = -value;
  return feature;
}

// An engine record carrying `value` in every block; `masked` sets the record's mask marker.
HVF::HVFFaceAttr StageRecord(float value, bool masked = false) {
  HVF::HVFFaceAttr record{};
  record.feature = StageFeature(value);
  record.age_gender_emotion.age = value;
  // Emotion 2 and gender 1 differ from the zero of an untouched record, so a test can tell a
  // copied block from one that was left out.
  record.age_gender_emotion.emotion = 2;
  record.age_gender_emotion.emotion_scores[2] = value;
  record.age_gender_emotion.gender = 1;
  record.age_gender_emotion.gender_scores[1] = value;
  // Yaw takes the value itself and roll the value plus 2, so a record of 50 gives yaw 50 and roll
  // 52.
  record.pose = {value, value + 1.0f, value + 2.0f};
  record.mask_occlusion.occluded[HVF::kFaceMaskEntry] = masked;
  return record;
}

// Left edges are 10 apart, so each face is recognizable: three boxes start at 10, 20 and 30, and
// two boxes with first = 200 start at 200 and 210.
std::vector<HVF::FaceBox> StageBoxes(size_t count, float first = 10.0f) {
  std::vector<HVF::FaceBox> boxes;
  for (size_t i = 0; i < count; ++i) boxes.push_back(StageBox(first + 10.0f * i));
  return boxes;
}

// ---- The task records.

TEST(OrviDetectTaskTest, ResultsAddTheirBitsAndCompletionCountsFailures) {
  // The second argument is the target that completion is measured against; the third is the camera
  // id.
  OrviDetectTask task(7, 7, 42, nullptr);
  EXPECT_FALSE(task.IsCompleted(0x7));
  // Boxes supply bits 0x6 of the target 0x7. Bit 0x1, the mask occlusions, stays open.
  task.SetResult(StageBoxes(2));
  EXPECT_EQ(task.GetCurrentOptions(), 0x6u);
  EXPECT_TRUE(task.IsCompleted(0x6));
  EXPECT_FALSE(task.IsCompleted(0x7));
  // A failed part counts towards completion but not as a result: 0x6 done and 0x1 failed cover
  // 0x7, while the current options stay 0x6.
  task.SetResultError(0x1);
  EXPECT_TRUE(task.IsCompleted(0x7));
  EXPECT_EQ(task.GetCurrentOptions(), 0x6u);
  // A result that arrives after the failure still adds its bit and leaves the stored boxes alone.
  task.SetResult(std::vector<HVF::FaceMaskOcclusion>{StageOcclusion(true, 0.5f)});
  EXPECT_EQ(task.GetCurrentOptions(), 0x7u);
  EXPECT_EQ(task.GetMaskOcclusions().size(), 1u);
  EXPECT_EQ(task.GetFaceBoxs().size(), 2u);
  // Bits outside the target never hold completion up.
  OrviDetectTask plain(7, 6, 42, nullptr);
  // An empty box list is a result like any other. With target 0x6 the question about 0x7 comes
  // down to 0x6, which is now covered.
  plain.SetResult(StageBoxes(0));
  EXPECT_TRUE(plain.IsCompleted(0x7));
  // Completion and the done flag are separate: finishing all parts does not set the flag, SetDone
  // does.
  EXPECT_FALSE(plain.IsDone());
  plain.SetDone();
  EXPECT_TRUE(plain.IsDone());
}

TEST(OrviExtractTaskTest, FrameInfoIsTheSamplesWithTheRecordSize) {
  FR_VideoFrameInfo info{};
  // Differs from the 32 expected below, which shows that the task sets the size itself and copies
  // the other fields.
  info.size = 999;
  info.frameNumber = 7;
  info.timestamp = 8;
  info.reserved2 = 9;
  auto sample = std::make_shared<OrviVideoSample>(info, nullptr);
  OrviExtractTask task(0x8, 0x8, 1, true, StageBoxes(1), {}, sample);
  EXPECT_EQ(task.GetFrameInfo().size, 32u);
  EXPECT_EQ(task.GetFrameInfo().frameNumber, 7u);
  EXPECT_EQ(task.GetFrameInfo().timestamp, 8u);
  EXPECT_EQ(task.GetFrameInfo().reserved2, 9u);
  EXPECT_TRUE(task.IsAdvancedExtraction());
  // A task may be made without a sample; its frame info is then zero except for the size.
  OrviExtractTask bare(0x8, 0x8, 1, false, StageBoxes(1), {}, nullptr);
  EXPECT_EQ(bare.GetFrameInfo().size, 32u);
  EXPECT_EQ(bare.GetFrameInfo().frameNumber, 0u);
}

TEST(OrviExtractTaskTest, SetResultStoresEachPartOnItsOwnFaces) {
  struct Case {
    const char* name;
    uint32_t bits;
    std::vector<bool> masked;  // record markers; the count is the number of records
    bool stored;
    // Expected per face (of two): age, yaw; -1 when the value stays zero.
    std::vector<float> ages;
    std::vector<float> yaws;
  };
  // Record i carries the value i + 1, so a stored 2 came from the second record. With markers
  // {false, true}, the plain bits 0x70 skip the masked record and give ages {1, 0}, while the
  // masked bits 0x1c00 skip the plain one and give {0, 2}.
  const Case cases[] = {
      {"attributes on plain faces", 0x70, {false, true}, true, {1, 0}, {0, 0}},
      {"masked attributes on masked faces", 0x1c00, {false, true}, true, {0, 2}, {0, 0}},
      {"age only", 0x20, {false, false}, true, {1, 2}, {0, 0}},
      {"pose on plain faces", 0x80, {true, false}, true, {0, 0}, {0, 2}},
      {"masked pose on masked faces", 0x200, {true, false}, true, {0, 0}, {1, 0}},
      {"a record short", 0x80 | 0x70, {false}, false, {}, {}},
      {"a record too many", 0x80, {false, false, false}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The task gets no occlusions, so the choice between plain and masked faces can rest only on
    // the marker in each record.
    OrviExtractTask task(0, c.bits, 1, false, StageBoxes(2), {}, nullptr);
    std::vector<HVF::HVFFaceAttr> records;
    for (size_t i = 0; i < c.masked.size(); ++i) {
      records.push_back(StageRecord(i + 1.0f, c.masked[i]));
    }
    // The record count must equal the face count. One or three records for two faces store nothing
    // and return false, yet the bits are still marked as done, so the task does not wait forever
    // for that part.
    EXPECT_EQ(task.SetResult(c.bits, records), c.stored);
    EXPECT_EQ(task.GetCurrentOptions(), c.bits) << "done whether stored or not";
    // 0x1ff8 spans all the extraction bits used in these tests: 0x8, 0x70, 0x80, 0x100, 0x200 and
    // 0x1c00. Asking for all of them works because bits outside the target do not hold completion
    // up.
    EXPECT_TRUE(task.IsCompleted(0x1ff8));
    if (!c.stored) {
      EXPECT_TRUE(task.GetFaceAttributes().empty());
      EXPECT_TRUE(task.GetFacePoses().empty());
      continue;
    }
    // 0x1c70 joins the plain attribute bits 0x70 with the masked ones 0x1c00. The list has an
    // entry for both faces even when one was skipped, so its index remains the face index.
    if ((c.bits & 0x1c70) != 0) {
      ASSERT_EQ(task.GetFaceAttributes().size(), 2u);
      for (size_t i = 0; i < 2; ++i) EXPECT_EQ(task.GetFaceAttributes()[i].age, c.ages[i]) << i;
    }
    // 0x280 joins the plain pose bit 0x80 with the masked one 0x200; both write into the same pose
    // list.
    if ((c.bits & 0x280) != 0) {
      ASSERT_EQ(task.GetFacePoses().size(), 2u);
      for (size_t i = 0; i < 2; ++i) EXPECT_EQ(task.GetFacePoses()[i].yaw, c.yaws[i]) << i;
    }
  }
}

TEST(OrviExtractTaskTest, OnlyTheRequestedAttributeBlocksAreCopied) {
  OrviExtractTask task(0, 0x70, 1, false, StageBoxes(1), {}, nullptr);
  // The record has every block filled, but 0x40 lets only the gender through. Age and emotion keep
  // their zeros until their own bits are delivered.
  ASSERT_TRUE(task.SetResult(0x40, {StageRecord(5.0f)}));
  const HVF::FaceAgeGenderEmotion& stored = task.GetFaceAttributes()[0];
  EXPECT_EQ(stored.gender, 1);
  EXPECT_EQ(stored.gender_scores[1], 5.0f);
  EXPECT_EQ(stored.age, 0.0f);
  EXPECT_EQ(stored.emotion, 0);
  // A later part is merged into the existing entry. Clearing the entry first would lose the gender
  // stored just before.
  ASSERT_TRUE(task.SetResult(0x10, {StageRecord(6.0f)}));
  EXPECT_EQ(task.GetFaceAttributes()[0].emotion, 2);
  EXPECT_EQ(task.GetFaceAttributes()[0].emotion_scores[2], 6.0f);
  EXPECT_EQ(task.GetFaceAttributes()[0].gender_scores[1], 5.0f) << "kept from the first part";
}

TEST(OrviExtractTaskTest, FeaturesAreCopiedUpToTheirRoom) {
  OrviExtractTask task(0, 0x108, 1, false, StageBoxes(2), {}, nullptr);
  std::vector<HVF::HVFFaceAttr> records = {StageRecord(1.0f), StageRecord(2.0f)};
  records[1].feature.length = 5000;  // an engine length past the record
  ASSERT_TRUE(task.SetResult(0x8, records));
  ASSERT_EQ(task.GetFaceIdAttributes().size(), 2u);
  EXPECT_EQ(task.GetFaceIdAttributes()[0].length, 2u);
  EXPECT_EQ(task.GetFaceIdAttributes()[0].values[1], -1.0f);
  // The length is cut to the room of the record, so a reader that trusts it stays inside the
  // values array.
  EXPECT_EQ(task.GetFaceIdAttributes()[1].length, HVF::kMaxFaceFeatureLength);
  EXPECT_TRUE(task.GetFaceMaskIdAttributes().empty());
  EXPECT_FALSE(task.IsCompleted(0x100));
  // The same records now go in as a pointer and a count. They carry no mask marker and are stored
  // all the same, so the mask identity part does not filter by marker as the pose and attribute
  // parts do.
  ASSERT_TRUE(task.SetResult(0x100, records.data(), 2));
  EXPECT_EQ(task.GetFaceMaskIdAttributes()[0].values[0], 1.0f);
  EXPECT_TRUE(task.IsCompleted(0x1ff8));
}

TEST(OrviCameraTriggerSizeTest, PendingFramesAreCountedUpToTheBatchSize) {
  struct Case {
    uint32_t batch;
    uint32_t request;
    std::vector<uint32_t> pending;
    uint32_t size;
  };
  // With nothing requested or pending the size is still 1. Request 1 with pending {2, 1} adds up
  // to 4, below the batch of 6. Request 5 with pending {1} gives 6, cut to 4 because the batch is
  // 0. Zeros do not stop the walk: {0, 0, 3} reaches 3 and is cut to the batch of 2.
  const Case cases[] = {
      // Totals 3, 6 and 10: the walk stops past 6, capped at 6.
      {6, 1, {2, 3, 4}, 6},
      // Batch 0: only the first pending frame counts, capped at 4.
      {0, 1, {2, 3, 4}, 3},
      {0, 0, {}, 1},
      {6, 0, {}, 1},
      {6, 2, {}, 2},
      {6, 1, {2, 1}, 4},
      {0, 5, {1}, 4},
      {2, 0, {0, 0, 3}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OrviCameraRecognizer::AdaptiveTriggerSize(c.batch, c.request, c.pending), c.size)
        << c.batch << " " << c.request << " " << c.pending.size();
  }
}

// ---- The stage over the stand-in engine.

class OrviCameraExtractionTest : public orvi_test::FakeOndraTest {
 protected:
  // The order matters: the extractors read the engine field, the allocator is created from the
  // same engine, and the sample needs an initialized allocator.
  void SetUpWithEngine() override {
    recognizer_ = camera_test::NewRecognizer();
    ASSERT_TRUE(recognizer_);
    // The sink is set globally but belongs to this fixture, so the teardown has to take it out
    // again before sink_ is destroyed.
    Logger::LogMessage::SetLogSink(&sink_);
    engine_ = NewOndra();
    ExtractionAccess::SetEngine(r(), engine_);
    ExtractionAccess::MakeExtractors(r());
    ExtractionAccess::SetDispatchers(r(), &recorder_);
    ASSERT_TRUE(OrviVideoFrameAllocator::CreateInstance(engine_, &allocator_));
    const FR_VideoFrameAllocatorConfig pool{sizeof(pool), 64, 48, 4, 2, 0, 1};
    ASSERT_EQ(allocator_->Initialize(&pool), FR_OK);
    sample_ = MakeSample();
    ASSERT_TRUE(sample_);
  }
  void TearDownWithEngine() override {
    // Finalizing comes first, while recorder_ and the sample are still alive, since dispatchers
    // hold the recorder's address. The null checks here and below cover a setup that stopped
    // early.
    if (recognizer_) ExtractionAccess::TearDown(r());
    // The sample's frame came from the allocator's pool, so it is given up before the allocator is
    // released.
    sample_.reset();
    if (allocator_ != nullptr) allocator_->Release();
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }

  IOrviCameraRecognizer* r() { return recognizer_.get(); }
  OrviCameraRecognizer* o() { return ExtractionAccess::Of(r()); }

  std::shared_ptr<OrviVideoSample> MakeSample() {
    // Three bytes per pixel: 64 * 48 * 3 = 9216 bytes, in rows of 64 * 3 = 192, the stride passed
    // below.
    std::vector<uint8_t> pixels(64 * 48 * 3, 0x40);
    const FR_VideoFrameAllocateConfig config{sizeof(config), 64, 48, 64 * 3, 1, 1, 0, 0};
    IOrviVideoFrame* frame = nullptr;
    if (allocator_->AllocateFrame(&config, pixels.data(), &frame) != FR_OK) return nullptr;
    FR_VideoFrameInfo info{};
    info.size = sizeof(info);
    info.frameNumber = 11;
    auto sample = std::make_shared<OrviVideoSample>(info, frame);
    // Gives back the reference obtained from AllocateFrame. The sample goes on using the frame
    // later, so it holds a reference of its own.
    frame->Release();
    return sample;
  }
  // Returns the pointer that serves as key in the task tables. Asking again for the same sample
  // has to give the same pointer, or the finish handlers would not find their task.
  static HVF::Frame* NativeFrame(const std::shared_ptr<OrviVideoSample>& sample) {
    void* native = nullptr;
    EXPECT_EQ(sample->GetFrame()->GetNativeFrame(&native), FR_OK);
    return static_cast<HVF::Frame*>(native);
  }
  // Counts lines that contain the text, not occurrences, over the whole test so far. A looping
  // test has to compare with the count taken before its case.
  size_t Logged(const std::string& text) {
    size_t count = 0;
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }
  // Yields the first recorded extraction task, or null after a timeout. The event may come while
  // parts are still waiting for the engine, so receiving the task does not mean that it is
  // complete.
  std::shared_ptr<OrviExtractTask> ExtractedTask() {
    auto calls = recorder_.WaitFor(StageEvent::kExtraction, 1);
    return calls.empty() ? nullptr : calls.front().extract;
  }

  orvi_test::RecordingSink sink_;
  // Declared before recognizer_ and therefore destroyed after it, as the dispatchers in the
  // recognizer point here.
  StageRecorder recorder_;
  scoped_refptr<IOrviCameraRecognizer> recognizer_;
  std::shared_ptr<HVOndra> engine_;
  // Owns one reference that no smart pointer manages; the teardown releases it.
  IOrviVideoFrameAllocator* allocator_ = nullptr;
  std::shared_ptr<OrviVideoSample> sample_;
};

TEST_F(OrviCameraExtractionTest, DetectionWithoutMaskExtractorGoesOnWithoutOcclusions) {
  HVF::Frame* frame = NativeFrame(sample_);
  const std::vector<HVF::FaceBox> boxes = StageBoxes(2);
  // A frame no table holds changes nothing.
  EXPECT_FALSE(o()->OnFaceDetectionFinish(frame, boxes.data(), 2));
  auto task = std::make_shared<OrviDetectTask>(7, 7, 5, sample_);
  ExtractionAccess::AddDetectTask(r(), frame, task);
  // Called directly, the mask step reports the missing extractor as FR_NOT_INIT. The finish
  // handler below meets the same condition but still delivers the detection.
  EXPECT_EQ(o()->HandleFaceMaskDetection(task, nullptr), FR_NOT_INIT);
  EXPECT_TRUE(o()->OnFaceDetectionFinish(frame, boxes.data(), 2));
  const auto calls = recorder_.WaitFor(StageEvent::kDetection, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].detect, task);
  // The mask bit is set although the occlusion list is empty. Code that reads occlusions must
  // therefore check the size of the list and not rely on bit 0x1.
  EXPECT_EQ(task->GetCurrentOptions(), 0x7u);
  EXPECT_TRUE(task->IsCompleted(0x7));
  EXPECT_TRUE(task->GetMaskOcclusions().empty());
  ASSERT_EQ(task->GetFaceBoxs().size(), 2u);
  EXPECT_EQ(task->GetFaceBoxs()[1].x, boxes[1].x);
  // Taken out: a second answer for the frame finds nothing.
  EXPECT_FALSE(o()->OnFaceDetectionFinish(frame, boxes.data(), 2));
  // Returns at once because the first event is still recorded; a second one delivered by now would
  // make the size 2.
  EXPECT_EQ(recorder_.WaitFor(StageEvent::kDetection, 1).size(), 1u);
}

TEST_F(OrviCameraExtractionTest, MaskResultCompletesTheDetection) {
  ExtractionAccess::MakeMaskOcclusionExtractor(r());
  HVF::Frame* frame = NativeFrame(sample_);
  const std::vector<HVF::FaceBox> boxes = StageBoxes(2);
  auto task = std::make_shared<OrviDetectTask>(7, 7, 5, sample_);
  ExtractionAccess::AddDetectTask(r(), frame, task);
  // The boxes go on to the occlusion extractor from here. The kDetection event awaited below
  // follows once that answer has supplied the missing bit 0x1.
  EXPECT_TRUE(o()->OnFaceDetectionFinish(frame, boxes.data(), 2));
  const auto calls = recorder_.WaitFor(StageEvent::kDetection, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].detect, task);
  EXPECT_EQ(task->GetCurrentOptions(), 0x7u);
  // The stand-in marks entry 1 and scores entry 0 with the box's left edge.
  ASSERT_EQ(task->GetMaskOcclusions().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(task->GetMaskOcclusions()[i].occluded[1]) << i;
    EXPECT_EQ(task->GetMaskOcclusions()[i].occlusion_scores[0], boxes[i].x) << i;
  }
  // The first mask answer took the task out of its table, so another one for this frame is turned
  // away, even with no records.
  EXPECT_FALSE(o()->OnFaceMaskOcclusionExtractionFinish(frame, nullptr, 0));
}

TEST_F(OrviCameraExtractionTest, TrackerFeaturesTravelWithTheFrameOfAKnownCamera) {
  HVF::Frame* frame = NativeFrame(sample_);
  const std::vector<HVF::FaceBox> boxes = StageBoxes(2);
  const std::vector<HVF::HVFFaceAttr> attrs = {StageRecord(3.0f), StageRecord(4.0f)};
  // A camera no longer registered: the result is dropped.
  ExtractionAccess::AddDetectTask(r(), frame, std::make_shared<OrviDetectTask>(7, 7, 8, sample_));
  EXPECT_FALSE(o()->OnTrackFinish(frame, boxes.data(), attrs.data(), 2));
  EXPECT_FALSE(o()->OnTrackFinish(frame, boxes.data(), attrs.data(), 2)) << "taken out";
  // A dropped result leaves no trace: no event, and no faces added to the scheduler's count.
  EXPECT_EQ(recorder_.Total(), 0u);
  EXPECT_EQ(ExtractionAccess::FacesThisPeriod(r()), 0u);

  ExtractionAccess::RegisterCamera(r(), 9);
  // Target 0x6 leaves out the mask bit, so the boxes alone complete the detection side.
  auto task = std::make_shared<OrviDetectTask>(7, 6, 9, sample_);
  ExtractionAccess::AddDetectTask(r(), frame, task);
  EXPECT_TRUE(o()->OnTrackFinish(frame, boxes.data(), attrs.data(), 2));
  const auto calls = recorder_.WaitFor(StageEvent::kTrack, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].detect, task);
  const auto& extract = calls[0].extract;
  ASSERT_TRUE(extract);
  EXPECT_FALSE(extract->IsAdvancedExtraction());
  EXPECT_EQ(extract->GetCameraId(), 9u);
  EXPECT_EQ(extract->GetFaceCount(), 2u);
  ASSERT_EQ(extract->GetFaceIdAttributes().size(), 2u);
  // The tracker's features become identity results directly, in face order: the second record
  // carried 4.
  EXPECT_EQ(extract->GetFaceIdAttributes()[1].values[0], 4.0f);
  EXPECT_EQ(ExtractionAccess::FacesThisPeriod(r()), 2u);
  const std::vector<uint64_t> counts = ExtractionAccess::FaceCounts(r(), 9);
  ASSERT_EQ(counts.size(), 10u);
  // Entry 0 of the ten already includes the two faces of this frame, matching the count for the
  // running period.
  EXPECT_EQ(counts[0], 2u);
}

TEST_F(OrviCameraExtractionTest, SelectedFacesMakeATaskOfTheirOwnInFaceOrder) {
  const std::vector<HVF::FaceBox> boxes = StageBoxes(4);
  const std::vector<HVF::FaceMaskOcclusion> occlusions = {
      StageOcclusion(false, 0.1f), StageOcclusion(false, 0.2f), StageOcclusion(true, 0.3f),
      StageOcclusion(false, 0.4f)};
  const std::vector<HVF::HVFFeatureVector> features = {StageFeature(1), StageFeature(2),
                                                       StageFeature(3), StageFeature(4)};
  FR_VideoFrameAllocateInfo info{sizeof(info), 64, 48, 64, 48};
  struct Case {
    const char* name;
    std::vector<uint8_t> selection;
    int32_t taskOptions;
    bool images;
    bool answer;
    std::vector<size_t> faces;
  };
  // The selection has one byte per face. {0, 1, 0, 1} makes a task of two faces, whose face 0 is
  // the original 1 and whose face 1 is the original 3. No task is made when no face is selected or
  // the task options are 0, and the answer is then false.
  const Case cases[] = {
      {"faces 1 and 3 of 4", {0, 1, 0, 1}, 0x8, false, true, {1, 3}},
      {"every face", {1, 1, 1, 1}, 0x8, false, true, {0, 1, 2, 3}},
      // The images are asked for whether or not a task is made.
      {"no face selected", {0, 0, 0, 0}, 0x8, true, false, {}},
      {"nothing asked", {1, 1, 1, 1}, 0, false, false, {}},
  };
  const std::vector<FR_Rectangle> faceRects(4, FR_Rectangle{0, 0, 8, 8});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.Clear();
    // The counter runs on across cases, so each case compares with its own starting value.
    const int32_t calls = script_->enqueue_calls;
    EXPECT_EQ(o()->HandleExtractionTasks(5, sample_, info, 0x8, c.taskOptions, c.selection.data(),
                                         false, boxes, occlusions, features, c.images,
                                         FR_Rectangle{0, 0, 16, 16}, 1.0f, 0, c.images, faceRects,
                                         std::vector<float>(4, 1.0f), std::vector<int32_t>(4, 0)),
              c.answer);
    if (c.images) {
      EXPECT_EQ(recorder_.WaitFor(StageEvent::kImage, 1).size(), 1u);
      EXPECT_EQ(recorder_.WaitFor(StageEvent::kFaceImages, 1).size(), 1u);
    }
    // The features came along: the identity extractor is not asked.
    EXPECT_EQ(script_->enqueue_calls, calls);
    if (!c.answer) {
      // Two events are the image and the face images; a third would mean that a task had been made
      // after all.
      EXPECT_EQ(recorder_.Total(), c.images ? 2u : 0u);
      continue;
    }
    auto task = ExtractedTask();
    ASSERT_TRUE(task);
    ASSERT_EQ(task->GetFaceCount(), c.faces.size());
    ASSERT_EQ(task->GetMaskOcclusions().size(), c.faces.size());
    ASSERT_EQ(task->GetFaceIdAttributes().size(), c.faces.size());
    // k counts the faces of the new task and face is their original index. Boxes, occlusions and
    // features must be thinned in step, or a feature would end up on another person's box.
    for (size_t k = 0; k < c.faces.size(); ++k) {
      const size_t face = c.faces[k];
      EXPECT_EQ(task->GetFaceBoxs()[k].x, boxes[face].x) << k;
      EXPECT_EQ(task->GetMaskOcclusions()[k].occlusion_scores[HVF::kFaceMaskEntry],
                occlusions[face].occlusion_scores[HVF::kFaceMaskEntry])
          << k;
      EXPECT_EQ(task->GetFaceIdAttributes()[k].values[0], features[face].values[0]) << k;
    }
    EXPECT_TRUE(task->IsCompleted(0x1ff8));
    EXPECT_EQ(task->GetCameraId(), 5u);
    EXPECT_EQ(task->GetFrameInfo().frameNumber, 11u);
  }
}

TEST_F(OrviCameraExtractionTest, IdentityWithoutAskingTheExtractor) {
  struct Case {
    const char* name;
    bool maskMode;
    std::vector<HVF::FaceMaskOcclusion> occlusions;
    std::vector<HVF::HVFFeatureVector> features;
    size_t stored;  // feature records kept; 0 when none
    std::vector<float> firstValues;
  };
  // With two faces but one feature, the whole list is left out instead of being matched in part.
  // In the last case face 0 is masked and loses its feature, while face 1 keeps the value 2, which
  // gives {0, 2}.
  const Case cases[] = {
      // Mask mode without occlusion records: no face is plain, each keeps an empty feature.
      {"mask mode, no occlusion records", true, {}, {}, 2, {0, 0}},
      {"a shorter feature list", false, {}, {StageFeature(1)}, 0, {}},
      {"mask mode keeps masked faces empty",
       true,
       {StageOcclusion(true, 0), StageOcclusion(false, 0)},
       {StageFeature(1), StageFeature(2)},
       2,
       {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.Clear();
    ExtractionAccess::SetModes(r(), 0, c.maskMode, false);
    const int32_t calls = script_->enqueue_calls;
    EXPECT_EQ(o()->HandleFaceExtraction(0x8, 0x8, 5, sample_, StageBoxes(2), c.occlusions,
                                        c.features, false),
              FR_OK);
    // None of these cases sends a request, not even those that end up without a usable feature.
    EXPECT_EQ(script_->enqueue_calls, calls);
    auto task = ExtractedTask();
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->IsCompleted(0x8));
    // Having no feature to store is not a failure here: the identity bit is done and no error bit
    // is set.
    EXPECT_EQ(task->GetErrorOptions(), 0u);
    ASSERT_EQ(task->GetFaceIdAttributes().size(), c.stored);
    for (size_t i = 0; i < c.stored; ++i) {
      EXPECT_EQ(task->GetFaceIdAttributes()[i].values[0], c.firstValues[i]) << i;
    }
  }
}

TEST_F(OrviCameraExtractionTest, MaskedPoseBeforePlainKeepsTheMaskedPoses) {
  // The engine accepts requests but does not answer, so the test can call the finish handlers
  // itself and fix their order.
  script_->face_attr_silent = true;
  ExtractionAccess::SetModes(r(), 0x1, false, false);
  const std::vector<HVF::FaceMaskOcclusion> occlusions = {
      StageOcclusion(false, 0), StageOcclusion(true, 0), StageOcclusion(false, 0)};
  // Face 1 is the masked one of three. The pose is split into two requests, bit 0x200 for that
  // face and bit 0x80 for faces 0 and 2.
  ASSERT_EQ(o()->HandleFaceExtraction(0x1 | 0x80, 0x280, 5, sample_, StageBoxes(3), occlusions,
                                      {}, false),
            FR_OK);
  auto task = ExtractedTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(script_->enqueue_calls, 2) << "one request per part";
  EXPECT_FALSE(task->IsCompleted(0x280));
  HVF::Frame* frame = NativeFrame(sample_);
  // The masked pose extractor got the masked face only, the plain one the two plain faces.
  const std::vector<HVF::HVFFaceAttr> masked = {StageRecord(50.0f)};
  EXPECT_TRUE(o()->OnFaceMaskPoseExtractionFinish(frame, masked.data(), 1));
  // The masked half 0x200 has arrived, and 0x80 of the target 0x280 is still open.
  EXPECT_FALSE(task->IsCompleted(0x280));
  const std::vector<HVF::HVFFaceAttr> plain = {StageRecord(10.0f), StageRecord(30.0f)};
  // The answer holds only the plain faces, so its records have to be spread out: the first goes to
  // face 0 and the second to face 2. Face 1 must keep the 50 it got from the masked answer.
  EXPECT_TRUE(o()->OnFacePoseExtractionFinish(frame, plain.data(), 2));
  EXPECT_EQ(recorder_.WaitFor(StageEvent::kMaskPose, 1).size(), 1u);
  EXPECT_EQ(recorder_.WaitFor(StageEvent::kPose, 1).size(), 1u);
  EXPECT_TRUE(task->IsCompleted(0x280));
  ASSERT_EQ(task->GetFacePoses().size(), 3u);
  EXPECT_EQ(task->GetFacePoses()[0].yaw, 10.0f);
  EXPECT_EQ(task->GetFacePoses()[1].yaw, 50.0f);
  EXPECT_EQ(task->GetFacePoses()[1].roll, 52.0f);
  EXPECT_EQ(task->GetFacePoses()[2].yaw, 30.0f);
  // Each answer is taken once.
  EXPECT_FALSE(o()->OnFacePoseExtractionFinish(frame, plain.data(), 2));
  // No complaint is logged, since each answer had as many records as faces were sent for that
  // part.
  EXPECT_EQ(Logged("Extrace face"), 0u);
}

TEST_F(OrviCameraExtractionTest, ShortAnswersKeepZeroValuesAndAreLogged) {
  script_->face_attr_silent = true;
  struct Case {
    const char* name;
    int32_t target;
    uint32_t records;
    // A pointer to member lets one loop drive both finish handlers, which share this signature.
    bool (OrviCameraRecognizer::*finish)(HVF::Frame*, const HVF::HVFFaceAttr*, uint32_t);
    const char* message;
    size_t logged;
  };
  const Case cases[] = {
      {"two attribute records for three faces", 0x70, 2,
       &OrviCameraRecognizer::OnFaceAttrExtractionFinish,
       "extract face count is not in expected: 2", 1},
      {"one pose record for three faces", 0x80, 1,
       &OrviCameraRecognizer::OnFacePoseExtractionFinish,
       "Extrace face pose unexpected , Frame ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.Clear();
    // Log lines pile up over the test, so only the difference made by this case is compared.
    const size_t before = Logged(c.message);
    ASSERT_EQ(o()->HandleFaceExtraction(c.target, c.target, 5, sample_, StageBoxes(3), {}, {},
                                        false),
              FR_OK);
    auto task = ExtractedTask();
    ASSERT_TRUE(task);
    std::vector<HVF::HVFFaceAttr> records;
    for (uint32_t i = 0; i < c.records; ++i) records.push_back(StageRecord(10.0f * (i + 1)));
    // The handler returns true for a short answer too: it found its task, and the part counts as
    // finished.
    EXPECT_TRUE((o()->*c.finish)(NativeFrame(sample_), records.data(), c.records));
    EXPECT_TRUE(task->IsCompleted(0x1ff8));
    EXPECT_EQ(Logged(c.message) - before, c.logged);
    // Records keep their positions and the remaining faces stay zero: two records of 10 and 20 for
    // three faces give ages 10, 20 and 0.
    if (c.target == 0x70) {
      ASSERT_EQ(task->GetFaceAttributes().size(), 3u);
      EXPECT_EQ(task->GetFaceAttributes()[0].age, 10.0f);
      EXPECT_EQ(task->GetFaceAttributes()[1].age, 20.0f);
      EXPECT_EQ(task->GetFaceAttributes()[2].age, 0.0f);
      EXPECT_EQ(task->GetFaceAttributes()[2].gender, 0);
    } else {
      ASSERT_EQ(task->GetFacePoses().size(), 3u);
      EXPECT_EQ(task->GetFacePoses()[0].yaw, 10.0f);
      EXPECT_EQ(task->GetFacePoses()[1].yaw, 0.0f);
      EXPECT_EQ(task->GetFacePoses()[2].yaw, 0.0f);
    }
  }
}

TEST_F(OrviCameraExtractionTest, PlainAndAdvancedIdentityOfOneFrameEachFindTheirTask) {
  // The two requests use separate ranges of left edges, 100 against 200 and 210, so a feature that
  // reached the wrong task would show in its value.
  const std::vector<HVF::FaceBox> plainBoxes = StageBoxes(1, 100.0f);
  const std::vector<HVF::FaceBox> advancedBoxes = StageBoxes(2, 200.0f);
  // The delay keeps the first answer outstanding while the second request starts, so both tasks
  // wait under the same frame pointer.
  script_->answer_delay_ms = 20;
  ASSERT_EQ(o()->HandleFaceExtraction(0x8, 0x8, 5, sample_, plainBoxes, {}, {}, false), FR_OK);
  ASSERT_EQ(o()->HandleFaceExtraction(0x8, 0x8, 5, sample_, advancedBoxes, {}, {}, true), FR_OK);
  const auto calls = recorder_.WaitFor(StageEvent::kId, 2);
  ASSERT_EQ(calls.size(), 2u);
  for (const StageCall& call : calls) {
    const auto& task = call.extract;
    SCOPED_TRACE(task->IsAdvancedExtraction() ? "advanced" : "plain");
    EXPECT_TRUE(task->IsCompleted(0x8));
    // The two answers may arrive in either order, so the expected boxes are chosen by the task's
    // own flag and not by its position.
    const auto& boxes = task->IsAdvancedExtraction() ? advancedBoxes : plainBoxes;
    ASSERT_EQ(task->GetFaceIdAttributes().size(), boxes.size());
    // The stand-in answers each face with its box's left edge.
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(task->GetFaceIdAttributes()[i].values[0], boxes[i].x) << i;
    }
  }
  // Guards against the same kind being reported twice, which the checks in the loop would accept.
  EXPECT_NE(calls[0].extract->IsAdvancedExtraction(), calls[1].extract->IsAdvancedExtraction());
  EXPECT_EQ(ExtractionAccess::PendingId(r()), 0u);
}

TEST_F(OrviCameraExtractionTest, PartStartFailuresMarkTheirBitsFailed) {
  struct Case {
    const char* name;
    bool refuse;
    int32_t target;
    uint32_t failed;
  };
  // A refused request fails just its own bits: identity 0x8, pose 0x80 and attributes 0x70
  // together give 0xf8.
  const Case cases[] = {
      {"engine refuses the faces", true, 0x8 | 0x80 | 0x70, 0x8 | 0x80 | 0x70},
      // Masked parts without mask awareness choose no face and complete at once.
      {"masked parts without occlusion", false, 0x200 | 0x1c00, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_.Clear();
    script_->refuse_enqueue = c.refuse;
    // The call returns FR_OK even when the engine refuses every part. The failure is visible only
    // in the task's error bits, and the extraction event is still sent.
    ASSERT_EQ(o()->HandleFaceExtraction(c.target, c.target, 5, sample_, StageBoxes(2), {}, {},
                                        false),
              FR_OK);
    auto task = ExtractedTask();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->GetErrorOptions(), c.failed);
    EXPECT_TRUE(task->IsCompleted(0x1ff8));
  }
  // A missing task and a missing sample are both reported as FR_OUT_OF_MEMORY through the return
  // value.
  EXPECT_EQ(o()->HandleFaceExtraction(nullptr), FR_OUT_OF_MEMORY);
  EXPECT_EQ(o()->HandleFaceExtraction(0x8, 0x8, 5, nullptr, StageBoxes(1), {}, {}, false),
            FR_OUT_OF_MEMORY);
}

TEST_F(OrviCameraExtractionTest, EngineErrorsRaiseTheirErrorEventWithMinusOne) {
  struct Case {
    bool (OrviCameraRecognizer::*error)();
  };
  // These handlers take no frame, so the event they raise cannot name the task concerned; it
  // carries just a code.
  const Case cases[] = {
      {&OrviCameraRecognizer::OnFaceDetectionError},
      {&OrviCameraRecognizer::OnTrackError},
      {&OrviCameraRecognizer::OnFaceMaskOcclusionExtractionError},
      {&OrviCameraRecognizer::OnFaceIdAttrExtractionError},
      {&OrviCameraRecognizer::OnFacePoseExtractionError},
      {&OrviCameraRecognizer::OnFaceAttrExtractionError},
      {&OrviCameraRecognizer::OnFaceMaskIdAttrExtractionError},
      {&OrviCameraRecognizer::OnFaceMaskPoseExtractionError},
      {&OrviCameraRecognizer::OnFaceMaskAttrExtractionError},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    EXPECT_TRUE((o()->*c.error)());
    // The recorder is not cleared between cases, so the number to wait for grows by one each time:
    // the third case waits for three errors.
    const auto calls = recorder_.WaitFor(StageEvent::kError, ++n);
    // Stops the test if the event did not arrive, because back() on an empty list is undefined.
    ASSERT_EQ(calls.size(), n);
    // Events are appended in order of arrival, so the last one belongs to the handler just called.
    EXPECT_EQ(calls.back().code, FR_FAIL);
  }
}

}  // namespace

/*
 * Drives the asynchronous face attribute worker end to end with small networks written to a
 * temporary model folder. Tests queue frames with face boxes, wait on a recording callback for the
 * deliveries, then call Finalize before checking that nothing more arrived. The feature network
 * "ID" returns the mean gray of a face, so a record's first value tells which face it came from.
 * Cases cover each attribute type, refused arguments, delivery order, trigger sizes, a failing
 * extraction, calls from within a callback, shutdown with frames queued, and the timing reports.
 */
#include "ondra/face_attribute_extractor/async_face_extractor/async_face_attr_extractor_imp.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "face_test/model_writer.h"
#include "hv_utility/logging/logging_severity.h"
#include "ondra/face_attribute_extractor/test/attr_member_models.h"
#include "ondra/face_attribute_extractor/test/recording_attr_callback.h"
#include "ondra/face_pose_estimator/test/pose_model_folder.h"
#include "ondra/frame_pool/test/frame_test_pictures.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::AsyncFaceAttrExtractorImp;
using HVF::FaceBox;
using ondra_test::LogCapture;
using ondra_test::RecordingAttrCallback;

constexpr uint32_t kAsyncIdLength = 4;
// The model ids match text keys in the model.json that SetUp writes: 7 leads to "ID" and -3 to
// "NIR_A". Change them together with that JSON.
constexpr int32_t kAsyncIdModelId = 7;
constexpr int32_t kAsyncNirModelId = -3;

// Faces of gray 40, 120 and 200, each 80 x 80, side by side in a 300 x 100 frame.
constexpr float kAsyncFaceLevels[] = {40.0f, 120.0f, 200.0f};

// A face box at (x, y) of `side` with landmarks where a face's eyes, nose and mouth would be.
FaceBox AsyncAttrFace(float x, float y, float side) {
  FaceBox box = ondra_test::SquareBox(x, y, side);
  const float points[10] = {0.3f, 0.35f, 0.7f, 0.35f, 0.5f, 0.55f, 0.35f, 0.75f, 0.65f, 0.75f};
  // The landmarks are filled as ten consecutive floats, x and y alternating, so even indexes are
  // offset by x and odd ones by y. For a box at (10, 10) of side 80, the first point is (10 + 0.3
  // * 80, 10 + 0.35 * 80) = (34, 38).
  float* landmarks = reinterpret_cast<float*>(&box.landmarks);
  for (int i = 0; i < 10; ++i) landmarks[i] = (i % 2 == 0 ? x : y) + points[i] * side;
  return box;
}

// Left edges are 10, 110 and 210 for indexes 0 to 2, the same places where ThreeGrayFacesFrame
// paints. An index above 2 would lie outside the 300 pixel wide picture.
FaceBox AsyncAttrFaceOfLevel(int index) { return AsyncAttrFace(10.0f + 100.0f * index, 10, 80); }

// Paints the three squares on black, so a crop that strays outside its face would lower the mean
// gray the tests compare.
std::unique_ptr<HVF::CpuFrame> ThreeGrayFacesFrame() {
  cv::Mat picture(100, 300, CV_8UC3, cv::Scalar::all(0));
  for (int i = 0; i < 3; ++i) {
    picture(cv::Rect(10 + 100 * i, 10, 80, 80)).setTo(cv::Scalar::all(kAsyncFaceLevels[i]));
  }
  return ondra_test::FrameHolding(picture);
}

// The model name field as it must read: the name, then zeros to the end.
std::string ZeroPaddedName(const std::string& name) {
  // The name must not be longer than the field, or the unsigned subtraction would wrap to a huge
  // count.
  return name + std::string(HVF::kModelNameSize - name.size(), '\0');
}

// Holds one worker with everything it needs to run. SetUp writes just the feature network; tests
// that need other attribute types call WriteEveryModel first, and a missing network serves as a
// failure case.
class AsyncFaceAttrExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.inferenceEngine = HVF::HVF_IE_NCNN;
    config_.threadCount = 1;
    config_.feature_model_id = kAsyncIdModelId;
    config_.nir_antispoofing_model_id = kAsyncNirModelId;
    folder().WriteText("model.json", R"({"nn": {"face_attr": "fa"}, "face_pose": "pose", )"
                                     R"("face_extraction_model_list": {"7": "ID"}, )"
                                     R"("nir_antispoofing_model_list": {"-3": "NIR_A"}})");
    ondra_test::AddChannelMeanIdentityModel(&folder(), "ID", kAsyncIdLength);
    // Both frames show the same picture, so the tests tell them apart by pointer, not by content.
    frame_ = ThreeGrayFacesFrame();
    other_frame_ = ThreeGrayFacesFrame();
  }

  ondra_test::AttrModelFolder& folder() { return pose_folder_.folder(); }

  // The models of every attribute type beside "ID".
  void WriteEveryModel() {
    // The listed sizes have to match what each extractor checks when it is initialised. "FA_M"
    // needs six outputs of three values and three of one, and "NIR_A" a first output of eight.
    ondra_test::AddZeroModel(&folder(), "FE", {7});
    ondra_test::AddZeroModel(&folder(), "FA", {205});
    ondra_test::AddZeroModel(&folder(), "FG", {2});
    ondra_test::AddZeroModel(&folder(), "FA_M", {3, 3, 3, 3, 3, 3, 1, 1, 1});
    ondra_test::AddZeroModel(&folder(), "FG_M", {2});
    ondra_test::AddZeroModel(&folder(), "FMD", {2, 2, 2, 2, 2});
    ondra_test::AddZeroModel(&folder(), "FQE", {1});
    ondra_test::AddZeroModel(&folder(), "FQE_M", {1});
    ondra_test::AddZeroModel(&folder(), "NIR_A", {8});
    pose_folder_.WriteFsa("FSA", ondra_test::FsaSample());
    pose_folder_.WriteFsa("MFSA", ondra_test::FsaSample());
    pose_folder_.WriteConstantSvrs(1, 2, 3);
    WriteEyeRegionModel();
  }

  // Two gray patches of 24 x 24 from a 96 x 48 warp; three outputs of two values.
  void WriteEyeRegionModel() {
    face_test::ModelWriter model;
    // Pools the input to its mean and splits that three ways, so each named output gets an input
    // of its own.
    model.Input("data").GlobalPooling("data", "mean", true).Split("mean", {"m0", "m1", "m2"});
    const char* const outputs[] = {"eye", "eyebrow", "glasses"};
    for (int o = 0; o < 3; ++o) {
      model.InnerProduct("m" + std::to_string(o), outputs[o], 2, {0, 0}, {0.25f, 0.75f});
    }
    folder().WriteNetwork("ERF", model);
    Json::Value& ie = folder().ie_desc()["ERF"];
    // Inputs and outputs are named by number in the order the network creates them: data is 0, the
    // mean 1, the three copies 2 to 4, and the results 5, 6 and 7. Adding a layer above would
    // shift these numbers.
    ie["input_name"] = "0";
    Json::Value& general = folder().general_desc()["ERF"];
    for (int o = 0; o < 3; ++o) {
      ie["output_name_list"].append(std::to_string(5 + o));
      general["output_size_list"].append(2);
    }
    general["face_size"].append(24);
    general["face_size"].append(24);
    general["use_warp"] = false;
    general["use_warp_and_crop"] = true;
    // Five x, y pairs in the 96 x 48 warp, in the order of the landmarks of AsyncAttrFace. They
    // mirror about x = 48: the first two points are at 30 and 66, the last two at 34 and 62.
    for (float v : {30, 16, 66, 16, 48, 26, 34, 36, 62, 36}) general["ref_anchors"].append(v);
    // Comes last, once both description entries are complete.
    folder().WriteDescriptions();
  }

  // Uses the fixture's config_ as it stands at the call, so a test sets its flags beforehand, and
  // leaves the outcome in parameter_.
  bool Initialize(HVF::FaceAttrType type, RecordingAttrCallback* callback) {
    return extractor_.Initialize(type, &config_, folder().model_dir().c_str(), callback,
                                 &parameter_);
  }

  bool EnqueueBoxes(HVF::Frame* frame, const std::vector<FaceBox>& boxes) {
    return extractor_.EnqueueFaces(frame, boxes.data(), static_cast<uint32_t>(boxes.size()));
  }

  LogCapture log_;
  ondra_test::PoseModelFolder pose_folder_;
  HVF::HVFFaceAttrConfig config_{};
  HVF::FaceAttrParameter parameter_{};
  std::unique_ptr<HVF::CpuFrame> frame_;
  std::unique_ptr<HVF::CpuFrame> other_frame_;
  RecordingAttrCallback callback_;
  // Declared last and therefore destroyed first, while the callback, the frames and the model
  // folder that its worker may use still exist.
  AsyncFaceAttrExtractorImp extractor_;
};

// Goes through the attribute types with a single worker object, initialising, delivering and
// finalizing in each round. That also shows that nothing of one type leaks into the next.
TEST_F(AsyncFaceAttrExtractorTest, EveryTypeInitialisesItsExtractorAndDeliversThroughIt) {
  WriteEveryModel();
  struct Case {
    HVF::FaceAttrType type;
    bool masked_models;
    bool masked_pose;
    bool masked_quality;
    const char* name;
    int64_t value;  // of the parameter record; -1: not the worker's business
  };
  // The three flags are the masked models, masked pose and masked quality switches. They select
  // another network for the same type, as with "FQE" and "FQE_M" for the quality score.
  const Case cases[] = {
      {HVF::FACE_ATTR_FEATURE, false, false, false, "ID", kAsyncIdLength},
      {HVF::FACE_ATTR_AGE_GENDER_EMOTION, false, false, false, "FA", -1},
      {HVF::FACE_ATTR_AGE_GENDER_EMOTION, true, false, false, "FA_M", -1},
      {HVF::FACE_ATTR_POSE, false, false, false, "FusedPose", -1},
      {HVF::FACE_ATTR_POSE, false, true, false, "MFSA", -1},
      {HVF::FACE_ATTR_MASK_OCCLUSION, false, false, false, "FMD", -1},
      {HVF::FACE_ATTR_EYE_REGION, false, false, false, "ERF", -1},
      {HVF::FACE_ATTR_QUALITY_SCORE, false, false, false, "FQE", 1},
      {HVF::FACE_ATTR_QUALITY_SCORE, false, false, true, "FQE_M", 1},
      {HVF::FACE_ATTR_NIR_ANTISPOOFING, false, false, false, "NIR_A", -1},
      {HVF::FACE_ATTR_POSE_SVR, false, false, false, "", -1},
      {HVF::FACE_ATTR_POSE_FSA, false, false, false, "FSA", -1},
  };
  config_.enable_age = config_.enable_gender = config_.enable_emotion = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.name);
    config_.use_masked_models = c.masked_models;
    config_.use_masked_pose = c.masked_pose;
    config_.use_masked_quality = c.masked_quality;
    // Filling the field with 'x' makes any byte that Initialize leaves unwritten show up in the
    // comparison, which covers the whole field and not just the text up to the first zero.
    std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
    RecordingAttrCallback callback;
    // The log is emptied in each round so that the count of one below refers to this Initialize
    // alone.
    log_.Clear();
    ASSERT_TRUE(Initialize(c.type, &callback));
    EXPECT_EQ(std::string(parameter_.model_name, sizeof(parameter_.model_name)),
              ZeroPaddedName(c.name));
    if (c.value >= 0) {
      EXPECT_EQ(parameter_.value, static_cast<uint32_t>(c.value));
    }
    EXPECT_EQ(log_.Count("model name = " + std::string(c.name) + ", batch_size_ = 1",
                         hv_utility::LS_INFO),
              1);
    EXPECT_EQ(extractor_.GetBatchSize(), 1u);

    // Two boxes on one frame must come back as a single delivery with two records.
    ASSERT_TRUE(EnqueueBoxes(frame_.get(), {AsyncAttrFaceOfLevel(0), AsyncAttrFaceOfLevel(2)}));
    ASSERT_TRUE(callback.WaitForDeliveries(1));
    const RecordingAttrCallback::Delivery delivery = callback.deliveries()[0];
    EXPECT_EQ(delivery.model_name, c.name);
    EXPECT_EQ(delivery.frame, frame_.get());
    EXPECT_EQ(delivery.records.size(), 2u);
    // The callback is local to this round, so the worker has to be stopped before the object goes
    // out of scope. The error count is read afterwards, when it can no longer change.
    EXPECT_TRUE(extractor_.Finalize());
    EXPECT_EQ(callback.errors(), 0);
    EXPECT_EQ(extractor_.GetBatchSize(), 1u);
  }
}

// Checks each failing Initialize for its log messages, a cleared name field and a worker that
// refuses further calls.
TEST_F(AsyncFaceAttrExtractorTest, InitializeFailuresLeaveTheWorkerNotInitialised) {
  ondra_test::AttrModelFolder empty;
  struct Case {
    // Kept as a plain integer because 14 and 0 are types the worker does not support; the cast is
    // made at the call.
    int32_t type;
    std::string model_dir;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {14, folder().model_dir(), {"unsupported type = 14", "failed in CreateExtractor"}},
      {0, folder().model_dir(), {"unsupported type = 0", "failed in CreateExtractor"}},
      {HVF::FACE_ATTR_FEATURE,
       empty.model_dir() + "missing/",
       {"failed in desc_helper.Initialize", "failed in CreateExtractor"}},
      // No "FMD" network in the folder.
      {HVF::FACE_ATTR_MASK_OCCLUSION,
       folder().model_dir(),
       {"failed in extractor_->Initialize for 4", "failed in CreateExtractor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    log_.Clear();
    // Starting from 'x' shows that a failed Initialize clears the field, and does not merely leave
    // it alone.
    std::memset(parameter_.model_name, 'x', sizeof(parameter_.model_name));
    EXPECT_FALSE(extractor_.Initialize(static_cast<HVF::FaceAttrType>(c.type), &config_,
                                       c.model_dir.c_str(), &callback_, &parameter_));
    for (const std::string& message : c.messages) {
      EXPECT_EQ(log_.Count(message, hv_utility::LS_ERROR), 1) << message;
    }
    EXPECT_EQ(std::string(parameter_.model_name, sizeof(parameter_.model_name)),
              ZeroPaddedName(""));
    EXPECT_EQ(extractor_.GetBatchSize(), 1u);
    EXPECT_FALSE(EnqueueBoxes(frame_.get(), {AsyncAttrFaceOfLevel(0)}));
    EXPECT_FALSE(extractor_.SetExecutionTriggerSize(1));
    // One message comes from the refused queueing and one from the refused trigger size.
    EXPECT_EQ(log_.Count("non-inited", hv_utility::LS_ERROR), 2);
  }

  // Null arguments are refused before anything is read or written.
  const std::string dir = folder().model_dir();
  log_.Clear();
  EXPECT_FALSE(
      extractor_.Initialize(HVF::FACE_ATTR_FEATURE, nullptr, dir.c_str(), &callback_, &parameter_));
  EXPECT_FALSE(
      extractor_.Initialize(HVF::FACE_ATTR_FEATURE, &config_, nullptr, &callback_, &parameter_));
  EXPECT_FALSE(
      extractor_.Initialize(HVF::FACE_ATTR_FEATURE, &config_, dir.c_str(), &callback_, nullptr));
  EXPECT_EQ(log_.Count("invalid argument", hv_utility::LS_ERROR), 3);
  // Finalize succeeds even though no Initialize has.
  EXPECT_TRUE(extractor_.Finalize());
  EXPECT_EQ(callback_.deliveries().size(), 0u);
}

// Order {2, 0, 1} must give first values of 200, 40 and 120. Sorting the faces by position would
// give 40, 120 and 200 and fail.
TEST_F(AsyncFaceAttrExtractorTest, DeliversEachFramesRecordsInBoxOrder) {
  ASSERT_TRUE(Initialize(HVF::FACE_ATTR_FEATURE, &callback_));
  // Boxes in an order of their own, not the order of the faces in the picture.
  const std::vector<int> order = {2, 0, 1};
  std::vector<FaceBox> boxes;
  for (int face : order) boxes.push_back(AsyncAttrFaceOfLevel(face));
  ASSERT_TRUE(EnqueueBoxes(frame_.get(), boxes));
  ASSERT_TRUE(callback_.WaitForDeliveries(1));
  const auto delivery = callback_.deliveries()[0];
  EXPECT_EQ(delivery.model_name, "ID");
  EXPECT_EQ(delivery.frame, frame_.get());
  ASSERT_EQ(delivery.records.size(), 3u);
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(delivery.records[i].feature.length, kAsyncIdLength);
    EXPECT_FLOAT_EQ(delivery.records[i].feature.values[0], kAsyncFaceLevels[order[i]]) << i;
  }
  // After Finalize no further delivery can follow, so the count of one is final.
  EXPECT_TRUE(extractor_.Finalize());
  EXPECT_EQ(callback_.deliveries().size(), 1u);
}

TEST_F(AsyncFaceAttrExtractorTest, FramesWithoutFacesAreDeliveredEmptyAndInQueueOrder) {
  ASSERT_TRUE(Initialize(HVF::FACE_ATTR_FEATURE, &callback_));
  // Below the trigger size: taken by the worker once its wait runs out.
  ASSERT_TRUE(extractor_.EnqueueFaces(frame_.get(), nullptr, 0));
  ASSERT_TRUE(callback_.WaitForDeliveries(1));
  EXPECT_TRUE(callback_.deliveries()[0].records.empty());
  EXPECT_EQ(callback_.deliveries()[0].model_name, "ID");

  // An empty frame is queued ahead of one with a face. Deliveries 1 and 2 must keep that order,
  // although the first has nothing to run through the network.
  ASSERT_TRUE(extractor_.EnqueueFaces(frame_.get(), nullptr, 0));
  ASSERT_TRUE(EnqueueBoxes(other_frame_.get(), {AsyncAttrFaceOfLevel(1)}));
  ASSERT_TRUE(callback_.WaitForDeliveries(3));
  const auto deliveries = callback_.deliveries();
  EXPECT_EQ(deliveries[1].frame, frame_.get());
  EXPECT_TRUE(deliveries[1].records.empty());
  EXPECT_EQ(deliveries[2].frame, other_frame_.get());
  ASSERT_EQ(deliveries[2].records.size(), 1u);
  EXPECT_FLOAT_EQ(deliveries[2].records[0].feature.values[0], kAsyncFaceLevels[1]);

  // Boxes are needed when a count is given; a frame always.
  log_.Clear();
  // A count of two with null boxes is refused, while the null boxes with count 0 above were
  // accepted. The second call fails because of its null frame.
  EXPECT_FALSE(extractor_.EnqueueFaces(frame_.get(), nullptr, 2));
  EXPECT_FALSE(extractor_.EnqueueFaces(nullptr, nullptr, 0));
  EXPECT_EQ(log_.Count("invalid argument", hv_utility::LS_ERROR), 2);
  EXPECT_TRUE(extractor_.Finalize());
  EXPECT_EQ(callback_.deliveries().size(), 3u);
}

// The trigger size is refused before Initialize, and afterwards when it exceeds the batch size.
// These models have a batch size of 1, so 2 is too large.
TEST_F(AsyncFaceAttrExtractorTest, TriggerSizeCountsFacesUpToTheBatchSize) {
  EXPECT_FALSE(extractor_.SetExecutionTriggerSize(1));
  EXPECT_EQ(log_.Count("non-inited", hv_utility::LS_ERROR), 1);
  ASSERT_TRUE(Initialize(HVF::FACE_ATTR_FEATURE, &callback_));
  log_.Clear();
  EXPECT_FALSE(extractor_.SetExecutionTriggerSize(2));
  EXPECT_EQ(log_.Count("invalid trigger_size = 2 for batch_size = 1", hv_utility::LS_ERROR), 1);
  EXPECT_TRUE(extractor_.SetExecutionTriggerSize(1));
  // 0 is accepted: the worker then cycles without waiting, and still delivers.
  EXPECT_TRUE(extractor_.SetExecutionTriggerSize(0));
  // With a trigger size of 0, both a frame with a face and an empty one must still arrive.
  ASSERT_TRUE(EnqueueBoxes(frame_.get(), {AsyncAttrFaceOfLevel(0)}));
  ASSERT_TRUE(extractor_.EnqueueFaces(other_frame_.get(), nullptr, 0));
  ASSERT_TRUE(callback_.WaitForDeliveries(2));
  EXPECT_TRUE(extractor_.Finalize());
}

TEST_F(AsyncFaceAttrExtractorTest, AFailedExtractionEndsTheWorkerWithOneError) {
  ASSERT_TRUE(Initialize(HVF::FACE_ATTR_FEATURE, &callback_));
  // A good frame goes first, so the later failure is known to come from the box and not from the
  // setup.
  ASSERT_TRUE(EnqueueBoxes(frame_.get(), {AsyncAttrFaceOfLevel(0)}));
  ASSERT_TRUE(callback_.WaitForDeliveries(1));

  // A box that starts beyond the picture's right edge cannot be cropped.
  ASSERT_TRUE(EnqueueBoxes(other_frame_.get(), {AsyncAttrFace(400, 10, 50)}));
  ASSERT_TRUE(callback_.WaitForErrors(1));
  // The same failure is logged once at each of two levels, while the callback hears of a single
  // error.
  EXPECT_EQ(log_.Count("failed in extractor_.ExtractFaceAttr", hv_utility::LS_ERROR), 1);
  EXPECT_EQ(log_.Count("failed in extractor_->ExtractFaceGenericAttr", hv_utility::LS_ERROR), 1);

  // Later frames are accepted and never delivered.
  ASSERT_TRUE(EnqueueBoxes(frame_.get(), {AsyncAttrFaceOfLevel(1)}));
  ASSERT_TRUE(extractor_.SetExecutionTriggerSize(1));
  EXPECT_TRUE(extractor_.Finalize());
  // Still the one delivery from before the failure, and still one error, so the frame queued later
  // caused neither.
  EXPECT_EQ(callback_.deliveries().size(), 1u);
  EXPECT_EQ(callback_.errors(), 1);
}

// Queues a second frame from inside the delivery of the first. This would hang or fail if the
// worker held its queue lock while calling back.
TEST_F(AsyncFaceAttrExtractorTest, ACallbackMayEnqueueOnItsOwnWorker) {
  ASSERT_TRUE(Initialize(HVF::FACE_ATTR_FEATURE, &callback_));
  HVF::Frame* const second = other_frame_.get();
  // Atomic because the hook sets it on the worker's thread and the test reads it on its own.
  std::atomic<bool> enqueued{false};
  callback_.SetFinishHook([&](const RecordingAttrCallback::Delivery& delivery) {
    // Without this test the delivery of the second frame would queue that frame again, and so on
    // without end.
    if (delivery.frame != second) {
      const FaceBox box = AsyncAttrFaceOfLevel(2);
      enqueued = extractor_.EnqueueFaces(second, &box, 1);
    }
  });
  ASSERT_TRUE(EnqueueBoxes(frame_.get(), {AsyncAttrFaceOfLevel(0)}));
  ASSERT_TRUE(callback_.WaitForDeliveries(2));
  // The second delivery follows the return of the first callback, so the flag has been set by now.
  EXPECT_TRUE(enqueued);
  const auto deliveries = callback_.deliveries();
  EXPECT_EQ(deliveries[1].frame, second);
  EXPECT_FLOAT_EQ(deliveries[1].records.at(0).feature.values[0], kAsyncFaceLevels[2]);
  EXPECT_TRUE(extractor_.Finalize());
}

// Holds the worker inside its first callback, queues another frame and finalizes meanwhile. The
// waiting frame must be dropped with neither a delivery nor an error.
TEST_F(AsyncFaceAttrExtractorTest, FinalizeDropsQueuedFramesWithoutCallbacks) {
  ASSERT_TRUE(Initialize(HVF::FACE_ATTR_FEATURE, &callback_));
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool entered = false;
  bool released = false;
  callback_.SetFinishHook([&](const RecordingAttrCallback::Delivery&) {
    // Both flags are guarded by gate_mutex. The wait gives the mutex up while it sleeps, which
    // lets the test take it to read entered and later to set released.
    std::unique_lock<std::mutex> lock(gate_mutex);
    entered = true;
    gate.notify_all();
    gate.wait(lock, [&] { return released; });
  });
  ASSERT_TRUE(EnqueueBoxes(frame_.get(), {AsyncAttrFaceOfLevel(0)}));
  {
    std::unique_lock<std::mutex> lock(gate_mutex);
    // The time limit turns a worker that never calls back into a failed test instead of a hang.
    ASSERT_TRUE(gate.wait_for(lock, RecordingAttrCallback::kWaitLimit, [&] { return entered; }));
  }
  // While the worker is inside the first callback: one more frame, then the same frame again
  // before its delivery, which its queue timer refuses.
  ASSERT_TRUE(EnqueueBoxes(other_frame_.get(), {AsyncAttrFaceOfLevel(1)}));
  log_.Clear();
  EXPECT_FALSE(EnqueueBoxes(other_frame_.get(), {AsyncAttrFaceOfLevel(1)}));
  EXPECT_EQ(log_.Count("failed in frame_stats_info_.QueueTimeStart", hv_utility::LS_ERROR), 1);

  // Finalize gets its own thread because the test still has to release the callback. Called here,
  // it would wait for a worker that waits for this very thread.
  std::thread finalizer([&] { extractor_.Finalize(); });
  // Finalize has begun once new frames are refused; give it the moment it needs to ask the
  // worker to stop before the callback returns.
  while (extractor_.SetExecutionTriggerSize(1)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    // Set under the mutex, so the change cannot slip in between the worker's check of the flag and
    // its going to sleep, which would lose the wake-up.
    released = true;
  }
  gate.notify_all();
  // The hook refers to local variables of this test, so Finalize must be over before they go out
  // of scope.
  finalizer.join();
  // Just the frame held in the callback was delivered; the one queued behind it was dropped.
  EXPECT_EQ(callback_.deliveries().size(), 1u);
  EXPECT_EQ(callback_.errors(), 0);
  EXPECT_EQ(extractor_.GetBatchSize(), 1u);
}

TEST_F(AsyncFaceAttrExtractorTest, InitializeTwiceStartsAfresh) {
  WriteEveryModel();
  ASSERT_TRUE(Initialize(HVF::FACE_ATTR_FEATURE, &callback_));
  ASSERT_TRUE(EnqueueBoxes(frame_.get(), {AsyncAttrFaceOfLevel(0)}));
  ASSERT_TRUE(callback_.WaitForDeliveries(1));

  RecordingAttrCallback second;
  // There is no Finalize in between: this call itself has to end the first worker and replace
  // type, model and callback.
  ASSERT_TRUE(Initialize(HVF::FACE_ATTR_QUALITY_SCORE, &second));
  EXPECT_STREQ(parameter_.model_name, "FQE");
  // The same frame may be queued again because its first delivery is over.
  ASSERT_TRUE(EnqueueBoxes(frame_.get(), {AsyncAttrFaceOfLevel(0), AsyncAttrFaceOfLevel(1)}));
  ASSERT_TRUE(second.WaitForDeliveries(1));
  EXPECT_EQ(second.deliveries()[0].model_name, "FQE");
  EXPECT_EQ(second.deliveries()[0].records.size(), 2u);
  // The second callback is destroyed at the end of this test, before the fixture's extractor, so
  // the worker has to stop here.
  EXPECT_TRUE(extractor_.Finalize());
  EXPECT_EQ(callback_.deliveries().size(), 1u);
}

// A clock the test moves; the worker reads it from its own thread.
struct AsyncAttrManualClock {
  // Atomic because the test advances the time while the worker may be reading it. The unit is
  // milliseconds, as the reports checked below show.
  std::atomic<int64_t> now{1'000'000};
  std::function<int64_t()> Reader() {
    // The returned function keeps a pointer to this clock, so the clock must outlive the extractor
    // that reads it.
    return [this] { return now.load(); };
  }
};

TEST(AsyncFaceAttrExtractorStatsTest, ReportsCarryTheModelName) {
  LogCapture log;
  ondra_test::AttrModelFolder folder;
  folder.WriteText("model.json",
                   R"({"nn": {"face_attr": "fa"}, "face_extraction_model_list": {"7": "ID"}})");
  ondra_test::AddChannelMeanIdentityModel(&folder, "ID", kAsyncIdLength);
  HVF::HVFFaceAttrConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.threadCount = 1;
  config.feature_model_id = kAsyncIdModelId;
  HVF::FaceAttrParameter parameter{};
  // Clock and callback are declared before the extractor and are therefore destroyed after it.
  AsyncAttrManualClock clock;
  RecordingAttrCallback callback;
  AsyncFaceAttrExtractorImp extractor(clock.Reader());
  ASSERT_TRUE(extractor.Initialize(HVF::FACE_ATTR_FEATURE, &config, folder.model_dir().c_str(),
                                   &callback, &parameter));
  const std::unique_ptr<HVF::CpuFrame> frame = ThreeGrayFacesFrame();
  const FaceBox box = AsyncAttrFaceOfLevel(0);
  ASSERT_TRUE(extractor.EnqueueFaces(frame.get(), &box, 1));
  // An empty frame behind it: once it is delivered, every stage of the first frame has ended.
  const std::unique_ptr<HVF::CpuFrame> empty_frame = ThreeGrayFacesFrame();
  ASSERT_TRUE(extractor.EnqueueFaces(empty_frame.get(), nullptr, 0));
  ASSERT_TRUE(callback.WaitForDeliveries(2));

  // Time moves just here, so the period is exactly 5001 ms, and the stages of the first two
  // frames, which ran while the clock stood still, measure 0.
  clock.now += 5001;
  const FaceBox boxes[] = {AsyncAttrFaceOfLevel(1), AsyncAttrFaceOfLevel(2)};
  ASSERT_TRUE(extractor.EnqueueFaces(frame.get(), boxes, 2));
  ASSERT_TRUE(callback.WaitForDeliveries(3));
  // Finalizing first lets the worker finish its output before the log is counted.
  ASSERT_TRUE(extractor.Finalize());
  // The frame report of the period that the third frame's queueing closed: two frames, one face.
  EXPECT_EQ(log.Count("[ID] duration 5001 ms, fps", hv_utility::LS_WARNING), 1);
  // Two frames in 5.001 s are 0.40 per second, and one face is 0.20. The third frame and its two
  // faces are not in this period.
  const std::string report = log.Find("[ID] duration 5001 ms, fps = 0.40, face ps = 0.20, ");
  EXPECT_NE(report.find("infer: total time = 0, avg time = 0.00"), std::string::npos) << report;
  EXPECT_NE(report.find("callback: total time = "), std::string::npos) << report;
  // And the worker's own report of its cycles, the only one that times "lock".
  EXPECT_EQ(log.Count("[ID] duration 5001 ms, ", hv_utility::LS_WARNING), 2);
  EXPECT_EQ(log.Count("lock: total time", hv_utility::LS_WARNING), 1);
  const std::string thread_report = log.Find("lock: total time");
  EXPECT_NE(thread_report.find("[ID] duration 5001 ms, "), std::string::npos) << thread_report;
  EXPECT_NE(thread_report.find("run: total time = "), std::string::npos) << thread_report;
}

}  // namespace

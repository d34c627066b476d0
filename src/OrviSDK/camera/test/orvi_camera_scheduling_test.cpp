// The camera recognizer's deliveries of detection and extraction results to the caller's
// handler, its engine error events, and the frame pool growth of its thread, on a recognizer set
// up with the real engine and the fake camera module.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogMessage.h"
#include "OrviCameraRecognizer.h"
#include "OrviDetectTask.h"
#include "OrviExtractTask.h"
#include "OrviSDK/FR_CameraResults.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoFrameAllocator.h"
#include "OrviVideoSample.h"
#include "camera_test_setup.h"
#include "face_test/build_tree_test.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

// Static helpers through which the tests read and change the recognizer's internal state. Those
// that look into the camera tables, the detection task table or the dispatcher slots take the
// matching mutex first, because the recognizer's own thread works on the same data while a test
// runs.
class OrviCameraSchedulingTestAccess {
 public:
  // An unchecked downcast: the pointer must come from a recognizer whose real type is
  // OrviCameraRecognizer, as the fixture's does.
  static OrviCameraRecognizer* Of(IOrviCameraRecognizer* r) {
    return static_cast<OrviCameraRecognizer*>(r);
  }
  // Returned by value, so the caller shares ownership of the engine for as long as it holds the
  // pointer.
  static std::shared_ptr<HVOndra> Engine(IOrviCameraRecognizer* r) { return Of(r)->m_spEngine; }
  // Events are then handled inline, on the calling thread.
  static void EmptyDispatchers(IOrviCameraRecognizer* r) { Of(r)->FinalizeDispatcher(); }
  // Locks one slot at a time and stops at the first that still holds a dispatcher. A false result
  // is therefore just a moment's view, which callers poll until it turns true.
  static bool DispatchersGone(IOrviCameraRecognizer* r) {
    OrviCameraRecognizer* object = Of(r);
    for (int32_t slot = 0; slot < OrviCameraRecognizer::kDispatcherSlotCount; ++slot) {
      std::lock_guard<std::recursive_mutex> lock(object->DispatcherMutex(slot));
      if (object->m_dispatchers[slot]) return false;
    }
    return true;
  }
  static bool ErrorSignalled(IOrviCameraRecognizer* r) { return Of(r)->m_errorEvent.Wait(0); }
  // The two inputs of the pool size: the delay in milliseconds times the frame rate, divided by
  // 1000, capped at maxFrames. Set them before UpdateFramePool, which works from them.
  static void SetPoolLimits(IOrviCameraRecognizer* r, int32_t delayMs, uint32_t maxFrames) {
    Of(r)->m_preferCameraMaxDelay = delayMs;
    Of(r)->m_maxFrameCount = maxFrames;
  }
  static void UpdateFramePool(IOrviCameraRecognizer* r, uint32_t fps) {
    Of(r)->UpdateFramePool(fps);
  }
  static uint32_t FrameCount(IOrviCameraRecognizer* r) { return Of(r)->m_frameCount; }
  static uint32_t Passes(IOrviCameraRecognizer* r) { return Of(r)->m_passCount.load(); }
  // The reference is taken while the camera table is locked, so the adapter stays valid for the
  // test even if the camera leaves the table afterwards. An unknown id gives an empty pointer,
  // which the tests check before use.
  static BaseObject::scoped_refptr<OrviCameraCapturerAdapter> Adapter(IOrviCameraRecognizer* r,
                                                                      uint64_t id) {
    std::lock_guard<std::recursive_mutex> cameras(Of(r)->m_cameraMapMutex);
    auto it = Of(r)->m_cameras.find(id);
    if (it == Of(r)->m_cameras.end()) return BaseObject::scoped_refptr<OrviCameraCapturerAdapter>();
    return it->second;
  }
  static size_t PendingDetections(IOrviCameraRecognizer* r) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->m_detectTasksMutex);
    return Of(r)->m_detectTasks.size();
  }
  // A frame of the camera that the detector has not answered yet; the key is never a real
  // engine frame, so only AnswerDetections takes it out.
  static void AddUnansweredDetection(IOrviCameraRecognizer* r, uint64_t cameraId,
                                     const std::shared_ptr<OrviVideoSample>& sample) {
    // A static has one address for the whole run, so it serves as a unique key; a second call
    // would replace the first entry instead of adding another.
    static char key;
    std::lock_guard<std::recursive_mutex> lock(Of(r)->m_detectTasksMutex);
    Of(r)->m_detectTasks[reinterpret_cast<HVF::Frame*>(&key)] =
        std::make_shared<OrviDetectTask>(7, 6, cameraId, sample);
  }
  // As the detector's answer would: the task leaves the table.
  static void AnswerDetections(IOrviCameraRecognizer* r) {
    std::lock_guard<std::recursive_mutex> lock(Of(r)->m_detectTasksMutex);
    // Empties the whole table, so the tasks of other cameras and of real engine frames would go
    // with it.
    Of(r)->m_detectTasks.clear();
  }
  // Live and retired cameras sit in separate tables under separate mutexes. The release test
  // relies on a camera already being in the retired table once it has left the live one.
  static bool IsLive(IOrviCameraRecognizer* r, uint64_t id) {
    std::lock_guard<std::recursive_mutex> cameras(Of(r)->m_cameraMapMutex);
    return Of(r)->m_cameras.count(id) != 0;
  }
  static bool IsRetired(IOrviCameraRecognizer* r, uint64_t id) {
    std::lock_guard<std::recursive_mutex> retired(Of(r)->m_retiredCamerasMutex);
    return Of(r)->m_retiredCameras.count(id) != 0;
  }
  // Handed out by reference so that a test can hold the recognizer's own lock while it fills in
  // the result of an extraction task.
  static std::recursive_mutex& ExtractMutex(IOrviCameraRecognizer* r) {
    return Of(r)->m_extractTaskMutex;
  }
};

namespace {

using SchedAccess = OrviCameraSchedulingTestAccess;

// Shared by the pool, the sample frame and the queued images, so that the sizes reported to the
// handler can be compared with one pair of numbers.
constexpr uint32_t kSchedWidth = 1280;
constexpr uint32_t kSchedHeight = 720;

// A copy of one detection delivery. The pointers inside results and request are copied as they
// stand and are afterwards fit just for comparing with null; what the tests read of the arrays is
// in the vectors.
struct SchedDetected {
  uint64_t cameraId = 0;
  uint64_t frameNumber = 0;
  FR_DetectResults results{};
  std::vector<FR_FaceInfo> infos;
  FR_DetectExtractRequest request{};
  std::vector<uint8_t> extractFaces;
  std::vector<float> faceImageScales;
};

// The same for an extraction delivery: read the features from the vector, not through the pointer
// kept in results.
struct SchedExtracted {
  uint64_t cameraId = 0;
  FR_ExtractResults results{};
  std::vector<FR_FaceFeature> features;
  FR_AdvancedExtractRequest request{};
};

// Records deliveries and errors for the tests. Callbacks can arrive on the recognizer's threads or
// on several test threads at once, so the lists are guarded by one mutex and the getters return
// copies.
class SchedHandler : public camera_test::QuietHandler {
 public:
  void OnFaceDetected(uint64_t camera, const FR_VideoFrameInfo* info,
                      const FR_DetectResults* results, FR_DetectExtractRequest* request) override {
    SchedDetected call;
    call.cameraId = camera;
    call.frameNumber = info->frameNumber;
    call.results = *results;
    // Without faces the pointer is null and the count 0, which makes an empty range, so no check
    // is needed here.
    call.infos.assign(results->faceInfos, results->faceInfos + results->faceCount);
    call.request = *request;
    // The request's arrays are null for a frame without faces. The scales are read under the same
    // check, which relies on both arrays being present together.
    if (request->extractFaces != nullptr) {
      call.extractFaces.assign(request->extractFaces, request->extractFaces + results->faceCount);
      call.faceImageScales.assign(request->faceImageScales,
                                  request->faceImageScales + results->faceCount);
    }
    // Locked after the copying is done, so the mutex is held just for the append.
    std::lock_guard<std::mutex> lock(mutex_);
    detected_.push_back(std::move(call));
  }
  void OnDetectionError(int32_t code) override { Add(&detectionErrors_, code); }
  void OnFaceExtracted(uint64_t camera, const FR_VideoFrameInfo*, const FR_ExtractResults* results,
                       FR_AdvancedExtractRequest* request) override {
    SchedExtracted call;
    call.cameraId = camera;
    call.results = *results;
    // The face count alone does not tell whether features came along, so the pointer decides;
    // without it the vector stays empty.
    if (results->faceFeatures != nullptr) {
      call.features.assign(results->faceFeatures, results->faceFeatures + results->faceCount);
    }
    call.request = *request;
    std::lock_guard<std::mutex> lock(mutex_);
    extracted_.push_back(std::move(call));
  }
  void OnExtractionError(int32_t code) override { Add(&extractionErrors_, code); }

  std::vector<SchedDetected> Detected() {
    std::lock_guard<std::mutex> lock(mutex_);
    return detected_;
  }
  std::vector<SchedExtracted> Extracted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return extracted_;
  }
  // Codes are kept in order of arrival, repeats included, so a test can also count how often an
  // error was reported.
  std::vector<int32_t> DetectionErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return detectionErrors_;
  }
  std::vector<int32_t> ExtractionErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return extractionErrors_;
  }
  // The bound only keeps a lost event from hanging the run.
  bool WaitForErrors() {
    // The condition is checked under the lock before the first wait, so an error that arrived
    // earlier is not missed. The result is false if 60 seconds pass without an error of either
    // kind.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      return !detectionErrors_.empty() || !extractionErrors_.empty();
    });
  }

 private:
  void Add(std::vector<int32_t>* list, int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    list->push_back(code);
    // Errors alone wake a waiter. Detection and extraction deliveries do not signal, so tests wait
    // for those by polling with SchedEventually.
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SchedDetected> detected_;
  std::vector<SchedExtracted> extracted_;
  std::vector<int32_t> detectionErrors_;
  std::vector<int32_t> extractionErrors_;
};

// Polls a condition that the recognizer thread brings about; the bound only keeps a lost pass
// from hanging the run.
template <class Condition>
bool SchedEventually(Condition condition) {
  // 6000 rounds of 10 ms give at least 60 seconds. The check after the loop catches a condition
  // that came true during the last sleep.
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The engine's box holds two corners, not a corner and a size: SchedBox(300, 80, 120) reaches from
// (300, 80) to (420, 200).
HVF::FaceBox SchedBox(float x, float y, float size) {
  HVF::FaceBox box{};
  box.x = x;
  box.y = y;
  box.xe = x + size;
  box.ye = y + size;
  box.score = 0.9f;
  return box;
}

// Four consecutive values, so features of different faces can be told apart: SchedFeature(5) holds
// 5, 6, 7 and 8.
HVF::HVFFaceAttr SchedFeature(float first) {
  HVF::HVFFaceAttr attr{};
  attr.feature.length = 4;
  for (uint32_t i = 0; i < 4; ++i) attr.feature.values[i] = first + static_cast<float>(i);
  return attr;
}

// Gives each test an initialized recognizer with one open capturer and one sample frame. The
// handler, log sink, bundle and data directory are members, so they outlive the recognizer, which
// is released in the teardown before they are destroyed.
class CameraSchedulingTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    ASSERT_TRUE(camera_test::KeepOndraLoaded());
    recognizer_ = camera_test::CreateRecognizer();
    ASSERT_NE(recognizer_, nullptr);
    // The camera list has to be in place before the recognizer is initialized and asked for a
    // capturer; the capturer made below is for index 0, the one camera in it.
    camera_test::InstallFakeCamera(bundle_.path(), "camera 0|Front|/dev/front|-|-\n");
    Logger::LogMessage::SetLogSink(&sink_);
    // Kept as members so that the strings outlive the config built from them.
    bundlePath_ = bundle_.path();
    dataPath_ = data_.path().string();
    FR_CameraRecognizerConfig config = camera_test::RecognizerConfig(bundlePath_, dataPath_, -1);
    ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
    const FR_CameraCapturerConfig capturerConfig{8, 0};
    ASSERT_EQ(recognizer_->CreateCameraCapturer(0, &capturerConfig, &capturer_, &cameraId_), FR_OK);
    // Comes last because the allocator is created on the engine, which the recognizer has after
    // Initialize.
    MakeSample();
  }

  void TearDownWithBuildTree() override {
    // Frames go before their allocator, and allocator and capturer before the recognizer. The null
    // checks cover a setup that stopped halfway and a test that released the capturer itself. The
    // log sink is detached last, so messages written during finalization still have somewhere to
    // go.
    sample_.reset();
    if (allocator_ != nullptr) allocator_->Release();
    if (capturer_ != nullptr) capturer_->Release();
    EXPECT_EQ(camera_test::FinalizeAndRelease(recognizer_), FR_OK);
    Logger::LogMessage::SetLogSink(nullptr);
  }

  void MakeSample() {
    ASSERT_TRUE(
        OrviVideoFrameAllocator::CreateInstance(SchedAccess::Engine(recognizer_), &allocator_));
    // Using sizeof on the struct inside its own initializer is fine, since the operand is not
    // evaluated; it fills the leading size field.
    const FR_VideoFrameAllocatorConfig poolConfig{
        sizeof(poolConfig), kSchedWidth, kSchedHeight, 2, 2, 0, 1};
    ASSERT_EQ(allocator_->Initialize(&poolConfig), FR_OK);
    // Three bytes per pixel, 1280 x 720 x 3 = 2764800 in all, which matches the row length of 1280
    // x 3 = 3840 passed below.
    std::vector<uint8_t> pixels(static_cast<size_t>(kSchedWidth) * kSchedHeight * 3, 90);
    const FR_VideoFrameAllocateConfig frameConfig{
        sizeof(frameConfig), kSchedWidth, kSchedHeight, kSchedWidth * 3, 1, 1, 0, 0};
    IOrviVideoFrame* frame = nullptr;
    ASSERT_EQ(allocator_->AllocateFrame(&frameConfig, pixels.data(), &frame), FR_OK);
    FR_VideoFrameInfo info{};
    info.size = sizeof(info);
    // An arbitrary number that the delivery test looks for again, to show that the handler was
    // given this sample's frame info.
    info.frameNumber = 41;
    sample_ = std::make_shared<OrviVideoSample>(info, frame);
    // Drops the reference that AllocateFrame handed out. From here on the frame is held through
    // sample_, which is why the teardown resets it before the allocator.
    frame->Release();
  }

  OrviCameraRecognizer* Object() { return SchedAccess::Of(recognizer_); }

  // The sample's frame, queued as the camera module would deliver it.
  void QueueFrame(OrviCameraCapturerAdapter* adapter) {
    FR_Image image{};
    image.size = sizeof(image);
    image.data = sample_->GetFrame().get();
    image.width = kSchedWidth;
    image.height = kSchedHeight;
    image.pixelFormat = 1000;  // a video frame of the pool
    adapter->OnVideoFrame(&sample_->GetInfo(), &image, nullptr);
  }

  // The same frame with face data of the camera's own: a header with no faces and the flags.
  void QueueSeiFrame(OrviCameraCapturerAdapter* adapter, uint64_t frameNumber, uint32_t flags) {
    FR_Image image{};
    image.size = sizeof(image);
    image.data = sample_->GetFrame().get();
    image.width = kSchedWidth;
    image.height = kSchedHeight;
    image.pixelFormat = 1000;
    // The payload is the 24-byte header alone: the face count at byte 16 stays 0 and the flags go
    // to byte 20. With no faces, no records have to follow.
    std::vector<uint8_t> payload(24, 0);
    std::memcpy(payload.data() + 20, &flags, sizeof(flags));
    FR_VideoFrameData data{};
    data.size = sizeof(data);
    data.payload = payload.data();
    data.payloadLength = static_cast<uint32_t>(payload.size());
    // A copy, so that the sample keeps its own number while queued frames can be told apart by
    // theirs.
    FR_VideoFrameInfo info = sample_->GetInfo();
    info.frameNumber = frameNumber;
    adapter->OnVideoFrameAndData(&info, &image, &data);
  }

  // The target names the parts the task still needs, and SetResult answers with the boxes. The
  // boxes start 200 pixels apart and are 120 wide, so they do not overlap: the second runs from x
  // 300 to 420. With faces 0 the task still gets an answer, an empty one.
  std::shared_ptr<OrviDetectTask> DetectTask(uint32_t target, size_t faces) {
    auto task = std::make_shared<OrviDetectTask>(7, target, cameraId_, sample_);
    std::vector<HVF::FaceBox> boxes;
    for (size_t i = 0; i < faces; ++i) boxes.push_back(SchedBox(100.0f + 200.0f * i, 80.0f, 120));
    task->SetResult(boxes);
    return task;
  }

  // The task is returned without results. A target of 0x8 | 0x80 needs a SetResult for both parts
  // before it can be delivered, while a target of 0 is complete from the start.
  std::shared_ptr<OrviExtractTask> ExtractTask(uint32_t target, size_t faces, bool advanced) {
    std::vector<HVF::FaceBox> boxes;
    for (size_t i = 0; i < faces; ++i) boxes.push_back(SchedBox(100.0f + 200.0f * i, 80.0f, 120));
    return std::make_shared<OrviExtractTask>(0x8, target, cameraId_, advanced, boxes,
                                             std::vector<HVF::FaceMaskOcclusion>{}, sample_);
  }

  orvi_test::RecordingSink sink_;
  face_test::OrviBundleWriter bundle_{camera_test::OndraLibrary()};
  face_test::TempDir data_;
  std::string bundlePath_;
  std::string dataPath_;
  SchedHandler handler_;
  IOrviCameraRecognizer* recognizer_ = nullptr;
  IOrviCameraCapturer* capturer_ = nullptr;
  uint64_t cameraId_ = 0;
  IOrviVideoFrameAllocator* allocator_ = nullptr;
  std::shared_ptr<OrviVideoSample> sample_;
};

// Bit 0x1 marks a request as mask-aware. With occlusion records it is added to a mask that holds
// 0x20, 0x40, 0x80 or 0x100, so 0x28 becomes 0x29, while 0x8 and 0x10 do not call for it. The
// advanced mask follows the same rule on the tracking road alone.
TEST(CameraMaskAwareRule, RequestBitsPerRoad) {
  struct Case {
    bool trackRoad;
    bool occlusions;
    int32_t options;
    int32_t advanced;
    int32_t wantOptions;
    int32_t wantAdvanced;
  };
  const Case cases[] = {
      {false, true, 0x28, 0x20, 0x29, 0x20},   // advanced stays on the detection road
      {true, true, 0x28, 0x20, 0x29, 0x21},    // and becomes mask-aware on the tracking road
      {false, true, 0x18, 0x0, 0x18, 0x0},     // emotion and feature alone
      {false, true, 0x108, 0x0, 0x109, 0x0},
      {true, true, 0x8, 0x80, 0x8, 0x81},
      {true, true, 0x40, 0x100, 0x41, 0x101},
      {true, false, 0x28, 0x20, 0x28, 0x20},   // no occlusion records
      {false, false, 0x1e0, 0x1e0, 0x1e0, 0x1e0},
  };
  // The rule edits both masks in place, so it works on copies and the case keeps its inputs for
  // the failure message.
  for (const Case& c : cases) {
    int32_t options = c.options;
    int32_t advanced = c.advanced;
    OrviCameraRecognizer::ApplyMaskAwareRule(c.trackRoad, c.occlusions, &options, &advanced);
    EXPECT_EQ(options, c.wantOptions) << std::hex << c.options << " track " << c.trackRoad;
    EXPECT_EQ(advanced, c.wantAdvanced) << std::hex << c.advanced << " track " << c.trackRoad;
  }
}

// Points 0 and 1 are 3 and 4 pixels apart in x and y, so their distance of 5 is the face size.
// Without usable landmarks the size comes from the box: 40, a third of its height of 120. Without
// either it is 0.
TEST(CameraFaceSize, LandmarksThenBox) {
  FR_FaceLandmark landmarks{};
  landmarks.size = sizeof(landmarks);
  landmarks.points[0] = {10, 20};
  landmarks.points[1] = {13, 24};
  const FR_Rectangle box{10, 10, 110, 130};
  // The same points under a size field that does not match the structure: they are ignored and the
  // box is used.
  FR_FaceLandmark otherSize = landmarks;
  otherSize.size = 400;
  EXPECT_FLOAT_EQ(OrviCameraRecognizer::GetFaceSize(&box, &landmarks), 5.0f);
  EXPECT_FLOAT_EQ(OrviCameraRecognizer::GetFaceSize(&box, &otherSize), 40.0f);
  EXPECT_FLOAT_EQ(OrviCameraRecognizer::GetFaceSize(&box, nullptr), 40.0f);
  // Left and right swapped give a negative width, which must not change the result.
  const FR_Rectangle reversed{110, 10, 10, 130};
  EXPECT_FLOAT_EQ(OrviCameraRecognizer::GetFaceSize(&reversed, nullptr), 40.0f);
  EXPECT_FLOAT_EQ(OrviCameraRecognizer::GetFaceSize(nullptr, nullptr), 0.0f);
}

// With the dispatchers gone the events run inline, so the handler's lists can be read right after
// each call without waiting.
TEST_F(CameraSchedulingTest, DetectionIsDeliveredOnceWhenComplete) {
  SchedAccess::EmptyDispatchers(recognizer_);
  // Mask detection still pending: nothing yet.
  auto pending = DetectTask(7, 2);
  Object()->OnEventDetectionFinish(0, pending);
  EXPECT_TRUE(handler_.Detected().empty());

  // Target 6 lacks the mask bit of target 7, so the boxes set by DetectTask complete it. The same
  // task is finished twice, and the second event must not reach the handler again.
  auto task = DetectTask(6, 2);
  Object()->OnEventDetectionFinish(0, task);
  Object()->OnEventDetectionFinish(0, task);
  const std::vector<SchedDetected> calls = handler_.Detected();
  ASSERT_EQ(calls.size(), 1u);
  const SchedDetected& call = calls[0];
  EXPECT_EQ(call.cameraId, cameraId_);
  EXPECT_EQ(call.frameNumber, 41u);
  EXPECT_EQ(call.results.size, 32u);
  EXPECT_EQ(call.results.imageWidth, kSchedWidth);
  EXPECT_EQ(call.results.imageHeight, kSchedHeight);
  ASSERT_EQ(call.results.faceCount, 2u);
  EXPECT_EQ(call.infos[1].size, 24u);
  // The second box was made by SchedBox(300, 80, 120), hence 300 to 420.
  EXPECT_EQ(call.infos[1].left, 300);
  EXPECT_EQ(call.infos[1].right, 420);
  // The request reaches the handler with defaults that it may change: no extraction asked for,
  // every face selected at scale 1, and the whole frame as image rectangle. The rectangle's fields
  // are 16 bits wide, and 1280 and 720 fit.
  EXPECT_EQ(call.request.size, 80u);
  EXPECT_EQ(call.request.extractOptions, 0);
  EXPECT_EQ(call.request.advancedExtractOptions, 0);
  EXPECT_EQ(call.extractFaces, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(call.faceImageScales, (std::vector<float>{1.0f, 1.0f}));
  EXPECT_EQ(call.request.imageRect.right, static_cast<int16_t>(kSchedWidth));
  EXPECT_EQ(call.request.imageRect.bottom, static_cast<int16_t>(kSchedHeight));
  EXPECT_FLOAT_EQ(call.request.imageScale, 1.0f);
}

// A frame without faces is still delivered, with null instead of empty arrays, so a handler has to
// go by the count before it touches them.
TEST_F(CameraSchedulingTest, FrameWithoutFacesHasNullArrays) {
  SchedAccess::EmptyDispatchers(recognizer_);
  Object()->OnEventDetectionFinish(0, DetectTask(6, 0));
  const std::vector<SchedDetected> calls = handler_.Detected();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].results.faceCount, 0u);
  EXPECT_EQ(calls[0].results.faceInfos, nullptr);
  EXPECT_EQ(calls[0].results.faceLandmarks, nullptr);
  EXPECT_EQ(calls[0].request.extractFaces, nullptr);
  EXPECT_EQ(calls[0].request.faceImageRects, nullptr);
}

TEST_F(CameraSchedulingTest, ReleasedCameraGetsNothing) {
  SchedAccess::EmptyDispatchers(recognizer_);
  // An id that no camera here has. Both tasks are otherwise ready for delivery, the first through
  // its result and the second through its target of 0, so the missing camera is the one reason for
  // silence.
  auto task = std::make_shared<OrviDetectTask>(7, 6, cameraId_ + 8, sample_);
  task->SetResult(std::vector<HVF::FaceBox>{SchedBox(10, 10, 50)});
  Object()->OnEventDetectionFinish(0, task);
  auto extract = std::make_shared<OrviExtractTask>(
      0x8, 0, cameraId_ + 8, false, std::vector<HVF::FaceBox>{SchedBox(10, 10, 50)},
      std::vector<HVF::FaceMaskOcclusion>{}, sample_);
  Object()->OnEventExtractionFinish(0, extract);
  EXPECT_TRUE(handler_.Detected().empty());
  EXPECT_TRUE(handler_.Extracted().empty());
}

TEST_F(CameraSchedulingTest, TwoPartFinishesDeliverOnce) {
  SchedAccess::EmptyDispatchers(recognizer_);
  auto task = ExtractTask(0x8 | 0x80, 2, false);
  {
    std::lock_guard<std::recursive_mutex> lock(SchedAccess::ExtractMutex(recognizer_));
    // One attribute for each of the two faces, written under the recognizer's own mutex. This
    // answers 0x8 and leaves 0x80 open.
    task->SetResult(0x8, std::vector<HVF::HVFFaceAttr>{SchedFeature(1), SchedFeature(5)});
  }
  // The pose part is still out.
  Object()->OnEventIdExtractionFinish(0, task);
  EXPECT_TRUE(handler_.Extracted().empty());
  {
    std::lock_guard<std::recursive_mutex> lock(SchedAccess::ExtractMutex(recognizer_));
    task->SetResult(0x80, std::vector<HVF::HVFFaceAttr>(2));
  }
  // Both parts' events arrive at once.
  std::thread id([&] { Object()->OnEventIdExtractionFinish(0, task); });
  std::thread pose([&] { Object()->OnEventPoseExtractionFinish(0, task); });
  id.join();
  pose.join();
  Object()->OnEventExtractionFinish(0, task);
  const std::vector<SchedExtracted> calls = handler_.Extracted();
  ASSERT_EQ(calls.size(), 1u);
  const SchedExtracted& call = calls[0];
  EXPECT_EQ(call.results.size, 56u);
  EXPECT_EQ(call.results.faceCount, 2u);
  EXPECT_EQ(call.results.isAdvanced, 0);
  EXPECT_EQ(call.results.imageWidth, kSchedWidth);
  ASSERT_EQ(call.features.size(), 2u);
  EXPECT_EQ(call.features[0].size, sizeof(FR_FaceFeature));
  // The defaults of the follow-up request, before the handler changes anything. The array pointer
  // is just compared with null, since what it points to belongs to the delivery that is over.
  EXPECT_EQ(call.request.size, 96u);
  EXPECT_EQ(call.request.extractOptions, 0);
  EXPECT_EQ(call.request.qualityChecks, 4);
  EXPECT_EQ(call.request.minQualityLevel, 1);
  EXPECT_EQ(call.request.blurMode, 3);
  EXPECT_EQ(call.request.checkQuality, 0);
  EXPECT_NE(call.request.qualityCheckFaces, nullptr);
}

TEST_F(CameraSchedulingTest, AdvancedTaskIsMarkedAdvanced) {
  SchedAccess::EmptyDispatchers(recognizer_);
  // Target 0 makes the task complete without a SetResult call, so one finish event is enough.
  auto task = ExtractTask(0, 3, true);
  Object()->OnEventExtractionFinish(0, task);
  const std::vector<SchedExtracted> calls = handler_.Extracted();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].results.isAdvanced, 1);
  EXPECT_EQ(calls[0].results.faceCount, 3u);
}

// An extractor error travels through the extraction dispatcher to slot 5 as -1, and the thread
// releases its dispatchers and engine.
TEST_F(CameraSchedulingTest, ExtractorErrorReachesSlotFiveAndEndsTheThread) {
  // The dispatchers stay in place here, unlike in most tests of this fixture, so the error arrives
  // on another thread and has to be waited for.
  Object()->OnEventIdExtractionError(0, -1);
  ASSERT_TRUE(handler_.WaitForErrors());
  EXPECT_EQ(handler_.ExtractionErrors(), std::vector<int32_t>{-1});
  EXPECT_TRUE(handler_.DetectionErrors().empty());
  EXPECT_TRUE(SchedAccess::ErrorSignalled(recognizer_));
  // The handler can have its error while the thread is still letting go of its dispatchers, so
  // their release is waited for separately.
  for (int i = 0; i < 6000 && !SchedAccess::DispatchersGone(recognizer_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(SchedAccess::DispatchersGone(recognizer_));
  EXPECT_TRUE(handler_.Extracted().empty());
}

// Detector and tracker errors end in the same handler call, so two events give two entries in the
// detection list and none in the extraction list.
TEST_F(CameraSchedulingTest, DetectionAndTrackErrorsReachSlotThree) {
  SchedAccess::EmptyDispatchers(recognizer_);
  Object()->OnEventDetectionError(0, -1);
  Object()->OnEventTrackError(0, -1);
  EXPECT_EQ(handler_.DetectionErrors(), (std::vector<int32_t>{-1, -1}));
  EXPECT_TRUE(handler_.ExtractionErrors().empty());
  EXPECT_TRUE(SchedAccess::ErrorSignalled(recognizer_));
}

// The thread takes the queued frame to the engine; a capturer released meanwhile is retired at
// once and destroyed only after the last task of its camera has been answered.
TEST_F(CameraSchedulingTest, ReleasedCameraWaitsForItsFramesTasks) {
  // Added before the release, so that there is no moment at which the camera is released and has
  // no open task.
  SchedAccess::AddUnansweredDetection(recognizer_, cameraId_, sample_);
  capturer_->Release();
  capturer_ = nullptr;
  ASSERT_TRUE(SchedEventually([&] { return !SchedAccess::IsLive(recognizer_, cameraId_); }));
  EXPECT_TRUE(SchedAccess::IsRetired(recognizer_, cameraId_));
  // Three further passes give the thread several chances to destroy the camera. Checking right
  // after the release would pass even if the open task were ignored.
  const uint32_t passes = SchedAccess::Passes(recognizer_);
  ASSERT_TRUE(SchedEventually([&] { return SchedAccess::Passes(recognizer_) >= passes + 3; }));
  EXPECT_TRUE(SchedAccess::IsRetired(recognizer_, cameraId_));
  SchedAccess::AnswerDetections(recognizer_);
  EXPECT_TRUE(SchedEventually([&] { return !SchedAccess::IsRetired(recognizer_, cameraId_); }));
}

// Frames with face data skip the detector: applied options 0 mean the camera dropped the frame.
TEST_F(CameraSchedulingTest, SeiFramesGoStraightToDelivery) {
  BaseObject::scoped_refptr<OrviCameraCapturerAdapter> adapter =
      SchedAccess::Adapter(recognizer_, cameraId_);
  ASSERT_TRUE(adapter.get() != nullptr);
  // Has to be switched on before the frames are queued, so that their payload is taken as face
  // data.
  adapter->EnableSeiFaceParse(true);
  QueueSeiFrame(adapter.get(), 5, 0);
  QueueSeiFrame(adapter.get(), 6, 2);
  ASSERT_TRUE(SchedEventually([&] { return !handler_.Detected().empty(); }));
  // The delivery alone does not show that the queue has been worked off. Once it is empty, a
  // delivery count of 1 covers both frames.
  ASSERT_TRUE(SchedEventually([&] { return adapter->GetQueueSize() == 0; }));
  const std::vector<SchedDetected> calls = handler_.Detected();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].frameNumber, 6u);
  EXPECT_EQ(calls[0].results.faceCount, 0u);
  EXPECT_EQ(SchedAccess::PendingDetections(recognizer_), 0u);
  const std::string dropLine = "Drop the frame due to camera detector dropped this frame";
  int dropped = 0;
  for (const std::string& text : sink_.Texts()) {
    if (text.find(dropLine) != std::string::npos) ++dropped;
  }
  EXPECT_EQ(dropped, 1);
}

// The drop decision over the camera's adapter: a kept frame renews the adapter's last frame
// time; a pool short of the camera's last face count drops the frame and leaves it.
TEST_F(CameraSchedulingTest, DropDecisionUsesTheAdaptersPacing) {
  BaseObject::scoped_refptr<OrviCameraCapturerAdapter> adapter =
      SchedAccess::Adapter(recognizer_, cameraId_);
  ASSERT_TRUE(adapter.get() != nullptr);
  // The last face count sets the number of free frames the next frame needs: 3 available are
  // enough, 2 are not.
  Object()->RecordFaceCount(cameraId_, 3);
  FR_VideoFrameAllocatorStatus status{};
  status.size = sizeof(status);
  status.availableFrames = 3;
  FR_VideoFrameInfo info = sample_->GetInfo();
  const int64_t before = adapter->m_lastFrameTime.load();
  EXPECT_FALSE(Object()->isNeedToDropThisFrame(cameraId_, info, status));
  const int64_t kept = adapter->m_lastFrameTime.load();
  EXPECT_GT(kept, before);
  status.availableFrames = 2;
  EXPECT_TRUE(Object()->isNeedToDropThisFrame(cameraId_, info, status));
  EXPECT_EQ(adapter->m_lastFrameTime.load(), kept);
  // Unknown cameras are dropped.
  EXPECT_TRUE(Object()->isNeedToDropThisFrame(cameraId_ + 8, info, status));
}

TEST_F(CameraSchedulingTest, FramePoolGrowsOncePerRateChange) {
  SchedAccess::SetPoolLimits(recognizer_, 200, 8);
  // Holds both the capped count and the rate that led to it, so a second update at 55 or one at 56
  // would not go unnoticed in the frame count alone.
  const char kLine[] = "Update number of frames to 8 per camera total fps 55";
  auto count = [&] {
    int lines = 0;
    for (const std::string& text : sink_.Texts()) {
      if (text.find(kLine) != std::string::npos) ++lines;
    }
    return lines;
  };
  // 55 x 200 / 1000 = 11, capped to 8; the same total within 1 is not tried again.
  SchedAccess::UpdateFramePool(recognizer_, 55);
  SchedAccess::UpdateFramePool(recognizer_, 55);
  SchedAccess::UpdateFramePool(recognizer_, 56);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(SchedAccess::FrameCount(recognizer_), 8u);
  // 60 is more than 1 away from 55, so the size is worked out again: 60 x 100 / 1000 = 6, which is
  // below the cap of 8 and is taken as it is.
  SchedAccess::SetPoolLimits(recognizer_, 100, 8);
  SchedAccess::UpdateFramePool(recognizer_, 60);
  EXPECT_EQ(SchedAccess::FrameCount(recognizer_), 6u);
}

}  // namespace

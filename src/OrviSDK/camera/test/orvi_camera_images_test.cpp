/*
 * Checks how the camera recognizer cuts image regions out of a video frame and reports them to its
 * handler, on the CPU and through a CUDA driver library. The fixture builds a recognizer with two
 * cameras and one known frame, and each test submits regions straight to the recognizer. Results
 * come back as handler calls, which are recorded under a lock and compared with pixels that OpenCV
 * computes from the same picture. Submissions run on worker threads until a test empties the
 * dispatchers; from then on the handler runs inside the submitting call, so no waiting is needed.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "LogMessage.h"
#include "OrviCameraRecognizer.h"
#include "OrviSDK/FR_Records.h"
#include "OrviSDK/FR_Result.h"
#include "OrviVideoFrameAllocator.h"
#include "OrviVideoSample.h"
#include "camera_test_setup.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

// Reaches the state that no operation shows.
class OrviCameraImageTestAccess {
 public:
  // The cast is unchecked, so it holds only while the interface pointer really refers to an
  // OrviCameraRecognizer.
  static OrviCameraRecognizer* Of(IOrviCameraRecognizer* r) {
    return static_cast<OrviCameraRecognizer*>(r);
  }
  // Hands out a shared owner of the engine; MakeSample uses it to build a frame pool on the
  // recognizer's own engine.
  static std::shared_ptr<HVOndra> Engine(IOrviCameraRecognizer* r) { return Of(r)->m_spEngine; }
  // What the recognizer thread does when it leaves its frame loop: events are handled inline.
  static void EmptyDispatchers(IOrviCameraRecognizer* r) { Of(r)->FinalizeDispatcher(); }
  // Moves a camera from the active map to the retired one. The entry is copied before the erase so
  // that it stays owned throughout, and both locks span the move, so a thread that takes them
  // finds the camera in one of the maps. The id must be in the active map, because operator[]
  // would otherwise insert an empty entry.
  static void RetireCamera(IOrviCameraRecognizer* r, uint64_t id) {
    OrviCameraRecognizer* object = Of(r);
    std::lock_guard<std::recursive_mutex> cameras(object->m_cameraMapMutex);
    std::lock_guard<std::recursive_mutex> retired(object->m_retiredCamerasMutex);
    object->m_retiredCameras[id] = object->m_cameras[id];
    object->m_cameras.erase(id);
  }
  // Flips only the flag. The engine stays as it was initialized, which lets GpuImages reach the
  // device path with an engine set up for the CPU.
  static void SetGpuEnabled(IOrviCameraRecognizer* r, bool enabled) {
    Of(r)->m_gpuEnabled = enabled;
  }
};

namespace {

using CameraImagesAccess = OrviCameraImageTestAccess;

constexpr uint32_t kCameraImagesWidth = 1920;
constexpr uint32_t kCameraImagesHeight = 1080;
// Half the camera size in both directions. Regions are given in engine pixels while output sizes
// count camera pixels, so this ratio of 2 shows up in the sizes the tests expect.
constexpr uint32_t kCameraImagesPoolWidth = 960;
constexpr uint32_t kCameraImagesPoolHeight = 540;
// Differs from 0, which the handler records when no frame info is passed, so a match proves that
// the info reached the handler.
constexpr uint64_t kCameraImagesFrameNumber = 77;

// Tells which fields of a recorded call carry meaning: the two error kinds fill in the code, the
// other two the pictures, and only kFaceImages sets the array details.
enum class CameraImagesKind { kImage, kImageError, kFaceImages, kFaceImagesError };

// One image as the handler saw it, with a copy of its host pixels.
struct CameraImagesPicture {
  // The data pointer in this copy is good for null checks and address comparisons. Pixels are
  // compared through the byte copy, since a later image may reuse the same buffer.
  FR_Image record{};
  std::vector<uint8_t> bytes;
};

// One handler event. The kind has no default, so a call should be made through Start, which sets
// it along with the ids and the thread.
struct CameraImagesCall {
  CameraImagesKind kind;
  uint64_t cameraId = 0;
  uint64_t frameNumber = 0;
  int32_t code = 0;
  std::vector<CameraImagesPicture> pictures;
  uint32_t faceImagesSize = 0;
  // Kept apart from the picture count, because an empty result must also come without an array and
  // a count of zero alone would not show that.
  bool faceImagesNull = false;
  std::thread::id thread;
};

CameraImagesPicture CameraImagesCopy(const FR_Image& image) {
  CameraImagesPicture picture;
  picture.record = image;
  // GPU images of the stand-in driver live in host memory too.
  if (image.data != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(image.data);
    // Copies whole rows by stride, widened to size_t before multiplying so that the product is not
    // cut to 32 bits. A 100 x 50 image with a stride of 300 gives 15000 bytes.
    picture.bytes.assign(bytes, bytes + static_cast<size_t>(image.stride) * image.height);
  }
  return picture;
}

// Records the image calls; the others never come without frame passes.
class CameraImagesHandler : public camera_test::QuietHandler {
 public:
  // Copies every entry during the callback, including those without pixels, so that the position
  // in the list still matches the face. With a count of zero the array pointer is never followed.
  void OnFaceImagesExtracted(uint64_t camera, const FR_VideoFrameInfo* info,
                             const FR_FaceImages* images) override {
    CameraImagesCall call = Start(CameraImagesKind::kFaceImages, camera, info);
    call.faceImagesSize = images->size;
    call.faceImagesNull = images->images == nullptr;
    for (uint32_t i = 0; i < images->count; ++i) {
      call.pictures.push_back(CameraImagesCopy(images->images[i]));
    }
    Add(std::move(call));
  }
  void OnFaceImagesExtractionError(uint64_t camera, const FR_VideoFrameInfo* info,
                                   int32_t code) override {
    CameraImagesCall call = Start(CameraImagesKind::kFaceImagesError, camera, info);
    call.code = code;
    Add(std::move(call));
  }
  void OnImageExtracted(uint64_t camera, const FR_VideoFrameInfo* info,
                        const FR_Image* image) override {
    CameraImagesCall call = Start(CameraImagesKind::kImage, camera, info);
    call.pictures.push_back(CameraImagesCopy(*image));
    Add(std::move(call));
  }
  void OnImageExtractionError(uint64_t camera, const FR_VideoFrameInfo* info,
                              int32_t code) override {
    CameraImagesCall call = Start(CameraImagesKind::kImageError, camera, info);
    call.code = code;
    Add(std::move(call));
  }

  // Returns a copy made under the lock, so a test can walk through the list while a worker still
  // adds to it.
  std::vector<CameraImagesCall> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The bound only keeps a lost event from hanging the run.
  bool WaitForCalls(size_t count) {
    // The count is tested before sleeping, so calls that arrived before the wait are not missed. A
    // timeout returns false, and the caller's assertion then ends the test.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return calls_.size() >= count; });
  }

 private:
  static CameraImagesCall Start(CameraImagesKind kind, uint64_t camera,
                                const FR_VideoFrameInfo* info) {
    CameraImagesCall call;
    call.kind = kind;
    call.cameraId = camera;
    call.frameNumber = info != nullptr ? info->frameNumber : 0;
    // Start runs inside the callback, so this is the thread that delivers the event. The tests
    // compare it with their own to tell inline handling from dispatched handling.
    call.thread = std::this_thread::get_id();
    return call;
  }
  // Takes a finished call, so whoever wakes up never sees a half-filled record.
  void Add(CameraImagesCall call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CameraImagesCall> calls_;
};

// A camera picture whose neighbouring pixels differ, so that a shifted or wrongly scaled region
// cannot match.
cv::Mat CameraImagesPattern() {
  cv::Mat image(kCameraImagesHeight, kCameraImagesWidth, CV_8UC3);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      // The first and third channels wrap at 256, the second at 251, so the channels repeat
      // differently. At x = 10, y = 20 the pixel is (70 + 60, (100 + 20) % 251, 10 ^ 20) = (130,
      // 120, 30).
      image.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uint8_t>(x * 7 + y * 3), static_cast<uint8_t>((x * x + y) % 251),
                    static_cast<uint8_t>(x ^ y));
    }
  }
  return image;
}

// Holds a recognizer with two cameras, one sample and the OpenCV version of the same frame. The
// recognizer is finalized in the teardown, before the handler and sink members it reports to are
// destroyed.
class CameraImagesTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    ASSERT_TRUE(camera_test::KeepOndraLoaded());
    recognizer_ = camera_test::CreateRecognizer();
    ASSERT_NE(recognizer_, nullptr);
    // Describes two cameras, one per line, so that the capturers for index 0 and index 1 below can
    // both be created.
    camera_test::InstallFakeCamera(bundle_.path(),
                                   "camera 0|Front|/dev/front|-|-\ncamera 1|Back|/dev/back|-|-\n");
    // Installed before the recognizer is initialized, so its messages from then on can be searched
    // through the sink.
    Logger::LogMessage::SetLogSink(&sink_);

    // The paths live in members rather than locals, so any text the config points to lasts as long
    // as the recognizer.
    bundlePath_ = bundle_.path();
    dataPath_ = data_.path().string();
    FR_CameraRecognizerConfig config = camera_test::RecognizerConfig(bundlePath_, dataPath_, -1);
    ASSERT_EQ(recognizer_->Initialize(&config, 0, &handler_), FR_OK);
    const FR_CameraCapturerConfig capturerConfig{8, 0};
    ASSERT_EQ(recognizer_->CreateCameraCapturer(0, &capturerConfig, &capturer_, &cameraId_), FR_OK);
    ASSERT_EQ(recognizer_->CreateCameraCapturer(1, &capturerConfig, &otherCapturer_, &otherId_),
              FR_OK);
    // Has to stay last: a failed assertion in MakeSample returns only from MakeSample, and any
    // step after it would still run. It also needs the engine, so it cannot move ahead of
    // Initialize.
    MakeSample();
  }

  void TearDownWithBuildTree() override {
    // Harmless after GpuImages, which has already released the frames, because ReleaseFrames
    // leaves both pointers null.
    ReleaseFrames();
    if (capturer_ != nullptr) capturer_->Release();
    if (otherCapturer_ != nullptr) otherCapturer_->Release();
    // GpuImages releases the recognizer itself and leaves null here, and FR_OK is expected for
    // that as well.
    EXPECT_EQ(camera_test::FinalizeAndRelease(recognizer_), FR_OK);
    // Detaches the sink only after finalizing, so shutdown messages are still caught, and before
    // the sink member is destroyed.
    Logger::LogMessage::SetLogSink(nullptr);
  }

  // The frames and their pool go before the engine they came from.
  void ReleaseFrames() {
    sample_.reset();
    if (allocator_ != nullptr) allocator_->Release();
    allocator_ = nullptr;
  }

  // A 1920 x 1080 camera picture kept in a 960 x 540 engine frame, as the pool of a camera that
  // delivers more than the engine works on.
  void MakeSample() {
    // The pool comes from the recognizer's own engine, the one that will later read the frame when
    // it cuts regions out of it.
    ASSERT_TRUE(OrviVideoFrameAllocator::CreateInstance(CameraImagesAccess::Engine(recognizer_),
                                                        &allocator_));
    const FR_VideoFrameAllocatorConfig poolConfig{
        sizeof(poolConfig), kCameraImagesPoolWidth, kCameraImagesPoolHeight, 4, 2, 0, 1};
    ASSERT_EQ(allocator_->Initialize(&poolConfig), FR_OK);
    cv::Mat camera = CameraImagesPattern();
    // Describes the picture as handed in: full camera size in tightly packed rows of 1920 * 3 =
    // 5760 bytes. The pool config above sets the smaller size it is kept in.
    const FR_VideoFrameAllocateConfig frameConfig{sizeof(frameConfig),
                                                  kCameraImagesWidth,
                                                  kCameraImagesHeight,
                                                  kCameraImagesWidth * 3,
                                                  1,
                                                  1,
                                                  0,
                                                  0};
    IOrviVideoFrame* frame = nullptr;
    ASSERT_EQ(allocator_->AllocateFrame(&frameConfig, camera.data, &frame), FR_OK);
    FR_VideoFrameInfo info{};
    info.size = sizeof(info);
    info.frameNumber = kCameraImagesFrameNumber;
    sample_ = std::make_shared<OrviVideoSample>(info, frame);
    // Gives up the reference that AllocateFrame returned. From here on the sample is what keeps
    // the frame in use for the tests.
    frame->Release();
    // Repeats the reduction to engine size with the same linear filter. The comparison is byte for
    // byte, so another filter here would make every picture differ.
    cv::resize(camera, engineFrame_, cv::Size(kCameraImagesPoolWidth, kCameraImagesPoolHeight), 0,
               0, cv::INTER_LINEAR);
  }

  // What the image of `rect` at `width` x `height` holds, worked out with OpenCV alone.
  std::vector<uint8_t> Expected(const HVF::CropRect& rect, uint32_t width, uint32_t height) {
    // The region is in engine pixels and must lie inside 960 x 540, as OpenCV throws otherwise.
    // Cases that expect an error therefore never get here.
    cv::Mat region = engineFrame_(cv::Rect(rect.x, rect.y, rect.w, rect.h));
    cv::Mat scaled;
    if (static_cast<uint32_t>(rect.w) == width && static_cast<uint32_t>(rect.h) == height) {
      // The region is only a view whose rows lie 960 * 3 bytes apart. Cloning packs the rows
      // together, which the single copy of total() * elemSize() bytes below relies on.
      scaled = region.clone();
    } else {
      cv::resize(region, scaled, cv::Size(static_cast<int>(width), static_cast<int>(height)), 0, 0,
                 cv::INTER_LINEAR);
    }
    return std::vector<uint8_t>(scaled.data, scaled.data + scaled.total() * scaled.elemSize());
  }

  // Checks one picture against its region. A stride of exactly 3 * width means rows without
  // padding, so the recorded bytes line up with the packed ones from Expected.
  void ExpectPicture(const CameraImagesPicture& picture, const HVF::CropRect& rect, uint32_t width,
                     uint32_t height, uint32_t format) {
    EXPECT_EQ(picture.record.size, 40u);
    EXPECT_EQ(picture.record.width, width);
    EXPECT_EQ(picture.record.height, height);
    EXPECT_EQ(picture.record.stride, 3 * width);
    EXPECT_EQ(picture.record.channels, 3u);
    EXPECT_EQ(picture.record.pixelFormat, format);
    // Compares the vectors outside the macro, so a mismatch prints the region's origin instead of
    // pixel values.
    EXPECT_TRUE(picture.bytes == Expected(rect, width, height)) << rect.x << "," << rect.y;
  }

  orvi_test::RecordingSink sink_;
  face_test::OrviBundleWriter bundle_{camera_test::OndraLibrary()};
  face_test::TempDir data_;
  std::string bundlePath_;
  std::string dataPath_;
  CameraImagesHandler handler_;
  IOrviCameraRecognizer* recognizer_ = nullptr;
  IOrviCameraCapturer* capturer_ = nullptr;
  IOrviCameraCapturer* otherCapturer_ = nullptr;
  uint64_t cameraId_ = 0;
  uint64_t otherId_ = 0;
  IOrviVideoFrameAllocator* allocator_ = nullptr;
  std::shared_ptr<OrviVideoSample> sample_;
  cv::Mat engineFrame_;
};

TEST_F(CameraImagesTest, RegionImagesFollowTheSizeRule) {
  // From here on each submission finishes its handler call before returning, so the list can be
  // read at once and the thread check below holds.
  CameraImagesAccess::EmptyDispatchers(recognizer_);
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // One submission and its outcome. Where called is false the recognizer must stay silent, and
  // code, width and height are not looked at.
  struct Case {
    HVF::CropRect rect;
    float scale;
    int32_t type;
    bool called;
    int32_t code;  // 0: an image of width x height
    uint32_t width;
    uint32_t height;
  };
  // Output size is region times 2 times scale: at scale 1, 100 x 50 gives 200 x 100. The 1 x 1
  // region at 0.1 would come to 0.2 pixels and still yields one. An unknown type or a zero width
  // is dropped without a call, while a negative width is reported as an error. A scale of 1e4 asks
  // for 2,000,000 x 1,000,000 pixels. The region at x = 2000 has a valid size of 100 x 50, so it
  // fails later and with another code.
  const Case cases[] = {
      // Ratio 2 (1920 / 960) times 0.5.
      {{10, 20, 100, 50}, 0.5f, 0, true, FR_OK, 100, 50},
      {{10, 20, 100, 50}, 1.0f, 0, true, FR_OK, 200, 100},
      {{300, 200, 1, 1}, 0.1f, 0, true, FR_OK, 1, 1},
      {{10, 20, 100, 50}, 0.5f, 2, false, 0, 0, 0},
      {{10, 20, 100, 50}, 0.5f, -1, false, 0, 0, 0},
      {{10, 20, 0, 50}, 0.5f, 0, false, 0, 0, 0},
      {{10, 20, 100, 50}, 1e30f, 0, true, FR_OUT_OF_MEMORY, 0, 0},
      {{10, 20, 100, 50}, 1e4f, 0, true, FR_OUT_OF_MEMORY, 0, 0},
      {{10, 20, 100, 50}, kNaN, 0, true, FR_OUT_OF_MEMORY, 0, 0},
      {{10, 20, 100, 50}, std::numeric_limits<float>::infinity(), 0, true, FR_OUT_OF_MEMORY, 0, 0},
      {{10, 20, 100, 50}, -0.5f, 0, true, FR_OUT_OF_MEMORY, 0, 0},
      {{10, 20, -100, 50}, 0.5f, 0, true, FR_OUT_OF_MEMORY, 0, 0},
      // A region wholly outside the frame is refused by the renderer.
      {{2000, 20, 100, 50}, 0.5f, 0, true, FR_FAIL, 0, 0},
  };
  for (const Case& c : cases) {
    const size_t before = handler_.Calls().size();
    // The submission returns FR_OK for bad regions and scales too. The outcome shows only in the
    // handler call, or in its absence.
    ASSERT_EQ(CameraImagesAccess::Of(recognizer_)
                  ->HandleImageExtraction(cameraId_, sample_, c.rect, c.scale, c.type),
              FR_OK);
    // Without dispatchers the handler has run before the submission returns.
    const auto calls = handler_.Calls();
    ASSERT_EQ(calls.size(), before + (c.called ? 1 : 0)) << c.scale << " " << c.type;
    if (!c.called) continue;
    const CameraImagesCall& call = calls.back();
    EXPECT_EQ(call.cameraId, cameraId_);
    EXPECT_EQ(call.frameNumber, kCameraImagesFrameNumber);
    EXPECT_EQ(call.thread, std::this_thread::get_id());
    if (c.code != FR_OK) {
      EXPECT_EQ(call.kind, CameraImagesKind::kImageError) << c.scale;
      EXPECT_EQ(call.code, c.code) << c.scale << " " << c.rect.x;
      continue;
    }
    ASSERT_EQ(call.kind, CameraImagesKind::kImage) << c.scale;
    ExpectPicture(call.pictures[0], c.rect, c.width, c.height, 3);
  }
  // The error cases above must also leave a message in the log; one matching line is enough.
  bool logged = false;
  for (const auto& line : sink_.Texts()) {
    logged = logged || line.find("The image extraction error!!") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(CameraImagesTest, DispatchedImagesArriveOnTheWorker) {
  const HVF::CropRect rect{10, 20, 100, 50};
  auto* object = CameraImagesAccess::Of(recognizer_);
  // The worker handles its queue in order: once the last image is in, the first had its turn.
  ASSERT_EQ(object->HandleImageExtraction(cameraId_, sample_, rect, 0.5f, 2), FR_OK);
  ASSERT_EQ(object->HandleImageExtraction(cameraId_, sample_, rect, 0.5f, 0), FR_OK);
  ASSERT_TRUE(handler_.WaitForCalls(1));
  const auto calls = handler_.Calls();
  // Exactly one call shows that the submission of type 2 was dropped on the dispatched path too,
  // not merely delayed.
  ASSERT_EQ(calls.size(), 1u);
  // The dispatchers were left running, so the handler must not have run on the test's thread.
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  ASSERT_EQ(calls[0].kind, CameraImagesKind::kImage);
  ExpectPicture(calls[0].pictures[0], rect, 100, 50, 3);
}

TEST_F(CameraImagesTest, FaceImagesReportEveryFace) {
  auto* object = CameraImagesAccess::Of(recognizer_);
  const std::vector<HVF::FaceBox> faces(3);
  const std::vector<HVF::CropRect> rects{{10, 20, 100, 50}, {40, 40, 30, 30}, {500, 300, 60, 40}};
  // Dispatched first, then inline: both roads give the same record.
  for (const bool dispatched : {true, false}) {
    if (!dispatched) CameraImagesAccess::EmptyDispatchers(recognizer_);
    const size_t before = handler_.Calls().size();
    // Scales and types go by face index. The first face gives 100 x 50, the third 60 * 2 by 40 * 2
    // = 120 x 80 at scale 1, and the second, of type 1, gets no pixels.
    ASSERT_EQ(object->HandleFaceImagesExtraction(cameraId_, sample_, faces, rects,
                                                 {0.5f, 0.5f, 1.0f}, {0, 1, 0}),
              FR_OK);
    ASSERT_TRUE(handler_.WaitForCalls(before + 1));
    const auto calls = handler_.Calls();
    ASSERT_EQ(calls.size(), before + 1);
    const CameraImagesCall& call = calls.back();
    ASSERT_EQ(call.kind, CameraImagesKind::kFaceImages);
    EXPECT_EQ(call.cameraId, cameraId_);
    EXPECT_EQ(call.frameNumber, kCameraImagesFrameNumber);
    EXPECT_EQ(call.faceImagesSize, 16u);
    ASSERT_EQ(call.pictures.size(), 3u);
    ExpectPicture(call.pictures[0], rects[0], 100, 50, 3);
    ExpectPicture(call.pictures[2], rects[2], 120, 80, 3);
    // The face without an image keeps its place in the list, with a valid record size and
    // everything else zero, so index 2 still belongs to the third face.
    const FR_Image& empty = call.pictures[1].record;
    EXPECT_EQ(empty.size, 40u);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.width + empty.height + empty.stride + empty.channels + empty.pixelFormat, 0u);
  }
  // No faces: an empty record with no array.
  ASSERT_EQ(object->HandleFaceImagesExtraction(cameraId_, sample_, {}, {}, {}, {}), FR_OK);
  // No wait is needed, since the second pass of the loop left the recognizer handling events
  // inline.
  const auto calls = handler_.Calls();
  ASSERT_EQ(calls.back().kind, CameraImagesKind::kFaceImages);
  EXPECT_TRUE(calls.back().pictures.empty());
  EXPECT_TRUE(calls.back().faceImagesNull);
}

TEST_F(CameraImagesTest, FaceImageFailuresReportMinusOne) {
  CameraImagesAccess::EmptyDispatchers(recognizer_);
  auto* object = CameraImagesAccess::Of(recognizer_);
  const std::vector<HVF::FaceBox> faces(3);
  const std::vector<HVF::CropRect> rects{{10, 20, 100, 50}, {40, 40, 30, 30}, {50, 60, 20, 20}};
  // Only the second face gets the bad scale. One such face fails the whole set: a single error
  // call arrives and the two good faces are not delivered. The code is FR_FAIL, where a single
  // image with the same scales reports FR_OUT_OF_MEMORY.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), 1e30f, 1e4f, -1.0f}) {
    const size_t before = handler_.Calls().size();
    ASSERT_EQ(object->HandleFaceImagesExtraction(cameraId_, sample_, faces, rects,
                                                 {0.5f, bad, 0.5f}, {0, 0, 0}),
              FR_OK);
    const auto calls = handler_.Calls();
    ASSERT_EQ(calls.size(), before + 1) << bad;
    EXPECT_EQ(calls.back().kind, CameraImagesKind::kFaceImagesError) << bad;
    EXPECT_EQ(calls.back().code, FR_FAIL) << bad;
  }
  // Lists shorter than the faces leave the faces without entries empty.
  ASSERT_EQ(object->HandleFaceImagesExtraction(cameraId_, sample_, faces, {rects[0]}, {0.5f}, {0}),
            FR_OK);
  const auto calls = handler_.Calls();
  ASSERT_EQ(calls.back().kind, CameraImagesKind::kFaceImages);
  // Three faces with one region, scale and type still give three records; the missing entries are
  // not an error.
  ASSERT_EQ(calls.back().pictures.size(), 3u);
  ExpectPicture(calls.back().pictures[0], rects[0], 100, 50, 3);
  EXPECT_EQ(calls.back().pictures[2].record.data, nullptr);
}

TEST_F(CameraImagesTest, RetiredCameraGetsNoImages) {
  auto* object = CameraImagesAccess::Of(recognizer_);
  const HVF::CropRect rect{10, 20, 100, 50};
  // Retired before anything is submitted, so both kinds of task for this camera must be dropped
  // without a call, not even an error.
  CameraImagesAccess::RetireCamera(recognizer_, cameraId_);
  ASSERT_EQ(object->HandleFaceImagesExtraction(cameraId_, sample_, std::vector<HVF::FaceBox>(1),
                                               {rect}, {0.5f}, {0}),
            FR_OK);
  ASSERT_EQ(object->HandleImageExtraction(cameraId_, sample_, rect, 0.5f, 0), FR_OK);
  // The other camera's tasks queue behind them on both workers.
  ASSERT_EQ(object->HandleFaceImagesExtraction(otherId_, sample_, std::vector<HVF::FaceBox>(1),
                                               {rect}, {0.5f}, {0}),
            FR_OK);
  ASSERT_EQ(object->HandleImageExtraction(otherId_, sample_, rect, 0.5f, 0), FR_OK);
  // Two calls are due, one from each of the other camera's tasks. They may arrive in either order,
  // so the loop below checks only the camera id.
  ASSERT_TRUE(handler_.WaitForCalls(2));
  // Ends the dispatching before the calls are counted and sets up the inline submission at the end
  // of the test.
  CameraImagesAccess::EmptyDispatchers(recognizer_);
  const auto calls = handler_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const CameraImagesCall& call : calls) EXPECT_EQ(call.cameraId, otherId_);
  // Inline too.
  ASSERT_EQ(object->HandleImageExtraction(cameraId_, sample_, rect, 0.5f, 0), FR_OK);
  EXPECT_EQ(handler_.Calls().size(), 2u);
}

TEST_F(CameraImagesTest, GpuImages) {
  CameraImagesAccess::EmptyDispatchers(recognizer_);
  auto* object = CameraImagesAccess::Of(recognizer_);
  const HVF::CropRect rect{10, 20, 100, 50};
  // An engine on the CPU has no device to render into.
  ASSERT_EQ(object->HandleImageExtraction(cameraId_, sample_, rect, 0.5f, 1), FR_OK);
  ASSERT_EQ(handler_.Calls().back().kind, CameraImagesKind::kImageError);
  EXPECT_EQ(handler_.Calls().back().code, FR_OUT_OF_MEMORY);
  // With the flag set, the next failure comes from the missing driver and no longer from the
  // disabled GPU, although both report the same code.
  CameraImagesAccess::SetGpuEnabled(recognizer_, true);
  // Without a driver library no device buffer can be had. Another test of this process may have
  // loaded the stand-in driver already; then only the rendering below can be checked.
  const bool driverLoaded = ::dlopen("libcuda.so", RTLD_NOW | RTLD_NOLOAD) != nullptr ||
                            ::dlopen("libcuda.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr;
  if (!driverLoaded) {
    ASSERT_EQ(object->HandleImageExtraction(cameraId_, sample_, rect, 0.5f, 1), FR_OK);
    ASSERT_EQ(handler_.Calls().back().kind, CameraImagesKind::kImageError);
    EXPECT_EQ(handler_.Calls().back().code, FR_OUT_OF_MEMORY);
  }
  // The stand-in driver hands out host memory as device memory, so the pixels can be read.
  void* driver = ::dlopen((face_test::BuildDir() / "tests/fake_cuda/libcuda.so").c_str(), RTLD_NOW);
  // If no driver was loaded before, the request that has just failed must now succeed, so the
  // recognizer may not remember the earlier failure for good.
  ASSERT_NE(driver, nullptr);
  ASSERT_EQ(object->HandleImageExtraction(cameraId_, sample_, rect, 1.0f, 1), FR_OK);
  CameraImagesCall first = handler_.Calls().back();
  ASSERT_EQ(first.kind, CameraImagesKind::kImage);
  // A device image has the size and pixels of the host image and differs in its pixel format, 1101
  // instead of 3.
  ExpectPicture(first.pictures[0], rect, 200, 100, 1101);
  // A smaller image reuses the device buffer; a larger one gets a new one.
  ASSERT_EQ(object->HandleImageExtraction(cameraId_, sample_, rect, 0.5f, 1), FR_OK);
  CameraImagesCall second = handler_.Calls().back();
  ASSERT_EQ(second.kind, CameraImagesKind::kImage);
  ExpectPicture(second.pictures[0], rect, 100, 50, 1101);
  // The first image took 200 * 100 * 3 = 60000 bytes and this one needs 15000, so it fits the same
  // buffer and must have the same address. The first picture's bytes were copied in its callback
  // and are not affected.
  EXPECT_EQ(second.pictures[0].record.data, first.pictures[0].record.data);
  // Needs 400 * 200 * 3 = 240000 bytes, more than the buffer holds. Checking every pixel shows
  // that the larger buffer is really used to its end.
  ASSERT_EQ(object->HandleImageExtraction(cameraId_, sample_, rect, 2.0f, 1), FR_OK);
  CameraImagesCall third = handler_.Calls().back();
  ASSERT_EQ(third.kind, CameraImagesKind::kImage);
  ExpectPicture(third.pictures[0], rect, 400, 200, 1101);
  // The device buffer goes with the recognizer, before the driver library is let go.
  ReleaseFrames();
  // Finalized here rather than in the teardown, because the driver handle is closed at the end of
  // this test and the recognizer must be done with the library by then.
  EXPECT_EQ(recognizer_->Finalize(), FR_OK);
  recognizer_->Release();
  // Keeps the teardown from finalizing and releasing the same object again.
  recognizer_ = nullptr;
  ::dlclose(driver);
}

}  // namespace

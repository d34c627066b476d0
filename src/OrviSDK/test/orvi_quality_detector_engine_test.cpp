// The photo quality and eye-region detectors over the real engine library and a bundle of small
// networks: set-up on the CPU and the engine's own verdicts on generated photos.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "LogMessage.h"
#include "OrviEyeRegionFeatureDetector.h"
#include "OrviFactory.h"
#include "OrviQualityDetector2.h"
#include "OrviSDK/FR_Result.h"
#include "face_test/build_dir.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

class OrviStillImageEngineTestAccess {
 public:
  // Hands out a raw pointer without adding a reference, so it is valid only while the engine lives
  // and keeps this allocator.
  static IOrviVideoFrameAllocator* Allocator(OrviStillImageEngine* engine) {
    return engine->m_frameAllocator.get();
  }
};

class OrviQualityDetector2TestAccess {
 public:
  static IOrviVideoFrameAllocator* Allocator(OrviQualityDetector2* detector) {
    return OrviStillImageEngineTestAccess::Allocator(&detector->m_engine);
  }
};

namespace {

using BaseObject::scoped_refptr;

// Sets bits 0 to 8, nine checks in all. The failure bits expected below, 0x1, 0x4, 0x8 and 0x40,
// all lie within it.
constexpr uint32_t kEveryCheck = 0x1FF;

std::filesystem::path EngineLibrary() { return face_test::BuildDir() / "lib" / "libondra.so"; }

// A face drawn into a photo: its box and the five landmarks, eyes `eyes` pixels apart.
struct DrawnFace {
  FR_FaceInfo info{};
  FR_FaceLandmark landmark{};
};

// Places the landmarks as fractions of the box. MakeFace(40, 100, 200, 80) has its middle at x =
// 140, eyes at (100, 180) and (180, 180), the centre point at (140, 220) and the mouth corners at
// (100, 260) and (180, 260). Coordinates are narrowed to int16_t, so they must fit that range.
DrawnFace MakeFace(int x, int y, int side, int eyes) {
  DrawnFace face;
  face.info.size = sizeof(FR_FaceInfo);
  face.info.confidence = 0.99f;
  face.info.validFlags = 0x6;
  face.info.left = static_cast<int16_t>(x);
  face.info.top = static_cast<int16_t>(y);
  face.info.right = static_cast<int16_t>(x + side);
  face.info.bottom = static_cast<int16_t>(y + side);
  face.landmark.size = sizeof(FR_FaceLandmark);
  face.landmark.pointCount = 5;
  const int middle = x + side / 2;
  // Multiplies before dividing, because 2 / 5 alone would be 0 in integer arithmetic. A side of 40
  // gives 80 / 5 = 16 pixels below the top.
  const int16_t eyeY = static_cast<int16_t>(y + side * 2 / 5);
  const int16_t mouthY = static_cast<int16_t>(y + side * 4 / 5);
  face.landmark.points[0] = {static_cast<int16_t>(middle - eyes / 2), eyeY};
  face.landmark.points[1] = {static_cast<int16_t>(middle + eyes / 2), eyeY};
  face.landmark.points[2] = {static_cast<int16_t>(middle), static_cast<int16_t>(y + side * 3 / 5)};
  face.landmark.points[3] = {static_cast<int16_t>(middle - eyes / 2), mouthY};
  face.landmark.points[4] = {static_cast<int16_t>(middle + eyes / 2), mouthY};
  return face;
}

// Colour noise of every brightness: sharp, coloured and evenly exposed.
void PaintSharp(cv::Mat* photo, const cv::Rect& area) {
  // A view on the photo's own pixels and not a copy, so filling it draws straight into the photo.
  // The area must lie inside the photo.
  cv::Mat face = (*photo)(area);
  // The fixed seed gives the same noise on every run, which keeps the verdicts repeatable.
  cv::RNG rng(7);
  // The upper bound is exclusive, so 256 is needed for the full 0 to 255 of a byte.
  rng.fill(face, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
}

// SetUp creates both detectors but doesn't initialize them: each test does that with its own
// settings, after any change to the bundle. GoogleTest builds a new fixture per test, so a file
// removed from one bundle is still there for the next test.
class StillImageEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static makes this one load per process, however many tests run. RTLD_NODELETE keeps the
    // library mapped even if its last handle is closed, and RTLD_NOW makes an unresolved function
    // show up here and not in the middle of a test.
    static void* resident = ::dlopen(EngineLibrary().c_str(), RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(resident, nullptr);
    void* out = nullptr;
    ASSERT_EQ(OrviFactory::CreateInstance(9, &out), FR_OK);
    quality_ = static_cast<IOrviQualityDetector*>(out);
    // The new object comes with one reference and the assignment above adds another. Giving back
    // the first leaves quality_ as the only owner; without this the detector would never be
    // destroyed.
    quality_->Release();
    ASSERT_EQ(OrviFactory::CreateInstance(43, &out), FR_OK);
    eyes_ = static_cast<IOrviEyeRegionFeatureDetector*>(out);
    eyes_->Release();
    Logger::LogMessage::SetLogSink(&sink_);
  }
  void TearDown() override {
    // The detectors go first, so anything they log while shutting down still has a sink. The sink
    // is then unset because sink_ is a member and dies with the fixture.
    quality_ = nullptr;
    eyes_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }

  // Works for both detectors' config types, as they share these field names. The path pointers
  // refer to strings held by the fixture, so a config must not outlive it.
  template <class Config>
  Config Settings(uint32_t width, uint32_t height) {
    Config config{};
    config.size = sizeof(config);
    config.appBundlePath = bundlePath_.c_str();
    config.appDataPath = dataPath_.c_str();
    config.appCachePath = dataPath_.c_str();
    config.maxFrameWidth = width;
    config.maxFrameHeight = height;
    return config;
  }

  // Copies no pixels: the photo must stay alive and unchanged in size while the image is in use.
  // The stride is OpenCV's row step in bytes, 640 * 3 = 1920 for the 640 pixel wide photos here.
  FR_Image Image(cv::Mat& photo) {
    FR_Image image{};
    image.size = sizeof(image);
    image.data = photo.data;
    image.width = static_cast<uint32_t>(photo.cols);
    image.height = static_cast<uint32_t>(photo.rows);
    image.stride = static_cast<uint32_t>(photo.step);
    image.channels = 3;
    image.pixelFormat = 3;
    return image;
  }

  // Splits the faces into two parallel arrays, as the request wants them, so entry i of both, and
  // of the returned records, belongs to face i. The request points into local vectors, which is
  // enough because they live until Detect() has returned.
  std::vector<FR_QualityDetectResult> Judge(cv::Mat& photo, const std::vector<DrawnFace>& faces,
                                            int32_t* result) {
    std::vector<FR_FaceInfo> infos;
    std::vector<FR_FaceLandmark> landmarks;
    for (const DrawnFace& face : faces) {
      infos.push_back(face.info);
      landmarks.push_back(face.landmark);
    }
    FR_QualityDetectConfig request{};
    request.size = sizeof(request);
    request.qualityChecks = kEveryCheck;
    request.faceCount = static_cast<uint32_t>(faces.size());
    request.faceInfos = infos.data();
    request.faceLandmarks = landmarks.data();
    request.minQualityLevel = -1;
    std::vector<FR_QualityDetectResult> results(faces.size());
    // The caller fills in the size of each record before the call, as with the other structs
    // passed to the SDK.
    for (auto& record : results) record.size = sizeof(record);
    const FR_Image image = Image(photo);
    *result = quality_->Detect(&request, &image, results.data());
    return results;
  }

  size_t Logged(const std::string& text) {
    size_t count = 0;
    // Adds 0 or 1 per line, so a line holding the text twice still counts once.
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }
  std::string AllLines() {
    std::string all;
    for (const auto& line : sink_.Texts()) all += line + "\n";
    return all;
  }

  // Members are built in this order and depend on it: env_ needs the path of data_, and
  // bundlePath_ needs bundle_ to be there.
  face_test::TempDir data_;
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  face_test::OrviBundleWriter bundle_{EngineLibrary()};
  const std::string bundlePath_ = bundle_.path();
  const std::string dataPath_ = data_.path().string();
  orvi_test::RecordingSink sink_;
  scoped_refptr<IOrviQualityDetector> quality_;
  scoped_refptr<IOrviEyeRegionFeatureDetector> eyes_;
};

TEST_F(StillImageEngineTest, CpuSetUpSizesTheFramePool) {
  // Both limits are out of the ordinary. The frame checked below shows that a width of 0 becomes
  // 1280 and a height of 5000 is held at 4096.
  const auto config = Settings<FR_QualityDetectorConfig>(0, 5000);
  ASSERT_EQ(quality_->Initialize(&config), FR_OK) << AllLines();
  IOrviVideoFrameAllocator* allocator =
      OrviQualityDetector2TestAccess::Allocator(static_cast<OrviQualityDetector2*>(quality_.get()));
  ASSERT_NE(allocator, nullptr);
  FR_VideoFrameAllocatorStatus status{};
  status.size = sizeof(status);
  ASSERT_EQ(allocator->GetStatus(&status), FR_OK);
  EXPECT_EQ(status.maxNumOfFrames, 1u);
  EXPECT_EQ(status.frameType, 1);
  cv::Mat photo(64, 64, CV_8UC3, cv::Scalar(10, 20, 30));
  // Asks for a frame of 64 by 64 pixels, with 64 * 3 = 192 bytes per row. The frame nevertheless
  // reports 1280 by 4096, so its dimensions come from the pool's set-up and not from this request.
  FR_VideoFrameAllocateConfig allocate{};
  allocate.size = sizeof(allocate);
  allocate.width = allocate.outputWidth = 64;
  allocate.height = allocate.outputHeight = 64;
  allocate.stride = 64 * 3;
  allocate.frameType = 1;
  allocate.frameFormat = 1;
  scoped_refptr<IOrviVideoFrame> frame;
  ASSERT_EQ(allocator->AllocateFrame(&allocate, photo.data, frame.put()), FR_OK);
  FR_VideoFrameAllocateInfo info{};
  info.size = sizeof(info);
  ASSERT_EQ(frame->GetInfo(&info), FR_OK);
  EXPECT_EQ(info.frameWidth, 1280u);
  EXPECT_EQ(info.frameHeight, 4096u);
  // The eye-region detector sets up over the same bundle.
  const auto eyeConfig = Settings<FR_EyeRegionFeatureDetectorConfig>(640, 480);
  EXPECT_EQ(eyes_->Initialize(&eyeConfig), FR_OK) << AllLines();
}

TEST_F(StillImageEngineTest, MissingVerifierModel) {
  // Must happen before Initialize(), which looks for the models. This one absent file is enough to
  // stop both detectors, each with its own message.
  bundle_.Remove("fa/ERF/feature.g");
  const auto config = Settings<FR_QualityDetectorConfig>(640, 480);
  EXPECT_EQ(quality_->Initialize(&config), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
  EXPECT_EQ(Logged("Model of quality detector engine is missing!!"), 1u);
  const auto eyeConfig = Settings<FR_EyeRegionFeatureDetectorConfig>(640, 480);
  EXPECT_EQ(eyes_->Initialize(&eyeConfig), FR_RUNTIME_FILE_NOT_COMPLETE);
  EXPECT_EQ(Logged("Model of eye region feature detector engine is missing!!"), 1u);
}

// Both faces go through one Detect() call, so the test also shows that one verdict doesn't leak
// into the other. The flat face must give exactly 0x4 + 0x8 + 0x40 = 0x4C; comparing the whole
// value also proves that no further check failed.
TEST_F(StillImageEngineTest, EngineVerdictsOnGeneratedPhotos) {
  const auto config = Settings<FR_QualityDetectorConfig>(640, 480);
  ASSERT_EQ(quality_->Initialize(&config), FR_OK) << AllLines();
  cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  // Left: a sharp coloured face with eyes 80 pixels apart; right: a flat gray one.
  PaintSharp(&photo, cv::Rect(40, 100, 200, 200));
  // Both faces have the same geometry, only moved by 340 pixels, so the differing verdicts must
  // come from the pixels. The right box ends at 380 + 200 = 580, still inside the 640 pixel width.
  const DrawnFace sharp = MakeFace(40, 100, 200, 80);
  const DrawnFace flat = MakeFace(380, 100, 200, 80);
  int32_t result = 0;
  std::vector<FR_QualityDetectResult> results = Judge(photo, {sharp, flat}, &result);
  ASSERT_EQ(result, FR_OK) << AllLines();
  // The bundle's networks see a frontal, unmasked face of high quality with open eyes.
  EXPECT_EQ(results[0].failedChecks, 0u) << results[0].failedChecks;
  EXPECT_EQ(results[0].blurLevel, 2);
  EXPECT_EQ(results[0].qualityLevel, 2);
  EXPECT_EQ(results[0].occlusionDetails, 0u);
  EXPECT_EQ(results[0].yaw, 0.0f);
  // The flat one is blurred, badly exposed and gray, and judged apart from the first.
  EXPECT_EQ(results[1].failedChecks, 0x4u | 0x8u | 0x40u) << results[1].failedChecks;
  EXPECT_EQ(results[1].blurLevel, 0);
  EXPECT_EQ(results[1].blurLevel2, 0);
  // A small face: eyes 20 pixels apart.
  cv::Mat small(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  PaintSharp(&small, cv::Rect(300, 200, 40, 40));
  // The middle is 300 + 20 = 320, which puts the eyes at x = 310 and x = 330.
  results = Judge(small, {MakeFace(300, 200, 40, 20)}, &result);
  ASSERT_EQ(result, FR_OK);
  // Looks at bit 0x1 alone, so other checks may fail on so small a face without breaking the test.
  EXPECT_EQ(results[0].failedChecks & 0x1, 0x1u) << results[0].failedChecks;
}

TEST_F(StillImageEngineTest, EyeRegionOnAPhoto) {
  const auto config = Settings<FR_EyeRegionFeatureDetectorConfig>(640, 480);
  ASSERT_EQ(eyes_->Initialize(&config), FR_OK) << AllLines();
  cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  PaintSharp(&photo, cv::Rect(40, 100, 200, 200));
  const DrawnFace face = MakeFace(40, 100, 200, 80);
  FR_EyeRegionFeatureDetectConfig request{};
  request.size = sizeof(request);
  request.faceCount = 1;
  // Points straight at the one face's members, which works as an array of one. face has to live
  // until Detect() returns.
  request.faceInfos = &face.info;
  request.faceLandmarks = &face.landmark;
  FR_EyeRegionFeatureDetectResult result{};
  result.size = sizeof(result);
  const FR_Image image = Image(photo);
  ASSERT_EQ(eyes_->Detect(&request, &image, &result), FR_OK) << AllLines();
  // The bundle's eye network finds both eyes open: closed-eye probability 0.1.
  EXPECT_EQ(result.eyesOpen, 1);
  // Allows a few units of rounding in the last place, as 0.1 has no exact float value.
  EXPECT_FLOAT_EQ(result.eyeClosedScore1, 0.1f);
  EXPECT_FLOAT_EQ(result.eyeClosedScore2, 0.1f);
  EXPECT_EQ(result.eyeClosed1, 0);
  EXPECT_EQ(result.eyeClosed2, 0);
}

}  // namespace

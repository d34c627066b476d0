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
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviRecognizer.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

class OrviStillImageEngineTestAccess {
 public:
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

constexpr uint32_t kEveryCheck = 0x1FF;

std::filesystem::path EngineLibrary() { return face_test::BuildDir() / "lib" / "libondra.so"; }

// A face drawn into a photo: its box and the five landmarks, eyes `eyes` pixels apart.
struct DrawnFace {
  FR_FaceInfo info{};
  FR_FaceLandmark landmark{};
};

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
  cv::Mat face = (*photo)(area);
  cv::RNG rng(7);
  rng.fill(face, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
}

// Colour noise whose red channel (BGR order) lies in [redLow, redHigh): the bundle's detector
// scores the red mean of each cell, so a high red range reads as a face and a low one as
// sharp, well-exposed background.
void PaintRedNoise(cv::Mat* photo, const cv::Rect& area, int redLow, int redHigh, uint64_t seed) {
  cv::Mat face = (*photo)(area);
  cv::RNG rng(seed);
  rng.fill(face, cv::RNG::UNIFORM, cv::Scalar(0, 0, redLow), cv::Scalar(256, 256, redHigh));
}

// Landmarks of an upright face as fractions of the square crop: eyes, nose, mouth corners.
const std::vector<float> kEngineUprightLandmarks = {0.3f, 0.4f,  0.7f, 0.4f,  0.5f,
                                                    0.6f, 0.35f, 0.8f, 0.65f, 0.8f};

cv::Rect EngineFaceBox(const FR_FaceInfo& info) {
  return cv::Rect(info.left, info.top, info.right - info.left, info.bottom - info.top);
}

cv::Point EngineFaceCentre(const FR_FaceInfo& info) {
  return cv::Point((info.left + info.right) / 2, (info.top + info.bottom) / 2);
}

class StillImageEngineTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    static void* resident = ::dlopen(EngineLibrary().c_str(), RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(resident, nullptr);
    void* out = nullptr;
    ASSERT_EQ(OrviFactory::CreateInstance(9, &out), FR_OK);
    quality_ = static_cast<IOrviQualityDetector*>(out);
    quality_->Release();
    ASSERT_EQ(OrviFactory::CreateInstance(43, &out), FR_OK);
    eyes_ = static_cast<IOrviEyeRegionFeatureDetector*>(out);
    eyes_->Release();
    Logger::LogMessage::SetLogSink(&sink_);
  }
  void TearDownWithBuildTree() override {
    recognizer_ = nullptr;
    quality_ = nullptr;
    eyes_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }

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
    for (auto& record : results) record.size = sizeof(record);
    const FR_Image image = Image(photo);
    *result = quality_->Detect(&request, &image, results.data());
    return results;
  }

  // The image recognizer over the same bundle, its detector input the size of a 640 x 480
  // photo: the stand-in detector's 128-pixel anchors then give 128-pixel faces.
  void StartRecognizer() {
    bundle_.WriteLandmarks(kEngineUprightLandmarks);
    void* out = nullptr;
    ASSERT_EQ(OrviFactory::CreateInstance(27, &out), FR_OK);
    recognizer_ = static_cast<IOrviRecognizer*>(out);
    recognizer_->Release();
    FR_RecognizerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = bundlePath_.c_str();
    config.appDataPath = dataPath_.c_str();
    config.appCachePath = dataPath_.c_str();
    config.maxDetectionThreads = 1;
    config.extractionModelSpeedLevel = 10;
    config.maxExtractionThreads = 1;
    config.maxFrameWidth = 640;
    config.maxFrameHeight = 480;
    config.minFaceWidth = 32;
    ASSERT_EQ(recognizer_->Initialize(&config), FR_OK) << AllLines();
  }

  // The faces the recognizer finds in `photo`, read back through its getters.
  std::vector<DrawnFace> Detected(cv::Mat& photo) {
    void* out = nullptr;
    EXPECT_TRUE(static_cast<OrviRecognizer2*>(recognizer_.get())->QueryInterface(2, &out));
    if (out == nullptr) return {};
    scoped_refptr<IOrviRecognizerEx> ex(static_cast<IOrviRecognizerEx*>(out));
    ex->Release();
    const FR_DetectConfig detect{sizeof(FR_DetectConfig), 0};
    const FR_Image image = Image(photo);
    uint32_t count = 0;
    EXPECT_EQ(ex->DetectFace(&detect, &image, &count), FR_OK) << AllLines();
    std::vector<DrawnFace> faces(count);
    for (uint32_t i = 0; i < count; ++i) {
      faces[i].info.size = sizeof(FR_FaceInfo);
      EXPECT_EQ(recognizer_->GetFaceInfo(0, i, &faces[i].info), FR_OK);
      faces[i].landmark.size = sizeof(FR_FaceLandmark);
      EXPECT_EQ(recognizer_->GetFaceLandmark(0, i, &faces[i].landmark), FR_OK);
    }
    return faces;
  }

  size_t Logged(const std::string& text) {
    size_t count = 0;
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }
  std::string AllLines() {
    std::string all;
    for (const auto& line : sink_.Texts()) all += line + "\n";
    return all;
  }

  face_test::TempDir data_;
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  face_test::OrviBundleWriter bundle_{EngineLibrary()};
  const std::string bundlePath_ = bundle_.path();
  const std::string dataPath_ = data_.path().string();
  orvi_test::RecordingSink sink_;
  scoped_refptr<IOrviQualityDetector> quality_;
  scoped_refptr<IOrviEyeRegionFeatureDetector> eyes_;
  scoped_refptr<IOrviRecognizer> recognizer_;
};

TEST_F(StillImageEngineTest, CpuSetUpSizesTheFramePool) {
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
  bundle_.Remove("fa/ERF/feature.g");
  const auto config = Settings<FR_QualityDetectorConfig>(640, 480);
  EXPECT_EQ(quality_->Initialize(&config), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
  EXPECT_EQ(Logged("Model of quality detector engine is missing!!"), 1u);
  const auto eyeConfig = Settings<FR_EyeRegionFeatureDetectorConfig>(640, 480);
  EXPECT_EQ(eyes_->Initialize(&eyeConfig), FR_RUNTIME_FILE_NOT_COMPLETE);
  EXPECT_EQ(Logged("Model of eye region feature detector engine is missing!!"), 1u);
}

TEST_F(StillImageEngineTest, MissingDescriptionFiles) {
  const auto config = Settings<FR_QualityDetectorConfig>(640, 480);
  const auto eyeConfig = Settings<FR_EyeRegionFeatureDetectorConfig>(640, 480);
  bundle_.Remove("common/FaceAttr.json");
  EXPECT_EQ(quality_->Initialize(&config), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
  EXPECT_EQ(eyes_->Initialize(&eyeConfig), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
  EXPECT_EQ(Logged("Model description file is missing!! " + bundle_.model_dir() +
                   "common/FaceAttr.json"),
            2u)
      << AllLines();
  bundle_.Remove("model.json");
  EXPECT_EQ(quality_->Initialize(&config), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
  EXPECT_EQ(Logged("Model description file is missing!! " + bundle_.model_dir() + "model.json"),
            1u)
      << AllLines();
  EXPECT_EQ(Logged("Out of memory"), 0u);
}

// A description that lacks the entry of a model a detector needs is an incomplete runtime file.
TEST_F(StillImageEngineTest, DescriptionsWithoutAModelsEntry) {
  struct Case {
    const char* file;
    std::vector<std::string> member;  // removed from the file
    bool eyes;                        // the eye-region detector needs it too
  };
  const Case cases[] = {
      {"fa/FaceAttr.json", {"ERF"}, true},
      {"common/FaceAttr.json", {"ERF"}, true},
      {"common/FaceAttr.json", {"FQE"}, false},
      {"model.json", {"face_pose"}, false},
      {"model.json", {"nn", "face_attr"}, true},
  };
  const auto config = Settings<FR_QualityDetectorConfig>(640, 480);
  const auto eyeConfig = Settings<FR_EyeRegionFeatureDetectorConfig>(640, 480);
  const std::string named =
      "Model description file is missing!! a FaceAttr.json or Detect.json below " +
      bundle_.model_dir() + ", or a model's entry in one of them or in model.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.member.back());
    const std::string original = bundle_.ReadText(c.file);
    bundle_.RemoveJsonMember(c.file, c.member);
    const size_t before = Logged(named);
    EXPECT_EQ(quality_->Initialize(&config), FR_RUNTIME_FILE_NOT_COMPLETE) << AllLines();
    EXPECT_EQ(eyes_->Initialize(&eyeConfig), c.eyes ? FR_RUNTIME_FILE_NOT_COMPLETE : FR_OK)
        << AllLines();
    EXPECT_EQ(Logged(named) - before, c.eyes ? 2u : 1u) << AllLines();
    bundle_.WriteText(c.file, original);
  }
  EXPECT_EQ(Logged("Out of memory"), 0u);
  EXPECT_EQ(quality_->Initialize(&config), FR_OK) << "a whole bundle works";
}

// Faces placed by hand: boxes and eye distances of the caller's choosing, which the stand-in
// detector cannot give.
TEST_F(StillImageEngineTest, EngineVerdictsOnGeneratedPhotos) {
  const auto config = Settings<FR_QualityDetectorConfig>(640, 480);
  ASSERT_EQ(quality_->Initialize(&config), FR_OK) << AllLines();
  cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
  // Left: a sharp coloured face with eyes 80 pixels apart; right: a flat gray one.
  PaintSharp(&photo, cv::Rect(40, 100, 200, 200));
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
  results = Judge(small, {MakeFace(300, 200, 40, 20)}, &result);
  ASSERT_EQ(result, FR_OK);
  EXPECT_EQ(results[0].failedChecks & 0x1, 0x1u) << results[0].failedChecks;
}

// The faces come from the image recognizer, as an application takes them from it: DetectFace on
// the photo, then its getters. The stand-in detector reports a painted face as several
// overlapping boxes; each is judged, by the face it lies on.
TEST_F(StillImageEngineTest, EngineVerdictsOnDetectedFaces) {
  StartRecognizer();
  const auto config = Settings<FR_QualityDetectorConfig>(640, 480);
  ASSERT_EQ(quality_->Initialize(&config), FR_OK) << AllLines();
  // Left half: sharp noise too dark in red to be found, around a sharp face; right half: flat
  // gray around a flat gray face just bright enough in red. Every box stays within its half.
  cv::Mat photo(480, 640, CV_8UC3, cv::Scalar::all(120));
  PaintRedNoise(&photo, cv::Rect(0, 0, 320, 480), 0, 96, 11);
  const cv::Rect sharpFace(80, 160, 160, 160);
  const cv::Rect flatFace(400, 160, 160, 160);
  PaintRedNoise(&photo, sharpFace, 160, 256, 7);
  photo(flatFace).setTo(cv::Scalar::all(136));
  const std::vector<DrawnFace> faces = Detected(photo);
  ASSERT_FALSE(faces.empty()) << AllLines();
  int32_t result = 0;
  const std::vector<FR_QualityDetectResult> results = Judge(photo, faces, &result);
  ASSERT_EQ(result, FR_OK) << AllLines();
  // A box centred on a cell at a face's edge may centre just outside it.
  const cv::Point cell(16, 16);
  const cv::Rect nearSharp(sharpFace.tl() - cell, sharpFace.br() + cell);
  const cv::Rect nearFlat(flatFace.tl() - cell, flatFace.br() + cell);
  size_t sharpBoxes = 0;
  size_t flatBoxes = 0;
  for (size_t i = 0; i < faces.size(); ++i) {
    const cv::Point centre = EngineFaceCentre(faces[i].info);
    SCOPED_TRACE(::testing::Message() << "box " << EngineFaceBox(faces[i].info));
    EXPECT_EQ(faces[i].landmark.pointCount, 5u);
    const FR_QualityDetectResult& verdict = results[i];
    if (nearSharp.contains(centre)) {
      ++sharpBoxes;
      // Frontal, unmasked, high quality, eyes open and far enough apart.
      EXPECT_EQ(verdict.failedChecks, 0u) << verdict.failedChecks;
      EXPECT_EQ(verdict.blurLevel, 2);
      EXPECT_EQ(verdict.qualityLevel, 2);
      EXPECT_EQ(verdict.occlusionDetails, 0u);
      EXPECT_EQ(verdict.yaw, 0.0f);
    } else if (nearFlat.contains(centre)) {
      ++flatBoxes;
      // Blurred, badly exposed and gray, whatever the face beside it.
      EXPECT_EQ(verdict.failedChecks, 0x4u | 0x8u | 0x40u) << verdict.failedChecks;
      EXPECT_EQ(verdict.blurLevel, 0);
      EXPECT_EQ(verdict.blurLevel2, 0);
    } else {
      ADD_FAILURE() << "a box on neither face";
    }
  }
  EXPECT_GT(sharpBoxes, 0u);
  EXPECT_GT(flatBoxes, 0u);

  // The same face in a photo half the size: the detector input stays 640 x 480, so the boxes
  // and the eye distance halve and the face is too small, and only that.
  cv::Mat small(240, 320, CV_8UC3);
  PaintRedNoise(&small, cv::Rect(0, 0, 320, 240), 0, 96, 11);
  const cv::Rect smallFace(120, 80, 80, 80);
  PaintRedNoise(&small, smallFace, 160, 256, 7);
  const std::vector<DrawnFace> smallFaces = Detected(small);
  ASSERT_FALSE(smallFaces.empty()) << AllLines();
  const std::vector<FR_QualityDetectResult> smallResults = Judge(small, smallFaces, &result);
  ASSERT_EQ(result, FR_OK) << AllLines();
  for (size_t i = 0; i < smallFaces.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "box " << EngineFaceBox(smallFaces[i].info));
    EXPECT_TRUE(cv::Rect(smallFace.tl() - cell, smallFace.br() + cell)
                    .contains(EngineFaceCentre(smallFaces[i].info)));
    EXPECT_EQ(smallResults[i].failedChecks, 0x1u) << smallResults[i].failedChecks;
  }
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
  request.faceInfos = &face.info;
  request.faceLandmarks = &face.landmark;
  FR_EyeRegionFeatureDetectResult result{};
  result.size = sizeof(result);
  const FR_Image image = Image(photo);
  ASSERT_EQ(eyes_->Detect(&request, &image, &result), FR_OK) << AllLines();
  // The bundle's eye network finds both eyes open: closed-eye probability 0.1.
  EXPECT_EQ(result.eyesOpen, 1);
  EXPECT_FLOAT_EQ(result.eyeClosedScore1, 0.1f);
  EXPECT_FLOAT_EQ(result.eyeClosedScore2, 0.1f);
  EXPECT_EQ(result.eyeClosed1, 0);
  EXPECT_EQ(result.eyeClosed2, 0);
}

TEST_F(StillImageEngineTest, EyeRegionOnDetectedFaces) {
  StartRecognizer();
  const auto config = Settings<FR_EyeRegionFeatureDetectorConfig>(640, 480);
  ASSERT_EQ(eyes_->Initialize(&config), FR_OK) << AllLines();
  cv::Mat photo(480, 640, CV_8UC3);
  PaintRedNoise(&photo, cv::Rect(0, 0, 640, 480), 0, 96, 11);
  PaintRedNoise(&photo, cv::Rect(240, 160, 160, 160), 160, 256, 7);
  const std::vector<DrawnFace> faces = Detected(photo);
  ASSERT_FALSE(faces.empty()) << AllLines();
  const FR_Image image = Image(photo);
  for (const DrawnFace& face : faces) {
    SCOPED_TRACE(::testing::Message() << "box " << EngineFaceBox(face.info));
    FR_EyeRegionFeatureDetectConfig request{};
    request.size = sizeof(request);
    request.faceCount = 1;
    request.faceInfos = &face.info;
    request.faceLandmarks = &face.landmark;
    FR_EyeRegionFeatureDetectResult result{};
    result.size = sizeof(result);
    ASSERT_EQ(eyes_->Detect(&request, &image, &result), FR_OK) << AllLines();
    EXPECT_EQ(result.eyesOpen, 1);
    EXPECT_FLOAT_EQ(result.eyeClosedScore1, 0.1f);
    EXPECT_FLOAT_EQ(result.eyeClosedScore2, 0.1f);
    EXPECT_EQ(result.eyeClosed1, 0);
    EXPECT_EQ(result.eyeClosed2, 0);
  }
}

}  // namespace

// What the image recognizer's getters answer after requests on the real engine library: the
// landmarks when a landmark detector was asked for, the results whose engine object is gone, and
// the combined features of the masked-face identity model.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "LogMessage.h"
#include "OrviFactory.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviRecognizer.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/orvi_bundle_writer.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"
#include "recording_sink.h"

namespace {

using BaseObject::scoped_refptr;

std::filesystem::path ResultsBuiltOndra() { return face_test::BuildDir() / "lib" / "libondra.so"; }

// BGR pictures with red squares: the bundle's detector scores the red mean of each cell.
cv::Mat ResultsPicture(int width, int height, const std::vector<cv::Rect>& faces) {
  cv::Mat picture(height, width, CV_8UC3, cv::Scalar(40, 40, 40));
  for (const cv::Rect& face : faces) picture(face).setTo(cv::Scalar(0, 0, 255));
  return picture;
}

FR_Image ResultsImage(cv::Mat& picture) {
  FR_Image image{};
  image.size = sizeof(image);
  image.data = picture.data;
  image.width = static_cast<uint32_t>(picture.cols);
  image.height = static_cast<uint32_t>(picture.rows);
  image.stride = static_cast<uint32_t>(picture.step[0]);
  image.channels = static_cast<uint32_t>(picture.channels());
  image.pixelFormat = 3;
  return image;
}

// Extraction level 0 settles on the first level that loads: VH10 with the VH_M3 masked-face
// model, 512 values each, combined under type 14, subtype 2.
constexpr int32_t kResultsMaskedLevel = 0;
constexpr int32_t kResultsFeatureType = 14;
constexpr uint32_t kResultsSubSize = 512;
// Header tag 0xCF with two sub-features; each descriptor is type | subType << 8 | valid << 16.
constexpr int32_t kResultsHeader = 0xCF | (2 << 8);
constexpr int32_t kResultsPlainDescriptor = kResultsFeatureType;
constexpr int32_t kResultsMaskedDescriptor = kResultsFeatureType | (2 << 8);
constexpr int32_t kResultsValid = 0x10000;
constexpr uint32_t kResultsContents = 5;  // header and two (descriptor, size) pairs

// The words and sub-vectors of a combined feature as the getter hands it out.
struct ResultsCombined {
  explicit ResultsCombined(const FR_FaceFeature& feature) {
    for (uint32_t i = 0; i < kResultsContents; ++i) {
      words.push_back(static_cast<int32_t>(feature.featureData[i]));
    }
    const float* data = feature.featureData + kResultsContents;
    plain.assign(data, data + kResultsSubSize);
    masked.assign(data + kResultsSubSize, data + 2 * kResultsSubSize);
  }
  static bool AllZero(const std::vector<float>& values) {
    for (float value : values) {
      if (value != 0.0f) return false;
    }
    return true;
  }
  std::vector<int32_t> words;
  std::vector<float> plain;
  std::vector<float> masked;
};

class OrviRecognizer2ResultsTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    // The engine's OpenMP runtime stays for the process's life, as in the other engine tests.
    static void* resident = ::dlopen(ResultsBuiltOndra().c_str(), RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(resident, nullptr);
    void* out = nullptr;
    ASSERT_EQ(OrviFactory::CreateInstance(27, &out), FR_OK);
    recognizer_ = static_cast<IOrviRecognizer*>(out);
    recognizer_->Release();
    Logger::LogMessage::SetLogSink(&sink_);
    bundlePath_ = bundle_.path();
    dataPath_ = data_.path().string();
  }
  void TearDownWithBuildTree() override {
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }

  // `preference` 0 asks for every feature the models allow.
  void Initialize(int32_t extraction, int32_t preference = 0) {
    FR_RecognizerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = bundlePath_.c_str();
    config.appDataPath = dataPath_.c_str();
    config.appCachePath = dataPath_.c_str();
    config.extractionModelSpeedLevel = extraction;
    config.featurePreference = preference;
    config.maxDetectionThreads = 1;
    config.maxExtractionThreads = 1;
    ASSERT_EQ(recognizer_->Initialize(&config), FR_OK);
  }

  size_t Logged(const std::string& text) {
    size_t count = 0;
    for (const auto& line : sink_.Texts()) count += line.find(text) != std::string::npos;
    return count;
  }

  IOrviRecognizerEx* ex() {
    void* out = nullptr;
    EXPECT_TRUE(recognizer_->QueryInterface(2, &out));
    auto* ex = static_cast<IOrviRecognizerEx*>(out);
    ex->Release();
    return ex;
  }

  uint32_t Extract(uint32_t options, FR_Image image) {
    FR_ExtractConfig config{sizeof(FR_ExtractConfig), options};
    uint32_t count = 999;
    EXPECT_EQ(recognizer_->ExtractFace(&config, &image, 1, &count), FR_OK) << std::hex << options;
    return count;
  }
  uint32_t Detect(uint32_t options, FR_Image image) {
    FR_DetectConfig config{sizeof(FR_DetectConfig), options};
    uint32_t count = 999;
    EXPECT_EQ(ex()->DetectFace(&config, &image, &count), FR_OK) << std::hex << options;
    return count;
  }

  FR_FaceInfo Info(uint32_t face) {
    FR_FaceInfo info{};
    info.size = sizeof(info);
    EXPECT_EQ(recognizer_->GetFaceInfo(0, face, &info), FR_OK);
    return info;
  }
  FR_FaceLandmark Landmark(uint32_t face) {
    FR_FaceLandmark landmark{};
    landmark.size = sizeof(landmark);
    EXPECT_EQ(recognizer_->GetFaceLandmark(0, face, &landmark), FR_OK);
    return landmark;
  }
  std::unique_ptr<FR_FaceFeature> Feature(uint32_t face) {
    std::unique_ptr<FR_FaceFeature> feature(new FR_FaceFeature());
    feature->size = sizeof(FR_FaceFeature);
    EXPECT_EQ(recognizer_->GetFaceFeature(0, face, feature.get()), FR_OK);
    return feature;
  }

  face_test::TempDir data_;
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  face_test::OrviBundleWriter bundle_{ResultsBuiltOndra()};
  std::string bundlePath_;
  std::string dataPath_;
  orvi_test::RecordingSink sink_;
  scoped_refptr<IOrviRecognizer> recognizer_;
};

TEST_F(OrviRecognizer2ResultsTest, LandmarkDetectorOptionKeepsTheFivePoints) {
  const std::vector<cv::Rect> squares{cv::Rect(400, 300, 160, 160), cv::Rect(1200, 600, 240, 240)};
  cv::Mat picture = ResultsPicture(1920, 1080, squares);
  const FR_Image image = ResultsImage(picture);

  // The points of the detector alone, without the landmark detector.
  Initialize(10);
  const uint32_t found = Extract(0x8, image);
  ASSERT_GE(found, 2u);
  std::vector<FR_FaceLandmark> plain;
  for (uint32_t face = 0; face < found; ++face) plain.push_back(Landmark(face));
  ASSERT_EQ(recognizer_->Finalize(), FR_OK);
  EXPECT_EQ(Logged("Face Landmark Detector is created."), 0u);

  int32_t option = OrviRecognizer2::kInitLandmarkDetector;
  ASSERT_EQ(recognizer_->SetProperty("FaceRecognizer::SetRecognizerInitOption", &option, nullptr),
            FR_OK);
  Initialize(10);
  // libondra makes its non-DNN detector as an empty entry: the recognizer holds one, and the
  // requests go through the refinement step, which keeps the five points.
  ASSERT_EQ(Logged("Face Landmark Detector is created."), 1u);
  for (bool extraction : {false, true}) {
    SCOPED_TRACE(extraction ? "ExtractFace" : "DetectFace");
    ASSERT_EQ(extraction ? Extract(0x8, image) : Detect(0, image), found);
    for (uint32_t face = 0; face < found; ++face) {
      const FR_FaceLandmark landmark = Landmark(face);
      ASSERT_EQ(landmark.pointCount, 5u) << "face " << face;
      EXPECT_EQ(std::memcmp(landmark.points, plain[face].points, 5 * sizeof(FR_FacePoint)), 0)
          << "face " << face;
      const FR_FaceInfo info = Info(face);
      for (uint32_t p = 0; p < landmark.pointCount; ++p) {
        EXPECT_GE(landmark.points[p].x, info.left);
        EXPECT_LE(landmark.points[p].x, info.right);
        EXPECT_GE(landmark.points[p].y, info.top);
        EXPECT_LE(landmark.points[p].y, info.bottom);
      }
      if (extraction) {
        EXPECT_EQ(Feature(face)->featureType, 9);
      }
    }
  }
}

TEST_F(OrviRecognizer2ResultsTest, MaskDecisionsWithoutTheirExtractorAnswerMinus45WithText) {
  cv::Mat picture = ResultsPicture(640, 480, {cv::Rect(100, 100, 64, 64)});
  const FR_Image image = ResultsImage(picture);
  // A model with a masked-face identity model makes the mask occlusion extractor.
  Initialize(kResultsMaskedLevel);
  ASSERT_EQ(Detect(0x1, image), 1u);
  EXPECT_EQ(Info(0).validFlags, 0x3u) << "mask decisions are part of the face";

  // The results stay across a new initialisation that makes no mask occlusion extractor: a
  // model without a masked-face variant, detection and identity only.
  ASSERT_EQ(recognizer_->Finalize(), FR_OK);
  Initialize(10, 0x1 | 0x2);
  const char* text = "Face Mask Detection feature is not supported";
  EXPECT_EQ(Logged(text), 0u);
  FR_FaceInfo info{};
  info.size = sizeof(info);
  EXPECT_EQ(recognizer_->GetFaceInfo(0, 0, &info), -45);
  EXPECT_EQ(Logged(text), 1u);
  EXPECT_EQ(recognizer_->GetFaceInfo(0, 0, &info), -45);
  EXPECT_EQ(Logged(text), 2u);
  // The landmarks do not depend on the mask decisions.
  EXPECT_EQ(Landmark(0).pointCount, 5u);

  // A face found without mask decisions is answered again.
  ASSERT_EQ(Detect(0x1, image), 1u);
  EXPECT_EQ(Info(0).validFlags, 0x2u);
  EXPECT_EQ(Logged(text), 2u);
}

TEST_F(OrviRecognizer2ResultsTest, ResultsWithoutADetectorAnswerMinus45WithText) {
  cv::Mat picture = ResultsPicture(640, 480, {cv::Rect(100, 100, 64, 64)});
  const FR_Image image = ResultsImage(picture);
  Initialize(10);
  ASSERT_EQ(Extract(0x8, image), 1u);

  // A changed face size makes the next request remake the detector, which now cannot load.
  bundle_.Remove("fd/retina/mnet.g");
  ASSERT_EQ(recognizer_->SetExtractionOption(0, 96), FR_OK);
  FR_DetectConfig config{sizeof(FR_DetectConfig), 0};
  uint32_t count = 999;
  EXPECT_LT(ex()->DetectFace(&config, &image, &count), 0);
  EXPECT_EQ(count, 999u);

  const char* text = "Face Detection feature is not supported";
  EXPECT_EQ(Logged(text), 0u);
  FR_FaceInfo info{};
  info.size = sizeof(info);
  EXPECT_EQ(recognizer_->GetFaceInfo(0, 0, &info), -45);
  EXPECT_EQ(Logged(text), 1u);
  FR_FaceLandmark landmark{};
  landmark.size = sizeof(landmark);
  EXPECT_EQ(recognizer_->GetFaceLandmark(0, 0, &landmark), -45);
  EXPECT_EQ(Logged(text), 2u);
  // The features of the earlier request need only the identity extractor, which is still there.
  EXPECT_EQ(Feature(0)->featureType, 9);
}

TEST_F(OrviRecognizer2ResultsTest, MaskedFaceModelGivesCombinedFeatures) {
  cv::Mat picture = ResultsPicture(640, 480, {cv::Rect(100, 100, 64, 64)});
  const FR_Image image = ResultsImage(picture);
  Initialize(kResultsMaskedLevel);
  ASSERT_EQ(
      Logged("Async Face Mask Id Feature Extractor with extraction model(25), precision mode("),
      1u);

  // The bundle's mask occlusion model judges every face unmasked: the plain model runs for the
  // identity request, the masked-face model only when asked for every face (0x100). Every
  // request asks for the mask decisions (0x1) too.
  struct Case {
    uint32_t request;
    uint32_t flags;  // of the result: 0x8 plain, 0x100 masked-face feature
  };
  const Case cases[] = {{0x8, 0x8}, {0x8 | 0x100, 0x8 | 0x100}, {0x100, 0x100}};
  std::vector<ResultsCombined> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_EQ(Extract(0x1 | c.request, image), 1u);
    EXPECT_EQ(Info(0).validFlags, 0x3u);
    EXPECT_EQ(Info(0).maskOcclusion & 0x10u, 0u) << "not masked";
    std::unique_ptr<FR_FaceFeature> feature = Feature(0);
    EXPECT_EQ(feature->featureType, kResultsFeatureType);
    EXPECT_EQ(feature->featureSubType, 2);
    ASSERT_EQ(feature->featureSize, kResultsContents + 2 * kResultsSubSize);
    const ResultsCombined combined(*feature);
    const bool plain = (c.flags & 0x8) != 0;
    const bool masked = (c.flags & 0x100) != 0;
    EXPECT_EQ(combined.words,
              (std::vector<int32_t>{kResultsHeader,
                                    kResultsPlainDescriptor | (plain ? kResultsValid : 0),
                                    static_cast<int32_t>(kResultsSubSize),
                                    kResultsMaskedDescriptor | (masked ? kResultsValid : 0),
                                    static_cast<int32_t>(kResultsSubSize)}));
    // A sub-feature that was not computed is left empty.
    EXPECT_NE(ResultsCombined::AllZero(combined.plain), plain);
    EXPECT_NE(ResultsCombined::AllZero(combined.masked), masked);
    seen.push_back(combined);
  }
  // Each sub-feature is the same model's output whichever request produced it.
  EXPECT_EQ(seen[1].plain, seen[0].plain);
  EXPECT_EQ(seen[1].masked, seen[2].masked);

  // A mask occlusion model whose face-mask decision (entry 4, class 1) says masked: its
  // MemoryData constants are the weights file's ten floats, five pairs in entry order.
  std::vector<float> decisions(10, 0.0f);
  decisions[9] = 4.0f;
  bundle_.WriteText("fa/FMD/feature.w",
                    std::string(reinterpret_cast<const char*>(decisions.data()),
                                decisions.size() * sizeof(float)));
  ASSERT_EQ(recognizer_->Finalize(), FR_OK);
  Initialize(kResultsMaskedLevel);
  // A masked face gets the masked-face model's feature alone, even for a plain request.
  ASSERT_EQ(Extract(0x1 | 0x8, image), 1u);
  const FR_FaceInfo info = Info(0);
  EXPECT_EQ(info.validFlags, 0x3u);
  EXPECT_EQ(info.maskOcclusion, 0x10u);
  std::unique_ptr<FR_FaceFeature> feature = Feature(0);
  EXPECT_EQ(feature->featureType, kResultsFeatureType);
  EXPECT_EQ(feature->featureSubType, 2);
  const ResultsCombined combined(*feature);
  EXPECT_EQ(combined.words[1], kResultsPlainDescriptor);
  EXPECT_EQ(combined.words[3], kResultsMaskedDescriptor | kResultsValid);
  EXPECT_TRUE(ResultsCombined::AllZero(combined.plain));
  EXPECT_EQ(combined.masked, seen[2].masked);
}

}  // namespace

/*
 * Drives the recognizer through the built engine library and a bundle written for the tests, and
 * checks boxes, features, attributes, track ids and return codes. The request tests paint
 * pictures, wrap them as image records that only point at the pixels, send them, and then read the
 * results back by image and face index. The getters answer from results the object keeps between
 * requests, so a result has to be read before a later request replaces it. The fixture owns the
 * paths, the log sink and the recognizer that these steps share, while an access class reads or
 * sets internal members the interfaces are not used for.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <tuple>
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

// Touches the object's members directly and takes no lock, so its functions belong between
// requests, not beside a running one.
class OrviRecognizer2RequestsTestAccess {
 public:
  static uint32_t Features(OrviRecognizer2* r) { return r->m_features; }
  static void SetWait(OrviRecognizer2* r, int32_t ms) { r->m_requestWaitMs = ms; }
  // Sets the two options past the public interface; the track id test does so after Initialize and
  // before its first request.
  static void SetMotionTracking(OrviRecognizer2* r) {
    r->m_stabilizerOption = 1;
    r->m_motionTrackingOption = 2;
  }
  static uint32_t TaskOptions(OrviRecognizer2* r, uint32_t bits) {
    return r->ToFeatureTaskOptions(bits);
  }
  // Answers 0 both when there is no allocator and when its status cannot be read, so a test
  // expecting a certain pool size fails on the comparison instead of on a null pointer.
  static uint32_t PoolFrames(OrviRecognizer2* r) {
    FR_VideoFrameAllocatorStatus status{};
    status.size = sizeof(status);
    if (r->m_frameAllocator.get() == nullptr || r->m_frameAllocator->GetStatus(&status) < 0) {
      return 0;
    }
    return status.maxNumOfFrames;
  }
  // Sets flags only and creates no extractors. That is enough for ToFeatureTaskOptions, whose test
  // runs on an object that was never initialized.
  static void SetMaskObjects(OrviRecognizer2* r, bool id, bool pose, bool attr, bool enabled) {
    r->m_hasMaskIdExtractor = id;
    r->m_hasMaskPoseExtractor = pose;
    r->m_hasMaskAttrExtractor = attr;
    r->m_maskFeaturesEnabled = enabled;
  }
};

namespace {

using RequestsAccess = OrviRecognizer2RequestsTestAccess;
using BaseObject::scoped_refptr;

std::filesystem::path RequestsBuiltOndra() { return face_test::BuildDir() / "lib" / "libondra.so"; }

// BGR pictures with red squares: the bundle's detector scores the red mean of each cell.
cv::Mat RequestsPicture(int width, int height, const std::vector<cv::Rect>& faces) {
  // The scalars are in blue, green, red order: the background has red 40 and a face square has red
  // 255, which is the contrast the detector's score works on.
  cv::Mat picture(height, width, CV_8UC3, cv::Scalar(40, 40, 40));
  for (const cv::Rect& face : faces) picture(face).setTo(cv::Scalar(0, 0, 255));
  return picture;
}

// Copies no pixels: the record points into the picture, which must outlive each request using it.
// The non-const reference also keeps a temporary cv::Mat from being passed.
FR_Image RequestsImage(cv::Mat& picture, uint32_t pixelFormat = 3) {
  FR_Image image{};
  image.size = sizeof(image);
  image.data = picture.data;
  image.width = static_cast<uint32_t>(picture.cols);
  image.height = static_cast<uint32_t>(picture.rows);
  // The row length in bytes, not pixels: a 640 pixel wide BGR picture gives 1920.
  image.stride = static_cast<uint32_t>(picture.step[0]);
  image.channels = static_cast<uint32_t>(picture.channels());
  image.pixelFormat = pixelFormat;
  return image;
}

// Starts each test with a created but uninitialized recognizer, so that a test can check the codes
// given before Initialize or choose its own configuration.
class OrviRecognizer2RequestsTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    // The static makes this load happen once per process, and RTLD_NODELETE keeps the library
    // mapped even if other handles to it are closed, so the engine is not unloaded and loaded
    // again between tests.
    static void* resident = ::dlopen(RequestsBuiltOndra().c_str(), RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(resident, nullptr);
    void* out = nullptr;
    ASSERT_EQ(OrviFactory::CreateInstance(27, &out), FR_OK);
    recognizer_ = static_cast<IOrviRecognizer*>(out);
    // The smart pointer has taken its own reference, so the one handed out by CreateInstance is
    // given back here. Releasing before the assignment could destroy the object while it is still
    // needed.
    recognizer_->Release();
    Logger::LogMessage::SetLogSink(&sink_);
  }
  void TearDownWithBuildTree() override {
    // The recognizer goes first, so lines it logs while being destroyed still reach the sink. The
    // sink must then be unset, because it is a member of the fixture and dies with it.
    recognizer_ = nullptr;
    Logger::LogMessage::SetLogSink(nullptr);
  }

  // The configuration holds bare pointers into bundlePath_ and dataPath_, which is why these are
  // members and not locals. A further call assigns both strings again and may leave the pointers
  // of an earlier configuration dangling.
  FR_RecognizerConfig Config(int32_t extraction = 10, uint32_t detectionBatch = 0,
                             uint32_t extractionBatch = 0) {
    bundlePath_ = bundle_.path();
    dataPath_ = data_.path().string();
    FR_RecognizerConfig config{};
    config.size = sizeof(config);
    config.appBundlePath = bundlePath_.c_str();
    config.appDataPath = dataPath_.c_str();
    config.appCachePath = dataPath_.c_str();
    config.extractionModelSpeedLevel = extraction;
    config.maxDetectionThreads = 1;
    config.maxExtractionThreads = 1;
    config.preferredDetectionBatchSize = detectionBatch;
    config.preferredExtractionBatchSize = extractionBatch;
    return config;
  }
  // A failed ASSERT leaves only this helper, not the calling test, so the test goes on and its
  // next requests fail as well.
  void Initialize(int32_t extraction = 10, uint32_t detectionBatch = 0,
                  uint32_t extractionBatch = 0) {
    const FR_RecognizerConfig config = Config(extraction, detectionBatch, extractionBatch);
    ASSERT_EQ(recognizer_->Initialize(&config), FR_OK);
  }

  // Tells that a line containing the text was logged at some point of the test, but not by which
  // request or how often.
  bool Logged(const std::string& text) {
    for (const auto& line : sink_.Texts()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The downcast holds because class id 27, used in the set-up, creates this type.
  OrviRecognizer2* object() { return static_cast<OrviRecognizer2*>(recognizer_.get()); }
  // Gives back the reference QueryInterface added, so the returned pointer is borrowed: it is
  // valid while recognizer_ holds the object, and callers must not release it.
  IOrviRecognizerEx* ex() {
    void* out = nullptr;
    EXPECT_TRUE(object()->QueryInterface(2, &out));
    auto* ex = static_cast<IOrviRecognizerEx*>(out);
    ex->Release();
    return ex;
  }

  // The counts start at 999, a number no test picture can give, so a count the request did not
  // write cannot pass for a real 0.
  int32_t Extract(uint32_t options, std::vector<FR_Image>& images, std::vector<uint32_t>* counts) {
    FR_ExtractConfig config{sizeof(FR_ExtractConfig), options};
    counts->assign(images.size(), 999);
    return recognizer_->ExtractFace(&config, images.data(), static_cast<uint32_t>(images.size()),
                                    counts->data());
  }

  // The size must be set before the call, as the getter refuses a record whose size does not fit.
  // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
  FR_FaceInfo Info(uint32_t image, uint32_t face) {
    FR_FaceInfo info{};
    info.size = sizeof(info);
    EXPECT_EQ(recognizer_->GetFaceInfo(image, face, &info), FR_OK);
    return info;
  }
  // The parentheses value-initialize the structure, which matters where two whole structures are
  // compared with memcmp.
  std::unique_ptr<FR_FaceFeature> Feature(uint32_t image, uint32_t face, int32_t expected = 0) {
    std::unique_ptr<FR_FaceFeature> feature(new FR_FaceFeature());
    feature->size = sizeof(FR_FaceFeature);
    EXPECT_EQ(recognizer_->GetFaceFeature(image, face, feature.get()), expected);
    return feature;
  }

  face_test::TempDir data_;
  // Uses data_ in its initializer, so it must stay declared after it: members are built in
  // declaration order and destroyed in reverse.
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  face_test::OrviBundleWriter bundle_{RequestsBuiltOndra()};
  std::string bundlePath_;
  std::string dataPath_;
  orvi_test::RecordingSink sink_;
  scoped_refptr<IOrviRecognizer> recognizer_;
};

// Matches each reported box to the painted square it overlaps instead of relying on the order or
// number of boxes, then checks that the two squares give different features.
TEST_F(OrviRecognizer2RequestsTest, TwoPaintedFacesComeBackWithBoxesLandmarksAndFeatures) {
  Initialize();
  const std::vector<cv::Rect> squares{cv::Rect(400, 300, 160, 160), cv::Rect(1200, 600, 240, 240)};
  cv::Mat picture = RequestsPicture(1920, 1080, squares);
  std::vector<FR_Image> images{RequestsImage(picture)};
  std::vector<uint32_t> counts;
  ASSERT_EQ(Extract(0x8, images, &counts), FR_OK);
  const uint32_t found = counts[0];
  // The stand-in detector may report a large square more than once; every box lies on a square.
  ASSERT_GE(found, 2u);
  std::vector<std::unique_ptr<FR_FaceFeature>> onSquare(squares.size());
  for (uint32_t face = 0; face < found; ++face) {
    FR_FaceInfo info = Info(0, face);
    EXPECT_EQ(info.validFlags, 0x2u);
    FR_FaceLandmark landmark{};
    landmark.size = sizeof(landmark);
    ASSERT_EQ(recognizer_->GetFaceLandmark(0, face, &landmark), FR_OK);
    EXPECT_EQ(landmark.pointCount, 5u);
    std::unique_ptr<FR_FaceFeature> feature = Feature(0, face);
    EXPECT_EQ(feature->featureType, 9);
    EXPECT_GT(feature->featureSize, 0u);
    const cv::Rect box(info.left, info.top, info.right - info.left, info.bottom - info.top);
    int hits = 0;
    for (size_t s = 0; s < squares.size(); ++s) {
      // The & of two rectangles is their intersection, with area 0 when they do not meet. Counting
      // the squares hit catches both a box on the background (0) and one spanning both squares
      // (2).
      if ((box & squares[s]).area() == 0) continue;
      ++hits;
      // Keeps the feature of the first box on each square. The move empties the local pointer, so
      // the checks on the feature have to come before this loop.
      if (!onSquare[s]) onSquare[s] = std::move(feature);
    }
    EXPECT_EQ(hits, 1) << "box " << box;
  }
  ASSERT_TRUE(onSquare[0] && onSquare[1]) << "both squares were found";
  // featureSize counts floats, hence the factor to get the byte length for memcmp.
  EXPECT_NE(std::memcmp(onSquare[0]->featureData, onSquare[1]->featureData,
                        onSquare[0]->featureSize * sizeof(float)),
            0);

  // Every pixel format the recognizer knows finds the same two faces.
  for (uint32_t format : {1u, 2u, 3u, 4u}) {
    // Lives until the end of the pass, because the image record made from it below points at its
    // pixels.
    cv::Mat converted;
    // The same colours in four byte layouts. A red pixel is 0, 0, 255 in format 3 and 255, 0, 0 in
    // format 4; read in the wrong order, the squares would have red 0, less than the background,
    // and the face count would change.
    if (format == 1) cv::cvtColor(picture, converted, cv::COLOR_BGR2BGRA);
    if (format == 2) cv::cvtColor(picture, converted, cv::COLOR_BGR2RGBA);
    if (format == 3) converted = picture.clone();
    if (format == 4) cv::cvtColor(picture, converted, cv::COLOR_BGR2RGB);
    std::vector<FR_Image> one{RequestsImage(converted, format)};
    ASSERT_EQ(Extract(0x8, one, &counts), FR_OK) << format;
    EXPECT_EQ(counts[0], found) << format;
  }
}

// What a caller can read of a set-up, and the features it gives.
struct RequestsSetUpView {
  // Zeroed at the start because two of these are later compared byte by byte.
  FR_RecognizerEngineInfo info{};
  uint32_t minFace = 0;
  uint32_t maxFace = 0;
  uint32_t order = 0;
  float minRatio = 0.0f;
  uint32_t faces = 0;
  std::vector<float> feature;
};

// A second Initialize that fails leaves the first set-up answering exactly as before, also when
// a changed option makes the next request recreate the detector from it.
TEST_F(OrviRecognizer2RequestsTest, FailedInitializeLeavesThePreviousSetUp) {
  FR_RecognizerConfig config = Config();
  config.maxFrameWidth = 1920;
  config.maxFrameHeight = 1080;
  config.minFaceWidthRatio = 0.05f;
  config.detectOutputOrder = 1;
  ASSERT_EQ(recognizer_->Initialize(&config), FR_OK);
  cv::Mat picture = RequestsPicture(1920, 1080, {cv::Rect(400, 300, 160, 160)});
  std::vector<FR_Image> images{RequestsImage(picture)};
  // Reads the settings and then runs one request with the same picture, so two views differ only
  // if the object's set-up does. The feature is read only when a face was found; otherwise the
  // getter's error would add a second failure.
  const auto view = [&] {
    RequestsSetUpView seen;
    seen.info.size = sizeof(seen.info);
    EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::EngineInfo", &seen.info, nullptr), FR_OK);
    EXPECT_EQ(recognizer_->GetExtractionOption(0, &seen.minFace), FR_OK);
    EXPECT_EQ(recognizer_->GetExtractionOption(1, &seen.maxFace), FR_OK);
    EXPECT_EQ(recognizer_->GetExtractionOption(3, &seen.order), FR_OK);
    EXPECT_EQ(recognizer_->GetProperty("FaceRecognizer::MinFaceWidthRatio", &seen.minRatio, nullptr),
              FR_OK);
    std::vector<uint32_t> counts;
    EXPECT_EQ(Extract(0x8, images, &counts), FR_OK);
    seen.faces = counts[0];
    if (seen.faces > 0) {
      std::unique_ptr<FR_FaceFeature> feature = Feature(0, 0);
      // Copies the values out, since the structure holding them is freed at the end of this block.
      seen.feature.assign(feature->featureData, feature->featureData + feature->featureSize);
    }
    return seen;
  };
  const RequestsSetUpView before = view();
  ASSERT_GE(before.faces, 1u);

  // Another bundle without its catalogue, with another frame size, face size and order.
  face_test::OrviBundleWriter broken(RequestsBuiltOndra());
  broken.Remove("model.json");
  const std::string brokenPath = broken.path();
  // Starts from the good configuration and changes the bundle, frame size, face ratio and order,
  // so that a value taken over before the failure shows up in the second view, for example 640 in
  // place of 1920.
  FR_RecognizerConfig other = config;
  other.appBundlePath = brokenPath.c_str();
  other.maxFrameWidth = 640;
  other.maxFrameHeight = 480;
  other.minFaceWidthRatio = 0.5f;
  other.detectOutputOrder = 2;
  ASSERT_EQ(recognizer_->Initialize(&other), FR_RUNTIME_FILE_NOT_COMPLETE);

  const RequestsSetUpView after = view();
  EXPECT_EQ(std::memcmp(&after.info, &before.info, sizeof(before.info)), 0);
  // Checks against the configured number as well, since two views that are equally wrong would
  // still match each other.
  EXPECT_EQ(after.info.maxFrameWidth, 1920u);
  EXPECT_EQ(after.minFace, before.minFace);
  EXPECT_EQ(after.maxFace, before.maxFace);
  EXPECT_EQ(after.order, before.order);
  EXPECT_EQ(after.minRatio, before.minRatio);
  EXPECT_EQ(after.faces, before.faces);
  EXPECT_EQ(after.feature, before.feature);

  // The detector made again for a new order comes from the kept models and frame size.
  ASSERT_EQ(recognizer_->SetExtractionOption(3, 2), FR_OK);
  std::vector<uint32_t> counts;
  ASSERT_EQ(Extract(0x8, images, &counts), FR_OK);
  EXPECT_EQ(counts[0], before.faces);
  EXPECT_TRUE(Logged("FaceDetector with detection model(10) is recreated."));
}

// A frame with more faces than an extractor's batch (1 for every model of the bundle) asks for
// no larger trigger than the batch, which the engine would refuse with an error line.
TEST_F(OrviRecognizer2RequestsTest, MoreFacesThanTheBatchLeaveNoEngineError) {
  Initialize();
  cv::Mat picture = RequestsPicture(1920, 1080, {cv::Rect(400, 300, 160, 160),
                                                 cv::Rect(1200, 600, 240, 240)});
  std::vector<FR_Image> images{RequestsImage(picture)};
  std::vector<uint32_t> counts;
  // Created after Initialize, so that it captures what the request makes the engine write to
  // stderr and not the lines of the set-up.
  orvi_test::StderrCapture engineLines;
  ASSERT_EQ(Extract(0x1 | 0x8 | 0x10 | 0x80, images, &counts), FR_OK);
  ASSERT_GE(counts[0], 2u);
  // Reads every face, to show that working in triggers no larger than the batch leaves no face
  // without its feature or attributes.
  for (uint32_t face = 0; face < counts[0]; ++face) {
    Feature(0, face);
    FR_FaceAttribute attribute{};
    attribute.size = sizeof(attribute);
    EXPECT_EQ(recognizer_->GetFaceAttribute(0, face, &attribute), FR_OK) << face;
  }
  const std::string text = engineLines.Text();
  EXPECT_EQ(text.find("invalid trigger_size"), std::string::npos) << text;
}

// An image without faces and one without pixel data each count 0 in the middle of a list, and
// neither fails the request nor shifts the results of the images after it.
TEST_F(OrviRecognizer2RequestsTest, ImageListsInBatchesWithEmptyImages) {
  Initialize();
  cv::Mat one = RequestsPicture(640, 480, {cv::Rect(100, 100, 64, 64)});
  cv::Mat none = RequestsPicture(640, 480, {});
  std::vector<FR_Image> images;
  for (int i = 0; i < 7; ++i) images.push_back(RequestsImage(i == 3 ? none : one));
  // Clears the pointer in this one record; the other records keep pointing at the shared picture.
  images[5].data = nullptr;
  std::vector<uint32_t> counts;
  ASSERT_EQ(Extract(0x8, images, &counts), FR_OK);
  EXPECT_EQ(counts, (std::vector<uint32_t>{1, 1, 1, 0, 1, 0, 1}));
  // The first and last image, so one lies before the empty images and one behind them.
  for (uint32_t i : {0u, 6u}) EXPECT_EQ(Feature(i, 0)->featureType, 9);
  FR_FaceInfo info{};
  info.size = sizeof(info);
  // Three ways past the end: face 0 of an image with no faces, image 7 of a list of seven, and
  // face 1 of an image with one face.
  EXPECT_EQ(recognizer_->GetFaceInfo(3, 0, &info), FR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(recognizer_->GetFaceInfo(7, 0, &info), FR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(recognizer_->GetFaceInfo(0, 1, &info), FR_INDEX_OUT_OF_RANGE);
}

// Seven different pictures through a three-frame pool (batches of 3, 3 and 1), in records longer
// than the structure: each image's count and features equal those of the picture asked alone.
TEST_F(OrviRecognizer2RequestsTest, ImagesSplitOverBatchesKeepTheirOwnResults) {
  Initialize(10, 1, 2);
  // Checked first because the split into 3, 3 and 1 rests on it: with a larger pool the seven
  // pictures might fit fewer batches, and the test would pass without testing the split.
  ASSERT_EQ(RequestsAccess::PoolFrames(object()), 3u);
  const std::vector<std::vector<cv::Rect>> faces{
      {cv::Rect(100, 100, 64, 64)},
      {cv::Rect(400, 200, 96, 96), cv::Rect(60, 300, 80, 80)},
      {},
      {cv::Rect(300, 60, 72, 72)},
      {cv::Rect(480, 320, 88, 88), cv::Rect(120, 80, 64, 64)},
      {cv::Rect(220, 260, 100, 100)},
      {cv::Rect(40, 40, 80, 80)},
  };
  // A darker stripe at a different height in every picture: identical squares would give equal
  // features, and an image answered with another one's faces would go unnoticed.
  std::vector<cv::Mat> pictures;
  for (size_t i = 0; i < faces.size(); ++i) {
    pictures.push_back(RequestsPicture(640, 480, faces[i]));
    for (const cv::Rect& square : faces[i]) {
      // Each picture moves the stripe 7 rows further down. Picture 0 has it 6 rows below the top
      // edge, picture 6 has it 48 rows below; with its 5 rows it ends at 53, still inside even the
      // smallest square of 64.
      const int top = square.y + 6 + 7 * static_cast<int>(i);
      const cv::Rect stripe(square.x + 4, top, square.width - 8, 5);
      pictures.back()(stripe).setTo(cv::Scalar(0, 0, 110));
    }
  }

  struct Alone {
    uint32_t count;
    std::vector<std::vector<float>> features;
  };
  // Reads the features of one image from the latest request; the same reader serves the single
  // requests and the list, so both sides are compared in the same form.
  const auto features = [&](uint32_t image, uint32_t count) {
    std::vector<std::vector<float>> out;
    for (uint32_t face = 0; face < count; ++face) {
      std::unique_ptr<FR_FaceFeature> feature = Feature(image, face);
      EXPECT_EQ(feature->featureType, 9) << image << " " << face;
      out.emplace_back(feature->featureData, feature->featureData + feature->featureSize);
    }
    return out;
  };
  std::vector<Alone> alone;
  for (cv::Mat& picture : pictures) {
    std::vector<FR_Image> one{RequestsImage(picture)};
    std::vector<uint32_t> counts;
    ASSERT_EQ(Extract(0x8, one, &counts), FR_OK);
    // Must be read here, before the next pass sends a request that replaces these results.
    alone.push_back({counts[0], features(0, counts[0])});
  }
  ASSERT_EQ(alone[2].count, 0u);
  ASSERT_GE(alone[1].count, 1u);
  // Proves that the comparison below can fail: if two pictures shared a first feature, swapped
  // results would go unnoticed. Pictures without faces have nothing to compare.
  for (size_t a = 0; a < alone.size(); ++a) {
    for (size_t b = a + 1; b < alone.size(); ++b) {
      if (alone[a].count == 0 || alone[b].count == 0) continue;
      EXPECT_NE(alone[a].features[0], alone[b].features[0]) << a << " " << b;
    }
  }

  // The 24 extra bytes make a recognizer that steps by sizeof(FR_Image) instead of the record's
  // own size land in the wrong place from the second image on. Being a multiple of 8, they also
  // keep the pointers in the records aligned.
  constexpr size_t kRecord = sizeof(FR_Image) + 24;
  std::vector<uint8_t> records(kRecord * pictures.size(), 0xEE);
  for (size_t i = 0; i < pictures.size(); ++i) {
    FR_Image image = RequestsImage(pictures[i]);
    image.size = kRecord;
    // Copies just the known structure; the tail keeps its 0xEE filling, so reading it as image
    // fields gives nonsense and not plausible zeros.
    std::memcpy(records.data() + i * kRecord, &image, sizeof(image));
  }
  FR_ExtractConfig config{sizeof(FR_ExtractConfig), 0x8};
  std::vector<uint32_t> counts(pictures.size(), 999);
  ASSERT_EQ(recognizer_->ExtractFace(&config, reinterpret_cast<const FR_Image*>(records.data()),
                                     static_cast<uint32_t>(pictures.size()), counts.data()),
            FR_OK);
  for (uint32_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    // An ASSERT, because the count decides how many faces are read next.
    ASSERT_EQ(counts[i], alone[i].count);
    EXPECT_EQ(features(i, counts[i]), alone[i].features);
    FR_FaceInfo info{};
    info.size = sizeof(info);
    // The count used as an index is one past the last face, so this also shows that no stale face
    // is left behind it.
    EXPECT_EQ(recognizer_->GetFaceInfo(i, counts[i], &info), FR_INDEX_OUT_OF_RANGE);
  }
  FR_FaceInfo info{};
  info.size = sizeof(info);
  EXPECT_EQ(recognizer_->GetFaceInfo(7, 0, &info), FR_INDEX_OUT_OF_RANGE);
}

// Fixes the order of the checks as well as the codes, by sending calls that are wrong in more than
// one way.
TEST_F(OrviRecognizer2RequestsTest, GetterAndRequestCodes) {
  FR_FaceInfo info{};
  // The object is not initialized either, yet the size is what gets reported: the getter checks
  // the record before the object's state.
  info.size = 23;
  EXPECT_EQ(recognizer_->GetFaceInfo(0, 0, &info), FR_INCONSISTENT_VERSION);
  info.size = sizeof(info);
  EXPECT_EQ(recognizer_->GetFaceInfo(0, 0, &info), FR_NOT_INIT);
  EXPECT_EQ(recognizer_->GetFaceInfo(0, 0, nullptr), FR_INVALID_ARGUMENT);
  // The other way round from the getter: with null arguments on an uninitialized object, the
  // request reports the missing initialization.
  EXPECT_EQ(recognizer_->ExtractFace(nullptr, nullptr, 0, nullptr), FR_NOT_INIT);
  uint32_t trackId = 0;
  // The range check comes before the null check, as there are no results yet for any index.
  EXPECT_EQ(object()->GetMotionTrackId(0, 0, nullptr), FR_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(object()->GetMotionTrackId(0, 0, &trackId), FR_INDEX_OUT_OF_RANGE);

  Initialize();
  FR_DetectConfig detect{7, 0};
  cv::Mat picture = RequestsPicture(640, 480, {cv::Rect(100, 100, 64, 64)});
  FR_Image image = RequestsImage(picture);
  uint32_t count = 0;
  EXPECT_EQ(ex()->DetectFace(&detect, &image, &count), FR_INCONSISTENT_VERSION);
  detect.size = sizeof(detect);
  EXPECT_EQ(ex()->DetectFace(&detect, &image, nullptr), FR_INVALID_ARGUMENT);
  FR_ExtractConfig extract{sizeof(FR_ExtractConfig), 0x8};
  EXPECT_EQ(recognizer_->ExtractFace(&extract, &image, 0, &count), FR_INVALID_ARGUMENT);

  std::vector<FR_Image> images{image};
  std::vector<uint32_t> counts;
  ASSERT_EQ(Extract(0x8, images, &counts), FR_OK);
  ASSERT_EQ(counts[0], 1u);
  FR_FaceAttribute attribute{};
  attribute.size = sizeof(attribute);
  // The request asked for 0x8 alone, so the face exists but has no attributes: the answer is a
  // refusal of the part, not an index error.
  EXPECT_EQ(recognizer_->GetFaceAttribute(0, 0, &attribute), FR_NOT_SUPPORT);
  EXPECT_TRUE(Logged("Face Attributes feature is not supported"));
  attribute.size = 839;
  EXPECT_EQ(recognizer_->GetFaceAttribute(0, 0, &attribute), FR_INCONSISTENT_VERSION);
  std::unique_ptr<FR_FaceFeature> before = Feature(0, 0);

  // Detection alone replaces the detection results only.
  ASSERT_EQ(ex()->DetectFace(&detect, &image, &count), FR_OK);
  EXPECT_EQ(count, 1u);
  std::unique_ptr<FR_FaceFeature> after = Feature(0, 0);
  EXPECT_EQ(std::memcmp(before.get(), after.get(), sizeof(FR_FaceFeature)), 0);

  // Caller faces without a valid box are refused; none at all is fine.
  FR_FaceInfo given = Info(0, 0);
  FR_FaceLandmark landmark{};
  landmark.size = sizeof(landmark);
  ASSERT_EQ(recognizer_->GetFaceLandmark(0, 0, &landmark), FR_OK);
  EXPECT_EQ(ex()->ExtractFace(&extract, &image, &given, &landmark, 1), FR_OK);
  EXPECT_EQ(Feature(0, 0)->featureType, 9);
  given.validFlags = 0;
  EXPECT_EQ(ex()->ExtractFace(&extract, &image, &given, &landmark, 1), FR_INVALID_ARGUMENT);
  // The record still has its flags cleared, but with a count of 0 it is not judged.
  EXPECT_EQ(ex()->ExtractFace(&extract, &image, &given, &landmark, 0), FR_OK);
}

// Both records point at one picture, so only the image index can tell them apart: the first face
// is 1 in image 0 and 0x10001 in image 1. The second pass expects the same ids, where a tracker
// that started new tracks would count on.
TEST_F(OrviRecognizer2RequestsTest, MotionTrackIdsFollowFacesAcrossRequests) {
  Initialize();
  RequestsAccess::SetMotionTracking(object());
  cv::Mat picture =
      RequestsPicture(1280, 720, {cv::Rect(100, 100, 64, 64), cv::Rect(600, 300, 96, 96)});
  std::vector<FR_Image> images{RequestsImage(picture), RequestsImage(picture)};
  std::vector<uint32_t> counts;
  for (int request = 0; request < 2; ++request) {
    ASSERT_EQ(Extract(0x8, images, &counts), FR_OK);
    ASSERT_EQ(counts[0], 2u);
    uint32_t first = 0, second = 0, other = 0;
    ASSERT_EQ(object()->GetMotionTrackId(0, 0, &first), FR_OK);
    ASSERT_EQ(object()->GetMotionTrackId(0, 1, &second), FR_OK);
    ASSERT_EQ(object()->GetMotionTrackId(1, 0, &other), FR_OK);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(other, 0x10001u);
  }
}

TEST_F(OrviRecognizer2RequestsTest, TaskBitsOfRequests) {
  struct Case {
    uint32_t request;
    bool maskId, maskPose, maskAttr, enabled;
    uint32_t expected;
  };
  // 0x6 is in every result. A mask flag adds 0x1, and a further bit only if its part was
  // requested: 0x8 with the id flag gives 0x6 + 0x1 + 0x8 + 0x200 = 0x20f, while 0x0 with the same
  // flag stays at 0x7. The requested 0x100 is dropped.
  const Case cases[] = {
      {0x8, false, false, false, false, 0xe},    {0x8, true, false, false, false, 0x20f},
      {0x0, true, false, false, false, 0x7},     {0x80, false, true, false, true, 0x487},
      {0x41, false, false, true, false, 0x2047}, {0x100, false, false, false, false, 0x6},
  };
  for (const Case& c : cases) {
    RequestsAccess::SetMaskObjects(object(), c.maskId, c.maskPose, c.maskAttr, c.enabled);
    EXPECT_EQ(RequestsAccess::TaskOptions(object(), c.request), c.expected)
        << std::hex << c.request;
  }
}

TEST_F(OrviRecognizer2RequestsTest, AntiSpoofingAddsAndRemovesAttributes) {
  void* out = nullptr;
  ASSERT_TRUE(object()->QueryInterface(101, &out));
  auto* anti = static_cast<IOrviRecognizerPrivate*>(out);
  anti->Release();
  EXPECT_EQ(anti->CheckCapabilitiesFor2DASMode(), FR_NOT_INIT);
  // Finalizing before any initialization succeeds and changes nothing the later steps depend on.
  EXPECT_EQ(anti->FinalizeFor2DASMode(), FR_OK);
  uint8_t on = 1;
  ASSERT_EQ(recognizer_->SetProperty("FaceRecognizer::2DAS", &on, nullptr), FR_OK);
  bundlePath_ = bundle_.path();
  dataPath_ = data_.path().string();
  FR_RecognizerConfig config{};
  config.size = sizeof(config);
  config.appBundlePath = bundlePath_.c_str();
  config.appDataPath = dataPath_.c_str();
  config.appCachePath = dataPath_.c_str();
  config.extractionModelSpeedLevel = 10;
  config.maxDetectionThreads = 1;
  config.maxExtractionThreads = 1;
  ASSERT_EQ(anti->InitializeFor2DASMode(&config), FR_OK);
  EXPECT_EQ(RequestsAccess::Features(object()) & 0x90, 0x80u);  // pose always, no emotion
  ASSERT_EQ(anti->CheckCapabilitiesFor2DASMode(), FR_OK);
  EXPECT_EQ(RequestsAccess::Features(object()) & 0x90, 0x90u);
  // A second call succeeds and leaves the same features as the first.
  ASSERT_EQ(anti->CheckCapabilitiesFor2DASMode(), FR_OK);
  EXPECT_EQ(RequestsAccess::Features(object()) & 0x90, 0x90u);

  cv::Mat picture = RequestsPicture(640, 480, {cv::Rect(100, 100, 64, 64)});
  std::vector<FR_Image> images{RequestsImage(picture)};
  std::vector<uint32_t> counts;
  ASSERT_EQ(Extract(0x8 | 0x10, images, &counts), FR_OK);
  ASSERT_EQ(counts[0], 1u);
  FR_FaceAttribute attribute{};
  attribute.size = sizeof(attribute);
  ASSERT_EQ(recognizer_->GetFaceAttribute(0, 0, &attribute), FR_OK);
  EXPECT_EQ(attribute.flags & 0x90, 0x90u) << "emotion asked, pose always";
  EXPECT_EQ(attribute.emotionConfidenceCount, 6u);

  // Takes the emotion bit away but leaves the object initialized, since the next request still
  // succeeds and finds its face without another Initialize.
  EXPECT_EQ(anti->FinalizeFor2DASMode(), FR_OK);
  EXPECT_EQ(RequestsAccess::Features(object()) & 0x90, 0x80u);
  ASSERT_EQ(Extract(0x8 | 0x10, images, &counts), FR_OK);
  EXPECT_EQ(RequestsAccess::Features(object()) & 0x90, 0x80u) << "not recreated";
  ASSERT_EQ(recognizer_->GetFaceAttribute(0, 0, &attribute), FR_OK);
  EXPECT_EQ(attribute.flags & 0x90, 0x80u) << "pose still, emotion no more";
  EXPECT_EQ(anti->GetAlignedFace(0, 0, nullptr), FR_NOT_SUPPORT);
}

TEST_F(OrviRecognizer2RequestsTest, LargerFacesFirstWhenAskedFor) {
  Initialize();
  // The smaller face is painted first (left and above), so the order as found is not the area
  // order.
  const std::vector<cv::Rect> squares{cv::Rect(400, 300, 160, 160), cv::Rect(1200, 600, 240, 240)};
  cv::Mat picture = RequestsPicture(1920, 1080, squares);
  FR_Image image = RequestsImage(picture);
  FR_DetectConfig config{sizeof(FR_DetectConfig), 0};
  // Sets the order and runs a detection, so the boxes returned are in the order just set.
  const auto boxes = [&](uint32_t order) {
    EXPECT_EQ(recognizer_->SetExtractionOption(3, order), FR_OK);
    uint32_t count = 0;
    EXPECT_EQ(ex()->DetectFace(&config, &image, &count), FR_OK);
    std::vector<cv::Rect> found;
    for (uint32_t face = 0; face < count; ++face) {
      const FR_FaceInfo info = Info(0, face);
      found.emplace_back(info.left, info.top, info.right - info.left, info.bottom - info.top);
    }
    return found;
  };
  const std::vector<cv::Rect> larger = boxes(2);
  uint32_t order = 0;
  ASSERT_EQ(recognizer_->GetExtractionOption(3, &order), FR_OK);
  EXPECT_EQ(order, 2u);
  // The bundle's detector reports wide boxes around each square (the larger square twice); each
  // box still lies on exactly one square.
  ASSERT_GE(larger.size(), squares.size());
  for (const cv::Rect& box : larger) {
    // Comparing the two conditions for inequality is an exclusive or: it fails for a box on
    // neither square as well as for a box on both.
    EXPECT_NE((box & squares[0]).area() > 0, (box & squares[1]).area() > 0) << box;
  }
  for (size_t i = 1; i < larger.size(); ++i) {
    // Equal neighbours are allowed, as two boxes may have the same area.
    EXPECT_GE(larger[i - 1].area(), larger[i].area()) << "face " << i;
  }
  // The same faces as found, in another order: the detector was made again for the new order.
  std::vector<cv::Rect> asFound = boxes(0);
  ASSERT_EQ(asFound.size(), larger.size());
  EXPECT_NE(asFound, larger);
  // Compares all four values, so that boxes sharing a corner still sort the same way in both
  // lists.
  const auto byPlace = [](const cv::Rect& a, const cv::Rect& b) {
    return std::make_tuple(a.x, a.y, a.width, a.height) <
           std::make_tuple(b.x, b.y, b.width, b.height);
  };
  std::vector<cv::Rect> sortedLarger = larger;
  std::sort(sortedLarger.begin(), sortedLarger.end(), byPlace);
  std::sort(asFound.begin(), asFound.end(), byPlace);
  EXPECT_EQ(sortedLarger, asFound);
  // Back to larger first: the same list again.
  EXPECT_EQ(boxes(2), larger);
}

}  // namespace

// The automatic cropper over a fake libOrviSDK.so that it loads as a client: the configurations
// its recognizer and quality detector receive, the choice of turn and face over scripted faces,
// and the crops it cuts from generated photos.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "OrviAutoCropper.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/temp_dir.h"
#include "fake_orvi_sdk.h"
#include "orvi_test_util.h"

namespace {

using orvi_cropper_test::FakeSdkFace;
using orvi_cropper_test::FakeSdkScript;

std::string CropperBundle(const std::string& name) {
  return (face_test::BuildDir() / "tests/fake_plugins" / name).string();
}

// The cropper is reference-counted, so the smart pointer gives up its reference through Release
// instead of deleting the object.
struct CropperRelease {
  void operator()(IOrviAutoCropper* cropper) const { cropper->Release(); }
};
using CropperPtr = std::unique_ptr<IOrviAutoCropper, CropperRelease>;

CropperPtr NewCropper() {
  IOrviAutoCropper* made = nullptr;
  EXPECT_TRUE(OrviAutoCropper::CreateInstance(&made));
  return CropperPtr(made);
}

// A photo whose every pixel tells where it came from: (x, y, tag) in BGR (alpha 200 for BGRA).
cv::Mat CropperPhoto(int width, int height, int channels = 3, int tag = 99) {
  cv::Mat photo(height, width, CV_8UC(channels));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* pixel = photo.ptr<uint8_t>(y) + x * channels;
      // Coordinates are stored in one byte, so they stay distinct up to 256 pixels a side; the
      // photos here reach 200. A photo pixel's x is therefore at most 199 and cannot be mistaken
      // for white padding.
      pixel[0] = static_cast<uint8_t>(x);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = static_cast<uint8_t>(tag);
      if (channels == 4) pixel[3] = 200;
    }
  }
  return photo;
}

// Borrows the matrix's pixels, so photo must outlive the record. The stride is the matrix's real
// row step, and the format is 3 for three channels and 1 otherwise.
FR_Image CropperRecord(const cv::Mat& photo) {
  return {sizeof(FR_Image),
          photo.data,
          static_cast<uint32_t>(photo.cols),
          static_cast<uint32_t>(photo.rows),
          static_cast<uint32_t>(photo.step[0]),
          static_cast<uint32_t>(photo.channels()),
          photo.channels() == 3 ? 3u : 1u};
}

// An out record over a buffer of exactly width x height x channels bytes.
struct CropperOut {
  // Filled with 0xAB so a test can tell bytes the cropper left alone from those it wrote.
  std::vector<uint8_t> buffer;
  FR_Image record{};
  CropperOut(uint32_t width, uint32_t height, uint32_t channels, uint32_t format = 3)
      : buffer(static_cast<size_t>(width) * height * channels, 0xAB) {
    // The record points into buffer, so a CropperOut is used in place and not copied. Stride
    // starts at 0 because the cropper writes the row length of what it delivers.
    record = {sizeof(FR_Image), buffer.data(), width, height, 0, channels, format};
  }
  cv::Mat Mat() const {
    return cv::Mat(static_cast<int>(record.height), static_cast<int>(record.width),
                   CV_8UC(static_cast<int>(record.channels)), const_cast<uint8_t*>(buffer.data()),
                   record.stride);
  }
};

// Size and type are compared first because cv::norm throws on matrices that differ in them. The
// infinity norm is the largest difference between two values, so 0 means identical pixels.
bool CropperSame(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Tilt of the line between the first two landmarks: kLevel runs 20 across and 14 down, about 35
// degrees, and kSteep 10 across and 14 down, about 54 degrees. The tests expect the second to be
// ruled out.
enum class CropperLine { kLevel, kSteep };

// A face of the given confidence and box size in slot `slot` of its image (slots keep boxes
// apart), with the quality score the quality detector gives it.
FakeSdkFace CropperFace(float confidence, int width, int height, float quality, int slot = 0,
                        CropperLine line = CropperLine::kLevel) {
  FakeSdkFace face;
  // Slots 0, 1 and 2 start at x 10, 160 and 310, so a box's left edge also tells which face came
  // back.
  const int16_t left = static_cast<int16_t>(10 + 150 * slot), top = 10;
  face.info = {sizeof(FR_FaceInfo),
               confidence,
               0x6,
               left,
               top,
               static_cast<int16_t>(left + width),
               static_cast<int16_t>(top + height),
               0};
  face.landmark.size = sizeof(FR_FaceLandmark);
  face.landmark.pointCount = 5;
  face.landmark.points[0] = {static_cast<int16_t>(left + 5), static_cast<int16_t>(top + 10)};
  face.landmark.points[1] =
      line == CropperLine::kLevel
          ? FR_FacePoint{static_cast<int16_t>(left + 25), static_cast<int16_t>(top + 24)}
          : FR_FacePoint{static_cast<int16_t>(left + 15), static_cast<int16_t>(top + 24)};
  face.quality = quality;
  return face;
}

// Runs the cropper against the fake SDK. Fixture and cropper open the same library file in one
// process, so both reach one FakeSdkScript: the test writes the answers the SDK objects give and
// reads back what they were asked.
class AutoCropperTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    bundle_ = CropperBundle("fake_sdk");
    handle_ = ::dlopen((bundle_ + "/libOrviSDK.so").c_str(), RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    auto scriptOf = reinterpret_cast<FakeSdkScript* (*)()>(::dlsym(handle_, "FakeSdkScriptOf"));
    ASSERT_NE(scriptOf, nullptr);
    script_ = scriptOf();
    // The script lives in the library and may outlast a test while the library stays loaded, so
    // each test starts from a cleared one.
    script_->Clear();
    config_ = {
        sizeof(FR_AutoCropperConfig), bundle_.c_str(), "/data", "/cache", 0, 0, 4, 0.05f, 0, 0};
  }
  // The test's croppers are locals and already released here, so an object still alive is one the
  // cropper failed to release. The count sits in the library's memory and must be read before
  // dlclose.
  void TearDownWithBuildTree() override {
    if (script_ != nullptr) {
      EXPECT_EQ(script_->objectsAlive, 0);
    }
    if (handle_ != nullptr) ::dlclose(handle_);
  }

  CropperPtr Ready() {
    CropperPtr cropper = NewCropper();
    EXPECT_EQ(cropper->Initialize(&config_), 0);
    return cropper;
  }
  // The outer index is the turn of the photo, the inner index the face found in it; turns left out
  // have no faces.
  void Script(std::vector<std::vector<FakeSdkFace>> faces) { script_->faces = std::move(faces); }

  struct Rotated {
    // Starting values that no expected answer uses, so an output the cropper did not write fails
    // the comparison.
    int32_t result = 1;
    uint32_t width = 0, height = 0, faceCount = 99, faceIndex = 99;
  };
  Rotated Rotate(IOrviAutoCropper* cropper, const cv::Mat& photo) {
    Rotated rotated;
    const FR_Image record = CropperRecord(photo);
    rotated.result = cropper->AutoRotate(&record, &rotated.width, &rotated.height,
                                         &rotated.faceCount, &rotated.faceIndex);
    return rotated;
  }

  std::string bundle_;
  void* handle_ = nullptr;
  FakeSdkScript* script_ = nullptr;
  FR_AutoCropperConfig config_{};
  // The data folder of this process's failure reports: one without the SDK's folders in it.
  face_test::TempDir data_;
  // Declared after data_ because members are initialised in order and this one reads its path.
  orvi_test::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
};

// ---- Initialize and Finalize ----

TEST_F(AutoCropperTest, TheRecognizerAndQualityDetectorReceiveTheirConfigurations) {
  // Width 0 and height 720 show that each limit is defaulted by itself: the recognizer gets 1280 x
  // 720, while the quality detector is handed the 0 unchanged. Flag 0x2 yields preferences 10 and
  // 2; flag 0x1 further down yields 0 for both.
  config_.maxFrameWidth = 0;
  config_.maxFrameHeight = 720;
  config_.batchSize = 3;
  config_.minFaceWidthRatio = 0.125f;
  config_.reserved = 77;
  config_.flags = 0x2;
  CropperPtr cropper = Ready();
  EXPECT_EQ(script_->createdTypes, (std::vector<int32_t>{27, 9}));
  ASSERT_EQ(script_->recognizerConfigs.size(), 1u);
  const FR_RecognizerConfig& recognizer = script_->recognizerConfigs[0];
  EXPECT_EQ(recognizer.size, 96u);
  EXPECT_EQ(recognizer.preference, 10);
  EXPECT_EQ(recognizer.detectionModelSpeedLevel, 0);
  EXPECT_EQ(recognizer.maxDetectionThreads, 0);
  EXPECT_EQ(recognizer.extractionModelSpeedLevel, -1);
  EXPECT_EQ(recognizer.maxExtractionThreads, 0);
  EXPECT_EQ(recognizer.mode, 0);
  EXPECT_EQ(recognizer.gpuId, 0);
  EXPECT_EQ(recognizer.maxFrameWidth, 1280u);
  EXPECT_EQ(recognizer.maxFrameHeight, 720u);
  EXPECT_EQ(recognizer.minFaceWidth, 0u);
  EXPECT_EQ(recognizer.detectOutputOrder, 2);
  EXPECT_EQ(recognizer.preferredDetectionBatchSize, 3u);
  EXPECT_EQ(recognizer.preferredExtractionBatchSize, 3u);
  EXPECT_EQ(recognizer.minFaceWidthRatio, 0.125f);
  EXPECT_EQ(recognizer.featurePreference, 4);
  ASSERT_EQ(script_->qualityConfigs.size(), 1u);
  const FR_QualityDetectorConfig& quality = script_->qualityConfigs[0];
  EXPECT_EQ(quality.size, 48u);
  EXPECT_EQ(quality.reserved0, 0u);
  EXPECT_EQ(quality.preference, 2);
  EXPECT_EQ(quality.gpuId, 0);
  EXPECT_EQ(quality.maxFrameWidth, 0u);
  EXPECT_EQ(quality.maxFrameHeight, 720u);
  EXPECT_EQ(script_->paths,
            (std::vector<std::string>{bundle_, "/data", "/cache", bundle_, "/data", "/cache"}));

  // A second Initialize on a live cropper finalizes and releases the old pair, so two objects are
  // alive afterwards and not four. This time the height is the one defaulted to 1280.
  config_.maxFrameWidth = 640;
  config_.maxFrameHeight = 0;
  config_.flags = 0x1;
  ASSERT_EQ(cropper->Initialize(&config_), 0);
  EXPECT_EQ(script_->recognizerFinalizes, 1);
  EXPECT_EQ(script_->qualityFinalizes, 1);
  EXPECT_EQ(script_->recognizerConfigs[1].preference, 0);
  EXPECT_EQ(script_->recognizerConfigs[1].maxFrameWidth, 640u);
  EXPECT_EQ(script_->recognizerConfigs[1].maxFrameHeight, 1280u);
  EXPECT_EQ(script_->qualityConfigs[1].preference, 0);
  EXPECT_EQ(script_->qualityConfigs[1].maxFrameHeight, 0u);
  EXPECT_EQ(script_->objectsAlive, 2);

  // Finalize is idempotent: the second call reaches no SDK object. The counter goes to 1 at the
  // repeated Initialize, 2 here and 3 when the last reference to a freshly initialized cropper is
  // dropped.
  EXPECT_EQ(cropper->Finalize(), 0);
  EXPECT_EQ(script_->objectsAlive, 0);
  EXPECT_EQ(script_->recognizerFinalizes, 2);
  EXPECT_EQ(cropper->Finalize(), 0);
  EXPECT_EQ(script_->recognizerFinalizes, 2);
  ASSERT_EQ(cropper->Initialize(&config_), 0);
  cropper.reset();
  EXPECT_EQ(script_->recognizerFinalizes, 3);
  EXPECT_EQ(script_->qualityFinalizes, 3);
}

TEST_F(AutoCropperTest, InitializeFailures) {
  CropperPtr cropper = NewCropper();
  EXPECT_EQ(cropper->Initialize(nullptr), -4);
  const std::string noEntry = CropperBundle("fake_sdk_no_entry");
  const std::string noLibrary = CropperBundle("fake_track");
  struct Case {
    const char* name;
    const char* bundle;
    const char* data;
    const char* cache;
    std::vector<int32_t> refused;
    int32_t recognizerResult, qualityResult;
    int32_t result;
  };
  // Missing or empty folders give -9; a library, entry or object that cannot be had gives -8; a
  // negative answer from an SDK object's own Initialize is passed on, and a positive one counts as
  // success.
  const std::vector<Case> cases = {
      {"no bundle folder", nullptr, "/d", "/c", {}, 0, 0, -9},
      {"empty data folder", bundle_.c_str(), "", "/c", {}, 0, 0, -9},
      {"no cache folder", bundle_.c_str(), "/d", nullptr, {}, 0, 0, -9},
      {"no libOrviSDK.so", noLibrary.c_str(), "/d", "/c", {}, 0, 0, -8},
      {"no OrviCreateInstance", noEntry.c_str(), "/d", "/c", {}, 0, 0, -8},
      {"no recognizer", bundle_.c_str(), "/d", "/c", {27}, 0, 0, -8},
      {"no quality detector", bundle_.c_str(), "/d", "/c", {9}, 0, 0, -8},
      {"the recognizer fails", bundle_.c_str(), "/d", "/c", {}, -50, 0, -50},
      {"the quality detector fails", bundle_.c_str(), "/d", "/c", {}, 0, -51, -51},
      {"a positive answer is success", bundle_.c_str(), "/d", "/c", {}, 3, 5, 0},
  };
  const cv::Mat photo = CropperPhoto(64, 48);
  for (const Case& c : cases) {
    script_->refusedTypes = {c.refused.begin(), c.refused.end()};
    script_->recognizerInitializeResult = c.recognizerResult;
    script_->qualityInitializeResult = c.qualityResult;
    FR_AutoCropperConfig config = config_;
    config.appBundlePath = c.bundle;
    config.appDataPath = c.data;
    config.appCachePath = c.cache;
    EXPECT_EQ(cropper->Initialize(&config), c.result) << c.name;
    // A failure leaves nothing half made: when the quality detector fails, the recognizer already
    // created must go as well. Later calls then answer -8, as on a cropper that was never
    // initialized.
    if (c.result != 0) {
      EXPECT_EQ(script_->objectsAlive, 0) << c.name;
      EXPECT_EQ(Rotate(cropper.get(), photo).result, -8) << c.name;
      FR_FaceInfo info{};
      EXPECT_EQ(cropper->GetFaceInfo(0, &info), -8) << c.name;
    }
  }
  // The failed loads wrote nothing: the data folder has no SDK folders.
  EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
}

TEST_F(AutoCropperTest, ObjectModelAndProperties) {
  CropperPtr cropper = NewCropper();
  void* view = nullptr;
  // Ids 0 and 1 both succeed and add a reference, which the test must release; the answer 1 is the
  // reference the smart pointer still holds.
  ASSERT_TRUE(cropper->QueryInterface(1, &view));
  EXPECT_EQ(view, cropper.get());
  EXPECT_EQ(cropper->Release(), 1u);
  ASSERT_TRUE(cropper->QueryInterface(0, &view));
  EXPECT_EQ(cropper->Release(), 1u);
  EXPECT_FALSE(cropper->QueryInterface(2, &view));
  EXPECT_FALSE(cropper->QueryInterface(1, nullptr));
  EXPECT_FALSE(OrviAutoCropper::CreateInstance(nullptr));
  int value = 0;
  EXPECT_EQ(cropper->SetProperty(nullptr, &value, nullptr), -4);
  EXPECT_EQ(cropper->GetProperty(nullptr, &value, nullptr), -4);
  EXPECT_EQ(cropper->SetProperty("Any", nullptr, nullptr), 0);
  EXPECT_EQ(cropper->GetProperty("Any", &value, nullptr), 0);
}

// ---- AutoRotate ----

TEST_F(AutoCropperTest, FourTurnsOfThePhotoGoToTheRecognizerAtOnce) {
  CropperPtr cropper = Ready();
  // The same cropper serves both passes, so extractConfigs grows from 1 to 2 entries, while
  // extractImages holds the four images of the latest call.
  for (const int channels : {3, 4}) {
    const cv::Mat photo = CropperPhoto(64, 48, channels);
    Script({{CropperFace(0.99f, 40, 50, 0.5f)}});
    const Rotated rotated = Rotate(cropper.get(), photo);
    ASSERT_EQ(rotated.result, 0);
    ASSERT_EQ(script_->extractConfigs.size(), channels == 3 ? 1u : 2u);
    EXPECT_EQ(script_->extractConfigs.back().size, 8u);
    EXPECT_EQ(script_->extractConfigs.back().extractOptions, 6u);
    ASSERT_EQ(script_->extractImages.size(), 4u);
    // The unturned image is passed with the caller's own pixels, not a copy.
    EXPECT_EQ(script_->extractImages[0].record.data, photo.data);
    // Turn i is i quarter turns clockwise; -1 marks the unturned photo, for which cv::rotate has
    // no code.
    const int codes[] = {-1, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180,
                         cv::ROTATE_90_COUNTERCLOCKWISE};
    for (int i = 0; i < 4; ++i) {
      cv::Mat expected = photo.clone();
      if (codes[i] >= 0) cv::rotate(photo, expected, codes[i]);
      const FR_Image& record = script_->extractImages[i].record;
      EXPECT_EQ(record.size, 40u);
      EXPECT_EQ(record.width, static_cast<uint32_t>(expected.cols)) << i;
      EXPECT_EQ(record.height, static_cast<uint32_t>(expected.rows)) << i;
      EXPECT_EQ(record.channels, static_cast<uint32_t>(channels));
      EXPECT_EQ(record.pixelFormat, channels == 3 ? 3u : 1u);
      cv::Mat continuous = expected.clone();
      EXPECT_EQ(script_->extractImages[i].pixels,
                std::vector<uint8_t>(continuous.datastart, continuous.dataend))
          << i;
    }
  }
}

// The cropper chooses in two steps: one face within each turn, by confidence and box width, then
// one turn among those faces, by quality score, landmark line and box shape. Each case scripts
// both and names the winner.
TEST_F(AutoCropperTest, BestFaceAndTurnChoice) {
  const FakeSdkFace none;
  // These three faces each fail one SDK call, for the face, its landmarks or its quality, although
  // their high scores would otherwise favour them.
  FakeSdkFace unreadable = CropperFace(0.99f, 40, 50, 0.9f, 0);
  unreadable.infoResult = -5;
  FakeSdkFace noLandmarks = CropperFace(0.99f, 40, 50, 0.9f, 0);
  noLandmarks.landmarkResult = -1;
  FakeSdkFace failingQuality = CropperFace(0.99f, 40, 50, 0.9f, 0);
  failingQuality.qualityResult = -1;
  const auto F = CropperFace;
  // Face arithmetic in the table: after a weak first face 100 wide, a slightly more confident one
  // must be wider than 0.55 x 100 = 55, so 56 replaces it and 55 ends the search before the third
  // face is seen. A confidence of 0.95 replaces it even at width 50. At index 0 a 0.95 face ends
  // the search at once, but at index 1 it does not: the 0.97 face after it is 30 wide, above 0.55
  // x 50 = 27.5, and takes over.
  struct Case {
    const char* name;
    std::vector<std::vector<FakeSdkFace>> faces;  // per turn
    int32_t result;
    // The turn is the number of quarter turns clockwise and the face an index within it; both are
    // 0 when the result is -10.
    uint32_t turn, face;
  };
  // Turn arithmetic: turns are judged from the most confident down, and at an equal score the one
  // judged earlier stays. Against a choice wider than high with score 0.5, an upright face needs
  // 0.95 x 0.5 = 0.475, so 0.48 wins and 0.47 loses. A 30 x 35 face loses there even with 0.9,
  // while 30 x 36 wins. A choice scoring 0.1 yields to a face of confidence 0.95 scoring 0.05, but
  // not to one of 0.93.
  const std::vector<Case> cases = {
      {"one strong face", {{F(0.99f, 40, 50, 0.5f, 0, CropperLine::kLevel)}}, 0, 0, 0},
      {"a strong face at index 0 ends the search",
       {{F(0.95f, 40, 50, 0.3f, 0, CropperLine::kLevel),
         F(0.99f, 100, 120, 0.9f, 1, CropperLine::kLevel)}},
       0,
       0,
       0},
      {"a weak best gives way to a stronger, narrower face",
       {{F(0.90f, 100, 120, 0.3f, 0, CropperLine::kLevel),
         F(0.95f, 50, 60, 0.3f, 1, CropperLine::kLevel)}},
       0,
       0,
       1},
      {"a more confident face wider than 0.55 of the best replaces it",
       {{F(0.90f, 100, 120, 0.3f, 0, CropperLine::kLevel),
         F(0.91f, 56, 60, 0.3f, 1, CropperLine::kLevel)}},
       0,
       0,
       1},
      {"one at 0.55 of the best replaces nothing and ends the search",
       {{F(0.90f, 100, 120, 0.3f, 0, CropperLine::kLevel),
         F(0.91f, 55, 60, 0.3f, 1, CropperLine::kLevel),
         F(0.99f, 100, 120, 0.9f, 2, CropperLine::kLevel)}},
       0,
       0,
       0},
      {"less confident faces are passed over",
       {{F(0.90f, 100, 120, 0.3f, 0, CropperLine::kLevel),
         F(0.80f, 300, 320, 0.9f, 1, CropperLine::kLevel),
         F(0.93f, 60, 70, 0.3f, 2, CropperLine::kLevel)}},
       0,
       0,
       2},
      {"unreadable faces are skipped; a strong face after index 0 goes on",
       {{unreadable, F(0.95f, 50, 60, 0.3f, 1, CropperLine::kLevel),
         F(0.97f, 30, 60, 0.3f, 2, CropperLine::kLevel)}},
       0,
       0,
       2},
      {"the most confident turn is judged first",
       {{F(0.90f, 40, 50, 0.5f, 0, CropperLine::kLevel)},
        {F(0.95f, 40, 50, 0.5f, 0, CropperLine::kLevel)}},
       0,
       1,
       0},
      {"a better score in a later turn wins",
       {{F(0.95f, 40, 50, 0.3f, 0, CropperLine::kLevel)},
        {F(0.90f, 40, 50, 0.6f, 0, CropperLine::kLevel)}},
       0,
       1,
       0},
      {"a steep landmark line rules a turn out",
       {{F(0.99f, 40, 50, 0.9f, 0, CropperLine::kSteep)},
        {},
        {},
        {F(0.90f, 40, 50, 0.3f, 0, CropperLine::kLevel)}},
       0,
       3,
       0},
      {"a choice at q 0.2 stays against a lower score",
       {{F(0.90f, 40, 50, 0.2f, 0, CropperLine::kLevel)},
        {F(0.85f, 40, 50, 0.1f, 0, CropperLine::kLevel)}},
       0,
       0,
       0},
      {"a marked low choice gives way to a confident face with a lower score",
       {{F(0.95f, 40, 50, 0.05f, 0, CropperLine::kLevel)},
        {F(0.99f, 60, 50, 0.1f, 0, CropperLine::kLevel)}},
       0,
       0,
       0},
      {"but not to a weak one",
       {{F(0.93f, 40, 50, 0.05f, 0, CropperLine::kLevel)},
        {F(0.99f, 60, 50, 0.1f, 0, CropperLine::kLevel)}},
       0,
       1,
       0},
      {"a higher low score replaces a marked choice",
       {{F(0.90f, 40, 50, 0.15f, 0, CropperLine::kLevel)},
        {F(0.99f, 60, 50, 0.1f, 0, CropperLine::kLevel)}},
       0,
       0,
       0},
      {"an upright face within 0.95 of a wide choice's score wins",
       {{F(0.90f, 40, 50, 0.48f, 0, CropperLine::kLevel)},
        {F(0.99f, 60, 50, 0.5f, 0, CropperLine::kLevel)}},
       0,
       0,
       0},
      {"below 0.95 of it the wide choice stays",
       {{F(0.90f, 40, 50, 0.47f, 0, CropperLine::kLevel)},
        {F(0.99f, 60, 50, 0.5f, 0, CropperLine::kLevel)}},
       0,
       1,
       0},
      {"a face 35 high is not upright",
       {{F(0.90f, 30, 35, 0.9f, 0, CropperLine::kLevel)},
        {F(0.99f, 60, 50, 0.5f, 0, CropperLine::kLevel)}},
       0,
       1,
       0},
      {"one 36 high is",
       {{F(0.90f, 30, 36, 0.9f, 0, CropperLine::kLevel)},
        {F(0.99f, 60, 50, 0.5f, 0, CropperLine::kLevel)}},
       0,
       0,
       0},
      {"a failed quality answer scores 0",
       {{failingQuality}, {F(0.90f, 40, 50, 0.3f, 0, CropperLine::kLevel)}},
       0,
       1,
       0},
      {"no face in any turn", {}, -10, 0, 0},
      {"faces without landmarks", {{noLandmarks, noLandmarks}, {}, {noLandmarks}}, -10, 0, 0},
  };
  CropperPtr cropper = Ready();
  const cv::Mat photo = CropperPhoto(64, 48);
  for (const Case& c : cases) {
    Script(c.faces);
    script_->qualityCalls.clear();
    const Rotated rotated = Rotate(cropper.get(), photo);
    ASSERT_EQ(rotated.result, c.result) << c.name;
    EXPECT_EQ(rotated.width, c.turn % 2 == 0 ? 64u : 48u) << c.name;
    EXPECT_EQ(rotated.height, c.turn % 2 == 0 ? 48u : 64u) << c.name;
    // Turns past the end of the script have no faces. The count can be above 0 although the result
    // is -10: two faces without landmarks in turn 0 are still reported and can be read.
    const uint32_t count =
        c.turn < c.faces.size() ? static_cast<uint32_t>(c.faces[c.turn].size()) : 0;
    EXPECT_EQ(rotated.faceCount, count) << c.name;
    EXPECT_EQ(rotated.faceIndex, c.face) << c.name;
    FR_FaceInfo info{};
    info.size = sizeof(info);
    if (count > 0) {
      ASSERT_EQ(cropper->GetFaceInfo(c.face, &info), 0) << c.name;
      EXPECT_EQ(info.left, c.faces[c.turn][c.face].info.left) << c.name;
      EXPECT_EQ(cropper->GetFaceInfo(count, &info), -4) << c.name;
    } else {
      EXPECT_EQ(cropper->GetFaceInfo(0, &info), -4) << c.name;
    }
    for (const auto& call : script_->qualityCalls) {
      EXPECT_EQ(call.request.size, 64u);
      EXPECT_EQ(call.request.qualityChecks, 0x100u);
      EXPECT_EQ(call.request.reserved1[1], 3u);
      EXPECT_EQ(call.request.faceCount, 1u);
      EXPECT_EQ(call.request.minQualityLevel, 0);
      EXPECT_GE(call.image, 0) << c.name;
      EXPECT_GE(call.face, 0) << c.name;
    }
  }
}

TEST_F(AutoCropperTest, ArgumentChecksOfAutoRotate) {
  CropperPtr idle = NewCropper();
  CropperPtr cropper = Ready();
  const cv::Mat photo = CropperPhoto(64, 48);
  uint32_t w, h, n, i;
  EXPECT_EQ(cropper->AutoRotate(nullptr, &w, &h, &n, &i), -4);
  struct Case {
    const char* name;
    uint32_t size, width, height, stride, format;
    bool pixels;
    int32_t result;
  };
  // Size 39 is one below the record's 40 bytes, and stride 191 one below 64 x 3 = 192. The format
  // 2 row is 48 wide because 48 x 4 fills the same 192 bytes, so the format and not the stride is
  // refused.
  const std::vector<Case> cases = {
      {"short record", 39, 64, 48, 192, 3, true, -7},
      {"no width", 40, 0, 48, 192, 3, true, -4},
      {"no height", 40, 64, 0, 192, 3, true, -4},
      {"no format", 40, 64, 48, 192, 0, true, -4},
      {"no pixels", 40, 64, 48, 192, 3, false, -4},
      {"RGBA", 40, 48, 48, 192, 2, true, -11},
      {"RGB", 40, 64, 48, 192, 4, true, -11},
      {"rows overlap", 40, 64, 48, 191, 3, true, -4},
  };
  for (const Case& c : cases) {
    const FR_Image record{c.size,  c.pixels ? photo.data : nullptr, c.width, c.height, c.stride, 3,
                          c.format};
    EXPECT_EQ(cropper->AutoRotate(&record, &w, &h, &n, &i), c.result) << c.name;
  }
  EXPECT_TRUE(script_->extractConfigs.empty());
  EXPECT_EQ(Rotate(idle.get(), photo).result, -8);

  // The recognizer's own error is passed on. GetFaceInfo then says -4 and not -8, because the
  // cropper is still initialized and merely has no faces; GetRotateImage finds no kept photo.
  script_->extractResult = -5;
  EXPECT_EQ(Rotate(cropper.get(), photo).result, -5);
  FR_FaceInfo info{};
  EXPECT_EQ(cropper->GetFaceInfo(0, &info), -4);
  CropperOut out(64, 48, 3);
  EXPECT_EQ(cropper->GetRotateImage(&out.record), -1);
}

TEST_F(AutoCropperTest, TheKeptPhotoFitsTheRecordAskedFor) {
  CropperPtr cropper = Ready();
  CropperOut early(64, 64, 3);
  EXPECT_EQ(cropper->GetRotateImage(&early.record), -1);
  FR_FaceInfo info{};
  EXPECT_EQ(cropper->GetFaceInfo(0, &info), -4);

  const cv::Mat photo = CropperPhoto(64, 48);
  // The face sits in turn 1, so the kept photo is the one turned 90 degrees clockwise, 48 x 64.
  Script({{}, {CropperFace(0.99f, 40, 50, 0.5f)}});
  ASSERT_EQ(Rotate(cropper.get(), photo).result, 0);
  cv::Mat turned;
  cv::rotate(photo, turned, cv::ROTATE_90_CLOCKWISE);

  // More room than needed enlarges nothing: the record comes back with the photo's own 48 x 64 and
  // a stride of 48 x 3 = 144.
  CropperOut roomy(100, 100, 3);
  ASSERT_EQ(cropper->GetRotateImage(&roomy.record), 0);
  EXPECT_EQ(roomy.record.width, 48u);
  EXPECT_EQ(roomy.record.height, 64u);
  EXPECT_EQ(roomy.record.stride, 144u);
  EXPECT_EQ(roomy.record.channels, 3u);
  EXPECT_EQ(roomy.record.pixelFormat, 3u);
  EXPECT_TRUE(CropperSame(roomy.Mat(), turned));
  // The byte after the 48 x 64 x 3 = 9216 delivered still has its filler, so it was not written
  // past the image.
  EXPECT_EQ(roomy.buffer[48 * 64 * 3], 0xAB);

  // Shrunk into 20 x 20, keeping the 48 : 64 shape.
  CropperOut small(20, 20, 4, 1);
  // The tighter side decides: 20 / 64 = 0.3125, and 48 x 0.3125 = 15. Room for four channels is
  // offered, but the photo has three and three are delivered.
  ASSERT_EQ(cropper->GetRotateImage(&small.record), 0);
  EXPECT_EQ(small.record.width, 15u);
  EXPECT_EQ(small.record.height, 20u);
  EXPECT_EQ(small.record.channels, 3u);

  struct Case {
    const char* name;
    uint32_t size, width, height, channels, format;
    bool pixels;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"short record", 39, 64, 64, 3, 3, true, -7},
      {"no width", 40, 0, 64, 3, 3, true, -4},
      {"no height", 40, 64, 0, 3, 3, true, -4},
      {"no format", 40, 64, 64, 3, 0, true, -4},
      {"no pixels", 40, 64, 64, 3, 3, false, -4},
      {"room for 2 channels", 40, 64, 64, 2, 3, true, -4},
  };
  for (const Case& c : cases) {
    CropperOut out(64, 64, 3);
    out.record = {c.size,  c.pixels ? out.buffer.data() : nullptr, c.width, c.height, 0, c.channels,
                  c.format};
    EXPECT_EQ(cropper->GetRotateImage(&out.record), c.result) << c.name;
  }
  EXPECT_EQ(cropper->GetRotateImage(nullptr), -4);

  // The kept photo outlives Finalize; the faces do not.
  EXPECT_EQ(cropper->Finalize(), 0);
  EXPECT_EQ(cropper->GetFaceInfo(0, &info), -8);
  CropperOut after(100, 100, 3);
  ASSERT_EQ(cropper->GetRotateImage(&after.record), 0);
  EXPECT_TRUE(CropperSame(after.Mat(), turned));
}

TEST_F(AutoCropperTest, WithoutAFaceThePhotoIsKeptAsItWas) {
  CropperPtr cropper = Ready();
  cv::Mat photo = CropperPhoto(64, 48, 4);
  const cv::Mat original = photo.clone();
  const Rotated rotated = Rotate(cropper.get(), photo);
  ASSERT_EQ(rotated.result, -10);
  EXPECT_EQ(rotated.width, 64u);
  EXPECT_EQ(rotated.height, 48u);
  EXPECT_EQ(rotated.faceCount, 0u);
  EXPECT_EQ(rotated.faceIndex, 0u);
  // The caller's pixels were copied: changing them changes nothing kept.
  photo.setTo(cv::Scalar::all(0));
  CropperOut kept(64, 48, 4, 1);
  ASSERT_EQ(cropper->GetRotateImage(&kept.record), 0);
  EXPECT_EQ(kept.record.pixelFormat, 1u);
  EXPECT_TRUE(CropperSame(kept.Mat(), original));

  // The box is 20 high and should fill half the crop, giving 40 rows; the 20 : 40 out shape gives
  // 20 columns. Without a photo argument AutoCrop cuts from the kept one, even after a result of
  // -10.
  FR_AutoCropConfig config{sizeof(FR_AutoCropConfig), 0.5f, 0.25f, {12, 4, 52, 24}};
  CropperOut crop(20, 40, 4, 1);
  ASSERT_EQ(cropper->AutoCrop(&config, &crop.record), 0);
  EXPECT_EQ(crop.record.width, 20u);
  EXPECT_EQ(crop.record.height, 40u);
}

// ---- the image functions ----

TEST(AutoCropperImageTest, ResizeImageCopiesOrShrinksKeepingTheShape) {
  const cv::Mat photo = CropperPhoto(200, 50);
  struct Case {
    uint32_t width, height;
    cv::Size expected;
  };
  // The scale is the smaller of the two side ratios, capped at 1, and fractions are dropped: 1000
  // x 10 gives 10 / 50 = 0.2 and so 40 x 10; 7 x 1000 gives 50 x 0.035 = 1.75, so 1 row; 3 x 1000
  // gives 0.75, so no row and an empty matrix.
  const std::vector<Case> cases = {{200, 50, {200, 50}},  {300, 300, {200, 50}},
                                   {100, 100, {100, 25}}, {1000, 10, {40, 10}},
                                   {7, 1000, {7, 1}},     {3, 1000, {}}};
  for (const Case& c : cases) {
    const cv::Mat resized = ResizeImage(photo, c.width, c.height);
    EXPECT_EQ(resized.size(), c.expected) << c.width << "x" << c.height;
    if (c.expected == photo.size()) {
      // A photo that already fits is still copied, so the result does not share the source's
      // pixels.
      EXPECT_NE(resized.data, photo.data);
      EXPECT_TRUE(CropperSame(resized, photo));
    }
  }
  const cv::Mat tall = CropperPhoto(50, 200);
  EXPECT_EQ(ResizeImage(tall, 100, 100).size(), cv::Size(25, 100));
}

TEST(AutoCropperImageTest, ConversionsBetweenRecordsAndMatrices) {
  std::vector<uint8_t> buffer(64 * 48 * 4, 0);
  FR_Image record{sizeof(FR_Image), buffer.data(), 0, 0, 0, 0, 9};
  const cv::Mat bgra = CropperPhoto(64, 48, 4);
  ASSERT_TRUE(CVImageToFrImage(&record, bgra));
  EXPECT_EQ(record.pixelFormat, 1u);
  EXPECT_EQ(record.stride, 256u);
  EXPECT_EQ(record.channels, 4u);
  cv::Mat wrapped;
  ASSERT_TRUE(FRImageToCVImage(&record, &wrapped));
  // This direction wraps the record's buffer without copying, so the matrix is valid only as long
  // as the buffer is.
  EXPECT_EQ(wrapped.data, buffer.data());
  EXPECT_TRUE(CropperSame(wrapped, bgra));

  // A refusal still changes the record: one channel resets the format to 0.
  EXPECT_FALSE(CVImageToFrImage(&record, cv::Mat(4, 4, CV_8UC1)));
  EXPECT_EQ(record.pixelFormat, 0u);
  EXPECT_FALSE(CVImageToFrImage(&record, cv::Mat(4, 4, CV_32FC3)));
  const cv::Mat bgr = CropperPhoto(64, 48);
  // A cut-out keeps the row step of its parent and so is not continuous, which is refused; the
  // format has been set to 3 by then.
  EXPECT_FALSE(CVImageToFrImage(&record, bgr(cv::Rect(1, 1, 10, 10))));
  EXPECT_EQ(record.pixelFormat, 3u);
  EXPECT_FALSE(CVImageToFrImage(nullptr, bgr));

  record = {sizeof(FR_Image), buffer.data(), 8, 8, 24, 3, 2};
  EXPECT_FALSE(FRImageToCVImage(&record, &wrapped));
  record.pixelFormat = 3;
  EXPECT_TRUE(FRImageToCVImage(&record, &wrapped));
  EXPECT_EQ(wrapped.type(), CV_8UC3);
  record.width = 0;
  EXPECT_FALSE(FRImageToCVImage(&record, &wrapped));
}

// ---- AutoCrop ----

// The canvas pixel (x, y) of a crop whose source part starts at (left, top) of the photo and goes
// to (padLeft, padTop) on the canvas, `cols` x `rows` of it: copied or white.
cv::Mat CropperExpected(const cv::Mat& photo, cv::Size canvas, cv::Rect source, cv::Point at) {
  // White stays wherever the photo does not reach; an empty source leaves the whole canvas white.
  // A part that does not fit at its place would make OpenCV throw.
  cv::Mat expected(canvas, photo.type(), cv::Scalar::all(255));
  if (!source.empty()) photo(source).copyTo(expected(cv::Rect(at, source.size())));
  return expected;
}

TEST_F(AutoCropperTest, CropGeometryOnAGeneratedPhoto) {
  CropperPtr cropper = Ready();
  const cv::Mat photo = CropperPhoto(200, 160);
  const FR_Image in = CropperRecord(photo);
  // Here a is the share of the canvas height the box takes and b the share left above it. In the
  // first row the box is 60 high, so the canvas has 60 / 0.5 = 120 rows and, by the out shape 100
  // : 120, 100 columns. The box centre 80 less 50 gives left 30, and 40 - 0.25 x 120 gives top 10.
  struct Case {
    const char* name;
    float a, b;
    FR_Rectangle box;
    uint32_t width, height;
    // The part of the canvas that lies inside the photo. For the top-left corner the canvas starts
    // at 25 - 50 = -25 and 5 - 30 = -25, so 75 x 95 photo pixels remain and go to (25, 25).
    cv::Rect source;
    cv::Point at;
  };
  // With an out size equal to the canvas, the crop is the canvas pixel for pixel.
  const std::vector<Case> cases = {
      {"inside the photo", 0.5f, 0.25f, {50, 40, 110, 100}, 100, 120, {30, 10, 100, 120}, {0, 0}},
      {"top-left corner", 0.5f, 0.25f, {5, 5, 45, 65}, 100, 120, {0, 0, 75, 95}, {25, 25}},
      {"bottom-right corner",
       0.5f,
       0.25f,
       {150, 100, 190, 160},
       100,
       120,
       {120, 70, 80, 90},
       {0, 0}},
      {"no top margin", 0.5f, 0.0f, {50, 40, 110, 100}, 100, 120, {30, 40, 100, 120}, {0, 0}},
      {"narrower than the face", 1.0f, 0.0f, {50, 40, 110, 100}, 30, 60, {65, 40, 30, 60}, {0, 0}},
      {"the whole photo and more",
       0.5f,
       0.5f,
       {0, 0, 200, 160},
       400,
       320,
       {0, 0, 200, 160},
       {100, 160}},
      {"a box reaching left of the photo",
       0.5f,
       0.25f,
       {-30, 40, 30, 100},
       100,
       120,
       {0, 10, 50, 120},
       {50, 0}},
  };
  for (const Case& c : cases) {
    const FR_AutoCropConfig config{sizeof(FR_AutoCropConfig), c.a, c.b, c.box};
    CropperOut out(c.width, c.height, 3);
    ASSERT_EQ(cropper->AutoCrop(&config, &in, &out.record), 0) << c.name;
    EXPECT_EQ(out.record.width, c.width);
    EXPECT_EQ(out.record.height, c.height);
    EXPECT_EQ(out.record.stride, c.width * 3);
    EXPECT_EQ(out.record.pixelFormat, 3u);
    const cv::Mat expected = CropperExpected(
        photo, cv::Size(static_cast<int>(c.width), static_cast<int>(c.height)), c.source, c.at);
    EXPECT_TRUE(CropperSame(out.Mat(), expected)) << c.name;
  }

  // Resized to another size: white where the canvas was white.
  const FR_AutoCropConfig corner{sizeof(FR_AutoCropConfig), 0.5f, 0.25f, {5, 5, 45, 65}};
  // Half the canvas size, so the 25 white rows and columns shrink to about 12. The probes are
  // (row, column): row 5 and column 5 lie in the white margin, (40, 40) well inside the photo.
  CropperOut half(50, 60, 3);
  ASSERT_EQ(cropper->AutoCrop(&corner, &in, &half.record), 0);
  const cv::Mat crop = half.Mat();
  EXPECT_EQ(crop.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(crop.at<cv::Vec3b>(5, 40), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(crop.at<cv::Vec3b>(40, 5), cv::Vec3b(255, 255, 255));
  // The tag is 99 in every photo pixel, so averaging neighbours while shrinking keeps it exact.
  EXPECT_EQ(crop.at<cv::Vec3b>(40, 40)[2], 99);

  // BGRA in, BGRA out.
  const cv::Mat bgra = CropperPhoto(200, 160, 4);
  const FR_Image in4 = CropperRecord(bgra);
  const FR_AutoCropConfig inside{sizeof(FR_AutoCropConfig), 0.5f, 0.25f, {50, 40, 110, 100}};
  CropperOut out4(100, 120, 4);
  ASSERT_EQ(cropper->AutoCrop(&inside, &in4, &out4.record), 0);
  EXPECT_EQ(out4.record.pixelFormat, 1u);
  EXPECT_TRUE(CropperSame(out4.Mat(), bgra(cv::Rect(30, 10, 100, 120))));
}

TEST_F(AutoCropperTest, CropsOfTheKeptPhotoFollowItsTurn) {
  CropperPtr cropper = Ready();
  const FR_AutoCropConfig config{sizeof(FR_AutoCropConfig), 0.5f, 0.25f, {5, 10, 35, 40}};
  CropperOut out(50, 60, 3);
  EXPECT_EQ(cropper->AutoCrop(&config, &out.record), -4);

  const cv::Mat photo = CropperPhoto(64, 48);
  // The face is in turn 3, so the box is read in the coordinates of the photo turned
  // counterclockwise, 48 wide and 64 high.
  Script({{}, {}, {}, {CropperFace(0.99f, 40, 50, 0.5f)}});
  ASSERT_EQ(Rotate(cropper.get(), photo).result, 0);
  cv::Mat turned;
  cv::rotate(photo, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  ASSERT_EQ(cropper->AutoCrop(&config, &out.record), 0);
  // H = 60, W = 50, r = 15: rows 0 .. 54 of the turned photo below 5 white rows; columns from -5.
  EXPECT_TRUE(CropperSame(out.Mat(), CropperExpected(turned, {50, 60}, {0, 0, 45, 55}, {5, 5})));
}

TEST_F(AutoCropperTest, CropRequestsThatCannotBeServed) {
  CropperPtr cropper = Ready();
  const cv::Mat photo = CropperPhoto(200, 160);
  const FR_Image in = CropperRecord(photo);
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    float a, b;
    FR_Rectangle box;
    uint32_t width, height;
    int32_t result;
  };
  // Some limits in numbers: 0.5 + 0.6 exceeds 1; a box 60 high at 1e-6 would need 60 million rows;
  // an out shape of 1 x 1000 turns 120 rows into 0.12 columns, which leaves none. Right 201 and
  // bottom 161 are one past the 200 x 160 photo.
  const std::vector<Case> cases = {
      {"ratios above 1", 0.5f, 0.6f, {50, 40, 110, 100}, 100, 120, -4},
      {"no face height", 0.0f, 0.2f, {50, 40, 110, 100}, 100, 120, -4},
      {"negative face height", -0.5f, 0.2f, {50, 40, 110, 100}, 100, 120, -4},
      {"not a number", nan, 0.2f, {50, 40, 110, 100}, 100, 120, -4},
      {"negative margin", 0.5f, -0.1f, {50, 40, 110, 100}, 100, 120, -4},
      {"right edge past the photo", 0.5f, 0.2f, {50, 40, 201, 100}, 100, 120, -4},
      {"bottom edge past the photo", 0.5f, 0.2f, {50, 40, 110, 161}, 100, 120, -4},
      {"no box height", 0.5f, 0.2f, {50, 40, 110, 40}, 100, 120, -4},
      {"no box width", 0.5f, 0.2f, {50, 40, 50, 100}, 100, 120, -4},
      {"upside-down box", 0.5f, 0.2f, {50, 100, 110, 40}, 100, 120, -4},
      {"a canvas larger than any photo", 1e-6f, 0.0f, {50, 40, 110, 100}, 100, 120, -4},
      {"a canvas without width", 0.5f, 0.2f, {50, 40, 110, 100}, 1, 1000, -4},
      {"no out width", 0.5f, 0.2f, {50, 40, 110, 100}, 0, 120, -4},
      {"no out height", 0.5f, 0.2f, {50, 40, 110, 100}, 100, 0, -4},
  };
  for (const Case& c : cases) {
    const FR_AutoCropConfig config{sizeof(FR_AutoCropConfig), c.a, c.b, c.box};
    // At least one pixel is allocated, so the buffer pointer is real and a zero width or height is
    // refused for itself.
    CropperOut out(std::max(c.width, 1u), std::max(c.height, 1u), 3);
    out.record.width = c.width;
    out.record.height = c.height;
    EXPECT_EQ(cropper->AutoCrop(&config, &in, &out.record), c.result) << c.name;
  }

  const FR_AutoCropConfig config{sizeof(FR_AutoCropConfig), 0.5f, 0.25f, {50, 40, 110, 100}};
  CropperOut out(100, 120, 3);
  EXPECT_EQ(cropper->AutoCrop(nullptr, &in, &out.record), -4);
  EXPECT_EQ(cropper->AutoCrop(&config, nullptr, &out.record), -4);
  EXPECT_EQ(cropper->AutoCrop(&config, &in, nullptr), -4);
  FR_Image shortIn = in;
  shortIn.size = 39;
  EXPECT_EQ(cropper->AutoCrop(&config, &shortIn, &out.record), -7);
  // Formats 2 and 4 are answered with -4 here, where AutoRotate answers -11.
  for (const uint32_t format : {0u, 2u, 4u, 1000u}) {
    FR_Image odd = in;
    odd.pixelFormat = format;
    EXPECT_EQ(cropper->AutoCrop(&config, &odd, &out.record), -4) << format;
  }
  FR_Image empty = in;
  empty.data = nullptr;
  EXPECT_EQ(cropper->AutoCrop(&config, &empty, &out.record), -4);
  empty = in;
  empty.height = 0;
  EXPECT_EQ(cropper->AutoCrop(&config, &empty, &out.record), -4);
  FR_Image narrowRows = in;
  // One byte less than a row of 200 x 3 = 600.
  narrowRows.stride = 599;
  EXPECT_EQ(cropper->AutoCrop(&config, &narrowRows, &out.record), -4);

  FR_Image record = out.record;
  record.size = 39;
  EXPECT_EQ(cropper->AutoCrop(&config, &in, &record), -7);
  record = out.record;
  record.channels = 2;
  EXPECT_EQ(cropper->AutoCrop(&config, &in, &record), -4);
  record = out.record;
  record.data = nullptr;
  EXPECT_EQ(cropper->AutoCrop(&config, &in, &record), -4);
  // The out record's pixel format is written, not read.
  record = out.record;
  record.pixelFormat = 0;
  EXPECT_EQ(cropper->AutoCrop(&config, &in, &record), 0);
  EXPECT_EQ(record.pixelFormat, 3u);
}

}  // namespace

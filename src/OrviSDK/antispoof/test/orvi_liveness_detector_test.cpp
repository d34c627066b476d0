/*
 * Drives the liveness facade through its whole life: the answers it gives while it has no inner
 * detector, the creation of one by Initialize, the forwarding of calls to it, and its removal by
 * Finalize. LivenessFacadeConfig turns a test bundle into a configuration record, and
 * LivenessJudgeOnce sends one face with a depth map through Detect. The fixture creates the facade
 * directly, while the last test gets it from the built shared library. A judgement needs a
 * successful Initialize first; without one Detect answers -8.
 */
#include "OrviLivenessDetector.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "depth_liveness_fixture.h"
#include "face_test/build_dir.h"

namespace {

using depth_fixture::Bundle;

// record points into the three strings beside it, so this object must outlive each use of record,
// and a copy would still point at the original's strings. The camera name is borrowed from the
// caller.
struct LivenessFacadeConfig {
  explicit LivenessFacadeConfig(const Bundle& bundle, const char* camera = "d415")
      : bundlePath(bundle.path()), dataPath(bundle / "data"), cachePath(bundle / "cache") {
    record.size = sizeof(record);
    record.appBundlePath = bundlePath.c_str();
    record.appDataPath = dataPath.c_str();
    record.appCachePath = cachePath.c_str();
    record.depthCamId = camera;
  }
  std::string bundlePath, dataPath, cachePath;
  FR_LivenessDetectorConfig record{};
};

// Judges one face of `map` in detection mode 0.
int32_t LivenessJudgeOnce(IOrviLivenessDetector* detector, cv::Mat& map,
                          FR_FaceLivenessResult* result) {
  const FR_FaceLandmark landmark = depth_fixture::Landmark();
  const FR_Pose pose{0, 0, 0};
  FR_LivenessDetectConfig config{};
  config.size = sizeof(config);
  config.faceLandmarks = &landmark;
  config.facePoses = &pose;
  FR_DepthMap depth = depth_fixture::DepthMap(map);
  const FR_Rectangle box = depth_fixture::Box();
  *result = {sizeof(FR_FaceLivenessResult), 99, -1};
  // The result was preset to 99 and -1 just before, so a status left from an earlier call cannot
  // pass for a new one. The landmark, pose and box are single locals, which matches the face count
  // of 1.
  return detector->Detect(&config, nullptr, &depth, &box, 1, result);
}

class OrviLivenessDetectorTest : public ::testing::Test {
 protected:
  // An ASSERT cannot be used in a constructor because it returns from the function, so a failed
  // creation is only recorded here.
  OrviLivenessDetectorTest() { EXPECT_TRUE(OrviLivenessDetector::CreateInstance(&facade_)); }
  // Drops the reference that CreateInstance gave; a test must balance any further reference it
  // takes itself.
  ~OrviLivenessDetectorTest() override { facade_->Release(); }
  IOrviLivenessDetector* facade_ = nullptr;
};

TEST_F(OrviLivenessDetectorTest, CallsBeforeAnInnerDetector) {
  uint32_t value = 0;
  uint8_t on = 1;
  FR_FaceLivenessResult result{12, 0, 0};
  FR_LivenessDetectConfig detect{};
  detect.size = 56;
  // All the calls run while the table is built, in the order listed, and the loop only compares
  // their codes. A null key or value pointer gives -4 even without an inner detector, so that
  // check comes before the -8.
  struct Case {
    const char* what;
    int32_t code;
    int32_t expected;
  } cases[] = {
      {"Finalize", facade_->Finalize(), -8},
      {"Detect", facade_->Detect(&detect, nullptr, nullptr, nullptr, 1, &result), -8},
      {"GetDetectionOption", facade_->GetDetectionOption(0, &value), -8},
      {"GetDetectionOption null", facade_->GetDetectionOption(0, nullptr), -4},
      {"SetDetectionOption", facade_->SetDetectionOption(0, 1), -8},
      {"SetProperty", facade_->SetProperty("Profiling", &on, nullptr), -8},
      {"SetProperty null key", facade_->SetProperty(nullptr, &on, nullptr), -4},
      {"GetProperty", facade_->GetProperty("Performance", &value, nullptr), -8},
      {"Initialize null", facade_->Initialize(nullptr), -4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
  FR_LivenessDetectorConfig config{};
  config.size = 95;
  EXPECT_EQ(facade_->Initialize(&config), -7);
  EXPECT_EQ(facade_->Finalize(), -8);  // a short record makes no inner detector
}

TEST_F(OrviLivenessDetectorTest, InterfacesAndReferences) {
  void* view = nullptr;
  EXPECT_FALSE(facade_->QueryInterface(2, &view));
  EXPECT_EQ(view, nullptr);
  EXPECT_FALSE(facade_->QueryInterface(1, nullptr));
  ASSERT_TRUE(facade_->QueryInterface(1, &view));
  EXPECT_EQ(view, facade_);
  // The successful QueryInterface added a second reference. This Release balances it and leaves
  // one for the fixture's destructor.
  EXPECT_EQ(facade_->Release(), 1u);  // only the test's own reference is left
}

TEST_F(OrviLivenessDetectorTest, EmptyFoldersReachTheInnerDetector) {
  FR_LivenessDetectorConfig config{};
  config.size = 96;
  // Size 96 passes where 95 was refused, and the missing folders then give -9. The inner detector
  // exists by then and stays, which is why the option calls below succeed instead of returning -8.
  EXPECT_EQ(facade_->Initialize(&config), -9);
  EXPECT_EQ(facade_->SetDetectionOption(0, 1), 0);  // options need no initialisation
  uint32_t value = 0;
  ASSERT_EQ(facade_->GetDetectionOption(0, &value), 0);
  EXPECT_EQ(value, 1u);
  FR_FaceLivenessResult result{12, 0, 0};
  cv::Mat map = depth_fixture::FlatMap(600);
  EXPECT_EQ(LivenessJudgeOnce(facade_, map, &result), -8);  // the inner detector's own answer
}

// Options set on the first inner detector must not survive a second Initialize. Finalize removes
// the detector again, so the same flat map that was judged a spoof then yields -8.
TEST_F(OrviLivenessDetectorTest, EachInitializeMakesAFreshInnerDetector) {
  Bundle bundle;
  LivenessFacadeConfig config(bundle);
  ASSERT_EQ(facade_->Initialize(&config.record), 0);
  ASSERT_EQ(facade_->SetDetectionOption(FR_LIVENESS_OPTION_DETECTION_MODE, 2), 0);
  ASSERT_EQ(facade_->SetDetectionOption(FR_LIVENESS_OPTION_GOAL_LEVEL, 1), 0);
  ASSERT_EQ(facade_->Initialize(&config.record), 0);
  for (int32_t option : {0, 1, 2}) {
    // Starting from 9 shows up a call that succeeds without writing the value.
    uint32_t value = 9;
    ASSERT_EQ(facade_->GetDetectionOption(option, &value), 0);
    EXPECT_EQ(value, 0u) << option;
  }
  FR_FaceLivenessResult result{};
  cv::Mat flat = depth_fixture::FlatMap(600);
  ASSERT_EQ(LivenessJudgeOnce(facade_, flat, &result), 0);
  EXPECT_EQ(result.status, FR_LIVENESS_STATUS_SPOOF);
  EXPECT_EQ(facade_->Finalize(), 0);
  EXPECT_EQ(LivenessJudgeOnce(facade_, flat, &result), -8);
}

TEST(OrviLivenessFactoryTest, TypeThirtySevenThroughTheBuiltLibrary) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  void* library = ::dlopen((face_test::BuildDir() / "lib/libOrviSDK.so").c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using CreateFn = int32_t (*)(int32_t, void**);
  // The function is looked up by its plain name, so the library has to export it without C++ name
  // mangling, and CreateFn must match its real signature.
  auto create = reinterpret_cast<CreateFn>(::dlsym(library, "OrviCreateInstance"));
  ASSERT_NE(create, nullptr);
  void* object = nullptr;
  ASSERT_EQ(create(37, &object), 0);
  auto* detector = static_cast<IOrviLivenessDetector*>(object);
  Bundle bundle;
  LivenessFacadeConfig config(bundle);
  ASSERT_EQ(detector->Initialize(&config.record), 0);
  FR_FaceLivenessResult result{};
  cv::Mat flat = depth_fixture::FlatMap(600);
  ASSERT_EQ(LivenessJudgeOnce(detector, flat, &result), 0);
  EXPECT_EQ(result.status, FR_LIVENESS_STATUS_SPOOF);
  // At the same 600 as the flat map, relief alone turns the status from spoof to real; the flat
  // map at 950 below is reported as too far instead of as a spoof.
  cv::Mat live = depth_fixture::BumpyMap(600);
  ASSERT_EQ(LivenessJudgeOnce(detector, live, &result), 0);
  EXPECT_EQ(result.status, FR_LIVENESS_STATUS_REAL);
  cv::Mat far = depth_fixture::FlatMap(950);
  ASSERT_EQ(LivenessJudgeOnce(detector, far, &result), 0);
  EXPECT_EQ(result.status, FR_LIVENESS_STATUS_TOO_FAR);
  // A camera name that climbs out of its folder is refused with -4, even on a detector that has
  // already worked.
  config.record.depthCamId = "../d415";
  EXPECT_EQ(detector->Initialize(&config.record), -4);
  // The factory's single reference ends here, so the count reaches 0. This has to happen before
  // dlclose, because the object's code lives in the library.
  EXPECT_EQ(detector->Release(), 0u);
  ::dlclose(library);
}

}  // namespace

// The blocking extractors over the real engine library and a bundle of small networks: an engine
// error ends the engine's worker thread, and the requests after it must still be answered.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <memory>
#include <vector>

#include "HVOndra.h"
#include "HVOndraLib.h"
#include "OndraBlockingExtractors.h"
#include "OndraHelper.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/orvi_bundle_writer.h"

namespace {

constexpr int kEngineTestWidth = 640;
constexpr int kEngineTestHeight = 480;
// Far above an answer's time on a loaded machine; a request the engine never answers fails
// after it instead of parking the test for the default five minutes.
constexpr uint32_t kEngineTestTimeoutMs = 20000;

// A face box with five landmarks, eyes `eyes` pixels apart.
HVF::FaceBox EngineTestFace(float x, float y, float side, float eyes) {
  HVF::FaceBox box{};
  box.x = x;
  box.y = y;
  box.xe = x + side;
  box.ye = y + side;
  box.score = 0.99f;
  const float middle = x + side / 2;
  box.landmarks.eyeLeft = {middle - eyes / 2, y + side * 2 / 5};
  box.landmarks.eyeRight = {middle + eyes / 2, y + side * 2 / 5};
  box.landmarks.nose = {middle, y + side * 3 / 5};
  box.landmarks.mouthLeft = {middle - eyes / 2, y + side * 4 / 5};
  box.landmarks.mouthRight = {middle + eyes / 2, y + side * 4 / 5};
  return box;
}

// Every landmark on one point: no warp maps the face onto the networks' anchors, so the engine's
// extraction fails and reports an engine error.
HVF::FaceBox EngineTestCollapsedFace() {
  HVF::FaceBox box = EngineTestFace(40, 100, 200, 80);
  box.landmarks.eyeRight = box.landmarks.nose = box.landmarks.eyeLeft;
  box.landmarks.mouthLeft = box.landmarks.mouthRight = box.landmarks.eyeLeft;
  return box;
}

class OndraBlockingEngineTest : public face_test::BuildTreeTest {
 protected:
  void SetUpWithBuildTree() override {
    // The engine's OpenMP runtime keeps allocations for the life of the process.
    static void* resident = ::dlopen(
        (face_test::BuildDir() / "lib" / "libondra.so").c_str(), RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(resident, nullptr);
    ondra_ = std::make_shared<HVOndra>(std::make_shared<HVOndraLib>(bundle_.path()));
    int32_t result = -1;
    pool_ = std::make_unique<OndraHelper::HVFFramePool>(ondra_, kEngineTestWidth,
                                                        kEngineTestHeight, 2, 0, 1, &result);
    ASSERT_EQ(result, 0);
    // Gray, with a sharp coloured face on the left and a flat one on the right.
    cv::Mat photo(kEngineTestHeight, kEngineTestWidth, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::Mat face = photo(cv::Rect(40, 100, 200, 200));
    cv::RNG rng(7);
    rng.fill(face, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    for (HVF::Frame** frame : {&frame_, &other_frame_}) {
      bool got = false;
      ASSERT_TRUE(pool_->get()->AcquireFrame(frame, &got));
      ASSERT_TRUE(got);
      ASSERT_TRUE((*frame)->SetFrame(photo.data, static_cast<uint32_t>(photo.step),
                                     kEngineTestWidth, kEngineTestHeight, HVF::FRAME_TYPE_CPU,
                                     HVF::PIXEL_FORMAT_BGR));
    }
  }
  void TearDownWithBuildTree() override {
    if (pool_ == nullptr || pool_->get() == nullptr) return;
    for (HVF::Frame* frame : {frame_, other_frame_}) {
      if (frame != nullptr) pool_->get()->ReleaseFrame(frame);
    }
  }

  static std::vector<HVF::FaceBox> GoodFaces() {
    return {EngineTestFace(40, 100, 200, 80), EngineTestFace(380, 100, 200, 80)};
  }

  face_test::OrviBundleWriter bundle_{face_test::BuildDir() / "lib" / "libondra.so"};
  std::shared_ptr<HVOndra> ondra_;
  std::unique_ptr<OndraHelper::HVFFramePool> pool_;
  // The engine refuses a frame that it still holds for an earlier request.
  HVF::Frame* frame_ = nullptr;
  HVF::Frame* other_frame_ = nullptr;
};

HVF::HVFFaceAttrConfig EngineTestEyeConfig() {
  HVF::HVFFaceAttrConfig config{};
  config.feature_model_id = 14;
  config.normalize_feature = true;
  config.enable_three_class = config.use_masked_models = config.use_masked_pose = true;
  config.landmark_model_id = 3;
  return config;
}

void ExpectSameEyeRegions(const std::vector<HVF::FaceEyeRegionFeatures>& got,
                          const std::vector<HVF::FaceEyeRegionFeatures>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].eyes_open, want[i].eyes_open);
    EXPECT_FLOAT_EQ(got[i].first_patch_scores[0], want[i].first_patch_scores[0]);
    EXPECT_FLOAT_EQ(got[i].second_patch_scores[0], want[i].second_patch_scores[0]);
  }
}

TEST_F(OndraBlockingEngineTest, EyeRegionRequestsAfterEngineErrorsAreAnswered) {
  int32_t result = -1;
  OndraHelper::HVFFaceEyeRegionFeatureExtractor eyes(ondra_, EngineTestEyeConfig(),
                                                     bundle_.model_dir(), &result);
  ASSERT_EQ(result, 0);
  eyes.SetTimeoutMs(kEngineTestTimeoutMs);
  const std::vector<HVF::FaceBox> good = GoodFaces();
  std::vector<HVF::FaceEyeRegionFeatures> reference;
  ASSERT_EQ(eyes.Detect(frame_, good.data(), 2, &reference), 0);
  ASSERT_EQ(reference.size(), 2u);
  EXPECT_TRUE(reference[0].eyes_open);

  const HVF::FaceBox collapsed = EngineTestCollapsedFace();
  const std::vector<HVF::FaceBox> mixed{good[0], collapsed};
  std::vector<HVF::FaceEyeRegionFeatures> out;
  // One failed request, then two in a row: each error ends the engine's worker.
  for (int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    for (int i = 0; i < failures; ++i) EXPECT_EQ(eyes.Detect(frame_, mixed.data(), 2, &out), 1);
    out.assign(5, HVF::FaceEyeRegionFeatures{});
    ASSERT_EQ(eyes.Detect(frame_, good.data(), 2, &out), 0);
    ExpectSameEyeRegions(out, reference);
    // And the one after that is the answer of its own request, not of an earlier one.
    ASSERT_EQ(eyes.Detect(frame_, good.data(), 1, &out), 0);
    ExpectSameEyeRegions(out, {reference[0]});
  }
}

TEST_F(OndraBlockingEngineTest, EyeRegionRequestAfterAnErrorThatCameWhileNoneWaited) {
  int32_t result = -1;
  OndraHelper::HVFFaceEyeRegionFeatureExtractor eyes(ondra_, EngineTestEyeConfig(),
                                                     bundle_.model_dir(), &result);
  ASSERT_EQ(result, 0);
  const std::vector<HVF::FaceBox> good = GoodFaces();
  std::vector<HVF::FaceEyeRegionFeatures> reference;
  eyes.SetTimeoutMs(kEngineTestTimeoutMs);
  ASSERT_EQ(eyes.Detect(frame_, good.data(), 2, &reference), 0);

  // Given up at once, the failing request's error comes when no request is waited for.
  eyes.SetTimeoutMs(0);
  const HVF::FaceBox collapsed = EngineTestCollapsedFace();
  std::vector<HVF::FaceEyeRegionFeatures> out;
  EXPECT_EQ(eyes.Detect(other_frame_, &collapsed, 1, &out), 1);
  eyes.SetTimeoutMs(kEngineTestTimeoutMs);
  // A request queued before that error behind the failed one is failed with it (the ended
  // worker would never take it); the next one is answered at the latest.
  int32_t first = eyes.Detect(frame_, good.data(), 2, &out);
  if (first != 0) {
    EXPECT_EQ(first, 1);
    first = eyes.Detect(frame_, good.data(), 2, &out);
  }
  ASSERT_EQ(first, 0);
  ExpectSameEyeRegions(out, reference);
}

TEST_F(OndraBlockingEngineTest, FrameOfAGivenUpRequestReturnsToItsPoolAfterFinalize) {
  {
    int32_t result = -1;
    OndraHelper::HVFFaceEyeRegionFeatureExtractor eyes(ondra_, EngineTestEyeConfig(),
                                                       bundle_.model_dir(), &result);
    ASSERT_EQ(result, 0);
    eyes.SetTimeoutMs(0);
    const std::vector<HVF::FaceBox> good = GoodFaces();
    std::vector<HVF::FaceEyeRegionFeatures> out;
    eyes.Detect(frame_, good.data(), 2, &out);  // given up at once, answered or not
  }
  // The extractor's end finalised its worker, which dropped the frame if it still held it.
  ASSERT_TRUE(pool_->get()->ReleaseFrame(frame_));
  frame_ = nullptr;
  int32_t available = 0;
  ASSERT_TRUE(pool_->get()->QueryAvailableFrameNumber(&available));
  EXPECT_EQ(available, 1);  // the other frame is still out
}

TEST_F(OndraBlockingEngineTest, QualityRequestsAfterAnEngineErrorAreAnswered) {
  HVF::HVFFaceQualityConfig config{};
  config.frame_width = kEngineTestWidth;
  config.frame_height = kEngineTestHeight;
  config.enable_occlusion = config.enable_eye = config.enable_angle = true;
  config.enable_quality_level = config.enable_blur = config.enable_gray = true;
  config.enable_face_size = config.enable_exposure = true;
  int32_t result = -1;
  OndraHelper::HVFFaceQualityVerifier verifier(ondra_, config, bundle_.model_dir(), &result);
  ASSERT_EQ(result, 0);
  verifier.SetTimeoutMs(kEngineTestTimeoutMs);
  HVF::HVFFaceQualityCheckingConfig checking{};
  checking.check_occlusion = checking.check_eye = checking.check_angle = true;
  checking.check_quality_level = checking.check_blur = checking.check_gray = true;
  checking.check_face_size = checking.check_exposure = true;
  const std::vector<HVF::FaceBox> good = GoodFaces();
  std::vector<HVF::FR_QualityDetectResult> reference;
  ASSERT_EQ(verifier.Detect(checking, frame_, good.data(), 2, &reference), 0);
  ASSERT_EQ(reference.size(), 2u);
  // The sharp face and the flat one get different verdicts.
  EXPECT_NE(reference[0].issue_flags, reference[1].issue_flags);

  const HVF::FaceBox collapsed = EngineTestCollapsedFace();
  std::vector<HVF::FR_QualityDetectResult> out;
  EXPECT_EQ(verifier.Detect(checking, frame_, &collapsed, 1, &out), 1);
  ASSERT_EQ(verifier.Detect(checking, frame_, good.data(), 2, &out), 0);
  ASSERT_EQ(out.size(), 2u);
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&out[i], &reference[i], sizeof(out[i])), 0);
  }
}

}  // namespace

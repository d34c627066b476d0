/*
 * Exercises the face quality verifier at three levels: its decision functions with values on both
 * sides of their limits, its picture measurements on small synthetic images, and whole requests
 * through GetFaceQuality. The whole requests run on a fixture whose model folder holds networks
 * with constant outputs, so the expected pose, mask, eye and quality results follow from what was
 * written there, while blur, exposure and gray follow from the frame's pixels. Models and switches
 * take effect in Initialize, so a test changes them first, then initializes, then judges. Captured
 * log lines serve where the result record cannot tell which step failed or whether a check ran.
 */
#include "ondra/face_quality_verifier/face_quality_verifier.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ondra/face_quality_verifier/test/quality_model_folder.h"
#include "ondra/test/log_capture.h"

namespace {

using HVF::FaceQualityVerifier;
using HVF::FR_QualityDetectResult;
using ondra_test::LogCapture;

constexpr float kQualityInf = std::numeric_limits<float>::infinity();
constexpr float kQualityNaN = std::numeric_limits<float>::quiet_NaN();

// Values sit on and just beside each limit, because the side a limit itself belongs to is part of
// the rule. The functions are static, so no models are needed.
TEST(FaceQualityDecisionTest, LevelsFollowTheMeasuredValues) {
  // The fast limit is inclusive, and fast mode has no middle level: 185 gives 2 and anything below
  // gives 0.
  EXPECT_EQ(FaceQualityVerifier::FastBlurLevel(185.0f), 2);
  EXPECT_EQ(FaceQualityVerifier::FastBlurLevel(184.9f), 0);

  struct BlurCase {
    float variance;
    float mean_difference;
    int32_t level;
  };
  const auto& t = FaceQualityVerifier::kBlurThresholds;
  // Columns are Laplacian variance, mean difference and expected level. A variance below 34.14
  // gives 0 however large the mean difference. From 34.14 up to 90 the level is at most 1. From 90
  // on the mean difference decides: below 1.26 gives 0, from 1.45 gives 2, and between them 1.
  const BlurCase blur_cases[] = {
      {34.13f, 9.0f, 0},         // stage 1 decides
      {34.14f, kQualityInf, 1},  // goes on to stage 2 at level 1
      {34.14f, 1.45f, 1},        // a sharp stage 2 keeps level 1
      {95.0f, 1.26f, 1},         // the fallback level
      {95.0f, 1.2599f, 0},      {95.0f, 1.45f, 2}, {90.0f, 2.0f, 2},
  };
  for (const BlurCase& c : blur_cases) {
    EXPECT_EQ(FaceQualityVerifier::BlurLevel(c.variance, c.mean_difference, t), c.level)
        << c.variance << ", " << c.mean_difference;
  }

  // Both limits count as passing: an entropy of exactly 6 is well exposed, and eyes exactly 36
  // apart are far enough.
  EXPECT_FALSE(FaceQualityVerifier::IsBadlyExposed(6.0f, 6.0f));
  EXPECT_TRUE(FaceQualityVerifier::IsBadlyExposed(5.99f, 6.0f));
  EXPECT_FALSE(FaceQualityVerifier::IsFaceTooSmall(36.0f));
  EXPECT_TRUE(FaceQualityVerifier::IsFaceTooSmall(35.99f));

  struct AngleCase {
    HVF::HVFPose pose;
    bool wrong;
  };
  // Exactly 20 degrees passes in either direction, and one axis past it is enough to fail. A NaN
  // angle has to count as wrong, which a plain "magnitude greater than 20" test would miss, since
  // each ordered comparison with NaN is false.
  const AngleCase angle_cases[] = {
      {{20.0f, -20.0f, 20.0f}, false},    {{0.0f, 20.01f, 0.0f}, true},
      {{0.0f, 0.0f, -20.5f}, true},       {{kQualityNaN, 0.0f, 0.0f}, true},
      {{0.0f, -kQualityInf, 0.0f}, true},
  };
  for (const AngleCase& c : angle_cases) {
    EXPECT_EQ(FaceQualityVerifier::IsWrongAngle(c.pose), c.wrong)
        << c.pose.yaw << ", " << c.pose.pitch << ", " << c.pose.roll;
  }
}

TEST(FaceQualityPictureTest, GrayNeedsTinyChannelSpreads) {
  // Each pixel has a spread of 102 - 100 = 2, under both limits. With 100 pixels, the 1 %
  // allowance is exactly one pixel.
  cv::Mat gray(10, 10, CV_8UC3, cv::Scalar(100, 101, 102));
  EXPECT_TRUE(FaceQualityVerifier::IsGrayPixels(gray.data, 10, 10));
  cv::Mat spread6 = gray.clone();
  // A spread of 6 is over the hard limit of 5, so this single pixel is enough; the 1 % allowance
  // does not cover it.
  spread6.at<cv::Vec3b>(9, 9) = cv::Vec3b(100, 106, 100);
  EXPECT_FALSE(FaceQualityVerifier::IsGrayPixels(spread6.data, 10, 10));
  cv::Mat one_tint = gray.clone();
  // A spread of 4 lies between the two limits: one such pixel in 100 is exactly 1 % and still
  // gray, and the second one added below makes 2 %.
  one_tint.at<cv::Vec3b>(3, 3) = cv::Vec3b(100, 104, 100);
  EXPECT_TRUE(FaceQualityVerifier::IsGrayPixels(one_tint.data, 10, 10));
  cv::Mat two_tints = one_tint.clone();
  two_tints.at<cv::Vec3b>(7, 2) = cv::Vec3b(104, 100, 100);
  EXPECT_FALSE(FaceQualityVerifier::IsGrayPixels(two_tints.data, 10, 10));
  // Zero width means no pixels, so the null pointer must not be read, and an empty picture counts
  // as gray.
  EXPECT_TRUE(FaceQualityVerifier::IsGrayPixels(nullptr, 0, 10));

  FaceQualityVerifier verifier;
  // The box starts at (5, 5) although the picture is only 10 x 10: the pixels passed in are
  // already the crop, and the box supplies its size.
  HVF::FaceBox box = ondra_test::SquareBox(5, 5, 10);
  EXPECT_FALSE(verifier.IsGrayImage(two_tints.data, &box));
  // A reversed box has no pixels, so nothing is read.
  box.xe = 0;
  EXPECT_TRUE(verifier.IsGrayImage(nullptr, &box));
}

TEST(FaceQualityPictureTest, FlatPicturesAreBlurredAndBadlyExposed) {
  FaceQualityVerifier verifier;
  FR_QualityDetectResult result;
  // One colour throughout gives a Laplacian variance of 0, below 34.14, so the first stage already
  // settles on level 0.
  const cv::Mat flat(60, 80, CV_8UC3, cv::Scalar(90, 120, 150));
  ASSERT_TRUE(verifier.IsImageBlur(flat, &FaceQualityVerifier::kBlurThresholds, &result));
  EXPECT_EQ(result.blur_level, 0);

  // Images that cannot be measured return false instead of a level. For the strip below, the scale
  // is 126 / 300 = 0.42, which leaves less than one pixel of its height of 1.
  EXPECT_FALSE(verifier.IsImageBlur(cv::Mat(), &FaceQualityVerifier::kBlurThresholds, &result));
  // So thin that its short side vanishes at 126 pixels long.
  EXPECT_FALSE(verifier.IsImageBlur(cv::Mat(1, 300, CV_8UC3, cv::Scalar::all(9)),
                                    &FaceQualityVerifier::kBlurThresholds, &result));

  // At 126 x 126 the board already has the target size, so its 1-pixel squares reach the
  // measurement without being rescaled.
  const cv::Mat board = ondra_test::FineCheckerboard(126, 126);
  ASSERT_TRUE(verifier.IsImageBlur(board, &FaceQualityVerifier::kBlurThresholds, &result));
  EXPECT_EQ(result.blur_level, 2);
  // A larger board is shrunk by area and a smaller one enlarged; both stay sharp.
  ASSERT_TRUE(verifier.DetectBlur(&FaceQualityVerifier::kBlurThresholds,
                                  ondra_test::FineCheckerboard(70, 50).data, 70, 50, 3, &result));
  EXPECT_EQ(result.blur_level, 2);

  const HVF::FaceBox box = ondra_test::SquareBox(0, 0, 20);
  // Starts at a value no entropy can have, so the 0 expected below must have been written by the
  // call.
  float entropy = -1;
  // White has the value 255, just outside the histogram's range of [0, 255), and must still come
  // out as entropy 0. The threshold argument 0 stands for 6, and 0 is below 6, so the picture is
  // badly exposed.
  const cv::Mat white(20, 20, CV_8UC3, cv::Scalar::all(255));
  EXPECT_TRUE(verifier.DetectOverUnderExposureDynamicRange(white.data, &box, &entropy, 0));
  EXPECT_EQ(entropy, 0.0f);
  // Two brightness levels in equal parts: one bit.
  cv::Mat halves(20, 20, CV_8UC3, cv::Scalar::all(40));
  // Each level has probability 1/2, so the entropy is 2 x 1/2 x log2(2) = 1 bit, below the default
  // threshold of 6.
  halves.rowRange(0, 10).setTo(cv::Scalar::all(200));
  EXPECT_TRUE(verifier.DetectOverUnderExposureDynamicRange(halves.data, &box, &entropy, 0));
  EXPECT_FLOAT_EQ(entropy, 1.0f);
  // A nonzero threshold replaces the default: 1 bit is not below 0.5, so the same picture passes.
  EXPECT_FALSE(verifier.DetectOverUnderExposureDynamicRange(halves.data, &box, &entropy, 0.5f));
  // 64 levels in equal parts: six bits, which passes.
  cv::Mat levels(16, 16, CV_8UC3);
  // Integer division makes i / 4 * 4 step through 0, 4, ... 252, each for four pixels. That is 64
  // levels of probability 1/64, hence log2(64) = 6 bits, with the highest level still inside the
  // histogram's range. Landing exactly on the threshold shows that the comparison is strict.
  for (int i = 0; i < 256; ++i) levels.at<cv::Vec3b>(i / 16, i % 16) = cv::Vec3b::all(i / 4 * 4);
  const HVF::FaceBox level_box = ondra_test::SquareBox(0, 0, 16);
  EXPECT_FALSE(verifier.DetectOverUnderExposureDynamicRange(levels.data, &level_box, &entropy, 0));
  EXPECT_FLOAT_EQ(entropy, 6.0f);
}

// Passing 0 for a limit selects its default. A gray of 100 lies between the defaults and 181 is
// over the upper one.
TEST(FaceQualityPictureTest, BrightnessLimitsUseTheirDefaults) {
  FaceQualityVerifier verifier;
  const HVF::FaceBox box = ondra_test::SquareBox(0, 0, 4);
  const cv::Mat middle(4, 4, CV_8UC3, cv::Scalar::all(100));
  EXPECT_FALSE(verifier.DetectOverUnderExposureByBrightness(middle.data, &box, 0, 0));
  const cv::Mat bright(4, 4, CV_8UC3, cv::Scalar::all(181));
  EXPECT_TRUE(verifier.DetectOverUnderExposureByBrightness(bright.data, &box, 0, 0));
  // One channel at 39 is enough to fall under the default lower limit, whereas two channels at 200
  // do not make the picture too bright: with the lower limit at 30 the same pixels pass.
  const cv::Mat dark_channel(4, 4, CV_8UC3, cv::Scalar(39, 200, 200));
  EXPECT_TRUE(verifier.DetectOverUnderExposureByBrightness(dark_channel.data, &box, 0, 0));
  EXPECT_FALSE(verifier.DetectOverUnderExposureByBrightness(dark_channel.data, &box, 0, 30));

  // The eyes lie at 50 - 10 = 40 and 50 + 10 = 60. Their distance of 20 is divided by the scale,
  // 20 / 0.5 = 40. The box is passed by non-const pointer, so the last check makes sure the
  // landmarks are left unscaled.
  HVF::FaceBox face = ondra_test::QualityFace(0, 0, 100, 20);
  EXPECT_FLOAT_EQ(verifier.CalculateIOD(&face, 0.5f), 40.0f);
  EXPECT_FLOAT_EQ(face.landmarks.eyeRight.x, 60.0f);
}

// Gives each test its own model folder, switches, sharp frame and sound face. SetUp does not
// initialize the verifier, which leaves a test free to rewrite models or switches beforehand or to
// try an uninitialized verifier.
class FaceQualityVerifierTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 160;

  void SetUp() override {
    config_ = ondra_test::AllQualitySwitches(kWidth, kHeight);
    sharp_ = ondra_test::FrameHolding(ondra_test::FineCheckerboard(kWidth, kHeight));
    // The box spans (40, 30) to (140, 130), well inside the 200 x 160 frame, and its eyes are 40
    // apart, above the minimum of 36. Tests that need a failing face start from this one and spoil
    // a single property.
    face_ = ondra_test::QualityFace(40, 30, 100, 40);
  }

  // Can be called again on the same verifier, which is how tests pick up a rewritten model or a
  // changed switch.
  bool Initialize() { return verifier_.Initialize(&config_, models_.catalogue()); }

  // The face with its box moved to these corners; its landmarks stay where they are.
  HVF::FaceBox FaceWithCorners(float x, float y, float xe, float ye) const {
    HVF::FaceBox box = face_;
    box.x = x;
    box.y = y;
    box.xe = xe;
    box.ye = ye;
    return box;
  }

  // One face judged with the given checks, starting from a default record.
  FR_QualityDetectResult Judge(const HVF::HVFFaceQualityCheckingConfig& request,
                               HVF::Frame* frame = nullptr) {
    // A single record is enough because one face is passed; GetFaceQuality writes as many records
    // as there are faces. A failed call is reported by the expectation, but the record is still
    // returned.
    FR_QualityDetectResult result;
    const std::vector<HVF::FaceBox> faces{face_};
    EXPECT_TRUE(verifier_.GetFaceQuality(frame != nullptr ? frame : sharp_.get(), &faces, &request,
                                         &result));
    return result;
  }

  // Declared before the verifier, so it is destroyed after it: the verifier is handed a pointer to
  // this folder's catalogue.
  ondra_test::QualityModelFolder models_;
  HVF::HVFFaceQualityConfig config_{};
  FaceQualityVerifier verifier_;
  std::unique_ptr<HVF::CpuFrame> sharp_;
  HVF::FaceBox face_{};
};

// The plain and masked models are given different outputs, so the record shows which pair was
// used: FQE scores 0.95 and FQE_M 0.5, and MFSA yields a pose of zero while the plain pose is
// beyond the angle limit.
TEST_F(FaceQualityVerifierTest, MaskedFacesTakeTheMaskedPoseAndQuality) {
  HVF::HVFFaceQualityCheckingConfig request{};
  request.check_occlusion = request.check_angle = request.check_quality_level = true;

  ASSERT_TRUE(Initialize());
  FR_QualityDetectResult plain = Judge(request);
  EXPECT_EQ(plain.issue_flags, HVF::QUALITY_ISSUE_HEAD_ANGLE);
  EXPECT_EQ(plain.occlusion_reasons, 0);
  EXPECT_NEAR(plain.roll, ondra_test::kFsaSampleRoll, 1e-3);
  EXPECT_EQ(plain.quality_level, 2);
  EXPECT_FLOAT_EQ(plain.quality_score, 0.95f);

  // The new mask model needs another Initialize to be loaded. With a mask found, the head angle
  // issue disappears because the masked pose is zero, and the score of 0.5 gives level 1 instead
  // of 2.
  models_.WriteMask(true);
  ASSERT_TRUE(Initialize());
  FR_QualityDetectResult masked = Judge(request);
  EXPECT_EQ(masked.issue_flags, HVF::QUALITY_ISSUE_OCCLUSION);
  EXPECT_EQ(masked.occlusion_reasons, HVF::OCCLUSION_REASON_MASK);
  EXPECT_NEAR(masked.yaw, 0.0f, 1e-4);
  EXPECT_NEAR(masked.pitch, 0.0f, 1e-4);
  EXPECT_NEAR(masked.roll, 0.0f, 1e-4);
  EXPECT_EQ(masked.quality_level, 1);
  EXPECT_FLOAT_EQ(masked.quality_score, 0.5f);
}

TEST_F(FaceQualityVerifierTest, EyeRegionGivesItsIssuesAndEyebrowReasons) {
  HVF::HVFFaceQualityCheckingConfig request{};
  request.check_eye = true;
  struct Case {
    ondra_test::EyeRegionOutputs outputs;
    int32_t issues;
    int32_t reasons;
  };
  // The eyebrow issue follows the larger of the two eyebrow values, while the reason bits ask for
  // more. 0.8 against 0.2 sets the issue and both bits, 0.45 against 0.4 sets the issue alone, and
  // 0.45 against 0.5 sets neither. Closed eyes and glasses set issues without any reason.
  const Case cases[] = {
      {{}, 0, 0},
      {{{0.9f, 0.1f}, {0.2f, 0.8f}, {0.1f, 0.9f}},
       HVF::QUALITY_ISSUE_EYEBROWS_HIDDEN,
       HVF::OCCLUSION_REASON_FIRST_EYEBROW | HVF::OCCLUSION_REASON_SECOND_EYEBROW},
      // Hidden, but neither eyebrow score above 0.5.
      {{{0.9f, 0.1f}, {0.5f, 0.45f}, {0.1f, 0.9f}}, 0, 0},
      {{{0.9f, 0.1f}, {0.4f, 0.45f}, {0.1f, 0.9f}}, HVF::QUALITY_ISSUE_EYEBROWS_HIDDEN, 0},
      {{{0.1f, 0.9f}, {0.9f, 0.1f}, {0.9f, 0.1f}},
       HVF::QUALITY_ISSUE_CLOSED_EYES | HVF::QUALITY_ISSUE_GLASSES,
       0},
  };
  for (const Case& c : cases) {
    models_.WriteEyeRegion(c.outputs);
    ASSERT_TRUE(Initialize());
    const FR_QualityDetectResult result = Judge(request);
    EXPECT_EQ(result.issue_flags, c.issues) << c.outputs.eyebrow[0];
    EXPECT_EQ(result.occlusion_reasons, c.reasons) << c.outputs.eyebrow[0];
  }
}

TEST_F(FaceQualityVerifierTest, FaceSizeCountsInTheOriginalPicture) {
  ASSERT_TRUE(Initialize());
  HVF::HVFFaceQualityCheckingConfig request{};
  request.check_face_size = true;
  // sharp_ has the frame's own size, so the distance counts as it is: 36 passes and 35.9 does not.
  face_ = ondra_test::QualityFace(40, 30, 100, 36);
  EXPECT_EQ(Judge(request).issue_flags, 0);
  face_ = ondra_test::QualityFace(40, 30, 100, 35.9f);
  EXPECT_EQ(Judge(request).issue_flags, HVF::QUALITY_ISSUE_FACE_TOO_SMALL);

  // A picture twice the frame's size is stored at scale 0.5: 20 stored pixels were 40.
  auto halved = std::make_unique<HVF::CpuFrame>();
  // The frame keeps its 200 x 160 storage while the picture set below is 400 x 320, which forces
  // it to be shrunk by half.
  ASSERT_TRUE(halved->Initialize(kWidth, kHeight, HVF::PIXEL_FORMAT_BGR));
  const cv::Mat picture = ondra_test::FineCheckerboard(kWidth * 2, kHeight * 2);
  ASSERT_TRUE(halved->SetFrame(picture.data, static_cast<uint32_t>(picture.step), picture.cols,
                               picture.rows, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR));
  // The final expectation depends on this scale: 20 / 0.5 = 40 passes the minimum of 36, whereas
  // an uncorrected 20 would be too small.
  ASSERT_FLOAT_EQ(halved->GetScale(), 0.5f);
  face_ = ondra_test::QualityFace(40, 30, 100, 20);
  EXPECT_EQ(Judge(request, halved.get()).issue_flags, 0);
}

TEST_F(FaceQualityVerifierTest, PicturesDecideBlurExposureAndGray) {
  ASSERT_TRUE(Initialize());
  HVF::HVFFaceQualityCheckingConfig request{};
  request.check_blur = request.check_exposure = request.check_gray = true;
  // Sharp and coloured, but with two brightness levels only: one bit of entropy.
  FR_QualityDetectResult sharp = Judge(request);
  // The board's 1-pixel squares keep it from counting as blurred, and its channel spread of 255
  // keeps it from counting as gray, which leaves exposure as the only issue.
  EXPECT_EQ(sharp.issue_flags, HVF::QUALITY_ISSUE_EXPOSURE);
  EXPECT_EQ(sharp.blur_level, 2);

  // A uniform gray fails all three at once: no edges, a single brightness level and no channel
  // spread.
  auto flat = ondra_test::FrameHolding(ondra_test::UniformPicture(kWidth, kHeight, 128));
  FR_QualityDetectResult judged = Judge(request, flat.get());
  EXPECT_EQ(judged.issue_flags,
            HVF::QUALITY_ISSUE_BLUR | HVF::QUALITY_ISSUE_EXPOSURE | HVF::QUALITY_ISSUE_GRAY);
  EXPECT_EQ(judged.blur_level, 0);
}

TEST_F(FaceQualityVerifierTest, BoxesPastTheFrameEdgeAreJudgedOnTheirCrop) {
  ASSERT_TRUE(Initialize());
  HVF::HVFFaceQualityCheckingConfig request{};
  request.check_exposure = request.check_gray = true;
  auto flat = ondra_test::FrameHolding(ondra_test::UniformPicture(kWidth, kHeight, 128));
  // The box runs from (-30, -20) to (70, 80), so 70 x 80 = 5600 of its 10000 pixels lie in the
  // frame. Black counts as gray too, so the part outside must not change the verdict.
  face_ = ondra_test::QualityFace(-30, -20, 100, 40);
  const FR_QualityDetectResult result = Judge(request, flat.get());
  EXPECT_EQ(result.issue_flags & HVF::QUALITY_ISSUE_GRAY, HVF::QUALITY_ISSUE_GRAY);
}

TEST_F(FaceQualityVerifierTest, FastModeJudgesBlurAloneAndSkipsGrayAndExposure) {
  // Has to be set before Initialize, like the other switches.
  config_.fast_blur_mode = true;
  ASSERT_TRUE(Initialize());
  auto flat = ondra_test::FrameHolding(ondra_test::UniformPicture(kWidth, kHeight, 128));
  // Clear flags alone could also mean that gray and exposure ran and passed, so the log is used to
  // show that they never ran. The flat picture would fail both if they did.
  LogCapture log;
  const FR_QualityDetectResult result = Judge(ondra_test::AllQualityChecks(), flat.get());
  EXPECT_EQ(result.issue_flags & (HVF::QUALITY_ISSUE_EXPOSURE | HVF::QUALITY_ISSUE_GRAY), 0);
  EXPECT_EQ(result.issue_flags & HVF::QUALITY_ISSUE_BLUR, HVF::QUALITY_ISSUE_BLUR);
  EXPECT_EQ(result.blur_level, 0);
  EXPECT_FALSE(log.Contains("[Quality Check] Gray: "));
  EXPECT_FALSE(log.Contains("[Quality Check] Exposure: "));
  EXPECT_TRUE(log.Contains("[Fast Mode] stddev = 0 and faceLaplacianVariance = 0"));

  // The default frame is the sharp board, whose variance reaches the fast limit of 185, so it gets
  // level 2.
  EXPECT_EQ(Judge(ondra_test::AllQualityChecks()).blur_level, 2);
}

TEST_F(FaceQualityVerifierTest, ClearFlagsWriteOnlyIssuesAndReasons) {
  ASSERT_TRUE(Initialize());
  FR_QualityDetectResult result;
  // Each field is filled with a value that stands out, so a field the call wrongly touches shows
  // up. With no checks requested, just the issue flags and the reasons are reset; the remaining
  // fields must come back unchanged.
  result.issue_flags = 0x1ff;
  result.occlusion_reasons = 0x1fc;
  result.yaw = 1;
  result.pitch = 2;
  result.roll = 3;
  result.quality_level = 7;
  result.quality_score = 0.25f;
  result.blur_level = 1;
  const std::vector<HVF::FaceBox> faces{face_};
  const auto request = ondra_test::NoQualityChecks();
  LogCapture log;
  ASSERT_TRUE(verifier_.GetFaceQuality(sharp_.get(), &faces, &request, &result));
  EXPECT_EQ(result.issue_flags, 0);
  EXPECT_EQ(result.occlusion_reasons, 0);
  EXPECT_EQ(result.yaw, 1);
  EXPECT_EQ(result.pitch, 2);
  EXPECT_EQ(result.roll, 3);
  EXPECT_EQ(result.quality_level, 7);
  EXPECT_EQ(result.quality_score, 0.25f);
  EXPECT_EQ(result.blur_level, 1);
  // The level is read although the check did not run.
  EXPECT_TRUE(
      log.Contains("0 th face issue value => 0\n and issue string: \n"
                   "Size (IOD > 36 pixel):Quality OK\n"));
  // The log is made from the record, so the caller's preset level 7 is printed as High even though
  // no check produced it.
  EXPECT_TRUE(log.Contains("Predicted quality level:         High\n"));
  EXPECT_TRUE(log.Contains("Occlusion Reason =  0"));

  // With no faces there is nothing to write, so a null results pointer is accepted and the call
  // succeeds.
  const std::vector<HVF::FaceBox> none;
  EXPECT_TRUE(verifier_.GetFaceQuality(sharp_.get(), &none, &request, nullptr));
}

TEST_F(FaceQualityVerifierTest, RefusesWhatItCannotJudge) {
  const std::vector<HVF::FaceBox> faces{face_};
  const auto all = ondra_test::AllQualityChecks();
  FR_QualityDetectResult result;
  {
    // No Initialize has run yet at this point, so the request must be refused with a log line
    // rather than reach extractors that do not exist.
    LogCapture log;
    EXPECT_FALSE(verifier_.GetFaceQuality(sharp_.get(), &faces, &all, &result));
    EXPECT_TRUE(log.Contains("non-inited"));
  }
  ASSERT_TRUE(Initialize());

  // Each copy spoils one thing: a width of half a pixel, a bottom edge above the top, an infinite
  // edge, and a box starting at x = 1040 when the frame is 200 wide.
  HVF::FaceBox flat_box = face_;
  flat_box.xe = flat_box.x + 0.5f;
  HVF::FaceBox reversed = face_;
  reversed.ye = reversed.y - 10;
  HVF::FaceBox endless = face_;
  endless.xe = kQualityInf;
  HVF::FaceBox outside = face_;
  outside.x += 1000;
  outside.xe += 1000;
  // Landmarks far left of the box give a blur region with no width.
  HVF::FaceBox no_region = face_;
  no_region.landmarks.eyeRight.x = no_region.landmarks.mouthRight.x = -400;
  const HVF::FaceBox bad_boxes[] = {flat_box, reversed, endless, outside, no_region};
  for (const HVF::FaceBox& box : bad_boxes) {
    // A new capture for each box means that an error logged for one cannot hide another box being
    // refused silently.
    LogCapture log;
    const std::vector<HVF::FaceBox> one{box};
    EXPECT_FALSE(verifier_.GetFaceQuality(sharp_.get(), &one, &all, &result))
        << box.x << ", " << box.y << ", " << box.xe << ", " << box.ye;
    EXPECT_GT(log.Count("", hv_utility::LS_ERROR), 0);
  }

  config_.fast_blur_mode = true;
  ASSERT_TRUE(Initialize());
  // The box itself is sound and blur is the one check requested, so this refusal comes from the
  // region placed by the landmarks, in fast mode as well.
  HVF::HVFFaceQualityCheckingConfig blur{};
  blur.check_blur = true;
  const std::vector<HVF::FaceBox> one{no_region};
  EXPECT_FALSE(verifier_.GetFaceQuality(sharp_.get(), &one, &blur, &result));
}

TEST_F(FaceQualityVerifierTest, BoxesOverFourTimesTheFrameAreRefused) {
  ASSERT_TRUE(Initialize());
  HVF::HVFFaceQualityCheckingConfig request{};
  request.check_gray = true;
  struct Case {
    float x, y, xe, ye;
    bool judged;
  };
  // The limits are 4 x 200 = 800 wide and 4 x 160 = 640 high, both inclusive: -300 to 500 is 800
  // and passes, -300 to 501 is 801 and does not.
  const Case cases[] = {
      {-300, 0, 4 * kWidth - 300, 100, true},        // exactly four frame widths
      {-300, 0, 4 * kWidth - 299, 100, false},       // one pixel wider
      {0, -200, 100, 4 * kHeight - 200, true},       // exactly four frame heights
      {0, -200, 100, 4 * kHeight - 199, false},      // one pixel taller
      {-3000, -3000, 3000, 3000, false},             // both
  };
  for (const Case& c : cases) {
    // The first face is always sound, so a refusal must come from the second, and it fails the
    // whole request instead of just that face.
    const std::vector<HVF::FaceBox> faces{face_, FaceWithCorners(c.x, c.y, c.xe, c.ye)};
    FR_QualityDetectResult results[2];
    LogCapture log;
    EXPECT_EQ(verifier_.GetFaceQuality(sharp_.get(), &faces, &request, results), c.judged)
        << c.x << ", " << c.y << ", " << c.xe << ", " << c.ye;
    EXPECT_EQ(log.Contains("exceeds four times the frame"), !c.judged);
  }
}

// A frame that notes the largest picture any render asks of it.
class RenderSizeFrame : public HVF::CpuFrame {
 public:
  // Sizing the frame to the picture keeps the scale at 1. EXPECT is used because gtest's ASSERT
  // macros return from the function, which a constructor does not allow.
  explicit RenderSizeFrame(const cv::Mat& picture) {
    EXPECT_TRUE(Initialize(picture.cols, picture.rows, HVF::PIXEL_FORMAT_BGR));
    EXPECT_TRUE(SetFrame(picture.data, static_cast<uint32_t>(picture.step), picture.cols,
                         picture.rows, HVF::FRAME_TYPE_CPU, HVF::PIXEL_FORMAT_BGR));
  }
  bool CropByte(uint8_t* dst, uint32_t format, uint32_t width, uint32_t height, int32_t x,
                int32_t y, int32_t crop_width, int32_t crop_height) override {
    // Noted before the call is passed on, so a render that then fails is counted too. What counts
    // is the size of the output picture, not of the region it is taken from.
    largest_width = std::max(largest_width, width);
    largest_height = std::max(largest_height, height);
    return CpuFrame::CropByte(dst, format, width, height, x, y, crop_width, crop_height);
  }
  // The two maxima are kept apart and may stem from different renders. They only grow, so a test
  // resets them before each face.
  uint32_t largest_width = 0;
  uint32_t largest_height = 0;
};

// A face box may reach far past the frame; what is rendered for it is never more than the
// frame, however large the box.
TEST_F(FaceQualityVerifierTest, NothingLargerThanTheFrameIsRendered) {
  ASSERT_TRUE(Initialize());
  RenderSizeFrame frame(ondra_test::FineCheckerboard(kWidth, kHeight));
  struct Case {
    float x, y, xe, ye;
  };
  // All four stay within the limit of four frame sizes, 800 x 640, because a refused box would
  // render nothing and prove nothing. The first, for example, is 640 x 640, yet no render may
  // exceed 200 x 160.
  const Case cases[] = {
      {-300, -240, 340, 400},  // four frame heights square
      {-300, -20, 500, 140},   // four frame widths wide
      {-20, -240, 180, 400},   // four frame heights high
      {150, 100, 270, 220},    // past the bottom right corner
  };
  for (const Case& c : cases) {
    // The face's landmarks stay inside the frame.
    const HVF::FaceBox box = FaceWithCorners(c.x, c.y, c.xe, c.ye);
    const std::vector<HVF::FaceBox> one{box};
    const auto all = ondra_test::AllQualityChecks();
    FR_QualityDetectResult result;
    frame.largest_width = frame.largest_height = 0;
    ASSERT_TRUE(verifier_.GetFaceQuality(&frame, &one, &all, &result)) << box.x << ", " << box.y;
    EXPECT_LE(frame.largest_width, static_cast<uint32_t>(kWidth)) << box.x << ", " << box.y;
    EXPECT_LE(frame.largest_height, static_cast<uint32_t>(kHeight)) << box.x << ", " << box.y;
  }
}

// The part of a crop past the frame's edge reads as black: a box past the edge is judged as the
// same box inside a larger frame whose picture is black around this one.
TEST_F(FaceQualityVerifierTest, CropsPastTheEdgeAreJudgedAsOnABlackSurround) {
  ASSERT_TRUE(Initialize());
  HVF::HVFFaceQualityCheckingConfig request{};
  request.check_exposure = request.check_gray = true;
  // Many brightness levels for the entropy, and a gray picture with a few tinted pixels in its
  // top left corner: 30 of 1600 would not be gray, 30 of 10000 are.
  cv::Mat levels(kHeight, kWidth, CV_8UC3);
  // The three channels vary by column, by row and by their product, which spreads the brightness
  // over many histogram bins.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      levels.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, (x * y) % 256);
    }
  }
  cv::Mat tinted = ondra_test::UniformPicture(kWidth, kHeight, 100);
  // Fills ten rows of three columns from the corner. A spread of 4 is above 3 but within 5, so
  // these pixels count towards the 1 % without failing the picture outright.
  for (int i = 0; i < 30; ++i) tinted.at<cv::Vec3b>(i % 10, i / 10) = cv::Vec3b(100, 104, 100);
  // Four frame sizes of black on each side of the picture, hence the 9 x 9 surround below, leave
  // room for any box within the size limit.
  const int left = 4 * kWidth;
  const int top = 4 * kHeight;
  struct Case {
    float x, y, xe, ye;
  };
  // The boxes cross the top left corner, the bottom right corner and both sides at once, lie
  // wholly inside, and enclose the entire frame.
  const Case cases[] = {
      {-60, -60, 40, 40}, {150, 100, 260, 210},   {-300, 0, 500, 100},
      {20, 20, 120, 120}, {-100, -100, 300, 260},
  };
  for (const cv::Mat& picture : {levels, tinted}) {
    auto frame = ondra_test::FrameHolding(picture);
    cv::Mat surround = ondra_test::UniformPicture(9 * kWidth, 9 * kHeight, 0);
    // The cv::Rect view shares its pixels with the surround, so copying into the view writes the
    // picture into the middle of it.
    picture.copyTo(surround(cv::Rect(left, top, kWidth, kHeight)));
    auto surrounded = ondra_test::FrameHolding(surround);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y << ", " << c.xe << ", " << c.ye);
      // The side of 1 is a placeholder: the far corner is set right afterwards, which allows boxes
      // that are not square.
      face_ = ondra_test::QualityFace(c.x, c.y, 1, 40);
      face_.xe = c.xe;
      face_.ye = c.ye;
      LogCapture past_edge;
      const FR_QualityDetectResult judged = Judge(request, frame.get());
      // Moves the box to the same place relative to the picture inside the surround: (-60, -60)
      // becomes (740, 580).
      face_.x += left;
      face_.xe += left;
      face_.y += top;
      face_.ye += top;
      LogCapture inside;
      const FR_QualityDetectResult reference = Judge(request, surrounded.get());
      EXPECT_EQ(judged.issue_flags, reference.issue_flags);
      // Equal flags could hide entropies that differ on the same side of the threshold, so the
      // logged value is compared as well. Only the text from H_sum on has to match. The check for
      // an empty string comes first because substr throws when the label was not found.
      const std::string entropy = inside.Find("H_sum = ");
      ASSERT_NE(entropy, "");
      EXPECT_EQ(past_edge.Find("H_sum = ").substr(past_edge.Find("H_sum = ").find("H_sum")),
                entropy.substr(entropy.find("H_sum")));
    }
  }
  // The tinted corner alone, counted against the whole box: gray.
  face_ = ondra_test::QualityFace(-60, -60, 100, 40);
  auto frame = ondra_test::FrameHolding(tinted);
  EXPECT_EQ(Judge(request, frame.get()).issue_flags & HVF::QUALITY_ISSUE_GRAY,
            HVF::QUALITY_ISSUE_GRAY);
}

TEST_F(FaceQualityVerifierTest, AFailedExtractionFailsTheRequest) {
  ASSERT_TRUE(Initialize());
  // The box-cropping extractors refuse an endless box (the eye region is placed by landmarks).
  HVF::FaceBox endless = face_;
  endless.xe = kQualityInf;
  const std::vector<HVF::FaceBox> one{endless};
  FR_QualityDetectResult result;
  struct Case {
    HVF::HVFFaceQualityCheckingConfig request;
    const char* message;
  };
  // The request is filled by position: occlusion, eye, angle and quality level come first.
  // Switching on one at a time makes the named extractor the one that has to fail.
  const Case cases[] = {
      {{true, false, false, false, false, false, false, false},
       "failed in mask_occlusion_extractor_->ExtractFaceAttr"},
      {{false, false, true, false, false, false, false, false},
       "failed in fuse_pose_extractor_->ExtractFaceAttr"},
      {{false, false, false, true, false, false, false, false},
       "failed in face_quality_extractor_->ExtractFaceAttr"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(verifier_.GetFaceQuality(sharp_.get(), &one, &c.request, &result));
    EXPECT_TRUE(log.Contains(c.message)) << c.message;
  }
}

TEST_F(FaceQualityVerifierTest, AFailedLandmarkPlacedExtractionFailsTheRequest) {
  // The masked pose and quality models are placed by the landmarks here while their plain
  // counterparts and the mask model crop the box, so that collapsed landmarks fail only the model
  // under test.
  for (const char* name : {"MFSA", "FQE_M"}) {
    // These descriptions are changed on disk and in place, so they have to be written out and
    // loaded by Initialize before the models are placed by landmarks.
    Json::Value& general = models_.folder().general_desc()[name];
    general["use_warp"] = true;
    general["ref_anchors"] = Json::arrayValue;
    for (float v : ondra_test::QualityModelFolder::kEyeAnchors) general["ref_anchors"].append(v);
  }
  models_.folder().WriteDescriptions();
  ASSERT_TRUE(Initialize());
  HVF::FaceBox collapsed = face_;
  // All five landmarks on one point have no extent, so no warp onto the anchors can be derived
  // from them. The box stays sound, which keeps the box-cropping models working.
  collapsed.landmarks.eyeRight = collapsed.landmarks.nose = collapsed.landmarks.eyeLeft;
  collapsed.landmarks.mouthLeft = collapsed.landmarks.mouthRight = collapsed.landmarks.eyeLeft;
  const std::vector<HVF::FaceBox> one{collapsed};
  FR_QualityDetectResult result;
  struct Case {
    HVF::HVFFaceQualityCheckingConfig request;
    const char* message;
  };
  // The mask model reports no mask here, yet the masked extractors still run: they depend on
  // occlusion being requested together with angle or quality, not on what was found. The last case
  // leaves angle out so that the masked pose model cannot fail first.
  const Case cases[] = {
      {{false, true, false, false, false, false, false, false},
       "failed in face_eye_extractor_->ExtractFaceAttr"},
      {{true, false, true, true, false, false, false, false},
       "failed in masked_pose_extractor_->ExtractFaceAttr"},
      {{true, false, false, true, false, false, false, false},
       "failed in masked_face_quality_extractor_->ExtractFaceAttr"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_FALSE(verifier_.GetFaceQuality(sharp_.get(), &one, &c.request, &result));
    EXPECT_EQ(log.Count(c.message, hv_utility::LS_ERROR), 1) << c.message;
  }
  // The same models judge a sound face.
  const std::vector<HVF::FaceBox> sound{face_};
  // Rules out the changed descriptions as the cause of the failures above: with proper landmarks
  // every check succeeds.
  const auto all = ondra_test::AllQualityChecks();
  EXPECT_TRUE(verifier_.GetFaceQuality(sharp_.get(), &sound, &all, &result));
}

TEST_F(FaceQualityVerifierTest, InitializeNamesTheExtractorThatFailed) {
  // Removes one masked model's weights, so that Initialize has to fail at that extractor and name
  // it.
  models_.folder().Remove("fa/MFSA/feature.w");
  {
    LogCapture log;
    EXPECT_FALSE(Initialize());
    EXPECT_TRUE(log.Contains("failed in masked_pose_extractor_->Initialize"));
  }
  // Without occlusion the masked models are not loaded at all.
  config_.enable_occlusion = false;
  // The weights are still missing, so success shows that they are not needed without occlusion,
  // and that a failed Initialize can be followed by a good one.
  EXPECT_TRUE(Initialize());

  // The cast yields an engine value that ChooseIe refuses, and the failure must be reported under
  // that name rather than as a model failure.
  config_.inferenceEngine = static_cast<HVF::HVF_INFERENCE_ENGINE>(9);
  LogCapture log;
  EXPECT_FALSE(Initialize());
  EXPECT_TRUE(log.Contains("failed in InferenceEngineHelper::ChooseIe"));
}

}  // namespace

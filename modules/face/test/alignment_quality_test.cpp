/*
 * Checks the face alignment quality functions against values that can be worked out by hand.
 * Landmarks are made from a five-point template, either placed by a known scale, turn and shift or
 * moved by residuals with known errors, and pictures of known brightness and detail exercise the
 * photometric half. Metrics that were not computed stay at -1, so the tests can tell from the
 * fields how far an assessment went before it stopped. The fixture records two loggers, because
 * warnings are expected in both.
 */
#include "alignment_quality.h"

#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/imgproc.hpp>

#include "face_test/log_capture.h"
#include "log_utils.h"

namespace qoral {
namespace kovis {
namespace {

// A five-point template in a 112 x 112 face: eyes, nose tip, mouth corners.
constexpr float kTemplate[10] = {38.f, 52.f, 74.f, 52.f, 56.f, 72.f, 42.f, 92.f, 70.f, 92.f};
// The same shape centred on the origin. Residuals with zero sum and zero
// moment leave its least-squares fit exactly the identity, so the landmark
// errors are the residual lengths with no rounding at all.
constexpr float kCentredTemplate[10] = {-16.f, -16.f, 16.f, -16.f, 0.f,
                                        0.f,   -16.f, 16.f, 16.f,  16.f};
// Root mean square exactly 4.5 (squared lengths sum to 101.25); largest 5.15.
const std::vector<cv::Point2f> kResidualsRms45 = {
    {-2.25f, -2.75f}, {-1.25f, 4.f}, {-4.5f, -2.5f}, {4.5f, -1.75f}, {3.5f, 3.f}};
// Root mean square 6.48 but one landmark 10.55 off.
const std::vector<cv::Point2f> kResidualsOneFarOff = {
    {7.f, 0.f}, {-1.f, 0.5f}, {1.f, -5.f}, {-5.5f, 9.f}, {-1.5f, -4.5f}};

// Includes kAuto and kNone, so loops over this list also cover the levels that take the medium
// limits.
constexpr RecognitionLevel kAllLevels[] = {RecognitionLevel::kLow,  RecognitionLevel::kMedium,
                                           RecognitionLevel::kHigh, RecognitionLevel::kCritical,
                                           RecognitionLevel::kAuto, RecognitionLevel::kNone};

// Reads ten floats as x, y pairs, so the array passed in must hold at least five points.
std::vector<cv::Point2f> TemplatePoints(const float* points) {
  std::vector<cv::Point2f> result;
  for (int i = 0; i < 5; ++i) result.emplace_back(points[2 * i], points[2 * i + 1]);
  return result;
}

// The template as a face would show it: scaled, turned and moved.
std::vector<cv::Point2f> PlaceTemplate(double scale, double degrees, cv::Point2f offset) {
  // The turn and scale are computed in double and rounded once per coordinate. The offset is added
  // last and is therefore not scaled.
  const double angle = degrees * CV_PI / 180.0;
  const double c = scale * std::cos(angle);
  const double s = scale * std::sin(angle);
  std::vector<cv::Point2f> result;
  for (const cv::Point2f& p : TemplatePoints(kTemplate)) {
    result.emplace_back(static_cast<float>(c * p.x - s * p.y) + offset.x,
                        static_cast<float>(s * p.x + c * p.y) + offset.y);
  }
  return result;
}

std::vector<cv::Point2f> CentredWithResiduals(const std::vector<cv::Point2f>& residuals,
                                              float factor = 1.f) {
  std::vector<cv::Point2f> result = TemplatePoints(kCentredTemplate);
  for (size_t i = 0; i < result.size(); ++i) result[i] += residuals[i] * factor;
  return result;
}

// ExpectUntouched sees only what is listed here, so a new metric has to be added to be covered by
// it.
std::array<float, 9> Fields(const AlignmentQualityMetrics& m) {
  return {m.alignment_error,    m.scale_x,      m.scale_y,    m.scale_diff,   m.det,
          m.max_landmark_error, m.error_spread, m.brightness, m.laplacian_var};
}

// The mark for "not computed" is -1 because 0 is a real result, such as the error of a perfect fit
// or the variance of a flat picture.
void ExpectUntouched(const AlignmentQualityMetrics& metrics) {
  for (float field : Fields(metrics)) EXPECT_EQ(field, -1.f);
  EXPECT_FALSE(metrics.passed);
}

class AlignmentQualityTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so every test has its own capture.
  face_test::LogCapture logs_{kConsoleLoggerName, kCvLoggerName};

  void ExpectWarnedOnce(const std::string& text) const {
    EXPECT_EQ(logs_.Count(kConsoleLoggerName, text), 1) << text;
    EXPECT_EQ(logs_.Count(kCvLoggerName, text), 1) << text;
  }
};

TEST_F(AlignmentQualityTest, ThresholdsPerLevel) {
  struct Case {
    RecognitionLevel level;
    std::array<float, 5> limits;
  };
  // The order matches the array built from the parameters below: three upper limits for mean
  // error, largest error and spread, then two lower limits for brightness and sharpness.
  const std::array<float, 5> low = {7.f, 10.f, 4.f, 25.f, 50.f};
  const std::array<float, 5> medium = {4.5f, 6.f, 3.f, 28.f, 70.f};
  const std::array<float, 5> high = {3.f, 4.f, 2.5f, 32.f, 100.f};
  // Critical shares the limits of high. Auto, none and numbers outside the enumeration, here 42
  // and -1, fall back to medium.
  for (const Case& c :
       {Case{RecognitionLevel::kLow, low}, Case{RecognitionLevel::kMedium, medium},
        Case{RecognitionLevel::kHigh, high}, Case{RecognitionLevel::kCritical, high},
        Case{RecognitionLevel::kAuto, medium}, Case{RecognitionLevel::kNone, medium},
        Case{static_cast<RecognitionLevel>(42), medium},
        Case{static_cast<RecognitionLevel>(-1), medium}}) {
    const EnhancedQualityParams p = EnhancedQualityParams::GetThresholds(c.level);
    const std::array<float, 5> got = {p.max_alignment_error, p.max_landmark_error,
                                      p.max_error_spread, p.min_brightness, p.min_laplacian_var};
    EXPECT_EQ(got, c.limits) << static_cast<int>(c.level);
  }
}

TEST_F(AlignmentQualityTest, LandmarksOnTheTemplatePassAtEveryLevel) {
  for (RecognitionLevel level : kAllLevels) {
    AlignmentQualityMetrics metrics;
    EXPECT_TRUE(AssessAlignmentQuality(TemplatePoints(kTemplate), kTemplate, level, metrics));
    EXPECT_TRUE(metrics.passed);
    EXPECT_NEAR(metrics.alignment_error, 0.f, 1e-3f);
    EXPECT_NEAR(metrics.max_landmark_error, 0.f, 1e-3f);
    EXPECT_NEAR(metrics.error_spread, 0.f, 1e-3f);
    // The landmarks are the template itself, so the fit is the identity, with determinant and
    // scale 1.
    EXPECT_NEAR(metrics.det, 1.f, 1e-4f);
    EXPECT_NEAR(metrics.scale_x, 1.f, 1e-4f);
    // Compared exactly, unlike its neighbours: both axes must come out with the same scale,
    // without even a rounding difference.
    EXPECT_EQ(metrics.scale_diff, 0.f);
    EXPECT_EQ(metrics.brightness, -1.f);  // the photometric half is not this check's
    EXPECT_EQ(metrics.laplacian_var, -1.f);
  }
}

// Errors are measured in template space, so the face's size, turn and place
// do not count against it.
TEST_F(AlignmentQualityTest, ErrorsAreIndependentOfFacePlacement) {
  AlignmentQualityMetrics metrics;
  ASSERT_TRUE(AssessAlignmentQuality(PlaceTemplate(2.5, 25.0, {300.f, 120.f}), kTemplate,
                                     RecognitionLevel::kCritical, metrics));
  // The determinant is the square of the scale, 2.5 * 2.5 = 6.25. The turn and the shift do not
  // enter it.
  EXPECT_NEAR(metrics.det, 6.25f, 1e-3f);
  EXPECT_NEAR(metrics.scale_x, 2.5f, 1e-4f);
  EXPECT_NEAR(metrics.alignment_error, 0.f, 1e-3f);

  // The same residuals on a face twice the size give the same errors.
  std::vector<cv::Point2f> doubled = CentredWithResiduals(kResidualsRms45);
  // Doubling the points doubles their residuals in the picture, but measured in template space
  // they are 4.5 again. Scaling by a power of two is exact in floating point, which matters
  // because 4.5 lies right on the medium limit.
  for (cv::Point2f& p : doubled) p *= 2.f;
  EXPECT_TRUE(
      AssessAlignmentQuality(doubled, kCentredTemplate, RecognitionLevel::kMedium, metrics));
  EXPECT_NEAR(metrics.alignment_error, 4.5f, 1e-5f);
  EXPECT_NEAR(metrics.det, 4.f, 1e-5f);
}

TEST_F(AlignmentQualityTest, LimitsAreInclusiveAndStopAtTheFirstFailure) {
  struct Case {
    const std::vector<cv::Point2f>* residuals;
    float factor;
    RecognitionLevel level;
    bool passes;
    bool max_error_reached;  // later metrics stay -1 after a failure
  };
  // Traced by level: 4.5 equals the medium limit and passes, 4.51 exceeds it, 4.5 is over the high
  // limit of 3 and under the low limit of 7. The last set has a mean error of 6.48, within 7, but
  // its largest error of 10.55 is over 10.
  for (const Case& c : {
           Case{&kResidualsRms45, 1.f, RecognitionLevel::kMedium, true, true},
           Case{&kResidualsRms45, 4.51f / 4.5f, RecognitionLevel::kMedium, false, false},
           Case{&kResidualsRms45, 1.f, RecognitionLevel::kHigh, false, false},
           Case{&kResidualsRms45, 1.f, RecognitionLevel::kLow, true, true},
           Case{&kResidualsOneFarOff, 1.f, RecognitionLevel::kLow, false, true},
       }) {
    AlignmentQualityMetrics metrics;
    const bool passed = AssessAlignmentQuality(CentredWithResiduals(*c.residuals, c.factor),
                                               kCentredTemplate, c.level, metrics);
    SCOPED_TRACE(::testing::Message()
                 << "factor " << c.factor << " level " << static_cast<int>(c.level));
    EXPECT_EQ(passed, c.passes);
    EXPECT_EQ(metrics.passed, c.passes);
    // The residuals leave the fit at the identity for any factor, so this comparison can be exact.
    EXPECT_EQ(metrics.det, 1.f);
    EXPECT_GE(metrics.alignment_error, 0.f);
    // A mean error over its limit ends the assessment before the largest error is stored, which
    // leaves that field at -1.
    EXPECT_EQ(metrics.max_landmark_error >= 0.f, c.max_error_reached);
    // In these cases the scales are filled only when the error limits have been met.
    EXPECT_EQ(metrics.scale_x >= 0.f, c.passes);
  }
  AlignmentQualityMetrics metrics;
  AssessAlignmentQuality(CentredWithResiduals(kResidualsRms45), kCentredTemplate,
                         RecognitionLevel::kMedium, metrics);
  // Exact equality is needed, since a result even one rounding step above 4.5 would fail the
  // inclusive limit.
  EXPECT_EQ(metrics.alignment_error, 4.5f);
  AssessAlignmentQuality(CentredWithResiduals(kResidualsOneFarOff), kCentredTemplate,
                         RecognitionLevel::kLow, metrics);
  EXPECT_LE(metrics.alignment_error, 7.f);
  EXPECT_NEAR(metrics.max_landmark_error, std::hypot(-5.5f, 9.f), 1e-5f);
  // The passing call before this one used the same struct, so -1 also shows that old values are
  // cleared at the start.
  EXPECT_EQ(metrics.error_spread, -1.f);
}

// Dense landmark sets start with the five alignment points; the rest are not
// part of the fit and must neither be read against the template nor counted.
TEST_F(AlignmentQualityTest, OnlyTheFirstFiveLandmarksAreJudged) {
  std::vector<cv::Point2f> dense = CentredWithResiduals(kResidualsRms45);
  // Makes 68 points in total. The added ones lie hundreds of pixels from the template, so letting
  // them into the fit would visibly shift both the error and the determinant.
  for (int i = 0; i < 63; ++i) dense.emplace_back(500.f + i, -300.f);
  AlignmentQualityMetrics metrics;
  EXPECT_TRUE(AssessAlignmentQuality(dense, kCentredTemplate, RecognitionLevel::kMedium, metrics));
  EXPECT_EQ(metrics.alignment_error, 4.5f);
  EXPECT_EQ(metrics.det, 1.f);
}

TEST_F(AlignmentQualityTest, UnusableLandmarksAreRefused) {
  AlignmentQualityMetrics metrics;
  metrics.brightness = 99.f;  // stale values from an earlier face are cleared
  std::vector<cv::Point2f> four = TemplatePoints(kTemplate);
  four.pop_back();
  EXPECT_FALSE(AssessAlignmentQuality(four, kTemplate, RecognitionLevel::kLow, metrics));
  ExpectUntouched(metrics);
  EXPECT_FALSE(
      AssessAlignmentQuality(TemplatePoints(kTemplate), nullptr, RecognitionLevel::kLow, metrics));
  ExpectUntouched(metrics);
  // Two calls were refused, one for a missing point and one for a null template, and each must be
  // reported once in both loggers.
  EXPECT_EQ(logs_.Count(kConsoleLoggerName, "AlignmentQuality: Invalid input"), 2);
  EXPECT_EQ(logs_.Count(kCvLoggerName, "AlignmentQuality: Invalid input"), 2);
}

TEST_F(AlignmentQualityTest, NonFiniteLandmarksAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Covers NaN in x, in y, and infinities of both signs, with each of the five points spoiled
  // once.
  const struct {
    size_t point;
    cv::Point2f value;
  } cases[] = {{0, {nan, 50.f}}, {2, {40.f, nan}}, {4, {inf, 60.f}}, {1, {30.f, -inf}},
               {3, {nan, inf}}};
  for (const auto& c : cases) {
    std::vector<cv::Point2f> points = TemplatePoints(kTemplate);
    points[c.point] = c.value;
    // Comparisons with NaN are false, so a test of the form "error greater than limit" would let
    // such a face through at any level. Hence the loop over all of them.
    for (RecognitionLevel level : kAllLevels) {
      AlignmentQualityMetrics metrics;
      EXPECT_FALSE(AssessAlignmentQuality(points, kTemplate, level, metrics)) << c.point;
      EXPECT_FALSE(metrics.passed);
    }
  }
  // A sixth point is not judged, finite or not.
  std::vector<cv::Point2f> six = TemplatePoints(kTemplate);
  six.emplace_back(nan, inf);
  AlignmentQualityMetrics metrics;
  EXPECT_TRUE(AssessAlignmentQuality(six, kTemplate, RecognitionLevel::kLow, metrics));
}

TEST_F(AlignmentQualityTest, CollapsedOrTinyFacesAreRefused) {
  AlignmentQualityMetrics metrics;
  // Five equal points have no extent, so the best fit shrinks the template to nothing and the
  // determinant is 0. It is stored before the refusal, while the errors stay at -1.
  const std::vector<cv::Point2f> collapsed(5, cv::Point2f(50.f, 60.f));
  EXPECT_FALSE(AssessAlignmentQuality(collapsed, kTemplate, RecognitionLevel::kLow, metrics));
  EXPECT_NEAR(metrics.det, 0.f, 1e-6f);
  EXPECT_EQ(metrics.alignment_error, -1.f);
  ExpectWarnedOnce("AlignmentQuality: Singular transformation matrix");

  // A face a fifth of the template's size: det 0.04, refused without a warning.
  logs_.Clear();
  EXPECT_FALSE(AssessAlignmentQuality(PlaceTemplate(0.2, 0.0, {10.f, 10.f}), kTemplate,
                                      RecognitionLevel::kLow, metrics));
  EXPECT_NEAR(metrics.det, 0.04f, 1e-4f);
  EXPECT_EQ(metrics.alignment_error, -1.f);
  // Depends on the Clear above; the warning about the collapsed face would otherwise still be in
  // the list.
  EXPECT_TRUE(logs_.Messages().empty());
}

TEST_F(AlignmentQualityTest, BrightnessAndSharpnessLimitsPerLevel) {
  // Grey 30 lies above the brightness limits of low (25) and medium (28) but below that of high
  // (32), so one picture separates the levels.
  const cv::Mat grey30(112, 112, CV_8UC3, cv::Scalar::all(30));
  struct Case {
    RecognitionLevel level;
    bool bright_enough;
  };
  for (const Case& c : {Case{RecognitionLevel::kLow, true}, Case{RecognitionLevel::kMedium, true},
                        Case{RecognitionLevel::kHigh, false}}) {
    AlignmentQualityMetrics metrics;
    // Empty landmarks and a null template are accepted here, since this function judges the
    // picture alone and leaves the geometric fields at -1.
    EXPECT_FALSE(AssessExtendedAlignmentQuality(grey30, {}, nullptr, cv::Mat(), c.level, metrics,
                                                ColorFormat::kBgr));
    EXPECT_FLOAT_EQ(metrics.brightness, 30.f);
    // A flat face has no detail: variance 0, too blurred at every level.
    EXPECT_EQ(metrics.laplacian_var, c.bright_enough ? 0.f : -1.f);
    EXPECT_EQ(metrics.alignment_error, -1.f);
  }
}

TEST_F(AlignmentQualityTest, GreyLevelsFollowTheColourFormat) {
  // Pure blue in BGR order; read as RGB the same bytes are pure red.
  const cv::Mat blue(20, 20, CV_8UC3, cv::Scalar(200, 0, 0));
  AlignmentQualityMetrics metrics;
  AssessExtendedAlignmentQuality(blue, {}, nullptr, cv::Mat(), RecognitionLevel::kLow, metrics,
                                 ColorFormat::kBgr);
  // The grey weight of blue is 0.114, giving 22.8; read as red the weight is 0.299, giving 59.8.
  // The tolerance of 1 covers rounding to whole grey levels.
  EXPECT_NEAR(metrics.brightness, 0.114f * 200, 1.f);
  AssessExtendedAlignmentQuality(blue, {}, nullptr, cv::Mat(), RecognitionLevel::kLow, metrics,
                                 ColorFormat::kRgb);
  EXPECT_NEAR(metrics.brightness, 0.299f * 200, 1.f);
  // One-channel and four-channel pictures are read by their first channel.
  AssessExtendedAlignmentQuality(cv::Mat(20, 20, CV_8UC1, cv::Scalar(77)), {}, nullptr, cv::Mat(),
                                 RecognitionLevel::kLow, metrics, ColorFormat::kNv12);
  EXPECT_FLOAT_EQ(metrics.brightness, 77.f);
  AssessExtendedAlignmentQuality(cv::Mat(20, 20, CV_8UC4, cv::Scalar(66, 1, 2, 3)), {}, nullptr,
                                 cv::Mat(), RecognitionLevel::kLow, metrics, ColorFormat::kGray);
  EXPECT_FLOAT_EQ(metrics.brightness, 66.f);
}

TEST_F(AlignmentQualityTest, UnusablePicturesAreRefused) {
  AlignmentQualityMetrics metrics;
  EXPECT_FALSE(AssessExtendedAlignmentQuality(cv::Mat(), {}, nullptr, cv::Mat(),
                                              RecognitionLevel::kLow, metrics, ColorFormat::kBgr));
  ExpectWarnedOnce("ExtendedAlignmentQuality: Empty aligned image");
  const cv::Mat colour(16, 16, CV_8UC3, cv::Scalar::all(128));
  // Both formats were accepted above with one or four channels. With three channels the order of
  // the colours matters, and neither of these formats gives one.
  for (ColorFormat format : {ColorFormat::kNv12, ColorFormat::kGray}) {
    logs_.Clear();
    EXPECT_FALSE(AssessExtendedAlignmentQuality(colour, {}, nullptr, cv::Mat(),
                                                RecognitionLevel::kLow, metrics, format));
    // Counted before ComputeLaplacianVariance is given the same format, so only the warning from
    // the first call can be in the count.
    ExpectWarnedOnce("Unsupported color format");
    EXPECT_EQ(ComputeLaplacianVariance(colour, format), -1.f);
  }
  ExpectUntouched(metrics);
  // An unusable picture gives -1, which cannot be mistaken for the 0 of a flat one.
  EXPECT_EQ(ComputeLaplacianVariance(cv::Mat(), ColorFormat::kBgr), -1.f);
}

TEST_F(AlignmentQualityTest, LaplacianVarianceOfKnownPatterns) {
  // One-pixel checkerboard of 0 and 255: every pixel, borders included
  // (mirrored), has four opposite neighbours, so the Laplacian is +-1020.
  cv::Mat checker(16, 16, CV_8UC1);
  for (int y = 0; y < checker.rows; ++y) {
    for (int x = 0; x < checker.cols; ++x) checker.at<uint8_t>(y, x) = (x + y) % 2 ? 255 : 0;
  }
  // Each response is 4 * 255 = 1020 in size, with as many positive as negative ones. The mean is
  // therefore 0 and the variance is 1020 squared, 1040400.
  EXPECT_FLOAT_EQ(ComputeLaplacianVariance(checker, ColorFormat::kGray), 1020.f * 1020.f);
  cv::Mat colour;
  cv::cvtColor(checker, colour, cv::COLOR_GRAY2BGR);
  // All three channels are equal, so the conversion returns the same grey whichever order the
  // format names.
  EXPECT_NEAR(ComputeLaplacianVariance(colour, ColorFormat::kRgb), 1020.f * 1020.f, 1.f);
  // A flat picture has no detail at all.
  EXPECT_EQ(ComputeLaplacianVariance(cv::Mat(8, 8, CV_8UC1, cv::Scalar(200)), ColorFormat::kGray),
            0.f);
}

// A textured "face" drawn where the landmarks say, so that the aligned crop
// shows it whole.
cv::Mat TexturedPicture() {
  cv::Mat picture(360, 480, CV_8UC3);
  // The fixed seed gives the same picture on every run, so the limits are always tested against
  // the same values. Noise from 40 to 219 averages about 130, far above the medium brightness
  // limit of 28.
  cv::RNG rng(12);
  rng.fill(picture, cv::RNG::UNIFORM, 40, 220);
  cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0.6);
  return picture;
}

TEST_F(AlignmentQualityTest, AlignedSharpFacePassesAndBlurredOrMisplacedFaceFails) {
  const cv::Mat sharp = TexturedPicture();
  cv::Mat blurred;
  // An empty kernel size lets OpenCV derive it from the sigma of 5, wide enough to smooth out the
  // fine noise.
  cv::GaussianBlur(sharp, blurred, cv::Size(0, 0), 5.0);
  // The average of about 130 drops to about 13, below the medium limit of 28.
  const cv::Mat dark = sharp * 0.1;
  const std::vector<cv::Point2f> placed = PlaceTemplate(1.6, -12.0, {150.f, 60.f});
  std::vector<cv::Point2f> misplaced = placed;
  // The shift is about 26.6 picture pixels long, which at scale 1.6 is about 16.6 template units
  // before the fit spreads part of it over the other points.
  misplaced[2] += cv::Point2f(22.f, -15.f);  // nose far from where the eyes put it

  // passes is the overall return value, geometry is metrics.passed, and bright and sharp are
  // compared with the medium limits of 28 and 70.
  struct Case {
    const char* name;
    const cv::Mat* picture;
    const std::vector<cv::Point2f>* landmarks;
    bool passes;
    bool geometry;
    bool bright;
    bool sharp;
  };
  for (const Case& c : {Case{"sharp", &sharp, &placed, true, true, true, true},
                        Case{"blurred", &blurred, &placed, false, true, true, false},
                        Case{"dark", &dark, &placed, false, true, false, false},
                        Case{"misplaced", &sharp, &misplaced, false, false, true, true}}) {
    SCOPED_TRACE(c.name);
    cv::Mat aligned;
    cv::Mat transform;
    AlignmentQualityMetrics metrics;
    EXPECT_EQ(CropAndAlignFaceWithQuality(*c.picture, aligned, transform, *c.landmarks, kTemplate,
                                          cv::Size(112, 112), RecognitionLevel::kMedium, metrics,
                                          ColorFormat::kBgr),
              c.passes);
    EXPECT_EQ(aligned.size(), cv::Size(112, 112));
    // cv::Size is width then height, so this is an affine matrix of two rows and three columns.
    EXPECT_EQ(transform.size(), cv::Size(3, 2));
    // metrics.passed speaks for the landmarks alone: the blurred and dark pictures return false
    // overall and still have it set.
    EXPECT_EQ(metrics.passed, c.geometry);
    EXPECT_GE(metrics.brightness, 0.f);  // filled even when the geometry fails
    EXPECT_EQ(metrics.brightness >= 28.f, c.bright);
    // Sharpness is measured only after the brightness limit is met, so for the dark picture there
    // is no variance to compare.
    if (c.bright) {
      EXPECT_EQ(metrics.laplacian_var >= 70.f, c.sharp);
    }
    if (!c.geometry) {
      EXPECT_GT(metrics.alignment_error, 4.5f);
    }
  }
}

TEST_F(AlignmentQualityTest, NothingToAlignGivesNoPicture) {
  std::vector<cv::Point2f> four = PlaceTemplate(1.0, 0.0, {0.f, 0.f});
  four.pop_back();
  // Starts out non-empty, so that the check below proves the output was cleared and not merely
  // left alone.
  cv::Mat aligned(4, 4, CV_8UC3);
  cv::Mat transform;
  AlignmentQualityMetrics metrics;
  EXPECT_FALSE(CropAndAlignFaceWithQuality(TexturedPicture(), aligned, transform, four, kTemplate,
                                           cv::Size(112, 112), RecognitionLevel::kLow, metrics,
                                           ColorFormat::kBgr));
  EXPECT_TRUE(aligned.empty());
  ExpectUntouched(metrics);
  // The reverse case: good landmarks but no picture. The geometric half passes, yet the call as a
  // whole must fail and brightness is not computed.
  EXPECT_FALSE(CropAndAlignFaceWithQuality(
      cv::Mat(), aligned, transform, PlaceTemplate(1.0, 0.0, {0.f, 0.f}), kTemplate,
      cv::Size(112, 112), RecognitionLevel::kLow, metrics, ColorFormat::kBgr));
  EXPECT_TRUE(metrics.passed);  // the landmarks themselves were fine
  EXPECT_EQ(metrics.brightness, -1.f);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

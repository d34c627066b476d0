/*
 * Checks the face extractor from its alignment template to the feature it stores, using small
 * generated models. A constant model gives outputs known in advance, and a pooling model gives a
 * feature that depends on the picture. The road fixture chains the steps in the order they depend
 * on each other: landmarks from the box crop, alignment onto the extractor's template, then the
 * feature. Other cases cover the scaling to unit length and the outputs that cannot be scaled.
 */
#include "zel_face_extractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "face_alignment.h"
#include "face_model_test_util.h"
#include "face_test/model_writer.h"
#include "face_test/temp_dir.h"
#include "tracker_test_util.h"
#include "zel_face_landmark.h"

namespace qoral {
namespace kovis {
namespace {

using face_model_test::ExpectThrowText;
using face_model_test::FaceAt;
using face_model_test::Plain;
using face_model_test::WriteConstantModel;

constexpr int kFeatureDim = 512;
constexpr int kFaceSide = 96;
// Text expected from Process for a zero or non-finite output, and also after Finalize.
const char* const kRefused = "ZelFaceExtractor::Process feature has no direction";

// An extractor whose feature follows the picture: 8 x 8 average pooling of the
// normalised 112 x 112 input, then a fixed random projection to 512 values.
void WritePoolingExtractor(const std::string& base) {
  // Pooling by 8 turns 112 into 14, so three channels give 3 * 14 * 14 = 588 values. The weights
  // need 588 for each of the 512 outputs, so this number has to change together with the kernel
  // and stride below.
  constexpr int kPooledValues = 3 * 14 * 14;
  std::vector<float> weights(static_cast<size_t>(kFeatureDim) * kPooledValues);
  // The fixed seed gives the same projection at each call. Random weights around zero roughly keep
  // the angles between inputs, so different pictures stay apart.
  cv::RNG rng(7);
  for (float& w : weights) w = rng.uniform(-1.f, 1.f);
  face_test::ModelWriter()
      .Input("input")
      .Layer("Pooling", "pool", {"input"}, {"pooled"}, {{0, "1"}, {1, "8"}, {2, "8"}})
      .InnerProduct("pooled", "embedding", kFeatureDim, weights)
      .Save(base);
}

// A smooth colour texture standing in for a face.
cv::Mat FacePicture(uint64_t seed) {
  // 12 x 12 random cells enlarged to 96 x 96. With no fine detail in the picture, small shifts
  // from resampling change the feature little.
  cv::Mat coarse(12, 12, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
  cv::Mat face;
  cv::resize(coarse, face, cv::Size(kFaceSide, kFaceSide), 0, 0, cv::INTER_CUBIC);
  return face;
}

// For unit features this is the cosine of the angle between them. The 0.0 start value makes the
// sum run in double.
double Dot(const std::vector<float>& a, const std::vector<float>& b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

class ZelFaceExtractorTest : public ::testing::Test {
 protected:
  tracker_test::LogCapture log;
  face_test::TempDir dir;
  ZelFaceExtractor extractor;
};

TEST_F(ZelFaceExtractorTest, TemplateIsTheFivePointLayoutOfTheInput) {
  const std::vector<float> expected{38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                    71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};
  // The template can be read before Init, and SetUp of the road fixture relies on that. It is five
  // x, y pairs in pixels of the 112 x 112 input.
  const float* anchor = extractor.GetRefAnchor();
  EXPECT_EQ(std::vector<float>(anchor, anchor + 10), expected);
  WritePoolingExtractor(dir / "Pexaro_extract");
  extractor.Init(dir / "Pexaro_extract", 0);
  EXPECT_EQ(extractor.GetModelInputSize(), cv::Size(112, 112));
}

// The whole road of one detected face: landmarks from the crop of its box, the
// face aligned onto the extractor's template, and the feature.
class FaceFeatureRoadTest : public ZelFaceExtractorTest {
 protected:
  void SetUp() override {
    // Landmarks on the template's places in whatever box the face has.
    std::vector<float> fractions(10);
    const float* anchor = extractor.GetRefAnchor();
    // Pixels become fractions of the input: 38.2946 / 112 is about 0.342, which lies 32.8 pixels
    // from the left edge of a 96 wide box.
    for (size_t i = 0; i < fractions.size(); ++i) fractions[i] = anchor[i] / 112.f;
    WriteConstantModel(dir / "Pexaro_lmk", "input.1", {{"81", fractions}});
    WritePoolingExtractor(dir / "Pexaro_extract");
    landmark.Init(dir / "Pexaro_lmk", 1);
    extractor.Init(dir / "Pexaro_extract", 1);
  }

  // The feature of `facePicture` pasted into a frame at `at`.
  std::vector<float> Feature(const cv::Mat& facePicture, const cv::Point& at) {
    cv::Mat frame = Plain(320, 240, cv::Scalar(128, 128, 128));
    facePicture.copyTo(frame(cv::Rect(at, facePicture.size())));
    ZelObject face = FaceAt(cv::Rect2f(at.x, at.y, kFaceSide, kFaceSide));
    // The clone makes the rows contiguous. Process receives a pointer, a width and a height but no
    // row stride, so a view into the wider frame would be read wrongly.
    const cv::Mat crop = frame(cv::Rect(at, facePicture.size())).clone();
    landmark.Process(crop.data, crop.cols, crop.rows, ColorFormat::kRgb, face);
    cv::Mat aligned;
    // The landmarks are in frame coordinates, so the alignment takes the whole frame and not the
    // crop. It needs landmark.Process to have filled them first.
    CropAndAlignFace(frame, aligned, face.faceInfo->landmarks, extractor.GetRefAnchor(),
                     extractor.GetModelInputSize());
    EXPECT_EQ(aligned.size(), cv::Size(112, 112));
    EXPECT_EQ(extractor.Process(aligned.data, aligned.cols, aligned.rows, ColorFormat::kRgb, face),
              0);
    return face.faceInfo->embedding;
  }

  ZelFaceLandmark landmark;
};

TEST_F(FaceFeatureRoadTest, SameFaceAnywhereInTheFrameGivesTheSameUnitFeature) {
  const cv::Mat picture = FacePicture(1);
  const std::vector<float> here = Feature(picture, {20, 30});
  const std::vector<float> there = Feature(picture, {190, 120});
  ASSERT_EQ(here.size(), static_cast<size_t>(kFeatureDim));
  ASSERT_EQ(there.size(), static_cast<size_t>(kFeatureDim));
  EXPECT_NEAR(Dot(here, here), 1.0, 1e-5);
  EXPECT_NEAR(Dot(there, there), 1.0, 1e-5);
  EXPECT_GT(Dot(here, there), 0.9999);
  // The same picture again gives exactly the same feature.
  EXPECT_EQ(Feature(picture, cv::Point(20, 30)), here);
}

TEST_F(FaceFeatureRoadTest, DifferentFacesGiveDifferentFeatures) {
  const std::vector<float> one = Feature(FacePicture(1), {20, 30});
  const std::vector<float> other = Feature(FacePicture(2), {20, 30});
  EXPECT_NEAR(Dot(other, other), 1.0, 1e-5);
  EXPECT_LT(Dot(one, other), 0.9);
}

TEST_F(ZelFaceExtractorTest, FeatureIsTheFirst512ValuesScaledToUnitLength) {
  // 600 values running from -3 to 3, of which 512 are kept. The expected length sums those 512, so
  // a norm taken over the whole output would fail the comparison.
  std::vector<float> output(600);
  for (size_t i = 0; i < output.size(); ++i) output[i] = static_cast<float>(i % 7) - 3.f;
  WriteConstantModel(dir / "Pexaro_extract", "input", {{"embedding", output}});
  extractor.Init(dir / "Pexaro_extract", 0);
  const double length = std::sqrt(
      std::inner_product(output.begin(), output.begin() + kFeatureDim, output.begin(), 0.0));

  const cv::Mat picture = Plain(112, 112);
  ZelObject face = FaceAt({0, 0, 112, 112});
  face.faceInfo = std::make_shared<ObjectIDs>();
  face.faceInfo->embedding.assign(700, 5.f);  // a longer feature from before
  extractor.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face);
  const std::vector<float>& feature = face.faceInfo->embedding;
  ASSERT_EQ(feature.size(), static_cast<size_t>(kFeatureDim));
  for (int i = 0; i < kFeatureDim; ++i) {
    EXPECT_NEAR(feature[i], output[i] / length, 1e-6) << "value " << i;
  }
}

TEST_F(ZelFaceExtractorTest, FeatureWithoutDirectionIsRefusedAndTheOldOneKept) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> output;
  };
  std::vector<Case> cases{{"zero", std::vector<float>(kFeatureDim, 0.f)},
                          {"nan", std::vector<float>(kFeatureDim, 0.5f)},
                          {"inf", std::vector<float>(kFeatureDim, 0.5f)}};
  // A single bad value among 512 has to be enough for the refusal.
  cases[1].output[100] = nan;
  cases[2].output[3] = -inf;
  const cv::Mat picture = Plain(112, 112);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConstantModel(dir / c.name, "input", {{"embedding", c.output}});
    ZelFaceExtractor model;
    model.Init(dir / c.name, 0);
    ZelObject face = FaceAt({0, 0, 112, 112});
    face.faceInfo = std::make_shared<ObjectIDs>();
    // Finding these two values again after the throw shows that a refused output does not reach
    // the record.
    face.faceInfo->embedding = {0.6f, 0.8f};
    ExpectThrowText<std::runtime_error>(
        [&] { model.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face); },
        kRefused);
    EXPECT_EQ(face.faceInfo->embedding, (std::vector<float>{0.6f, 0.8f}));
  }
}

TEST_F(ZelFaceExtractorTest, FinalizedExtractorProducesNoFeature) {
  WriteConstantModel(dir / "Pexaro_extract", "input",
                     {{"embedding", std::vector<float>(kFeatureDim, 1.f)}});
  extractor.Init(dir / "Pexaro_extract", 0);
  // Without its model the extractor ends in the same exception as for an output of zeros, so a
  // caller cannot take the call for a success.
  extractor.Finalize();
  const cv::Mat picture = Plain(112, 112);
  ZelObject face = FaceAt({0, 0, 112, 112});
  ExpectThrowText<std::runtime_error>(
      [&] { extractor.Process(picture.data, picture.cols, picture.rows, ColorFormat::kRgb, face); },
      kRefused);
  EXPECT_TRUE(face.faceInfo->embedding.empty());
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

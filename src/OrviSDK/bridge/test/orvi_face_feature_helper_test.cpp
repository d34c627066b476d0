/*
 * Tests the face feature helper from its configuration to its comparison results, against the real
 * engine library and small model files written by the fixture. Those files must be in place before
 * Initialize, which loads the distances; GetFeatureScheme then turns them into confidence
 * thresholds, and CompareFaceFeature yields a confidence and, where the type has a calibration
 * curve, a similarity. Both rest on confidence = 1 - squared distance / 4, which most expected
 * numbers below follow. One test checks the curve alone, without an engine. The others also cover
 * the states before Initialize, after Finalize and after a second Initialize.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "FaceUtils.h"
#include "OrviFaceFeatureHelper.h"
#include "OrviFactory.h"
#include "OrviSDK/FR_Result.h"
#include "OrviSDK/IOrviFaceFeatureHelper.h"
#include "face_test/build_tree_test.h"
#include "face_test/temp_dir.h"
#include "ondra_bridge_util.h"
#include "orvi_test_util.h"

namespace {

using BaseObject::scoped_refptr;

// The factory hands over a reference of its own through the void pointer and scoped_refptr adds
// another, so without the Release the helper would outlive each test.
scoped_refptr<IOrviFaceFeatureHelper> MakeFeatureHelper() {
  void* out = nullptr;
  EXPECT_EQ(OrviFactory::CreateInstance(402, &out), FR_OK);
  scoped_refptr<IOrviFaceFeatureHelper> helper(static_cast<IOrviFaceFeatureHelper*>(out));
  helper->Release();  // the scoped pointer holds the only reference now
  return helper;
}

void WriteFeatureHelperFile(const std::filesystem::path& path, const std::string& text) {
  // An ofstream does not create folders, so they must exist first. The temporary stream is closed
  // at the end of its statement, which puts the text on disk before Initialize reads it.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Engine model 12 is level 10 (type 9), 10 level 11 and 12's main model (type 7), 8 level 12's
// mask model; 20 is level 999, whose type has no calibration entry.
constexpr char kFeatureHelperModelList[] =
    R"({"face_extraction_model_list": {"12": "H5", "10": "UH5", "8": "UH_M", "20": "UUH10"}})";
// The text opens with a // line, which strict JSON does not allow, so whatever reads this file has
// to accept comments. H5 has three further distances besides the five far values; together they
// are the eight points of the curve tested below.
constexpr char kFeatureHelperThresholds[] = R"(// calibration of the test models
{
  "H5": {"top_10": 0.2, "far_0.000001": 0.4, "far_0.000010": 0.6, "far_0.000100": 0.8,
         "far_0.001000": 1.0, "far_0.010000": 1.2, "low_10": 1.6, "max_distance": 2.0},
  "UH5": {"far_0.000001": 0.4, "far_0.000010": 0.8, "far_0.000100": 1.2, "far_0.001000": 1.6,
          "far_0.010000": 2.0},
  "UH_M": {"far_0.000001": 0.2, "far_0.000010": 0.4, "far_0.000100": 0.6,
           "far_0.001000": 0.8, "far_0.010000": 1.0},
  "UUH10": {"far_0.000001": 0.4, "far_0.000010": 0.8, "far_0.000100": 1.2,
            "far_0.001000": 1.6, "far_0.010000": 2.0}
})";

// A bundle folder with the real engine library and a model folder of the test's own.
class OrviFaceFeatureHelperTest : public face_test::BuildTreeTest {
 protected:
  // The bundle is an optional so that it is built in this hook and not along with the fixture
  // object.
  void SetUpWithBuildTree() override { bundle_.emplace(); }
  void WriteModels(bool withThresholds) {
    const std::filesystem::path models = std::filesystem::path(bundle_->path()) / "model";
    WriteFeatureHelperFile(models / "model.json", kFeatureHelperModelList);
    if (withThresholds) {
      WriteFeatureHelperFile(models / "face_feature_threshold/model_threshold.json",
                             kFeatureHelperThresholds);
    }
  }
  // The configuration holds bare pointers into a local string, which stay valid just for the
  // duration of the call.
  int32_t Initialize() {
    const std::string bundle = bundle_->path();
    const FR_FaceFeatureHelperConfig config{0, bundle.c_str(), "data", "cache"};
    return helper_->Initialize(&config);
  }
  // With a single value per feature, the squared distance of two features is simply the square of
  // the difference of their values.
  static FR_FaceFeature Feature(int32_t type, int32_t subType, float value) {
    FR_FaceFeature feature{};
    feature.size = sizeof(FR_FaceFeature);
    feature.featureType = type;
    feature.featureSubType = subType;
    feature.featureSize = 1;
    feature.featureData[0] = value;
    return feature;
  }

  // The order of these members matters: the folder must exist before the variable can name it, and
  // the variable must be set before the helper is created. Destruction runs in reverse, so the
  // helper goes first and the folder last.
  face_test::TempDir data_;
  orvi_test::ScopedEnv env_{"XDG_DATA_HOME", data_.path().string()};
  std::optional<orvi_test::RealOndraBundle> bundle_;
  scoped_refptr<IOrviFaceFeatureHelper> helper_ = MakeFeatureHelper();
};

TEST(OrviFaceFeatureHelperSimilarity, InterpolatesBetweenCalibrationPoints) {
  OrviFaceFeatureHelper::SimilarityCurve curve;
  curve.distances = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.2f, 1.6f, 2.0f};
  curve.similarities = {1.0f, 0.95f, 0.9f, 0.8f, 0.7f, 0.5f, 0.1f, 0.0f};
  const std::map<int32_t, OrviFaceFeatureHelper::SimilarityCurve> table{{9, curve}};
  const struct {
    float confidence;
    float similarity;
  } cases[] = {{0.975f, 1.0f}, {0.925f, 0.975f}, {0.75f, 0.7f}, {0.4f, 0.0f}, {0.55f, 0.05f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.confidence);
    float similarity = -1.0f;
    EXPECT_EQ(
        OrviFaceFeatureHelper::ConvertConfidenceToSimilarity(table, 9, c.confidence, &similarity),
        FR_OK);
    EXPECT_NEAR(similarity, c.similarity, 1e-5f);
  }
  // A type missing from the table is reported as unsupported, and the output keeps its old value,
  // so callers must look at the result code first.
  float untouched = -1.0f;
  EXPECT_EQ(OrviFaceFeatureHelper::ConvertConfidenceToSimilarity(table, 7, 0.9f, &untouched),
            FR_NOT_SUPPORT);
  EXPECT_EQ(untouched, -1.0f);
}

TEST_F(OrviFaceFeatureHelperTest, InterfacesAndConfigurationErrors) {
  void* view = nullptr;
  for (uint32_t id : {0u, 1u}) {
    ASSERT_TRUE(helper_->QueryInterface(id, &view));
    EXPECT_EQ(view, helper_.get());
    // A successful QueryInterface adds a reference, which has to be given back here.
    helper_->Release();
  }
  EXPECT_FALSE(helper_->QueryInterface(3, &view));
  EXPECT_FALSE(helper_->QueryInterface(1, nullptr));

  EXPECT_EQ(helper_->Initialize(nullptr), FR_INVALID_ARGUMENT);
  const std::string bundle = bundle_->path();
  // Each configuration spoils one field: a null bundle path, an empty second path and a null third
  // one. Null and empty strings are refused alike.
  const FR_FaceFeatureHelperConfig configs[] = {
      {0, nullptr, "d", "c"}, {0, bundle.c_str(), "", "c"}, {0, bundle.c_str(), "d", nullptr}};
  for (const auto& config : configs) EXPECT_EQ(helper_->Initialize(&config), FR_CONFIG_ERROR);
  // A folder without the engine library.
  const FR_FaceFeatureHelperConfig noEngine{0, data_.path().c_str(), "d", "c"};
  EXPECT_EQ(helper_->Initialize(&noEngine), FR_FAIL);

  FR_FaceFeatureScheme scheme{};
  // The failed attempts above must not leave the helper half ready: lookups and comparisons still
  // answer FR_NOT_INIT.
  EXPECT_EQ(helper_->GetFeatureScheme(9, 0, &scheme), FR_NOT_INIT);
  EXPECT_EQ(helper_->GetFeatureScheme(10, &scheme), FR_NOT_INIT);
  const FR_FaceFeature a = Feature(9, 0, 0.0f);
  float confidence = 0;
  float similarity = 0;
  EXPECT_EQ(helper_->CompareFaceFeature(&a, &a, &scheme, &confidence, &similarity), FR_NOT_INIT);
  EXPECT_EQ(helper_->SetProperty(nullptr, nullptr, nullptr), FR_INVALID_ARGUMENT);
  // Property calls work without Initialize. SetProperty refuses a null name but accepts an unknown
  // one, even with null values.
  EXPECT_EQ(helper_->SetProperty("anything", nullptr, nullptr), FR_OK);
  EXPECT_EQ(helper_->GetProperty(nullptr, nullptr, nullptr), FR_INVALID_ARGUMENT);
}

TEST_F(OrviFaceFeatureHelperTest, SchemesComeFromTheEngineThresholds) {
  WriteModels(true);
  ASSERT_EQ(Initialize(), FR_OK);

  FR_FaceFeatureScheme scheme{};
  // The odd size shows that the call neither checks this field nor overwrites it.
  scheme.size = 1234;
  ASSERT_EQ(helper_->GetFeatureScheme(9, 0, &scheme), FR_OK);
  const float h5[5] = {0.4f, 0.6f, 0.8f, 1.0f, 1.2f};
  // The five far distances become thresholds in the same order: 0.4 gives 1 - 0.4 / 4 = 0.9, and
  // 1.2 gives 0.7.
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(scheme.precisionThreshold[i], 1.0f - h5[i] / 4);
  EXPECT_EQ(scheme.featureType, 9);
  EXPECT_EQ(scheme.featureSubType, 0);
  EXPECT_EQ(scheme.size, 1234u);

  FR_FaceFeatureScheme byLevel{};
  // The overload with two arguments takes a model level instead of a type and sub type. Level 11
  // leads to type 7, and its last UH5 distance of 2.0 gives 0.5.
  ASSERT_EQ(helper_->GetFeatureScheme(11, &byLevel), FR_OK);
  EXPECT_EQ(byLevel.featureType, 7);
  EXPECT_FLOAT_EQ(byLevel.precisionThreshold[4], 0.5f);

  FR_FaceFeatureScheme combined{};
  ASSERT_EQ(helper_->GetFeatureScheme(12, &combined), FR_OK);
  // Level 12 joins the main model 10 and the mask model 8, so its scheme is marked as combined and
  // has sub type 2.
  EXPECT_EQ(combined.combinedVersion, 1);
  EXPECT_EQ(combined.metadataSize, 41u);
  EXPECT_EQ(combined.featureType, 7);
  EXPECT_EQ(combined.featureSubType, 2);

  // Level 5 has no feature type: refused before the support check.
  EXPECT_EQ(helper_->GetFeatureScheme(5, &scheme), FR_INVALID_ARGUMENT);
  EXPECT_EQ(helper_->GetFeatureScheme(0, &scheme), FR_INVALID_ARGUMENT);
  // Asked for directly by type, the old type 3 does reach the support check and gets the
  // deprecated code.
  EXPECT_EQ(helper_->GetFeatureScheme(3, 0, &scheme), FR_NOT_SUPPORT_DEPRECATED);
  EXPECT_EQ(helper_->GetFeatureScheme(77, &scheme), FR_INVALID_ARGUMENT);    // unknown level
  EXPECT_EQ(helper_->GetFeatureScheme(8, 0, &scheme), FR_INVALID_ARGUMENT);  // no thresholds
  EXPECT_EQ(helper_->GetFeatureScheme(9, 0, nullptr), FR_INVALID_ARGUMENT);

  EXPECT_EQ(helper_->Finalize(), FR_OK);
  // Finalize empties the tables, so the lookup now fails like one for an unknown type and not with
  // the FR_NOT_INIT seen before the first Initialize.
  EXPECT_EQ(helper_->GetFeatureScheme(9, 0, &scheme), FR_INVALID_ARGUMENT);
  // Initialize again fills the tables anew.
  ASSERT_EQ(Initialize(), FR_OK);
  EXPECT_EQ(helper_->GetFeatureScheme(9, 0, &scheme), FR_OK);
}

TEST_F(OrviFaceFeatureHelperTest, ComparesWithCalibratedSimilarity) {
  WriteModels(true);
  ASSERT_EQ(Initialize(), FR_OK);
  // A squared distance of 0.3: confidence 0.925, similarity 0.975 on the H5 curve.
  const FR_FaceFeature a = Feature(9, 0, 0.0f);
  const FR_FaceFeature b = Feature(9, 0, std::sqrt(0.3f));
  FR_FaceFeatureScheme scheme{};
  float confidence = 0;
  float similarity = 0;
  ASSERT_EQ(helper_->CompareFaceFeature(&a, &b, &scheme, &confidence, &similarity), FR_OK);
  EXPECT_NEAR(confidence, 0.925f, 1e-5f);
  EXPECT_NEAR(similarity, 0.975f, 1e-4f);
  EXPECT_EQ(scheme.featureType, 9);
  EXPECT_FLOAT_EQ(scheme.precisionThreshold[0], 0.9f);

  // The serialised form gives the same answer.
  BaseObject::IBlob* blobA = nullptr;
  BaseObject::IBlob* blobB = nullptr;
  // The blobs come back as raw pointers that carry a reference, which is why they are released by
  // hand below.
  ASSERT_EQ(helper_->SerializeFaceFeature(a, &blobA), FR_OK);
  ASSERT_EQ(helper_->SerializeFaceFeature(b, &blobB), FR_OK);
  float bytesSimilarity = 0;
  EXPECT_EQ(helper_->CompareFaceFeature(blobA->GetPtr(), blobA->GetSize(), blobB->GetPtr(),
                                        blobB->GetSize(), &scheme, &confidence, &bytesSimilarity),
            FR_OK);
  // Serialising keeps the float bits, so the two results can be compared for equality without a
  // tolerance.
  EXPECT_EQ(bytesSimilarity, similarity);
  // One byte less than the full blob is enough to be refused.
  EXPECT_EQ(helper_->CompareFaceFeature(blobA->GetPtr(), blobA->GetSize() - 1, blobB->GetPtr(),
                                        blobB->GetSize(), &scheme, &confidence, &bytesSimilarity),
            FR_INCONSISTENT_VERSION);
  blobA->Release();
  blobB->Release();

  // A type without a calibration entry: the similarity stays as it was.
  const FR_FaceFeature c = Feature(999, 0, 0.0f);
  float untouched = -1.0f;
  EXPECT_EQ(helper_->CompareFaceFeature(&c, &c, &scheme, &confidence, &untouched), FR_OK);
  EXPECT_FLOAT_EQ(confidence, 1.0f);
  EXPECT_EQ(untouched, -1.0f);

  // Both features hold one value, so the mismatch reported below comes from the differing types 9
  // and 8. Type 7 is current with sub type 0 but deprecated with sub type 1.
  const FR_FaceFeature other = Feature(8, 0, 0.0f);
  const FR_FaceFeature deprecated = Feature(7, 1, 0.0f);
  FR_FaceFeature small = a;
  small.size = sizeof(FR_FaceFeature) - 1;
  EXPECT_EQ(helper_->CompareFaceFeature(&a, &other, &scheme, &confidence, &similarity),
            FR_FEATURE_SIZE_MISMATCH);
  EXPECT_EQ(
      helper_->CompareFaceFeature(&deprecated, &deprecated, &scheme, &confidence, &similarity),
      FR_NOT_SUPPORT_DEPRECATED);
  EXPECT_EQ(helper_->CompareFaceFeature(&small, &b, &scheme, &confidence, &similarity),
            FR_INCONSISTENT_VERSION);
  EXPECT_EQ(helper_->CompareFaceFeature(&a, nullptr, &scheme, &confidence, &similarity),
            FR_INVALID_ARGUMENT);
  EXPECT_EQ(helper_->CompareFaceFeature(&a, &b, nullptr, &confidence, &similarity),
            FR_INVALID_ARGUMENT);
  EXPECT_EQ(helper_->CompareFaceFeature(&a, &b, &scheme, &confidence, nullptr),
            FR_INVALID_ARGUMENT);

  EXPECT_EQ(helper_->Finalize(), FR_OK);
  EXPECT_EQ(helper_->CompareFaceFeature(&a, &b, &scheme, &confidence, &similarity),
            FR_INVALID_ARGUMENT);
}

TEST_F(OrviFaceFeatureHelperTest, WithoutTheThresholdFileNoModelHasSchemes) {
  // The engine reads its false-accept distances from the same file.
  WriteModels(false);
  // A missing threshold file does not make Initialize fail; it shows up later, when a scheme is
  // looked up or features are compared.
  ASSERT_EQ(Initialize(), FR_OK);
  FR_FaceFeatureScheme scheme{};
  EXPECT_EQ(helper_->GetFeatureScheme(9, 0, &scheme), FR_INVALID_ARGUMENT);
  const FR_FaceFeature a = Feature(9, 0, 0.0f);
  float confidence = 0;
  float similarity = -1.0f;
  EXPECT_EQ(helper_->CompareFaceFeature(&a, &a, &scheme, &confidence, &similarity),
            FR_INVALID_ARGUMENT);
  EXPECT_EQ(similarity, -1.0f);
}

}  // namespace

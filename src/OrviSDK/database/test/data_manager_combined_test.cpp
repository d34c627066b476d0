// A data manager over a combined scheme: one seeker per sub-scheme, the masked-feature
// enrollment switch, and searches that start from the mask sub-feature.
#include "CombinedFaceFeature.h"
#include "CombinedFaceFeatureScheme.h"
#include "FaceUtils.h"
#include "data_manager_util.h"

namespace data_manager_test {
namespace {

// Builds one part's scheme with five precision levels. Both parts share feature type 11, so only
// the sub type tells them apart.
FR_FaceFeatureScheme SubScheme(int32_t subType, float first) {
  FR_FaceFeatureScheme scheme{};
  scheme.size = sizeof(scheme);
  // Each level is 0.1 less strict than the one before: a first value of 0.9 gives 0.9, 0.8, 0.7,
  // 0.6 and 0.5.
  for (int i = 0; i < 5; ++i) scheme.precisionThreshold[i] = first - 0.1f * i;
  scheme.featureType = 11;
  scheme.featureSubType = subType;
  return scheme;
}

// The order matters: index 0 is the main part (sub type 0) and index 1 the mask part (sub type 2).
// Combined() uses the same index for its seeds and for SetFaceFeature.
const std::vector<FR_FaceFeatureScheme> kSubSchemes = {SubScheme(0, 0.9f), SubScheme(2, 0.95f)};

// A combined feature whose parts come from the given seeds; seed 0 leaves a part invalid.
std::unique_ptr<FR_FaceFeature> Combined(uint32_t mainSeed, uint32_t maskSeed) {
  int32_t status = 0;
  FaceUtils::CombinedFaceFeature combined(11, 2, kSubSchemes, &status);
  EXPECT_EQ(status, FR_OK);
  const uint32_t seeds[2] = {mainSeed, maskSeed};
  for (uint32_t i = 0; i < 2; ++i) {
    // A skipped part is not set at all, so Combined(0, 4) carries only a mask vector and
    // Combined(0, 0) carries nothing usable.
    if (seeds[i] == 0) continue;
    std::unique_ptr<FR_FaceFeature> part = RandomFeature(seeds[i]);
    // The random feature has to take on the type and sub type of the sub-scheme it is stored under
    // before it goes into the combined feature.
    part->featureType = 11;
    part->featureSubType = kSubSchemes[i].featureSubType;
    EXPECT_EQ(combined.SetFaceFeature(i, *part), FR_OK);
  }
  // The result is copied to the heap so that the caller's feature does not depend on the local
  // `combined`, which is gone after the return.
  std::unique_ptr<FR_FaceFeature> out(new FR_FaceFeature(*combined.GetCombinedFaceFeature()));
  return out;
}

TEST(DataManagerCombinedTest, EnrollmentSwitchAndSearchOnEitherPart) {
  int32_t status = 0;
  FaceUtils::CombinedFaceFeatureScheme packed(11, 2, 1, kSubSchemes, &status);
  ASSERT_EQ(status, FR_OK);
  const FR_FaceFeatureScheme scheme = packed.GetCombinedFaceFeatureScheme();
  for (uint32_t preference : {0u, kDataManagerPreferenceNoFastSearch}) {
    SCOPED_TRACE(preference);
    DataFolder folder;
    ManagerPtr manager = NewManager();
    const FR_DataManagerConfig config = folder.Config(nullptr, preference);
    ASSERT_EQ(manager->Initialize(&config, &scheme), FR_OK);
    int64_t collection = 0, both = 0, maskOnly = 0;
    ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
    ASSERT_EQ(manager->AddFace(collection, Combined(1, 2).get(), &both), FR_OK);
    // The switch has not been set yet, so a feature without a main part is refused. The same
    // feature is accepted below once the switch is on.
    EXPECT_EQ(manager->AddFace(collection, Combined(0, 4).get(), &maskOnly), FR_FEATURE_INCOMPLETE);
    bool on = true;
    ASSERT_EQ(manager->SetProperty("FaceDataManager::SetMaskedFeatureEnrollment", &on, nullptr),
              FR_OK);
    ASSERT_EQ(manager->AddFace(collection, Combined(0, 4).get(), &maskOnly), FR_OK);
    // Even with the switch on, one valid part is required. The cases below still expect the id
    // stored in `maskOnly`, so this refused call must leave it untouched.
    EXPECT_EQ(manager->AddFace(collection, Combined(0, 0).get(), &maskOnly), FR_FEATURE_INCOMPLETE);

    struct Case {
      uint32_t mainSeed, maskSeed;
      int64_t expected;
    };
    // The first two cases find the full face through one part alone, and the third finds the
    // mask-only face. In {1, 4} the main vector belongs to one face and the mask vector to the
    // other, and the main part decides.
    const Case cases[] = {{1, 0, both}, {0, 2, both}, {0, 4, maskOnly}, {1, 4, both}};
    for (const Case& c : cases) {
      FR_SimilarFaceResult result{};
      result.size = sizeof(result);
      int count = 1;
      ASSERT_EQ(manager->SearchSimilarFace(0.9f, -1, Combined(c.mainSeed, c.maskSeed).get(),
                                           &result, &count),
                FR_OK)
          << c.mainSeed << "/" << c.maskSeed;
      EXPECT_EQ(result.faceId, c.expected);
      EXPECT_GT(result.confidence, 0.99f);
    }
    int count = 1;
    FR_SimilarFaceResult result{};
    result.size = sizeof(result);
    // A query without any valid part is an argument error, not a search that found nothing.
    EXPECT_EQ(manager->SearchSimilarFace(0.9f, -1, Combined(0, 0).get(), &result, &count),
              FR_INVALID_ARGUMENT);
    std::unique_ptr<FR_FaceFeature> read(new FR_FaceFeature());
    read->size = sizeof(FR_FaceFeature);
    ASSERT_EQ(manager->GetFaceFeature(both, read.get()), FR_OK);
    float confidence = 0;
    // The stored feature is compared part by part under the sub-schemes with a newly built one
    // from the same seeds.
    ASSERT_EQ(
        FaceUtils::CompareFaceFeature(read.get(), Combined(1, 2).get(), kSubSchemes, &confidence),
        FR_OK);
    EXPECT_GT(confidence, 0.99f);
    ASSERT_EQ(manager->DeleteFace(maskOnly), FR_OK);
    // Mask seed 4 was stored only with the deleted face. The mask vector of the remaining face
    // comes from seed 2 and does not reach 0.9.
    EXPECT_EQ(manager->SearchSimilarFace(0.9f, -1, Combined(0, 4).get(), &result, &count),
              FR_NOT_FOUND);
  }
}

// A combined export whose faces are mostly deleted is rebuilt on every part and exported
// compact; each part still finds the faces that remain.
TEST(DataManagerCombinedTest, MostlyDeletedImportIsRebuiltOnEveryPart) {
  int32_t status = 0;
  FaceUtils::CombinedFaceFeatureScheme packed(11, 2, 1, kSubSchemes, &status);
  ASSERT_EQ(status, FR_OK);
  const FR_FaceFeatureScheme scheme = packed.GetCombinedFaceFeatureScheme();
  DataFolder folder;
  const FR_DataManagerConfig config = folder.Config();
  std::vector<int64_t> faces(10);
  {
    ManagerPtr manager = NewManager();
    ASSERT_EQ(manager->Initialize(&config, &scheme), FR_OK);
    int64_t collection = 0;
    ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
    for (uint32_t i = 0; i < faces.size(); ++i) {
      ASSERT_EQ(manager->AddFace(collection, Combined(100 + i, 200 + i).get(), &faces[i]), FR_OK);
    }
    // The export runs while all ten faces exist and the deletions follow it, so the second manager
    // meets index files written for faces of which six are gone.
    ASSERT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
              FR_OK);
    for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(manager->DeleteFace(faces[i]), FR_OK);
  }
  ManagerPtr manager = NewManager();
  ASSERT_EQ(manager->Initialize(&config, &scheme), FR_OK);
  const std::string prefix = folder.CacheDir() + "/index_data" +
                             std::to_string(scheme.featureType) + "_" +
                             std::to_string(scheme.featureSubType);
  // The first part's file has no suffix and the second ends in "_1". No export is requested after
  // reopening, so Initialize itself must have written the compact files with 10 - 6 = 4 entries.
  for (const std::string& file : {prefix + ".dat", prefix + "_1.dat"}) {
    const IndexCounts counts = ReadIndexCounts(file);
    EXPECT_EQ(counts.objects, 4u) << file;
    EXPECT_EQ(counts.elements, 4u) << file;
  }
  for (uint32_t i = 0; i < faces.size(); ++i) {
    // BestMatch returns either a face id or an error code in one int64_t, hence the cast for the
    // deleted faces.
    const int64_t expected = i < 6 ? static_cast<int64_t>(FR_NOT_FOUND) : faces[i];
    // Each query fills one part only, so a hit on one part cannot hide a miss on the other.
    EXPECT_EQ(BestMatch(manager.get(), *Combined(100 + i, 0)), expected) << i;
    EXPECT_EQ(BestMatch(manager.get(), *Combined(0, 200 + i)), expected) << i;
  }
}

}  // namespace
}  // namespace data_manager_test

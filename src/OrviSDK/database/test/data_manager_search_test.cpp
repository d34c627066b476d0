// Every search road of the face database (the index, the scan of all collections, the scan of
// one collection) against the exact answer worked out here in double precision, on a small fixed
// set of faces with tied vectors, before and after each kind of change to the cache.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "data_manager_util.h"

namespace data_manager_test {
namespace {

// One stored face as the test knows it. The values are copied when the face is added, so they
// outlast the feature passed in, which is often a temporary.
struct ExpectedFace {
  int64_t collectionId;
  int64_t faceId;
  std::vector<float> values;
};

// One place in the expected ranking. The distance is the squared Euclidean one: between unit
// vectors it is 0 for equal ones, 2 at a right angle and at most 4.
struct ExpectedMatch {
  int64_t collectionId;
  int64_t faceId;
  double distance;
};

// The faces the data manager should hold, and the answer it should give.
class SearchOracle {
 public:
  void Add(int64_t collectionId, int64_t faceId, const FR_FaceFeature& feature) {
    faces_.push_back({collectionId, faceId,
                      std::vector<float>(feature.featureData, feature.featureData + kDim)});
  }
  void RemoveFace(int64_t faceId) {
    faces_.erase(std::remove_if(faces_.begin(), faces_.end(),
                                [&](const ExpectedFace& face) { return face.faceId == faceId; }),
                 faces_.end());
  }
  void RemoveCollection(int64_t collectionId) {
    faces_.erase(std::remove_if(faces_.begin(), faces_.end(),
                                [&](const ExpectedFace& face) {
                                  return face.collectionId == collectionId;
                                }),
                 faces_.end());
  }

  // Best first: nearest, and among equal distances the smaller face id; at most `count`, within
  // the distance of `threshold`, in `collectionId` unless it is -1.
  std::vector<ExpectedMatch> Answer(const FR_FaceFeature& query, float threshold,
                                    int64_t collectionId, int count) const {
    // Confidence is 1 - distance / 4, so a threshold becomes the greatest distance that still
    // passes: 0 gives 4, and 0.6 gives about 1.6.
    const double maxDistance = (1.0 - threshold) * 4.0;
    std::vector<ExpectedMatch> matches;
    for (const ExpectedFace& face : faces_) {
      if (collectionId != -1 && face.collectionId != collectionId) continue;
      double distance = 0;
      for (uint32_t i = 0; i < kDim; ++i) {
        // Widening before the subtraction keeps the difference from being rounded to float.
        const double difference = static_cast<double>(query.featureData[i]) - face.values[i];
        distance += difference * difference;
      }
      if (distance <= maxDistance) matches.push_back({face.collectionId, face.faceId, distance});
    }
    std::sort(matches.begin(), matches.end(), [](const ExpectedMatch& a, const ExpectedMatch& b) {
      // Comparing doubles for equality is right here: tied faces hold the same floats and go
      // through the same sums in the same order, so their distances agree to the last bit and the
      // face id decides.
      return a.distance != b.distance ? a.distance < b.distance : a.faceId < b.faceId;
    });
    // The test before resize matters, as resize would also lengthen a short list, with zeroed
    // matches.
    if (matches.size() > static_cast<size_t>(count)) matches.resize(count);
    return matches;
  }

 private:
  std::vector<ExpectedFace> faces_;
};

// A unit vector at `cosine` to the unit vector `of`, as a second photo of the same face.
std::unique_ptr<FR_FaceFeature> NearCopy(const FR_FaceFeature& of, uint32_t seed, double cosine) {
  // The random vector only supplies a direction. Its part along `of` is taken away, and what
  // remains is scaled to length sine and added to cosine times `of`. With cosine 0.8 the sine is
  // 0.6, and the squared distance to `of` is 2 - 2 * 0.8 = 0.4, a confidence of 0.9. The seed must
  // not be the one that made `of`: nothing would remain to scale, and norm would be about 0.
  std::unique_ptr<FR_FaceFeature> copy = RandomFeature(seed);
  double along = 0;
  for (uint32_t i = 0; i < kDim; ++i) along += copy->featureData[i] * of.featureData[i];
  double norm = 0;
  std::vector<double> across(kDim);
  for (uint32_t i = 0; i < kDim; ++i) {
    across[i] = copy->featureData[i] - along * of.featureData[i];
    norm += across[i] * across[i];
  }
  const double sine = std::sqrt(1 - cosine * cosine);
  for (uint32_t i = 0; i < kDim; ++i) {
    copy->featureData[i] =
        static_cast<float>(cosine * of.featureData[i] + sine * across[i] / std::sqrt(norm));
  }
  return copy;
}

// Asks the manager for every mix of query, threshold, scope and wanted count, and compares ids
// rank by rank with the oracle. The oracle must have been given the same changes as the manager
// before the call.
void ExpectExactAnswers(IOrviDataManager* manager, const SearchOracle& oracle,
                        const std::vector<int64_t>& collections,
                        const std::vector<std::unique_ptr<FR_FaceFeature>>& queries) {
  // -1 searches all collections at once; after it comes each collection alone.
  std::vector<int64_t> scopes = {-1};
  scopes.insert(scopes.end(), collections.begin(), collections.end());
  for (size_t q = 0; q < queries.size(); ++q) {
    // Unit vectors at a right angle, at distance 2, pass threshold 0 and fail 0.6, so both long
    // and short or empty answers are asked for.
    for (float threshold : {0.0f, 0.6f}) {
      for (int64_t scope : scopes) {
        for (int wanted : {1, 3, 10}) {
          SCOPED_TRACE("query " + std::to_string(q) + ", threshold " + std::to_string(threshold) +
                       ", collection " + std::to_string(scope) + ", wanted " +
                       std::to_string(wanted));
          const std::vector<ExpectedMatch> expected =
              oracle.Answer(*queries[q], threshold, scope, wanted);
          std::vector<FR_SimilarFaceResult> results(wanted);
          for (auto& result : results) result.size = sizeof(result);
          // Goes in as the room in `results` and comes back as the number of matches, so it is set
          // anew for each search.
          int count = wanted;
          const int32_t rc = manager->SearchSimilarFace(threshold, scope, queries[q].get(),
                                                        results.data(), &count);
          if (expected.empty()) {
            EXPECT_EQ(rc, FR_NOT_FOUND);
            continue;
          }
          // A failed ASSERT leaves this function only, and the test goes on with its next change.
          // It has to come before the loop, which reads expected[i] up to the count the manager
          // gave.
          ASSERT_EQ(rc, FR_OK);
          ASSERT_EQ(count, static_cast<int>(expected.size()));
          for (int i = 0; i < count; ++i) {
            EXPECT_EQ(results[i].faceId, expected[i].faceId) << "rank " << i;
            EXPECT_EQ(results[i].collectionId, expected[i].collectionId) << "rank " << i;
            // The oracle works in double and the confidence may carry float rounding, hence the
            // tolerance. The ids above have none.
            EXPECT_NEAR(results[i].confidence, 1 - expected[i].distance / 4, 1e-5) << "rank " << i;
          }
        }
      }
    }
  }
}

TEST(DataManagerSearchRoadsTest, EveryRoadGivesTheExactAnswerAcrossChanges) {
  struct Road {
    const char* name;
    uint32_t preference;
    bool imported;  // reopened from exported index files: the cache then holds every feature
  };
  const Road roads[] = {{"fast search on", 0, false},
                        {"fast search on, index imported", 0, true},
                        {"fast search off", kDataManagerPreferenceNoFastSearch, false}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    // Each road starts from a new folder and an empty oracle, so no road sees the faces of
    // another.
    DataFolder folder;
    ManagerPtr manager = folder.Open(nullptr, road.preference);
    SearchOracle oracle;
    std::vector<int64_t> collections(3);
    for (size_t c = 0; c < collections.size(); ++c) {
      ASSERT_EQ(manager->CreateFaceCollection(("c" + std::to_string(c)).c_str(), &collections[c]),
                FR_OK);
    }
    uint32_t seed = 1;
    // Changes the manager and the oracle together, under the id the manager gave. It uses EXPECT
    // because a failed ASSERT returns nothing, which a lambda with a result cannot do.
    auto add = [&](int64_t collectionId, const FR_FaceFeature& feature) {
      int64_t faceId = 0;
      EXPECT_EQ(manager->AddFace(collectionId, &feature, &faceId), FR_OK);
      oracle.Add(collectionId, faceId, feature);
      return faceId;
    };
    std::vector<int64_t> ids;
    for (int64_t collectionId : collections) {
      // Seeds 1 to 40 go to the first collection, 41 to 80 to the second and 81 to 120 to the
      // third, so ids[i] is the face of seed i + 1. Faces added later are not in `ids`.
      for (int i = 0; i < 40; ++i) ids.push_back(add(collectionId, *RandomFeature(seed++)));
    }
    // Ties: the vector of the fifth face twice more, later in scan order and in face id.
    std::unique_ptr<FR_FaceFeature> tied = RandomFeature(5);
    add(collections[0], *tied);
    add(collections[2], *tied);
    if (road.imported) {
      ASSERT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
                FR_OK);
      // The new object is opened before the assignment lets go of the old one, so without this
      // call the folder would be open twice.
      ASSERT_EQ(manager->Finalize(), FR_OK);
      manager = folder.Open(nullptr, road.preference);
    }

    std::vector<std::unique_ptr<FR_FaceFeature>> queries;
    queries.push_back(RandomFeature(5));  // an exact copy: distance 0 ends a scan for one
    // At distance 0.4 from all three tied faces: a search for one must give the smallest id of
    // them.
    queries.push_back(NearCopy(*tied, 1000, 0.8));
    queries.push_back(NearCopy(*RandomFeature(50), 1001, 0.9));
    queries.push_back(NearCopy(*RandomFeature(100), 1002, 0.8));
    queries.push_back(RandomFeature(2000));
    queries.push_back(RandomFeature(2001));

    {
      SCOPED_TRACE("filled");
      ExpectExactAnswers(manager.get(), oracle, collections, queries);
    }
    {
      SCOPED_TRACE("a face added at the end of the scan order");
      // The fourth query comes from seed 100 too. With cosines 0.8 and 0.85 to it, the two are at
      // most about 1.27 apart, so this face passes the 0.6 threshold as well.
      add(collections[2], *NearCopy(*RandomFeature(100), 1003, 0.85));
      ExpectExactAnswers(manager.get(), oracle, collections, queries);
    }
    {
      SCOPED_TRACE("a face added in front of others");
      // The face has the newest id but belongs to the first collection, so id order and collection
      // order differ here. It also stays a near match of the third query once seed 50 is deleted.
      add(collections[0], *NearCopy(*RandomFeature(50), 1004, 0.95));
      ExpectExactAnswers(manager.get(), oracle, collections, queries);
    }
    {
      SCOPED_TRACE("a face deleted");
      ASSERT_EQ(manager->DeleteFace(ids[49]), FR_OK);  // the source of the third query
      oracle.RemoveFace(ids[49]);
      ExpectExactAnswers(manager.get(), oracle, collections, queries);
    }
    {
      SCOPED_TRACE("a collection deleted");
      ASSERT_EQ(manager->DeleteFaceCollection(collections[1]), FR_OK);
      oracle.RemoveCollection(collections[1]);
      // The deleted collection is no longer searched by itself; the search over all collections
      // shows that its faces are gone.
      collections.erase(collections.begin() + 1);
      ExpectExactAnswers(manager.get(), oracle, collections, queries);
    }
  }
}

}  // namespace
}  // namespace data_manager_test

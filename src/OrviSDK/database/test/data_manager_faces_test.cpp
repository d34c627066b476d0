// Collections, faces, custom data, the history and the similarity search of the face database.
#include <cstring>

#include "data_manager_util.h"

namespace data_manager_test {
namespace {

// Collections with the given names; their ids.
std::vector<int64_t> MakeCollections(IOrviDataManager* manager,
                                     const std::vector<std::string>& names) {
  // The ids come back in the order of the names. EXPECT is used because ASSERT needs a function
  // that returns void, so after a failed creation the loop goes on and a 0 stays in the list.
  std::vector<int64_t> ids;
  for (const std::string& name : names) {
    int64_t id = 0;
    EXPECT_EQ(manager->CreateFaceCollection(name.c_str(), &id), FR_OK);
    ids.push_back(id);
  }
  return ids;
}

TEST(DataManagerCollectionTest, PagingOverCollections) {
  DataFolder folder;
  ManagerPtr manager = folder.Open(nullptr, kDataManagerPreferenceNoFastSearch);
  MakeCollections(manager.get(), std::vector<std::string>(9, "c"));
  // Of the ids 1 to 9 only 3, 5 and 9 remain. The gaps make it visible whether paging counts rows
  // or ids.
  for (int64_t id : {1, 2, 4, 6, 7, 8}) ASSERT_EQ(manager->DeleteFaceCollection(id), FR_OK);
  struct Case {
    int64_t start;
    int count;
    std::vector<int64_t> ids;
    int64_t next;
  };
  // The start is a position among the remaining rows, not an id: start 1 skips collection 3 and
  // yields 5 and 9. A full page returns start + count as the next position even when nothing
  // follows (1 + 2 = 3), and a short page returns -1. Asking for zero rows leaves the position at
  // 0.
  const Case cases[] = {
      {0, 2, {3, 5}, 2}, {2, 2, {9}, -1}, {1, 2, {5, 9}, 3}, {3, 2, {}, -1}, {0, 0, {}, 0},
  };
  for (const Case& c : cases) {
    int64_t ids[4] = {0, 0, 0, 0};
    // The count goes in as the room in the buffer and comes out as the number of ids written.
    int count = c.count;
    int64_t next = 99;
    EXPECT_EQ(manager->QueryFaceCollection(c.start, ids, &count, &next), FR_OK);
    EXPECT_EQ(std::vector<int64_t>(ids, ids + count), c.ids) << c.start;
    EXPECT_EQ(next, c.next) << c.start;
  }
  int count = 2;
  int64_t next = 0;
  // Without an id buffer the call still reports the count and the next position.
  EXPECT_EQ(manager->QueryFaceCollection(0, nullptr, &count, &next), FR_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(manager->QueryFaceCollection(-1, nullptr, &count, &next), FR_INVALID_ARGUMENT);
  EXPECT_EQ(manager->QueryFaceCollection(0, nullptr, nullptr, &next), FR_INVALID_ARGUMENT);
}

TEST(DataManagerCollectionTest, PagingByName) {
  DataFolder folder;
  ManagerPtr manager = folder.Open(nullptr, kDataManagerPreferenceNoFastSearch);
  MakeCollections(manager.get(), {"a", "b", "a", "a"});
  struct Case {
    int64_t start;
    std::vector<int64_t> ids;
    int64_t next;
  };
  // The name "a" belongs to ids 1, 3 and 4, and the start counts among these matches only. Start 3
  // is the telling case: taken as an id it would still yield 4, taken as a position it is past the
  // end. There is room for five, so each page is short and the next position is -1.
  const Case cases[] = {{0, {1, 3, 4}, -1}, {1, {3, 4}, -1}, {3, {}, -1}, {4, {}, -1}};
  for (const Case& c : cases) {
    int64_t ids[5] = {};
    int count = 5;
    int64_t next = 99;
    EXPECT_EQ(manager->QueryFaceCollectionByName("a", c.start, ids, &count, &next), FR_OK);
    EXPECT_EQ(std::vector<int64_t>(ids, ids + count), c.ids) << c.start;
    EXPECT_EQ(next, c.next) << c.start;
  }
  BaseObject::scoped_refptr<BaseObject::ICharString> name;
  // A name with both kinds of quotes must come back unchanged, so it may not disturb the statement
  // that stores it.
  ASSERT_EQ(manager->SetFaceCollectionName(2, "it's \"b\""), FR_OK);
  ASSERT_EQ(manager->GetFaceCollectionName(2, name.put()), FR_OK);
  EXPECT_STREQ(name->GetString(), "it's \"b\"");
  EXPECT_EQ(manager->GetFaceCollectionName(7, name.put()), FR_INVALID_ARGUMENT);
}

TEST(DataManagerCollectionTest, CustomData) {
  DataFolder folder;
  ManagerPtr manager = folder.Open(nullptr, kDataManagerPreferenceNoFastSearch);
  const int64_t collection = MakeCollections(manager.get(), {"c"})[0];
  int64_t face = 0;
  ASSERT_EQ(manager->AddFace(collection, RandomFeature(1).get(), &face), FR_OK);
  // Zero bytes at both ends and the code of a single quote (39) in the middle show that the data
  // is kept by length and not handled as text.
  const uint8_t bytes[] = {0, 1, 39, 255, 0};
  BaseObject::scoped_refptr<BaseObject::IBlob> blob;
  // A known face without data reports FR_NOT_FOUND, while setting data on an unknown face or
  // collection is an invalid argument.
  EXPECT_EQ(manager->GetFaceCustomData(face, blob.put()), FR_NOT_FOUND);
  EXPECT_EQ(manager->SetFaceCustomData(99, bytes, 5), FR_INVALID_ARGUMENT);
  EXPECT_EQ(manager->SetFaceCollectionCustomData(99, bytes, 5), FR_INVALID_ARGUMENT);
  for (int round = 0; round < 2; ++round) {  // insert, then update
    // The second round writes four bytes over five, so an update must replace the whole value and
    // its length, leaving no tail.
    ASSERT_EQ(manager->SetFaceCustomData(face, bytes, 5 - round), FR_OK);
    ASSERT_EQ(manager->GetFaceCustomData(face, blob.put()), FR_OK);
    EXPECT_EQ(std::vector<uint8_t>(blob->GetPtr(), blob->GetPtr() + blob->GetSize()),
              std::vector<uint8_t>(bytes, bytes + 5 - round));
    // Moving the start by one changes the content at equal length: {0, 1, 39} first, then {1, 39,
    // 255}.
    ASSERT_EQ(manager->SetFaceCollectionCustomData(collection, bytes + round, 3), FR_OK);
    ASSERT_EQ(manager->GetFaceCollectionCustomData(collection, blob.put()), FR_OK);
    EXPECT_EQ(std::vector<uint8_t>(blob->GetPtr(), blob->GetPtr() + blob->GetSize()),
              std::vector<uint8_t>(bytes + round, bytes + round + 3));
  }
  // Writing zero bytes removes the data, and so does a null pointer with a nonzero size, as the
  // collection shows below. Reading then reports FR_NOT_FOUND again.
  ASSERT_EQ(manager->SetFaceCustomData(face, bytes, 0), FR_OK);
  EXPECT_EQ(manager->GetFaceCustomData(face, blob.put()), FR_NOT_FOUND);
  ASSERT_EQ(manager->SetFaceCollectionCustomData(collection, nullptr, 4), FR_OK);
  EXPECT_EQ(manager->GetFaceCollectionCustomData(collection, blob.put()), FR_NOT_FOUND);
}

TEST(DataManagerFaceTest, AddDeleteAndArguments) {
  DataFolder folder;
  ManagerPtr manager = folder.Open(nullptr, kDataManagerPreferenceNoFastSearch);
  const int64_t collection = MakeCollections(manager.get(), {"c"})[0];
  int64_t face = 0;
  std::unique_ptr<FR_FaceFeature> feature = RandomFeature(1);
  EXPECT_EQ(manager->AddFace(99, feature.get(), &face), FR_INVALID_ARGUMENT);
  EXPECT_EQ(manager->AddFace(collection, feature.get(), nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(manager->CreateFaceCollection("x", nullptr), FR_INVALID_ARGUMENT);
  // One field is spoiled at a time and put back before the next call, so each refusal has a single
  // cause.
  feature->featureSize = 2049;
  EXPECT_EQ(manager->AddFace(collection, feature.get(), &face), FR_INCONSISTENT_VERSION);
  feature->featureSize = kDim;
  feature->size = 100;
  EXPECT_EQ(manager->AddFace(collection, feature.get(), &face), FR_INCONSISTENT_VERSION);
  feature->size = sizeof(FR_FaceFeature);
  {
    // A separate connection looks at the table itself: none of the refused calls may have left a
    // row.
    RawDb db(folder.DbFile());
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM OV_face"), "0");
  }
  ASSERT_EQ(manager->AddFace(collection, feature.get(), &face), FR_OK);
  int64_t owner = 0;
  EXPECT_EQ(manager->GetFaceCollectionFromFace(face, &owner), FR_OK);
  EXPECT_EQ(owner, collection);
  EXPECT_EQ(manager->DeleteFace(face), FR_OK);
  // A deleted id counts as unknown, so deleting it again or asking for its collection is an
  // invalid argument.
  EXPECT_EQ(manager->DeleteFace(face), FR_INVALID_ARGUMENT);
  EXPECT_EQ(manager->GetFaceCollectionFromFace(face, &owner), FR_INVALID_ARGUMENT);
  int count = 3;
  EXPECT_EQ(manager->QueryFace(99, 0, nullptr, &count, nullptr), FR_INVALID_ARGUMENT);
  // Finalize may be called twice. Calls that need the database report FR_NOT_INIT afterwards.
  EXPECT_EQ(manager->Finalize(), FR_OK);
  EXPECT_EQ(manager->Finalize(), FR_OK);
  EXPECT_EQ(manager->AddFace(collection, feature.get(), &face), FR_NOT_INIT);
}

// An unknown id makes the whole call fail; the faces before it stay stored and found.
TEST(DataManagerFaceTest, DeleteFacesIsAllOrNothing) {
  for (uint32_t preference : {0u, kDataManagerPreferenceNoFastSearch}) {
    SCOPED_TRACE(preference);
    DataFolder folder;
    ManagerPtr manager = folder.Open(nullptr, preference);
    const int64_t collection = MakeCollections(manager.get(), {"c"})[0];
    // Seeds 100 to 111 become ids 1 to 12, so an id is its seed minus 99: seed 109 is face 10 and
    // seed 110 is face 11.
    const std::vector<int64_t> ids = AddRandomFaces(manager.get(), collection, 12, 100);
    ASSERT_EQ(ids[9], 10);
    BaseObject::scoped_refptr<IOrviDataManagerEx> ex;
    // Interface 2 is the extended one that offers DeleteFaces. The pointer is put straight into
    // the ref-counting holder.
    ASSERT_TRUE(manager->QueryInterface(2, reinterpret_cast<void**>(ex.put())));
    // The unknown id stands last, so a deletion that went face by face would already have removed
    // 10 and 11 when it met 99.
    const int64_t missing[] = {10, 11, 99};
    EXPECT_EQ(ex->DeleteFaces(missing, 3), FR_INVALID_ARGUMENT);
    // The search and the table are checked separately, because a rollback of the rows alone would
    // leave the faces missing from the search.
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(109)), 10);
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(110)), 11);
    {
      RawDb db(folder.DbFile());
      EXPECT_EQ(db.Value("SELECT COUNT(*) FROM OV_face WHERE id IN (10, 11)"), "2");
    }
    const int64_t present[] = {10, 11};
    EXPECT_EQ(ex->DeleteFaces(present, 2), FR_OK);
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(109)), FR_NOT_FOUND);
    // An empty list is a success that changes nothing.
    EXPECT_EQ(ex->DeleteFaces(nullptr, 0), FR_OK);
    int count = 20;
    // Only the count is wanted: 12 faces minus the two deleted leave 10, well within the room of
    // 20 that was passed in.
    EXPECT_EQ(manager->QueryFace(collection, 0, nullptr, &count, nullptr), FR_OK);
    EXPECT_EQ(count, 10);
  }
}

// A face the seekers refuse (here a vector of another length) leaves neither its row nor its
// history row behind, and no id is handed out.
TEST(DataManagerFaceTest, FaceRefusedBySeekersLeavesNoTrace) {
  DataFolder folder;
  ManagerPtr manager = ExportedFolder(folder, 2);
  const int64_t collection = 1;
  std::unique_ptr<FR_FaceFeature> shorter = RandomFeature(9);
  // Half the length is a vector that does not fit those already stored in the seekers.
  shorter->featureSize = kDim / 2;
  int64_t face = -1;
  // The test asks for some negative code, not a particular one. The id keeps its initial -1, so no
  // id was handed out.
  EXPECT_LT(manager->AddFace(collection, shorter.get(), &face), 0);
  EXPECT_EQ(face, -1);
  {
    RawDb db(folder.DbFile());
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM OV_face"), "2");
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ov_history"), "0");
  }
  int count = 8;
  // The tables were read directly above; this asks the manager itself, whose own view must also be
  // back at two faces.
  ASSERT_EQ(manager->QueryFace(collection, 0, nullptr, &count, nullptr), FR_OK);
  EXPECT_EQ(count, 2);
  // The right side is evaluated first, so the new manager opens the folder before the old one is
  // released. The search then shows that the stored data is still usable.
  manager = folder.Open();
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(2)), 2);
}

TEST(DataManagerFaceTest, HistoryRowsOnlyWhileTheSwitchIsOn) {
  DataFolder folder;
  ManagerPtr manager = folder.Open();
  const int64_t collection = MakeCollections(manager.get(), {"c"})[0];
  AddRandomFaces(manager.get(), collection, 2, 1);
  // This connection stays open during the test and sees the rows that the manager commits later.
  RawDb db(folder.DbFile());
  EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ov_history"), "0");
  // The export turns the history on. The collection and the two faces created before it have left
  // no rows.
  ASSERT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
            FR_OK);
  int64_t other = 0, face = 0;
  ASSERT_EQ(manager->CreateFaceCollection("d", &other), FR_OK);
  ASSERT_EQ(manager->AddFace(other, RandomFeature(9).get(), &face), FR_OK);
  ASSERT_EQ(manager->DeleteFaceCollection(other), FR_OK);
  // The rows are compared in the order they were written: three calls give four rows. The first
  // and the last concern collection 2 and carry face 0; the two between them concern face 3, the
  // next id after the two faces added earlier.
  EXPECT_EQ(db.Column("SELECT action_type || ',' || target_collection_id || ',' || "
                      "target_face_id || ',' || feature_type || ',' || feature_invalid_marker "
                      "FROM ov_history ORDER BY id"),
            (std::vector<std::string>{"2,2,0,9,0", "5,0,3,9,1", "4,2,3,9,0", "1,2,0,9,0"}));
}

TEST(DataManagerSearchTest, ResultsTiesThresholdAndErrors) {
  for (uint32_t preference : {0u, kDataManagerPreferenceNoFastSearch}) {
    SCOPED_TRACE(preference);
    DataFolder folder;
    ManagerPtr manager = folder.Open(nullptr, preference);
    const int64_t collection = MakeCollections(manager.get(), {"c"})[0];
    // Faces 1 to 4 hold one vector, face 5 another one farther from the query.
    int64_t id = 0;
    for (int i = 0; i < 4; ++i) {
      std::unique_ptr<FR_FaceFeature> feature = AngleFeature(0);
      // The vector has length one, since 0.75 + 0.25 = 1, and lies at a known distance from the
      // query.
      feature->featureData[0] = std::sqrt(0.75f);
      feature->featureData[1] = 0.5f;
      ASSERT_EQ(manager->AddFace(collection, feature.get(), &id), FR_OK);
    }
    ASSERT_EQ(manager->AddFace(collection, AngleFeature(1.2).get(), &id), FR_OK);
    std::unique_ptr<FR_FaceFeature> query = AngleFeature(0);
    FR_SimilarFaceResult results[5] = {};
    // The size of each result entry must be set before a search; the last check of this test shows
    // what happens otherwise.
    for (auto& result : results) result.size = sizeof(result);
    // Four faces tie and three are wanted. Ties go to the lower id, so faces 1, 2 and 3 are
    // expected in that order.
    int count = 3;
    ASSERT_EQ(manager->SearchSimilarFace(0.5f, -1, query.get(), results, &count), FR_OK);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(results[i].faceId, i + 1);
      EXPECT_EQ(results[i].collectionId, collection);
      // The squared distance to the query is (1 - 0.8660)^2 + 0.25 = 0.2679, and the confidence is
      // 1 - 0.2679 / 4 = 0.9330.
      const double distance = std::pow(1 - std::sqrt(0.75), 2) + 0.25;
      EXPECT_NEAR(results[i].confidence, 1 - distance / 4, 1e-5);
    }
    // The threshold is inclusive, within float rounding of the stored vectors.
    const float confidence = results[0].confidence;
    // The count was overwritten by the previous search, so it is set again. A threshold just above
    // the common confidence finds nothing; one just below it finds all four equal faces but not
    // face 5, though there is room for five.
    count = 5;
    EXPECT_EQ(manager->SearchSimilarFace(confidence + 1e-4f, -1, query.get(), results, &count),
              FR_NOT_FOUND);
    count = 5;
    ASSERT_EQ(
        manager->SearchSimilarFace(confidence - 1e-6f, collection, query.get(), results, &count),
        FR_OK);
    EXPECT_EQ(count, 4);
    // No room for results is an argument error, and so is an unknown collection.
    count = 0;
    EXPECT_EQ(manager->SearchSimilarFace(0.5f, -1, query.get(), results, &count),
              FR_INVALID_ARGUMENT);
    count = 1;
    EXPECT_EQ(manager->SearchSimilarFace(0.5f, 42, query.get(), results, &count),
              FR_INVALID_ARGUMENT);
    query->featureSize = 4096;
    EXPECT_EQ(manager->SearchSimilarFace(0.5f, -1, query.get(), results, &count),
              FR_INCONSISTENT_VERSION);
    query->featureSize = kDim;
    // The bad size sits in the second entry, so checking only the first one would miss it.
    results[1].size = 16;
    count = 3;
    EXPECT_EQ(manager->SearchSimilarFace(0.5f, -1, query.get(), results, &count),
              FR_INCONSISTENT_VERSION);
  }
}

TEST(DataManagerSearchTest, OneWantedStopsAtAnExactMatch) {
  DataFolder folder;
  ManagerPtr manager = folder.Open(nullptr, kDataManagerPreferenceNoFastSearch);
  const int64_t collection = MakeCollections(manager.get(), {"c"})[0];
  AddRandomFaces(manager.get(), collection, 3, 1);
  // Seed 2 is stored again as face 4, so two faces match the query exactly. With one result
  // wanted, the earlier face 2 has to be returned.
  AddRandomFaces(manager.get(), collection, 1, 2);  // the same vector as face 2
  FR_SimilarFaceResult result{};
  result.size = sizeof(result);
  int count = 1;
  ASSERT_EQ(manager->SearchSimilarFace(0.9f, -1, RandomFeature(2).get(), &result, &count), FR_OK);
  EXPECT_EQ(result.faceId, 2);
  EXPECT_FLOAT_EQ(result.confidence, 1.0f);
}

TEST(DataManagerSearchTest, FastRoadAgreesWithTheScan) {
  // Each manager has a folder of its own, and both get the same 2000 faces in the same order, so
  // ids can be compared directly.
  DataFolder fast, scan;
  ManagerPtr withIndex = fast.Open();
  ManagerPtr without = scan.Open(nullptr, kDataManagerPreferenceNoFastSearch);
  for (IOrviDataManager* manager : {withIndex.get(), without.get()}) {
    int64_t collection = 0;
    ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
    AddRandomFaces(manager, collection, 2000, 1000);
  }
  int agree = 0;
  for (uint32_t seed = 1000; seed < 1100; ++seed) {
    // A noisy copy of a stored face.
    std::unique_ptr<FR_FaceFeature> query = RandomFeature(seed);
    // The noise seeds start at 51000, outside the stored range of 1000 to 2999, so the noise is
    // not itself a stored face.
    std::unique_ptr<FR_FaceFeature> noise = RandomFeature(seed + 50000);
    double sum = 0;
    for (uint32_t i = 0; i < kDim; ++i) {
      query->featureData[i] += 0.3f * noise->featureData[i];
      sum += query->featureData[i] * query->featureData[i];
    }
    // The noise changed the length of the query. It is scaled back to length one because the
    // confidence is derived from a distance and would shift with the length.
    for (uint32_t i = 0; i < kDim; ++i) query->featureData[i] /= static_cast<float>(std::sqrt(sum));
    FR_SimilarFaceResult a[5] = {}, b[5] = {};
    for (int i = 0; i < 5; ++i) a[i].size = b[i].size = sizeof(FR_SimilarFaceResult);
    int countA = 5, countB = 5;
    ASSERT_EQ(withIndex->SearchSimilarFace(0.5f, -1, query.get(), a, &countA), FR_OK);
    ASSERT_EQ(without->SearchSimilarFace(0.5f, -1, query.get(), b, &countB), FR_OK);
    // Seed 1000 became face 1, so the expected id is the seed minus 999.
    EXPECT_EQ(a[0].faceId, seed - 999);
    // Agreement means the same number of results and the same best face. The order of the other
    // places is not compared.
    agree += countA == countB && a[0].faceId == b[0].faceId ? 1 : 0;
  }
  // All 100 queries must agree; no miss of the index is tolerated.
  EXPECT_EQ(agree, 100);
}

TEST(DataManagerObjectTest, InitializeArgumentsAndProperties) {
  DataFolder folder;
  ManagerPtr manager = NewManager();
  FR_DataManagerConfig config = folder.Config();
  const FR_FaceFeatureScheme scheme = PlainScheme();
  float threshold = 0;
  // Arguments are checked before the state: a null pointer is reported as such even though the
  // manager is not initialized yet.
  EXPECT_EQ(manager->GetPrecisionThreshold(0, nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(manager->GetPrecisionThreshold(0, &threshold), FR_NOT_INIT);
  // Each bad setup starts again from a good config, so one wrong setting causes each failure. The
  // same manager is used throughout and must still initialize normally afterwards.
  config.size = 48;
  EXPECT_EQ(manager->Initialize(&config, &scheme), FR_INCONSISTENT_VERSION);
  config = folder.Config();
  config.appCachePath = "";
  EXPECT_EQ(manager->Initialize(&config, &scheme), FR_CONFIG_ERROR);
  config = folder.Config("");
  EXPECT_EQ(manager->Initialize(&config, &scheme), FR_CONFIG_ERROR);
  config = folder.Config();
  // The flag alone asks for a password that this config was not given.
  config.useDatabasePassword = true;
  EXPECT_EQ(manager->Initialize(&config, &scheme), FR_CONFIG_ERROR);
  FR_FaceFeatureScheme old = scheme;
  old.featureType = 4;  // a speed level that is gone
  config = folder.Config();
  EXPECT_EQ(manager->Initialize(&config, &old), FR_NOT_SUPPORT_DEPRECATED);

  config = folder.Config(nullptr, kDataManagerPreferenceNoFastSearch);
  ASSERT_EQ(manager->Initialize(&config, &scheme), FR_OK);
  // With fast search turned off there is no index to export, so the property is known but not
  // supported.
  EXPECT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
            FR_NOT_SUPPORT);
  // Precision levels run from 0 to 4, so 5 is the first one out of range.
  EXPECT_EQ(manager->GetPrecisionThreshold(5, &threshold), FR_INVALID_ARGUMENT);
  ASSERT_EQ(manager->GetPrecisionThreshold(2, &threshold), FR_OK);
  EXPECT_FLOAT_EQ(threshold, 0.7f);
  EXPECT_EQ(manager->SetProperty("Unknown", nullptr, nullptr), FR_INVALID_ARGUMENT);
  EXPECT_EQ(manager->SetProperty(nullptr, nullptr, nullptr), FR_INVALID_ARGUMENT);
  // This property is known but needs a pointer to a bool; null is refused.
  EXPECT_EQ(manager->SetProperty("Profiling", nullptr, nullptr), FR_INVALID_ARGUMENT);

  FR_PerformanceStatus status{};
  status.size = sizeof(status);
  // Nothing can be read while profiling is off. The next call shows that the struct size is
  // checked earlier, as a wrong size is reported even in this state.
  EXPECT_EQ(manager->GetProperty("Performance", &status, nullptr), FR_UNEXPECTED);
  status.size = 40;
  EXPECT_EQ(manager->GetProperty("Performance", &status, nullptr), FR_INCONSISTENT_VERSION);
  bool on = true;
  ASSERT_EQ(manager->SetProperty("Profiling", &on, nullptr), FR_OK);
  int64_t collection = 0;
  ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
  FR_SimilarFaceResult result{};
  result.size = sizeof(result);
  int count = 1;
  // The collection is empty, so the search finds nothing, yet after it the performance data can be
  // read.
  EXPECT_EQ(manager->SearchSimilarFace(0.5f, -1, RandomFeature(1).get(), &result, &count),
            FR_NOT_FOUND);
  // The size was spoiled above and has to be restored before the struct is accepted.
  status.size = sizeof(status);
  EXPECT_EQ(manager->GetProperty("Performance", &status, nullptr), FR_OK);
  EXPECT_EQ(status.size, 56u);

  // A second Initialize reloads the cache without doubling it.
  ASSERT_EQ(manager->Initialize(&config, &scheme), FR_OK);
  count = 10;
  EXPECT_EQ(manager->QueryFaceCollection(0, nullptr, &count, nullptr), FR_OK);
  EXPECT_EQ(count, 1);
  void* view = nullptr;
  // An unknown interface number is answered with false, not with an error code.
  EXPECT_FALSE(manager->QueryInterface(3, &view));
}

}  // namespace
}  // namespace data_manager_test

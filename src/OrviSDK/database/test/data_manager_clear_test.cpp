// An open data manager while another program clears the database and enrols new people, whose
// collections and faces take the ids 1 onwards again: every call follows the clear, a call naming
// an id that may now be another person's is refused, and no call crashes or mixes the two.
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "data_manager_child.h"
#include "data_manager_util.h"

namespace data_manager_test {
namespace {

constexpr int32_t kCleared = OrviDataManager::kClearedElsewhere;

std::vector<int64_t> ListCollections(IOrviDataManager* manager, int32_t* rc) {
  std::vector<int64_t> ids(64);
  int count = static_cast<int>(ids.size());
  *rc = manager->QueryFaceCollection(0, ids.data(), &count, nullptr);
  ids.resize(*rc == FR_OK ? count : 0);
  return ids;
}

std::vector<int64_t> ListFaces(IOrviDataManager* manager, int64_t collection, int32_t* rc) {
  std::vector<int64_t> ids(64);
  int count = static_cast<int>(ids.size());
  *rc = manager->QueryFace(collection, 0, ids.data(), &count, nullptr);
  ids.resize(*rc == FR_OK ? count : 0);
  return ids;
}

// One call of the program that loaded the database before the clear: an empty text when its
// answer is the expected one, else what it answered.
struct ClearCase {
  const char* call;
  std::function<std::string(IOrviDataManager*)> run;
};

std::string Expect(int32_t rc, int32_t expected) {
  return rc == expected ? "" : "answered " + std::to_string(rc);
}

int32_t SearchBest(IOrviDataManager* manager, int64_t collection, uint32_t seed, int64_t* faceId) {
  FR_SimilarFaceResult result{};
  result.size = sizeof(result);
  int count = 1;
  const int32_t rc =
      manager->SearchSimilarFace(0.9f, collection, RandomFeature(seed).get(), &result, &count);
  *faceId = result.faceId;
  return rc;
}

std::vector<ClearCase> ClearCases() {
  const uint8_t data[4] = {1, 2, 3, 4};
  return {
      {"QueryFaceCollection follows",
       [](IOrviDataManager* m) {
         int32_t rc = 0;
         const auto ids = ListCollections(m, &rc);
         return rc == FR_OK && ids == std::vector<int64_t>{1} ? "" : "listed the old collections";
       }},
      {"QueryFace follows",
       [](IOrviDataManager* m) {
         int32_t rc = 0;
         const auto ids = ListFaces(m, 1, &rc);
         return rc == FR_OK && ids == std::vector<int64_t>{1, 2, 3, 4} ? "" : "listed old faces";
       }},
      {"QueryFaceCollectionByName follows",
       [](IOrviDataManager* m) {
         int64_t ids[4];
         int count = 4;
         const int32_t rc = m->QueryFaceCollectionByName("old", 0, ids, &count, nullptr);
         return rc == FR_OK && count == 0 ? "" : "found the old name";
       }},
      {"SearchSimilarFace follows",
       [](IOrviDataManager* m) {
         int64_t face = 0;
         if (SearchBest(m, -1, 2, &face) != FR_NOT_FOUND) return "found an old face";
         if (SearchBest(m, 1, 3, &face) != FR_NOT_FOUND) return "found an old face in collection 1";
         return SearchBest(m, 1, 102, &face) == FR_OK && face == 2 ? "" : "missed the new face";
       }},
      {"GetFaceCustomData",
       [](IOrviDataManager* m) {
         BaseObject::IBlob* blob = nullptr;
         const int32_t rc = m->GetFaceCustomData(2, &blob);
         if (blob != nullptr) blob->Release();
         return Expect(rc, kCleared);
       }},
      {"SetFaceCustomData",
       [data](IOrviDataManager* m) { return Expect(m->SetFaceCustomData(2, data, 4), kCleared); }},
      {"GetFaceCollectionCustomData",
       [](IOrviDataManager* m) {
         BaseObject::IBlob* blob = nullptr;
         const int32_t rc = m->GetFaceCollectionCustomData(1, &blob);
         if (blob != nullptr) blob->Release();
         return Expect(rc, kCleared);
       }},
      {"SetFaceCollectionCustomData",
       [data](IOrviDataManager* m) {
         return Expect(m->SetFaceCollectionCustomData(1, data, 4), kCleared);
       }},
      {"GetFaceCollectionName",
       [](IOrviDataManager* m) {
         BaseObject::ICharString* name = nullptr;
         const int32_t rc = m->GetFaceCollectionName(1, &name);
         if (name != nullptr) name->Release();
         return Expect(rc, kCleared);
       }},
      {"SetFaceCollectionName",
       [](IOrviDataManager* m) { return Expect(m->SetFaceCollectionName(1, "mine"), kCleared); }},
      {"AddFace",
       [](IOrviDataManager* m) {
         int64_t id = 0;
         return Expect(m->AddFace(1, RandomFeature(7).get(), &id), kCleared);
       }},
      {"DeleteFace", [](IOrviDataManager* m) { return Expect(m->DeleteFace(3), kCleared); }},
      {"DeleteFaceCollection",
       [](IOrviDataManager* m) { return Expect(m->DeleteFaceCollection(1), kCleared); }},
      {"GetFaceCollectionFromFace",
       [](IOrviDataManager* m) {
         int64_t collection = 0;
         return Expect(m->GetFaceCollectionFromFace(2, &collection), kCleared);
       }},
      {"GetFaceFeature",
       [](IOrviDataManager* m) {
         std::unique_ptr<FR_FaceFeature> feature(new FR_FaceFeature());
         feature->size = sizeof(FR_FaceFeature);
         return Expect(m->GetFaceFeature(2, feature.get()), kCleared);
       }},
  };
}

// Program P loads collections 1 and 2 with faces 1 to 6 of "old" people; program Q, in a child
// process, clears the database and enrols a new person: collection 1 with faces 1 to 4 and their
// custom data. Each call of P, as its first after the clear, follows the clear or is refused, and
// Q's data stays as Q wrote it.
TEST(DataManagerClearTest, EveryCallFollowsAnotherProgramsClearOrRefusesTheOldIds) {
  const std::vector<ClearCase> cases = ClearCases();
  for (const char* road : {"fast search built at load", "fast search imported", "scan"}) {
    SCOPED_TRACE(road);
    const bool scan = std::string(road) == "scan";
    const bool imported = std::string(road) == "fast search imported";
    DataFolder folder;
    ChildManager q(folder);
    ASSERT_EQ(q.Call(ChildManager::kOpen, kNoFastSearch, kPlainType), FR_OK);
    ManagerPtr setup = folder.Open(nullptr, kNoFastSearch);
    for (const ClearCase& c : cases) {
      SCOPED_TRACE(c.call);
      ASSERT_EQ(setup->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr), FR_OK);
      int64_t collection = 0;
      ASSERT_EQ(setup->CreateFaceCollection("old", &collection), FR_OK);
      ASSERT_EQ(setup->CreateFaceCollection("old", &collection), FR_OK);
      AddRandomFaces(setup.get(), 1, 3, 1);
      AddRandomFaces(setup.get(), 2, 3, 4);
      if (imported) {
        ASSERT_EQ(folder.Open()->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr,
                                             nullptr),
                  FR_OK);
      }
      ManagerPtr p = folder.Open(nullptr, scan ? kNoFastSearch : 0);

      ASSERT_EQ(q.Call(ChildManager::kClear), FR_OK);
      ASSERT_EQ(q.Call(ChildManager::kCreateCollection), 1);
      for (int64_t face = 1; face <= 4; ++face) {
        ASSERT_EQ(q.Call(ChildManager::kAddFace, 1, 100 + face), face);
        ASSERT_EQ(q.Call(ChildManager::kSetFaceData, face, 1000 + face), FR_OK);
      }
      ASSERT_EQ(q.Call(ChildManager::kSetCollectionData, 1, 77), FR_OK);

      EXPECT_EQ(c.run(p.get()), "");
      RawDb raw(folder.DbFile());
      EXPECT_EQ(raw.Column("SELECT id || ':' || name FROM OV_collection"),
                std::vector<std::string>{"1:child"});
      EXPECT_EQ(raw.Column("SELECT id || ':' || collection_id FROM OV_face ORDER BY id"),
                (std::vector<std::string>{"1:1", "2:1", "3:1", "4:1"}));
      EXPECT_EQ(raw.Column("SELECT face_id FROM OV_face_info ORDER BY face_id"),
                (std::vector<std::string>{"1", "2", "3", "4"}));
      EXPECT_EQ(raw.Column("SELECT collection_id FROM OV_collection_info"),
                std::vector<std::string>{"1"});
      p->Finalize();
    }
  }
}

// Once refused, the object works on the new content: the refusal told the caller that its ids
// are gone.
TEST(DataManagerClearTest, AfterTheRefusalCallsActOnTheNewContent) {
  DataFolder folder;
  ManagerPtr p = folder.Open();
  int64_t collection = 0;
  ASSERT_EQ(p->CreateFaceCollection("old", &collection), FR_OK);
  AddRandomFaces(p.get(), collection, 3, 1);
  {
    ManagerPtr q = folder.Open(nullptr, kNoFastSearch);
    ASSERT_EQ(ClearAndEnrol(q.get(), 1, 2), 0);
  }
  int64_t face = 0;
  EXPECT_EQ(SearchBest(p.get(), 1, 1002, &face), FR_OK) << "a search follows the clear";
  EXPECT_EQ(face, 2);
  EXPECT_EQ(p->DeleteFace(3), FR_INVALID_ARGUMENT) << "face 3 names nothing any more";
  EXPECT_EQ(p->DeleteFace(2), kCleared) << "face 2 may be a face the caller held before";
  EXPECT_EQ(p->DeleteFace(2), FR_OK);
  EXPECT_EQ(p->AddFace(1, RandomFeature(5).get(), &face), FR_OK);
  EXPECT_EQ(face, 3);
  int32_t rc = 0;
  EXPECT_EQ(ListFaces(p.get(), 1, &rc), (std::vector<int64_t>{1, 3}));
}

// A fast-search object that built its index at load searches one collection in a loop while
// another program clears the database and enrols a new person again and again, in a child
// process or on another thread: it never crashes, and every answer comes from a content the file
// held. The seeds of round r are r * 1000 + p for the face p of the round, so a face found at the
// threshold 0.9 must be face p.
TEST(DataManagerClearTest, SearchesWhileAnotherProgramClearsAndEnrols) {
  constexpr int64_t kRounds = 12;
  constexpr int64_t kFaces = 12;
  for (bool inChild : {true, false}) {
    SCOPED_TRACE(inChild ? "enrolling in a child process" : "enrolling on another thread");
    DataFolder folder;
    std::unique_ptr<ChildManager> child;
    if (inChild) child = std::make_unique<ChildManager>(folder);
    ManagerPtr enrolling = inChild ? ManagerPtr() : folder.Open(nullptr, kNoFastSearch);
    {
      ManagerPtr first = folder.Open(nullptr, kNoFastSearch);
      ASSERT_EQ(ClearAndEnrol(first.get(), 1, kFaces), 0);
    }
    ManagerPtr searcher = folder.Open();
    std::atomic<bool> done{false};
    int64_t failures = -1;
    std::thread enroller;
    if (inChild) {
      ASSERT_EQ(child->Call(ChildManager::kOpen, kNoFastSearch, kPlainType), FR_OK);
      child->Send(ChildManager::kClearAndEnrol, kRounds, kFaces);
    } else {
      enroller = std::thread([&] {
        failures = ClearAndEnrol(enrolling.get(), kRounds, kFaces);
        done = true;
      });
    }
    std::mt19937 random(5);
    int searches = 0;
    while (inChild ? !child->Answered() : !done) {
      const int64_t round = 1 + static_cast<int64_t>(random() % kRounds);
      const int64_t face = 1 + static_cast<int64_t>(random() % kFaces);
      const int64_t collection = random() % 2 == 0 ? 1 : -1;
      int64_t answer = 0;
      const int32_t rc =
          SearchBest(searcher.get(), collection, static_cast<uint32_t>(round * 1000 + face),
                     &answer);
      ++searches;
      if (rc == FR_OK) {
        EXPECT_EQ(answer, face) << "round " << round;
      } else {
        // Between a clear and the new collection, collection 1 does not exist.
        EXPECT_TRUE(rc == FR_NOT_FOUND || (rc == FR_INVALID_ARGUMENT && collection == 1)) << rc;
      }
    }
    if (inChild) {
      failures = child->Receive();
    } else {
      enroller.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(searches, 0);
    int64_t answer = 0;
    EXPECT_EQ(SearchBest(searcher.get(), 1, kRounds * 1000 + 3, &answer), FR_OK);
    EXPECT_EQ(answer, 3) << "the last round is found";
  }
}

// A fast start of an exported database that other programs added to since reads the cache files
// under the write lock and builds the index without it: another program that adds a face every
// 50 ms meanwhile is never refused, and the start finds every face.
TEST(DataManagerClearTest, AnotherProgramWritesWhileAFastStartBuilds) {
  constexpr int kExported = 120;
  constexpr int kAddedSince = 60;
  constexpr int64_t kSteadyAdds = 10;
  DataFolder folder;
  ChildManager child(folder);
  {
    ManagerPtr exporting = ExportedFolder(folder, kExported);
    ManagerPtr adding = folder.Open(nullptr, kNoFastSearch);
    AddRandomFaces(adding.get(), 1, kAddedSince, kExported + 1);
  }
  ASSERT_EQ(child.Call(ChildManager::kOpen, kNoFastSearch, kPlainType), FR_OK);
  child.Send(ChildManager::kAddSteadily, kSteadyAdds, 50);
  ManagerPtr fast = folder.Open();
  const int64_t answer = child.Receive();
  EXPECT_EQ(answer % kWaitUnit, 0) << "failed adds";
  for (uint32_t seed : {1u, 60u, 120u, 121u, 180u}) {
    EXPECT_EQ(BestMatch(fast.get(), *RandomFeature(seed)), static_cast<int64_t>(seed));
  }
}

}  // namespace
}  // namespace data_manager_test

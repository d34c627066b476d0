// An open data manager while another program clears the database and enrols new people, whose
// collections and faces take the ids 1 onwards again: every call follows the clear, every call
// naming an id the object held before it is refused until the object hands that id out again,
// and no call crashes or mixes the two.
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
// answer is the expected one, else what it answered. A refusing call names an old id and must be
// refused on every attempt; the others follow the clear.
struct ClearCase {
  const char* call;
  bool refuses;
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
      {"QueryFaceCollection follows", false,
       [](IOrviDataManager* m) {
         int32_t rc = 0;
         const auto ids = ListCollections(m, &rc);
         return rc == FR_OK && ids == std::vector<int64_t>{1} ? "" : "listed the old collections";
       }},
      {"QueryFace lists a collection once it was listed again", false,
       [](IOrviDataManager* m) -> std::string {
         int32_t rc = 0;
         ListFaces(m, 1, &rc);
         if (rc != kCleared) return "listed under the old collection id: " + std::to_string(rc);
         ListCollections(m, &rc);
         const auto ids = ListFaces(m, 1, &rc);
         return rc == FR_OK && ids == std::vector<int64_t>{1, 2, 3, 4} ? "" : "listed old faces";
       }},
      {"QueryFaceCollectionByName follows", false,
       [](IOrviDataManager* m) {
         int64_t ids[4];
         int count = 4;
         const int32_t rc = m->QueryFaceCollectionByName("old", 0, ids, &count, nullptr);
         return rc == FR_OK && count == 0 ? "" : "found the old name";
       }},
      {"SearchSimilarFace follows", false,
       [](IOrviDataManager* m) {
         int64_t face = 0;
         if (SearchBest(m, -1, 2, &face) != FR_NOT_FOUND) return "found an old face";
         if (SearchBest(m, 1, 102, &face) != kCleared) return "searched the old collection id";
         if (SearchBest(m, -1, 102, &face) != FR_OK || face != 2) return "missed the new face";
         // The result named collection 1 anew.
         return SearchBest(m, 1, 102, &face) == FR_OK && face == 2 ? "" : "missed it in 1";
       }},
      {"GetFaceCustomData", true,
       [](IOrviDataManager* m) {
         BaseObject::IBlob* blob = nullptr;
         const int32_t rc = m->GetFaceCustomData(2, &blob);
         if (blob != nullptr) blob->Release();
         return Expect(rc, kCleared);
       }},
      {"SetFaceCustomData", true,
       [data](IOrviDataManager* m) { return Expect(m->SetFaceCustomData(2, data, 4), kCleared); }},
      {"GetFaceCollectionCustomData", true,
       [](IOrviDataManager* m) {
         BaseObject::IBlob* blob = nullptr;
         const int32_t rc = m->GetFaceCollectionCustomData(1, &blob);
         if (blob != nullptr) blob->Release();
         return Expect(rc, kCleared);
       }},
      {"SetFaceCollectionCustomData", true,
       [data](IOrviDataManager* m) {
         return Expect(m->SetFaceCollectionCustomData(1, data, 4), kCleared);
       }},
      {"GetFaceCollectionName", true,
       [](IOrviDataManager* m) {
         BaseObject::ICharString* name = nullptr;
         const int32_t rc = m->GetFaceCollectionName(1, &name);
         if (name != nullptr) name->Release();
         return Expect(rc, kCleared);
       }},
      {"SetFaceCollectionName", true,
       [](IOrviDataManager* m) { return Expect(m->SetFaceCollectionName(1, "mine"), kCleared); }},
      {"AddFace", true,
       [](IOrviDataManager* m) {
         int64_t id = 0;
         return Expect(m->AddFace(1, RandomFeature(7).get(), &id), kCleared);
       }},
      {"DeleteFace", true, [](IOrviDataManager* m) { return Expect(m->DeleteFace(3), kCleared); }},
      {"DeleteFaces", true,
       [](IOrviDataManager* m) -> std::string {
         // Face 6 is gone from the file: one old id refuses the whole call.
         const int64_t ids[] = {6, 4};
         BaseObject::scoped_refptr<IOrviDataManagerEx> ex;
         if (!m->QueryInterface(2, reinterpret_cast<void**>(ex.put()))) return "no DeleteFaces";
         return Expect(ex->DeleteFaces(ids, 2), kCleared);
       }},
      {"DeleteFaceCollection", true,
       [](IOrviDataManager* m) { return Expect(m->DeleteFaceCollection(1), kCleared); }},
      {"GetFaceCollectionFromFace", true,
       [](IOrviDataManager* m) {
         int64_t collection = 0;
         return Expect(m->GetFaceCollectionFromFace(2, &collection), kCleared);
       }},
      {"GetFaceFeature", true,
       [](IOrviDataManager* m) {
         std::unique_ptr<FR_FaceFeature> feature(new FR_FaceFeature());
         feature->size = sizeof(FR_FaceFeature);
         return Expect(m->GetFaceFeature(2, feature.get()), kCleared);
       }},
  };
}

// Program P loads collections 1 and 2 with faces 1 to 6 of "old" people on one road; program Q,
// in a child process, then clears the database and enrols a new person: collection 1 with faces 1
// to 4 and their custom data.
class ClearSequence {
 public:
  static std::vector<std::string> Roads() {
    return {"fast search built at load", "fast search imported", "scan"};
  }

  ClearSequence() {
    EXPECT_EQ(q_.Call(ChildManager::kOpen, kNoFastSearch, kPlainType), FR_OK);
    setup_ = folder_.Open(nullptr, kNoFastSearch);
  }

  // P as loaded before Q's clear and enrolment, which have happened when it returns.
  ManagerPtr OpenAndClearUnderIt(const std::string& road) {
    EXPECT_EQ(setup_->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr), FR_OK);
    int64_t collection = 0;
    EXPECT_EQ(setup_->CreateFaceCollection("old", &collection), FR_OK);
    EXPECT_EQ(setup_->CreateFaceCollection("old", &collection), FR_OK);
    AddRandomFaces(setup_.get(), 1, 3, 1);
    AddRandomFaces(setup_.get(), 2, 3, 4);
    if (road == "fast search imported") {
      EXPECT_EQ(folder_.Open()->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr,
                                            nullptr),
                FR_OK);
    }
    ManagerPtr p = folder_.Open(nullptr, road == "scan" ? kNoFastSearch : 0);
    EXPECT_EQ(q_.Call(ChildManager::kClear), FR_OK);
    EXPECT_EQ(q_.Call(ChildManager::kCreateCollection), 1);
    for (int64_t face = 1; face <= 4; ++face) {
      EXPECT_EQ(q_.Call(ChildManager::kAddFace, 1, 100 + face), face);
      EXPECT_EQ(q_.Call(ChildManager::kSetFaceData, face, 1000 + face), FR_OK);
    }
    EXPECT_EQ(q_.Call(ChildManager::kSetCollectionData, 1, 77), FR_OK);
    enrolled_ = NewContent();
    RawDb raw(folder_.DbFile());
    EXPECT_EQ(raw.Column("SELECT id || ':' || name FROM OV_collection"),
              std::vector<std::string>{"1:child"});
    EXPECT_EQ(raw.Column("SELECT id || ':' || collection_id FROM OV_face ORDER BY id"),
              (std::vector<std::string>{"1:1", "2:1", "3:1", "4:1"}));
    EXPECT_EQ(raw.Column("SELECT face_id FROM OV_face_info ORDER BY face_id"),
              (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(raw.Column("SELECT collection_id FROM OV_collection_info"),
              std::vector<std::string>{"1"});
    return p;
  }

  // Q's collections, faces and custom data, each row as text.
  std::vector<std::vector<std::string>> NewContent() const {
    RawDb raw(folder_.DbFile());
    return {raw.Column("SELECT id || ':' || name FROM OV_collection ORDER BY id"),
            raw.Column("SELECT id || ':' || collection_id || ':' || hex(face_feature) FROM "
                       "OV_face ORDER BY id"),
            raw.Column("SELECT face_id || ':' || collection_id || ':' || hex(user_data) FROM "
                       "OV_face_info ORDER BY face_id"),
            raw.Column("SELECT collection_id || ':' || hex(user_data) FROM OV_collection_info")};
  }
  // As Q left them after its enrolment.
  const std::vector<std::vector<std::string>>& Enrolled() const { return enrolled_; }

 private:
  DataFolder folder_;
  ChildManager q_{folder_};  // made before this process opens data managers of its own
  ManagerPtr setup_;
  std::vector<std::vector<std::string>> enrolled_;
};

// Each call of P, as its first after the clear, follows the clear or is refused, again on every
// attempt; Q's data stays as Q wrote it.
TEST(DataManagerClearTest, EveryCallFollowsAnotherProgramsClearOrRefusesTheOldIds) {
  const std::vector<ClearCase> cases = ClearCases();
  for (const std::string& road : ClearSequence::Roads()) {
    SCOPED_TRACE(road);
    ClearSequence sequence;
    for (const ClearCase& c : cases) {
      SCOPED_TRACE(c.call);
      ManagerPtr p = sequence.OpenAndClearUnderIt(road);
      for (int attempt = 0; attempt < (c.refuses ? 3 : 1); ++attempt) {
        EXPECT_EQ(c.run(p.get()), "") << "attempt " << attempt;
      }
      EXPECT_EQ(sequence.NewContent(), sequence.Enrolled());
      p->Finalize();
    }
  }
}

// The calls of P one after the other, each twice: reading custom data of old face 2, deleting old
// face 3, adding to old collection 1, asking for old face 2's collection, and the rest. None reads
// or changes Q's data; a refusal does not make the next call act.
TEST(DataManagerClearTest, TheOldIdsStayRefusedCallAfterCall) {
  const std::vector<ClearCase> cases = ClearCases();
  for (const std::string& road : ClearSequence::Roads()) {
    SCOPED_TRACE(road);
    ClearSequence sequence;
    ManagerPtr p = sequence.OpenAndClearUnderIt(road);
    for (int round = 0; round < 2; ++round) {
      for (const ClearCase& c : cases) {
        if (c.refuses) {
          EXPECT_EQ(c.run(p.get()), "") << c.call << ", round " << round;
        }
      }
    }
    EXPECT_EQ(sequence.NewContent(), sequence.Enrolled());
  }
}

// An old id is refused until the object hands it out again: a listing, a search result, an
// addition or GetFaceCollectionFromFace; then calls act on it. Ids the object never held are not
// refused, and a new Initialize forgets the old ones.
TEST(DataManagerClearTest, AfterAnIdIsHandedOutAgainCallsActOnIt) {
  DataFolder folder;
  ManagerPtr p = folder.Open();
  int64_t collection = 0;
  ASSERT_EQ(p->CreateFaceCollection("old", &collection), FR_OK);
  AddRandomFaces(p.get(), collection, 3, 1);
  ManagerPtr q = folder.Open(nullptr, kNoFastSearch);
  ASSERT_EQ(ClearAndEnrol(q.get(), 1, 2), 0);
  int64_t face = 0;
  EXPECT_EQ(SearchBest(p.get(), 1, 1002, &face), kCleared) << "collection 1 is an old id";
  EXPECT_EQ(p->DeleteFace(3), kCleared) << "face 3 names nothing now, but is an old id";
  EXPECT_EQ(p->DeleteFace(2), kCleared);
  EXPECT_EQ(p->DeleteFace(2), kCleared) << "refused on every attempt";
  EXPECT_EQ(SearchBest(p.get(), -1, 1002, &face), FR_OK) << "a search follows the clear";
  EXPECT_EQ(face, 2);
  EXPECT_EQ(p->DeleteFace(2), FR_OK) << "the search handed out face 2";
  EXPECT_EQ(p->AddFace(1, RandomFeature(5).get(), &face), FR_OK) << "and collection 1";
  EXPECT_EQ(face, 3);
  EXPECT_EQ(p->DeleteFace(1), kCleared);
  int64_t owner = 0;
  EXPECT_EQ(p->GetFaceCollectionFromFace(3, &owner), FR_OK) << "face 3 was handed out by AddFace";
  EXPECT_EQ(owner, 1);
  int32_t rc = 0;
  EXPECT_EQ(ListFaces(p.get(), 1, &rc), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(p->DeleteFace(1), FR_OK) << "the listing handed out face 1";

  // Q's next face takes id 4, which P never held: not refused as an old id.
  AddRandomFaces(q.get(), 1, 1, 50);
  EXPECT_EQ(p->GetFaceCollectionFromFace(4, &owner), FR_INVALID_ARGUMENT);

  // At the next clear the ids P holds turn stale, and so do those it held and deleted since.
  ASSERT_EQ(ClearAndEnrol(q.get(), 1, 3), 0);
  EXPECT_EQ(p->DeleteFace(3), kCleared);
  EXPECT_EQ(p->DeleteFace(2), kCleared) << "deleted by P before the clear";
  const FR_DataManagerConfig config = folder.Config(nullptr, 0);
  const FR_FaceFeatureScheme scheme = PlainScheme();
  ASSERT_EQ(p->Initialize(&config, &scheme), FR_OK);
  EXPECT_EQ(p->DeleteFace(2), FR_OK) << "Initialize starts afresh";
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
        // Collection 1 is an id of before each clear until a search over all collections finds
        // a face of it; between a clear and the new collection it does not exist.
        EXPECT_TRUE(rc == FR_NOT_FOUND ||
                    ((rc == FR_INVALID_ARGUMENT || rc == kCleared) && collection == 1))
            << rc;
      }
    }
    if (inChild) {
      failures = child->Receive();
    } else {
      enroller.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(searches, 0);
    // An open object sees another program's additions only at its next load, and its last one
    // may have come between the last clear and that round's enrolment: load again to look.
    const FR_DataManagerConfig config = folder.Config();
    const FR_FaceFeatureScheme scheme = PlainScheme();
    ASSERT_EQ(searcher->Initialize(&config, &scheme), FR_OK);
    int64_t answer = 0;
    int32_t rc = 0;
    EXPECT_EQ(ListCollections(searcher.get(), &rc), std::vector<int64_t>{1});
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

// Memory running out at any allocation of a change: the call answers with a code (-2 for the
// shortage), never with an exception, and leaves the object in step with the file. A change that
// committed is recorded among the ids that another program's clear makes stale, so that after
// such a clear the object refuses them.
#include <functional>
#include <string>
#include <vector>

#include "data_manager_util.h"
#include "face_test/scoped_allocation_failure.h"

namespace data_manager_test {
namespace {

constexpr int32_t kMemoryCleared = OrviDataManager::kClearedElsewhere;
// More allocations than any one change makes; the sweep ends at the first call that meets none.
constexpr int kMemoryMostAllocations = 20000;

std::vector<int64_t> MemoryListed(IOrviDataManager* manager, int64_t collection) {
  std::vector<int64_t> ids(1024);
  int count = static_cast<int>(ids.size());
  if (manager->QueryFace(collection, 0, ids.data(), &count, nullptr) != FR_OK) return {};
  ids.resize(count);
  return ids;
}

std::vector<int64_t> MemoryListedCollections(IOrviDataManager* manager) {
  std::vector<int64_t> ids(1024);
  int count = static_cast<int>(ids.size());
  if (manager->QueryFaceCollection(0, ids.data(), &count, nullptr) != FR_OK) return {};
  ids.resize(count);
  return ids;
}

std::vector<int64_t> MemoryIds(RawDb* db, const std::string& sql) {
  std::vector<int64_t> ids;
  for (const std::string& value : db->Column(sql)) ids.push_back(std::stoll(value));
  return ids;
}

// One change, made again and again with the allocation `allowed` of its call refused.
struct MemoryCase {
  const char* name;
  // Whether a change that went through uses up what was prepared for it (a deletion).
  bool consumes;
  // Whether the change acts on what only another program made, which the object does not hold.
  bool elsewhere;
  // Prepares the next change (collection 1 exists), outside the shortage; its argument.
  std::function<int64_t(IOrviDataManager* manager, IOrviDataManager* other, uint32_t seed)>
      prepare;
  // The change itself, with a feature made beforehand: its answer; a new id, when it makes one,
  // into *made. It allocates nothing itself.
  std::function<int32_t(IOrviDataManager* manager, int64_t argument,
                        const FR_FaceFeature& feature, int64_t* made)>
      change;
  // Whether the change is in the file, and the id it took from the object (or gave it).
  std::function<bool(RawDb* db, int64_t argument, int64_t made)> committed;
};

std::vector<MemoryCase> MemoryCases() {
  const auto faceInFile = [](RawDb* db, int64_t face) {
    return db->Value("SELECT COUNT(*) FROM OV_face WHERE id=" + std::to_string(face)) == "1";
  };
  return {
      {"DeleteFace", true, false,
       [](IOrviDataManager* manager, IOrviDataManager*, uint32_t seed) {
         int64_t id = 0;
         EXPECT_EQ(manager->AddFace(1, RandomFeature(seed).get(), &id), FR_OK);
         return id;
       },
       [](IOrviDataManager* manager, int64_t face, const FR_FaceFeature&, int64_t* made) {
         *made = face;
         return manager->DeleteFace(face);
       },
       [faceInFile](RawDb* db, int64_t face, int64_t) { return !faceInFile(db, face); }},
      {"DeleteFaceCollection", true, false,
       [](IOrviDataManager* manager, IOrviDataManager*, uint32_t seed) {
         int64_t collection = 0;
         EXPECT_EQ(manager->CreateFaceCollection("gone", &collection), FR_OK);
         AddRandomFaces(manager, collection, 2, seed);
         return collection;
       },
       [](IOrviDataManager* manager, int64_t collection, const FR_FaceFeature&, int64_t* made) {
         *made = collection;
         return manager->DeleteFaceCollection(collection);
       },
       [](RawDb* db, int64_t collection, int64_t) {
         return db->Value("SELECT COUNT(*) FROM OV_collection WHERE id=" +
                          std::to_string(collection)) == "0";
       }},
      {"AddFace to a collection the object holds", false, false,
       [](IOrviDataManager*, IOrviDataManager*, uint32_t) { return int64_t{1}; },
       [](IOrviDataManager* manager, int64_t collection, const FR_FaceFeature& feature,
          int64_t* made) { return manager->AddFace(collection, &feature, made); },
       [faceInFile](RawDb* db, int64_t, int64_t made) { return faceInFile(db, made); }},
      {"AddFace to a collection another program made", false, true,
       [](IOrviDataManager*, IOrviDataManager* other, uint32_t) {
         int64_t collection = 0;
         EXPECT_EQ(other->CreateFaceCollection("theirs", &collection), FR_OK);
         return collection;
       },
       [](IOrviDataManager* manager, int64_t collection, const FR_FaceFeature& feature,
          int64_t* made) { return manager->AddFace(collection, &feature, made); },
       [faceInFile](RawDb* db, int64_t, int64_t made) { return faceInFile(db, made); }},
  };
}

TEST(DataManagerMemoryTest, AShortageAtAnyAllocationOfAChangeKeepsTheObjectInStep) {
  for (const uint32_t preference : {uint32_t{0}, kNoFastSearch}) {
    for (const MemoryCase& c : MemoryCases()) {
      SCOPED_TRACE(std::string(c.name) + (preference == 0 ? ", fast search" : ", no fast search"));
      DataFolder folder;
      ManagerPtr manager = folder.Open(nullptr, preference);
      ManagerPtr other = folder.Open(nullptr, kNoFastSearch);
      int64_t collection = 0;
      ASSERT_EQ(manager->CreateFaceCollection("kept", &collection), FR_OK);
      ASSERT_EQ(collection, 1);
      AddRandomFaces(manager.get(), 1, 3, 1);
      RawDb db(folder.DbFile());
      std::vector<int64_t> committedIds;
      int64_t argument = 0;
      bool prepared = false;
      bool metNoShortage = false;
      int shortages = 0;
      for (int allowed = 0; allowed < kMemoryMostAllocations && !metNoShortage; ++allowed) {
        const uint32_t seed = 100 + static_cast<uint32_t>(allowed) * 3;
        if (!prepared) argument = c.prepare(manager.get(), other.get(), seed);
        const std::unique_ptr<FR_FaceFeature> feature = RandomFeature(seed + 1);
        int64_t made = 0;
        int32_t rc = FR_OK;
        int refused = 0;
        try {
          ScopedAllocationFailure shortage(allowed);
          rc = c.change(manager.get(), argument, *feature, &made);
          refused = shortage.Refused();
        } catch (...) {
          ADD_FAILURE() << "an exception left the call at allocation " << allowed;
          return;
        }
        metNoShortage = refused == 0;
        shortages += refused;
        const bool committed = c.committed(&db, argument, made);
        // Answered 0 only when the change is made; a shortage may answer -2 (or the code of a
        // fast-search step that failed, -1) after its commit.
        EXPECT_TRUE(rc == FR_OK || rc == FR_OUT_OF_MEMORY || rc == FR_FAIL)
            << rc << " at allocation " << allowed;
        if (rc == FR_OK) {
          EXPECT_TRUE(committed) << "at allocation " << allowed;
        }
        // The object lists what the file holds. (A reload that ran short counts as another
        // program's clear: the listing of the collections hands their ids out again first.)
        EXPECT_EQ(MemoryListedCollections(manager.get()).size() + (c.elsewhere ? 1 : 0),
                  MemoryIds(&db, "SELECT id FROM OV_collection").size())
            << "at allocation " << allowed;
        EXPECT_EQ(MemoryListed(manager.get(), 1),
                  MemoryIds(&db, "SELECT id FROM OV_face WHERE collection_id=1 ORDER BY id"))
            << "at allocation " << allowed;
        prepared = !(committed && c.consumes);
        if (committed) committedIds.push_back(made);
      }
      EXPECT_TRUE(metNoShortage);
      EXPECT_GT(shortages, 0);
      ASSERT_FALSE(committedIds.empty());
      // After another program's clear and new enrolments under the same ids, every id a
      // committed deletion (or an addition to a collection the object does not hold) took
      // from the object is refused; the ids the object holds are refused as well.
      ASSERT_EQ(other->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr), FR_OK);
      int64_t fresh = 0;
      ASSERT_EQ(other->CreateFaceCollection("new", &fresh), FR_OK);
      AddRandomFaces(other.get(), fresh, 3, 5000);
      const bool collections = std::string(c.name) == "DeleteFaceCollection";
      for (const int64_t id : committedIds) {
        if (collections) {
          EXPECT_EQ(manager->SetFaceCollectionName(id, "x"), kMemoryCleared) << id;
        } else {
          int64_t owner = 0;
          EXPECT_EQ(manager->GetFaceCollectionFromFace(id, &owner), kMemoryCleared) << id;
        }
      }
    }
  }
}

}  // namespace
}  // namespace data_manager_test

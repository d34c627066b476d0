// Random sessions of three data managers on one folder, of two feature schemes, with and without
// fast search, beside a fourth in a child process: faces and collections come and go, objects
// export, clear and open again, and after every step each object's searches are compared with a
// brute force over what that object lists. An object lists the file as it was when it loaded it
// plus its own changes since; a new object lists the file as it is, whatever cache files it
// imported. After a clear by another object or program every object lists the new content, and
// every call naming an id it held before the clear is refused until it hands that id out again.
#include <sys/stat.h>

#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include "data_manager_child.h"
#include "data_manager_util.h"

namespace data_manager_test {
namespace {

constexpr int32_t kSchemes[] = {kPlainType, kOtherPlainType};

struct ModelFace {
  int64_t collection;
  uint32_t seed;
  int32_t type;
};
using ModelFaces = std::map<int64_t, ModelFace>;

// The ids of one kind that an object refuses as held before a clear by another: at the clear,
// those its cache holds and those it dropped since the previous clear; an id leaves them when the
// object hands it out again.
struct StaleModel {
  std::set<int64_t> stale;
  std::set<int64_t> dropped;

  void Cleared(const std::set<int64_t>& held) {
    stale.insert(held.begin(), held.end());
    stale.insert(dropped.begin(), dropped.end());
    dropped.clear();
  }
  bool Refuses(int64_t id) const { return stale.count(id) != 0; }
};

std::set<int64_t> FaceIds(const ModelFaces& faces) {
  std::set<int64_t> ids;
  for (const auto& face : faces) ids.insert(face.first);
  return ids;
}

// One data manager of the session and what its cache holds, which it lists.
struct Slot {
  ManagerPtr manager;
  int32_t type = kPlainType;
  uint32_t preference = 0;
  ModelFaces faces;
  std::set<int64_t> collections;
  StaleModel staleFaces;
  StaleModel staleCollections;
  // Another program cleared the file: the object loads it again at its next call.
  bool clearUnfollowed = false;

  // The object's cache is loaded again without a clear: what it held counts as dropped.
  void DropHeld() {
    const std::set<int64_t> faceIds = FaceIds(faces);
    staleFaces.dropped.insert(faceIds.begin(), faceIds.end());
    staleCollections.dropped.insert(collections.begin(), collections.end());
  }
  // Another program's clear, which the object follows at its next call.
  void ClearedElsewhere() {
    staleFaces.Cleared(FaceIds(faces));
    staleCollections.Cleared(collections);
    faces.clear();
    collections.clear();
    clearUnfollowed = true;
  }
  void HandOutFace(int64_t id, int64_t collection) {
    staleFaces.stale.erase(id);
    staleCollections.stale.erase(collection);
  }
};

class RandomSession {
 public:
  explicit RandomSession(uint32_t seed) : random_(seed) {}

  void Run(int steps) {
    ASSERT_EQ(child_.Call(ChildManager::kOpen, kNoFastSearch, kPlainType), FR_OK);
    childSlot_.preference = kNoFastSearch;
    for (Slot& slot : slots_) Reopen(&slot);
    for (int step = 0; step < steps && !testing::Test::HasFailure(); ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      Step();
      for (size_t i = 0; i < slots_.size() && !testing::Test::HasFailure(); ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        Check(&slots_[i]);
      }
    }
  }

  int imports() const { return imports_; }
  int exports() const { return exports_; }
  int refusals() const { return refusals_; }

 private:
  enum Action {
    kAdd,
    kDelete,
    kDeleteCollection,
    kCreate,
    kExport,
    kClear,
    kReopen,
    kImportOff,
    kChildAdd,
    kChildDelete,
    kChildClear,
    kChildList,
  };

  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }
  template <class Container>
  auto PickFrom(const Container& items) {
    auto it = items.begin();
    std::advance(it, Below(items.size()));
    return *it;
  }

  Action PickAction() {
    static const std::pair<Action, int> kWeights[] = {
        {kAdd, 30},     {kDelete, 12},     {kDeleteCollection, 3}, {kCreate, 5},
        {kExport, 8},   {kClear, 1},       {kReopen, 8},           {kImportOff, 1},
        {kChildAdd, 6}, {kChildDelete, 3}, {kChildClear, 1},       {kChildList, 1},
    };
    int total = 0;
    for (const auto& weight : kWeights) total += weight.second;
    int pick = static_cast<int>(Below(static_cast<size_t>(total)));
    for (const auto& weight : kWeights) {
      if (pick < weight.second) return weight.first;
      pick -= weight.second;
    }
    return kAdd;
  }

  void Step() {
    Slot& slot = slots_[Below(slots_.size())];
    switch (PickAction()) {
      case kAdd: AddFace(&slot); break;
      case kDelete: DeleteFace(&slot); break;
      case kDeleteCollection: DeleteCollection(&slot); break;
      case kCreate: CreateCollection(&slot); break;
      case kExport: ExportCache(&slot); break;
      case kClear: ClearAllData(&slot); break;
      case kReopen: Reopen(&slot); break;
      case kImportOff: ImportOff(&slot); break;
      case kChildAdd: ChildAddFace(); break;
      case kChildDelete: ChildDeleteFace(); break;
      case kChildClear: ChildClear(); break;
      case kChildList: ChildList(); break;
    }
  }

  // What a load of `slot` lists now.
  void Load(Slot* slot) {
    slot->faces.clear();
    for (const auto& face : faces_) {
      if (face.second.type == slot->type) slot->faces.insert(face);
    }
    slot->collections = collections_;
  }

  // Every call of an object first follows a clear by another.
  void Follow(Slot* slot) {
    if (!slot->clearUnfollowed) return;
    Load(slot);
    slot->clearUnfollowed = false;
  }

  std::string InfoFile(int32_t type) const {
    return folder_.CacheDir() + "/index_info" + std::to_string(type) + "_0.dat";
  }

  void Reopen(Slot* slot) {
    slot->manager = ManagerPtr();
    slot->type = kSchemes[Below(2)];
    slot->preference = Chance(60) ? 0 : kNoFastSearch;
    struct stat info {};
    const bool cached = ::stat(InfoFile(slot->type).c_str(), &info) == 0;
    int32_t rc = -100;
    slot->manager = folder_.Open(&rc, nullptr, slot->preference, slot->type);
    slot->staleFaces = StaleModel();
    slot->staleCollections = StaleModel();
    slot->clearUnfollowed = false;
    ASSERT_EQ(rc, FR_OK);
    if (slot->preference == 0 && cached && ::stat(InfoFile(slot->type).c_str(), &info) == 0) {
      ++imports_;
    }
    Load(slot);
  }

  void CreateCollection(Slot* slot) {
    Follow(slot);
    int64_t id = 0;
    ASSERT_EQ(slot->manager->CreateFaceCollection("c", &id), FR_OK);
    collections_.insert(id);
    slot->collections.insert(id);
    slot->staleCollections.stale.erase(id);
  }

  // Mostly a collection the object lists, sometimes one only the file holds or one long gone.
  int64_t PickCollection(const Slot& slot) {
    if (!slot.collections.empty() && Chance(75)) return PickFrom(slot.collections);
    if (!collections_.empty() && Chance(80)) return PickFrom(collections_);
    return static_cast<int64_t>(Below(8)) + 1;
  }

  // A call naming an id the object held before another's clear and has not handed out since:
  // refused, whatever the file now holds. True when it was to be refused.
  bool Refused(const StaleModel& model, int64_t id, int64_t rc) {
    if (!model.Refuses(id)) return false;
    EXPECT_EQ(rc, OrviDataManager::kClearedElsewhere) << "id " << id;
    ++refusals_;
    return true;
  }

  // The answer `answer` of `slot` adding a face of `seed` and the slot's scheme to `collection`.
  void ExpectAdded(Slot* slot, int64_t collection, uint32_t seed, int64_t answer) {
    if (Refused(slot->staleCollections, collection, answer)) return;
    if (collections_.count(collection) == 0) {
      EXPECT_EQ(answer, FR_INVALID_ARGUMENT) << "collection " << collection;
      return;
    }
    ASSERT_GT(answer, 0) << "collection " << collection;
    faces_[answer] = {collection, seed, slot->type};
    slot->staleFaces.stale.erase(answer);
    if (slot->collections.count(collection) != 0) {
      slot->faces[answer] = faces_[answer];
    } else {
      slot->staleFaces.dropped.insert(answer);  // handed out, though the cache does not hold it
    }
  }

  void AddFace(Slot* slot) {
    Follow(slot);
    if (collections_.empty()) CreateCollection(slot);
    const int64_t collection = PickCollection(*slot);
    const uint32_t seed = nextSeed_++;
    int64_t id = 0;
    const int32_t rc =
        slot->manager->AddFace(collection, RandomFeature(seed, slot->type).get(), &id);
    ExpectAdded(slot, collection, seed, rc == FR_OK ? id : rc);
  }

  // Mostly a face the object lists, sometimes any face of the file, of either scheme, or one of
  // its stale ones.
  bool PickFace(const Slot& slot, int64_t* id) {
    if (!slot.faces.empty() && Chance(60)) {
      *id = PickFrom(slot.faces).first;
    } else if (!slot.staleFaces.stale.empty() && Chance(30)) {
      *id = PickFrom(slot.staleFaces.stale);
    } else if (!faces_.empty()) {
      *id = PickFrom(faces_).first;
    } else {
      return false;
    }
    return true;
  }

  // The answer `rc` of `slot` deleting face `id`.
  void ExpectDeleted(Slot* slot, int64_t id, int64_t rc) {
    if (Refused(slot->staleFaces, id, rc)) return;
    if (faces_.count(id) == 0) {
      EXPECT_EQ(rc, FR_INVALID_ARGUMENT) << "face " << id;
      return;
    }
    ASSERT_EQ(rc, FR_OK) << "face " << id;
    faces_.erase(id);
    if (slot->faces.erase(id) != 0) slot->staleFaces.dropped.insert(id);
    // Without fast search, a deletion loads the whole cache again.
    if (slot->preference == kNoFastSearch) {
      slot->DropHeld();
      Load(slot);
    }
  }

  void DeleteFace(Slot* slot) {
    Follow(slot);
    int64_t id = 0;
    if (!PickFace(*slot, &id)) return;
    ExpectDeleted(slot, id, slot->manager->DeleteFace(id));
  }

  void DeleteCollection(Slot* slot) {
    Follow(slot);
    if (collections_.empty() && slot->collections.empty()) return;
    const int64_t id = !slot->collections.empty() && Chance(70) ? PickFrom(slot->collections)
                                                                 : PickCollection(*slot);
    const int32_t rc = slot->manager->DeleteFaceCollection(id);
    if (Refused(slot->staleCollections, id, rc)) return;
    if (collections_.count(id) == 0) {
      EXPECT_EQ(rc, FR_INVALID_ARGUMENT) << "collection " << id;
      return;
    }
    ASSERT_EQ(rc, FR_OK) << "collection " << id;
    EraseCollection(&faces_, id);
    collections_.erase(id);
    if (slot->collections.erase(id) == 0) return;
    slot->staleCollections.dropped.insert(id);
    for (const auto& face : slot->faces) {
      if (face.second.collection == id) slot->staleFaces.dropped.insert(face.first);
    }
    EraseCollection(&slot->faces, id);
    if (slot->preference == kNoFastSearch) {
      slot->DropHeld();
      Load(slot);
    }
  }

  static void EraseCollection(ModelFaces* faces, int64_t collection) {
    for (auto it = faces->begin(); it != faces->end();) {
      it = it->second.collection == collection ? faces->erase(it) : std::next(it);
    }
  }

  // An export may be refused when the object's seekers are older than the history; it never
  // changes what anyone lists.
  void ExportCache(Slot* slot) {
    Follow(slot);
    const int32_t rc =
        slot->manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr);
    if (slot->preference == kNoFastSearch) {
      EXPECT_EQ(rc, FR_NOT_SUPPORT);
      return;
    }
    EXPECT_TRUE(rc == FR_OK || rc == FR_FAIL) << rc;
    exports_ += rc == FR_OK ? 1 : 0;
  }

  // Ids start over after a clear: every other object, the child's included, follows it at its
  // next call and refuses the ids it held before; the clearing object's own ids are its caller's
  // to forget.
  void ClearAllData(Slot* slot) {
    Follow(slot);
    ASSERT_EQ(slot->manager->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr),
              FR_OK);
    ClearedBy(slot);
  }

  void ClearedBy(Slot* clearing) {
    faces_.clear();
    collections_.clear();
    for (Slot* slot : AllSlots()) {
      if (slot == clearing) {
        Load(slot);
      } else {
        slot->ClearedElsewhere();
      }
    }
  }

  std::vector<Slot*> AllSlots() {
    std::vector<Slot*> all{&childSlot_};
    for (Slot& slot : slots_) all.push_back(&slot);
    return all;
  }

  // The program in the child process adds and deletes faces of the plain scheme, lists what its
  // cache holds, and clears.
  void ChildAddFace() {
    Follow(&childSlot_);
    const int64_t collection =
        !collections_.empty() && Chance(90) ? PickFrom(collections_) : PickCollection(childSlot_);
    const uint32_t seed = nextSeed_++;
    ExpectAdded(&childSlot_, collection, seed,
                child_.Call(ChildManager::kAddFace, collection, seed));
  }

  void ChildDeleteFace() {
    Follow(&childSlot_);
    int64_t id = 0;
    if (!PickFace(childSlot_, &id)) return;
    ExpectDeleted(&childSlot_, id, child_.Call(ChildManager::kDeleteFace, id));
  }

  void ChildList() {
    Follow(&childSlot_);
    EXPECT_EQ(child_.Call(ChildManager::kListAll),
              static_cast<int64_t>(childSlot_.collections.size() + childSlot_.faces.size()));
    HandOutListing(&childSlot_);
  }

  void ChildClear() {
    Follow(&childSlot_);
    ASSERT_EQ(child_.Call(ChildManager::kClear), FR_OK);
    ClearedBy(&childSlot_);
  }

  void ImportOff(Slot* slot) {
    if (slot->preference == kNoFastSearch) return;
    bool off = false;
    EXPECT_EQ(
        slot->manager->SetProperty("FaceDataManager::EnableImportFastSearchCache", &off, nullptr),
        FR_OK);
  }

  // The listing is checked now and then while the object holds stale ids, so that calls meet
  // them before a listing hands them out again.
  void Check(Slot* slot) {
    Follow(slot);
    if ((slot->staleFaces.stale.empty() && slot->staleCollections.stale.empty()) || Chance(40)) {
      CheckListing(slot);
    }
    // Faces the object lists, then seeds of any face ever added, deleted ones and those of the
    // other scheme included.
    std::vector<uint32_t> seeds;
    for (int i = 0; i < 3 && !slot->faces.empty(); ++i) {
      seeds.push_back(PickFrom(slot->faces).second.seed);
    }
    for (int i = 0; i < 3 && nextSeed_ > 1; ++i) {
      seeds.push_back(static_cast<uint32_t>(Below(nextSeed_ - 1)) + 1);
    }
    for (uint32_t seed : seeds) {
      int64_t expected = FR_NOT_FOUND;
      for (const auto& face : slot->faces) {
        if (face.second.seed == seed) expected = face.first;
      }
      EXPECT_EQ(BestMatch(slot->manager.get(), *RandomFeature(seed, slot->type)), expected)
          << "seed " << seed << ", scheme " << slot->type << ", preference "
          << slot->preference;
      if (expected > 0) slot->HandOutFace(expected, slot->faces[expected].collection);
    }
  }

  static void HandOutListing(Slot* slot) {
    for (int64_t collection : slot->collections) slot->staleCollections.stale.erase(collection);
    for (const auto& face : slot->faces) slot->staleFaces.stale.erase(face.first);
  }

  static void CheckListing(Slot* slot) {
    std::vector<int64_t> ids(1024);
    int count = static_cast<int>(ids.size());
    ASSERT_EQ(slot->manager->QueryFaceCollection(0, ids.data(), &count, nullptr), FR_OK);
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.begin() + count), slot->collections);
    std::set<int64_t> listed;
    for (int64_t collection : slot->collections) {
      int faces = static_cast<int>(ids.size());
      ASSERT_EQ(slot->manager->QueryFace(collection, 0, ids.data(), &faces, nullptr), FR_OK);
      listed.insert(ids.begin(), ids.begin() + faces);
    }
    EXPECT_EQ(listed, FaceIds(slot->faces));
    HandOutListing(slot);
  }

  std::mt19937 random_;
  DataFolder folder_;
  ChildManager child_{folder_};  // made before this process opens data managers of its own
  Slot childSlot_;               // what the child's object holds; it has no manager here
  std::vector<Slot> slots_ = std::vector<Slot>(3);
  ModelFaces faces_;  // what the file holds
  std::set<int64_t> collections_;
  uint32_t nextSeed_ = 1;
  int imports_ = 0;
  int exports_ = 0;
  int refusals_ = 0;
};

TEST(DataManagerRandomSessionTest, EverySearchMatchesTheBruteForce) {
  int imports = 0, exports = 0, refusals = 0;
  for (uint32_t seed = 1; seed <= 10 && !HasFailure(); ++seed) {
    SCOPED_TRACE("session seed " + std::to_string(seed));
    RandomSession session(seed);
    session.Run(150);
    imports += session.imports();
    exports += session.exports();
    refusals += session.refusals();
  }
  // The sessions must reach the roads under test: imports of exported files with their history,
  // and calls naming ids of before a clear.
  EXPECT_GE(exports, 40);
  EXPECT_GE(imports, 20);
  EXPECT_GE(refusals, 10);
}

}  // namespace
}  // namespace data_manager_test

// Random sessions of three data managers on one folder, of two feature schemes, with and without
// fast search, beside a fourth in a child process: faces and collections come and go, objects
// export, clear and open again, and after every step each object's searches are compared with a
// brute force over what that object lists. An object lists the file as it was when it loaded it
// plus its own changes since; a new object lists the file as it is, whatever cache files it
// imported. After a clear by another object or program every object lists the new content, and
// its first call naming an id the file now holds is refused.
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

// One data manager of the session and what it should list.
struct Slot {
  ManagerPtr manager;
  int32_t type = kPlainType;
  uint32_t preference = 0;
  ModelFaces faces;
  std::set<int64_t> collections;
  bool clearUntold = false;  // another object or program cleared the file since
};

class RandomSession {
 public:
  explicit RandomSession(uint32_t seed) : random_(seed) {}

  void Run(int steps) {
    ASSERT_EQ(child_.Call(ChildManager::kOpen, kNoFastSearch, kPlainType), FR_OK);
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
        {kAdd, 30},   {kDelete, 12}, {kDeleteCollection, 3}, {kCreate, 5},
        {kExport, 8}, {kClear, 1},   {kReopen, 8},           {kImportOff, 1},
        {kChildAdd, 6}, {kChildDelete, 3}, {kChildClear, 1},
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
    slot->clearUntold = false;
    ASSERT_EQ(rc, FR_OK);
    if (slot->preference == 0 && cached && ::stat(InfoFile(slot->type).c_str(), &info) == 0) {
      ++imports_;
    }
    Load(slot);
  }

  void CreateCollection(Slot* slot) {
    int64_t id = 0;
    ASSERT_EQ(slot->manager->CreateFaceCollection("c", &id), FR_OK);
    collections_.insert(id);
    slot->collections.insert(id);
  }

  // Mostly a collection the object lists, sometimes one only the file holds or one long gone.
  int64_t PickCollection(const Slot& slot) {
    if (!slot.collections.empty() && Chance(75)) return PickFrom(slot.collections);
    if (!collections_.empty() && Chance(80)) return PickFrom(collections_);
    return static_cast<int64_t>(Below(8)) + 1;
  }

  void AddFace(Slot* slot) {
    if (collections_.empty()) CreateCollection(slot);
    const int64_t collection = PickCollection(*slot);
    const uint32_t seed = nextSeed_++;
    int64_t id = 0;
    const int32_t rc =
        slot->manager->AddFace(collection, RandomFeature(seed, slot->type).get(), &id);
    if (RefusedAfterClear(&slot->clearUntold, collections_.count(collection) != 0, rc)) return;
    if (collections_.count(collection) == 0) {
      EXPECT_EQ(rc, FR_INVALID_ARGUMENT) << "collection " << collection;
      return;
    }
    ASSERT_EQ(rc, FR_OK) << "collection " << collection;
    faces_[id] = {collection, seed, slot->type};
    if (slot->collections.count(collection) != 0) slot->faces[id] = faces_[id];
  }

  // Mostly a face the object lists, sometimes any face of the file, of either scheme.
  void DeleteFace(Slot* slot) {
    int64_t id = 0;
    if (!slot->faces.empty() && Chance(70)) {
      id = PickFrom(slot->faces).first;
    } else if (!faces_.empty()) {
      id = PickFrom(faces_).first;
    } else {
      return;
    }
    const int32_t rc = slot->manager->DeleteFace(id);
    if (RefusedAfterClear(&slot->clearUntold, faces_.count(id) != 0, rc)) return;
    if (faces_.count(id) == 0) {
      EXPECT_EQ(rc, FR_INVALID_ARGUMENT) << "face " << id;
      return;
    }
    ASSERT_EQ(rc, FR_OK) << "face " << id;
    faces_.erase(id);
    slot->faces.erase(id);
    // Without fast search, a deletion loads the whole cache again.
    if (slot->preference == kNoFastSearch) Load(slot);
  }

  void DeleteCollection(Slot* slot) {
    if (collections_.empty() && slot->collections.empty()) return;
    const int64_t id = !slot->collections.empty() && Chance(70) ? PickFrom(slot->collections)
                                                                 : PickCollection(*slot);
    const int32_t rc = slot->manager->DeleteFaceCollection(id);
    if (RefusedAfterClear(&slot->clearUntold, collections_.count(id) != 0, rc)) return;
    if (collections_.count(id) == 0) {
      EXPECT_EQ(rc, FR_INVALID_ARGUMENT) << "collection " << id;
      return;
    }
    ASSERT_EQ(rc, FR_OK) << "collection " << id;
    EraseCollection(&faces_, id);
    collections_.erase(id);
    const bool listed = slot->collections.erase(id) != 0;
    EraseCollection(&slot->faces, id);
    if (listed && slot->preference == kNoFastSearch) Load(slot);
  }

  static void EraseCollection(ModelFaces* faces, int64_t collection) {
    for (auto it = faces->begin(); it != faces->end();) {
      it = it->second.collection == collection ? faces->erase(it) : std::next(it);
    }
  }

  // An export may be refused when the object's seekers are older than the history; it never
  // changes what anyone lists.
  void ExportCache(Slot* slot) {
    const int32_t rc =
        slot->manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr);
    if (slot->preference == kNoFastSearch) {
      EXPECT_EQ(rc, FR_NOT_SUPPORT);
      return;
    }
    EXPECT_TRUE(rc == FR_OK || rc == FR_FAIL) << rc;
    exports_ += rc == FR_OK ? 1 : 0;
  }

  // A call naming an id after a clear that its object has not told yet: refused when the file
  // holds the id, which tells the clear. True when it was refused.
  static bool RefusedAfterClear(bool* clearUntold, bool held, int32_t rc) {
    if (!*clearUntold || !held) return false;
    EXPECT_EQ(rc, OrviDataManager::kClearedElsewhere);
    *clearUntold = false;
    return true;
  }

  // Ids start over after a clear: every other object lists the new content from its next call,
  // and refuses the first id it is given that the file now holds.
  void ClearAllData(Slot* slot) {
    ASSERT_EQ(slot->manager->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr),
              FR_OK);
    FollowClear(slot);
    childClearUntold_ = true;
  }

  void FollowClear(Slot* clearing) {
    faces_.clear();
    collections_.clear();
    for (Slot& slot : slots_) {
      Load(&slot);
      slot.clearUntold = slot.clearUntold || &slot != clearing;
      if (&slot == clearing) slot.clearUntold = false;
    }
  }

  // The program in the child process adds and deletes faces of the plain scheme, and clears.
  void ChildAddFace() {
    const int64_t collection =
        !collections_.empty() && Chance(90) ? PickFrom(collections_) : PickCollection(slots_[0]);
    const uint32_t seed = nextSeed_++;
    const int64_t id = child_.Call(ChildManager::kAddFace, collection, seed);
    const bool held = collections_.count(collection) != 0;
    if (RefusedAfterClear(&childClearUntold_, held, static_cast<int32_t>(id))) return;
    if (!held) {
      EXPECT_EQ(id, FR_INVALID_ARGUMENT) << "collection " << collection;
      return;
    }
    ASSERT_GT(id, 0) << "collection " << collection;
    faces_[id] = {collection, seed, kPlainType};
  }

  void ChildDeleteFace() {
    if (faces_.empty()) return;
    const int64_t id = PickFrom(faces_).first;
    const int64_t rc = child_.Call(ChildManager::kDeleteFace, id);
    if (RefusedAfterClear(&childClearUntold_, true, static_cast<int32_t>(rc))) return;
    ASSERT_EQ(rc, FR_OK) << "face " << id;
    faces_.erase(id);
  }

  void ChildClear() {
    ASSERT_EQ(child_.Call(ChildManager::kClear), FR_OK);
    FollowClear(nullptr);
    childClearUntold_ = false;
  }

  void ImportOff(Slot* slot) {
    if (slot->preference == kNoFastSearch) return;
    bool off = false;
    EXPECT_EQ(
        slot->manager->SetProperty("FaceDataManager::EnableImportFastSearchCache", &off, nullptr),
        FR_OK);
  }

  void Check(Slot* slot) {
    CheckListing(*slot);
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
    }
  }

  static void CheckListing(const Slot& slot) {
    std::vector<int64_t> ids(1024);
    int count = static_cast<int>(ids.size());
    ASSERT_EQ(slot.manager->QueryFaceCollection(0, ids.data(), &count, nullptr), FR_OK);
    EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.begin() + count), slot.collections);
    std::set<int64_t> listed;
    for (int64_t collection : slot.collections) {
      int faces = static_cast<int>(ids.size());
      ASSERT_EQ(slot.manager->QueryFace(collection, 0, ids.data(), &faces, nullptr), FR_OK);
      listed.insert(ids.begin(), ids.begin() + faces);
    }
    std::set<int64_t> expected;
    for (const auto& face : slot.faces) expected.insert(face.first);
    EXPECT_EQ(listed, expected);
  }

  std::mt19937 random_;
  DataFolder folder_;
  ChildManager child_{folder_};  // made before this process opens data managers of its own
  bool childClearUntold_ = false;
  std::vector<Slot> slots_ = std::vector<Slot>(3);
  ModelFaces faces_;  // what the file holds
  std::set<int64_t> collections_;
  uint32_t nextSeed_ = 1;
  int imports_ = 0;
  int exports_ = 0;
};

TEST(DataManagerRandomSessionTest, EverySearchMatchesTheBruteForce) {
  int imports = 0, exports = 0;
  for (uint32_t seed = 1; seed <= 8 && !HasFailure(); ++seed) {
    SCOPED_TRACE("session seed " + std::to_string(seed));
    RandomSession session(seed);
    session.Run(150);
    imports += session.imports();
    exports += session.exports();
  }
  // The sessions must reach the road under test: imports of exported files with their history.
  EXPECT_GE(exports, 40);
  EXPECT_GE(imports, 20);
}

}  // namespace
}  // namespace data_manager_test

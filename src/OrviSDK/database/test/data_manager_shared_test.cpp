// One database folder shared by several data managers, in one process or in two: objects with
// and without fast search, of two feature schemes, exporting, clearing and writing at once. The
// cache files never give a wrong answer, and a busy file is waited for.
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "data_manager_child.h"
#include "data_manager_util.h"

namespace data_manager_test {
namespace {


bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string InfoFile(const DataFolder& folder, int32_t type = kPlainType) {
  return folder.CacheDir() + "/index_info" + std::to_string(type) + "_0.dat";
}

int32_t Export(IOrviDataManager* manager) {
  return manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr);
}

// A fast-search object of `type` opened now, which imports the cache when it can: every face of
// `found` (by seed, with its id) is its best match, and no face of `missing` is found.
void ExpectFreshAnswers(const DataFolder& folder, const std::map<uint32_t, int64_t>& found,
                        const std::vector<uint32_t>& missing, int32_t type = kPlainType) {
  ManagerPtr fresh = folder.OpenScheme(type, 0);
  for (const auto& face : found) {
    EXPECT_EQ(BestMatch(fresh.get(), *RandomFeature(face.first, type)), face.second)
        << "seed " << face.first;
  }
  for (uint32_t seed : missing) {
    EXPECT_EQ(BestMatch(fresh.get(), *RandomFeature(seed, type)), FR_NOT_FOUND) << "seed " << seed;
  }
}

// The second program on a folder: another data manager in this process, or one in a child
// process.
class SecondProgram {
 public:
  SecondProgram(const DataFolder& folder, bool inChild) : folder_(folder) {
    if (inChild) child_ = std::make_unique<ChildManager>(folder);
  }
  int64_t Open(uint32_t preference, int32_t type = kPlainType) {
    if (child_) return child_->Call(ChildManager::kOpen, preference, type);
    int32_t rc = 0;
    manager_ = folder_.Open(&rc, nullptr, preference, type);
    type_ = type;
    return rc;
  }
  int64_t AddFace(int64_t collection, uint32_t seed) {
    if (child_) return child_->Call(ChildManager::kAddFace, collection, seed);
    int64_t id = 0;
    const int32_t rc = manager_->AddFace(collection, RandomFeature(seed, type_).get(), &id);
    return rc == FR_OK ? id : rc;
  }
  int64_t DeleteFace(int64_t id) {
    return child_ ? child_->Call(ChildManager::kDeleteFace, id) : manager_->DeleteFace(id);
  }
  // Starts adding and deleting faces; Finish gives the number of failed calls.
  void StartChurn(int64_t rounds, uint32_t seed) {
    if (child_) {
      child_->Send(ChildManager::kChurn, rounds, seed);
      return;
    }
    churn_ = std::thread([this, rounds, seed]() {
      churnFailures_ = ChurnFaces(manager_.get(), type_, rounds, seed);
    });
  }
  int64_t FinishChurn() {
    if (child_) return child_->Receive();
    churn_.join();
    return churnFailures_;
  }
  // Starts switching the cache import off `count` times, one every `periodMs`; FinishChurn gives
  // the number of failed calls.
  void StartSwitchingImportOff(int64_t count, int64_t periodMs) {
    if (child_) {
      child_->Send(ChildManager::kSwitchImportOff, count, periodMs);
      return;
    }
    churn_ = std::thread([this, count, periodMs]() {
      churnFailures_ = SwitchImportOff(manager_.get(), count, periodMs);
    });
  }
  void Finalize() {
    if (child_) {
      child_->Call(ChildManager::kFinalize);
    } else {
      manager_ = ManagerPtr();
    }
  }

 private:
  const DataFolder& folder_;
  std::unique_ptr<ChildManager> child_;
  ManagerPtr manager_;
  int32_t type_ = kPlainType;
  std::thread churn_;
  int64_t churnFailures_ = -1;
};

const char* Where(bool inChild) {
  return inChild ? "second program in a child process" : "in this process";
}

// A program that opened the folder before the cache was exported writes the history of its
// changes once the export exists: the next fast load finds its new face and not its deleted one.
TEST(DataManagerSharedTest, ChangesOfAnObjectOpenedBeforeTheExportReachTheCache) {
  for (bool inChild : {false, true}) {
    SCOPED_TRACE(Where(inChild));
    DataFolder folder;
    SecondProgram second(folder, inChild);
    int64_t collection = 0;
    {
      ManagerPtr first = folder.Open();
      ASSERT_EQ(first->CreateFaceCollection("c", &collection), FR_OK);
      AddRandomFaces(first.get(), collection, 5, 1);
      ASSERT_EQ(second.Open(kNoFastSearch), FR_OK);
      ASSERT_EQ(Export(first.get()), FR_OK);
    }
    ASSERT_EQ(second.DeleteFace(1), FR_OK);
    ASSERT_EQ(second.AddFace(collection, 6), 6);
    second.Finalize();
    ExpectFreshAnswers(folder, {{2, 2}, {5, 5}, {6, 6}}, {1});
    EXPECT_TRUE(Exists(InfoFile(folder))) << "the cache was imported";
  }
}

// An export keeps the history of changes its own seekers do not hold: those of another program,
// with or without fast search, opened after the first export. The face the first adds after them
// lies above the other's new face, so the next load reads it again beside the exported one.
TEST(DataManagerSharedTest, AnExportKeepsTheHistoryOfOtherPrograms) {
  for (bool inChild : {false, true}) {
    for (uint32_t preference : {0u, kNoFastSearch}) {
      SCOPED_TRACE(std::string(Where(inChild)) + ", preference " + std::to_string(preference));
      DataFolder folder;
      SecondProgram second(folder, inChild);
      {
        ManagerPtr first = ExportedFolder(folder, 5);
        ASSERT_EQ(second.Open(preference), FR_OK);
        ASSERT_EQ(second.AddFace(1, 6), 6);
        ASSERT_EQ(second.DeleteFace(2), FR_OK);
        ASSERT_EQ(AddRandomFaces(first.get(), 1, 1, 7), std::vector<int64_t>{7});
        EXPECT_EQ(Export(first.get()), FR_OK);
      }
      second.Finalize();
      ExpectFreshAnswers(folder, {{1, 1}, {3, 3}, {6, 6}, {7, 7}}, {2});
    }
  }
}

// Another program's face that the export lacks lies below every face the export holds: the next
// load reads them all again from that id on, and adds only the missing one. hnswlib cannot take
// an element it holds again: updating one alone on its level reads a link list it lacks.
TEST(DataManagerSharedTest, AFaceBelowTheExportedOnesIsLoadedAlone) {
  DataFolder folder;
  ManagerPtr first = folder.Open();
  int64_t collection = 0;
  ASSERT_EQ(first->CreateFaceCollection("c", &collection), FR_OK);
  {
    ManagerPtr second = folder.Open(nullptr, kNoFastSearch);
    ASSERT_EQ(AddRandomFaces(second.get(), collection, 1, 1), std::vector<int64_t>{1});
  }
  // Sixty faces, added one at a time, leave one element alone on the index's top level.
  ASSERT_EQ(AddRandomFaces(first.get(), collection, 60, 2).back(), 61);
  ASSERT_EQ(Export(first.get()), FR_OK);
  first = ManagerPtr();
  ExpectFreshAnswers(folder, {{1, 1}, {2, 2}, {30, 30}, {61, 61}}, {});
}

// Clearing drops the faces of every scheme, and new faces take their ids again: no scheme's
// cache may still answer with a cleared face, whichever scheme and preference clears.
TEST(DataManagerSharedTest, ClearAllDataByAnotherSchemeDropsEveryCache) {
  for (uint32_t preference : {0u, kNoFastSearch}) {
    SCOPED_TRACE(preference);
    DataFolder folder;
    ExportedFolder(folder, 5)->Finalize();
    {
      ManagerPtr other = folder.OpenScheme(kOtherPlainType, preference);
      ASSERT_EQ(other->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr), FR_OK);
    }
    EXPECT_FALSE(Exists(InfoFile(folder)));
    {
      ManagerPtr writer = folder.Open(nullptr, kNoFastSearch);
      int64_t collection = 0;
      ASSERT_EQ(writer->CreateFaceCollection("new", &collection), FR_OK);
      ASSERT_EQ(AddRandomFaces(writer.get(), collection, 3, 100),
                (std::vector<int64_t>{1, 2, 3}));
    }
    ExpectFreshAnswers(folder, {{100, 1}, {102, 3}}, {1, 2, 3, 4, 5});
  }
}

// An object that stays open while another clears the database and enrols new faces, which take
// ids from 1 again: it never answers a cleared face under a new face's id, and finds the new ones.
TEST(DataManagerSharedTest, AnOpenObjectFollowsAClearByAnother) {
  for (uint32_t preference : {0u, kNoFastSearch}) {
    for (bool inChild : {false, true}) {
      SCOPED_TRACE(std::string(Where(inChild)) + ", preference " + std::to_string(preference));
      DataFolder folder;
      ManagerPtr open = folder.Open(nullptr, preference);
      int64_t collection = 0;
      ASSERT_EQ(open->CreateFaceCollection("old", &collection), FR_OK);
      ASSERT_EQ(AddRandomFaces(open.get(), collection, 3, 1), (std::vector<int64_t>{1, 2, 3}));
      {
        ManagerPtr clearing = folder.OpenScheme(kOtherPlainType, kNoFastSearch);
        ASSERT_EQ(clearing->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr), FR_OK);
      }
      SecondProgram second(folder, inChild);
      ASSERT_EQ(second.Open(kNoFastSearch), FR_OK);
      {
        ManagerPtr enrolling = folder.Open(nullptr, kNoFastSearch);
        ASSERT_EQ(enrolling->CreateFaceCollection("new", &collection), FR_OK);
      }
      ASSERT_EQ(second.AddFace(collection, 100), 1);
      EXPECT_EQ(BestMatch(open.get(), *RandomFeature(1)), FR_NOT_FOUND);
      EXPECT_EQ(BestMatch(open.get(), *RandomFeature(100)), 1);
      FR_FaceFeature feature{};
      feature.size = sizeof(feature);
      EXPECT_EQ(open->GetFaceFeature(2, &feature), OrviDataManager::kClearedElsewhere)
          << "face 2 is an id of before the clear";
    }
  }
}

// A refused second Initialize leaves the object on its first folder: what it clears and exports
// afterwards is that folder's, and the other folder stays untouched.
TEST(DataManagerSharedTest, RefusedSecondInitializeKeepsTheFirstFolder) {
  DataFolder first, second;
  ManagerPtr manager = ExportedFolder(first, 5);
  FR_DataManagerConfig refused = second.Config("");
  const FR_FaceFeatureScheme scheme = PlainScheme();
  ASSERT_EQ(manager->Initialize(&refused, &scheme), FR_CONFIG_ERROR);
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(3)), 3);
  ASSERT_EQ(manager->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr), FR_OK);
  EXPECT_FALSE(Exists(InfoFile(first)));
  ExpectFreshAnswers(first, {}, {1, 3, 5});
  int64_t collection = 0;
  ASSERT_EQ(manager->CreateFaceCollection("again", &collection), FR_OK);
  ASSERT_EQ(AddRandomFaces(manager.get(), collection, 1, 7), std::vector<int64_t>{1});
  ASSERT_EQ(Export(manager.get()), FR_OK);
  manager = ManagerPtr();
  EXPECT_TRUE(Exists(InfoFile(first)));
  EXPECT_FALSE(Exists(second.Path() + "/Halvex")) << "nothing was written to the refused folder";
  ExpectFreshAnswers(first, {{7, 1}}, {1});
}

// Two writers on one file: every call waits for the other's write lock instead of failing, and
// the exports of the first succeed throughout.
TEST(DataManagerSharedTest, TwoWritersAtOnceNeverFail) {
  constexpr int64_t kRounds = 60;
  for (bool inChild : {false, true}) {
    SCOPED_TRACE(Where(inChild));
    DataFolder folder;
    SecondProgram second(folder, inChild);
    ManagerPtr first = ExportedFolder(folder, 5);
    ASSERT_EQ(second.Open(kNoFastSearch), FR_OK);
    second.StartChurn(kRounds, 1000);
    int64_t failures = 0, failedExports = 0;
    for (int64_t round = 0; round < kRounds / 10; ++round) {
      failures += ChurnFaces(first.get(), kPlainType, 10, 2000 + static_cast<uint32_t>(round) * 10);
      failedExports += Export(first.get()) != FR_OK ? 1 : 0;
    }
    EXPECT_EQ(second.FinishChurn(), 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(failedExports, 0);
    second.Finalize();
    first = ManagerPtr();
    ExpectFreshAnswers(folder, {{1, 1}, {5, 5}}, {1000, 1000 + kRounds - 1, 2000, 2005});
  }
}

// One program exports again and again while another switches its cache import off, which removes
// the scheme's cache files and what an export killed midway left behind: that happens under the
// write lock, so no export in progress loses its files, and every export succeeds.
TEST(DataManagerSharedTest, ExportsSucceedWhileAnotherProgramSwitchesTheImportOff) {
  constexpr int kExports = 40;
  for (bool inChild : {false, true}) {
    SCOPED_TRACE(Where(inChild));
    DataFolder folder;
    SecondProgram second(folder, inChild);
    ManagerPtr first = ExportedFolder(folder, 300);
    ASSERT_EQ(second.Open(0), FR_OK);
    second.StartSwitchingImportOff(60, 10);
    int failedExports = 0;
    for (int i = 0; i < kExports; ++i) failedExports += Export(first.get()) != FR_OK ? 1 : 0;
    EXPECT_EQ(second.FinishChurn(), 0);
    EXPECT_EQ(failedExports, 0);
    second.Finalize();
  }
}

// Opening the database keeps the locks this process holds on its files, so another program
// opening it later finds it in use and joins it. Had the first program's locks gone, the second
// would rebuild the shared index of the write-ahead log under it, which every connection sees as
// a change of the file: SQLite's data_version moves.
TEST(DataManagerSharedTest, AnotherProgramJoinsAnOpenDatabase) {
  DataFolder folder;
  ChildManager child(folder);
  ManagerPtr first = folder.Open(nullptr, kNoFastSearch);
  int64_t collection = 0;
  ASSERT_EQ(first->CreateFaceCollection("c", &collection), FR_OK);
  AddRandomFaces(first.get(), collection, 3, 1);
  ManagerPtr second = folder.Open(nullptr, kNoFastSearch);
  RawDb watcher(folder.DbFile());
  const std::string before = watcher.Value("PRAGMA data_version");
  ASSERT_EQ(child.Call(ChildManager::kOpen, kNoFastSearch, kPlainType), FR_OK);
  EXPECT_EQ(watcher.Value("PRAGMA data_version"), before);
  ASSERT_EQ(child.Call(ChildManager::kAddFace, collection, 4), 4);
  EXPECT_NE(watcher.Value("PRAGMA data_version"), before) << "a commit does move it";
}

}  // namespace
}  // namespace data_manager_test

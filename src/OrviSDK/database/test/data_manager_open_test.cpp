// Which file a data manager works on: a second Initialize on another folder, a refused open, and
// the modes of everything it writes.
#include <sys/stat.h>

#include <functional>

#include "data_manager_util.h"
#include "face_test/refused_threads.h"
#include "orvi_test_util.h"

namespace data_manager_test {
namespace {

// The collection names and face count of a database file, as another program reads them.
std::string Contents(const std::string& file) {
  RawDb db(file);
  std::string text;
  for (const std::string& name : db.Column("SELECT name FROM OV_collection ORDER BY id")) {
    text += name + ",";
  }
  return text + db.Value("SELECT COUNT(*) FROM OV_face");
}

// A database under `password` with collection 1 "a" and face 1 (seed 1).
void MakeDatabase(const DataFolder& folder, const char* password) {
  ManagerPtr manager = folder.Open(password, kDataManagerPreferenceNoFastSearch);
  int64_t collection = 0, face = 0;
  ASSERT_EQ(manager->CreateFaceCollection("a", &collection), FR_OK);
  ASSERT_EQ(manager->AddFace(collection, RandomFeature(1).get(), &face), FR_OK);
}

TEST(DataManagerOpenTest, SecondInitializeOnAnotherFolderMovesToIt) {
  for (const char* firstPassword : {kPassword, "Wrong-pass1"}) {
    SCOPED_TRACE(firstPassword);
    DataFolder a, b;
    MakeDatabase(a, kPassword);
    const std::string before = Contents(a.DbFile());
    ManagerPtr manager = NewManager();
    const FR_FaceFeatureScheme scheme = PlainScheme();
    const FR_DataManagerConfig configA = a.Config(firstPassword);
    const FR_DataManagerConfig configB = b.Config();
    manager->Initialize(&configA, &scheme);
    ASSERT_EQ(manager->Initialize(&configB, &scheme), FR_OK);
    int count = 8;
    ASSERT_EQ(manager->QueryFaceCollection(0, nullptr, &count, nullptr), FR_OK);
    EXPECT_EQ(count, 0) << "the collections of A are not B's";
    int64_t collection = 0;
    ASSERT_EQ(manager->CreateFaceCollection("b", &collection), FR_OK);
    ASSERT_EQ(AddRandomFaces(manager.get(), collection, 2, 5).size(), 2u);
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(1)), FR_NOT_FOUND);
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(6)), 2);
    manager->Finalize();
    EXPECT_EQ(Contents(b.DbFile()), "b,2");
    EXPECT_EQ(Contents(a.DbFile()), before);
  }
}

// A refused open leaves nothing to work on: every operation answers -8 and the file keeps its
// bytes, so a wrong password can neither read nor wipe the faces.
TEST(DataManagerOpenTest, RefusedOpenClosesTheFile) {
  using Operation = std::function<int32_t(IOrviDataManager*)>;
  const uint8_t bytes[] = {1, 2, 3};
  std::unique_ptr<FR_FaceFeature> feature = RandomFeature(1);
  std::unique_ptr<FR_FaceFeature> out(new FR_FaceFeature());
  out->size = sizeof(FR_FaceFeature);
  const std::vector<std::pair<const char*, Operation>> operations = {
      {"CreateFaceCollection",
       [](IOrviDataManager* m) {
         int64_t id = 0;
         return m->CreateFaceCollection("x", &id);
       }},
      {"DeleteFaceCollection", [](IOrviDataManager* m) { return m->DeleteFaceCollection(1); }},
      {"QueryFaceCollection",
       [](IOrviDataManager* m) {
         int count = 1;
         return m->QueryFaceCollection(0, nullptr, &count, nullptr);
       }},
      {"QueryFaceCollectionByName",
       [](IOrviDataManager* m) {
         int count = 1;
         return m->QueryFaceCollectionByName("a", 0, nullptr, &count, nullptr);
       }},
      {"SetFaceCollectionCustomData",
       [&](IOrviDataManager* m) { return m->SetFaceCollectionCustomData(1, bytes, 3); }},
      {"GetFaceCollectionCustomData",
       [](IOrviDataManager* m) {
         BaseObject::scoped_refptr<BaseObject::IBlob> blob;
         return m->GetFaceCollectionCustomData(1, blob.put());
       }},
      {"GetFaceCollectionName",
       [](IOrviDataManager* m) {
         BaseObject::scoped_refptr<BaseObject::ICharString> name;
         return m->GetFaceCollectionName(1, name.put());
       }},
      {"SetFaceCollectionName",
       [](IOrviDataManager* m) { return m->SetFaceCollectionName(1, "x"); }},
      {"SearchSimilarFace",
       [&](IOrviDataManager* m) {
         FR_SimilarFaceResult result{};
         result.size = sizeof(result);
         int count = 1;
         return m->SearchSimilarFace(0.5f, -1, feature.get(), &result, &count);
       }},
      {"AddFace",
       [&](IOrviDataManager* m) {
         int64_t id = 0;
         return m->AddFace(1, feature.get(), &id);
       }},
      {"DeleteFace", [](IOrviDataManager* m) { return m->DeleteFace(1); }},
      {"QueryFace",
       [](IOrviDataManager* m) {
         int count = 1;
         return m->QueryFace(1, 0, nullptr, &count, nullptr);
       }},
      {"GetFaceCollectionFromFace",
       [](IOrviDataManager* m) {
         int64_t id = 0;
         return m->GetFaceCollectionFromFace(1, &id);
       }},
      {"SetFaceCustomData", [&](IOrviDataManager* m) { return m->SetFaceCustomData(1, bytes, 3); }},
      {"GetFaceCustomData",
       [](IOrviDataManager* m) {
         BaseObject::scoped_refptr<BaseObject::IBlob> blob;
         return m->GetFaceCustomData(1, blob.put());
       }},
      {"GetFaceFeature", [&](IOrviDataManager* m) { return m->GetFaceFeature(1, out.get()); }},
      {"DeleteFaces",
       [](IOrviDataManager* m) {
         BaseObject::scoped_refptr<IOrviDataManagerEx> ex;
         if (!m->QueryInterface(2, reinterpret_cast<void**>(ex.put()))) return int32_t{FR_FAIL};
         const int64_t ids[] = {1};
         return ex->DeleteFaces(ids, 1);
       }},
      {"GetPrecisionThreshold",
       [](IOrviDataManager* m) {
         float threshold = 0;
         return m->GetPrecisionThreshold(0, &threshold);
       }},
      {"ClearAllData",
       [](IOrviDataManager* m) {
         return m->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr);
       }},
      {"SyncAllData",
       [](IOrviDataManager* m) {
         return m->SetProperty("FaceDataManager::SyncAllData", nullptr, nullptr);
       }},
      {"ChangeDatabasePassword",
       [](IOrviDataManager* m) {
         return m->SetProperty("FaceDataManager::ChangeDatabasePassword",
                               const_cast<char*>("Other-pass1"), nullptr);
       }},
      {"ExportFastSearchCache",
       [](IOrviDataManager* m) {
         return m->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr);
       }},
      {"EnableImportFastSearchCache off",
       [](IOrviDataManager* m) {
         bool off = false;
         return m->SetProperty("FaceDataManager::EnableImportFastSearchCache", &off, nullptr);
       }},
  };
  struct Refusal {
    const char* password;
    int32_t expected;
  };
  for (const Refusal& refusal : {Refusal{"Wrong-pass1", FR_DATABASE_ENCRYPTION_INCORRECT_PASSWORD},
                                 Refusal{nullptr, FR_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA}}) {
    SCOPED_TRACE(refusal.expected);
    DataFolder folder;
    MakeDatabase(folder, kPassword);
    const std::string before = orvi_test::ReadText(folder.DbFile());
    ASSERT_FALSE(before.empty());
    {
      int32_t rc = 0;
      ManagerPtr manager = folder.Open(&rc, refusal.password);
      ASSERT_EQ(rc, refusal.expected);
      for (const auto& operation : operations) {
        EXPECT_EQ(operation.second(manager.get()), FR_NOT_INIT) << operation.first;
      }
    }
    EXPECT_TRUE(orvi_test::ReadText(folder.DbFile()) == before) << "the file's bytes changed";
    EXPECT_EQ(Contents(folder.DbFile()), "a,1");
  }
}

// A refused open removes none of the database's cache files, and the right password then imports
// them.
TEST(DataManagerOpenTest, RefusedOpenKeepsTheCacheFiles) {
  DataFolder folder;
  {
    ManagerPtr manager = folder.Open(kPassword);
    int64_t collection = 0;
    ASSERT_EQ(manager->CreateFaceCollection("a", &collection), FR_OK);
    AddRandomFaces(manager.get(), collection, 3, 1);
    ASSERT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
              FR_OK);
  }
  const std::string info = folder.CacheDir() + "/index_info9_0.dat";
  const std::string data = folder.CacheDir() + "/index_data9_0.dat";
  const std::string before = orvi_test::ReadText(info);
  {
    int32_t rc = 0;
    ManagerPtr manager = folder.Open(&rc, "Wrong-pass1");
    ASSERT_EQ(rc, FR_DATABASE_ENCRYPTION_INCORRECT_PASSWORD);
    bool off = false;
    EXPECT_EQ(manager->SetProperty("FaceDataManager::EnableImportFastSearchCache", &off, nullptr),
              FR_NOT_INIT);
  }
  EXPECT_EQ(orvi_test::ReadText(info), before);
  EXPECT_FALSE(orvi_test::ReadText(data).empty());
  ManagerPtr manager = folder.Open(kPassword);
  EXPECT_EQ(orvi_test::ReadText(info), before) << "the files were imported, not rebuilt";
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(2)), 2);
}

// A fast-search worker the system refuses fails Initialize and leaves nothing half-made: a new
// object is released cleanly and opens once threads may start, and an open object goes on with
// its faces.
TEST(DataManagerOpenTest, RefusedWorkerThreadLeavesNothingHalfMade) {
  face_test::ExpectInChildProcess([]() -> std::string {
    DataFolder folder;
    const FR_DataManagerConfig config = folder.Config();
    const FR_FaceFeatureScheme scheme = PlainScheme();
    ManagerPtr open = NewManager();
    int64_t collection = 0, face = 0;
    if (open->Initialize(&config, &scheme) != FR_OK ||
        open->CreateFaceCollection("c", &collection) != FR_OK ||
        open->AddFace(collection, RandomFeature(1).get(), &face) != FR_OK) {
      return "no database to start from";
    }
    ManagerPtr fresh = NewManager();
    int32_t freshResult = 0, openResult = 0;
    {
      face_test::AddressSpaceSqueeze squeeze;
      if (!squeeze.active()) return "the address space could not be squeezed";
      freshResult = fresh->Initialize(&config, &scheme);
      openResult = open->Initialize(&config, &scheme);
    }
    if (freshResult == FR_OK || openResult == FR_OK) return "Initialize passed without workers";
    if (BestMatch(open.get(), *RandomFeature(1)) != face) return "the open object lost its face";
    fresh = ManagerPtr();
    fresh = NewManager();
    if (fresh->Initialize(&config, &scheme) != FR_OK) return "no open once threads may start";
    if (BestMatch(fresh.get(), *RandomFeature(1)) != face) return "the new object misses the face";
    return "";
  });
}

// Face vectors are biometric data: nothing the data manager writes is open to other users,
// whatever the umask, and files an earlier build left open are closed at the next open.
TEST(DataManagerOpenTest, FilesAreClosedToOthers) {
  DataFolder folder;
  const std::vector<std::string> folders = {folder.DbDir(), folder.CacheDir()};
  const std::vector<std::string> files = {
      folder.DbFile(), folder.DbFile() + "-wal", folder.DbFile() + "-shm",
      folder.CacheDir() + "/index_data9_0.dat", folder.CacheDir() + "/index_info9_0.dat"};
  auto expectClosed = [&](const char* when) {
    for (const std::string& path : folders) {
      struct stat info {};
      ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
      EXPECT_EQ(info.st_mode & 0707, 0700u) << when << " " << path << " " << std::oct
                                            << info.st_mode;
    }
    for (const std::string& path : files) {
      struct stat info {};
      ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
      EXPECT_EQ(info.st_mode & 0717, 0600u) << when << " " << path << " " << std::oct
                                            << info.st_mode;
    }
  };
  const mode_t umask = ::umask(0);
  {
    ManagerPtr manager = ExportedFolder(folder, 3);
    expectClosed("open");
    // As an earlier build left them.
    for (const std::string& path : folders) ::chmod(path.c_str(), 0775);
    for (const std::string& path : files) ::chmod(path.c_str(), 0664);
    ManagerPtr again = folder.Open();
    expectClosed("reopened");
  }
  ::umask(umask);
  for (const std::string& path : folders) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0007, 0u) << "closed " << path;
  }
  struct stat info {};
  ASSERT_EQ(::lstat(folder.DbFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0007, 0u) << "closed";
}

}  // namespace
}  // namespace data_manager_test

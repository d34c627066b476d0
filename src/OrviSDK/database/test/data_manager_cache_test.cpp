// The fast-search cache files: export, import with the history replay, and every road that
// refuses them and rebuilds the seekers from the database.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "data_manager_util.h"
#include "face_test/refused_threads.h"
#include "orvi_test_util.h"

namespace data_manager_test {
namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

ino_t Inode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string InfoFile(const DataFolder& folder) { return folder.CacheDir() + "/index_info9_0.dat"; }
std::string DataFile(const DataFolder& folder) { return folder.CacheDir() + "/index_data9_0.dat"; }

TEST(DataManagerCacheTest, ExportWritesTheInfoFileAndTimestamp) {
  DataFolder folder;
  ManagerPtr manager = ExportedFolder(folder);
  const std::string info = orvi_test::ReadText(InfoFile(folder));
  const size_t lineEnd = info.find('\n');
  ASSERT_NE(lineEnd, std::string::npos);
  EXPECT_EQ(info.substr(0, lineEnd), DataFile(folder));
  RawDb db(folder.DbFile());
  EXPECT_EQ(db.Value("SELECT key_value FROM OV_status WHERE key_name="
                     "'cacheSaveTimeindex_info9_0.dat'"),
            info.substr(lineEnd + 1));
  EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ov_history"), "0");
}

// Faces added and deleted after an export are replayed into the imported seekers.
TEST(DataManagerCacheTest, ImportReplaysTheHistory) {
  DataFolder folder;
  {
    ManagerPtr manager = ExportedFolder(folder);
    const std::vector<int64_t> added = AddRandomFaces(manager.get(), 1, 3, 101);
    EXPECT_EQ(added, (std::vector<int64_t>{101, 102, 103}));
    ASSERT_EQ(manager->DeleteFace(50), FR_OK);
  }
  ManagerPtr manager = folder.Open();
  EXPECT_TRUE(Exists(InfoFile(folder))) << "the cache was imported, not rebuilt";
  for (uint32_t seed : {1u, 49u, 51u, 100u, 101u, 102u, 103u}) {
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(seed)), seed) << seed;
  }
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(50)), FR_NOT_FOUND);
  // The imported faces keep their features in the cache.
  std::unique_ptr<FR_FaceFeature> out(new FR_FaceFeature());
  out->size = sizeof(FR_FaceFeature);
  ASSERT_EQ(manager->GetFaceFeature(102, out.get()), FR_OK);
  EXPECT_EQ(out->featureData[7], RandomFeature(102)->featureData[7]);
}

// A timestamp that does not match the info file refuses the files; the rebuild from the
// database holds no face that is gone from it.
TEST(DataManagerCacheTest, StaleTimestampRebuilds) {
  DataFolder folder;
  ExportedFolder(folder)->Finalize();
  {
    RawDb db(folder.DbFile());
    ASSERT_EQ(db.Exec("DELETE FROM OV_face WHERE id=20; UPDATE OV_status SET key_value='1' "
                      "WHERE key_name='cacheSaveTimeindex_info9_0.dat'"),
              SQLITE_OK);
  }
  ManagerPtr manager = folder.Open();
  EXPECT_FALSE(Exists(InfoFile(folder)));
  EXPECT_FALSE(Exists(DataFile(folder)));
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(20)), FR_NOT_FOUND);
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(21)), 21);
}

TEST(DataManagerCacheTest, ImportSwitchOffRemovesTheFiles) {
  DataFolder folder;
  ManagerPtr manager = ExportedFolder(folder);
  ASSERT_TRUE(Exists(DataFile(folder)));
  bool off = false;
  EXPECT_EQ(manager->SetProperty("FaceDataManager::EnableImportFastSearchCache", &off, nullptr),
            FR_OK);
  EXPECT_FALSE(Exists(InfoFile(folder)));
  EXPECT_FALSE(Exists(DataFile(folder)));
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(5)), 5);
}

TEST(DataManagerCacheTest, NoDeletedFaceAfterClearAllDataFollowingAnExport) {
  DataFolder folder;
  {
    ManagerPtr manager = ExportedFolder(folder);
    ASSERT_EQ(manager->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr), FR_OK);
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(3)), FR_NOT_FOUND);
    int64_t collection = 0, face = 0;
    ASSERT_EQ(manager->CreateFaceCollection("new", &collection), FR_OK);
    ASSERT_EQ(manager->AddFace(collection, RandomFeature(1000).get(), &face), FR_OK);
    EXPECT_EQ(face, 1);
  }
  ManagerPtr manager = folder.Open();
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(3)), FR_NOT_FOUND);
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(1)), FR_NOT_FOUND);
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(1000)), 1);
}

// Changes made while fast search is off reach the next fast open: a face deleted then is never
// found again, and a face added then is found. The search finds exactly what the listing shows.
TEST(DataManagerCacheTest, ChangesWithFastSearchOffReachTheNextFastOpen) {
  DataFolder folder;
  int64_t kept = 0, dropped = 0;
  {
    ManagerPtr manager = folder.Open();
    ASSERT_EQ(manager->CreateFaceCollection("kept", &kept), FR_OK);
    ASSERT_EQ(manager->CreateFaceCollection("dropped", &dropped), FR_OK);
    ASSERT_EQ(AddRandomFaces(manager.get(), kept, 5, 1), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(AddRandomFaces(manager.get(), dropped, 1, 6), std::vector<int64_t>{6});
    ASSERT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
              FR_OK);
  }
  {
    ManagerPtr manager = folder.Open(nullptr, kDataManagerPreferenceNoFastSearch);
    ASSERT_EQ(manager->DeleteFace(1), FR_OK);
    ASSERT_EQ(AddRandomFaces(manager.get(), kept, 1, 7), std::vector<int64_t>{7});
    ASSERT_EQ(manager->DeleteFaceCollection(dropped), FR_OK);
  }
  ManagerPtr manager = folder.Open();
  int64_t listed[8] = {};
  int count = 8;
  ASSERT_EQ(manager->QueryFace(kept, 0, listed, &count, nullptr), FR_OK);
  ASSERT_EQ(std::vector<int64_t>(listed, listed + count), (std::vector<int64_t>{2, 3, 4, 5, 7}));
  for (int64_t id : {2, 3, 4, 5, 7}) {
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(static_cast<uint32_t>(id))), id);
  }
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(1)), FR_NOT_FOUND);
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(6)), FR_NOT_FOUND);
}

// Ids restart at 1 after ClearAllData, so cache files kept past it would show an old person's
// vector as a new person's face.
TEST(DataManagerCacheTest, ClearAllDataWithFastSearchOffDropsTheCache) {
  DataFolder folder;
  ExportedFolder(folder)->Finalize();
  {
    ManagerPtr manager = folder.Open(nullptr, kDataManagerPreferenceNoFastSearch);
    ASSERT_EQ(manager->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr), FR_OK);
    EXPECT_FALSE(Exists(InfoFile(folder)));
    EXPECT_FALSE(Exists(DataFile(folder)));
    int64_t collection = 0;
    ASSERT_EQ(manager->CreateFaceCollection("new", &collection), FR_OK);
    ASSERT_EQ(AddRandomFaces(manager.get(), collection, 1, 1000), std::vector<int64_t>{1});
  }
  ManagerPtr manager = folder.Open();
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(1)), FR_NOT_FOUND);
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(2)), FR_NOT_FOUND);
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(1000)), 1);
}

// An info file that names any other file is refused, and that file is neither read nor deleted.
TEST(DataManagerCacheTest, InfoFileNamingAnotherFileIsRefused) {
  DataFolder folder;
  ExportedFolder(folder)->Finalize();
  const std::string other = folder.Path() + "/precious.dat";
  { std::ofstream(other) << "keep me"; }
  const std::string info = orvi_test::ReadText(InfoFile(folder));
  {
    std::ofstream rewrite(InfoFile(folder), std::ios::trunc);
    rewrite << other << info.substr(info.find('\n'));
  }
  ManagerPtr manager = folder.Open();
  EXPECT_EQ(orvi_test::ReadText(other), "keep me");
  EXPECT_FALSE(Exists(InfoFile(folder)));
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(42)), 42);
}

// An export that cannot write its files fails and leaves the earlier export, the history and
// the timestamp as they were. Mode bits do not stop root, so the check runs as another user.
TEST(DataManagerCacheTest, FailedExportKeepsTheEarlierOne) {
  DataFolder folder;
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
    ManagerPtr manager = ExportedFolder(folder);
    const std::string before = orvi_test::ReadText(InfoFile(folder));
    if (before.empty() || manager->DeleteFace(7) != FR_OK) ::_exit(11);
    ::chmod(folder.CacheDir().c_str(), 0500);
    const int32_t rc =
        manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr);
    ::chmod(folder.CacheDir().c_str(), 0700);
    if (rc != FR_FAIL) ::_exit(12);
    if (orvi_test::ReadText(InfoFile(folder)) != before) ::_exit(13);
    RawDb db(folder.DbFile());
    if (db.Value("SELECT COUNT(*) FROM ov_history") != "1") ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

off_t FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// A file-size limit cuts the exported index short (as a full disk would): the export fails, and
// the earlier export with its timestamp and history stays usable.
TEST(DataManagerCacheTest, ExportCutShortFailsAndKeepsTheEarlierOne) {
  face_test::ExpectInChildProcess([]() -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);
    DataFolder folder;
    ManagerPtr manager = ExportedFolder(folder, 300);
    if (manager->DeleteFace(7) != FR_OK) return "no face deleted";
    // An empty write-ahead log keeps the database's own writes far below the limit.
    if (manager->SetProperty("FaceDataManager::SyncAllData", nullptr, nullptr) != FR_OK) {
      return "no checkpoint";
    }
    const off_t index = FileSize(DataFile(folder));
    if (index < 512 * 1024) return "an index of " + std::to_string(index) + " bytes";
    const std::string info = orvi_test::ReadText(InfoFile(folder));
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(index / 2);
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) return "no file-size limit";
    const int32_t rc =
        manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    if (rc != FR_FAIL) return "the cut-short export answered " + std::to_string(rc);
    if (orvi_test::ReadText(InfoFile(folder)) != info) return "the info file changed";
    if (FileSize(DataFile(folder)) != index) return "the data file changed";
    RawDb db(folder.DbFile());
    if (db.Value("SELECT COUNT(*) FROM ov_history") != "1") return "the history changed";
    manager = folder.Open();
    if (orvi_test::ReadText(InfoFile(folder)) != info) return "the earlier export was refused";
    if (BestMatch(manager.get(), *RandomFeature(7)) != FR_NOT_FOUND) return "face 7 found";
    if (BestMatch(manager.get(), *RandomFeature(8)) != 8) return "face 8 missed";
    return "";
  });
}

// A database that refuses one of the export's own writes (a trigger stands in for a full disk):
// the export fails, and the timestamp and the history are kept together, so the next start
// refuses the new files and rebuilds.
TEST(DataManagerCacheTest, RefusedDatabaseWriteFailsTheExport) {
  const char* const refusals[] = {
      "CREATE TRIGGER refuse BEFORE UPDATE ON OV_status BEGIN SELECT RAISE(ABORT, 'full'); END",
      "CREATE TRIGGER refuse BEFORE DELETE ON OV_history BEGIN SELECT RAISE(ABORT, 'full'); END",
  };
  const std::string timestamp =
      "SELECT key_value FROM OV_status WHERE key_name='cacheSaveTimeindex_info9_0.dat'";
  for (const char* refusal : refusals) {
    DataFolder folder;
    {
      ManagerPtr manager = ExportedFolder(folder);
      ASSERT_EQ(manager->DeleteFace(7), FR_OK);
      RawDb db(folder.DbFile());
      const std::string exported = db.Value(timestamp);
      ASSERT_EQ(db.Exec(refusal), SQLITE_OK);
      // The trigger changes the file's schema, which the object takes for another program's
      // clear and loads again at its next call; the search lets that happen before the export.
      ASSERT_EQ(BestMatch(manager.get(), *RandomFeature(8)), 8) << refusal;
      EXPECT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
                FR_FAIL)
          << refusal;
      EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ov_history"), "1") << refusal;
      EXPECT_EQ(db.Value(timestamp), exported) << refusal;
      ASSERT_EQ(db.Exec("DROP TRIGGER refuse"), SQLITE_OK);
    }
    ManagerPtr manager = folder.Open();
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(7)), FR_NOT_FOUND) << refusal;
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(8)), 8) << refusal;
  }
}

// Every face of `live` (face id -> seed of its feature) is found with its own feature.
void ExpectAllFound(IOrviDataManager* manager, const std::map<int64_t, uint32_t>& live,
                    const std::string& when) {
  for (const auto& face : live) {
    EXPECT_EQ(BestMatch(manager, *RandomFeature(face.second)), face.first) << when;
  }
}

// Enrolment that turns its faces over at every start, exporting at every end: the exported
// index keeps every deleted face, and the faces added among them, during a session or replayed
// at the next start, must still be found with their own features.
TEST(DataManagerCacheTest, FacesAddedAmongManyDeletedOnesAreFound) {
  DataFolder folder;
  std::map<int64_t, uint32_t> live;
  int64_t collection = 0;
  {
    ManagerPtr manager = folder.Open();
    ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
    const std::vector<int64_t> ids = AddRandomFaces(manager.get(), collection, 150, 1);
    for (size_t i = 0; i < ids.size(); ++i) live[ids[i]] = static_cast<uint32_t>(1 + i);
    ASSERT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
              FR_OK);
  }
  constexpr int kSessions = 10;
  for (int session = 1; session <= kSessions; ++session) {
    const std::string when = "session " + std::to_string(session);
    ManagerPtr manager = folder.Open();
    for (const auto& face : live) ASSERT_EQ(manager->DeleteFace(face.first), FR_OK);
    live.clear();
    const uint32_t firstSeed = 1000u * static_cast<uint32_t>(session);
    const std::vector<int64_t> ids = AddRandomFaces(manager.get(), collection, 10, firstSeed);
    for (size_t i = 0; i < ids.size(); ++i) live[ids[i]] = firstSeed + static_cast<uint32_t>(i);
    ExpectAllFound(manager.get(), live, when);
    // The last session leaves its changes to the history, for the next start to replay.
    if (session < kSessions) {
      ASSERT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
                FR_OK);
    }
  }
  ManagerPtr manager = folder.Open();
  ExpectAllFound(manager.get(), live, "after the replay");
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(1)), FR_NOT_FOUND);
}

// The same turnover inside one long session, with no start in between: once deleted faces
// outnumber the live ones the index is made again, so the faces added among them are found.
TEST(DataManagerCacheTest, FacesAddedAmongManyDeletedOnesInOneSessionAreFound) {
  DataFolder folder;
  ManagerPtr manager = folder.Open();
  int64_t collection = 0;
  ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
  std::map<int64_t, uint32_t> live;
  const std::vector<int64_t> ids = AddRandomFaces(manager.get(), collection, 150, 1);
  for (size_t i = 0; i < ids.size(); ++i) live[ids[i]] = static_cast<uint32_t>(1 + i);
  for (int round = 1; round <= 10; ++round) {
    for (const auto& face : live) ASSERT_EQ(manager->DeleteFace(face.first), FR_OK);
    live.clear();
    const uint32_t firstSeed = 1000u * static_cast<uint32_t>(round);
    const std::vector<int64_t> added = AddRandomFaces(manager.get(), collection, 10, firstSeed);
    for (size_t i = 0; i < added.size(); ++i) live[added[i]] = firstSeed + static_cast<uint32_t>(i);
    ExpectAllFound(manager.get(), live, "round " + std::to_string(round));
  }
  EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(1)), FR_NOT_FOUND);
}

// An import whose index is mostly deleted faces is rebuilt from the database and exported again
// without them; the answers stay the same, and the next start imports the compact files.
TEST(DataManagerCacheTest, MostlyDeletedImportIsRebuiltAndExportedCompact) {
  DataFolder folder;
  {
    ManagerPtr manager = ExportedFolder(folder, 100);
    for (int64_t id = 1; id <= 80; ++id) ASSERT_EQ(manager->DeleteFace(id), FR_OK);
    EXPECT_EQ(AddRandomFaces(manager.get(), 1, 5, 101),
              (std::vector<int64_t>{101, 102, 103, 104, 105}));
  }
  ASSERT_EQ(ReadIndexCounts(DataFile(folder)).elements, 100u);
  auto checkAnswers = [](IOrviDataManager* manager) {
    for (uint32_t seed : {1u, 80u}) {
      EXPECT_EQ(BestMatch(manager, *RandomFeature(seed)), FR_NOT_FOUND) << seed;
    }
    for (uint32_t seed : {81u, 90u, 100u, 101u, 105u}) {
      EXPECT_EQ(BestMatch(manager, *RandomFeature(seed)), seed) << seed;
    }
  };
  std::string info;
  ino_t infoInode = 0;
  {
    ManagerPtr manager = folder.Open();
    checkAnswers(manager.get());
    const IndexCounts counts = ReadIndexCounts(DataFile(folder));
    EXPECT_EQ(counts.objects, 25u);
    EXPECT_EQ(counts.elements, 25u);
    info = orvi_test::ReadText(InfoFile(folder));
    infoInode = Inode(InfoFile(folder));
    RawDb db(folder.DbFile());
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ov_history"), "0");
    EXPECT_EQ(db.Value("SELECT key_value FROM OV_status WHERE key_name="
                       "'cacheSaveTimeindex_info9_0.dat'"),
              info.substr(info.rfind('\n') + 1));
  }
  ManagerPtr manager = folder.Open();
  EXPECT_EQ(Inode(InfoFile(folder)), infoInode) << "the compact files are imported as they are";
  checkAnswers(manager.get());
}

// The same refusals met by an object that loaded the cache after they were in place: the
// database's refusal fails the export before any file is replaced, so the earlier export with
// its history is still imported.
TEST(DataManagerCacheTest, RefusedDatabaseWriteKeepsTheEarlierExport) {
  const char* const refusals[] = {
      "CREATE TRIGGER refuse BEFORE UPDATE ON OV_status BEGIN SELECT RAISE(ABORT, 'full'); END",
      "CREATE TRIGGER refuse BEFORE DELETE ON ov_history BEGIN SELECT RAISE(ABORT, 'full'); END",
  };
  for (const char* refusal : refusals) {
    SCOPED_TRACE(refusal);
    DataFolder folder;
    ExportedFolder(folder)->Finalize();
    ASSERT_EQ(RawDb(folder.DbFile()).Exec(refusal), SQLITE_OK);
    const std::string info = orvi_test::ReadText(InfoFile(folder));
    const ino_t dataInode = Inode(DataFile(folder));
    {
      ManagerPtr manager = folder.Open();
      ASSERT_EQ(manager->DeleteFace(7), FR_OK);
      EXPECT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
                FR_FAIL);
    }
    EXPECT_EQ(Inode(DataFile(folder)), dataInode) << "the data file was replaced";
    EXPECT_EQ(orvi_test::ReadText(InfoFile(folder)), info);
    RawDb db(folder.DbFile());
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ov_history"), "1");
    ASSERT_EQ(db.Exec("DROP TRIGGER refuse"), SQLITE_OK);
    ManagerPtr manager = folder.Open();
    EXPECT_EQ(orvi_test::ReadText(InfoFile(folder)), info) << "the earlier export was imported";
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(7)), FR_NOT_FOUND);
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(8)), 8);
  }
}

}  // namespace
}  // namespace data_manager_test

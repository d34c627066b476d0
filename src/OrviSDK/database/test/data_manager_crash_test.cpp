// A process killed while it writes: every face acknowledged before the kill is there after
// reopening, the file is intact, and the search finds what it should.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "LogMessage.h"
#include "data_manager_util.h"
#include "recording_sink.h"

namespace data_manager_test {
namespace {

// Runs `body` in a child that reports acknowledged face ids through a pipe, and kills it with
// SIGKILL once `acknowledgements` ids arrived; the ids.
std::vector<int64_t> KillAfter(int acknowledgements, const std::function<void(int fd)>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<int64_t> ids;
  int64_t id = 0;
  while (static_cast<int>(ids.size()) < acknowledgements &&
         ::read(fds[0], &id, sizeof(id)) == static_cast<ssize_t>(sizeof(id))) {
    ids.push_back(id);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  return ids;
}

void Report(int fd, int64_t id) {
  if (::write(fd, &id, sizeof(id)) != static_cast<ssize_t>(sizeof(id))) ::_exit(1);
}

void ExpectAllThere(const DataFolder& folder, const std::vector<int64_t>& ids) {
  {
    RawDb db(folder.DbFile());
    EXPECT_EQ(db.Value("PRAGMA integrity_check"), "ok");
  }
  ManagerPtr manager = folder.Open();
  for (int64_t id : ids) {
    EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(static_cast<uint32_t>(id))), id);
  }
}

TEST(DataManagerCrashTest, KilledWhileAddingFaces) {
  DataFolder folder;
  {
    ManagerPtr manager = folder.Open();
    int64_t collection = 0;
    ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
    AddRandomFaces(manager.get(), collection, 20, 1);
    ASSERT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
              FR_OK);
  }
  std::vector<int64_t> ids = KillAfter(60, [&folder](int fd) {
    ManagerPtr manager = folder.Open();
    for (uint32_t seed = 21;; ++seed) {
      int64_t id = 0;
      if (manager->AddFace(1, RandomFeature(seed).get(), &id) != FR_OK || id != seed) ::_exit(2);
      Report(fd, id);
    }
  });
  ASSERT_EQ(ids.size(), 60u);
  for (int64_t id = 1; id <= 20; ++id) ids.push_back(id);
  ExpectAllThere(folder, ids);
}

TEST(DataManagerCrashTest, KilledWhileExporting) {
  DataFolder folder;
  {
    ManagerPtr manager = folder.Open();
    int64_t collection = 0;
    ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
    AddRandomFaces(manager.get(), collection, 300, 1);
  }
  // Each round deletes nothing and adds one face, then exports; the kill lands anywhere.
  std::vector<int64_t> ids = KillAfter(8, [&folder](int fd) {
    ManagerPtr manager = folder.Open();
    for (uint32_t seed = 301;; ++seed) {
      int64_t id = 0;
      if (manager->AddFace(1, RandomFeature(seed).get(), &id) != FR_OK) ::_exit(2);
      Report(fd, id);
      manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr);
    }
  });
  ASSERT_EQ(ids.size(), 8u);
  for (int64_t id = 1; id <= 300; id += 13) ids.push_back(id);
  ExpectAllThere(folder, ids);
}

// A file the process may not write: every change fails with -31 and the write error is logged.
TEST(DataManagerCrashTest, ReadOnlyFileRefusesChanges) {
  DataFolder folder;
  folder.Open(nullptr, kDataManagerPreferenceNoFastSearch)->Finalize();
  // As root the mode alone does not stop writes, so the check runs as another user.
  const int status = [&folder]() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::chmod(folder.Path().c_str(), 0755);
      ::chmod(folder.DbFile().c_str(), 0444);
      if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
      orvi_test::RecordingSink sink;
      Logger::LogMessage::SetLogSink(&sink);
      int32_t rc = 0;
      ManagerPtr manager = folder.Open(&rc, nullptr, kDataManagerPreferenceNoFastSearch);
      if (rc != FR_OK) ::_exit(21);
      int64_t id = 0;
      if (manager->CreateFaceCollection("c", &id) != FR_DATABASE_ERROR) ::_exit(22);
      bool logged = false;
      for (const auto& record : sink.Records()) {
        logged |= record.second == hv_utility::LS_ERROR &&
                  record.first.find(
                      "orvi.fdb file does not access to write successfully with "
                      "error code -31") != std::string::npos;
      }
      ::_exit(logged ? 0 : 23);
    }
    int result = 0;
    ::waitpid(pid, &result, 0);
    return WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  }();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace data_manager_test

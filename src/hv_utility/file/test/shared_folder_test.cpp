#include "hv_utility/file/shared_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "face_test/temp_dir.h"
#include "hv_utility/logging/test/log_capture.h"

namespace hv_utility {
namespace fileutils {
namespace {

namespace fs = std::filesystem;

std::string SharedFolderRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SharedFolderWrite(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t SharedFolderMode(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// The component "b", at the end of the way or on it, may be something other than a folder; only
// folders are entered, and nothing is made or written where a link points.
TEST(SharedFolderTest, TheWayRunsThroughFoldersOnly) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> plant;
    SharedFolderStatus status;
  };
  const std::vector<Case> cases = {
      {"a folder",
       [](const std::string& path, const std::string&) { fs::create_directories(path + "/c"); },
       SharedFolderStatus::kOpened},
      {"nothing", [](const std::string&, const std::string&) {}, SharedFolderStatus::kMissing},
      {"a link to a folder",
       [](const std::string& path, const std::string& elsewhere) {
         fs::create_directory_symlink(elsewhere, path);
       },
       SharedFolderStatus::kNotFolder},
      {"a file", [](const std::string& path, const std::string&) { SharedFolderWrite(path, "x"); },
       SharedFolderStatus::kNotFolder},
      {"a FIFO",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       SharedFolderStatus::kNotFolder},
  };
  for (const Case& c : cases) {
    for (const bool last : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (last ? " at the end" : " on the way"));
      face_test::TempDir dir;
      const std::string elsewhere = dir / "elsewhere";
      fs::create_directories(elsewhere + "/c");
      fs::create_directory(dir / "a");
      c.plant(dir / "a/b", elsewhere);
      const std::vector<std::string> names =
          last ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a", "b", "c"};

      SharedFolder folder;
      EXPECT_EQ(SharedFolder::Walk(dir.path().string(), names, false, &folder), c.status);
      EXPECT_EQ(folder.IsOpen(), c.status == SharedFolderStatus::kOpened);

      // Making what is missing makes only what is missing.
      const bool enters =
          c.status == SharedFolderStatus::kOpened || c.status == SharedFolderStatus::kMissing;
      SharedFolder made;
      EXPECT_EQ(SharedFolder::Walk(dir.path().string(), names, true, &made),
                enters ? SharedFolderStatus::kOpened : SharedFolderStatus::kNotFolder);
      EXPECT_EQ(made.ReplaceFile("data.json", "written"), enters);
      EXPECT_EQ(fs::is_regular_file(dir / (last ? "a/b/data.json" : "a/b/c/data.json")), enters);
      EXPECT_TRUE(fs::is_empty(elsewhere + "/c"));
      EXPECT_FALSE(fs::exists(elsewhere + "/data.json"));
    }
  }
}

TEST(SharedFolderTest, FoldersMadeOnTheWayGetTheSharedModeUnderAnyMask) {
  face_test::TempDir dir;
  const mode_t saved = ::umask(077);
  SharedFolder folder;
  const SharedFolderStatus made =
      SharedFolder::Walk(dir.path().string(), {"Halvex", "OrviSDK", "TroubleShoot"}, true, &folder);
  ::umask(saved);
  ASSERT_EQ(made, SharedFolderStatus::kOpened);
  EXPECT_EQ(folder.path(), dir / "Halvex/OrviSDK/TroubleShoot");
  for (const char* path : {"Halvex", "Halvex/OrviSDK", "Halvex/OrviSDK/TroubleShoot"}) {
    const mode_t mode = SharedFolderMode(dir / path) & 07777;
    EXPECT_TRUE(mode == 0775 || mode == 0755) << path << " " << std::oct << mode;
  }
  // A folder that was there keeps its mode.
  ASSERT_EQ(::chmod((dir / "Halvex").c_str(), 0700), 0);
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {"Halvex"}, true, &folder),
            SharedFolderStatus::kOpened);
  EXPECT_EQ(SharedFolderMode(dir / "Halvex") & 07777, 0700u);
}

// Names that would lead out of the folder are no names in it.
TEST(SharedFolderTest, OnlySingleNamesAreTaken) {
  face_test::TempDir dir;
  fs::create_directories(dir / "a/b");
  SharedFolderWrite(dir / "secret", "secret");
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {"a"}, false, &folder),
            SharedFolderStatus::kOpened);
  for (const std::string name : {"", ".", "..", "b/../../secret", "../secret"}) {
    SCOPED_TRACE(name);
    std::string text;
    EXPECT_EQ(folder.ReadFile(name, 100, &text), SharedFileStatus::kFailed);
    EXPECT_FALSE(folder.ReplaceFile(name, "replaced"));
    SharedFolder below;
    EXPECT_EQ(SharedFolder::Walk(dir.path().string(), {"a", name}, true, &below),
              SharedFolderStatus::kFailed);
  }
  EXPECT_EQ(SharedFolderRead(dir / "secret"), "secret");
}

// Once reached, a folder stays the one every file operation works in, whatever is done to its
// path afterwards: a link renamed over a folder on the way redirects nothing.
TEST(SharedFolderTest, FilesAreReachedThroughTheFolderHeldNotItsPath) {
  face_test::TempDir dir;
  fs::create_directories(dir / "data/Halvex/TroubleShoot");
  fs::create_directories(dir / "elsewhere/TroubleShoot");
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir / "data", {"Halvex", "TroubleShoot"}, false, &folder),
            SharedFolderStatus::kOpened);
  fs::rename(dir / "data/Halvex", dir / "data/moved");
  fs::create_directory_symlink(dir / "elsewhere", dir / "data/Halvex");

  ASSERT_TRUE(folder.ReplaceFile("data.json", "{}"));
  FdFile file;
  ASSERT_EQ(folder.OpenFile("day.log", O_WRONLY | O_APPEND | O_CREAT, &file),
            SharedFileStatus::kOpened);
  std::string text;
  EXPECT_EQ(folder.ReadFile("data.json", 100, &text), SharedFileStatus::kOpened);
  EXPECT_EQ(text, "{}");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere/TroubleShoot"));
  EXPECT_EQ(SharedFolderRead(dir / "data/moved/TroubleShoot/data.json"), "{}");
  EXPECT_TRUE(fs::exists(dir / "data/moved/TroubleShoot/day.log"));
}

// A second holder waits at most its limit, and takes the lock once the first lets it go; the lock
// belongs to each opening of the folder, as it does to each program.
TEST(SharedFolderTest, TheLockIsTakenInTurnAndWaitedForBoundedly) {
  face_test::TempDir dir;
  SharedFolder first;
  SharedFolder second;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &first),
            SharedFolderStatus::kOpened);
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &second),
            SharedFolderStatus::kOpened);
  {
    const SharedFolder::ExclusiveLock held(first);
    ASSERT_TRUE(held.IsHeld());
    const SharedFolder::ExclusiveLock refused(second, std::chrono::milliseconds(20));
    EXPECT_FALSE(refused.IsHeld());
  }
  const SharedFolder::ExclusiveLock taken(second, std::chrono::milliseconds(20));
  EXPECT_TRUE(taken.IsHeld());
  const SharedFolder::ExclusiveLock not_open(SharedFolder(), std::chrono::milliseconds(20));
  EXPECT_FALSE(not_open.IsHeld());
}

TEST(SharedFolderTest, Reports) {
  hv_utility::testing::StderrCapture capture;
  ReportNotFolder("/a/b", "left as it is");
  ReportLockedFolder("/a/c", "not written");
  EXPECT_EQ(capture.Take(),
            "/a/b is not a folder: left as it is\n"
            "/a/c is locked by another program: not written\n");
}

}  // namespace
}  // namespace fileutils
}  // namespace hv_utility

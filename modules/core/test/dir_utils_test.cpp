/*
 * Checks the directory helpers against real folders: existence tests, creation with exact
 * permissions, cleaning, listing and running a program. Each test that needs files works inside
 * its own temporary directory and looks at what the helpers leave behind in the file system or in
 * the output list. Tests that change the working directory or the creation mask, both shared by
 * the whole process, hold a guard that puts them back.
 */
#include "dir_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "face_test/temp_dir.h"

namespace qoral {
namespace kovis {
namespace {

namespace fs = std::filesystem;

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Keeps the set-user-ID, set-group-ID and sticky bits along with the nine access bits, so an
// unexpected special bit fails the comparison too.
mode_t PermissionBits(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::vector<std::string> SortedNames(const std::vector<CVFilePath>& entries) {
  std::vector<std::string> names;
  for (const CVFilePath& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Restores the working directory and the creation mask a test changes.
class ProcessStateGuard {
 public:
  // umask can only be read by setting it, so it is set to 0 for a moment and put back at once.
  ProcessStateGuard() : cwd_(fs::current_path()), mask_(umask(0)) { umask(mask_); }
  ~ProcessStateGuard() {
    fs::current_path(cwd_);
    umask(mask_);
  }

 private:
  fs::path cwd_;
  mode_t mask_;
};

TEST(DirUtilsTest, DirExistsOnlyForDirectories) {
  face_test::TempDir dir;
  Touch(dir / "file");
  fs::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_TRUE(IsDirExist(dir.path().string()));
  EXPECT_TRUE(IsDirExist(dir / "link"));
  EXPECT_FALSE(IsDirExist(dir / "file"));
  EXPECT_FALSE(IsDirExist(dir / "missing"));
  EXPECT_FALSE(IsDirExist(""));
}

TEST(DirUtilsTest, MkDirCreatesRelativeParentsWithExactModeWhateverTheMask) {
  face_test::TempDir dir;
  // Declared after the temporary directory and so destroyed before it: the process has left the
  // folder by the time dir is destroyed.
  ProcessStateGuard guard;
  fs::current_path(dir.path());
  umask(0077);
  // Under mask 0077 a plain mkdir with 0755 would give 0700, so the expected 0755 shows that the
  // mask is overcome at each level.
  MkDir("a/b/c", 0755, false);
  for (const char* path : {"a", "a/b", "a/b/c"}) {
    EXPECT_TRUE(IsDirExist(dir / path)) << path;
    EXPECT_EQ(PermissionBits(dir / path), 0755u) << path;
  }
}

TEST(DirUtilsTest, MkDirGivesOwnerAndGroupModesExactlyWhateverTheMask) {
  face_test::TempDir dir;
  ProcessStateGuard guard;
  for (const mode_t mask : {mode_t{000}, mode_t{022}, mode_t{077}}) {
    for (const mode_t mode : {mode_t{0700}, mode_t{0770}}) {
      // The numbers print in decimal, so mask 022 and mode 0700 give "m18_448"; each pair gets a
      // folder that does not exist yet.
      const std::string path = dir / ("m" + std::to_string(mask) + "_" + std::to_string(mode));
      umask(mask);
      MkDir(path + "/inner", mode, false);
      for (const std::string& made : {path, path + "/inner"}) {
        EXPECT_EQ(PermissionBits(made), mode) << made;
      }
    }
  }
}

TEST(DirUtilsTest, MkDirOnAbsolutePathKeepsExistingDirectoriesAndContents) {
  face_test::TempDir dir;
  fs::create_directories(dir / "kept");
  fs::permissions(dir / "kept", fs::perms(0700));
  Touch(dir / "kept/file");
  // Repeated and doubled separators are harmless.
  MkDir(dir / "kept//new/", 0750, false);
  // An existing parent keeps its 0700; the requested 0750 goes to the new directory alone.
  EXPECT_EQ(PermissionBits(dir / "kept"), 0700u);
  EXPECT_TRUE(fs::exists(dir / "kept/file"));
  EXPECT_EQ(PermissionBits(dir / "kept/new"), 0750u);
}

TEST(DirUtilsTest, MkDirCleanEmptiesTheDirectoryWithoutTouchingWhatALinkPointsTo) {
  face_test::TempDir dir;
  fs::create_directories(dir / "db/sub");
  fs::create_directories(dir / "outside");
  Touch(dir / "db/sub/file");
  Touch(dir / "outside/kept");
  fs::create_directory_symlink(dir / "outside", dir / "db/link");
  MkDir(dir / "db", 0755, true);
  EXPECT_TRUE(IsDirExist(dir / "db"));
  EXPECT_TRUE(fs::is_empty(dir / "db"));
  EXPECT_TRUE(fs::exists(dir / "outside/kept"));
}

TEST(DirUtilsTest, MkDirCleanTakesAPathThatLooksLikeAnOptionAsAPath) {
  face_test::TempDir dir;
  ProcessStateGuard guard;
  fs::current_path(dir.path());
  fs::create_directories("-rf/inner");
  Touch("-rf/inner/file");
  Touch("sibling");
  // Passed unguarded to a command such as rm, this name would be read as options.
  MkDir("-rf", 0755, true);
  EXPECT_TRUE(fs::is_empty(dir / "-rf"));
  EXPECT_TRUE(fs::exists(dir / "sibling"));
}

TEST(DirUtilsTest, MkDirCannotCreateBelowAFileAndSaysNothing) {
  face_test::TempDir dir;
  Touch(dir / "file");
  MkDir(dir / "file/sub", 0755, false);
  EXPECT_FALSE(fs::exists(dir / "file/sub"));
}

TEST(DirUtilsTest, ListDirAppendsEntriesOfTheAskedKind) {
  face_test::TempDir dir;
  fs::create_directories(dir / "alice");
  fs::create_directories(dir / "bob.smith");
  Touch(dir / "one.jpg");
  Touch(dir / "two.png");
  fs::create_directory_symlink(dir / "alice", dir / "linked");

  // The entry put in beforehand must survive, which shows that results are appended.
  std::vector<CVFilePath> dirs{{"earlier", "earlier"}};
  ListDir(dir.path().string(), dirs, kDirEntryDirectory);
  // "linked" is missing from the list although it leads to a directory: entries are judged by
  // their own type, unlike in IsDirExist.
  EXPECT_EQ(SortedNames(dirs), (std::vector<std::string>{"alice", "bob.smith", "earlier"}));
  for (const CVFilePath& entry : dirs) {
    if (entry.name != "earlier") {
      EXPECT_EQ(entry.path, dir.path().string() + "/" + entry.name);
    }
  }

  std::vector<CVFilePath> files;
  ListDir(dir.path().string(), files, kDirEntryRegularFile);
  EXPECT_EQ(SortedNames(files), (std::vector<std::string>{"one.jpg", "two.png"}));
}

TEST(DirUtilsTest, ListDirOfMissingOrNonDirectoryPathAddsNothing) {
  face_test::TempDir dir;
  Touch(dir / "file");
  std::vector<CVFilePath> out;
  ListDir(dir / "missing", out, kDirEntryRegularFile);
  ListDir(dir / "file", out, kDirEntryRegularFile);
  EXPECT_TRUE(out.empty());
}

TEST(DirUtilsTest, RunSubprocessCallWaitsForTheProgram) {
  face_test::TempDir dir;
  // The space must stay inside one argument; the file is looked for right after the call, so
  // returning before the child ends could miss it.
  RunSubprocessCall({"touch", dir / "made by child"});
  EXPECT_TRUE(fs::exists(dir / "made by child"));
}

TEST(DirUtilsTest, RunSubprocessCallThrowsWithTheCommandLine) {
  // A program that exits with failure, one that cannot be started and an empty command all throw,
  // with the arguments joined by single spaces.
  const struct {
    std::vector<std::string> command;
    std::string message;
  } cases[] = {
      {{"false", "x", "y"}, "Run subprocess commands failed: false x y"},
      {{"/nonexistent/program", "-a"}, "Run subprocess commands failed: /nonexistent/program -a"},
      {{}, "Run subprocess commands failed: "},
  };
  for (const auto& c : cases) {
    try {
      RunSubprocessCall(c.command);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

#include "hv_utility/file/dir_utils.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "face_test/temp_dir.h"
#include "hv_utility/file/user_folders.h"

namespace hv_utility {
namespace fileutils {
namespace {

void DirUtilsWrite(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t DirUtilsMode(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

bool DirUtilsIsDir(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Captures standard error around one call.
template <class Call>
std::string DirUtilsStderrOf(const face_test::TempDir& dir, Call call) {
  const std::string path = dir / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(2);
  FILE* file = std::fopen(path.c_str(), "w");
  ::dup2(::fileno(file), 2);
  std::fclose(file);
  call();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DirUtilsEnv {
 public:
  DirUtilsEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~DirUtilsEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(DirUtilsTest, CreateDirsMakesParentsAndRefusesFiles) {
  face_test::TempDir dir;
  const std::string nested = dir / "a/b/c";
  EXPECT_TRUE(CreateDirs(nested));
  EXPECT_TRUE(DirUtilsIsDir(nested));
  EXPECT_EQ(DirUtilsMode(nested) & 0002, 0u);  // never world-writable
  EXPECT_TRUE(CreateDirs(nested));
  EXPECT_TRUE(CreateDir(nested));
  EXPECT_FALSE(CreateDir(dir / "x/y"));
  EXPECT_FALSE(CreateDirs(""));

  const std::string file = dir / "file";
  DirUtilsWrite(file, "x");
  const std::string message =
      "Path " + file +
      " exists but is not a directory! Remove this file and re-run to create the directory.\n";
  EXPECT_EQ(DirUtilsStderrOf(dir, [&] { EXPECT_FALSE(CreateDirs(file)); }), message);
  EXPECT_EQ(DirUtilsStderrOf(dir, [&] { EXPECT_FALSE(CreateDir(file)); }), message);
  EXPECT_FALSE(CreateDirs(file + "/below"));
}

TEST(DirUtilsTest, SharedModesAreSetWithoutFollowingLinks) {
  face_test::TempDir dir;
  const std::string folder = dir / "shared";
  const std::string file = dir / "data.json";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  DirUtilsWrite(file, "{}");
  ::chmod(file.c_str(), 0600);
  EXPECT_TRUE(EnableFilePermissionForAll(folder, true));
  EXPECT_TRUE(EnableFilePermissionForAll(file, true));
  const mode_t folder_mode = DirUtilsMode(folder);
  const mode_t file_mode = DirUtilsMode(file);
  EXPECT_TRUE(folder_mode == 0775 || folder_mode == 0755) << std::oct << folder_mode;
  EXPECT_TRUE(file_mode == 0664 || file_mode == 0644) << std::oct << file_mode;
  EXPECT_TRUE(EnableFilePermissionForAll(dir / "missing", false));
  EXPECT_FALSE(EnableFilePermissionForAll(dir / "missing", true));

  const std::string target = dir / "target";
  const std::string link = dir / "link";
  DirUtilsWrite(target, "secret");
  ::chmod(target.c_str(), 0600);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(EnableFilePermissionForAll(link, true));
  EXPECT_FALSE(WriteSharedFile(link, "overwritten"));
  EXPECT_EQ(DirUtilsMode(target), 0600u);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "secret");

  const std::string written = dir / "written";
  EXPECT_TRUE(WriteSharedFile(written, "abc"));
  EXPECT_EQ(DirUtilsMode(written), file_mode);
  EXPECT_EQ(GetFileSizeBySeek(written), 3);
  EXPECT_EQ(GetFileSizeBySeek(dir / "missing"), 0);
  EXPECT_TRUE(RenameFile(written, dir / "renamed"));
  EXPECT_FALSE(RenameFile(written, dir / "again"));
}

// Private modes give others nothing, whatever the umask; an existing folder keeps what its owner
// and group were given, and no link is followed.
TEST(DirUtilsTest, PrivateModesGiveOthersNothing) {
  face_test::TempDir dir;
  const mode_t saved_umask = ::umask(0);
  const std::string made = dir / "parent/made";
  EXPECT_TRUE(CreatePrivateDirs(made));
  const mode_t folder_mode = DirUtilsMode(made);
  EXPECT_TRUE(folder_mode == 0770 || folder_mode == 0700) << std::oct << folder_mode;
  const mode_t parent_mode = DirUtilsMode(dir / "parent");
  EXPECT_TRUE(parent_mode == 0775 || parent_mode == 0755) << "parents are shared folders";

  const std::string existing = dir / "existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0757), 0);
  EXPECT_TRUE(CreatePrivateDirs(existing));
  EXPECT_EQ(DirUtilsMode(existing), 0750u);

  const std::string file = dir / "vectors.dat";
  DirUtilsWrite(file, "x");
  ::chmod(file.c_str(), 0666);
  EXPECT_TRUE(EnablePrivateFilePermission(file));
  const mode_t file_mode = DirUtilsMode(file);
  EXPECT_TRUE(file_mode == 0660 || file_mode == 0600) << std::oct << file_mode;
  ::chmod(existing.c_str(), 0757);
  EXPECT_TRUE(EnablePrivateFilePermission(existing));
  EXPECT_EQ(DirUtilsMode(existing), folder_mode);
  EXPECT_FALSE(CreatePrivateDirs(file));
  EXPECT_FALSE(EnablePrivateFilePermission(dir / "missing"));

  const std::string target = dir / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0757), 0);
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(EnablePrivateFilePermission(link));
  EXPECT_TRUE(CreatePrivateDirs(link));
  EXPECT_EQ(DirUtilsMode(target), 0757u);
  ::umask(saved_umask);
}

TEST(DirUtilsTest, Listings) {
  face_test::TempDir dir;
  DirUtilsWrite(dir / "top.txt", "1");
  ASSERT_TRUE(CreateDirs(dir / "sub"));
  DirUtilsWrite(dir / "sub/inner.txt", "2");
  EXPECT_EQ(ReadDirectory(dir.path().string()).size(), 2u);
  EXPECT_EQ(ReadDirectory(dir.path().string() + "/").size(), 2u);
  EXPECT_TRUE(ReadDirectory("").empty());
  EXPECT_TRUE(ReadDirectory(dir / "missing").empty());
  const std::vector<std::string> files = ReadDirectoryRecursive(dir.path().string());
  EXPECT_EQ(files, (std::vector<std::string>{dir / "top.txt", dir / "sub/inner.txt"}));
}

TEST(UserFoldersTest, DataAndCacheFolders) {
  face_test::TempDir dir;
  const std::string data = dir / "data";
  {
    DirUtilsEnv env("XDG_DATA_HOME", data);
    EXPECT_EQ(GetDefaultLinuxFolder("XDG_DATA_HOME", ".local/share"), data);
    EXPECT_FALSE(DirUtilsIsDir(data));  // an absolute variable is taken as it is
    EXPECT_EQ(GetAppDataDir("Vendor/App"), data + "/Vendor/App");
    EXPECT_TRUE(DirUtilsIsDir(data + "/Vendor/App"));
    EXPECT_EQ(GetUserDataDir(nullptr), data);
    DirUtilsEnv cache("XDG_CACHE_HOME", dir / "cache");
    EXPECT_EQ(GetUserCacheDir("App"), dir / "cache/App");
    EXPECT_TRUE(DirUtilsIsDir(dir / "cache/App"));
  }
  // A relative variable is ignored. For user id 0 HOME is ignored as well.
  DirUtilsEnv relative("XDG_DATA_HOME", std::string("relative/data"));
  DirUtilsEnv home("HOME", dir.path().string());
  const std::string base = GetDefaultLinuxFolder("XDG_DATA_HOME", ".");
  if (::getuid() == 0) {
    EXPECT_NE(base, dir.path().string() + "/.");
    EXPECT_FALSE(base.empty());
  } else {
    EXPECT_EQ(base, dir.path().string() + "/.");
  }
}

TEST(UserFoldersTest, ExecutableAndLibraryPaths) {
  const std::string executable = GetExecutablePath();
  ASSERT_FALSE(executable.empty());
  EXPECT_EQ(executable.substr(executable.rfind('/') + 1), "ondra_test");
  EXPECT_EQ(GetLibraryPath(nullptr), "");
  EXPECT_NE(GetLibraryPath(reinterpret_cast<const void*>(&std::fopen)), "");
  int on_stack = 0;
  EXPECT_EQ(GetLibraryPath(&on_stack), "");
}

}  // namespace
}  // namespace fileutils
}  // namespace hv_utility

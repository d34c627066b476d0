/*
 * Checks the free functions of fileutils on real files and directories, each test in its own
 * temporary directory. WriteText plants the input and FileModeOf reads permissions back, so
 * results are judged from the file system as well as from return values. The last test changes the
 * working directory and the project root, both state of the whole process, and its fixture
 * restores the working directory.
 */
#include "hv_utility/file/file_utils.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "face_test/temp_dir.h"
#include "hv_utility/file/path.h"

namespace hv_utility {
namespace fileutils {
namespace {

// The temporary stream is closed at the end of the statement, so the text is in the file when this
// returns. A failed write is not reported here and shows up only in the caller's checks.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t FileModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(ReadWholeFileTest, VectorFormReadsRegularFilesAndNothingElse) {
  face_test::TempDir dir;
  const std::string file = dir / "a.bin";
  const std::string empty = dir / "empty.bin";
  // The explicit length keeps the zero byte in the middle; built from the literal alone, the
  // string would end after "x".
  WriteText(file, std::string("x\0y", 3));
  WriteText(empty, "");
  // Starts with contents so that the reads must replace what was there, not append to it.
  std::vector<uint8_t> data{9, 9};

  ASSERT_TRUE(ReadWholeFile(file, &data));
  EXPECT_EQ(data, (std::vector<uint8_t>{'x', 0, 'y'}));
  ASSERT_TRUE(ReadWholeFile(empty, &data));
  EXPECT_TRUE(data.empty());
  ASSERT_TRUE(ReadWholeFile(dir.path().string(), &data));  // a directory reads as empty
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(ReadWholeFile(dir / "missing", &data));
}

TEST(ReadWholeFileTest, BufferFormNeedsTheExactSize) {
  face_test::TempDir dir;
  const std::string file = dir / "four.bin";
  WriteText(file, "abcd");
  char buffer[5] = {};
  EXPECT_FALSE(ReadWholeFile(file, buffer, 3));
  EXPECT_FALSE(ReadWholeFile(file, buffer, 5));
  ASSERT_TRUE(ReadWholeFile(file, buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_TRUE(ReadWholeFile(dir.path().string(), buffer, 0));
  EXPECT_FALSE(ReadWholeFile(dir / "missing", buffer, 0));
}

TEST(WriteWholeFileTest, WritesEveryByteOrReportsFailure) {
  face_test::TempDir dir;
  const std::string file = dir / "out.bin";
  ASSERT_TRUE(WriteWholeFile(file, "12345", 5));
  std::vector<uint8_t> data;
  ASSERT_TRUE(ReadWholeFile(file, &data));
  EXPECT_EQ(std::string(data.begin(), data.end()), "12345");
  EXPECT_FALSE(WriteWholeFile(dir / "no/such/dir/out.bin", "1", 1));
}

// A size of 0 is ambiguous: a directory, a missing path and an empty file all give it, so callers
// cannot use it to test for existence.
TEST(GetFileSizeTest, OnlyRegularFilesHaveASize) {
  face_test::TempDir dir;
  WriteText(dir / "f", "123");
  EXPECT_EQ(GetFileSize(dir / "f"), 3u);
  EXPECT_EQ(GetFileSize(dir.path().string()), 0u);
  EXPECT_EQ(GetFileSize(dir / "missing"), 0u);
}

TEST(GetDiskSpaceTest, ReportsConsistentTotals) {
  face_test::TempDir dir;
  uint64_t total = 0, free = 0, available = 0;
  ASSERT_TRUE(GetDiskSpace(dir.path().string(), &total, &free, &available));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  EXPECT_LE(available, free);
  EXPECT_FALSE(GetDiskSpace(dir / "missing", &total, &free, &available));
}

TEST(PathTextTest, BaseNameAndExtension) {
  struct Case {
    const char* path;
    const char* base_name;
    const char* extension;
  };
  // The base name is the text after the last '/', and empty when there is no '/', unlike
  // Path::basename, which returns the whole text. The extension is whatever follows the last '.'
  // in the entire path, so a dot in a folder name counts: "/a.d/noext" gives "d/noext".
  const Case cases[] = {
      {"file.txt", "", "txt"},
      {"dir/archive.tar.gz", "archive.tar.gz", "gz"},
      {"/a/b/", "", ""},
      {"/a/noext", "noext", ""},
      {"/a.d/noext", "noext", "d/noext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetBaseName(c.path), c.base_name);
    EXPECT_EQ(GetExtension(c.path), c.extension);
  }
}

TEST(MakeDirsTest, CreatesMissingParentsWithoutOpeningThemToAll) {
  face_test::TempDir dir;
  const std::string nested = dir / "a/b/c";
  ASSERT_TRUE(MakeDirs(nested));
  EXPECT_TRUE(Path::dirExists(nested));
  // The mask can only be read by setting it, so it is set to 0 and put straight back. With a mask
  // of 027, the mode expected below is 0755 & ~027 = 0750.
  const mode_t umask_bits = ::umask(0);
  ::umask(umask_bits);
  EXPECT_EQ(FileModeOf(nested), 0755u & ~umask_bits);
  EXPECT_TRUE(MakeDirs(nested));  // already there
  WriteText(dir / "file", "x");
  EXPECT_FALSE(MakeDirs(dir / "file"));
  EXPECT_FALSE(MakeDirs(dir / "file/below"));
  EXPECT_FALSE(MakeDirs(""));
}

TEST(MakeDirTest, CreatesOneLevel) {
  face_test::TempDir dir;
  EXPECT_TRUE(MakeDir(dir / "one"));
  EXPECT_TRUE(MakeDir(dir / "one"));
  EXPECT_FALSE(MakeDir(dir / "x/y"));
}

TEST(EnablePermissionForAllTest, OpensDirectoriesForReadingAndLeavesFilesAlone) {
  face_test::TempDir dir;
  const std::string sub = dir / "sub";
  const std::string file = dir / "secret";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  WriteText(file, "x");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_TRUE(EnablePermissionForAll(sub));
  EXPECT_EQ(FileModeOf(sub), 0755u);
  EXPECT_TRUE(EnablePermissionForAll(file));
  EXPECT_EQ(FileModeOf(file), 0600u);
  EXPECT_FALSE(EnablePermissionForAll(dir / "missing"));
}

TEST(ListDirectoryTest, ListsEntriesWithTheDirectoryPrefix) {
  face_test::TempDir dir;
  WriteText(dir / "f", "");
  ASSERT_TRUE(MakeDir(dir / "d"));
  // Given with and without a trailing '/', the directory must yield the same entries, with no
  // doubled separator. They are sorted first because directory order is unspecified.
  for (const std::string& given : {dir.path().string(), dir.path().string() + "/"}) {
    std::vector<std::string> entries = ListDirectory(given);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{dir / "d", dir / "f"}));
  }
  EXPECT_TRUE(ListDirectory("").empty());
  EXPECT_TRUE(ListDirectory(dir / "missing").empty());
}

TEST(ListFilesRecursiveTest, BreadthFirstWithExactExtensions) {
  face_test::TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "sub/deeper"));
  WriteText(dir / "top.json", "");
  WriteText(dir / "README", "");
  WriteText(dir / "a.JSON", "");
  WriteText(dir / "sub/mid.json", "");
  WriteText(dir / "sub/deeper/low.json", "");

  // The result is compared unsorted: the three matches lie at different depths, so breadth-first
  // order alone fixes their sequence. "a.JSON" is left out because case counts.
  EXPECT_EQ(ListFilesRecursive(dir.path().string(), {".json"}),
            (std::vector<std::string>{dir / "top.json", dir / "sub/mid.json",
                                      dir / "sub/deeper/low.json"}));
  // An empty extension list filters nothing, so all five files are returned, README included.
  EXPECT_EQ(ListFilesRecursive(dir.path().string(), {}).size(), 5u);
}

TEST(ListFilesRecursiveTest, DirectoryLinksThatLoopBackAreFollowedOnce) {
  face_test::TempDir dir;
  ASSERT_TRUE(MakeDirs(dir / "sub"));
  WriteText(dir / "sub/f.txt", "");
  // The link leads from sub back to the top, so a walk that did not remember visited directories
  // would find f.txt again as sub/loop/sub/f.txt.
  ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "sub/loop").c_str()), 0);
  EXPECT_EQ(ListFilesRecursive(dir.path().string(), {".txt"}),
            std::vector<std::string>{dir / "sub/f.txt"});
}

TEST(TempFilenameTest, CreatesAnEmptyPrivateFile) {
  face_test::TempDir dir;
  EXPECT_EQ(TempFilename(dir / "missing", "pre"), "");
  const std::string path = TempFilename(dir.path().string(), "pre");
  ASSERT_FALSE(path.empty());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(path.rfind(dir / "pre", 0), 0u);
  EXPECT_EQ(GetFileSize(path), 0u);
  EXPECT_EQ(FileModeOf(path), 0600u);
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_FALSE(RemoveFile(path));
  ASSERT_TRUE(MakeDir(dir / "empty"));
  EXPECT_TRUE(RemoveDir(dir / "empty"));
  EXPECT_FALSE(RemoveDir(dir / "empty"));
}

// Works in the process's working directory, which it restores.
class ProjectRootTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_cwd_ = GetCurrentDir(); }
  // Runs after the test body's TempDir has gone out of scope, so the way back must not depend on
  // the current directory; the saved path is absolute.
  void TearDown() override { ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0); }

  std::string saved_cwd_;
};

TEST_F(ProjectRootTest, RootOutDirAndResourcesFollowTheHint) {
  face_test::TempDir dir;
  const std::string real_dir = Path(dir.path().string()).str();
  ASSERT_TRUE(MakeDirs(dir / "proj/bin/resources"));
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  char resolved[PATH_MAX];
  // getcwd reports a path free of symbolic links, so the temporary directory is resolved the same
  // way before the two are compared as text.
  ASSERT_NE(::realpath(real_dir.c_str(), resolved), nullptr);
  const std::string cwd = resolved;
  EXPECT_EQ(GetCurrentDir(), cwd);

  // The hint names a program, and the part after its last '/' is dropped, so "tool" need not
  // exist; only the folder proj/bin must.
  SetProjectRootPath(cwd + "/proj/bin/tool");
  const std::string root = cwd + "/proj/bin/";
  EXPECT_EQ(GetProjectRoot(), root);
  EXPECT_EQ(GetOutDir(), root + "out/");
  // Nothing above made "out", so asking for the output directory is what creates it.
  EXPECT_TRUE(Path::dirExists(root + "out"));

  // With no candidate on disk the plain name is still returned, so a path from here may not exist.
  // Each file added below stays in place and outranks the earlier ones: plain, then _64, _linux
  // and _linux_64.
  EXPECT_EQ(GetResourcePath("model", "bin"), root + "resources/model.bin");
  WriteText(root + "resources/model_64.bin", "");
  EXPECT_EQ(GetResourcePath("model", "bin"), root + "resources/model_64.bin");
  WriteText(root + "resources/model_linux.bin", "");
  EXPECT_EQ(GetResourcePath("model", "bin"), root + "resources/model_linux.bin");
  WriteText(root + "resources/model_linux_64.bin", "");
  EXPECT_EQ(GetResourcePath("model", "bin"), root + "resources/model_linux_64.bin");

  // A hint whose folder does not exist gives the not-found marker, and the output directory falls
  // back to the current one.
  SetProjectRootPath("missing/tool");
  EXPECT_EQ(GetProjectRoot(), kProjectRootNotFound);
  EXPECT_EQ(GetOutDir(), "./");
  SetProjectRootPath("proj");  // without a '/' the whole text is the folder
  EXPECT_EQ(GetProjectRoot(), cwd + "/proj/");
}

}  // namespace
}  // namespace fileutils
}  // namespace hv_utility

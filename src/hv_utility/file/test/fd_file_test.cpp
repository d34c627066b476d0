/*
 * Drives FdFile mostly against real files in a temporary directory, opening each through one of
 * its factory functions and then checking returned counts, the file offset or the bytes on disk.
 * Reads and writes report how many bytes they moved, so a short or zero count is how a caller
 * learns of the end of the file or of a failure.
 */
#include "hv_utility/file/fd_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "face_test/temp_dir.h"
#include "hv_utility/file/file_utils.h"

namespace hv_utility {
namespace {

// The mask drops the file type bits, so the result compares directly with a value such as 0600. If
// stat fails, the zeroed struct yields mode 0 after the failure is recorded.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

TEST(FdFileTest, CreateTruncateMakesAPrivateFileAndEmptiesAnOldOne) {
  face_test::TempDir dir;
  const std::string path = dir / "data.bin";
  {
    FdFile file = FdFile::CreateTruncate(path);
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(file.WriteAll("hello world", 11), 11);
  }
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(fileutils::GetFileSize(path), 11u);
  FdFile again = FdFile::CreateTruncate(path);
  ASSERT_TRUE(again.IsValid());
  EXPECT_EQ(fileutils::GetFileSize(path), 0u);
}

TEST(FdFileTest, ReadsStopAtTheEndOfTheFileWithWhatTheyHave) {
  face_test::TempDir dir;
  const std::string path = dir / "short.bin";
  ASSERT_TRUE(fileutils::WriteWholeFile(path, "abcdef", 6));
  FdFile file = FdFile::OpenReadOnly(path);
  ASSERT_TRUE(file.IsValid());
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAll(buffer, sizeof(buffer)), 6);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  EXPECT_EQ(file.ReadAll(buffer, sizeof(buffer)), 0);
  // Sixteen bytes are asked for at offset 4 of a 6-byte file, which leaves 6 - 4 = 2, although the
  // reads above already ran to the end.
  EXPECT_EQ(file.ReadAllAt(buffer, sizeof(buffer), 4), 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  EXPECT_EQ(file.ReadAllAt(buffer, 3, 100), 0);
}

TEST(FdFileTest, PositionalWritesAndSeeking) {
  face_test::TempDir dir;
  FdFile file = FdFile::CreateTruncate(dir / "pos.bin");
  ASSERT_TRUE(file.IsValid());
  EXPECT_EQ(file.WriteAll("0123456789", 10), 10);
  // Replaces offsets 3 and 4, giving "012xy56789", so the four bytes read from offset 2 below are
  // "2xy5".
  EXPECT_EQ(file.WriteAllAt("xy", 2, 3), 2);
  int64_t position = -1;
  ASSERT_TRUE(file.Tell(&position));
  EXPECT_EQ(position, 10);  // positional writes leave the offset alone
  EXPECT_FALSE(file.Seek(-1));
  ASSERT_TRUE(file.Seek(2));
  char buffer[4] = {};
  EXPECT_EQ(file.ReadAll(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "2xy5");
}

TEST(FdFileTest, InvalidFileFailsEveryOperationWithoutHanging) {
  FdFile file = FdFile::OpenReadOnly("/nonexistent/dir/file");
  EXPECT_FALSE(file.IsValid());
  char buffer[4];
  EXPECT_EQ(file.ReadAll(buffer, 4), 0);
  EXPECT_EQ(file.WriteAll("ab", 2), 0);
  // The marker 77 shows that a failing Tell leaves its output untouched.
  int64_t position = 77;
  EXPECT_FALSE(file.Tell(&position));
  EXPECT_EQ(position, 77);
  EXPECT_FALSE(file.Close());
}

TEST(FdFileTest, WriteToAReadOnlyDescriptorWritesNothing) {
  face_test::TempDir dir;
  const std::string path = dir / "ro.bin";
  ASSERT_TRUE(fileutils::WriteWholeFile(path, "a", 1));
  FdFile file = FdFile::OpenReadOnly(path);
  EXPECT_EQ(file.WriteAll("bcd", 3), 0);
}

TEST(FdFileTest, MovingHandsTheDescriptorOverAndCloseWorksOnce) {
  face_test::TempDir dir;
  FdFile first = FdFile::CreateTruncate(dir / "m.bin");
  const int fd = first.fd();
  FdFile second(std::move(first));
  EXPECT_FALSE(first.IsValid());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(second.fd(), fd);
  FdFile third;
  third = std::move(second);
  // The same number after a move construction and a move assignment shows the descriptor was
  // handed on, not duplicated.
  EXPECT_EQ(third.fd(), fd);
  EXPECT_TRUE(third.Close());
  EXPECT_FALSE(third.Close());
}

}  // namespace
}  // namespace hv_utility

/*
 * Checks which paths the file helpers accept, with real files, links, FIFOs and folders made in
 * temporary directories. Reading may pass through a symbolic link, while appending accepts neither
 * a link nor a file with a second name. Calls that could block on a FIFO run under a helper that
 * reports whether they answered, and the append test reads contents back at the end to show where
 * the bytes went.
 */
#include "file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "face_test/planted_names.h"
#include "face_test/temp_dir.h"
#include "zel_types.h"

namespace qoral {
namespace kovis {
namespace {

void TouchTestFile(const std::string& path) { std::ofstream(path) << "x"; }

TEST(FileUtilsTest, FileExistsOnlyWhenReadable) {
  face_test::TempDir dir;
  const std::string file = dir / "model.param";
  EXPECT_FALSE(IsFileExist(file));
  TouchTestFile(file);
  EXPECT_TRUE(IsFileExist(file));
  EXPECT_FALSE(IsFileExist(dir / "missing/model.param"));
  EXPECT_FALSE(IsFileExist(""));
}

// Only a regular file is a file to read; nothing else is waited on.
TEST(FileUtilsTest, OnlyARegularFileIsOpenedForReading) {
  face_test::TempDir dir;
  TouchTestFile(dir / "file");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  // With no writer at the other end, a plain blocking open of this FIFO for reading would hang.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    bool regular;
  } cases[] = {
      {dir / "file", true}, {dir / "link", true}, {dir / "fifo", false},
      {dir.path(), false},  {"/dev/null", false}, {dir / "missing", false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so a callback that did not run cannot pass.
    bool exists = !c.regular;
    EXPECT_TRUE(face_test::AnswersWithoutWaitingOnFifos([&] { exists = IsFileExist(c.path); },
                                                        {dir / "fifo"}))
        << c.path;
    EXPECT_EQ(exists, c.regular) << c.path;
    EXPECT_EQ(OpenRegularFileForReading(c.path).IsOpen(), c.regular) << c.path;
  }
}

// Appending goes to a regular file of one name, or to a new one; a link,
// a FIFO, a second name of another file and a folder are refused at once.
TEST(FileUtilsTest, AppendingNeverGoesThroughAPlantedName) {
  face_test::TempDir dir;
  const std::string content = "the victim's own bytes";
  TouchTestFile(dir / "file");
  face_test::Plant(face_test::Planted::kLink, dir / "link", dir / "victim", content);
  face_test::Plant(face_test::Planted::kFifo, dir / "fifo", "", "");
  std::ofstream(dir / "other") << content;
  // Both names now share a file whose link count is 2, which is what gets "second" refused.
  std::filesystem::create_hard_link(dir / "other", dir / "second");
  const struct {
    std::string path;
    bool opened;
  } cases[] = {
      {dir / "file", true},  {dir / "new", true},     {dir / "link", false},
      {dir / "fifo", false}, {dir / "second", false}, {dir.path(), false},
  };
  for (const auto& c : cases) {
    bool opened = !c.opened;
    EXPECT_TRUE(face_test::AnswersWithoutWaitingOnFifos(
        [&] {
          // The mode matters only for "new", the one case that creates a file.
          FileDescriptor file = OpenRegularFileForAppending(c.path, 0600);
          opened = file.IsOpen() && WriteAll(file.Get(), "+", 1);
        },
        {dir / "fifo"}))
        << c.path;
    EXPECT_EQ(opened, c.opened) << c.path;
  }
  // One "+" after the original "x": the file was appended to, not truncated.
  std::ifstream file(dir / "file");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "x+");
  face_test::ExpectUntouched(face_test::Planted::kLink, dir / "link", dir / "victim", content);
  std::ifstream other(dir / "other");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), content);
}

TEST(FileUtilsTest, EnrollDatabaseDirectoryNeedsBothFiles) {
  const struct {
    bool database;
    bool index;
    bool expected;
  } cases[] = {
      {false, false, false},
      {true, false, false},
      {false, true, false},
      {true, true, true},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps files of the previous one from counting.
    face_test::TempDir dir;
    if (c.database) TouchTestFile(dir / kFaceEnrollDatabaseName);
    if (c.index) TouchTestFile(dir / kFaceEnrollDatabaseIndexName);
    EXPECT_EQ(IsValidEnrollDBDir(dir.path().string()), c.expected) << c.database << " " << c.index;
  }
}

TEST(FileUtilsTest, EnrollDatabasePathMustBeADirectory) {
  face_test::TempDir dir;
  const std::string file = dir / "plain";
  TouchTestFile(file);
  // All three paths fail the directory test, before either database file is looked for.
  EXPECT_FALSE(IsValidEnrollDBDir(file));
  EXPECT_FALSE(IsValidEnrollDBDir(dir / "missing"));
  EXPECT_FALSE(IsValidEnrollDBDir(""));
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

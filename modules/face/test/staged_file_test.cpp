#include "staged_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "face_test/temp_dir.h"

namespace qoral::kovis {
namespace {

namespace fs = std::filesystem;

std::string ReadStagedText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteStagedText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

size_t CountEntries(const fs::path& directory) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(directory), {}));
}

TEST(StagedFileTest, CommitReplacesTheFinalFile) {
  face_test::TempDir dir;
  const std::string target = dir / "data.json";
  WriteStagedText(target, "old");
  {
    StagedFile file(target);
    EXPECT_NE(file.TempPath(), target);
    EXPECT_EQ(fs::path(file.TempPath()).parent_path(), dir.path());
    WriteStagedText(file.TempPath(), "new");
    EXPECT_EQ(ReadStagedText(target), "old");
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(ReadStagedText(target), "new");
  EXPECT_EQ(CountEntries(dir.path()), 1u);
}

TEST(StagedFileTest, UncommittedWriteLeavesTheOldFileAndNoTrace) {
  face_test::TempDir dir;
  const std::string target = dir / "data.json";
  WriteStagedText(target, "old");
  {
    StagedFile file(target);
    WriteStagedText(file.TempPath(), "half");
  }
  EXPECT_EQ(ReadStagedText(target), "old");
  EXPECT_EQ(CountEntries(dir.path()), 1u);
}

TEST(StagedFileTest, CommitFailsWithoutAWrittenFile) {
  face_test::TempDir dir;
  const std::string target = dir / "data.json";
  WriteStagedText(target, "old");
  StagedFile file(target);
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(ReadStagedText(target), "old");

  StagedFile nowhere(dir / "missing/data.json");
  WriteStagedText(nowhere.TempPath(), "lost");
  EXPECT_FALSE(nowhere.Commit());
}

TEST(StagedFileTest, TwoStagedFilesForOnePathDoNotCollide) {
  face_test::TempDir dir;
  const std::string target = dir / "data.json";
  StagedFile first(target);
  StagedFile second(target);
  EXPECT_NE(first.TempPath(), second.TempPath());
}

}  // namespace
}  // namespace qoral::kovis

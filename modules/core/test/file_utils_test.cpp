#include "file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
  EXPECT_FALSE(IsValidEnrollDBDir(file));
  EXPECT_FALSE(IsValidEnrollDBDir(dir / "missing"));
  EXPECT_FALSE(IsValidEnrollDBDir(""));
}

}  // namespace
}  // namespace kovis
}  // namespace qoral

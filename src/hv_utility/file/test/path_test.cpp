/*
 * Checks Path, which works on the text of a path, through tables and short cases; only the
 * existence checks consult the file system. Paths are not normalised beyond dropping one trailing
 * separator, so doubled separators survive construction and joining.
 */
#include "hv_utility/file/path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "face_test/temp_dir.h"

namespace hv_utility {
namespace fileutils {
namespace {

TEST(PathTest, ConstructionDropsOneTrailingSeparator) {
  struct Case {
    const char* given;
    const char* text;
    const char* base;
    const char* ext;
    const char* dir;
  };
  // "a//" loses one '/' and keeps "a/", whose base name is empty. "/etc" has an empty directory
  // name, just as "file" does, so the root cannot be told from no directory at all.
  const Case cases[] = {
      {"/a/b/", "/a/b", "b", "", "/a"},
      {"/", "", "", "", ""},
      {"a//", "a/", "", "", "a"},
      {"/tmp/a.txt", "/tmp/a.txt", "a.txt", "txt", "/tmp"},
      {"file", "file", "file", "", ""},
      {"a.tar.gz", "a.tar.gz", "a.tar.gz", "gz", ""},
      {"/home/.bashrc", "/home/.bashrc", ".bashrc", "bashrc", "/home"},
      {"/etc", "/etc", "etc", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const Path path(c.given);
    EXPECT_EQ(path.str(), c.text);
    EXPECT_EQ(static_cast<std::string>(path), c.text);
    EXPECT_EQ(path.basename(), c.base);
    EXPECT_EQ(path.ext(), c.ext);
    EXPECT_EQ(path.dirname(), c.dir);
    EXPECT_EQ(path.dir().str(), Path(c.dir).str());
  }
  EXPECT_THROW(Path(static_cast<const char*>(nullptr)), std::logic_error);
}

TEST(PathTest, JoiningKeepsSeparatorsAsGiven) {
  EXPECT_EQ((Path("x") + Path("y")).str(), "x/y");
  // A separator goes in only between two non-empty sides, so joining with an empty path adds
  // nothing.
  EXPECT_EQ((Path("x") + Path()).str(), "x");
  EXPECT_EQ((Path() + Path("y")).str(), "y");
  EXPECT_EQ((Path("a") + Path("/b")).str(), "a//b");
  Path path("root/");
  path += Path("leaf/");
  EXPECT_EQ(path.str(), "root/leaf");
}

TEST(PathTest, ExistenceFollowsTheFileSystem) {
  face_test::TempDir dir;
  const std::string file = dir / "f";
  std::ofstream(file) << "x";
  EXPECT_TRUE(Path(file).exists());
  EXPECT_FALSE(Path(file).dirExists());
  EXPECT_TRUE(Path::exists(dir.path().string()));
  EXPECT_TRUE(Path::dirExists(dir.path().string() + "/"));
  EXPECT_FALSE(Path::exists(dir / "missing"));
}

TEST(PathTest, TextHelpers) {
  std::string text = "a-b-c";
  EXPECT_TRUE(Path::replaceLast(text, "-", "+"));
  EXPECT_EQ(text, "a-b+c");
  EXPECT_FALSE(Path::replaceLast(text, "?", "!"));
  EXPECT_TRUE(Path::endsWith("model.json", ".json"));
  // A suffix longer than the text must simply not match; subtracting the lengths unchecked would
  // wrap around.
  EXPECT_FALSE(Path::endsWith("json", "model.json"));
  EXPECT_EQ(Path::separator(), "/");
}

}  // namespace
}  // namespace fileutils
}  // namespace hv_utility

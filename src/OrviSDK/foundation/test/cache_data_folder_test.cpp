/*
 * Checks which folders of the chain Halvex/OrviSDK/CacheData get the shared mode when
 * CacheDataFolder::Make creates them, and what Make reports when it cannot. The fixture tightens
 * the umask, so an untouched new folder shows 0700 and anything else must have been set on
 * purpose.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CacheDataFolder.h"
#include "face_test/temp_dir.h"

namespace {

// The mask keeps the permission, set-id and sticky bits and drops the file type. If stat fails,
// the zeroed struct makes the result 0 rather than garbage.
mode_t CacheDataFolderModeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Folders made under a tight umask stay private unless the set-up gives them the shared mode,
// which shows which folders of the chain each mode touches.
class CacheDataFolderTest : public ::testing::Test {
 protected:
  // The umask belongs to the whole process, so TearDown must put the old one back for the tests
  // that follow.
  void SetUp() override { umask_ = ::umask(077); }
  void TearDown() override { ::umask(umask_); }

  face_test::TempDir data_;
  mode_t umask_ = 0;
};

TEST_F(CacheDataFolderTest, EachModeSharesItsFoldersAndNamesTheLeaf) {
  struct Case {
    CacheDataFolder::Mode mode;
    const char* below;
    bool parentsShared;
  };
  const Case cases[] = {
      {CacheDataFolder::Mode::kEveryMadeFolder, nullptr, true},
      {CacheDataFolder::Mode::kMadeLeaf, nullptr, false},
      {CacheDataFolder::Mode::kMadeLeaf, "VarnelCache", false},
      {CacheDataFolder::Mode::kMadeLeafBestEffort, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // A new root for each case, because folders left by an earlier case would already exist and
    // keep their mode.
    face_test::TempDir data;
    std::filesystem::path leaf = data.path() / "Halvex" / "OrviSDK" / "CacheData";
    if (c.below != nullptr) leaf /= c.below;
    std::string path;
    // The root ends in a slash here and has none in the next test, and the resulting path must be
    // the same in form.
    ASSERT_TRUE(CacheDataFolder::Make(data.path().string() + "/", c.mode, &path, c.below));
    EXPECT_EQ(path, leaf.string());
    const mode_t shared = CacheDataFolderModeOf(leaf);
    // The shared mode is not spelled out: it is whatever the leaf has, as long as it differs from
    // 0700.
    EXPECT_NE(shared, 0700u);
    const mode_t parent = CacheDataFolderModeOf(data.path() / "Halvex");
    EXPECT_EQ(parent, c.parentsShared ? shared : 0700u);
  }
}

TEST_F(CacheDataFolderTest, AnExistingFolderKeepsItsModeAndABlockedChainFails) {
  const std::filesystem::path cache = data_.path() / "Halvex" / "OrviSDK" / "CacheData";
  std::filesystem::create_directories(cache);
  ASSERT_EQ(::chmod(cache.c_str(), 0700), 0);
  std::string path;
  for (CacheDataFolder::Mode mode :
       {CacheDataFolder::Mode::kEveryMadeFolder, CacheDataFolder::Mode::kMadeLeaf,
        CacheDataFolder::Mode::kMadeLeafBestEffort}) {
    ASSERT_TRUE(CacheDataFolder::Make(data_.path().string(), mode, &path));
    EXPECT_EQ(CacheDataFolderModeOf(cache), 0700u);
  }

  // A file where a folder of the chain belongs: the set-up fails and still names the folder.
  face_test::TempDir blocked;
  // The temporary stream closes at the end of this statement, leaving a plain file under the name
  // of the first folder.
  std::ofstream(blocked.path() / "Halvex") << "x";
  for (CacheDataFolder::Mode mode :
       {CacheDataFolder::Mode::kEveryMadeFolder, CacheDataFolder::Mode::kMadeLeaf,
        CacheDataFolder::Mode::kMadeLeafBestEffort}) {
    // Before the first call path still holds the other root's folder, so the next check passes
    // only if Make fills it in on failure too.
    EXPECT_FALSE(CacheDataFolder::Make(blocked.path().string(), mode, &path));
    EXPECT_EQ(path, (blocked.path() / "Halvex" / "OrviSDK" / "CacheData").string());
  }
}

}  // namespace

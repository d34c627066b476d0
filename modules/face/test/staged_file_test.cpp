/*
 * Checks that StagedFile replaces a file as a whole or not at all. Content goes to a temporary
 * file beside the target, through Write or straight to TempPath, and appears under the final name
 * only after Commit succeeds. Destroying an uncommitted object removes the temporary file, so
 * several tests close an inner scope before they look at the folder. The later tests cover
 * permissions, links and FIFOs at the final name, and a write that runs out of room.
 */
#include "staged_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "face_test/planted_names.h"
#include "face_test/temp_dir.h"

namespace qoral::kovis {
namespace {

namespace fs = std::filesystem;

std::string ReadStagedText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteStagedText(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // next read.
  std::ofstream(path, std::ios::binary) << text;
}

size_t CountEntries(const fs::path& directory) {
  // The empty braces make the end iterator. Hidden files are counted, subfolders are not entered.
  return static_cast<size_t>(std::distance(fs::directory_iterator(directory), {}));
}

TEST(StagedFileTest, CommitReplacesTheFinalFile) {
  face_test::TempDir dir;
  const std::string target = dir / "data.json";
  WriteStagedText(target, "old");
  {
    StagedFile file(target);
    EXPECT_NE(file.TempPath(), target);
    // A sibling of the target lies in the same folder, so moving it into place need not cross file
    // systems.
    EXPECT_EQ(fs::path(file.TempPath()).parent_path(), dir.path());
    WriteStagedText(file.TempPath(), "new");
    EXPECT_EQ(ReadStagedText(target), "old");
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(ReadStagedText(target), "new");
  // Only the target remains: the temporary file was moved, not copied.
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
  // The folder does not exist, so this stream fails to open without a word; the failure has to
  // show in Commit.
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

TEST(StagedFileTest, TheTemporaryNameIsUnguessableAndTheFileTheOwnersAlone) {
  face_test::TempDir dir;
  const std::string target = dir / "data.json";
  // Mask 000 takes no permission bits away, so the 0600 expected below cannot be owed to the
  // caller's umask.
  for (const mode_t mask : {mode_t{000}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    const mode_t previous = umask(mask);
    StagedFile file(target);
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    umask(previous);
    ASSERT_TRUE(file.IsOpen());
    // The staged file's own name; the folders above it are the test's.
    EXPECT_EQ(fs::path(file.TempPath()).filename().string().find(std::to_string(getpid())),
              std::string::npos);
    EXPECT_EQ(fs::status(file.TempPath()).permissions() & fs::perms::all,
              static_cast<fs::perms>(0600));
    ASSERT_TRUE(file.Write("text"));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, static_cast<fs::perms>(0600));
    EXPECT_EQ(ReadStagedText(target), "text");
  }
  // A name taken meanwhile is never opened: each file gets one of its own.
  StagedFile first(target);
  StagedFile second(target);
  ASSERT_TRUE(first.Write("first"));
  ASSERT_TRUE(second.Write("second"));
  // Read before any Commit, so Write must already have handed its bytes to the file.
  EXPECT_EQ(ReadStagedText(first.TempPath()), "first");
  EXPECT_EQ(ReadStagedText(second.TempPath()), "second");
}

// A link or a FIFO at the final name, there before the file is staged or put
// there before it is committed, is never replaced nor written through.
TEST(StagedFileTest, AFinalNameHoldingALinkOrAFifoIsLeftAsItIs) {
  using face_test::Planted;
  face_test::TempDir dir;
  const std::string content = "the victim's own bytes";
  for (const Planted kind : {Planted::kLink, Planted::kFifo}) {
    for (const bool beforeStaging : {true, false}) {
      SCOPED_TRACE(std::string(face_test::PlantedName(kind)) +
                   (beforeStaging ? " before" : " after"));
      const std::string target = dir / "data.json";
      const std::string victim = dir / "victim";
      // The folder is shared by all rounds. This removes a planted link itself, not what it points
      // to, and is no error when nothing is there.
      fs::remove(target);
      if (beforeStaging) face_test::Plant(kind, target, victim, content);
      StagedFile file(target);
      // A name planted before staging is refused on construction; one planted after Write can be
      // noticed only by Commit.
      EXPECT_EQ(file.IsOpen(), !beforeStaging);
      EXPECT_EQ(file.Write("new"), !beforeStaging);
      if (!beforeStaging) face_test::Plant(kind, target, victim, content);
      EXPECT_FALSE(file.Commit());
      face_test::ExpectUntouched(kind, target, victim, content);
    }
  }
}

// A write cut short (here by a file-size limit) fails, and the file is left
// as it was, without a trace of the attempt.
TEST(StagedFileTest, AWriteCutShortFailsAndLeavesNoTrace) {
  face_test::TempDir dir;
  const std::string target = dir / "data.json";
  WriteStagedText(target, "old");
  struct sigaction ignore {};
  struct sigaction previousAction {};
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
  // error instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
  rlimit previousLimit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
  rlimit limit = previousLimit;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  limit.rlim_cur = 100;
  bool written = true;
  {
    StagedFile file(target);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // 1000 bytes against a limit of 100: the start may be written before the failure, which is the
    // partial file that must not survive.
    written = file.Write(std::string(1000, 'x'));
    // Lifted at once, since the limit holds for every file the process writes, including the
    // test's own output.
    setrlimit(RLIMIT_FSIZE, &previousLimit);
  }
  sigaction(SIGXFSZ, &previousAction, nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadStagedText(target), "old");
  EXPECT_EQ(CountEntries(dir.path()), 1u);
}

}  // namespace
}  // namespace qoral::kovis

#include "hv_utility/file/shared_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hv_utility/file/shared_file_lock.h"

#include "face_test/become_user.h"
#include "face_test/temp_dir.h"
#include "hv_utility/logging/test/log_capture.h"

namespace hv_utility {
namespace fileutils {
namespace {

namespace fs = std::filesystem;

std::string SharedFolderRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SharedFolderWrite(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t SharedFolderMode(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// The component "b", at the end of the way or on it, may be something other than a folder; only
// folders are entered, and nothing is made or written where a link points.
TEST(SharedFolderTest, TheWayRunsThroughFoldersOnly) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> plant;
    SharedFolderStatus status;
  };
  const std::vector<Case> cases = {
      {"a folder",
       [](const std::string& path, const std::string&) { fs::create_directories(path + "/c"); },
       SharedFolderStatus::kOpened},
      {"nothing", [](const std::string&, const std::string&) {}, SharedFolderStatus::kMissing},
      {"a link to a folder",
       [](const std::string& path, const std::string& elsewhere) {
         fs::create_directory_symlink(elsewhere, path);
       },
       SharedFolderStatus::kNotFolder},
      {"a file", [](const std::string& path, const std::string&) { SharedFolderWrite(path, "x"); },
       SharedFolderStatus::kNotFolder},
      {"a FIFO",
       [](const std::string& path, const std::string&) {
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       SharedFolderStatus::kNotFolder},
  };
  for (const Case& c : cases) {
    for (const bool last : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (last ? " at the end" : " on the way"));
      face_test::TempDir dir;
      const std::string elsewhere = dir / "elsewhere";
      fs::create_directories(elsewhere + "/c");
      fs::create_directory(dir / "a");
      c.plant(dir / "a/b", elsewhere);
      const std::vector<std::string> names =
          last ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a", "b", "c"};

      SharedFolder folder;
      EXPECT_EQ(SharedFolder::Walk(dir.path().string(), names, false, &folder), c.status);
      EXPECT_EQ(folder.IsOpen(), c.status == SharedFolderStatus::kOpened);

      // Making what is missing makes only what is missing.
      const bool enters =
          c.status == SharedFolderStatus::kOpened || c.status == SharedFolderStatus::kMissing;
      SharedFolder made;
      EXPECT_EQ(SharedFolder::Walk(dir.path().string(), names, true, &made),
                enters ? SharedFolderStatus::kOpened : SharedFolderStatus::kNotFolder);
      EXPECT_EQ(made.ReplaceFile("data.json", "written"), enters);
      EXPECT_EQ(fs::is_regular_file(dir / (last ? "a/b/data.json" : "a/b/c/data.json")), enters);
      EXPECT_TRUE(fs::is_empty(elsewhere + "/c"));
      EXPECT_FALSE(fs::exists(elsewhere + "/data.json"));
    }
  }
}

TEST(SharedFolderTest, FoldersMadeOnTheWayGetTheSharedModeUnderAnyMask) {
  face_test::TempDir dir;
  const mode_t saved = ::umask(077);
  SharedFolder folder;
  const SharedFolderStatus made =
      SharedFolder::Walk(dir.path().string(), {"Halvex", "OrviSDK", "TroubleShoot"}, true, &folder);
  ::umask(saved);
  ASSERT_EQ(made, SharedFolderStatus::kOpened);
  EXPECT_EQ(folder.path(), dir / "Halvex/OrviSDK/TroubleShoot");
  for (const char* path : {"Halvex", "Halvex/OrviSDK", "Halvex/OrviSDK/TroubleShoot"}) {
    const mode_t mode = SharedFolderMode(dir / path) & 07777;
    EXPECT_TRUE(mode == 0775 || mode == 0755) << path << " " << std::oct << mode;
  }
  // A folder that was there keeps its mode.
  ASSERT_EQ(::chmod((dir / "Halvex").c_str(), 0700), 0);
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {"Halvex"}, true, &folder),
            SharedFolderStatus::kOpened);
  EXPECT_EQ(SharedFolderMode(dir / "Halvex") & 07777, 0700u);
}

// Names that would lead out of the folder are no names in it.
TEST(SharedFolderTest, OnlySingleNamesAreTaken) {
  face_test::TempDir dir;
  fs::create_directories(dir / "a/b");
  SharedFolderWrite(dir / "secret", "secret");
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {"a"}, false, &folder),
            SharedFolderStatus::kOpened);
  for (const std::string name : {"", ".", "..", "b/../../secret", "../secret"}) {
    SCOPED_TRACE(name);
    std::string text;
    EXPECT_EQ(folder.ReadFile(name, 100, &text), SharedFileStatus::kFailed);
    EXPECT_FALSE(folder.ReplaceFile(name, "replaced"));
    SharedFolder below;
    EXPECT_EQ(SharedFolder::Walk(dir.path().string(), {"a", name}, true, &below),
              SharedFolderStatus::kFailed);
  }
  EXPECT_EQ(SharedFolderRead(dir / "secret"), "secret");
}

// Once reached, a folder stays the one every file operation works in, whatever is done to its
// path afterwards: a link renamed over a folder on the way redirects nothing.
TEST(SharedFolderTest, FilesAreReachedThroughTheFolderHeldNotItsPath) {
  face_test::TempDir dir;
  fs::create_directories(dir / "data/Halvex/TroubleShoot");
  fs::create_directories(dir / "elsewhere/TroubleShoot");
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir / "data", {"Halvex", "TroubleShoot"}, false, &folder),
            SharedFolderStatus::kOpened);
  fs::rename(dir / "data/Halvex", dir / "data/moved");
  fs::create_directory_symlink(dir / "elsewhere", dir / "data/Halvex");

  ASSERT_TRUE(folder.ReplaceFile("data.json", "{}"));
  FdFile file;
  ASSERT_EQ(folder.OpenFile("day.log", O_WRONLY | O_APPEND | O_CREAT, &file),
            SharedFileStatus::kOpened);
  std::string text;
  EXPECT_EQ(folder.ReadFile("data.json", 100, &text), SharedFileStatus::kOpened);
  EXPECT_EQ(text, "{}");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere/TroubleShoot"));
  EXPECT_EQ(SharedFolderRead(dir / "data/moved/TroubleShoot/data.json"), "{}");
  EXPECT_TRUE(fs::exists(dir / "data/moved/TroubleShoot/day.log"));
}

// Runs `body` in a forked child as the user and group `uid` (65534 unless told), with no other
// group, and returns its exit status (-1 when it did not exit); the caller must be root.
int SharedFolderAsAnotherUser(const std::function<int()>& body, uid_t uid = 65534) {
  return face_test::RunAsUser(uid, body);
}

struct stat SharedFolderStat(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// A file with a second name, or one another user put into a folder this walk has just made, is
// refused whatever it is opened for, and nothing reaches it.
TEST(SharedFolderTest, FilesWithAnotherNameOrAForeignOwnerAreRefused) {
  face_test::TempDir dir;
  SharedFolderWrite(dir / "outside", "outside");
  fs::create_directories(dir / "kept");
  fs::create_hard_link(dir / "outside", dir / "kept/day.log");
  SharedFolder kept;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {"kept"}, false, &kept),
            SharedFolderStatus::kOpened);
  EXPECT_FALSE(kept.made());
  for (const int flags : {O_WRONLY | O_APPEND | O_CREAT, O_WRONLY | O_APPEND, O_RDONLY}) {
    FdFile file;
    EXPECT_EQ(kept.OpenFile("day.log", flags, &file), SharedFileStatus::kNotRegular) << flags;
    EXPECT_FALSE(file.IsValid());
  }
  std::string text;
  EXPECT_EQ(kept.ReadFile("day.log", 100, &text), SharedFileStatus::kNotRegular);
  EXPECT_EQ(SharedFolderRead(dir / "outside"), "outside");

  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
  SharedFolder made;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {"made"}, true, &made),
            SharedFolderStatus::kOpened);
  EXPECT_TRUE(made.made());
  SharedFolderWrite(dir / "made/planted", "planted");
  ASSERT_EQ(::chown((dir / "made/planted").c_str(), 65534, 65534), 0);
  FdFile file;
  EXPECT_EQ(made.OpenFile("planted", O_WRONLY | O_APPEND | O_CREAT, &file),
            SharedFileStatus::kNotRegular);
  // In a folder that was there before, files of other users are the ordinary case.
  SharedFolder existing;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {"made"}, true, &existing),
            SharedFolderStatus::kOpened);
  EXPECT_FALSE(existing.made());
  EXPECT_EQ(existing.OpenFile("planted", O_WRONLY | O_APPEND | O_CREAT, &file),
            SharedFileStatus::kOpened);
}

// Other programs make the file now and then and remove it at once: the exclusive create may find
// it there, the open that follows may find it gone. Every open still ends with a file.
TEST(SharedFolderTest, AFileRemovedBetweenItsCreationAndItsOpeningIsMadeAgain) {
  face_test::TempDir dir;
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &folder),
            SharedFolderStatus::kOpened);
  const std::string path = dir / "day.log";
  std::atomic<bool> stop{false};
  std::thread maker([&] {
    while (!stop) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd != -1) ::close(fd);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  std::thread remover([&] {
    while (!stop) ::unlink(path.c_str());
  });
  int missing = 0;
  for (int i = 0; i < 20000; ++i) {
    FdFile file;
    missing += folder.OpenFile("day.log", O_WRONLY | O_APPEND | O_CREAT, &file) !=
               SharedFileStatus::kOpened;
  }
  stop = true;
  maker.join();
  remover.join();
  EXPECT_EQ(missing, 0);
}

TEST(SharedFolderTest, FilesAreAddedWholeListedAndRemovedByName) {
  face_test::TempDir dir;
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &folder),
            SharedFolderStatus::kOpened);
  const mode_t saved = ::umask(0);
  std::string first;
  std::string second;
  ASSERT_TRUE(folder.AddFile(".entry.", "one", 0600, &first));
  ASSERT_TRUE(folder.AddFile(".entry.", "two", 0600, &second));
  ::umask(saved);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.compare(0, 7, ".entry."), 0) << first;
  EXPECT_EQ(SharedFolderRead(dir / first), "one");
  EXPECT_EQ(SharedFolderMode(dir / first) & 07777, 0600u);
  SharedFolderWrite(dir / "other", "other");
  std::vector<std::string> listed = folder.ListFiles(".entry.");
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected = {first, second};
  std::sort(expected.begin(), expected.end());
  // The temporary files they were written under are gone.
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);

  SharedFolder::FileIdentity before;
  SharedFolder::FileIdentity read;
  std::string text;
  ASSERT_EQ(folder.Identify(first, &before), SharedFileStatus::kOpened);
  ASSERT_EQ(folder.ReadFile(first, 100, &text, &read), SharedFileStatus::kOpened);
  EXPECT_EQ(read, before);
  ASSERT_TRUE(folder.ReplaceFile(first, "one"));
  SharedFolder::FileIdentity after;
  ASSERT_EQ(folder.Identify(first, &after), SharedFileStatus::kOpened);
  EXPECT_NE(after, before);

  EXPECT_TRUE(folder.RemoveFile(first));
  EXPECT_FALSE(folder.RemoveFile(first));
  EXPECT_EQ(folder.Identify(first, &after), SharedFileStatus::kMissing);
  EXPECT_EQ(folder.ListFiles(".entry."), std::vector<std::string>{second});
}

// Holders take turns, each opening of the lock file on its own (two in one process as two
// programs); a second holder waits at most its limit.
TEST(SharedFileLockTest, HoldersTakeTurnsAndWaitBoundedly) {
  face_test::TempDir dir;
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &folder),
            SharedFolderStatus::kOpened);
  const mode_t saved = ::umask(0);
  SharedFileLock first(folder, "data.lock");
  ::umask(saved);
  SharedFileLock second(folder, "data.lock");
  ASSERT_TRUE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  // Nothing for others, so that no reader can hold the writers off.
  EXPECT_EQ(SharedFolderMode(dir / "data.lock") & 07777, kPrivateFileMode);
  ASSERT_TRUE(first.TryLock());
  EXPECT_FALSE(second.TryLock());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.Lock(std::chrono::milliseconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(second.status(), SharedFileLock::Status::kBusy);
  first.Unlock();
  EXPECT_TRUE(second.Lock(std::chrono::milliseconds(50)));
  EXPECT_FALSE(first.TryLock());

  // A lock file of this program's own that others could read is closed to them.
  ASSERT_EQ(::chmod((dir / "data.lock").c_str(), 0666), 0);
  SharedFileLock third(folder, "data.lock");
  EXPECT_TRUE(third.IsOpen());
  EXPECT_EQ(SharedFolderMode(dir / "data.lock") & 07777, kPrivateFileMode);

  SharedFileLock nowhere(SharedFolder(), "data.lock");
  EXPECT_FALSE(nowhere.IsOpen());
  EXPECT_FALSE(nowhere.Lock(std::chrono::milliseconds(5)));
  SharedFolderWrite(dir / "outside", "outside");
  fs::create_hard_link(dir / "outside", dir / "linked.lock");
  SharedFileLock linked(folder, "linked.lock");
  EXPECT_EQ(linked.status(), SharedFileLock::Status::kRefused);
}

// A user who may read the folder but not write the lock file can neither take the lock nor keep
// it from the writers, and learns so at once.
TEST(SharedFileLockTest, OnlyWritersCanTakeIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  face_test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &folder),
            SharedFolderStatus::kOpened);
  SharedFileLock writer(folder, "data.lock");
  ASSERT_TRUE(writer.IsOpen());
  const int status = SharedFolderAsAnotherUser([&] {
    SharedFileLock other(folder, "data.lock");
    if (other.status() != SharedFileLock::Status::kNotWritable) return 1;
    // Not even for reading, which a read lock would need.
    if (::open((dir / "data.lock").c_str(), O_RDONLY | O_CLOEXEC) != -1) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(writer.TryLock());
}

// Where only the effective user's own folders and files are taken, one another user made is
// refused, on the way or at its end, whatever its mode; root is held to that like anyone.
TEST(SharedFolderTest, WhereOnlyOwnOnesAreTakenAnotherUsersAreRefused) {
  face_test::TempDir dir;
  SharedFolder made;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {"a", "b"}, true, &made, Owner::kEffectiveUser),
            SharedFolderStatus::kOpened);
  EXPECT_TRUE(made.made());
  EXPECT_TRUE(made.owned());
  SharedFolder again;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {"a", "b"}, true, &again, Owner::kEffectiveUser),
            SharedFolderStatus::kOpened);
  EXPECT_FALSE(again.made());
  FdFile file;
  EXPECT_EQ(again.OpenFile("own", O_WRONLY | O_CREAT, &file, kSharedFileMode, Owner::kEffectiveUser),
            SharedFileStatus::kOpened);

  if (::geteuid() != 0) GTEST_SKIP() << "another user's folders need root";
  SharedFolderWrite(dir / "a/b/planted", "planted");
  ASSERT_EQ(::chown((dir / "a/b/planted").c_str(), 65534, 65534), 0);
  EXPECT_EQ(again.OpenFile("planted", O_WRONLY | O_APPEND, &file, kSharedFileMode,
                           Owner::kEffectiveUser),
            SharedFileStatus::kNotRegular);
  EXPECT_EQ(SharedFolderRead(dir / "a/b/planted"), "planted");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(SharedFolderAsAnotherUser([&] {
              return ::mkdir((dir / "theirs").c_str(), 0700) == 0 &&
                             ::mkdir((dir / "theirs/inner").c_str(), 0777) == 0
                         ? 0
                         : 1;
            }),
            0);
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"theirs"}, std::vector<std::string>{"theirs", "inner"}}) {
    SharedFolder theirs;
    EXPECT_EQ(SharedFolder::Walk(dir.path().string(), names, true, &theirs, Owner::kEffectiveUser),
              SharedFolderStatus::kNotOwned)
        << names.size();
    EXPECT_FALSE(theirs.IsOpen());
  }
  // Shared folders are anyone's.
  SharedFolder shared;
  EXPECT_EQ(SharedFolder::Walk(dir.path().string(), {"theirs"}, false, &shared),
            SharedFolderStatus::kOpened);
  EXPECT_FALSE(shared.owned());
}

// What is made in a shared folder takes the folder's group, whichever user made it: a file or
// folder root makes is then the group's as well.
TEST(SharedFolderTest, WhatIsMadeTakesTheFoldersGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another group needs root";
  face_test::TempDir dir;
  ASSERT_EQ(::chown(dir.path().c_str(), 0, 65534), 0);
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &folder),
            SharedFolderStatus::kOpened);
  SharedFolder child;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {"child"}, true, &child),
            SharedFolderStatus::kOpened);
  FdFile file;
  ASSERT_EQ(folder.OpenFile("day.log", O_WRONLY | O_CREAT, &file), SharedFileStatus::kOpened);
  ASSERT_TRUE(folder.ReplaceFile("data.json", "{}"));
  std::string entry;
  ASSERT_TRUE(folder.AddFile(".entry.", "{}", kPrivateFileMode, &entry));
  SharedFileLock lock(folder, "data.lock");
  ASSERT_TRUE(lock.IsOpen());
  for (const std::string& name : {std::string("child"), std::string("day.log"),
                                 std::string("data.json"), entry, std::string("data.lock")}) {
    EXPECT_EQ(SharedFolderStat(dir / name).st_gid, 65534u) << name;
  }
  EXPECT_EQ(SharedFolderMode(dir / "data.lock") & 07777, kPrivateFileMode);
}

TEST(SharedFolderTest, AFileLargerThanAskedIsNotRead) {
  face_test::TempDir dir;
  SharedFolderWrite(dir / "large", std::string(5000, 'x'));
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &folder),
            SharedFolderStatus::kOpened);
  std::string text = "kept";
  errno = 0;
  EXPECT_EQ(folder.ReadFile("large", 4999, &text), SharedFileStatus::kFailed);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(folder.ReadFile("large", 5000, &text), SharedFileStatus::kOpened);
  EXPECT_EQ(text.size(), 5000u);
}

// A lock file replaced at its name while a holder waits: the holder takes the lock on the file
// now at the name, so it never holds the old one while another holds the new.
TEST(SharedFileLockTest, ALockIsHeldOnTheFileAtTheName) {
  face_test::TempDir dir;
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &folder),
            SharedFolderStatus::kOpened);
  SharedFileLock early(folder, "data.lock");
  ASSERT_TRUE(early.IsOpen());
  ASSERT_TRUE(folder.ReplaceFile("data.lock", "", kPrivateFileMode));
  SharedFileLock late(folder, "data.lock");
  ASSERT_TRUE(early.TryLock());
  EXPECT_FALSE(late.TryLock());
  early.Unlock();
  EXPECT_TRUE(late.TryLock());
  EXPECT_FALSE(early.TryLock());
}

// A lock file that others may open may be held by anyone who opened it, a reader with a read
// lock included. Root or its owner puts a fresh private file in its place and takes the lock at
// once; anyone else counts it as locked by another program at once. Nobody waits for the holder.
TEST(SharedFileLockTest, ALockFileOthersMayOpenIsReplacedOrRefusedAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to other users needs root";
  constexpr uid_t kOwner = 65534;   // made the lock file under a loose file-creation mask
  constexpr uid_t kHolder = 65532;  // opened it and holds a lock
  constexpr uid_t kOther = 65533;   // a third user who may write the folder
  struct Case {
    const char* name;
    mode_t mode;
    short lock;
    uid_t taker;  // 0: this program, as root
    bool replaced;
  };
  const Case cases[] = {
      {"0644, a reader's lock, root", 0644, F_RDLCK, 0, true},
      {"0644, a reader's lock, its owner", 0644, F_RDLCK, kOwner, true},
      {"0666, a write lock, root", 0666, F_WRLCK, 0, true},
      {"0666, a write lock, a third user", 0666, F_WRLCK, kOther, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    face_test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string lock_path = dir / "data.lock";
    ASSERT_EQ(SharedFolderAsAnotherUser(
                  [&] {
                    ::umask(0);
                    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, c.mode);
                    return fd != -1 && ::close(fd) == 0 ? 0 : 1;
                  },
                  kOwner),
              0);
    face_test::HoldingChild holder(kHolder, [&] {
      const int fd = ::open(lock_path.c_str(), c.lock == F_RDLCK ? O_RDONLY : O_RDWR);
      struct flock whole {};
      whole.l_type = c.lock;
      whole.l_whence = SEEK_SET;
      return fd != -1 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 0 : 1;
    });
    ASSERT_TRUE(holder.taken());
    SharedFolder folder;
    ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &folder),
              SharedFolderStatus::kOpened);
    // The taker's answer: 0 held at once, 1 refused at once as locked by another program.
    const auto take = [&] {
      SharedFileLock lock(folder, "data.lock");
      if (lock.status() == SharedFileLock::Status::kExposed) return 1;
      return lock.Lock(std::chrono::milliseconds(0)) ? 0 : 2;
    };
    const int answer = c.taker == 0 ? take() : SharedFolderAsAnotherUser(take, c.taker);
    EXPECT_EQ(answer, c.replaced ? 0 : 1);
    const mode_t mode = SharedFolderMode(lock_path) & 07777;
    if (c.replaced) {
      EXPECT_EQ(mode, kPrivateFileMode) << std::oct << mode;
      EXPECT_EQ(SharedFolderStat(lock_path).st_uid, c.taker == 0 ? 0u : c.taker);
    } else {
      EXPECT_EQ(mode, c.mode) << std::oct << mode;
    }
  }
  // What the refusal says.
  face_test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  SharedFolderWrite(dir / "data.lock", "");
  ASSERT_EQ(::chmod((dir / "data.lock").c_str(), 0666), 0);
  ASSERT_EQ(::chown((dir / "data.lock").c_str(), kOwner, kOwner), 0);
  SharedFolder folder;
  ASSERT_EQ(SharedFolder::Walk(dir.path().string(), {}, false, &folder),
            SharedFolderStatus::kOpened);
  const int reported = SharedFolderAsAnotherUser(
      [&] {
        hv_utility::testing::StderrCapture capture;
        SharedFileLock lock(folder, "data.lock");
        lock.Report("/shared/data.lock", "left as it is");
        return capture.Take() == "/shared/data.lock is locked by another program: left as it is\n"
                   ? 0
                   : 1;
      },
      kOther);
  EXPECT_EQ(reported, 0);
}

TEST(SharedFolderTest, Reports) {
  hv_utility::testing::StderrCapture capture;
  ReportNotFolder("/a/b", "left as it is");
  ReportLockedFolder("/a/c", "not written");
  ReportNotWritable("/a/d", "left as it is");
  ReportNotOpened("/a/e", EACCES, "not written");
  EXPECT_EQ(capture.Take(),
            "/a/b is not a folder: left as it is\n"
            "/a/c is locked by another program: not written\n"
            "/a/d cannot be opened for writing: left as it is\n"
            "/a/e cannot be opened: Permission denied: not written\n");
}

}  // namespace
}  // namespace fileutils
}  // namespace hv_utility

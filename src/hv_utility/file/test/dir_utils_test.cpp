/*
 * Checks the folder, mode, shared-file, listing and user-folder helpers against the real file
 * system. Except for the last test, each one builds what it needs in a TempDir of its own, calls a
 * helper, then reads modes and contents back with plain system calls and streams. Some tests
 * change state of the whole process (the file-creation mask, descriptor 2, environment variables)
 * and put it back, so they must not run at the same time as others in one process. Forked children
 * serve where a second process or a resource limit is needed. Mode checks accept a value with or
 * without group access, since the build setting chooses it.
 */
#include "hv_utility/file/dir_utils.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "face_test/temp_dir.h"
#include "hv_utility/file/user_folders.h"

namespace hv_utility {
namespace fileutils {
namespace {

// Writes through an ordinary stream, which follows links and takes its mode from the file-creation
// mask; tests that depend on a starting mode therefore call chmod afterwards. The stream is a
// temporary, so the text is in the file once this returns.
void DirUtilsWrite(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat, so a link is judged by itself and not by its target. The mask drops the file type
// but keeps the special bits: 0100664 gives 0664, 042775 gives 02775.
mode_t DirUtilsMode(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// Follows links, unlike DirUtilsMode; a missing path is simply false.
bool DirUtilsIsDir(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Captures standard error around one call.
template <class Call>
std::string DirUtilsStderrOf(const face_test::TempDir& dir, Call call) {
  // The captured text stays behind as an extra file in `dir`, which matters to a test that also
  // counts the entries there.
  const std::string path = dir / "stderr.txt";
  std::fflush(stderr);
  // Keeps the real standard error open under another number, so that it can be put back after the
  // call.
  const int saved = ::dup(2);
  // Mode "w" empties the file, so a second capture in the same folder does not see the first one's
  // text.
  FILE* file = std::fopen(path.c_str(), "w");
  ::dup2(::fileno(file), 2);
  // Descriptor 2 is a duplicate by now and stays open when the stream is closed.
  std::fclose(file);
  call();
  // Must come before descriptor 2 is put back, or text still buffered would go to the real
  // standard error and be missing from the result.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets an environment variable for the length of a scope, or unsets it when `value` is empty. The
// destructor restores the earlier value, and unsets the variable if it had none, which an empty
// `old_` records.
class DirUtilsEnv {
 public:
  DirUtilsEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change, because setenv may invalidate the pointer that
    // getenv returned.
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
  // CreateDir makes a single level: "x" is missing, so "x/y" cannot be made, where CreateDirs
  // would make both.
  EXPECT_FALSE(CreateDir(dir / "x/y"));
  EXPECT_FALSE(CreateDirs(""));

  const std::string file = dir / "file";
  DirUtilsWrite(file, "x");
  // Compared word for word, so a change to the helper's message has to be made here too.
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
  // Both the folder and the file start narrower than the shared modes, so the modes found later
  // can only come from the calls.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  DirUtilsWrite(file, "{}");
  ::chmod(file.c_str(), 0600);
  EXPECT_TRUE(EnableFilePermissionForAll(folder, true));
  EXPECT_TRUE(EnableFilePermissionForAll(file, true));
  const mode_t folder_mode = DirUtilsMode(folder);
  const mode_t file_mode = DirUtilsMode(file);
  EXPECT_TRUE(folder_mode == 0775 || folder_mode == 0755) << std::oct << folder_mode;
  EXPECT_TRUE(file_mode == 0664 || file_mode == 0644) << std::oct << file_mode;
  // The second argument decides what a missing path means: success with false, failure with true.
  EXPECT_TRUE(EnableFilePermissionForAll(dir / "missing", false));
  EXPECT_FALSE(EnableFilePermissionForAll(dir / "missing", true));

  const std::string target = dir / "target";
  const std::string link = dir / "link";
  DirUtilsWrite(target, "secret");
  ::chmod(target.c_str(), 0600);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Both calls must refuse the link itself. The target's mode and text are checked afterwards,
  // since a call could return false and still have changed them.
  EXPECT_FALSE(EnableFilePermissionForAll(link, true));
  EXPECT_FALSE(WriteSharedFile(link, "overwritten"));
  EXPECT_EQ(DirUtilsMode(target), 0600u);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "secret");

  const std::string written = dir / "written";
  EXPECT_TRUE(WriteSharedFile(written, "abc"));
  // A newly written file must end up with the same mode that EnableFilePermissionForAll gave the
  // other one.
  EXPECT_EQ(DirUtilsMode(written), file_mode);
  EXPECT_EQ(GetFileSizeBySeek(written), 3);
  // A missing file reports size 0, so this result alone does not tell it from an empty one.
  EXPECT_EQ(GetFileSizeBySeek(dir / "missing"), 0);
  EXPECT_TRUE(RenameFile(written, dir / "renamed"));
  EXPECT_FALSE(RenameFile(written, dir / "again"));
}

// Private modes give others nothing, whatever the umask; an existing folder keeps what its owner
// and group were given, and no link is followed.
TEST(DirUtilsTest, PrivateModesGiveOthersNothing) {
  face_test::TempDir dir;
  // With no mask in force, nothing but the helpers themselves can keep the bits for others off.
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
  // An existing folder only loses bits: with a private mode of 0770, 0757 becomes 0750, and the
  // group does not gain write access.
  EXPECT_EQ(DirUtilsMode(existing), 0757 & kPrivateDirMode);

  const std::string file = dir / "vectors.dat";
  DirUtilsWrite(file, "x");
  ::chmod(file.c_str(), 0666);
  EXPECT_TRUE(EnablePrivateFilePermission(file));
  const mode_t file_mode = DirUtilsMode(file);
  EXPECT_TRUE(file_mode == 0660 || file_mode == 0600) << std::oct << file_mode;
  ::chmod(existing.c_str(), 0757);
  // In contrast to CreatePrivateDirs, this sets the full private mode, so 0757 becomes the same
  // mode as a newly made folder.
  EXPECT_TRUE(EnablePrivateFilePermission(existing));
  EXPECT_EQ(DirUtilsMode(existing), folder_mode);
  EXPECT_FALSE(CreatePrivateDirs(file));
  EXPECT_FALSE(EnablePrivateFilePermission(dir / "missing"));

  const std::string target = dir / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0757), 0);
  const std::string link = dir / "link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(EnablePrivateFilePermission(link));
  // A link to a folder is accepted as existing, but the folder behind it keeps its 0757.
  EXPECT_TRUE(CreatePrivateDirs(link));
  EXPECT_EQ(DirUtilsMode(target), 0757u);
  ::umask(saved_umask);
}

// The effective user's own folder ends within the private mode, whatever the build chose for it,
// and is never widened; its special bits stay.
TEST(DirUtilsTest, OwnPrivateFolderIsNarrowedNeverWidened) {
  face_test::TempDir dir;
  const mode_t saved_umask = ::umask(0);
  for (const mode_t mode : {mode_t{0777}, mode_t{0775}, mode_t{0770}, mode_t{0750},
                            mode_t{0700}, mode_t{0500}, mode_t{02775}, mode_t{01777}}) {
    // The trace and the folder names show the mode in decimal: 0777 appears as 511.
    SCOPED_TRACE(std::to_string(mode));
    const std::string own = dir / ("own" + std::to_string(mode));
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    // Set by chmod because mkdir need not honour the special bits in its mode.
    ASSERT_EQ(::chmod(own.c_str(), mode), 0);
    EXPECT_TRUE(CreatePrivateDirs(own));
    const mode_t after = DirUtilsMode(own);
    // Together these four checks fix the result exactly. With a private mode of 0770, 02775 must
    // become 02770, and 0500 must stay 0500.
    EXPECT_EQ(after & 0777 & ~kPrivateDirMode, 0u) << std::oct << after;
    EXPECT_EQ(after & ~mode, 0u) << "widened to " << std::oct << after;
    EXPECT_EQ(after & 07000, mode & 07000) << "special bits " << std::oct << after;
    EXPECT_EQ(after & kPrivateDirMode, mode & kPrivateDirMode) << "narrowed too far";
  }
  ::umask(saved_umask);
}

// Another user's folder is never changed, root's call included: one open to others is refused
// (its owner could open it again after any change), one closed to them serves as it is.
TEST(DirUtilsTest, AnotherUsersPrivateFolderIsUsedOnlyAsItIs) {
  // Giving a folder to another user takes root, so the test is skipped for anyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folders need root";
  face_test::TempDir dir;
  for (const mode_t mode : {mode_t{0777}, mode_t{0705}, mode_t{0770}, mode_t{0700}}) {
    SCOPED_TRACE(std::to_string(mode));
    const std::string theirs = dir / ("theirs" + std::to_string(mode));
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), mode), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // 0777 and 0705 give others something and are refused; 0770 and 0700 are accepted. The mode
    // must be unchanged in both cases.
    EXPECT_EQ(CreatePrivateDirs(theirs), (mode & 0007) == 0);
    EXPECT_EQ(DirUtilsMode(theirs), mode);
  }
}

// Whether another process would find byte 0 of `path` locked.
bool DirUtilsLockedForOthers(const std::string& path) {
  // F_GETLK does not report locks of the calling process, and a forked child does not inherit
  // POSIX locks, so the child sees the parent's lock as a stranger would.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // A write lock is probed because it conflicts with read locks as well. F_GETLK sets the type
    // to F_UNLCK when nothing stands in the way. The child exits with 0 for "locked"; a failed
    // open counts as not locked.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_len = 1;
    ::_exit(fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Setting a mode never drops the POSIX locks this process holds on the file: a database whose
// modes are set while it is open keeps the locks through which its users exclude each other.
TEST(DirUtilsTest, SettingModesKeepsTheProcesssLocks) {
  face_test::TempDir dir;
  const std::string file = dir / "orvi.fdb-shm";
  DirUtilsWrite(file, "shared memory");
  // Closing any descriptor of a file drops all POSIX locks the process holds on it, so a setter
  // that opened and closed the file would lose the lock taken here.
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
  ASSERT_TRUE(DirUtilsLockedForOthers(file));
  const std::vector<std::pair<const char*, std::function<bool()>>> setters = {
      {"private", [&] { return EnablePrivateFilePermission(file); }},
      {"shared", [&] { return EnableFilePermissionForAll(file, true); }},
  };
  for (const auto& [name, set] : setters) {
    // The setter must also succeed, as one that gave up early would keep the lock without proving
    // anything.
    EXPECT_TRUE(set()) << name;
    EXPECT_TRUE(DirUtilsLockedForOthers(file)) << name << " dropped the lock";
  }
  ::close(fd);
}

// What stands at a shared file's path: only a regular file is opened, nothing waits and no link
// is followed.
TEST(DirUtilsTest, SharedFilesOpenOnlyRegularFiles) {
  face_test::TempDir dir;
  const std::string target = dir / "target";
  DirUtilsWrite(target, "secret");
  // `make` puts something at the path, `read` is the status expected from reading it, and `append`
  // the one from opening it with O_CREAT. They differ only for "nothing", which a read reports
  // missing and the open creates.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    SharedFileStatus read;
    SharedFileStatus append;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}, SharedFileStatus::kMissing,
       SharedFileStatus::kOpened},
      {"a regular file", [](const std::string& path) { DirUtilsWrite(path, "text"); },
       SharedFileStatus::kOpened, SharedFileStatus::kOpened},
      {"a link to a regular file",
       [&](const std::string& path) { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); },
       SharedFileStatus::kNotRegular, SharedFileStatus::kNotRegular},
      {"a dangling link",
       [&](const std::string& path) {
         ASSERT_EQ(::symlink((dir / "nowhere").c_str(), path.c_str()), 0);
       },
       SharedFileStatus::kNotRegular, SharedFileStatus::kNotRegular},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       SharedFileStatus::kNotRegular, SharedFileStatus::kNotRegular},
      {"a folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
       SharedFileStatus::kNotRegular, SharedFileStatus::kNotRegular},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("file" + std::to_string(index++));
    c.make(path);
    // A read that does not succeed must leave the caller's text alone, which this starting value
    // shows.
    std::string text = "kept";
    EXPECT_EQ(ReadSharedFile(path, 100, &text), c.read);
    EXPECT_EQ(text, c.read == SharedFileStatus::kOpened ? "text" : "kept");
    FdFile file;
    // Runs after the read, because for "nothing" this open creates the file.
    EXPECT_EQ(OpenSharedFile(path, O_WRONLY | O_APPEND | O_CREAT, &file), c.append);
    EXPECT_EQ(file.IsValid(), c.append == SharedFileStatus::kOpened);
    if (file.IsValid()) {
      EXPECT_EQ(file.WriteAll("+", 1), 1);
    }
    EXPECT_EQ(WriteSharedFile(path, "replaced"), c.append == SharedFileStatus::kOpened);
  }
  // Checked after the loop, when the link to this file has been through the read, the append and
  // the replacement.
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "secret");
  FdFile file;
  // O_CREAT makes a missing file but not the folder it belongs in.
  EXPECT_EQ(OpenSharedFile(dir / "missing/file", O_WRONLY | O_CREAT, &file),
            SharedFileStatus::kMissing);
  std::string text;
  // The limit is inclusive: 101 bytes fail against 100 and pass against 101.
  DirUtilsWrite(dir / "large", std::string(101, 'x'));
  EXPECT_EQ(ReadSharedFile(dir / "large", 100, &text), SharedFileStatus::kFailed);
  EXPECT_EQ(ReadSharedFile(dir / "large", 101, &text), SharedFileStatus::kOpened);
  EXPECT_EQ(DirUtilsStderrOf(dir, [&] { ReportNotRegularFile("/a/b", "left as it is"); }),
            "/a/b is not a regular file: left as it is\n");
}

// Files that the shared writers create get the shared mode whatever the file-creation mask.
TEST(DirUtilsTest, SharedFilesGetTheSharedModeUnderUmaskZero) {
  face_test::TempDir dir;
  const mode_t saved = ::umask(0);
  FdFile appended;
  const SharedFileStatus opened =
      OpenSharedFile(dir / "appended", O_WRONLY | O_APPEND | O_CREAT, &appended);
  const bool written = WriteSharedFile(dir / "written", "abc");
  ::umask(saved);
  // Asserted only after the mask is restored, since a failing ASSERT returns from the test at once
  // and would leave the mask at zero for later tests.
  ASSERT_EQ(opened, SharedFileStatus::kOpened);
  ASSERT_TRUE(written);
  for (const char* name : {"appended", "written"}) {
    const mode_t mode = DirUtilsMode(dir / name);
    EXPECT_TRUE(mode == 0664 || mode == 0644) << name << " " << std::oct << mode;
  }
  // A file that was there keeps its mode.
  DirUtilsWrite(dir / "private", "x");
  ::chmod((dir / "private").c_str(), 0600);
  FdFile existing;
  ASSERT_EQ(OpenSharedFile(dir / "private", O_WRONLY | O_APPEND | O_CREAT, &existing),
            SharedFileStatus::kOpened);
  EXPECT_EQ(DirUtilsMode(dir / "private"), 0600u);
}

// A write that stops part-way (here at the file-size limit) leaves the earlier text whole.
TEST(DirUtilsTest, AnInterruptedSharedWriteLeavesTheFileWhole) {
  face_test::TempDir dir;
  const std::string path = dir / "data.json";
  const std::string before = "{ \"earlier\" : [ \"run.log\" ] }\n";
  ASSERT_TRUE(WriteSharedFile(path, before));
  // The size limit is set in a child so that it does not outlast this check or affect the test
  // program's own files.
  const pid_t child = ::fork();
  if (child == 0) {
    // The default action of this signal ends the process. Ignored, it lets the write past the
    // limit fail with an error, so that the helper's own failure path runs.
    std::signal(SIGXFSZ, SIG_IGN);
    // 64 bytes is far below the more than 4096 to be written, so the write cannot complete. The
    // child exits with 0 when the helper reports failure.
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(WriteSharedFile(path, std::string(4096, ' ') + before) ? 1 : 0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail";
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            before);
  EXPECT_EQ(ReadDirectory(dir.path().string()).size(), 1u) << "a temporary file was left";
}

TEST(DirUtilsTest, Listings) {
  face_test::TempDir dir;
  DirUtilsWrite(dir / "top.txt", "1");
  ASSERT_TRUE(CreateDirs(dir / "sub"));
  DirUtilsWrite(dir / "sub/inner.txt", "2");
  // Counts "top.txt" and "sub" only: the listing does not descend, and "." and ".." are left out.
  EXPECT_EQ(ReadDirectory(dir.path().string()).size(), 2u);
  EXPECT_EQ(ReadDirectory(dir.path().string() + "/").size(), 2u);
  EXPECT_TRUE(ReadDirectory("").empty());
  EXPECT_TRUE(ReadDirectory(dir / "missing").empty());
  const std::vector<std::string> files = ReadDirectoryRecursive(dir.path().string());
  // The recursive listing holds files only, with full paths, and the comparison depends on their
  // order.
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
    // A null application name gives the base folder itself.
    EXPECT_EQ(GetUserDataDir(nullptr), data);
    DirUtilsEnv cache("XDG_CACHE_HOME", dir / "cache");
    EXPECT_EQ(GetUserCacheDir("App"), dir / "cache/App");
    EXPECT_TRUE(DirUtilsIsDir(dir / "cache/App"));
  }
  // A relative variable is ignored. For user id 0 HOME is ignored as well.
  DirUtilsEnv relative("XDG_DATA_HOME", std::string("relative/data"));
  DirUtilsEnv home("HOME", dir.path().string());
  // With the relative variable ignored, the result is HOME, a slash and the second argument, here
  // ".".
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
  // Tied to the name of the test program, so renaming that target means changing this string.
  EXPECT_EQ(executable.substr(executable.rfind('/') + 1), "ondra_test");
  EXPECT_EQ(GetLibraryPath(nullptr), "");
  EXPECT_NE(GetLibraryPath(reinterpret_cast<const void*>(&std::fopen)), "");
  int on_stack = 0;
  // A stack address lies in no loaded library or program, so there is no path to return.
  EXPECT_EQ(GetLibraryPath(&on_stack), "");
}

}  // namespace
}  // namespace fileutils
}  // namespace hv_utility

#include "hv_utility/file/dir_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "hv_utility/file/fd_file.h"
#include "hv_utility/file/file_utils.h"
#include "hv_utility/file/shared_modes.h"

namespace hv_utility {
namespace fileutils {
namespace {

void ReportNotADirectory(const std::string& path) {
  std::fprintf(stderr,
               "Path %s exists but is not a directory! Remove this file and re-run to create the "
               "directory.\n",
               path.c_str());
}

enum class DirUtilsPathKind { kMissing, kDirectory, kOther };

DirUtilsPathKind DirUtilsKindOf(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return DirUtilsPathKind::kMissing;
  return S_ISDIR(status.st_mode) ? DirUtilsPathKind::kDirectory : DirUtilsPathKind::kOther;
}

// Sets the mode that `modeFor` picks for what is at `path` (false: leave it), never through a
// symbolic link. The file is reached through a path-only descriptor: closing a descriptor opened
// for reading would drop every POSIX lock this process holds on the file, such as SQLite's on a
// database that is open.
template <class ModeFor>
bool SetModeWithoutFollowing(const std::string& path, ModeFor modeFor) {
  FdFile file(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!file.IsValid()) return false;
  struct stat status;
  if (::fstat(file.fd(), &status) != 0) return false;
  mode_t mode = 0;
  if (!modeFor(status, &mode)) return false;
  // fchmod refuses a path-only descriptor; its link in /proc names the file it was opened on.
  return ::chmod(("/proc/self/fd/" + std::to_string(file.fd())).c_str(), mode) == 0;
}

// The folder and file modes for folders and regular files; nothing else gets a mode.
bool PickMode(const struct stat& status, mode_t dirMode, mode_t fileMode, mode_t* mode) {
  if (S_ISDIR(status.st_mode)) {
    *mode = dirMode;
    return true;
  }
  if (S_ISREG(status.st_mode)) {
    *mode = fileMode;
    return true;
  }
  return false;
}

// mkdir that counts a folder made by a concurrent caller as success.
bool MakeSharedDir(const std::string& path) {
  if (::mkdir(path.c_str(), kSharedDirMode) == 0) return true;
  return errno == EEXIST && DirUtilsKindOf(path) == DirUtilsPathKind::kDirectory;
}

}  // namespace

bool CreateDir(const std::string& path) {
  switch (DirUtilsKindOf(path)) {
    case DirUtilsPathKind::kDirectory:
      return true;
    case DirUtilsPathKind::kOther:
      ReportNotADirectory(path);
      return false;
    case DirUtilsPathKind::kMissing:
      break;
  }
  return MakeSharedDir(path);
}

bool CreateDirs(const std::string& path) {
  switch (DirUtilsKindOf(path)) {
    case DirUtilsPathKind::kDirectory:
      return true;
    case DirUtilsPathKind::kOther:
      // Creating the parents cannot change the answer; the message is written once.
      ReportNotADirectory(path);
      return false;
    case DirUtilsPathKind::kMissing:
      if (!path.empty() && MakeSharedDir(path)) return true;
      break;
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  // The root's parent is the empty text, which cannot be created: stop there.
  if (slash == 0 || !CreateDirs(path.substr(0, slash))) return false;
  // The parents exist now; the folder itself may have come meanwhile.
  return CreateDir(path);
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

int64_t GetFileSizeBySeek(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return 0;
  const long size = std::ftell(file.get());  // NOLINT(runtime/int): ftell's own type
  return size < 0 ? 0 : static_cast<int64_t>(size);
}

bool EnableFilePermissionForAll(const std::string& path, bool enable) {
  if (!enable) return true;
  return SetModeWithoutFollowing(path, [](const struct stat& status, mode_t* mode) {
    return PickMode(status, kSharedDirMode, kSharedFileMode, mode);
  });
}

bool EnablePrivateFilePermission(const std::string& path) {
  return SetModeWithoutFollowing(path, [](const struct stat& status, mode_t* mode) {
    return PickMode(status, kPrivateDirMode, kPrivateFileMode, mode);
  });
}

bool CreatePrivateDirs(const std::string& path) {
  const bool existed = DirUtilsKindOf(path) == DirUtilsPathKind::kDirectory;
  if (!existed && !CreateDirs(path)) return false;
  bool usable = true;
  SetModeWithoutFollowing(path, [existed, &usable](const struct stat& status, mode_t* mode) {
    if (!S_ISDIR(status.st_mode)) return false;
    // Another user's folder is never changed (root could, but its owner could open it again at
    // any time): it serves only as long as it gives others nothing already.
    if (existed && status.st_uid != ::geteuid()) {
      usable = (status.st_mode & S_IRWXO) == 0;
      return false;
    }
    // An existing folder is only narrowed, to no more than the private mode: bits its owner
    // took away stay away, and the special bits (the set-group-ID that keeps new entries in the
    // folder's group, the sticky bit) stay as they were.
    *mode = existed ? (status.st_mode & (kPrivateDirMode | S_ISUID | S_ISGID | S_ISVTX))
                    : kPrivateDirMode;
    return true;
  });
  return usable;
}

namespace {

// The folder holding `path` and the name in it, for the path forms of the shared-file operations.
SharedFileStatus OpenSharedParent(const std::string& path, SharedFolder* folder,
                                  std::string* name) {
  switch (SharedFolder::OpenParentOf(path, folder, name)) {
    case SharedFolderStatus::kOpened:
      return SharedFileStatus::kOpened;
    case SharedFolderStatus::kMissing:
      return SharedFileStatus::kMissing;
    default:
      return SharedFileStatus::kFailed;
  }
}

}  // namespace

SharedFileStatus OpenSharedFile(const std::string& path, int flags, FdFile* file, mode_t mode,
                                Owner owner) {
  SharedFolder folder;
  std::string name;
  const SharedFileStatus parent = OpenSharedParent(path, &folder, &name);
  return parent == SharedFileStatus::kOpened ? folder.OpenFile(name, flags, file, mode, owner)
                                             : parent;
}

SharedFileStatus ReadSharedFile(const std::string& path, uint64_t max_size, std::string* text) {
  SharedFolder folder;
  std::string name;
  const SharedFileStatus parent = OpenSharedParent(path, &folder, &name);
  return parent == SharedFileStatus::kOpened ? folder.ReadFile(name, max_size, text) : parent;
}

bool WriteSharedFile(const std::string& path, const std::string& text) {
  SharedFolder folder;
  std::string name;
  return OpenSharedParent(path, &folder, &name) == SharedFileStatus::kOpened &&
         folder.ReplaceFile(name, text);
}

std::vector<std::string> ReadDirectory(std::string path) { return ListDirectory(path); }

std::vector<std::string> ReadDirectoryRecursive(const std::string& path) {
  return ListFilesRecursive(path, {});
}

}  // namespace fileutils
}  // namespace hv_utility

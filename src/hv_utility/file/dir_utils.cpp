#include "hv_utility/file/dir_utils.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "hv_utility/file/fd_file.h"
#include "hv_utility/file/file_utils.h"

#ifndef HV_UTILITY_DIR_MODE
#define HV_UTILITY_DIR_MODE 0775
#endif
#ifndef HV_UTILITY_FILE_MODE
#define HV_UTILITY_FILE_MODE 0664
#endif
#ifndef HV_UTILITY_PRIVATE_DIR_MODE
#define HV_UTILITY_PRIVATE_DIR_MODE 0770
#endif
#ifndef HV_UTILITY_PRIVATE_FILE_MODE
#define HV_UTILITY_PRIVATE_FILE_MODE 0660
#endif

namespace hv_utility {
namespace fileutils {
namespace {

constexpr mode_t kSharedDirMode = HV_UTILITY_DIR_MODE;
constexpr mode_t kSharedFileMode = HV_UTILITY_FILE_MODE;
constexpr mode_t kPrivateDirMode = HV_UTILITY_PRIVATE_DIR_MODE;
constexpr mode_t kPrivateFileMode = HV_UTILITY_PRIVATE_FILE_MODE;
static_assert((kSharedDirMode & S_IWOTH) == 0 && (kSharedFileMode & (S_IWOTH | 0111)) == 0,
              "shared folders and files are never world-writable, files never executable");
static_assert((kPrivateDirMode & S_IRWXO) == 0 && (kPrivateFileMode & (S_IRWXO | 0111)) == 0,
              "private folders and files give others nothing, files are never executable");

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
// symbolic link.
template <class ModeFor>
bool SetModeWithoutFollowing(const std::string& path, ModeFor modeFor) {
  FdFile file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.IsValid()) return false;
  struct stat status;
  if (::fstat(file.fd(), &status) != 0) return false;
  mode_t mode = 0;
  return modeFor(status, &mode) && ::fchmod(file.fd(), mode) == 0;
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
  SetModeWithoutFollowing(path, [existed](const struct stat& status, mode_t* mode) {
    if (!S_ISDIR(status.st_mode)) return false;
    *mode = existed ? (status.st_mode & 07777 & ~S_IRWXO) : kPrivateDirMode;
    return true;
  });
  return true;
}

bool WriteSharedFile(const std::string& path, const std::string& text) {
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return false;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  // mkostemp creates the name exclusively and keeps the descriptor: in a folder that others may
  // write, nothing can stand in for the file between its creation and the rename.
  std::string temporary = folder + "/." + path.substr(slash + 1) + ".XXXXXX";
  FdFile file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.IsValid()) return false;
  const bool written =
      ::fchmod(file.fd(), kSharedFileMode) == 0 &&
      file.WriteAll(text.data(), text.size()) == static_cast<int64_t>(text.size()) &&
      ::fsync(file.fd()) == 0 && file.Close();
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

SharedFileStatus OpenSharedFile(const std::string& path, int flags, FdFile* file) {
  const int safe_flags = flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool created = false;
  int fd = -1;
  if ((flags & O_CREAT) != 0) {
    // Exclusive first, to know whether the file is new; a link at the path also fails here.
    fd = ::open(path.c_str(), safe_flags | O_EXCL, kSharedFileMode);
    created = fd != -1;
  }
  if (fd == -1 && ((flags & O_CREAT) == 0 || errno == EEXIST)) {
    fd = ::open(path.c_str(), safe_flags & ~O_CREAT);
  }
  if (fd == -1) {
    switch (errno) {
      case ENOENT:
        return SharedFileStatus::kMissing;
      case ELOOP:   // a symbolic link
      case ENXIO:   // a FIFO or socket with no peer
      case EISDIR:  // a folder opened for writing
        return SharedFileStatus::kNotRegular;
      default:
        return SharedFileStatus::kFailed;
    }
  }
  FdFile opened(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0) return SharedFileStatus::kFailed;
  if (!S_ISREG(status.st_mode)) return SharedFileStatus::kNotRegular;
  if (created && ::fchmod(fd, kSharedFileMode) != 0) return SharedFileStatus::kFailed;
  // Regular files take no notice of the flag; cleared all the same for whoever uses the file.
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags == -1 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return SharedFileStatus::kFailed;
  }
  *file = std::move(opened);
  return SharedFileStatus::kOpened;
}

SharedFileStatus ReadSharedFile(const std::string& path, uint64_t max_size, std::string* text) {
  FdFile file;
  const SharedFileStatus opened = OpenSharedFile(path, O_RDONLY, &file);
  if (opened != SharedFileStatus::kOpened) return opened;
  std::string read;
  char buffer[4096];
  for (;;) {
    const int64_t count = file.ReadAll(buffer, sizeof(buffer));
    if (count < 0) return SharedFileStatus::kFailed;
    read.append(buffer, static_cast<size_t>(count));
    if (read.size() > max_size) return SharedFileStatus::kFailed;
    if (count < static_cast<int64_t>(sizeof(buffer))) break;
  }
  *text = std::move(read);
  return SharedFileStatus::kOpened;
}

void ReportNotRegularFile(const std::string& path, const char* consequence) {
  std::fprintf(stderr, "%s is not a regular file: %s\n", path.c_str(), consequence);
}

std::vector<std::string> ReadDirectory(std::string path) { return ListDirectory(path); }

std::vector<std::string> ReadDirectoryRecursive(const std::string& path) {
  return ListFilesRecursive(path, {});
}

}  // namespace fileutils
}  // namespace hv_utility

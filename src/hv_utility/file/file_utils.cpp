/*
 * Wraps POSIX and C stdio calls for files, folders and the project's directory layout, and turns
 * failures into a false, -1, null, empty or fallback result. Whole-file reads take the expected
 * size from stat, and reads and writes hold their stream in UniqueFile so that early returns close
 * it. The path lookups build on each other: SetProjectRootPath stores a hint in static storage,
 * GetProjectRoot joins it to the working directory, and GetOutDir and GetResourcePath start from
 * that root. No lock guards the hint, so set it before other threads ask for the root.
 */
#include "hv_utility/file/file_utils.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <utility>

namespace hv_utility {
namespace fileutils {

// Returned in place of a path, so callers compare against it as GetOutDir does. The extern
// declaration in the header gives this constant external linkage; a namespace-level const would
// otherwise be local to this source.
const char kProjectRootNotFound[] = "ERROR_CANNOT_FIND_PROJECT_ROOT_DIR";

namespace {

constexpr size_t kPathBufferSize = 4096;
constexpr mode_t kDirMode = 0755;

// Set once by SetProjectRootPath, before the root is asked for.
char g_project_root_hint[kPathBufferSize] = {};
bool g_has_project_root_hint = false;

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

bool StatPath(const std::string& path, struct stat* status) {
  return ::stat(path.c_str(), status) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat status;
  return StatPath(path, &status) && S_ISDIR(status.st_mode);
}

bool ReadExactly(const std::string& path, void* buffer, uint64_t size) {
  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  // With size 0 the result depends on the open alone. Bytes the file gained after its size was
  // taken are not read, while a file that shrank gives a short count and false.
  return size == 0 || std::fread(buffer, 1, size, file.get()) == size;
}

}  // namespace

// O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
int OpenReadOnlyFd(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int OpenTruncateFd(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

FILE* FdOpenForWrite(int fd) { return ::fdopen(fd, "w"); }

bool CloseFdFailed(int fd) { return ::close(fd) != 0; }

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data) {
  struct stat status;
  if (!StatPath(path, &status)) return false;
  const uint64_t size = S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
  data->assign(size, 0);
  return ReadExactly(path, data->data(), size);
}

bool ReadWholeFile(const std::string& path, void* buffer, uint64_t size) {
  struct stat status;
  // GetFileSize gives 0 for a missing path as well as for an empty file, so existence is checked
  // separately.
  if (!StatPath(path, &status)) return false;
  if (size != GetFileSize(path)) return false;
  return ReadExactly(path, buffer, size);
}

bool WriteWholeFile(const std::string& path, const void* data, uint64_t size) {
  UniqueFile file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  const bool written = std::fwrite(data, 1, size, file.get()) == size;
  // fclose writes out what stdio still buffers, so an error such as a full disk may show only
  // here. It stands first in the condition so that it also runs after a short write, and release()
  // keeps the deleter from closing the stream a second time.
  return std::fclose(file.release()) == 0 && written;
}

uint64_t GetFileSize(const std::string& path) {
  struct stat status;
  if (!StatPath(path, &status) || !S_ISREG(status.st_mode)) return 0;
  return static_cast<uint64_t>(status.st_size);
}

bool GetDiskSpace(const std::string& path, uint64_t* total, uint64_t* free, uint64_t* available) {
  struct statvfs stats;
  if (::statvfs(path.c_str(), &stats) != 0) return false;
  // statvfs counts blocks in units of f_frsize, so 1000 blocks with a fragment size of 4096 make
  // 4096000 bytes. `free` includes blocks reserved for privileged users; `available` leaves them
  // out.
  const uint64_t fragment = stats.f_frsize;
  *total = static_cast<uint64_t>(stats.f_blocks) * fragment;
  *free = static_cast<uint64_t>(stats.f_bfree) * fragment;
  *available = static_cast<uint64_t>(stats.f_bavail) * fragment;
  return true;
}

bool EnablePermissionForAll(const std::string& path) {
  struct stat status;
  if (!StatPath(path, &status)) return false;
  if (!S_ISDIR(status.st_mode)) return true;
  return ::chmod(path.c_str(), kDirMode) == 0;
}

std::string GetCurrentDir() {
  char buffer[kPathBufferSize];
  if (::getcwd(buffer, sizeof(buffer)) == nullptr) return "./";
  return buffer;
}

void SetProjectRootPath(const std::string& path) {
  const std::string cwd_prefix = GetCurrentDir() + "/";
  std::string relative = path;
  // The stored hint is joined to the working directory later, so that prefix is cut off here. With
  // "/work" as working directory, "/work/app/main.cc" becomes "app/main.cc" and, once the file
  // name is dropped, "app".
  if (relative.compare(0, cwd_prefix.size(), cwd_prefix) == 0) {
    relative.erase(0, cwd_prefix.size());
  }
  const size_t slash = relative.rfind('/');
  if (slash != std::string::npos) relative.erase(slash);
  std::strncpy(g_project_root_hint, relative.c_str(), kPathBufferSize - 1);
  // strncpy adds no terminator when the text fills the space it is given; a longer hint is cut to
  // 4095 bytes.
  g_project_root_hint[kPathBufferSize - 1] = '\0';
  g_has_project_root_hint = true;
}

std::string GetProjectRoot() {
  char cwd[kPathBufferSize];
  if (::getcwd(cwd, sizeof(cwd)) == nullptr) return kProjectRootNotFound;
  std::string root = cwd;
  if (g_has_project_root_hint) root += std::string("/") + g_project_root_hint;
  char resolved[PATH_MAX];
  // realpath resolves symbolic links and ".." and fails when the folder does not exist. The
  // working directory is read on every call, so changing it changes the root.
  if (::realpath(root.c_str(), resolved) == nullptr) {
    std::fputs("Cannot find project root directory!\n", stderr);
    return kProjectRootNotFound;
  }
  return std::string(resolved) + "/";
}

std::string GetOutDir() {
  const std::string root = GetProjectRoot();
  if (root == kProjectRootNotFound) return "./";
  const std::string out = root + "out";
  if (!IsDirectory(out) && ::mkdir(out.c_str(), kDirMode) != 0) return "./";
  return out + "/";
}

std::string GetResourcePath(const std::string& name, const std::string& ext) {
  const std::string base = GetProjectRoot() + "resources/";
  const char* const kPlatform = "linux";
  const char* const kWidth = "64";
  const std::string candidates[] = {
      base + name + "_" + kPlatform + "_" + kWidth + "." + ext,
      base + name + "_" + kPlatform + "." + ext,
      base + name + "_" + kWidth + "." + ext,
  };
  struct stat status;
  // Ordered from the most specific name to the least, so a platform and width build wins over a
  // more general one.
  for (const std::string& candidate : candidates) {
    if (StatPath(candidate, &status)) return candidate;
  }
  return base + name + "." + ext;
}

bool MakeDir(const std::string& path) {
  if (IsDirectory(path)) return true;
  return ::mkdir(path.c_str(), kDirMode) == 0;
}

// Tries the full path first and climbs only while a parent is missing. For "a/b/c" with only "a"
// present, the first mkdir fails with ENOENT, the recursive call creates "a/b", and the second
// mkdir creates "c".
bool MakeDirs(const std::string& path) {
  if (::mkdir(path.c_str(), kDirMode) == 0) return true;
  if (errno == EEXIST) return IsDirectory(path);
  if (errno != ENOENT) return false;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  if (!MakeDirs(path.substr(0, slash))) return false;
  if (::mkdir(path.c_str(), kDirMode) == 0) return true;
  // The directory may exist by now: another process made it, or `path` ends in '/' and the
  // recursive call already created the same directory.
  return errno == EEXIST && IsDirectory(path);
}

std::string GetBaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

std::string GetExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> entries;
  if (dir.empty()) return entries;
  // Ensures exactly one added separator, so "a" and "a/" both list an entry x as "a/x".
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(prefix.c_str()), &::closedir);
  if (!handle) return entries;
  while (const dirent* entry = ::readdir(handle.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back(prefix + entry->d_name);
  }
  return entries;
}

// Walks with a queue instead of recursion, which gives the breadth-first order. Directories are
// recognised by device and inode rather than by path, since links can give one directory many
// names.
std::vector<std::string> ListFilesRecursive(const std::string& root,
                                            const std::set<std::string>& extensions) {
  std::vector<std::string> files;
  std::set<std::pair<dev_t, ino_t>> visited;
  std::deque<std::string> pending{root};
  struct stat status;
  // The root is recorded up front so that a link pointing back to it is not walked as a new
  // directory.
  if (StatPath(root, &status)) visited.insert({status.st_dev, status.st_ino});
  while (!pending.empty()) {
    const std::string dir = std::move(pending.front());
    pending.pop_front();
    for (std::string& entry : ListDirectory(dir)) {
      // stat follows links, so a link to a directory is walked. An entry that stat cannot examine,
      // such as a dangling link, falls through and is treated as a file.
      if (StatPath(entry, &status) && S_ISDIR(status.st_mode)) {
        if (visited.insert({status.st_dev, status.st_ino}).second) {
          pending.push_back(std::move(entry));
        }
        continue;
      }
      if (!extensions.empty()) {
        // The search covers the whole path: for "x.d/readme" the text from the last dot is
        // ".d/readme", which matches no ordinary extension, so the file is left out.
        const size_t dot = entry.rfind('.');
        if (dot == std::string::npos || extensions.count(entry.substr(dot)) == 0) continue;
      }
      files.push_back(std::move(entry));
    }
  }
  return files;
}

std::string TempFilename(const std::string& dir, const std::string& prefix) {
  std::string pattern = dir + "/" + prefix + "XXXXXX";
  // mkstemp replaces the X characters in `pattern` in place and creates the file in the same step,
  // so no other process can take the name in between. The file stays after the close and keeps the
  // name occupied.
  const int fd = ::mkstemp(pattern.data());
  if (fd == -1) return std::string();
  ::close(fd);
  return pattern;
}

bool RemoveDir(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace fileutils
}  // namespace hv_utility

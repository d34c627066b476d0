/*
 * Wraps POSIX calls for paths, whole-file reads, removals and directories. Failures come back as
 * Error values carrying the system's text, except in the helpers that remove files, which drop
 * them, and in FileMakeSureDirExits, which logs them. That one asks FileNotExist first, then
 * leaves the work to FileCreateDir, which calls itself for the parent before making the directory.
 */
#include "utils/files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "utils/log/logger.h"

namespace marlo {

// Slashes at the end of dir and the start of name are dropped first: "/a//" and "//b" give "/a/b".
// A root dir keeps its one slash, and an empty dir gives name unchanged.
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  std::string joined = dir;
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  size_t start = name.find_first_not_of('/');
  if (joined != "/") joined.push_back('/');
  return joined + (start == std::string::npos ? std::string() : name.substr(start));
}

Error SystemError(const std::string& operation, const std::string& path, int error_number) {
  return NewError(operation + " " + path + ": " + std::strerror(error_number));
}

Error GetWorkingDirectory(std::string* dir) {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      *dir = buffer.data();
      return nullptr;
    }
    // ERANGE means the path did not fit, so the buffer doubles from 4096 bytes; the last try is
    // with 2 MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20))
      return NewError(std::string("getwd: ") + std::strerror(errno));
    buffer.resize(buffer.size() * 2);
  }
}

Error ReadWholeFile(const std::string& path, std::string* content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError("open", path, errno);
  content->clear();
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved first, since close may change errno.
      int error_number = errno;
      ::close(fd);
      return SystemError("read", path, error_number);
    }
    if (count == 0) break;
    content->append(buffer, static_cast<size_t>(count));
  }
  ::close(fd);
  return nullptr;
}

void RemoveFileQuietly(const std::string& path) { std::remove(path.c_str()); }

std::vector<std::string> RemoveRegularFilesNamed(
    const std::string& dir, const std::function<bool(const std::string&)>& match) {
  std::vector<std::string> removed;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return removed;
  // Names are looked up in the directory already open, so renaming dir meanwhile cannot send the
  // removals elsewhere.
  int dir_fd = ::dirfd(listing);
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    if (!match(name)) continue;
    // Judged by the entry itself, never by what a link points at.
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) removed.push_back(name);
  }
  ::closedir(listing);
  return removed;
}

bool FileNotExist(const std::string& path) {
  struct stat info {};
  // Other failures of stat, such as a denied parent, give false. A link whose target is missing
  // counts as missing, since stat follows links.
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

Error FileCreateDir(const std::string& path, mode_t mode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? nullptr : SystemError("mkdir", path, ENOTDIR);
  }
  // For "/a/b/" the last character that is no slash is b, and the slash before it ends the parent
  // "/a". A bare name or a child of the root has no parent to make.
  size_t slash = path.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : path.rfind('/', slash);
  if (slash != std::string::npos && slash > 0) {
    if (Error error = FileCreateDir(path.substr(0, slash), mode)) return error;
  }
  if (::mkdir(path.c_str(), mode) == 0) return nullptr;
  int error_number = errno;
  // Made by someone else meanwhile is as good as made here.
  if (error_number == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return nullptr;
  return SystemError("mkdir", path, error_number);
}

void FileMakeSureDirExits(const std::string& path, mode_t mode) {
  if (!FileNotExist(path)) return;
  if (Error error = FileCreateDir(path, mode)) {
    LogLine("CreateDir failed  " + path + " " + error->Text());
  }
}

}  // namespace marlo

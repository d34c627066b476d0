#include "hv_utility/file/shared_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace hv_utility {
namespace fileutils {
namespace {

constexpr int kSharedFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kTemporaryNameTries = 100;
// A file removed again and again between the exclusive create and the plain open is given up on.
constexpr int kVanishingFileTries = 8;

// One name inside a folder: a '/' would let the path run on past the folder, and "." or ".."
// would leave it.
bool IsSingleComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

SharedFileStatus FileStatusOfErrno() {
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

SharedFolderStatus FolderStatusOfErrno() {
  switch (errno) {
    case ENOENT:
      return SharedFolderStatus::kMissing;
    case ELOOP:    // a symbolic link
    case ENOTDIR:  // a file, FIFO or anything else that is no folder
      return SharedFolderStatus::kNotFolder;
    default:
      return SharedFolderStatus::kFailed;
  }
}

// Six characters for a temporary name that another program cannot guess ahead of time (a guess
// would only make the exclusive create try again).
std::string TemporarySuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint32_t> counter{0};
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes))) {
    const uint64_t mixed =
        static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull +
        counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull +
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (size_t i = 0; i < sizeof(bytes); ++i)
      bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
  }
  std::string suffix;
  for (const unsigned char byte : bytes) suffix += kAlphabet[byte % (sizeof(kAlphabet) - 1)];
  return suffix;
}

}  // namespace

SharedFolderStatus SharedFolder::Walk(const std::string& root,
                                      const std::vector<std::string>& names, bool create,
                                      SharedFolder* folder, Owner owner, mode_t mode) {
  FdFile opened(::open(root.c_str(), kSharedFolderOpenFlags));
  if (!opened.IsValid()) return FolderStatusOfErrno();
  SharedFolder reached(std::move(opened), root, false);
  for (const std::string& name : names) {
    SharedFolder next;
    const SharedFolderStatus status = reached.Child(name, create, owner, mode, &next);
    if (status != SharedFolderStatus::kOpened) return status;
    reached = std::move(next);
  }
  *folder = std::move(reached);
  return SharedFolderStatus::kOpened;
}

SharedFolderStatus SharedFolder::OpenParentOf(const std::string& path, SharedFolder* folder,
                                              std::string* name) {
  const size_t slash = path.rfind('/');
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  return Walk(parent, {}, false, folder);
}

SharedFolderStatus SharedFolder::Child(const std::string& name, bool create, Owner owner,
                                       mode_t mode, SharedFolder* child) const {
  if (!IsOpen() || !IsSingleComponent(name)) return SharedFolderStatus::kFailed;
  const bool made = create && ::mkdirat(fd(), name.c_str(), mode) == 0;
  if (create && !made && errno != EEXIST) return FolderStatusOfErrno();
  FdFile opened(::openat(fd(), name.c_str(), kSharedFolderOpenFlags | O_NOFOLLOW));
  if (!opened.IsValid()) return FolderStatusOfErrno();
  // Decided on the folder opened, so a folder swapped in after the check is not the one used.
  if (!made && owner == Owner::kEffectiveUser && !OwnedByEffectiveUser(opened.fd())) {
    return SharedFolderStatus::kNotOwned;
  }
  if (made) GiveGroupTo(opened.fd());
  // The file-creation mask took bits off the new folder's mode.
  if (made && ::fchmod(opened.fd(), mode) != 0) return SharedFolderStatus::kFailed;
  *child = SharedFolder(std::move(opened), PathOf(name), made);
  return SharedFolderStatus::kOpened;
}

bool SharedFolder::owned() const { return IsOpen() && OwnedByEffectiveUser(fd()); }

void SharedFolder::GiveGroupTo(int made) const {
  struct stat folder;
  struct stat status;
  if (::fstat(fd(), &folder) != 0 || ::fstat(made, &status) != 0 ||
      status.st_gid == folder.st_gid) {
    return;
  }
  // Refused to a user outside the folder's group, whose file keeps the user's own group.
  if (::fchown(made, static_cast<uid_t>(-1), folder.st_gid) != 0) return;
}

std::string SharedFolder::PathOf(const std::string& name) const {
  if (path_.empty() || path_.back() == '/') return path_ + name;
  return path_ + "/" + name;
}

SharedFileStatus SharedFolder::OpenFile(const std::string& name, int flags, FdFile* file,
                                        mode_t mode, Owner owner) const {
  if (!IsOpen() || !IsSingleComponent(name)) return SharedFileStatus::kFailed;
  const int safe_flags = flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const bool create = (flags & O_CREAT) != 0;
  bool created = false;
  int fd = -1;
  for (int tries = 0; fd == -1 && tries < kVanishingFileTries; ++tries) {
    if (create) {
      // Exclusive first, to know whether the file is new; a link at the name also fails here.
      fd = ::openat(this->fd(), name.c_str(), safe_flags | O_EXCL, mode);
      created = fd != -1;
      if (created || errno != EEXIST) break;
    }
    fd = ::openat(this->fd(), name.c_str(), safe_flags & ~O_CREAT);
    // Without O_CREAT nothing is made; with it, a file removed since the exclusive attempt is.
    if (fd != -1 || !create || errno != ENOENT) break;
  }
  if (fd == -1) return FileStatusOfErrno();
  FdFile opened(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0) return SharedFileStatus::kFailed;
  const bool foreign = status.st_uid != ::geteuid();
  if (!S_ISREG(status.st_mode) || status.st_nlink > 1 ||
      (foreign && (made_ || owner == Owner::kEffectiveUser))) {
    return SharedFileStatus::kNotRegular;
  }
  if (created) GiveGroupTo(fd);
  if (created && ::fchmod(fd, mode) != 0) return SharedFileStatus::kFailed;
  // Regular files take no notice of the flag; cleared all the same for whoever uses the file.
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags == -1 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return SharedFileStatus::kFailed;
  }
  *file = std::move(opened);
  return SharedFileStatus::kOpened;
}

namespace {

SharedFolder::FileIdentity IdentityOf(const struct stat& status) {
  SharedFolder::FileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = static_cast<int64_t>(status.st_size);
  identity.changed_ns =
      static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  return identity;
}

}  // namespace

SharedFileStatus SharedFolder::Identify(const std::string& name, FileIdentity* identity) const {
  if (!IsOpen() || !IsSingleComponent(name)) return SharedFileStatus::kFailed;
  struct stat status;
  if (::fstatat(fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? SharedFileStatus::kMissing : SharedFileStatus::kFailed;
  }
  *identity = IdentityOf(status);
  return S_ISREG(status.st_mode) ? SharedFileStatus::kOpened : SharedFileStatus::kNotRegular;
}

SharedFileStatus SharedFolder::ReadFile(const std::string& name, uint64_t max_size,
                                        std::string* text, FileIdentity* identity) const {
  FdFile file;
  const SharedFileStatus opened = OpenFile(name, O_RDONLY, &file);
  if (opened != SharedFileStatus::kOpened) return opened;
  struct stat status;
  if (::fstat(file.fd(), &status) != 0) return SharedFileStatus::kFailed;
  if (identity != nullptr) *identity = IdentityOf(status);
  const auto too_large = [] {
    errno = EFBIG;
    return SharedFileStatus::kFailed;
  };
  if (static_cast<uint64_t>(status.st_size) > max_size) return too_large();
  std::string read;
  char buffer[4096];
  for (;;) {
    const int64_t count = file.ReadAll(buffer, sizeof(buffer));
    if (count < 0) return SharedFileStatus::kFailed;
    read.append(buffer, static_cast<size_t>(count));
    // The file may grow while it is read.
    if (read.size() > max_size) return too_large();
    if (count < static_cast<int64_t>(sizeof(buffer))) break;
  }
  *text = std::move(read);
  return SharedFileStatus::kOpened;
}

bool SharedFolder::WriteTemporary(const std::string& name, const std::string& text, mode_t mode,
                                  std::string* temporary) const {
  // Created exclusively under a name nobody could plant in advance, and kept open: in a folder
  // that others may write, nothing can stand in for the file between its creation and the rename.
  FdFile file;
  for (int tries = 0; tries < kTemporaryNameTries && !file.IsValid(); ++tries) {
    *temporary = "." + name + "." + TemporarySuffix();
    file = FdFile(::openat(fd(), temporary->c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsValid() && errno != EEXIST) return false;
  }
  if (!file.IsValid()) return false;
  GiveGroupTo(file.fd());
  const bool written = ::fchmod(file.fd(), mode) == 0 &&
                       file.WriteAll(text.data(), text.size()) ==
                           static_cast<int64_t>(text.size()) &&
                       ::fsync(file.fd()) == 0 && file.Close();
  if (!written) ::unlinkat(fd(), temporary->c_str(), 0);
  return written;
}

bool SharedFolder::ReplaceFile(const std::string& name, const std::string& text,
                               mode_t mode) const {
  if (!IsOpen() || !IsSingleComponent(name)) return false;
  struct stat status;
  if (::fstatat(fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(status.st_mode)) {
    return false;
  }
  std::string temporary;
  if (!WriteTemporary(name, text, mode, &temporary)) return false;
  if (::renameat(fd(), temporary.c_str(), fd(), name.c_str()) != 0) {
    ::unlinkat(fd(), temporary.c_str(), 0);
    return false;
  }
  return true;
}

bool SharedFolder::AddFile(const std::string& prefix, const std::string& text, mode_t mode,
                           std::string* name) const {
  if (!IsOpen() || !IsSingleComponent(prefix)) return false;
  std::string temporary;
  if (!WriteTemporary(prefix, text, mode, &temporary)) return false;
  for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
    *name = prefix + TemporarySuffix();
    if (::renameat2(fd(), temporary.c_str(), fd(), name->c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EEXIST) break;
  }
  ::unlinkat(fd(), temporary.c_str(), 0);
  return false;
}

std::vector<std::string> SharedFolder::ListFiles(const std::string& prefix, size_t limit) const {
  std::vector<std::string> names;
  if (!IsOpen()) return names;
  // The listing reads through a descriptor of its own, which closedir closes.
  const int listed = ::openat(fd(), ".", kSharedFolderOpenFlags);
  DIR* dir = listed == -1 ? nullptr : ::fdopendir(listed);
  if (dir == nullptr) {
    if (listed != -1) ::close(listed);
    return names;
  }
  while (names.size() < limit) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0 && IsSingleComponent(name)) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  return names;
}

bool SharedFolder::RemoveFile(const std::string& name) const {
  return IsOpen() && IsSingleComponent(name) && ::unlinkat(fd(), name.c_str(), 0) == 0;
}

bool OwnedByEffectiveUser(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && status.st_uid == ::geteuid();
}

void ReportNotRegularFile(const std::string& path, const char* consequence) {
  std::fprintf(stderr, "%s is not a regular file: %s\n", path.c_str(), consequence);
}

void ReportNotFolder(const std::string& path, const char* consequence) {
  std::fprintf(stderr, "%s is not a folder: %s\n", path.c_str(), consequence);
}

void ReportLockedFolder(const std::string& path, const char* consequence) {
  std::fprintf(stderr, "%s is locked by another program: %s\n", path.c_str(), consequence);
}

void ReportNotWritable(const std::string& path, const char* consequence) {
  std::fprintf(stderr, "%s cannot be opened for writing: %s\n", path.c_str(), consequence);
}

void ReportNotOpened(const std::string& path, int error, const char* consequence) {
  std::fprintf(stderr, "%s cannot be opened: %s: %s\n", path.c_str(), std::strerror(error),
               consequence);
}

}  // namespace fileutils
}  // namespace hv_utility

/*
 * Works out per-user folders from environment variables or the home folder, creating the ones it
 * derives, and finds the paths of the running program and of loaded libraries. The folder getters
 * all build on GetDefaultLinuxFolder, and an empty string is the failure value that travels up
 * through them. No state is kept between calls, so a changed environment shows in the next result.
 */
#include "hv_utility/file/user_folders.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "hv_utility/file/dir_utils.h"

namespace hv_utility {
namespace fileutils {
namespace {

constexpr size_t kUserFoldersPathBuffer = 4096;
constexpr long kUserFoldersDefaultPasswdBuffer = 16384;  // NOLINT(runtime/int): sysconf's type

std::string PasswordEntryHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);  // NOLINT(runtime/int): sysconf's type
  // sysconf gives -1 when the system states no fixed limit.
  if (size <= 0) size = kUserFoldersDefaultPasswdBuffer;
  std::vector<char> buffer(static_cast<size_t>(size));
  struct passwd entry;
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user id has no entry, so both are tested. The
  // entry's strings live in the buffer, hence the copy into a std::string on return.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::string();
  }
  return found->pw_dir;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // Under sudo, HOME may still name the invoking user's folder, so user id 0 goes to the password
  // entry.
  if (::getuid() != 0 && home != nullptr) return home;
  return PasswordEntryHome();
}

std::string CreatedOrEmpty(const std::string& folder) {
  return CreateDirs(folder) ? folder : std::string();
}

}  // namespace

std::string GetDefaultLinuxFolder(const char* variable, const char* sub_path) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return value;
  const std::string home = HomeFolder();
  if (home.empty()) return std::string();
  return CreatedOrEmpty(home + "/" + sub_path);
}

std::string GetAppDataDir(const char* name) {
  const std::string base = GetDefaultLinuxFolder("XDG_DATA_HOME", ".local/share");
  if (base.empty() || name == nullptr) return base;
  return CreatedOrEmpty(base + "/" + name);
}

std::string GetUserDataDir(const char* name) { return GetAppDataDir(name); }

std::string GetUserCacheDir(const char* name) {
  const std::string base = GetDefaultLinuxFolder("XDG_CACHE_HOME", ".cache");
  if (base.empty()) return GetAppDataDir(name);
  if (name == nullptr) return base;
  return CreatedOrEmpty(base + "/" + name);
}

std::string GetExecutablePath() {
  char buffer[kUserFoldersPathBuffer];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  // readlink neither terminates the text nor reports truncation, so a completely filled buffer
  // counts as a failure.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

std::string GetLibraryPath(const void* address) {
  if (address == nullptr) return std::string();
  Dl_info info;
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return info.dli_fname;
}

}  // namespace fileutils
}  // namespace hv_utility

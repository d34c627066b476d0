/*
 * Works out the user's data folder from the environment or the password database, then walks from
 * it to one of the SDK's folders. GetAppDataDir turns to AppDataHome when XDG_DATA_HOME gives no
 * absolute path. An empty home travels up as an empty data folder, which OpenOrviFolder answers
 * with kMissing without walking anywhere.
 */
#include "client/AppDataDir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace OrviSDKClient {
namespace {

constexpr long kAppDataPasswdBufferFallback = 16384;

std::string AppDataPasswdHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit, which the cast below would turn into an
  // enormous buffer size.
  if (size <= 0) size = kAppDataPasswdBufferFallback;
  std::vector<char> buffer(static_cast<size_t>(size));
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::string();
  }
  return found->pw_dir;
}

std::string AppDataHome() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as set, so it leaves a user other than root without a data folder.
  if (::getuid() != 0 && home != nullptr) return home;
  return AppDataPasswdHome();
}

}  // namespace

std::string GetAppDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const std::string home = AppDataHome();
  if (home.empty()) return std::string();
  return home + "/.local/share";
}

hv_utility::fileutils::SharedFolderStatus OpenOrviFolder(
    const char* leaf, const char* consequence, hv_utility::fileutils::SharedFolder* folder) {
  namespace fu = hv_utility::fileutils;
  const std::string data = GetAppDataDir();
  if (data.empty()) return fu::SharedFolderStatus::kMissing;
  const fu::SharedFolderStatus reached =
      fu::SharedFolder::Walk(data, {"Halvex", "OrviSDK", leaf}, false, folder);
  if (reached == fu::SharedFolderStatus::kNotFolder) {
    fu::ReportNotFolder(data + "/Halvex/OrviSDK/" + leaf, consequence);
  }
  return reached;
}

}  // namespace OrviSDKClient

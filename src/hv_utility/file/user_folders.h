// The per-user data and cache folders of the freedesktop base-directory convention, and the
// paths of the running program and of loaded libraries.
#pragma once

#include <string>

namespace hv_utility {
namespace fileutils {

// The value of `variable` when it is an absolute path (returned as it is, nothing created);
// otherwise "<home>/<sub_path>", created. Home is HOME, except for user id 0 or without HOME,
// where the password entry's home folder is used. Empty when there is no home or the folder
// cannot be created.
std::string GetDefaultLinuxFolder(const char* variable, const char* sub_path);
// "<data folder>/<name>", created; the data folder itself for a null name; empty on failure.
std::string GetAppDataDir(const char* name);
std::string GetUserDataDir(const char* name);
// "<cache folder>/<name>", created. Without a cache folder, the data folder's "<name>" stands in
// (the name is not appended a second time).
std::string GetUserCacheDir(const char* name);

// The target of /proc/self/exe; empty when it cannot be read or is 4096 bytes or longer.
std::string GetExecutablePath();
// The file of the loaded program or library that holds `address`, as the dynamic loader names
// it; empty for null or an address outside every loaded object.
std::string GetLibraryPath(const void* address);

}  // namespace fileutils
}  // namespace hv_utility

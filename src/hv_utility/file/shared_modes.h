// The modes of the folders and files that the libraries share with other programs of the device
// (and of the private ones they keep from them), as the build setting chose them.
#pragma once

#include <sys/stat.h>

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

constexpr mode_t kSharedDirMode = HV_UTILITY_DIR_MODE;
constexpr mode_t kSharedFileMode = HV_UTILITY_FILE_MODE;
constexpr mode_t kPrivateDirMode = HV_UTILITY_PRIVATE_DIR_MODE;
constexpr mode_t kPrivateFileMode = HV_UTILITY_PRIVATE_FILE_MODE;
static_assert((kSharedDirMode & S_IWOTH) == 0 && (kSharedFileMode & (S_IWOTH | 0111)) == 0,
              "shared folders and files are never world-writable, files never executable");
static_assert((kPrivateDirMode & S_IRWXO) == 0 && (kPrivateFileMode & (S_IRWXO | 0111)) == 0,
              "private folders and files give others nothing, files are never executable");

}  // namespace fileutils
}  // namespace hv_utility

/*
 * Makes the private empty files a seeker grows its index through. mkstemp picks a unique name in
 * /tmp, and the file in the wanted folder borrows its base name.
 */
#include "tovra/temp_file_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace halvex {
namespace tovra {

bool checkDirExists(const std::string& dir) {
  struct stat status {};
  return stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

namespace {

// "/cache/" with "/tmp/tovraidx-AbCd1234" gives "/cache/tovraidx-AbCd1234"; for "/" the base
// becomes empty and the result stays absolute.
std::string TempFilePathInDir(const std::string& dir, const std::string& reserved) {
  std::string base = dir;
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + separator + reserved.substr(reserved.rfind('/') + 1);
}

}  // namespace

TempFilePath GetTempFilePath(const std::string& dir) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<char> name_template{'/', 't', 'm', 'p', '/', 't', 'o', 'v', 'r', 'a', 'i', 'd',
                                    'x', '-', 'X', 'X', 'X', 'X', 'X', 'X', 'X', 'X', '\0'};
    const int reserved_fd = mkstemp(name_template.data());  // O_EXCL, mode 0600
    if (reserved_fd < 0) continue;
    close(reserved_fd);
    const std::string reserved(name_template.data());
    if (dir.empty() || !checkDirExists(dir)) return {reserved, reserved};
    const std::string candidate = TempFilePathInDir(dir, reserved);
    const int fd =
        open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return {candidate, reserved};
    }
    // The folder refused the file: give up the reservation, or each failed attempt would leave an
    // empty file in /tmp.
    unlink(reserved.c_str());
  }
  return {};
}

}  // namespace tovra
}  // namespace halvex

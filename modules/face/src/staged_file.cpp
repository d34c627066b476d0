#include "staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

namespace qoral::kovis {
namespace {

std::string MakeTempPath(const std::string& finalPath) {
  // The process id keeps writers of different processes apart, the counter
  // those of one process.
  static std::atomic<unsigned> counter{0};
  return finalPath + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

std::string ParentDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  return close(fd) == 0 && synced;
}

}  // namespace

StagedFile::StagedFile(std::string finalPath)
    : finalPath(std::move(finalPath)), tempPath(MakeTempPath(this->finalPath)) {}

StagedFile::~StagedFile() {
  if (!committed) std::remove(tempPath.c_str());
}

bool StagedFile::Commit() {
  if (committed) return true;
  // Without the flush a crash shortly after the rename could leave the final
  // name pointing at a file whose content never reached the disk.
  if (!SyncPath(tempPath, O_RDONLY)) return false;
  if (std::rename(tempPath.c_str(), finalPath.c_str()) != 0) return false;
  committed = true;
  // The rename itself lives in the directory; losing it only brings back the
  // old file, so a failure here does not fail the commit.
  SyncPath(ParentDirectory(finalPath), O_RDONLY | O_DIRECTORY);
  return true;
}

}  // namespace qoral::kovis

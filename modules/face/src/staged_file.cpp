#include "staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "file_utils.h"

namespace qoral::kovis {
namespace {

constexpr int kNameAttempts = 8;

// A name that another user cannot plant a link or a FIFO at beforehand.
std::string RandomTempPath(const std::string& finalPath) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device entropy;
  std::string suffix;
  for (int i = 0; i < 4; ++i) {
    for (unsigned bits = entropy(), k = 0; k < 8; ++k, bits >>= 4) suffix += kDigits[bits & 15u];
  }
  return finalPath + ".tmp." + suffix;
}

std::string ParentDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Nothing at the path, or a regular file: the only names a rename may replace.
bool IsReplaceable(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode);
}

// Created here and now, never an entry that was there before.
FileDescriptor CreateExclusively(const std::string& path, mode_t mode) {
  FileDescriptor file(
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (file.IsOpen() && fchmod(file.Get(), mode) != 0) {
    unlink(path.c_str());
    return FileDescriptor();
  }
  return file;
}

}  // namespace

StagedFile::StagedFile(std::string finalPath, mode_t mode, Durability durability)
    : finalPath(std::move(finalPath)), durability(durability) {
  if (!IsReplaceable(this->finalPath)) return;
  for (int attempt = 0; attempt < kNameAttempts && !file.IsOpen(); ++attempt) {
    tempPath = RandomTempPath(this->finalPath);
    file = CreateExclusively(tempPath, mode);
    if (!file.IsOpen() && errno != EEXIST) break;
  }
  if (!file.IsOpen()) tempPath.clear();
}

StagedFile::~StagedFile() {
  if (!committed && !tempPath.empty()) std::remove(tempPath.c_str());
}

std::string StagedFile::WriterPath() const {
  return file.IsOpen() ? DescriptorPath(file.Get()) : std::string();
}

bool StagedFile::Write(const void* data, size_t size) {
  return file.IsOpen() && WriteAll(file.Get(), data, size);
}

bool StagedFile::Commit() {
  if (committed) return true;
  if (!file.IsOpen()) return false;
  struct stat status {};
  if (fstat(file.Get(), &status) != 0 || status.st_size == 0) return false;
  // Without the flush a crash shortly after the rename could leave the final
  // name pointing at a file whose content never reached the disk.
  const bool flushed = durability == Durability::kFlushed;
  if ((flushed && fsync(file.Get()) != 0) || !file.Close()) return false;
  if (!IsReplaceable(finalPath)) return false;
  if (std::rename(tempPath.c_str(), finalPath.c_str()) != 0) return false;
  committed = true;
  if (!flushed) return true;
  // The rename itself lives in the directory; losing it only brings back the
  // old file, so a failure here does not fail the commit.
  FileDescriptor directory(
      open(ParentDirectory(finalPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.IsOpen()) fsync(directory.Get());
  return true;
}

}  // namespace qoral::kovis

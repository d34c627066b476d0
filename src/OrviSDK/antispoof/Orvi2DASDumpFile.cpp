#include "Orvi2DASDumpFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>

#include "2das/PluginLibrary.h"
#include "LogMessage.h"
#include "hv_utility/file/dir_utils.h"

namespace {

std::string DumpFolderName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof(name), "%Y-%m-%d_%H-%M-%S", &local);
  return name;
}

// Appends to the file, never through a symbolic link planted at its name. It is made private and
// then given the shared file mode, so it is never more open than that, whatever the umask.
FILE* DumpOpenForAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (!hv_utility::fileutils::EnableFilePermissionForAll(path, true)) {
    ORVI_LOG(VERBOSE) << "cannot give the shared mode to " << path;
  }
  FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

Orvi2DASDumpFile::~Orvi2DASDumpFile() { Close(); }

void Orvi2DASDumpFile::SetBase(const std::string& base) {
  std::lock_guard<std::mutex> lock(mutex_);
  base_ = base;
}

bool Orvi2DASDumpFile::Open() {
  namespace fu = hv_utility::fileutils;
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (base_.empty()) {
    ORVI_LOG(VERBOSE) << "no folder for the dump before Initialize";
    return false;
  }
  if (base_.find("dumpFiles") == std::string::npos) base_ = JoinPluginPath(base_, "dumpFiles");
  const std::string folder = JoinPluginPath(base_, DumpFolderName());
  if (!fu::CreateDirs(base_) || !fu::CreateDirs(folder)) {
    ORVI_LOG(VERBOSE) << "cannot make the dump folder " << folder;
    return false;
  }
  file_ = DumpOpenForAppend(JoinPluginPath(folder, "result.txt"));
  if (file_ == nullptr) {
    ORVI_LOG(VERBOSE) << "cannot open the dump file in " << folder;
    return false;
  }
  folder_ = folder;
  return true;
}

void Orvi2DASDumpFile::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  folder_.clear();
}

bool Orvi2DASDumpFile::IsOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

std::string Orvi2DASDumpFile::folder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_;
}

void Orvi2DASDumpFile::Print(const char* format, ...) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file_, format, args);
  va_end(args);
  std::fflush(file_);
}

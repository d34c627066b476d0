#include "Orvi2DASDumpFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <vector>

#include "2das/PluginLibrary.h"
#include "LogMessage.h"
#include "hv_utility/file/dir_utils.h"
#include "hv_utility/file/shared_folder.h"

namespace {

std::string DumpFolderName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  std::strftime(name, sizeof(name), "%Y-%m-%d_%H-%M-%S", &local);
  return name;
}

// Appends to "result.txt" in `folder`, never through a link planted at its name, a hard link to
// another folder's file or a file another user put there. A new one gets the shared file mode
// and the folder's group, whatever the umask.
FILE* DumpOpenForAppend(const hv_utility::fileutils::SharedFolder& folder) {
  namespace fu = hv_utility::fileutils;
  hv_utility::FdFile file;
  if (folder.OpenFile("result.txt", O_WRONLY | O_CREAT | O_APPEND, &file, fu::kSharedFileMode,
                      fu::Owner::kEffectiveUser) != fu::SharedFileStatus::kOpened) {
    return nullptr;
  }
  FILE* stream = ::fdopen(file.fd(), "a");
  if (stream != nullptr) file.Release();
  return stream;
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
  // The base is the client's own folder (links in it followed); what is made below it is entered
  // without following a link and used only when this user made it.
  std::vector<std::string> below;
  if (base_.find("dumpFiles") == std::string::npos) below.push_back("dumpFiles");
  below.push_back(DumpFolderName());
  fu::SharedFolder folder;
  if (!fu::CreateDirs(base_) ||
      fu::SharedFolder::Walk(base_, below, true, &folder, fu::Owner::kEffectiveUser) !=
          fu::SharedFolderStatus::kOpened) {
    ORVI_LOG(VERBOSE) << "cannot make the dump folder " << JoinPluginPath(base_, below.back());
    return false;
  }
  // The base keeps the addition.
  if (below.size() > 1) base_ = JoinPluginPath(base_, below.front());
  file_ = DumpOpenForAppend(folder);
  if (file_ == nullptr) {
    ORVI_LOG(VERBOSE) << "cannot open the dump file in " << folder.path();
    return false;
  }
  folder_ = folder.path();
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

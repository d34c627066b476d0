#include "client/OrviSDKLib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "client/AppDataDir.h"
#include "client/JsonParser.h"
#include "client/Logger.h"
#include "hv_utility/file/shared_file_lock.h"
#include "hv_utility/file/shared_folder.h"

namespace OrviSDKClient {
namespace {

// The line that the client header's failure report has always named, which trouble-shooting
// tools match on.
constexpr int kOrviSDKLibFailureLine = 163;
constexpr size_t kOrviSDKLibProgramPathBuffer = 260;
constexpr char kOrviSDKLibRecordName[] = "data.json";
// The lock file of the record, which only the programs that may write it can take.
constexpr char kOrviSDKLibLockName[] = "data.lock";

// The running program's path; empty when it does not fit the buffer with room to spare.
std::string OrviSDKLibProgramPath() {
  char buffer[kOrviSDKLibProgramPathBuffer];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

// The error number of a failed dlopen, which does not always leave one: that of opening the file,
// or "not an executable format" for a file that opens but does not load.
int OrviSDKLibErrorNumber(const std::string& path) {
  if (errno != 0) return errno;
  if (::access(path.c_str(), R_OK) != 0) return errno;
  return ENOEXEC;
}

// Loaders in several threads read, merge and write the one file in turn.
std::mutex& OrviSDKLibTroubleShootMutex() {
  static std::mutex mutex;
  return mutex;
}

void OrviSDKLibReportFailure(int error) {
  namespace fu = hv_utility::fileutils;
  LogMessage(__FILE__, "Load", kOrviSDKLibFailureLine,
             "Failed to load Orvi SDK with error code %d.", error);
  std::lock_guard<std::mutex> lock(OrviSDKLibTroubleShootMutex());
  fu::SharedFolder folder;
  if (OpenOrviFolder("TroubleShoot", "the record is left as it is", &folder) !=
      fu::SharedFolderStatus::kOpened) {
    return;
  }
  // So do other programs, the SDK's own log writer among them, under the same lock file.
  fu::SharedFileLock turn(folder, kOrviSDKLibLockName);
  if (!turn.Lock()) {
    turn.Report(folder.PathOf(kOrviSDKLibLockName), "the record is left as it is");
    return;
  }
  JsonParser record(folder.PathOf(kOrviSDKLibRecordName));
  // A record that is there but cannot be read is not replaced: its entries would be lost.
  if (!record.ReadJson(folder, kOrviSDKLibRecordName)) return;
  record.AddLog(OrviSDKLibProgramPath(), Logger::Instance().FileName());
  record.SaveJson(folder, kOrviSDKLibRecordName);
}

}  // namespace

OrviSDKLib::~OrviSDKLib() { Load(nullptr); }

void* OrviSDKLib::Load(const char* name) {
  if (name == nullptr) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = nullptr;
    return nullptr;
  }
  if (handle_ != nullptr) return handle_;
  std::string path = folder_;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  errno = 0;
  handle_ = ::dlopen(path.c_str(), RTLD_LAZY);
  if (handle_ == nullptr) OrviSDKLibReportFailure(OrviSDKLibErrorNumber(path));
  return handle_;
}

void* OrviSDKLib::Symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

}  // namespace OrviSDKClient

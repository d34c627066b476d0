#include "dir_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "file_descriptor.h"

extern char** environ;

namespace qoral {
namespace kovis {

namespace {

// Some file systems leave the kind out of a listing; it is then read from the
// entry itself, without following a link.
uint8_t EntryKind(const std::string& path, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type;
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return DT_UNKNOWN;
  if (S_ISDIR(status.st_mode)) return DT_DIR;
  if (S_ISREG(status.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

std::string JoinCommand(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& part : command) {
    if (!line.empty()) line += ' ';
    line += part;
  }
  return line;
}

// Starts the program and returns its exit status, or -1 when it could not be
// started or did not exit normally.
int SpawnAndWait(const std::vector<std::string>& command) {
  if (command.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Creates the directory open to its owner alone, then gives it exactly `mode`
// (the creation mask never applies) through a descriptor of the directory
// itself: a link or another directory put in its place meanwhile is left as
// it is. Without the descriptor it stays owner-only.
void CreateDirectoryWithMode(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), S_IRWXU) != 0) return;
  FileDescriptor directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!directory.IsOpen() || fstat(directory.Get(), &status) != 0 || status.st_uid != geteuid()) {
    return;
  }
  fchmod(directory.Get(), mode);
}

}  // namespace

bool IsDirExist(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void MkDir(const std::string& path, uint32_t mode, bool clean) {
  if (clean && IsDirExist(path)) {
    // Removed in-process: no program is looked up and the path is never read
    // as an option.
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  std::string prefix = path.rfind('/', 0) == 0 ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (end > start) {
      prefix += path.substr(start, end - start) + "/";
      if (!IsDirExist(prefix)) CreateDirectoryWithMode(prefix, static_cast<mode_t>(mode));
    }
    start = end + 1;
  }
}

void ListDir(const std::string& dir, std::vector<CVFilePath>& out, uint8_t kind) {
  DIR* handle = opendir(dir.c_str());
  if (!handle) return;
  while (const dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    if (EntryKind(path, *entry) == kind) out.push_back({path, name});
  }
  closedir(handle);
}

void RunSubprocessCall(const std::vector<std::string>& command) {
  if (SpawnAndWait(command) != 0) {
    throw std::runtime_error("Run subprocess commands failed: " + JoinCommand(command));
  }
}

}  // namespace kovis
}  // namespace qoral

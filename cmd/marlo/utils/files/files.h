// File helpers of the service.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "utils/error/error.h"

namespace marlo {

// The directory joined with a name, with exactly one slash between them.
std::string JoinPath(const std::string& dir, const std::string& name);

// The current working directory.
Error GetWorkingDirectory(std::string* dir);

// Reads the whole file into `content`.
Error ReadWholeFile(const std::string& path, std::string* content);

// Removes a file (or an empty directory) if it is there; failures are ignored.
void RemoveFileQuietly(const std::string& path);

// Removes the regular files directly in `dir` whose names match; anything
// else (directories, links, sockets) is left. Gives the names removed.
std::vector<std::string> RemoveRegularFilesNamed(
    const std::string& dir, const std::function<bool(const std::string&)>& match);

// The text of an errno value, as the system gives it.
Error SystemError(const std::string& operation, const std::string& path, int error_number);

// True when nothing exists at the path.
bool FileNotExist(const std::string& path);

// Creates the directory and any missing parents, each with `mode` (less the
// process umask). A directory that exists already is success.
Error FileCreateDir(const std::string& path, mode_t mode);

// Creates the directory when it is missing; a failure is logged and
// otherwise ignored, for callers that can go on without it.
void FileMakeSureDirExits(const std::string& path, mode_t mode);

}  // namespace marlo

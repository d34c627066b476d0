// File helpers of the service.
#pragma once

#include <string>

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

// The text of an errno value, as the system gives it.
Error SystemError(const std::string& operation, const std::string& path, int error_number);

}  // namespace marlo

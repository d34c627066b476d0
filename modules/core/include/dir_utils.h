// Directory helpers of the face library: existence test, recursive creation
// with exact permissions, listing by entry kind, and running a program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qoral {
namespace kovis {

// Entry kinds as the file system reports them while listing a directory.
inline constexpr uint8_t kDirEntryDirectory = 4;
inline constexpr uint8_t kDirEntryRegularFile = 8;

// One directory entry: the directory, "/" and the name; and the name alone.
struct CVFilePath {
  std::string path;
  std::string name;
};

// True when the path exists and is a directory.
bool IsDirExist(const std::string& path);

// Creates `path` and its missing parents, each with exactly `mode` whatever
// the process's creation mask. With `clean`, an existing directory at `path`
// is removed with everything under it first. Failures are not reported; they
// show in the later writes.
void MkDir(const std::string& path, uint32_t mode, bool clean);

// Appends the entries of `dir` of the given kind (kDirEntryDirectory or
// kDirEntryRegularFile), in the order the file system lists them, "." and
// ".." left out. A directory that cannot be opened adds nothing.
void ListDir(const std::string& dir, std::vector<CVFilePath>& out, uint8_t kind);

// Runs `command` (a program and its arguments, no shell) and waits for it.
// Throws std::runtime_error when it cannot be started or exits other than 0.
void RunSubprocessCall(const std::vector<std::string>& command);

}  // namespace kovis
}  // namespace qoral

// Whole-file reads and writes, sizes, and path and directory helpers. None of them logs; each
// reports through its result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace hv_utility {
namespace fileutils {

// Raw descriptors behind FdFile: read-only, and read-write created 0600 or truncated. -1 on
// failure.
int OpenReadOnlyFd(const std::string& path);
int OpenTruncateFd(const std::string& path);
// A C stream opened "w" over `fd`; null on failure.
FILE* FdOpenForWrite(int fd);
// Closes `fd`; true when the close failed.
bool CloseFdFailed(int fd);

// Reads a regular file whole into `data` (resized to the file's size). Anything that is not a
// regular file reads as empty. False when the path cannot be examined or opened, or a byte is
// missing.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* data);
// Reads exactly `size` bytes; false unless `size` is the file's size as GetFileSize counts it.
bool ReadWholeFile(const std::string& path, void* buffer, uint64_t size);
// Creates or truncates `path` and writes `size` bytes; true when all were written.
bool WriteWholeFile(const std::string& path, const void* data, uint64_t size);
// Size of a regular file; 0 for any other kind or a path that cannot be examined.
uint64_t GetFileSize(const std::string& path);
// Totals of the file system holding `path`, in bytes.
bool GetDiskSpace(const std::string& path, uint64_t* total, uint64_t* free, uint64_t* available);
// Opens a directory to everyone for reading and traversal (mode 0755). Files keep their mode,
// and nothing is made world-writable. True when the path exists and, for a directory, the change
// worked.
bool EnablePermissionForAll(const std::string& path);

// The working directory, or "./" when it cannot be read.
std::string GetCurrentDir();
// Remembers the folder part of `path` (relative to the working directory when it lies below it)
// as the project root.
void SetProjectRootPath(const std::string& path);
// The canonical project root with a trailing '/', or kProjectRootNotFound.
std::string GetProjectRoot();
// "<project root>out/", created when missing; "./" when that is not possible.
std::string GetOutDir();
// The first existing "<root>resources/<name>_linux_64.<ext>", "..._linux.<ext>", "..._64.<ext>",
// else "<root>resources/<name>.<ext>" unchecked.
std::string GetResourcePath(const std::string& name, const std::string& ext);

extern const char kProjectRootNotFound[];

// True when `path` already is a directory; otherwise creates it (mode 0755).
bool MakeDir(const std::string& path);
// Creates `path` and its missing parents (mode 0755); true when it is a directory afterwards.
bool MakeDirs(const std::string& path);
// The part after the last '/'; empty when there is none.
std::string GetBaseName(const std::string& path);
// The part after the last '.'; empty when there is none.
std::string GetExtension(const std::string& path);
// "<dir>/<entry>" for every entry but "." and "..", in the order the directory gives them.
std::vector<std::string> ListDirectory(const std::string& dir);
// Every non-directory entry below `root`, breadth first. A non-empty `extensions` (with the dot,
// compared exactly) keeps only files with one of them. Each directory is visited once, so links
// that loop back are not followed again.
std::vector<std::string> ListFilesRecursive(const std::string& root,
                                            const std::set<std::string>& extensions);

// Creates a new empty file "<dir>/<prefix>XXXXXX" (mode 0600) and returns its path, or "" when
// it cannot be created. The caller removes it.
std::string TempFilename(const std::string& dir, const std::string& prefix);
// Removes an empty directory / a file name; true on success.
bool RemoveDir(const std::string& path);
bool RemoveFile(const std::string& path);

}  // namespace fileutils
}  // namespace hv_utility

// Folder creation and listing, renames, and the files that the libraries share with other
// programs of the device or keep from them: their modes, and opening, reading and writing
// shared files safely by path. Only CreateDir and CreateDirs write a message (to standard
// error); every function reports through its result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hv_utility/file/fd_file.h"
#include "hv_utility/file/shared_folder.h"

namespace hv_utility {
namespace fileutils {

// Creates one folder (the build's shared folder mode, less the file-creation mask) when nothing
// is at `path`. True when it is a folder afterwards. Something else at the path writes "Path %s
// exists but is not a directory! ..." and gives false.
bool CreateDir(const std::string& path);
// The same, creating every missing parent first.
bool CreateDirs(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// Size by opening and seeking to the end; 0 when that fails (so also for an empty file).
int64_t GetFileSizeBySeek(const std::string& path);

// With `enable`: gives a folder the shared folder mode and a regular file the shared file mode.
// The path is opened without following a symbolic link, so a link planted there fails (false)
// and its target keeps its mode. Without `enable` it does nothing and returns true.
bool EnableFilePermissionForAll(const std::string& path, bool enable);
// The same with the private modes, which give others no access: for personal data.
bool EnablePrivateFilePermission(const std::string& path);
// Makes the folder (missing parents in the shared mode) when it is not there, then closes it to
// others: a folder made now gets the private folder mode, an existing one of the effective user's
// keeps of its access bits only those the private mode has too (it is never widened) and keeps
// its special bits. Another user's folder is left as it is, whoever asks, root included, and
// serves only when it gives others nothing (members of its group may share it); false when it
// gives others anything, or when the folder cannot be made.
bool CreatePrivateDirs(const std::string& path);
// The shared-file operations of SharedFolder for a path of the caller's choosing: the folder
// that holds it is opened by its path, links in it followed, and the last component is opened,
// read or replaced relative to that folder (see SharedFolder for what each does). A missing
// folder is kMissing; one that cannot be opened kFailed (false for the write).
SharedFileStatus OpenSharedFile(const std::string& path, int flags, FdFile* file,
                                mode_t mode = kSharedFileMode, Owner owner = Owner::kAnyone);
SharedFileStatus ReadSharedFile(const std::string& path, uint64_t max_size, std::string* text);
bool WriteSharedFile(const std::string& path, const std::string& text);

// "<path>/<entry>" for every entry but "." and "..", unsorted; empty when it cannot be read.
std::vector<std::string> ReadDirectory(std::string path);
// Every non-directory entry below `path`, breadth first.
std::vector<std::string> ReadDirectoryRecursive(const std::string& path);

}  // namespace fileutils
}  // namespace hv_utility

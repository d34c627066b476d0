// A folder that the libraries share with other programs of the device, held open by its
// descriptor, and the files in it. Other programs may write in such folders, so every step is
// taken relative to the folder reached, never by a path that could be re-pointed in the meantime:
// the folder is reached one component at a time without following a symbolic link, and its files
// are opened, read and replaced without following one or waiting on a FIFO. None of this writes
// a message; the Report functions below do, for the callers that decide to.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hv_utility/file/fd_file.h"
#include "hv_utility/file/shared_modes.h"

namespace hv_utility {
namespace fileutils {

// What opening a shared file found. kNotRegular also stands for a regular file that is refused
// all the same (see SharedFolder::OpenFile); kFailed leaves errno as the failed call set it.
enum class SharedFileStatus { kOpened, kMissing, kNotRegular, kFailed };
// What the way to a shared folder found. kNotOwned: a folder on the way that the walk did not
// make belongs to another user, where the walk takes only the effective user's own.
enum class SharedFolderStatus { kOpened, kMissing, kNotFolder, kNotOwned, kFailed };
// Whose folders and files are used besides those made just now: anyone's (what the programs of
// the device share), or the effective user's alone (one user's private files, where what someone
// else made could be opened up, read or filled by them at any time). Root is held to the owner
// like anyone: it may change any mode, but the owner could change it back.
enum class Owner { kAnyone, kEffectiveUser };

class SharedFolder {
 public:
  // Not open: every operation fails.
  SharedFolder() = default;

  // Opens `root` (the user's own folder, so links in its path are followed), then each of `names`
  // below it in turn, each one a single component that must be a folder itself: a symbolic link,
  // file or FIFO in the way is kNotFolder. With `create` a missing name is made with `mode` (the
  // shared folder mode unless told otherwise), whatever the file-creation mask, and given the
  // group of the folder it is made in; without, it is kMissing. With Owner::kEffectiveUser
  // a folder of `names` that was there already and belongs to another user is kNotOwned. The
  // folder reached remembers whether this walk made it.
  static SharedFolderStatus Walk(const std::string& root, const std::vector<std::string>& names,
                                 bool create, SharedFolder* folder,
                                 Owner owner = Owner::kAnyone,
                                 mode_t mode = kSharedDirMode);
  // Opens the folder that holds `path` (links in its path followed: the caller chose the path)
  // and puts the last component into *name.
  static SharedFolderStatus OpenParentOf(const std::string& path, SharedFolder* folder,
                                         std::string* name);

  bool IsOpen() const { return folder_.IsValid(); }
  // Whether the walk that reached this folder made it.
  bool made() const { return made_; }
  // Whether the folder belongs to the effective user.
  bool owned() const;
  // The folder's path as it was reached, for messages and names; "<path>/<name>" for a file.
  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const;

  // Opens the file `name` with open's access flags `flags`, without following a symbolic link and
  // without waiting (an ordinary open of a FIFO waits for a peer, for good if none comes). Only a
  // regular file of this folder alone is kept open in *file, which checks on the descriptor
  // itself decide; kNotRegular for
  // - a link, FIFO, folder, socket or device;
  // - a file with more than one name: a hard link planted here would carry what is written, or
  //   bring what is read, from another folder (where the system lets anyone link any file, from
  //   any file of the file system);
  // - in a folder this walk made, a file another user owns: nobody else has put a file there;
  // - with Owner::kEffectiveUser, a file another user owns in any folder.
  // With O_CREAT a missing file is made with `mode` (the shared file mode unless told otherwise),
  // whatever the file-creation mask, in the group of this folder, and a file removed between the
  // attempt to make it and the open of the one found is made again (a few times). kMissing when
  // nothing is there and O_CREAT is not given.
  SharedFileStatus OpenFile(const std::string& name, int flags, FdFile* file,
                            mode_t mode = kSharedFileMode,
                            Owner owner = Owner::kAnyone) const;
  // Reads a regular file of at most `max_size` bytes whole, opened as OpenFile does; a larger
  // file is kFailed with errno EFBIG. With `identity`, also what tells this file from any that replaces it.
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t changed_ns = 0;
    bool operator==(const FileIdentity& other) const {
      return device == other.device && inode == other.inode && size == other.size &&
             changed_ns == other.changed_ns;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
  };
  SharedFileStatus ReadFile(const std::string& name, uint64_t max_size, std::string* text,
                            FileIdentity* identity = nullptr) const;
  // The identity of what is at `name` now (not following a link); kMissing when nothing is.
  SharedFileStatus Identify(const std::string& name, FileIdentity* identity) const;
  // Replaces `name` by a file of `mode` holding `text`. It is written under a new temporary name
  // in this folder and renamed over `name`, so neither a reader nor a crash finds it half written
  // and nothing is written through a link. False, leaving `name` as it is, when anything but a
  // regular file is there or a step fails.
  bool ReplaceFile(const std::string& name, const std::string& text,
                   mode_t mode = kSharedFileMode) const;
  // Adds a file of `mode` holding `text` under a new name, `prefix` and a suffix nobody can guess
  // ahead of time, put into *name. Written as ReplaceFile writes, it appears whole or not at all.
  bool AddFile(const std::string& prefix, const std::string& text, mode_t mode,
               std::string* name) const;
  // The names in this folder that begin with `prefix`, in no particular order; at most `limit`.
  std::vector<std::string> ListFiles(const std::string& prefix,
                                     size_t limit = static_cast<size_t>(-1)) const;
  // Removes the name `name` (never a folder).
  bool RemoveFile(const std::string& name) const;

 private:
  SharedFolder(FdFile folder, std::string path, bool made)
      : folder_(std::move(folder)), path_(std::move(path)), made_(made) {}
  // The folder `name` in this one, made first (with `mode`) when `create` allows.
  SharedFolderStatus Child(const std::string& name, bool create, Owner owner, mode_t mode,
                           SharedFolder* child) const;
  // Gives the file or folder `fd`, made just now in this folder, this folder's group: the
  // programs that share the folder share what is made in it, whichever user made it (a file root
  // makes would otherwise be closed to them). A user outside that group cannot, and need not.
  void GiveGroupTo(int fd) const;
  // Writes `text` to a new file of `mode`, named after `name` with a unique suffix, synced and
  // closed; false, leaving nothing behind, when a step fails.
  bool WriteTemporary(const std::string& name, const std::string& text, mode_t mode,
                      std::string* temporary) const;
  int fd() const { return folder_.fd(); }

  FdFile folder_;
  std::string path_;
  bool made_ = false;
};

// Whether the open file or folder `fd` belongs to the effective user.
bool OwnedByEffectiveUser(int fd);

// Write one line to standard error: "<path> is not a regular file: <consequence>" (anything
// OpenFile refuses), "<path> is not a folder: <consequence>", "<path> is locked by another
// program: <consequence>", "<path> cannot be opened for writing: <consequence>" and
// "<path> cannot be opened: <reason>: <consequence>" (the reason is the text of `error`).
void ReportNotRegularFile(const std::string& path, const char* consequence);
void ReportNotFolder(const std::string& path, const char* consequence);
void ReportLockedFolder(const std::string& path, const char* consequence);
void ReportNotWritable(const std::string& path, const char* consequence);
void ReportNotOpened(const std::string& path, int error, const char* consequence);

}  // namespace fileutils
}  // namespace hv_utility

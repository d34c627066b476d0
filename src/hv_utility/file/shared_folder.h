// A folder that the libraries share with other programs of the device, held open by its
// descriptor, and the files in it. Other programs may write in such folders, so every step is
// taken relative to the folder reached, never by a path that could be re-pointed in the meantime:
// the folder is reached one component at a time without following a symbolic link, and its files
// are opened, read and replaced without following one or waiting on a FIFO. None of this writes
// a message; the Report functions below do, for the callers that decide to.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "hv_utility/file/fd_file.h"

namespace hv_utility {
namespace fileutils {

// What opening a shared file found.
enum class SharedFileStatus { kOpened, kMissing, kNotRegular, kFailed };
// What the way to a shared folder found.
enum class SharedFolderStatus { kOpened, kMissing, kNotFolder, kFailed };

class SharedFolder {
 public:
  // Not open: every operation fails.
  SharedFolder() = default;

  // Opens `root` (the user's own folder, so links in its path are followed), then each of `names`
  // below it in turn, each one a single component that must be a folder itself: a symbolic link,
  // file or FIFO in the way is kNotFolder. With `create` a missing name is made with the shared
  // folder mode, whatever the file-creation mask; without, it is kMissing.
  static SharedFolderStatus Walk(const std::string& root, const std::vector<std::string>& names,
                                 bool create, SharedFolder* folder);
  // Opens the folder that holds `path` (links in its path followed: the caller chose the path)
  // and puts the last component into *name.
  static SharedFolderStatus OpenParentOf(const std::string& path, SharedFolder* folder,
                                         std::string* name);

  bool IsOpen() const { return folder_.IsValid(); }
  // The folder's path as it was reached, for messages and names; "<path>/<name>" for a file.
  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const;

  // Opens the file `name` with open's access flags `flags`, without following a symbolic link and
  // without waiting (an ordinary open of a FIFO waits for a peer, for good if none comes). Only a
  // regular file is kept open in *file, which the check on the descriptor itself decides: a link,
  // FIFO, folder, socket or device is kNotRegular. With O_CREAT a missing file is made with the
  // shared file mode. kMissing when nothing is there and O_CREAT is not given.
  SharedFileStatus OpenFile(const std::string& name, int flags, FdFile* file) const;
  // Reads a regular file of at most `max_size` bytes whole, opened as OpenFile does; a larger
  // file is kFailed.
  SharedFileStatus ReadFile(const std::string& name, uint64_t max_size, std::string* text) const;
  // Replaces `name` by a file of the shared file mode holding `text`. It is written under a new
  // temporary name in this folder and renamed over `name`, so neither a reader nor a crash finds
  // it half written and nothing is written through a link. False, leaving `name` as it is, when
  // anything but a regular file is there or a step fails.
  bool ReplaceFile(const std::string& name, const std::string& text) const;

  // An exclusive advisory lock on the folder, held while the object lives, under which the
  // programs that read, merge and replace a file in it take their turns. Another holder is waited
  // for at most `limit`, so a program that keeps the lock cannot stall this one for good.
  class ExclusiveLock {
   public:
    static constexpr std::chrono::milliseconds kDefaultLimit{10000};

    explicit ExclusiveLock(const SharedFolder& folder,
                           std::chrono::milliseconds limit = kDefaultLimit);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    bool IsHeld() const { return held_ != -1; }

   private:
    int held_ = -1;
  };

 private:
  SharedFolder(FdFile folder, std::string path)
      : folder_(std::move(folder)), path_(std::move(path)) {}
  // The folder `name` in this one, made first when `create` allows.
  SharedFolderStatus Child(const std::string& name, bool create, SharedFolder* child) const;
  int fd() const { return folder_.fd(); }

  FdFile folder_;
  std::string path_;
};

// Write one line to standard error: "<path> is not a regular file: <consequence>",
// "<path> is not a folder: <consequence>" and "<path> is locked by another program:
// <consequence>".
void ReportNotRegularFile(const std::string& path, const char* consequence);
void ReportNotFolder(const std::string& path, const char* consequence);
void ReportLockedFolder(const std::string& path, const char* consequence);

}  // namespace fileutils
}  // namespace hv_utility

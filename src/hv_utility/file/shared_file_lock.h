// A write lock on a lock file in a shared folder, held while the object lives, under which the
// programs that read, merge and replace a file in that folder take their turns.
//
// Only a program that can open the lock file for writing can take the lock: the file is made with
// the private file mode (nothing for others) in the folder's group, so a program that may merely
// read the folder can neither take the lock nor hold the writers off with a read lock of its own.
//
// A lock file that gives more (one another program made under a looser file-creation mask) may
// already be open to anyone, and held: whoever may replace it, its owner or root, puts a fresh
// private one in its place. For anyone else it counts as locked by another program at once.
// Since the file at the name may so be replaced, a lock is held only once it is known to be on
// the file at the name; one taken on a file replaced meanwhile is let go and taken again on the
// new one.
//
// The lock belongs to this opening of the file, not to the process, so two threads of one program
// take turns as two programs do, and closing another descriptor of the file does not let it go.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "hv_utility/file/fd_file.h"
#include "hv_utility/file/shared_folder.h"

namespace hv_utility {
namespace fileutils {

class SharedFileLock {
 public:
  enum class Status {
    kOpen,         // the lock file is open, the lock not taken
    kHeld,
    kNotWritable,  // the lock file cannot be opened (or made) for writing
    kRefused,      // something other than a regular file of its own is at its name
    kBusy,         // another holder kept the lock past the limit
    kExposed,      // another user's lock file that others may open, which this one cannot close
    kFailed,       // a call failed for another reason
  };
  static constexpr std::chrono::milliseconds kDefaultLimit{10000};

  // Opens the lock file `name` in `folder`, making it when it is missing, and closes it to others
  // where it may (see above). `folder` must outlive this object.
  SharedFileLock(const SharedFolder& folder, const std::string& name);
  // Lets the lock go (when held) and closes the file.
  ~SharedFileLock() = default;
  SharedFileLock(const SharedFileLock&) = delete;
  SharedFileLock& operator=(const SharedFileLock&) = delete;

  // Whether the lock file is open, so that the lock can be taken.
  bool IsOpen() const { return file_.IsValid(); }
  bool IsHeld() const { return status_ == Status::kHeld; }
  Status status() const { return status_; }

  // Takes the lock without waiting; true when it is held.
  bool TryLock();
  // Takes the lock, waiting at most `limit` for another holder, so a program that keeps the lock
  // cannot stall this one for good; true when it is held. `stop_waiting`, when given, is asked
  // after each attempt that failed: true gives up at once (false, the status as that attempt
  // left it), for a caller whose work another holder may have done meanwhile.
  bool Lock(std::chrono::milliseconds limit = kDefaultLimit,
            const std::function<bool()>& stop_waiting = nullptr);
  void Unlock();

  // Writes the line that tells why the lock is not held (nothing when it is), naming the lock
  // file `path` and what follows from it.
  void Report(const std::string& path, const char* consequence) const;

 private:
  // Opens the file at the name, replacing it by a private one where it gives others more and this
  // program may: kOpen, or why not, with the file closed and the error kept.
  Status Open();
  // Open's steps, leaving the file and errno as the failing step left them.
  Status OpenAtName();
  // Puts a fresh private lock file in place of the open one, which others may open: kOpen, or why
  // not.
  Status ReplaceExposed();
  // Whether the open file is the one at the name.
  bool AtName() const;
  // Status of one attempt to take the lock: kHeld, kBusy or kFailed.
  Status Attempt();

  const SharedFolder& folder_;
  const std::string name_;
  FdFile file_;
  Status status_ = Status::kFailed;
  int error_ = 0;
};

}  // namespace fileutils
}  // namespace hv_utility

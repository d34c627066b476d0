// Dropping to another user in a forked child, for tests of what that user may do.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace face_test {

// Makes this process the user and group `uid`, with no other group; the caller must be root.
// False when a step fails (the process may then be partly switched: end it).
inline bool BecomeUser(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

// Runs `body` in a forked child as the user and group `uid` and answers its exit status (the
// body's result), 100 when the child could not switch, -1 when it did not exit; the caller must
// be root.
inline int RunAsUser(uid_t uid, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!BecomeUser(uid)) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A forked child as the user `uid` that does `take` (0 when it worked) and then holds on to what
// it took (open files, locks) until this object ends; the caller must be root.
class HoldingChild {
 public:
  HoldingChild(uid_t uid, const std::function<int()>& take) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(release) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      if (!BecomeUser(uid) || take() != 0) ::_exit(1);
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
      while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    taken_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~HoldingChild() {
    if (release_ != -1) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // Whether the child took what it was to take and holds it now.
  bool taken() const { return taken_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool taken_ = false;
};

}  // namespace face_test

// Dropping to another user in a forked child, for tests of what that user may do.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace face_test {

// Makes this process the user and group `uid`, with no other group; the caller must be root.
// False when a step fails (the process may then be partly switched: end it).
inline bool BecomeUser(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

}  // namespace face_test

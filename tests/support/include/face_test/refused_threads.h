// Thread starts that the platform refuses, for real, for the tests of what answers them. Both
// ways hold for the whole process, so tests use them only in a child process
// (ExpectInChildProcess).
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "face_test/process_figures.h"

namespace face_test {

// Lowers the soft address-space limit to what the process maps now plus less than one thread
// stack, so that no new thread fits until the squeeze ends. Only in a process that keeps no
// stacks of ended threads for reuse (ExpectInChildProcess sees to it): a start on such a stack
// needs no room.
class AddressSpaceSqueeze {
 public:
  AddressSpaceSqueeze() {
    const long mapped_kb = StatusFigure(::getpid(), "VmSize");
    pthread_attr_t attributes;
    size_t stack_bytes = 0;
    if (mapped_kb <= 0 || pthread_getattr_default_np(&attributes) != 0) return;
    pthread_attr_getstacksize(&attributes, &stack_bytes);
    pthread_attr_destroy(&attributes);
    if (stack_bytes == 0 || getrlimit(RLIMIT_AS, &saved_) != 0) return;
    rlimit lowered = saved_;
    // Half a stack: room for the small allocations around a start, none for the stack itself.
    lowered.rlim_cur = static_cast<rlim_t>(mapped_kb) * 1024 + stack_bytes / 2;
    active_ = setrlimit(RLIMIT_AS, &lowered) == 0;
  }
  ~AddressSpaceSqueeze() { Release(); }
  AddressSpaceSqueeze(const AddressSpaceSqueeze&) = delete;
  AddressSpaceSqueeze& operator=(const AddressSpaceSqueeze&) = delete;

  bool active() const { return active_; }
  void Release() {
    if (active_) setrlimit(RLIMIT_AS, &saved_);
    active_ = false;
  }

 private:
  rlimit saved_{};
  bool active_ = false;
};

// Lets `more` threads start and refuses the ones after them, while it lasts: the process takes a
// user id of its own whose process limit is its threads now plus `more` (a limit root is not
// held to). The saved user id stays root, which gives root back on destruction. Root only.
class ThreadQuota {
 public:
  explicit ThreadQuota(long more) {
    const long threads = StatusFigure(::getpid(), "Threads");
    if (geteuid() != 0 || threads <= 0 || getrlimit(RLIMIT_NPROC, &saved_) != 0) return;
    rlimit limited = saved_;
    limited.rlim_cur = static_cast<rlim_t>(threads + more);
    if (setrlimit(RLIMIT_NPROC, &limited) != 0) return;
    // No other process has this user id, so the count is this process's threads alone.
    const uid_t user = 200000 + static_cast<uid_t>(getpid());
    active_ = setresuid(user, user, 0) == 0;
    if (!active_) setrlimit(RLIMIT_NPROC, &saved_);
  }
  ~ThreadQuota() {
    if (!active_) return;
    if (setresuid(0, 0, 0) == 0) setrlimit(RLIMIT_NPROC, &saved_);
  }
  ThreadQuota(const ThreadQuota&) = delete;
  ThreadQuota& operator=(const ThreadQuota&) = delete;

  bool active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

// Adds `setting` to the colon-separated list in the environment variable `name` until the
// object goes.
class ScopedEnvironmentSetting {
 public:
  ScopedEnvironmentSetting(const char* name, const std::string& setting) : name_(name) {
    const char* value = std::getenv(name);
    had_value_ = value != nullptr;
    if (had_value_) saved_ = value;
    setenv(name, (saved_.empty() ? setting : saved_ + ":" + setting).c_str(), 1);
  }
  ~ScopedEnvironmentSetting() {
    if (had_value_) {
      setenv(name_, saved_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironmentSetting(const ScopedEnvironmentSetting&) = delete;
  ScopedEnvironmentSetting& operator=(const ScopedEnvironmentSetting&) = delete;

 private:
  const char* name_;
  bool had_value_ = false;
  std::string saved_;
};

// Runs `body` in a child process that re-runs the current test alone, and expects it to answer
// the empty text; any other answer is the child's complaint and shows in the failure. The child
// keeps no stacks of ended threads for reuse, gives its threads no sanitizer stacks of their own
// (a thread made before a squeeze may set up only after it starts), and leaves without exit
// handlers, so threads still running there do not race them.
inline void ExpectInChildProcess(const std::function<std::string()>& body) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedEnvironmentSetting no_stack_cache("GLIBC_TUNABLES", "glibc.pthread.stack_cache_size=0");
  ScopedEnvironmentSetting no_fake_stacks("ASAN_OPTIONS", "detect_stack_use_after_return=0");
  EXPECT_EXIT(
      {
        const std::string complaint = body();
        std::fprintf(stderr, "%s\n", complaint.c_str());
        std::fflush(stderr);
        _exit(complaint.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace face_test

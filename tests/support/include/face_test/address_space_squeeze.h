// Thread starts that the platform refuses, for real: the soft address-space limit is lowered to
// what the process maps now plus less than one thread stack, so no new thread fits until the
// squeeze ends. It holds for the whole process, so tests squeeze only in a child process, and
// before any thread of that process has ended: the C library keeps the stacks of joined threads
// for reuse, and a start on such a stack needs no room.
#pragma once

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace face_test {

class AddressSpaceSqueeze {
 public:
  AddressSpaceSqueeze() {
    const long mapped_kb = MappedKb();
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
  static long MappedKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.compare(0, 7, "VmSize:") == 0) return std::stol(line.substr(7));
    }
    return -1;
  }

  rlimit saved_{};
  bool active_ = false;
};

// Runs `body` in a child process that re-runs the current test alone, and expects it to answer
// the empty text; any other answer is the child's complaint and shows in the failure. The child
// leaves without exit handlers, so threads still running there do not race them.
inline void ExpectInChildProcess(const std::function<std::string()>& body) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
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

// The main of every GoogleTest program of the project: GoogleTest's own, and two more promises.
//
// A program may leave some of its tests out by default (face_add_race_test's FILTER): the
// program holds that list, so a run by hand from any folder, with any environment, leaves the
// same tests out as ctest does. A filter the person running it gives (GTEST_FILTER or
// --gtest_filter) narrows the rest further instead of replacing the list.
//
// Under ThreadSanitizer the program runs the OpenMP runtime's parallel regions on one thread:
// the runtime, which the sanitizer does not see into, hands work between its threads in ways the
// sanitizer cannot follow, while everything else the engine runs threads for stays in view. The
// runtime reads its thread limit once, as it loads with the program, so the program starts
// itself again with the limit set to one when it has another.
//
// ctest sees a program's status only: when FACE_TEST_SKIPPED_STATUS is set (the shards of
// face_add_test_shards set it to the status they count as skipped), a run that skipped tests and
// failed none ends with it, so that a skipped test does not pass for a passed one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sanitizer_build.h"

// Defined by a program that leaves tests out by default: GoogleTest filter patterns,
// colon-separated, of the tests it leaves out.
extern "C" const char face_default_test_exclusions[] __attribute__((weak));

namespace {

void HoldDefaultExclusions() {
  if (face_default_test_exclusions == nullptr || face_default_test_exclusions[0] == '\0') return;
  const std::string exclusions = face_default_test_exclusions;
  std::string filter = GTEST_FLAG_GET(filter);
  // Positive patterns, then after the first '-' the negative ones.
  filter += (filter.find('-') == std::string::npos ? "-" : ":") + exclusions;
  GTEST_FLAG_SET(filter, filter);
  std::printf("Note: this program leaves out by default: %s\n", exclusions.c_str());
}

void KeepOpenMpToOneThread(char** argv) {
#ifdef FACE_THREAD_SANITIZER
  const char* limit = std::getenv("OMP_THREAD_LIMIT");
  if (limit != nullptr && std::strcmp(limit, "1") == 0) return;
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  ::execv("/proc/self/exe", argv);
  std::fprintf(stderr, "cannot start this program again with OMP_THREAD_LIMIT=1: %s\n",
               std::strerror(errno));
  std::exit(1);
#else
  (void)argv;
#endif
}

int SkippedStatus() {
  const char* status = std::getenv("FACE_TEST_SKIPPED_STATUS");
  if (status == nullptr) return 0;
  const int value = std::atoi(status);
  return value > 0 && value < 256 ? value : 0;
}

}  // namespace

int main(int argc, char** argv) {
  KeepOpenMpToOneThread(argv);
  ::testing::InitGoogleMock(&argc, argv);
  HoldDefaultExclusions();
  const int result = RUN_ALL_TESTS();
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  const int skipped_status = SkippedStatus();
  if (result == 0 && skipped_status != 0 && run.skipped_test_count() > 0) return skipped_status;
  return result;
}

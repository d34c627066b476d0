// Started by gtest_main_test.cpp with a filter naming the tests it wants; on its own it fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "face_test/temp_dir.h"

TEST(Probe, Passes) {}

TEST(Probe, Skips) { GTEST_SKIP() << "a probe that skips"; }

TEST(Probe, Fails) { FAIL() << "a probe that fails"; }

// Left out by default (face_gtest_default_exclusions).
TEST(LeftOut, Fails) { FAIL() << "a test left out by default ran"; }

// Ends the program the way a sanitizer report does: no destructor runs.
TEST(Folder, Leaves) {
  static face_test::TempDir* left = new face_test::TempDir();
  std::printf("folder: %s\n", left->path().c_str());
  std::fflush(stdout);
  std::_Exit(0);
}

TEST(Folder, Makes) {
  face_test::TempDir dir;
  std::printf("folder: %s\n", dir.path().c_str());
}
